#pragma once

#include <string>
#include <vector>

#include "tools/lib/HarnessState.h"
#include "tools/lib/HarnessTypes.h"

namespace TqHarness {

// The tokens of nodes whose token takeover a killed restore left half done:
// before it hands a node other tokens, the restore writes the record
// "CassandraTokens" in the target's work folder (the node's configuration
// directory, then its own tokens) and removes it once the node's data
// directories are emptied. A record still there means the node may hold the
// new tokens in its configuration over its old data. Once the removal of
// the data directories has begun, the record "CassandraDataRemoval" lies
// beside it (the configuration directory, then the data directories, one a
// line).
//
// A restore's takeovers change one ring together (a crossed map hands two
// nodes each other's tokens), so the next run that holds the home's lock
// finishes or undoes them together, all the nodes of one cluster whose
// records the job left:
// - finished: each node is emptied (every entry of each data directory the
//   home knows as its own, a real folder, which stays) and keeps the tokens
//   it was to take over;
// - undone: a node whose removal had begun is emptied all the same (half
//   emptied it would serve what is left), and each gets its own tokens back
//   through its Priam ("ReplaceTokens").
// Once a removal has begun the finish comes first, else the undoing. Either
// needs the ring it leaves to pass the check a node map passes before a job
// (CTokenRing: no two nodes on one token), and a node is emptied only while
// its Cassandra is stopped (its Priam answers "info" with 503): one started
// since, or whose run cannot be told, is never emptied. When neither can be
// done the records stay, the nodes stay stopped, and the job says why and
// what lets a later run do it.
class CTokenRecovery {
 public:
  static constexpr const char* kRecordName = "CassandraTokens";
  static constexpr const char* kRemovalRecordName = "CassandraDataRemoval";
  // Finishes or undoes the takeovers of the job's result folders `folders`.
  // Nodes emptied that keep their new tokens go to `job.removalsFinished`,
  // nodes emptied that got their own tokens back to `job.removalsUndone`,
  // nodes given their own tokens back over their own data to
  // `job.tokensPutBack`; what could not be done to `job.removalsNotFinished`
  // or `job.tokensNotPutBack` ("<node>: <why>"), a lone node left because
  // its Cassandra runs to `job.removalsWhileRunning`, and any other
  // takeover left as it is, with why, to `job.takeoversHeld` (its nodes to
  // `job.takeoverNodesHeld`, which are not started).
  static void Recover(const std::vector<std::string>& folders, const CHarnessState& state,
                      InterruptedJob& job);
  // Whether the node of the target work folder `workFolder` waits for the
  // removal of its data directories to be finished (it must not start).
  static bool StoppedByRemoval(const std::string& workFolder);
  // Whether the node of `workFolder` has a takeover neither finished nor
  // undone (either record): a start would give it tokens the ring may not
  // take.
  static bool TakeoverLeft(const std::string& workFolder);

  // A target node whose takeover records a job left, neither finished nor
  // undone: its name, the cluster file of its ring, and whether its
  // Cassandra runs (asked through its Priam; a run that cannot be told
  // counts as running).
  struct NodeLeft {
    std::string node;
    std::string clusterFile;
    bool runs = false;
  };
  // The nodes of the home with records left below the job's result folders
  // `folders`, each once, the records read as Recover reads them; a record
  // naming no node of the home is left out (Recover leaves it as it is).
  static std::vector<NodeLeft> NodesLeft(const std::vector<std::string>& folders,
                                         const CHarnessState& state);
};

}  // namespace TqHarness
