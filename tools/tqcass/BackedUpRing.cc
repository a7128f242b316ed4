// The ring a backup cycle holds, read from the cycle's "NodeMetaData" index
// entries, against the ring of today.

#include "tools/tqcass/BackedUpRing.h"

#include <algorithm>
#include <set>

#include "platform/base/FXString.h"
#include "platform/index/ArchiveStore.h"
#include "platform/index/IndexCatalog.h"
#include "platform/msg/IndexMetadataRecords.h"
#include "sim/lib/SimClusterFile.h"
#include "tools/tqcass/RestoreChecks.h"
#include "tools/tqcass/RestoreScope.h"

namespace TqCass {

namespace {

// The tokens of a "," joined list, blanks around each left out.
std::vector<std::string> SplitTokens(const std::string& text) {
  std::vector<std::string> parts;
  FXString::Split(text, ",", parts);
  std::vector<std::string> tokens;
  for (std::string& token : parts) {
    FXString::TrimLeft(token, " ");
    FXString::TrimRight(token, " ");
    if (!token.empty()) tokens.push_back(token);
  }
  return tokens;
}

std::string Holders(const std::vector<std::string>& names) {
  if (names.empty()) return "no node holds";
  if (names.size() == 1) return names.front() + " holds";
  return ListedNames(std::vector<std::string>(names.begin(), names.end() - 1), names.size()) +
         " and " + names.back() + " hold";
}

}  // namespace

BackedUpRing BackedUpRingOf(const std::string& suiteHome, int64_t backupJob) {
  BackedUpRing ring;
  CArchiveStore store(suiteHome);
  if (store.Open().IsError()) return ring;
  const RestoreScope scope = RestoreScopeOf(store.Catalog(), backupJob);
  // The jobs lowest first: a node's later entry replaces its earlier one.
  for (int64_t job : scope.jobs) {
    std::vector<SMetadataRecord> views;
    if (store.Catalog().ListMetadata(job, views).IsError()) continue;
    for (const SMetadataRecord& view : views) {
      if (view.viewName != "NodeMetaData") continue;
      IdxMetadata::IdxMetaData record;
      if (record.unserialize(view.xml) != 0) continue;
      std::optional<IdxMetadata::CassandraNodeMetadata> node = record.getNodeMetadata();
      if (!node || node->getClientName().empty()) continue;
      ring[node->getClientName()] = SplitTokens(node->getTokens());
    }
  }
  return ring;
}

std::map<std::string, TqSim::SimNode> RingOf(const TqHarness::HarnessCluster& cluster) {
  std::map<std::string, TqSim::SimNode> ring;
  TqSim::SimCluster sim;
  std::string error;
  if (!TqSim::SimClusterFile(cluster.clusterFile).Load(sim, error)) return ring;
  for (const TqSim::SimNode& node : sim.nodes) ring[node.name] = node;
  return ring;
}

std::vector<std::string> HeldTokens(const TqSim::SimNode& node) {
  return node.pendingTokens.empty() ? node.tokens : node.pendingTokens;
}

std::vector<RingChange> RingChanges(const BackedUpRing& backedUp,
                                    const std::map<std::string, TqSim::SimNode>& today) {
  std::vector<RingChange> changes;
  for (const auto& entry : backedUp) {
    const std::set<std::string> tokens(entry.second.begin(), entry.second.end());
    auto now = today.find(entry.first);
    RingChange change;
    change.node = entry.first;
    change.gone = now == today.end();
    change.tokensKnown = !tokens.empty();
    if (!change.gone) {
      const std::vector<std::string> held = HeldTokens(now->second);
      if (tokens.empty() || std::set<std::string>(held.begin(), held.end()) == tokens) continue;
    }
    for (const auto& other : today) {
      const std::vector<std::string> held = HeldTokens(other.second);
      if (std::any_of(held.begin(), held.end(),
                      [&](const std::string& token) { return tokens.count(token) != 0; })) {
        change.holders.push_back(other.first);
      }
    }
    changes.push_back(change);
  }
  return changes;
}

std::string RingChangeText(const std::vector<RingChange>& changes, const std::string& cluster) {
  std::string text;
  for (const RingChange& change : changes) {
    text += text.empty() ? "" : ", ";
    text += change.node + (change.gone ? " is no longer in the ring of " + cluster
                                       : " holds other tokens than it was backed up with");
    if (change.tokensKnown) text += " (" + Holders(change.holders) + " its backed-up tokens now)";
  }
  return text;
}

std::string LoaderWay(const RestorePlan& plan) {
  std::string command = "tqcass restore " + std::to_string(plan.backupJob) + " --mode loader";
  for (const std::string& name : plan.keyspaces) command += " --keyspace " + name;
  if (!plan.targetCluster.empty()) command += " --target-cluster " + plan.targetCluster;
  for (const auto& pair : plan.nodeMap) command += " --map " + pair.first + "=" + pair.second;
  // The loader streams the backup's SSTables only: a point in time, replayed
  // from each node's commit logs on the node of its name, has no way into a
  // changed ring, and the way offered says so rather than drop --to-time.
  return std::string(plan.toTime != 0 ? "no point in time can be restored into this ring, but "
                                        "the backup itself can: "
                                      : "") +
         "restore with --mode loader, which streams each row to the node that owns it now, "
         "whatever the ring (" +
         command + ")";
}

namespace {

// Whether `node` of today's ring runs and is up.
bool Runs(const TqSim::SimNode& node) { return node.running && node.status != "Down"; }

// The node of today's ring that stages the files of a backed-up node no
// longer in it: the first that holds its backed-up tokens now and runs,
// else the first node that runs; "" when none runs.
std::string StagingNodeFor(const std::string& node, const BackedUpRing& backedUp,
                           const std::map<std::string, TqSim::SimNode>& today) {
  auto tokens = backedUp.find(node);
  if (tokens != backedUp.end()) {
    const std::vector<RingChange> change = RingChanges(BackedUpRing{{node, tokens->second}}, today);
    for (const RingChange& c : change) {
      for (const std::string& holder : c.holders) {
        if (Runs(today.at(holder))) return holder;
      }
    }
  }
  for (const auto& other : today) {
    if (Runs(other.second)) return other.first;
  }
  return std::string();
}

// The staged way: ", or stage the files with a map ... (command)" with
// `pairs` as the map; "" when a pair has no target.
std::string StagedWay(const RestorePlan& plan,
                      const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string command = "tqcass restore " + std::to_string(plan.backupJob) + " --mode staged";
  for (const std::string& name : plan.keyspaces) command += " --keyspace " + name;
  if (!plan.targetCluster.empty()) command += " --target-cluster " + plan.targetCluster;
  for (const auto& pair : pairs) {
    if (pair.second.empty()) return std::string();
    command += " --map " + pair.first + "=" + pair.second;
  }
  return ", or stage the files with a map that places those of each node no longer in the ring "
         "on a node of it that runs (" +
         command + ")";
}

// `plan` with each target of its map that does not run in `today` replaced
// by the node that would stage or load its files (`StagingNodeFor`).
RestorePlan WithRunningTargets(const RestorePlan& plan, const BackedUpRing& backedUp,
                               const std::map<std::string, TqSim::SimNode>& today) {
  RestorePlan way = plan;
  for (auto& pair : way.nodeMap) {
    auto target = today.find(pair.second);
    if (target == today.end() || !Runs(target->second)) {
      pair.second = StagingNodeFor(pair.second, backedUp, today);
    }
  }
  return way;
}

}  // namespace

std::string StagedMapProblem(const RestorePlan& plan, const BackedUpRing& backedUp,
                             const std::map<std::string, TqSim::SimNode>& today,
                             const std::string& cluster) {
  if (plan.mode != "staged" || today.empty()) return std::string();
  for (const auto& pair : plan.nodeMap) {
    auto target = today.find(pair.second);
    if (target != today.end() && Runs(target->second)) continue;
    const RestorePlan way = WithRunningTargets(plan, backedUp, today);
    return "--map " + pair.first + "=" + pair.second + ": " + pair.second +
           (target == today.end() ? " is no longer in the ring of " + cluster
                                  : " of " + cluster + " is down") +
           ", and a staged restore places a source node's files on its target node, which must "
           "run; " +
           LoaderWay(way) + StagedWay(way, way.nodeMap);
  }
  return std::string();
}

std::string InPlaceRingProblem(const RestorePlan& plan, const BackedUpRing& backedUp,
                               const std::map<std::string, TqSim::SimNode>& today,
                               const std::string& cluster) {
  if ((plan.mode == "loader" && plan.toTime == 0) || today.empty()) return std::string();
  const std::vector<RingChange> changes = RingChanges(backedUp, today);
  if (changes.empty()) return std::string();
  // A staged restore only places files: a map that puts each node no longer
  // in the ring on a node that runs stages every backed-up node's files.
  std::string staged;
  if (plan.mode == "staged" && plan.toTime == 0 && plan.nodeMap.empty()) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& entry : backedUp) {
      pairs.push_back({entry.first, today.count(entry.first) != 0
                                        ? entry.first
                                        : StagingNodeFor(entry.first, backedUp, today)});
    }
    staged = StagedWay(plan, pairs);
  }
  // A restore to a point in time replays each node's commit logs on the
  // node of its name, whatever the mode.
  const std::string mode = plan.toTime != 0          ? "to a point in time"
                           : plan.mode == "in-place" ? "in place"
                                                     : plan.mode;
  return "the ring changed since backup job " + std::to_string(plan.backupJob) + ": " +
         RingChangeText(changes, cluster) + "; a restore " + mode +
         " puts each node's SSTables on the node of its name, so their rows would be restored "
         "nowhere or on a node that does not own them, and it is refused; " +
         LoaderWay(WithRunningTargets(plan, backedUp, today)) + staged;
}

}  // namespace TqCass
