#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/index/ArchiveStore.h"

// Stored items packed one after the other into blocks of memory, for a
// holder that keeps many of them until it hands them on (CCycleItems keeps
// a table folder's SSTable components). An item takes the last parts of its
// paths (their folders are kept once), its other texts, 32 bytes per
// SHA-256 and a few bytes per number, where an `SStoredItem` with its
// pieces takes about a kilobyte in separate allocations. Blocks never move, so
// what `Add` and `Keep` return stays valid until `Clear`; they are mapped
// from the system, so what a large folder took goes back at `Clear`.
class CHeldItems {
 public:
  CHeldItems() = default;
  CHeldItems(const CHeldItems&) = delete;
  CHeldItems& operator=(const CHeldItems&) = delete;
  ~CHeldItems();

  // Where an added item lies.
  using Handle = const char*;

  // Packs `item` (every field, its pieces' too).
  Handle Add(const SStoredItem& item);
  // Unpacks the item at `handle` into `item`, every field replaced.
  void Get(Handle handle, SStoredItem& item) const;
  // The bytes a copy of this item must agree on: its size and its pieces'
  // lengths and digests in order, as packed at `handle` (Add puts them
  // first). Those of an incomplete item hold a number of its own too, so
  // that they equal no other item's.
  static std::string_view Bytes(Handle handle);
  // The last part of the header path of the item at `handle` (all of it
  // without a "/"), as packed.
  static std::string_view Name(Handle handle);
  // A copy of `text` kept beside the items.
  std::string_view Keep(std::string_view text);
  // Drops every item; the first block's room is kept for the next ones,
  // the rest of what a large number of items took is given back.
  void Clear();

 private:
  struct SBlock {
    char* data;
    size_t size;
  };

  char* Room(size_t length);
  // Gives the blocks from number `from` on back to the system.
  void Unmap(size_t from);
  // A path as the number of its folder among `folders_` (kept once) and
  // its last part.
  void PutPath(std::string& out, std::string_view path);

  std::vector<SBlock> blocks_;
  size_t used_ = 0;  // bytes used of the last block
  // Room for packing an item, kept from item to item.
  std::string packed_;
  std::string bytes_;
  std::vector<std::string_view> folders_;  // kept
  uint64_t incomplete_ = 0;                // incomplete items added
};
