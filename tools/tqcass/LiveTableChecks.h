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
  // TOC.txt, or one its TOC.txt lists), and every live SSTable whose Data.db
  // holds the bytes of one of `copies` that another live SSTable holds too
  // (the backed-up SSTable is then live twice): of those the one the
  // restore placed (its Data.db in `matched`, with the copy it holds) is
  // the first, the others are said. The files in `exempt` (placed by later
  // restores) are left out.
  void Check(const std::string& folder, const std::vector<std::string>& live,
             const std::vector<const SExpectedCopy*>& copies,
             const std::map<std::string, const SExpectedCopy*>& matched,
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
