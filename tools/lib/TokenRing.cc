/*
 * Builds and checks a ring's tokens: HeldTokens turns a node into a sorted token set, FindClash
 * intersects each moved node's set with every other node's and reports the first overlap, and Text
 * shortens a token list for messages.
 */
#include "tools/lib/TokenRing.h"

#include <algorithm>
#include <iterator>

namespace TqHarness {

CTokenRing::Tokens CTokenRing::HeldTokens(const TqSim::SimNode& node) {
  // A pending change wins, so a node about to restart onto new tokens is judged by those, not by
  // what it serves now.
  const std::vector<std::string>& tokens =
      node.pendingTokens.empty() ? node.tokens : node.pendingTokens;
  return Tokens(tokens.begin(), tokens.end());
}

bool CTokenRing::FindClash(const std::map<std::string, Tokens>& after,
                           const std::vector<std::string>& moved, Clash& clash) {
  for (const std::string& node : moved) {
    auto taken = after.find(node);
    if (taken == after.end()) continue;
    for (const auto& other : after) {
      if (other.first == node) continue;
      std::vector<std::string> shared;
      std::set_intersection(taken->second.begin(), taken->second.end(), other.second.begin(),
                            other.second.end(), std::back_inserter(shared));
      if (shared.empty()) continue;
      clash.node = node;
      clash.other = other.first;
      // Both sides are std::set, so already sorted as set_intersection needs; {a,b} against {b,c}
      // gives shared {b} and all false.
      clash.all = shared.size() == taken->second.size();
      clash.shared = std::move(shared);
      return true;
    }
  }
  return false;
}

std::string CTokenRing::Text(const std::vector<std::string>& tokens) {
  const size_t shown = 4;
  std::string text;
  for (size_t i = 0; i < tokens.size() && i < shown; ++i) {
    text += (i ? ", " : "") + tokens[i];
  }
  if (tokens.size() > shown) text += " and " + std::to_string(tokens.size() - shown) + " more";
  return text;
}

}  // namespace TqHarness
