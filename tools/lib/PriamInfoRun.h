#pragma once

#include <cstdint>
#include <string>

namespace TqHarness {

// What a node's Priam says of its Cassandra's run in its reply to "info":
// only a 503 that says "Cassandra is not running" says it is stopped (a 503
// of a JMX connection that failed, as a Priam answers also while Cassandra
// runs with its JMX unreachable, cannot tell); a 200 says it
// runs, in the run its gossip generation ("generation_no", or
// "GenerationNo") names; a 200 without a generation above 0, and any other
// reply, cannot tell whether it runs, let alone since when.
class CPriamInfoRun {
 public:
  enum Kind { kStopped, kRunning, kUnknown };

  // Reads the reply of HTTP status `status` and body `text`.
  static CPriamInfoRun Read(int status, const std::string& text);

  Kind kind() const { return kind_; }
  // Of a running node: its gossip generation, above 0.
  uint64_t generation() const { return generation_; }
  // Of a run that cannot be told: why, "its Priam's info ...".
  const std::string& why() const { return why_; }

 private:
  Kind kind_ = kUnknown;
  uint64_t generation_ = 0;
  std::string why_;
};

}  // namespace TqHarness
