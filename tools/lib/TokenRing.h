#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/lib/SimCluster.h"

namespace TqHarness {

// A ring of nodes and their tokens once a change is done, and the check
// every such ring must pass: no two nodes on one token. A restore's node
// map is checked with it before a job starts, and the repair of a token
// takeover a killed restore left half done checks the ring it would leave
// with it too.
class CTokenRing {
 public:
  using Tokens = std::set<std::string>;

  // Two nodes of a ring on some of the same tokens.
  struct Clash {
    std::string node;   // a node given other tokens
    std::string other;  // the node that holds some of them too
    std::vector<std::string> shared;
    bool all = false;  // `other` holds every token of `node`
  };

  // The tokens a node holds: those it takes at its next start when a change
  // is pending, else those the ring reports.
  static Tokens HeldTokens(const TqSim::SimNode& node);

  // Whether a node of `moved` (nodes given other tokens, checked in their
  // order) shares a token with another node of `after` (every node of the
  // ring by name, with its tokens once the change is done); the first such
  // pair goes to `clash`.
  static bool FindClash(const std::map<std::string, Tokens>& after,
                        const std::vector<std::string>& moved, Clash& clash);

  // "-3074457345618258603, 3074457345618258602": at most a few tokens, then
  // how many more (a node of many virtual nodes holds hundreds).
  static std::string Text(const std::vector<std::string>& tokens);
};

}  // namespace TqHarness
