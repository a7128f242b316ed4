/*
 * Decides whether the node with a given configuration directory may start: it loads the cluster
 * file under its lock, finds that node, and compares the tokens it would take with those every
 * other running node serves. The first overlap comes back as the reason it stays stopped; "" means
 * no conflict.
 */
#include "tools/lib/StartRingCheck.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <vector>

#include "sim/lib/SimCluster.h"
#include "sim/lib/SimClusterFile.h"
#include "tools/lib/TokenRing.h"

namespace TqHarness {

namespace {

// Lexically normalized with trailing slashes dropped, so "/a/./b/" and "/a/b" compare equal; "/"
// stays "/".
std::string Plain(const std::string& path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

}  // namespace

std::string CStartRingCheck::Problem(const std::string& clusterFile, const std::string& confDir) {
  TqSim::SimCluster cluster;
  std::string error;
  {
    TqSim::SimClusterFile file(clusterFile);
    TqSim::SimClusterFile::Lock lock(file);
    // An unloadable cluster file reports no problem, so it never holds a start back.
    if (!file.Load(cluster, error)) return std::string();
  }
  const TqSim::SimNode* starting = nullptr;
  for (const TqSim::SimNode& node : cluster.nodes) {
    // No break: when several nodes share the directory, the last one is checked.
    if (!node.confDir.empty() && Plain(node.confDir) == Plain(confDir)) starting = &node;
  }
  if (starting == nullptr) return std::string();
  const CTokenRing::Tokens taken = CTokenRing::HeldTokens(*starting);
  for (const TqSim::SimNode& other : cluster.nodes) {
    // A node that runs serves the tokens it started with; a change pending
    // for its next start changes nothing before that start.
    if (&other == starting || !other.running) continue;
    // A sorted set, as std::set_intersection needs sorted ranges.
    const std::set<std::string> served(other.tokens.begin(), other.tokens.end());
    std::vector<std::string> shared;
    std::set_intersection(taken.begin(), taken.end(), served.begin(), served.end(),
                          std::back_inserter(shared));
    if (shared.empty()) continue;
    // Only the first conflicting running node is named.
    return "it would start on tokens " + other.name + " runs with (" + CTokenRing::Text(shared) +
           "), so it stays stopped until " + other.name + " no longer holds them";
  }
  return std::string();
}

}  // namespace TqHarness
