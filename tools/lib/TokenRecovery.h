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
// new tokens in its configuration over its old data; the next run that
// holds the home's lock gives the node its own tokens back through its Priam
// ("ReplaceTokens", which rewrites the configuration) before it starts the
// node, then removes the record.
//
// Once the removal of the data directories has begun (the record
// "CassandraDataRemoval" beside it: the configuration directory, then the
// data directories, one a line), only the emptied state is whole: the next
// run finishes the removal of every data directory the record names that
// the home knows as the node's, and the node keeps its new tokens (both
// records go). A removal it cannot finish keeps both records, and the node
// stays stopped (StoppedByRemoval). A node whose Cassandra runs (started
// since by an operator; its Priam answers "info") is never emptied: its
// records stay until a run finds it stopped.
class CTokenRecovery {
 public:
  static constexpr const char* kRecordName = "CassandraTokens";
  static constexpr const char* kRemovalRecordName = "CassandraDataRemoval";
  // The reason a removal is left while its node runs.
  static constexpr const char* kRunsNow = "its Cassandra runs";

  // Finishes the removals, then puts back the tokens of the takeovers left
  // before their removal began. Nodes whose removal was finished go to
  // `job.removalsFinished`, the others with the reason to
  // `job.removalsNotFinished`, those left because their node runs to
  // `job.removalsWhileRunning`.
  static void Recover(const std::vector<std::string>& folders, const CHarnessState& state,
                      InterruptedJob& job);
  // Whether the node of the target work folder `workFolder` waits for the
  // removal of its data directories to be finished (it must not start).
  static bool StoppedByRemoval(const std::string& workFolder);

  // The put-back alone (Recover runs it after the removals): a takeover
  // whose removal began is left to the removal's record.
  // `folders`: the job's result folders on every client. Nodes whose tokens
  // were put back go to `job.tokensPutBack`, the others with the reason to
  // `job.tokensNotPutBack` (their record stays).
  static void PutBack(const std::vector<std::string>& folders, const CHarnessState& state,
                      InterruptedJob& job);
};

}  // namespace TqHarness
