#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/datamover/RestoreJournal.h"

namespace TqHarness {

// What a restore killed outright, stopped or failed left in live table
// folders, put right from the journals in its result folder
// (CRestoreJournal) when the job ends and by the next run that holds the
// home's lock, before any node it stopped is started again:
//
// - hidden ".tqrestore-" temporaries in every table folder the job journaled;
// - every SSTable component file the job journaled as placed, still the
//   same file (device, inode, size and modification time) and written since
//   the job started, that lies below no data directory the job noted as
//   loading: it was placed but never loaded, and a rerun would load it a
//   second time.
//
// Only in a table folder "<data dir>/<keyspace>/<table folder>" of a data
// directory and a keyspace the journal of the same result folder notes,
// reached from the root through no symbolic link; every journal path is
// compared in its plain form. Nothing else is removed: not a file another
// job or Cassandra made under a journaled name, not one older than the job
// (a live SSTable a journal line names), not a file that is no SSTable
// component ("manifest.json", a note), not a link, nothing below a data
// directory the job began to load (a refresh asked, whatever its answer,
// or a start), nothing a journal without those notes names.
//
// A placed file below a data directory whose node the journal noted in a run
// of Cassandra ("G") that is no longer its run (started since, by anyone, and
// running now) is kept too, and counted with the reason: that start may have
// loaded it; unless its SSTable has no Data.db (placed last), which no start
// loads: that part goes, so no SSTable is left in part.
//
// A placed file below a data directory noted as loading whose node runs now
// in the very run the journal noted (no start since: only a refresh may
// have loaded it, or none came) stays as well, and is counted by node: a
// user is told that it may lie there unloaded, which a rerun of the restore
// loads once.
//
// A result folder put right without a file left that could not be removed
// gets the mark "settled" beside its journals, and is not looked at again.
class CRestoreRecovery {
 public:
  static constexpr const char* kSettledName = "settled";
  struct SRemoved {
    int temporaries = 0;
    int placed = 0;
    int notRemoved = 0;  // files that could not be removed (they stay)
    // Placed files kept because their node's Cassandra may have loaded them
    // since: the count by reason ("<node>: <why>").
    std::map<std::string, int> keptStarted;
    // The lines of the journals that could not be read ("<journal>: line
    // <n>"): such a journal may have named more than was read, so every
    // SSTable it names a component of is removed whole (still only what was
    // written since the job started, in its table folders, never loaded).
    std::vector<std::string> damaged;
    // Placed files kept below a data directory noted as loading whose node
    // runs in the run noted: the count by node.
    std::map<std::string, int> keptUnsure;
  };
  // Given a data directory and the generation noted for it, "" when its
  // node's Cassandra is still in that run or is stopped now (it loads
  // nothing before its next start), else "<node>: <why>" (started since and
  // running, or its run cannot be told).
  using RunCheck =
      std::function<std::string(const std::string& dataDirectory, uint64_t generation)>;
  // Puts right what the journals below the job's folders `jobFolders` name
  // (any depth, links not followed) in the folders not yet settled, and
  // settles them. The data directories noted as loading count for every
  // journal of the job, settled or not. `jobStart` (seconds since 1970, 0
  // when unknown) keeps every placed file modified before it.
  // `runCheck` (when set) tells the data directories noted with a run of
  // Cassandra whose node has started since.
  // `sameRun` (when set) names the node of a data directory noted with a
  // run of Cassandra when that node runs in that run now ("" otherwise).
  static void Recover(const std::vector<std::string>& jobFolders, SRemoved& removed,
                      int64_t jobStart = 0, const RunCheck& runCheck = nullptr,
                      const RunCheck& sameRun = nullptr);
  // Puts right what `journal` names, within the data directories and
  // keyspaces it notes; what lies below a data directory of `started` (its
  // reason) stays. A file kept below a loading data directory of
  // `unsure` (its node) is counted there.
  static void Recover(const TqDataMover::CRestoreJournal::SContent& journal, SRemoved& removed,
                      int64_t jobStart = 0, const std::map<std::string, std::string>& started = {},
                      const std::map<std::string, std::string>& unsure = {});
  // Whether `name` is one of the data mover's hidden temporaries.
  static bool IsTemporary(const std::string& name);

 private:
  // Removes the placed file `path` of the open table folder `folder`, or
  // keeps it when its node's Cassandra may have loaded it since (`started`)
  // and its SSTable is whole enough to load; counts either into `removed`.
  static void RemovePlaced(int folder, const std::string& path,
                           const std::map<std::string, std::string>& started, SRemoved& removed);
};

}  // namespace TqHarness
