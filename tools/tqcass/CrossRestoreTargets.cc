#include "tools/tqcass/CrossRestoreTargets.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>

#include "sim/lib/SimCluster.h"
#include "sim/lib/SimClusterFile.h"
#include "tools/lib/TokenRing.h"
#include "tools/tqcass/RestoreChecks.h"

namespace TqCass {

namespace {

const TqHarness::HarnessNode* NodeNamed(const TqHarness::HarnessCluster& cluster,
                                        const std::string& name) {
  for (const auto& node : cluster.nodes) {
    if (node.name == name) return &node;
  }
  return nullptr;
}

// How a source node no longer in `ring` stands: the nodes that hold its
// backed-up tokens now.
std::vector<RingChange> GoneSource(const CrossRestore& cross, const std::string& node,
                                   const std::map<std::string, TqSim::SimNode>& ring) {
  auto backedUp = cross.backedUp.find(node);
  BackedUpRing one{
      {node, backedUp == cross.backedUp.end() ? std::vector<std::string>() : backedUp->second}};
  return RingChanges(one, ring);
}

// A set of tokens.
std::set<std::string> TokenSet(const std::vector<std::string>& tokens) {
  return std::set<std::string>(tokens.begin(), tokens.end());
}

// The newest backup job of the home that completed and whose cycle holds
// `node` backed up with `tokens`; 0 when none does.
int64_t NewestBackupWith(const TqHarness::CJobHarness& harness, const std::string& node,
                         const std::set<std::string>& tokens) {
  const std::vector<int64_t> jobs = harness.Jobs();
  for (auto job = jobs.rbegin(); job != jobs.rend(); ++job) {
    TqRunner::JobResult result;
    if (harness.ReadJob(*job, result).IsError() || result.jobType != "backup" ||
        !result.Completed()) {
      continue;
    }
    const BackedUpRing ring = BackedUpRingOf(harness.SuiteHome(), *job);
    auto found = ring.find(node);
    if (found != ring.end() && TokenSet(found->second) == tokens) {
      return *job;
    }
  }
  return 0;
}

// "" when each source node is a dead node of the ring its target node is in,
// backed up with the tokens it held at its death, and each target node
// another node of that ring and of its data centre that runs.
std::string CheckDeadNodes(const TqHarness::CJobHarness& harness, const RestorePlan& plan,
                           const CrossRestore& cross) {
  if (cross.target.name != cross.source.name) {
    return "--replace-dead-node: the nodes of " + cross.target.name +
           " cannot take the place of dead nodes of " + cross.source.name +
           ": a replacement joins the ring of the node it replaces (name nodes of " +
           cross.source.name + " with --map)";
  }
  const std::map<std::string, TqSim::SimNode> ring = RingOf(cross.source);
  for (const auto& pair : cross.pairs) {
    auto found = ring.find(pair.first.name);
    const std::string mapped = "--map " + pair.first.name + "=" + pair.second.name;
    // The restore's coordinator talks to the Priam of the cluster's first
    // node: with that node dead, the job could not start at all.
    if (!cross.source.nodes.empty() && pair.first.name == cross.source.nodes.front().name) {
      const bool down = found != ring.end() && found->second.status == "Down";
      return "--replace-dead-node: node " + pair.first.name + " is the first node of " +
             cross.source.name +
             ", whose Priam runs the restore's coordinator, so it cannot be the dead node "
             "replaced" +
             (down ? "; no restore onto " + cross.source.name + " can start while it is down"
                   : std::string());
    }
    if (pair.first.name == pair.second.name) {
      return "--replace-dead-node " + mapped + ": node " + pair.first.name +
             " cannot take its own place; a dead node is replaced by another node of " +
             cross.source.name + " that runs";
    }
    if (found == ring.end()) {
      // Taken out by a replacement, by an earlier run of this restore say:
      // its tokens and what that run restored stay on the node that took
      // its place.
      const std::vector<RingChange> change = GoneSource(cross, pair.first.name, ring);
      const std::string holder =
          change.front().holders.size() == 1 ? change.front().holders.front() : pair.second.name;
      return "--replace-dead-node: " + RingChangeText(change, cross.source.name) +
             ": a replacement took it out; a restore with --replace-dead-node that did, even one "
             "stopped after it, left the data it restored on " +
             holder + " (`tqcass jobs` names that restore, and `tqcass verify` of it says what " +
             holder + " holds), and nothing is replaced again; " + LoaderWay(plan);
    }
    if (found->second.status != "Down") {
      return "--replace-dead-node: node " + pair.first.name + " of " + cross.source.name +
             " is not down; only a dead node is replaced";
    }
    auto target = ring.find(pair.second.name);
    if (target == ring.end() || target->second.status == "Down" || !target->second.running) {
      return "--replace-dead-node " + mapped + ": node " + pair.second.name + " of " +
             cross.source.name + (target == ring.end() ? " is no longer in the ring" : " is down") +
             "; the node that takes a dead node's place must run";
    }
    // The replacement joins the dead node's data centre under the tokens the
    // dead node held at its death; the restored SSTables are those of the
    // tokens it was backed up with.
    if (target->second.dataCenter != found->second.dataCenter) {
      return "--replace-dead-node " + mapped + ": node " + pair.second.name +
             " is in data centre " + target->second.dataCenter + " and " + pair.first.name +
             " in " + found->second.dataCenter +
             "; a replacement takes the dead node's place in its own data centre, which would "
             "leave " +
             found->second.dataCenter + " short of a replica and " + target->second.dataCenter +
             " without " + pair.second.name + "'s own range: map the dead node onto a node of " +
             found->second.dataCenter;
    }
    auto backedUp = cross.backedUp.find(pair.first.name);
    const std::vector<std::string> held = HeldTokens(found->second);
    if (backedUp == cross.backedUp.end() || backedUp->second.empty() ||
        TokenSet(backedUp->second) == TokenSet(held)) {
      continue;
    }
    const int64_t fits = NewestBackupWith(harness, pair.first.name, TokenSet(held));
    std::string way = fits == 0
                          ? "no backup of " + cross.source.name + " holds " + pair.first.name +
                                " with the tokens it held at its death"
                          : "backup job " + std::to_string(fits) + " holds " + pair.first.name +
                                " with the tokens it held at its death (tqcass restore " +
                                std::to_string(fits) + " " + mapped + " --replace-dead-node)";
    return "--replace-dead-node " + mapped + ": " + pair.first.name +
           " was backed up in the cycle of backup job " + std::to_string(plan.backupJob) +
           " with other tokens (" + TqHarness::CTokenRing::Text(backedUp->second) +
           ") than it held at its death (" + TqHarness::CTokenRing::Text(held) +
           "): " + pair.second.name +
           " would take its place under the tokens it held at its death and get the data of "
           "others, so the rows of those would be restored nowhere; " +
           way;
  }
  return std::string();
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Whether the restore can move tokens onto a target node: it recovers the
// data in place, not through sstableloader and not only staged.
bool MovesTokens(const RestorePlan& plan) { return plan.mode != "staged" && plan.mode != "loader"; }

// "" unless a map inside the backed-up cluster restores a node onto another
// one without replacing it: the target would take over tokens that the
// source node keeps, and its own range would be left without an owner.
std::string CheckMapInsideCluster(const RestorePlan& plan, const CrossRestore& cross) {
  if (cross.target.name != cross.source.name || plan.replaceDeadNode || !MovesTokens(plan)) {
    return std::string();
  }
  for (const auto& pair : cross.pairs) {
    if (pair.first.name == pair.second.name) continue;
    return "--map " + pair.first.name + "=" + pair.second.name + ": " + pair.second.name +
           " would take over the tokens of " + pair.first.name + ", which " + pair.first.name +
           " keeps, and leave its own tokens without a node; a map inside the backed-up "
           "cluster " +
           cross.source.name +
           " replaces a dead node: add --replace-dead-node (each mapped source node down), or "
           "restore onto another cluster with --target-cluster";
  }
  return std::string();
}

// "" unless a restore that gives its target nodes their source nodes'
// tokens (in place, stage-free) maps a source node that is no longer in its
// cluster's ring. The plug-in hands a target the tokens its source node was
// backed up with, but finds the source node itself among the nodes the
// cluster's instance lists, which a replacement left: it refuses such a
// restore before it changes anything. The refusal here says so first, with
// the way that works. A dead node's replacement says so in its own words.
std::string CheckGoneSources(const RestorePlan& plan, const CrossRestore& cross) {
  if (!MovesTokens(plan) || plan.replaceDeadNode) return std::string();
  const std::map<std::string, TqSim::SimNode> ring = RingOf(cross.source);
  if (ring.empty()) return std::string();
  for (const auto& pair : cross.pairs) {
    if (ring.count(pair.first.name) != 0) continue;
    const std::vector<RingChange> change = GoneSource(cross, pair.first.name, ring);
    return (plan.nodeMap.empty() ? std::string()
                                 : "--map " + pair.first.name + "=" + pair.second.name + ": ") +
           RingChangeText(change, cross.source.name) + ", so no restore " +
           (plan.mode == "in-place" ? "in place" : plan.mode) + " can give " + pair.second.name +
           " its tokens; " + LoaderWay(plan);
  }
  return std::string();
}

// The tokens a restore gives a source node's target: those the node held
// when it was backed up, or, where the index holds none, those the ring
// reports for it now (what a backup records).
std::set<std::string> SourceTokens(const CrossRestore& cross, const std::string& node,
                                   const std::map<std::string, TqSim::SimNode>& sourceRing) {
  auto backedUp = cross.backedUp.find(node);
  if (backedUp != cross.backedUp.end() && !backedUp->second.empty()) {
    return TokenSet(backedUp->second);
  }
  auto now = sourceRing.find(node);
  return now == sourceRing.end() ? std::set<std::string>() : TokenSet(now->second.tokens);
}

}  // namespace

std::string ResolveCross(const TqHarness::CJobHarness& harness, const RestorePlan& plan,
                         CrossRestore& cross) {
  const TqHarness::CHarnessState& state = harness.State();
  cross.source = state.Primary();
  const std::string target = plan.targetCluster.empty() ? state.clusterName : plan.targetCluster;
  if (!state.FindCluster(target, cross.target)) {
    return "no cluster named " + target + " in " + harness.Home() +
           " (make one with \"tqcass cluster --name " + target + "\")";
  }
  if (!cross.target.Registered()) {
    return "the cluster " + target +
           " is not registered (register it with \"tqcass register "
           "--cluster " +
           target + "\")";
  }
  if (plan.nodeMap.empty()) {
    // Without a map the nodes pair in order, round robin over the target's.
    for (size_t i = 0; i < cross.source.nodes.size(); ++i) {
      cross.pairs.push_back(
          {cross.source.nodes[i], cross.target.nodes[i % cross.target.nodes.size()]});
    }
  } else {
    std::set<std::string> sources;
    for (const auto& pair : plan.nodeMap) {
      const TqHarness::HarnessNode* from = NodeNamed(cross.source, pair.first);
      const TqHarness::HarnessNode* to = NodeNamed(cross.target, pair.second);
      if (from == nullptr) {
        return "--map: the cluster " + cross.source.name + " has no node " + pair.first;
      }
      if (to == nullptr) return "--map: the cluster " + target + " has no node " + pair.second;
      if (!sources.insert(pair.first).second) {
        return "--map: node " + pair.first + " is mapped twice";
      }
      cross.pairs.push_back({*from, *to});
    }
    // Every source node no pair names is left out, one that a pair
    // restores onto included: its own SSTables are not restored.
    for (const auto& node : cross.source.nodes) {
      if (sources.count(node.name) == 0) cross.unmapped.push_back(node.name);
    }
  }
  if (plan.mode == "in-place") {
    // In place a target node takes one source node's tokens: it cannot
    // stand for two.
    std::set<std::string> targets;
    for (const auto& pair : cross.pairs) {
      if (targets.insert(pair.second.name).second) continue;
      return "node " + pair.second.name + " of " + target +
             " would take the place of two nodes; in place each target node restores one "
             "source node (name the pairs with --map, or use --mode loader)";
    }
  }
  cross.backedUp = BackedUpRingOf(harness.SuiteHome(), plan.backupJob);
  const std::string gone = CheckGoneSources(plan, cross);
  if (!gone.empty()) return gone;
  const std::string inside = CheckMapInsideCluster(plan, cross);
  if (!inside.empty()) return inside;
  if (plan.replaceDeadNode) return CheckDeadNodes(harness, plan, cross);
  return std::string();
}

std::string CheckTargetRing(const RestorePlan& plan, const CrossRestore& cross,
                            const std::vector<TargetFate>& fates) {
  if (!MovesTokens(plan)) return std::string();
  const std::map<std::string, TqSim::SimNode> sourceRing = RingOf(cross.source);
  const std::map<std::string, TqSim::SimNode> targetRing = RingOf(cross.target);
  if (sourceRing.empty() || targetRing.empty()) return std::string();
  // The target ring once the restore is done: each node that takes over
  // tokens or a dead node's place holds its source node's tokens, a
  // replaced dead node has left, and every other node keeps its own.
  std::map<std::string, TqHarness::CTokenRing::Tokens> after;
  for (const auto& entry : targetRing)
    after[entry.first] = TqHarness::CTokenRing::HeldTokens(entry.second);
  std::vector<std::pair<std::string, std::string>> moves;  // target, source
  for (size_t i = 0; i < cross.pairs.size() && i < fates.size(); ++i) {
    if (!fates[i].takeover && !plan.replaceDeadNode) continue;
    const std::set<std::string> tokens = SourceTokens(cross, cross.pairs[i].first.name, sourceRing);
    if (tokens.empty()) continue;
    moves.push_back({cross.pairs[i].second.name, cross.pairs[i].first.name});
    after[cross.pairs[i].second.name] = tokens;
  }
  if (plan.replaceDeadNode) {
    for (const auto& pair : cross.pairs) after.erase(pair.first.name);
  }
  // The one check of a ring after a change, which the repair of a token
  // takeover left half done applies too.
  std::vector<std::string> moved;
  for (const auto& move : moves) moved.push_back(move.first);
  TqHarness::CTokenRing::Clash clash;
  if (!TqHarness::CTokenRing::FindClash(after, moved, clash)) return std::string();
  std::string source;
  for (const auto& move : moves) {
    if (move.first == clash.node && source.empty()) source = move.second;
  }
  const std::string which =
      clash.all ? std::string("them") : std::to_string(clash.shared.size()) + " of them";
  return "--map " + source + "=" + clash.node + ": " + clash.node +
         " would take over the tokens of " + source + " while " + clash.other + " of " +
         cross.target.name + " holds " + which + " (" + TqHarness::CTokenRing::Text(clash.shared) +
         ") and is no node this map takes over: two nodes of the ring would own one range; "
         "map " +
         clash.other + " too, so that it takes over other tokens, or map " + source + " onto " +
         clash.other;
}

std::vector<std::string> CrossSelectionOf(const RestorePlan& plan, const CrossRestore& cross) {
  std::vector<std::string> paths;
  for (const auto& pair : cross.pairs) {
    const std::string node =
        "/" + cross.source.name + "/" + pair.first.dataCenter + "/" + pair.first.name;
    if (plan.keyspaces.empty()) paths.push_back(node);
    for (const std::string& name : plan.keyspaces) {
      std::string path = node + "/" + name;
      const size_t dot = path.find('.', node.size());
      if (dot != std::string::npos) path[dot] = '/';
      paths.push_back(path);
    }
  }
  return paths;
}

std::vector<TargetFate> TargetFates(const RestorePlan& plan, const CrossRestore& cross) {
  const bool takesTokens = MovesTokens(plan) && !plan.replaceDeadNode;
  const std::map<std::string, TqSim::SimNode> sourceRing = RingOf(cross.source);
  const std::map<std::string, TqSim::SimNode> targetRing = RingOf(cross.target);
  std::vector<TargetFate> fates;
  for (const auto& pair : cross.pairs) {
    TargetFate fate;
    fate.source = pair.first.name;
    fate.target = pair.second.name;
    // A node restored onto itself keeps its tokens: the plug-in hands tokens
    // to a target of another name only. That it holds the tokens it was
    // backed up with is the ring check's (`CheckBackedUpRing`), which
    // refuses the restore otherwise.
    const bool sameNode =
        cross.source.name == cross.target.name && pair.first.name == pair.second.name;
    if (takesTokens && !sameNode) {
      // The target's Priam answers that no change is needed when the node
      // holds the source's tokens already; a node that cannot be read takes
      // them.
      // The tokens compared are those the restore hands over: the source
      // node's as backed up.
      const std::set<std::string> from = SourceTokens(cross, pair.first.name, sourceRing);
      auto to = targetRing.find(pair.second.name);
      fate.takeover = from.empty() || to == targetRing.end() || from != TokenSet(to->second.tokens);
    }
    std::set<std::string> keyspaces;
    for (const std::string& folder : pair.second.dataDirs) {
      std::error_code ec;
      for (auto it = std::filesystem::directory_iterator(folder, ec);
           !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        std::error_code e;
        if (entry.is_directory(e)) keyspaces.insert(entry.path().filename().string());
      }
    }
    fate.keyspaces.assign(keyspaces.begin(), keyspaces.end());
    if (!pair.second.dataDirs.empty()) fate.firstDataDir = pair.second.dataDirs.front();
    fates.push_back(fate);
  }
  return fates;
}

std::vector<std::string> TargetLossLines(const RestorePlan& plan, bool truncateAsked,
                                         const CrossRestore& cross,
                                         const std::vector<TargetFate>& fates) {
  std::vector<std::string> lines;
  if (plan.mode == "staged") return lines;
  if (plan.mode == "loader") {
    lines.push_back("nothing of " + cross.target.name +
                    " is deleted or truncated: the loaded rows join the rows it holds");
    return lines;
  }
  for (const TargetFate& fate : fates) {
    if (plan.replaceDeadNode) {
      // The replacement rejoins the ring under the dead node's tokens: its
      // own SSTables stay where they are, the dead node's join them, and the
      // system keyspace of its first data folder goes (it would keep the
      // node's old ring state).
      lines.push_back(
          fate.target + " takes the place of the dead node " + fate.source +
          ": it keeps its own SSTables, and " + fate.source +
          "'s restored SSTables join them (no table is truncated); it loses its "
          "system keyspace folder" +
          (fate.firstDataDir.empty() ? std::string() : " (" + fate.firstDataDir + "/system)") +
          ", removed before it starts again with " + fate.source + "'s tokens");
    } else if (fate.takeover) {
      lines.push_back(
          fate.target + " takes over the tokens of " + fate.source +
          ": its data folders are emptied first, losing every keyspace they hold, the system "
          "keyspaces and those the backup lacks included" +
          (fate.keyspaces.empty() ? std::string() : " (" + Joined(fate.keyspaces) + ")"));
    } else if (plan.truncate) {
      lines.push_back(fate.target + " holds the tokens of " + fate.source +
                      " already: its data folders are kept");
    } else {
      lines.push_back(fate.target + " holds the tokens of " + fate.source +
                      " already: its data folders are kept, and its rows of the restored tables "
                      "stay beside the restored ones");
    }
  }
  const bool anyTakeover =
      std::any_of(fates.begin(), fates.end(), [](const TargetFate& fate) { return fate.takeover; });
  if (truncateAsked && anyTakeover && plan.mode == "in-place") {
    // Cassandra truncates a table only with every replica up.
    lines.push_back("no table is truncated: a target node taking over tokens is down meanwhile");
  }
  if (plan.truncate) {
    lines.push_back("the restored tables (" +
                    (plan.keyspaces.empty() ? std::string("every table of the backup")
                                            : Joined(plan.keyspaces)) +
                    ") are truncated on every node of " + cross.target.name +
                    ": their rows there are lost (--no-truncate keeps them)");
  }
  return lines;
}

}  // namespace TqCass
