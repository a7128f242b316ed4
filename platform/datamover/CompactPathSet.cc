/*
 * Implements the set as one open-addressing table of 64-bit entries with linear probing, backed by
 * a folder dictionary, a shape dictionary and append-only record blocks. Insert and Contains both
 * go through MemberOf, which splits a path into a folder number and a name and, for a name of
 * SSTable shape, builds an inline entry. Find probes from the member's hash until it meets that
 * member or an empty slot. Grow rehashes every entry into a table twice as large before an insert
 * would pass three quarters full.
 */
#include "platform/datamover/CompactPathSet.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/datamover/SSTableName.h"

namespace TqDataMover {

namespace {

// Set in every inline entry and clear in packed ones, whose top word is a block number plus one.
// That number is at least 1 and the inline bit is set otherwise, so no stored entry is 0, the
// empty mark.
constexpr uint64_t kInlineBit = 1ull << 63;
constexpr int kGenerationBits = 40;
constexpr uint64_t kMaxInlineGeneration = (1ull << kGenerationBits) - 1;
// Shape numbers take the 23 bits from 40 to 62, between the generation and the inline bit.
constexpr uint32_t kMaxInlineShape = (1u << 23) - 1;

uint32_t ReadU32(const char* at) {
  uint32_t value = 0;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

void AppendU32(std::string& out, uint32_t value) {
  char bytes[sizeof(value)];
  std::memcpy(bytes, &value, sizeof(value));
  out.append(bytes, sizeof(bytes));
}

// Digits of a non-negative value: 0 gives 1, 1234 gives 4.
size_t DecimalDigits(int64_t value) {
  size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

}  // namespace

uint64_t CCompactPathSet::Hash(uint32_t folder, const char* name, size_t length) {
  // FNV-1a over the folder number and the name.
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  for (int i = 0; i < 4; ++i) mix(static_cast<unsigned char>(folder >> (8 * i)));
  for (size_t i = 0; i < length; ++i) mix(static_cast<unsigned char>(name[i]));
  // Folds the high bits into the low ones, which alone pick the slot through the mask.
  return hash ^ (hash >> 29);
}

uint64_t CCompactPathSet::HashInline(uint64_t value) {
  // splitmix64's finaliser: generations in a row spread over the table.
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

uint32_t CCompactPathSet::NumberOf(std::unordered_map<std::string, uint32_t>& numbers,
                                   const std::string& key, bool add) {
  auto known = numbers.find(key);
  if (known != numbers.end()) return known->second;
  if (!add) return kNone;
  // Numbers run 0, 1, 2, … in order of first sight, so a map's size is the number its next key
  // gets.
  const uint32_t number = static_cast<uint32_t>(numbers.size());
  numbers.emplace(key, number);
  return number;
}

bool CCompactPathSet::MemberOf(const std::string& path, bool add, SMember& member) {
  const size_t slash = path.rfind('/');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  // The folder keeps its trailing "/" ("/a/b/x" gives "/a/b/"). A path without "/" has the folder
  // "", numbered like any other.
  const std::string folder = path.substr(0, nameAt);
  member.folder = NumberOf(folders_, folder, add);
  if (member.folder == kNone) return false;
  // The name points into path: the member is valid only while path lives, and Insert copies the
  // bytes into a block before returning.
  member.name = path.data() + nameAt;
  member.length = path.size() - nameAt;
  member.inlineValue = 0;
  const std::string_view name(member.name, member.length);
  size_t dashBefore = 0;
  size_t dashAfter = 0;
  int64_t generation = 0;
  // Only a name that is written back exactly from its shape and generation
  // ("nb-07-..." is not) is kept by them.
  if (SSSTableName::Locate(name, dashBefore, dashAfter, generation) && generation >= 0 &&
      static_cast<uint64_t>(generation) <= kMaxInlineGeneration &&
      DecimalDigits(generation) == dashAfter - dashBefore - 1) {
    // The key is the folder number, the name up to and with position dashBefore, and the name from
    // dashAfter on, so members that differ only in generation share one shape. The digit test
    // above has already sent a name such as "nb-07-..." (two characters, one digit) to the packed
    // form.
    const std::string shapeKey = std::to_string(member.folder) + "/" +
                                 std::string(name.substr(0, dashBefore + 1)) + "/" +
                                 std::string(name.substr(dashAfter));
    // A shape numbered past what a slot holds keeps its members packed, so
    // each name has one form for good.
    const bool room = shapes_.size() <= kMaxInlineShape;
    // Room is judged before adding: shapes_.size() is the number a new shape would get, so a shape
    // is added only when that number fits its 23 bits. Once the shapes are full, new shapes are
    // not added and their members are packed.
    const uint32_t shape = NumberOf(shapes_, shapeKey, add && room);
    if (shape != kNone && shape <= kMaxInlineShape) {
      member.inlineValue = kInlineBit | (static_cast<uint64_t>(shape) << kGenerationBits) |
                           static_cast<uint64_t>(generation);
      member.hash = HashInline(member.inlineValue);
      return true;
    }
    // shapes_ only grows, so room now means there was room whenever a member of this shape was
    // inserted; that member would have got the shape, so an unknown shape means the path is
    // absent. Without room the path may have been packed, so it falls through to the packed
    // lookup.
    if (shape == kNone && room && !add) return false;
  }
  member.hash = Hash(member.folder, member.name, member.length);
  return true;
}

bool CCompactPathSet::KnownMemberOf(const std::string& path, SMember& member) const {
  // MemberOf changes nothing when it is not to add.
  return const_cast<CCompactPathSet*>(this)->MemberOf(path, false, member);
}

const char* CCompactPathSet::RecordAt(uint64_t entry) const {
  // Undoes the encoding of Append: the high word minus one picks the block, and the low word is
  // the offset in it.
  return blocks_[(entry >> 32) - 1].data() + (entry & 0xFFFFFFFFu);
}

uint64_t CCompactPathSet::Append(uint32_t folder, const char* name, size_t length) {
  // A record is a 4-byte folder, a 4-byte length and the name bytes, copied with memcpy in host
  // byte order, so unaligned offsets are fine.
  const size_t need = 8 + length;
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < need) {
    // Blocks grow from 4 KiB to 1 MiB, so a small set stays small and a
    // large one wastes at most the end of its last block.
    size_t capacity =
        blocks_.empty() ? 4096 : std::min<size_t>(blocks_.back().capacity() * 2, 1 << 20);
    blocks_.emplace_back();
    blocks_.back().reserve(std::max(capacity, need));
  }
  std::string& block = blocks_.back();
  // Taken before the append, so it holds the record's starting offset. blocks_.size() is already
  // one more than the block index, which keeps the entry non-zero.
  const uint64_t entry = (static_cast<uint64_t>(blocks_.size()) << 32) | block.size();
  AppendU32(block, folder);
  AppendU32(block, static_cast<uint32_t>(length));
  block.append(name, length);
  return entry;
}

bool CCompactPathSet::Matches(uint64_t entry, const SMember& member) const {
  // An inline member matches only the identical entry. A packed member never matches an inline
  // entry and is compared field by field with its record.
  if (member.inlineValue != 0) return entry == member.inlineValue;
  if ((entry & kInlineBit) != 0) return false;
  const char* record = RecordAt(entry);
  return ReadU32(record) == member.folder && ReadU32(record + 4) == member.length &&
         std::memcmp(record + 8, member.name, member.length) == 0;
}

size_t CCompactPathSet::Find(const SMember& member) const {
  const size_t mask = slots_.size() - 1;
  // Linear probing. The loop ends because Insert keeps at least a quarter of the slots empty.
  for (size_t slot = member.hash & mask;; slot = (slot + 1) & mask) {
    const uint64_t entry = slots_[slot];
    if (entry == 0 || Matches(entry, member)) return slot;
  }
}

void CCompactPathSet::Grow() {
  std::vector<uint64_t> old;
  old.swap(slots_);
  // Slots start at 64 and double, so the size stays a power of two for the mask in Find.
  slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
  // Hashes are not stored, so each entry's hash is rebuilt from the entry itself or from its
  // record. Blocks do not move, so records are read in place.
  for (uint64_t entry : old) {
    if (entry == 0) continue;
    SMember member;
    if ((entry & kInlineBit) != 0) {
      member.inlineValue = entry;
      member.hash = HashInline(entry);
    } else {
      const char* record = RecordAt(entry);
      member.folder = ReadU32(record);
      member.name = record + 8;
      member.length = ReadU32(record + 4);
      member.hash = Hash(member.folder, member.name, member.length);
    }
    slots_[Find(member)] = entry;
  }
}

bool CCompactPathSet::Insert(const std::string& path) {
  SMember member;
  // With add true, MemberOf adds the folder and any shape and never fails.
  MemberOf(path, true, member);
  // At most three quarters of the slots are taken, so a probe meets an
  // empty one soon.
  if ((size_ + 1) * 4 > slots_.size() * 3) Grow();
  // Grow must run before Find because it moves entries. Example: with 64 slots the 49th insert
  // sees 49*4=196 > 192 and doubles, so at most 48 are taken; the first insert grows the empty
  // table to 64.
  const size_t slot = Find(member);
  if (slots_[slot] != 0) return false;
  // A new packed member is copied into a block only here, after Find showed it absent, so a
  // duplicate takes no block space.
  slots_[slot] = member.inlineValue != 0 ? member.inlineValue
                                         : Append(member.folder, member.name, member.length);
  ++size_;
  return true;
}

bool CCompactPathSet::Contains(const std::string& path) const {
  // Also guards Find: with no slots yet, the mask would wrap to the largest size_t and index an
  // empty vector.
  if (size_ == 0) return false;
  SMember member;
  // An unknown folder or shape means the path was never inserted, so no probe is needed.
  if (!KnownMemberOf(path, member)) return false;
  return slots_[Find(member)] != 0;
}

size_t CCompactPathSet::HeldBytes() const {
  size_t bytes = slots_.capacity() * sizeof(uint64_t);
  for (const std::string& block : blocks_) bytes += block.capacity();
  // The 64 bytes per map entry is a fixed allowance for node and bucket overhead, not a measured
  // figure.
  for (const auto& folder : folders_) bytes += folder.first.capacity() + 64;
  for (const auto& shape : shapes_) bytes += shape.first.capacity() + 64;
  return bytes;
}

}  // namespace TqDataMover
