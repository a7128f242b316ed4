#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/lib/SimCluster.h"
#include "tools/lib/HarnessState.h"
#include "tools/tqcass/CommandSupport.h"

// The ring a backup cycle holds, next to the ring of today: which nodes were
// backed up with which tokens, and what a restore that places each node's
// SSTables on a node by name would do on the ring as it is now.
namespace TqCass {

// Each node backed up in backup job N's cycle (its full backup and the
// incremental ones up to N), by name, with the tokens it held when it was
// last backed up in the cycle: its newest "NodeMetaData" index entry. A
// node's tokens are empty when its entry holds none.
using BackedUpRing = std::map<std::string, std::vector<std::string>>;
BackedUpRing BackedUpRingOf(const std::string& suiteHome, int64_t backupJob);

// The nodes of a cluster as its Priams answer for them, by name; empty when
// its file cannot be read.
std::map<std::string, TqSim::SimNode> RingOf(const TqHarness::HarnessCluster& cluster);

// The tokens a node of today's ring holds: those it takes at its next start
// when a change is pending, else those the ring reports.
std::vector<std::string> HeldTokens(const TqSim::SimNode& node);

// How a backed-up node stands in today's ring.
struct RingChange {
  std::string node;
  bool gone = false;         // no longer in the ring; else it holds other tokens
  bool tokensKnown = false;  // its index entry holds its backed-up tokens
  // The nodes of today's ring that hold some of its backed-up tokens, in
  // ring order of name.
  std::vector<std::string> holders;
};

// The backed-up nodes that are not in `today` with the tokens they were
// backed up with (a node whose backed-up tokens are not known counts only
// when it is gone), in order of name.
std::vector<RingChange> RingChanges(const BackedUpRing& backedUp,
                                    const std::map<std::string, TqSim::SimNode>& today);

// "node3 is no longer in the ring of C (node4 holds its backed-up tokens
// now), node4 holds other tokens than it was backed up with (...)".
std::string RingChangeText(const std::vector<RingChange>& changes, const std::string& cluster);

// The way that restores a backup onto any ring, said after a refusal:
// the loader, with the command of `plan` in that mode.
std::string LoaderWay(const RestorePlan& plan);

// "" when a restore of `plan` that places each backed-up node of `backedUp`
// on the node of its name (in place, staged, stage-free, or to a point in
// time; without a map or with identity pairs) finds each in `today` with
// its backed-up tokens; else the refusal, naming the nodes and the ways that
// work (the loader; staged, a map that stages each node gone on a node that
// runs).
std::string InPlaceRingProblem(const RestorePlan& plan, const BackedUpRing& backedUp,
                               const std::map<std::string, TqSim::SimNode>& today,
                               const std::string& cluster);

// "" unless a staged restore's map (`plan.nodeMap`, onto `cluster`, the
// backed-up cluster) names a target node no longer in `today` or down:
// nothing there stages the files. Else the refusal, with the loader's way
// and a staged map that puts those files on a node that runs.
std::string StagedMapProblem(const RestorePlan& plan, const BackedUpRing& backedUp,
                             const std::map<std::string, TqSim::SimNode>& today,
                             const std::string& cluster);

}  // namespace TqCass
