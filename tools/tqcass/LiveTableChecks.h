#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/index/ArchiveStore.h"
#include "tools/tqcass/RestoreComparison.h"
#include "tools/tqcass/VerifyProblems.h"

namespace TqCass {

// What a restore's verify checks in a restored table folder beyond the
// comparison of each stored item with a file: the SSTables Cassandra serves
// there are whole, none serves a backed-up SSTable a second time, and a copy
// that no live file holds may lie in the folder unloaded.
class CLiveTableChecks {
 public:
  // `format`: the cluster's SSTable format prefix ("mc", "nb").
  CLiveTableChecks(CArchiveStore& store, std::string format)
      : store_(store), format_(std::move(format)) {}

  // Adds to `problems`: every live SSTable of `folder` (its live files as
  // the verify listed them, `live`) that misses a component (no Data.db, no
  // TOC.txt, or one its TOC.txt lists), and every live SSTable, other than
  // the files in `matched` or `exempt`, whose Data.db holds the bytes of one
  // of `copies` (the backed-up SSTable is then live twice).
  void Check(const std::string& folder, const std::vector<std::string>& live,
             const std::vector<const SExpectedCopy*>& copies, const std::set<std::string>& matched,
             const std::set<std::string>& exempt, CVerifyProblems& problems) const;

  // Whether a file of `folder` that Cassandra does not serve (placed, never
  // loaded) holds the bytes of `copy`. Each folder is listed once.
  bool OnDiskNotLoaded(const std::string& folder, const SExpectedCopy& copy);

 private:
  CArchiveStore& store_;
  std::string format_;
  std::map<std::string, std::vector<std::string>> unloaded_;  // by folder, its unloaded files
};

}  // namespace TqCass
