#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/QiError.h"
#include "platform/datamover/SSTableName.h"
#include "platform/index/ArchiveStore.h"
#include "platform/index/HeldItems.h"
#include "platform/index/MappedAllocator.h"

// The items a restore of a backup cycle brings back, from the versions the
// cycle's jobs stored of each header path.
//
// A file other than an SSTable component counts in the version of the
// newest job that stored it. An SSTable is known by its bytes, not by its
// name: a table folder emptied by a loss starts its generations again at 1,
// so one name may stand for two SSTables within a cycle, and an SSTable
// loaded by a restore is stored again by the next incremental under its new
// name. So of each table folder every distinct SSTable is given once:
// - two SSTables of one folder that agree on the bytes of every component
//   both hold, Data.db among them, are one SSTable; the newer job's copy
//   counts, and a component only the older one holds is added to it;
// - an SSTable whose name a newer, different one holds is given under the
//   next generation above every one the folder's SSTables use in the cycle
//   (`SStoredItem::storedPath` keeps the path it is stored under; a restore
//   numbers the generations of what it places anyway).
// A table folder that a later job of the cycle stored from a snapshot of the
// table (a keyspace backed up full within an incremental backup, as after a
// truncation) starts its cycle at that job (`SetTableStarts`): the snapshot
// holds every SSTable the table served then, so what earlier jobs stored of
// the folder is left out. That is how a table a truncating restore rolled
// back comes back without what the rollback undid; a restore of one of the
// earlier jobs still brings it back.
// The outcome depends only on the stored records, so every walk over the
// same cycle gives the same items under the same paths.
class CCycleItems {
 public:
  using Visit = std::function<CQiError(const SStoredItem&)>;

  explicit CCycleItems(Visit visit) : visit_(std::move(visit)) {}

  // The first job of each table folder ("/<cluster>/<dc>/<node>/<keyspace>/
  // <table>") that does not start with the cycle
  // (CIndexCatalog::SnapshotTableStarts).
  void SetTableStarts(std::map<std::string, int64_t> starts) { starts_ = std::move(starts); }

  // The versions of one header path, one per job (any order). Paths come in
  // header path order, so that a folder's files follow each other; the
  // SSTable components of a folder are held until the next folder begins.
  CQiError AddPath(std::vector<SStoredItem> versions);
  // Hands on what is held. Call once the last path was added.
  CQiError Finish();

  // The newest of one path's versions: the one whose newest record was
  // committed last.
  static const SStoredItem& Newest(const std::vector<SStoredItem>& versions);

  // Drops from `item` what neither choosing the cycle's items nor a browse
  // entry reads: the texts of its pieces (paths, GUID, metadata, content
  // file) but their digests. For a caller whose visit of `item` reads no
  // more than its paths, size, times and its pieces' numbers: the SSTable
  // items of a folder are held until the folder ends, and slimmed they take
  // a fraction of the memory.
  static void Slim(SStoredItem& item);

 private:
  // One SSTable component held until its folder ends: the item packed
  // (`held_`) and what the choice compares, read from the packed item.
  struct SHeld {
    CHeldItems::Handle item = nullptr;
    int64_t jobId = 0;
    int64_t generation = 0;
    int64_t newestRecord = 0;
    uint32_t beforeLength = 0;
    uint32_t afterLength = 0;

    // Its name up to the generation.
    std::string_view Before() const { return CHeldItems::Name(item).substr(0, beforeLength); }
    // Its name from the "-" after the generation.
    std::string_view After() const {
      const std::string_view name = CHeldItems::Name(item);
      return name.substr(name.size() - afterLength);
    }
    // What tells two copies apart: the size and the pieces' digests (an
    // incomplete copy equals no other).
    std::string_view Bytes() const { return CHeldItems::Bytes(item); }
  };

  CQiError FinishFolder();
  // Whether `version` is of a job before its table folder's start.
  bool BeforeTableStart(const SStoredItem& version) const;
  // Visits `held` under the name `before` + `generation` + its own `after`.
  CQiError Hand(const SHeld& held, std::string_view before, int64_t generation);

  Visit visit_;
  std::string folder_;
  // The SSTable components of folder_.
  std::vector<SHeld, SMappedAllocator<SHeld>> components_;
  std::map<std::string, int64_t> starts_;
  CHeldItems held_;     // their items
  SStoredItem handed_;  // the item being handed on
};
