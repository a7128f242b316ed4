#include "tools/lib/PriamInfoRun.h"

#include <nlohmann/json.hpp>

namespace TqHarness {

CPriamInfoRun CPriamInfoRun::Read(int status, const std::string& text) {
  CPriamInfoRun run;
  // A Priam answers 503 whenever it cannot reach Cassandra over JMX
  // ("JMXConnectionException"): Cassandra stopped, or running with its JMX
  // unreachable. Only a reply that says Cassandra is not running reads as
  // stopped; any other 503 cannot tell.
  if (status == 503 && text.find("is not running") != std::string::npos) {
    run.kind_ = kStopped;
    return run;
  }
  if (status != 200) {
    run.why_ = "its Priam's info failed (HTTP status " + std::to_string(status) + ": " + text + ")";
    return run;
  }
  const nlohmann::json info = nlohmann::json::parse(text, nullptr, false);
  // Priam's info names the run "generation_no"; "GenerationNo" is read too.
  const char* field = "generation_no";
  if (info.is_object() && !info.contains(field)) field = "GenerationNo";
  // A running Cassandra's generation is the time it started: a 0 names no
  // run, and never a stopped node (whose Priam answers 503).
  if (!info.is_object() || !info.contains(field) || !info[field].is_number_integer() ||
      info[field].get<int64_t>() <= 0) {
    run.why_ = "its Priam's info names no gossip generation";
    return run;
  }
  run.kind_ = kRunning;
  run.generation_ = static_cast<uint64_t>(info[field].get<int64_t>());
  return run;
}

}  // namespace TqHarness
