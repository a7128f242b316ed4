#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tools/lib/CollectTotals.h"

class CIndexCatalog;

// What a restore reads: its backup cycle, and the files and bytes of its
// selection.
namespace TqCass {

// A restore's files and bytes: restored, and in all (what its selection
// holds): of those, the SSTable files (the ones `verify` compares) and the
// names of the others (the snapshots' manifest.json and schema.cql); of the
// files restored, those found in place already and not written again.
struct RestoreCounts {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t totalFiles = 0;
  uint64_t totalBytes = 0;
  uint64_t totalTableFiles = 0;
  std::set<std::string> otherNames;
  uint64_t inPlaceFiles = 0;
  uint64_t inPlaceBytes = 0;
};

// What a restore of backup job `backupJob` reads: the data backups of its
// backup cycle (the last full backup up to it that did not fail, of the
// same instance, backup set and subclient, and the backups after it) up to
// `toTime`, by default the job's end (a point in time may reach later
// backups), and the time range that names them to the index, from the
// cycle's full backup's start. The jobs are those the index's browse takes
// for that range. `found` is false when the index does not hold the job.
struct RestoreScope {
  bool found = false;
  int64_t fromTime = 0;
  int64_t toTime = 0;
  std::vector<int64_t> jobs;  // lowest id first
};
RestoreScope RestoreScopeOf(CIndexCatalog& catalog, int64_t backupJob, int64_t toTime = 0);

// The files and bytes a restore reads from the store: the items of the
// data backups of the restore's scope (RestoreScopeOf) under one of `paths`,
// as the index's browse gives them (every distinct SSTable once, any other
// file in its newest version). `paths` lie below the subclient ("/", "/KS",
// "/KS/TABLE") when `fromSubclient`, else they are index paths from the
// cluster down.
// `counts`, when given, gets the SSTable files among them and the names of
// the other files.
TqHarness::CCollectTotals::Totals RestoreTotals(const std::string& suiteHome, int64_t backupJob,
                                                int64_t toTime,
                                                const std::vector<std::string>& paths,
                                                bool fromSubclient,
                                                RestoreCounts* counts = nullptr);

// The tables ("ks.table", each once, in order) an SSTable component of
// which a restore of `backupJob` under `paths` (as RestoreTotals takes
// them) would read from a damaged stored piece (content that does not
// match its checksum or size): the tables such a restore leaves as they
// were. Reads every selected SSTable item once, in its version the restore
// reads.
std::vector<std::string> DamagedTables(const std::string& suiteHome, int64_t backupJob,
                                       const std::vector<std::string>& paths, bool fromSubclient);

}  // namespace TqCass
