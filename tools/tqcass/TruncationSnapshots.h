#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lib/HarnessTypes.h"

namespace TqCass {

// What the truncation of a restore left on the target's nodes: Cassandra's
// own snapshot "truncated-<ms>-<table>" of each truncated table, made on
// every node (auto_snapshot, on by default) between `from` and `to`
// (seconds since 1970, by the nodes' clocks), found in the table folders of
// `nodes`' data directories. tqcass never removes them; the lines say, per
// table, on which nodes, how much they hold, and when they may be cleared.
// `truncatedTables` ("ks.table") are the tables the restore truncated;
// none, no line.
std::vector<std::string> TruncationSnapshotLines(const std::vector<TqHarness::HarnessNode>& nodes,
                                                 const std::vector<std::string>& truncatedTables,
                                                 int64_t from, int64_t to);

}  // namespace TqCass
