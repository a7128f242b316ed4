#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace TqDataMover {

// An exact set of paths held compactly for sets of many files in few
// folders. Each folder (the path up to and with its last "/") is kept once.
// A member whose name has an SSTable's shape, "<before><generation><after>"
// with a decimal generation written without leading zeros ("nb-7-big-Data.db",
// or a key such as "nb-7-big-Data.db|12"), is kept as the number of its
// shape (folder, before and after, kept once for all members of that shape)
// and its generation, in its slot of the table alone: 8 bytes and the empty
// slots around it. Any other member is packed into blocks that never move
// as its folder's number and the rest of the path, and found through the
// same open-addressing table. A std::set of whole paths costs the whole
// path and some 80 bytes of nodes and allocations a member.
class CCompactPathSet {
 public:
  // Adds `path`; false when it was there already.
  bool Insert(const std::string& path);
  bool Contains(const std::string& path) const;
  size_t Size() const { return size_; }
  // Bytes the set holds (for the tests of its size).
  size_t HeldBytes() const;

 private:
  // A member as it is looked up: its slot value when it is kept in its slot
  // alone (`inlineValue` not 0), else its folder and name.
  struct SMember {
    uint64_t inlineValue = 0;
    uint32_t folder = 0;
    const char* name = nullptr;
    size_t length = 0;
    uint64_t hash = 0;
  };
  // Splits `path` into a member; false when it cannot be one of the set
  // (a folder or shape not known and `add` false).
  bool MemberOf(const std::string& path, bool add, SMember& member);
  bool KnownMemberOf(const std::string& path, SMember& member) const;
  // The number under `key` in `numbers`, added when `add` (else kNone when
  // it is not there).
  static uint32_t NumberOf(std::unordered_map<std::string, uint32_t>& numbers,
                           const std::string& key, bool add);
  static uint64_t Hash(uint32_t folder, const char* name, size_t length);
  static uint64_t HashInline(uint64_t value);
  const char* RecordAt(uint64_t entry) const;
  bool Matches(uint64_t entry, const SMember& member) const;
  // Packs a member into the blocks; gives its slot entry.
  uint64_t Append(uint32_t folder, const char* name, size_t length);
  // The slot that holds the member, or the empty slot where it would go.
  size_t Find(const SMember& member) const;
  void Grow();

  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  std::unordered_map<std::string, uint32_t> folders_;
  // "<folder number>/<before>/<after>" -> shape number.
  std::unordered_map<std::string, uint32_t> shapes_;
  // Packed members: folder number (4 bytes), name length (4 bytes), name
  // bytes. Each block is filled up to the capacity it was made with, so
  // members never move.
  std::vector<std::string> blocks_;
  // 0 is an empty slot. A member in its slot alone: the top bit set, its
  // shape number in bits 40 to 62 and its generation in bits 0 to 39.
  // A packed member: (block number + 1) << 32 | place in the block. A power
  // of two long.
  std::vector<uint64_t> slots_;
  size_t size_ = 0;
};

}  // namespace TqDataMover
