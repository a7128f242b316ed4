#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/lib/HarnessState.h"
#include "tools/lib/JobHarness.h"
#include "tools/tqcass/BackedUpRing.h"
#include "tools/tqcass/CommandSupport.h"

// A restore onto other nodes (RestorePlan::CrossInstance): which target node
// restores which source node, and what that does to the target nodes' data.
namespace TqCass {

// The nodes of a restore across instances, resolved: source and target
// cluster and the node pairs (source -> target), and the source nodes no
// pair names.
struct CrossRestore {
  TqHarness::HarnessCluster source;
  TqHarness::HarnessCluster target;
  std::vector<std::pair<TqHarness::HarnessNode, TqHarness::HarnessNode>> pairs;
  std::vector<std::string> unmapped;
  // The source nodes as the restored backup cycle holds them, with the
  // tokens the restore gives their target nodes.
  BackedUpRing backedUp;
};

// Resolves the plan's clusters and nodes; "" when they exist and can be
// restored that way, else why not (nothing is changed either way). Inside
// the backed-up cluster a map that moves tokens onto another node is a dead
// node's replacement (--replace-dead-node), never of the first node, whose
// Priam runs the coordinator. A node of the backed-up cluster restored onto
// is not among the nodes left out.
std::string ResolveCross(const TqHarness::CJobHarness& harness, const RestorePlan& plan,
                         CrossRestore& cross);

// The index paths of a restore across instances: each mapped source node,
// narrowed to the selected keyspaces or tables.
std::vector<std::string> CrossSelectionOf(const RestorePlan& plan, const CrossRestore& cross);

// What the restore does to one target node before its data comes in.
struct TargetFate {
  std::string source;
  std::string target;
  // The target takes over the source node's tokens, which it does not hold:
  // its Cassandra is stopped and its data folders are emptied, every
  // keyspace in them (system keyspaces and those the backup does not hold
  // too).
  bool takeover = false;
  // The keyspaces its data folders hold now.
  std::vector<std::string> keyspaces;
  // Its first data folder, where a dead node's replacement loses its
  // "system" keyspace folder.
  std::string firstDataDir;
};

// The fate of each pair's target node, in the order of the pairs. A target
// node takes over tokens only in a restore that recovers the data in place
// (not through sstableloader, not staged, no dead node replaced) onto
// another node than the source, and only when its tokens differ from the
// source node's.
std::vector<TargetFate> TargetFates(const RestorePlan& plan, const CrossRestore& cross);

// "" unless the restore would leave two nodes of the target ring on one
// token: a node that takes over its source node's tokens, or a dead node's
// place, while another node of the target holds some of them and keeps
// them (not taken over itself in the same map); else which node and which
// tokens, refused before a job starts.
std::string CheckTargetRing(const RestorePlan& plan, const CrossRestore& cross,
                            const std::vector<TargetFate>& fates);

// The lines printed before the job starts: what each target node loses, and
// what the truncation of the restored tables takes (`plan.truncate`, the
// truncation the job runs; `truncateAsked`: the user did not say
// --no-truncate).
std::vector<std::string> TargetLossLines(const RestorePlan& plan, bool truncateAsked,
                                         const CrossRestore& cross,
                                         const std::vector<TargetFate>& fates);

}  // namespace TqCass
