#pragma once

#include <string>

namespace TqHarness {

// The check a repair makes before it starts a node's Cassandra: a start
// gives the node the tokens it holds (those pending for its next start
// first), and no other node of its ring that runs may serve any of them.
// Two running nodes on one token would each own the same rows; the node
// stays stopped until the other one no longer holds them.
class CStartRingCheck {
 public:
  // "" when the node of `clusterFile` whose configuration directory is
  // `confDir` may start; else why not, naming the running node and the
  // tokens both would serve. A ring that cannot be read is no clash: the
  // start itself reads it again and fails.
  static std::string Problem(const std::string& clusterFile, const std::string& confDir);
};

}  // namespace TqHarness
