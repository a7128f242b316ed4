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
class CTokenRecovery {
 public:
  static constexpr const char* kRecordName = "CassandraTokens";

  // `folders`: the job's result folders on every client. Nodes whose tokens
  // were put back go to `job.tokensPutBack`, the others with the reason to
  // `job.tokensNotPutBack` (their record stays).
  static void PutBack(const std::vector<std::string>& folders, const CHarnessState& state,
                      InterruptedJob& job);
};

}  // namespace TqHarness
