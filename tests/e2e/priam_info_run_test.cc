// What a Priam's reply to "info" says of a node's Cassandra, as the repair
// of a killed restore reads it before it removes files a start may have
// loaded: only a reply that Cassandra is not running counts as stopped.

#include <gtest/gtest.h>

#include <string>

#include "tools/lib/PriamInfoRun.h"

namespace {

using TqHarness::CPriamInfoRun;

TEST(PriamInfoRun, OnlyAReplyThatCassandraIsNotRunningReadsAsStopped) {
  struct Case {
    int status;
    const char* text;
    CPriamInfoRun::Kind kind;
    uint64_t generation;
    const char* why;
  };
  const char* noRun = "its Priam's info names no gossip generation";
  for (const Case& c : {
           Case{503, "Cassandra is not running on 10.0.0.1", CPriamInfoRun::kStopped, 0, ""},
           Case{200, R"({"generation_no": 1765600000})", CPriamInfoRun::kRunning, 1765600000, ""},
           Case{200, R"({"GenerationNo": 42})", CPriamInfoRun::kRunning, 42, ""},
           // A reply that says the node runs, without a run: never stopped.
           Case{200, R"({"generation_no": 0})", CPriamInfoRun::kUnknown, 0, noRun},
           Case{200, R"({"GenerationNo": 0})", CPriamInfoRun::kUnknown, 0, noRun},
           Case{200, R"({"generation_no": -3})", CPriamInfoRun::kUnknown, 0, noRun},
           Case{200, R"({"generation_no": "7"})", CPriamInfoRun::kUnknown, 0, noRun},
           Case{200, R"({"ClusterName": "c"})", CPriamInfoRun::kUnknown, 0, noRun},
           Case{200, "{\"generation_no\": 5", CPriamInfoRun::kUnknown, 0, noRun},
           Case{200, "", CPriamInfoRun::kUnknown, 0, noRun},
           Case{500, "Simulated failure of info", CPriamInfoRun::kUnknown, 0,
                "its Priam's info failed (HTTP status 500: Simulated failure of info)"},
           Case{401, "Authentication failed", CPriamInfoRun::kUnknown, 0,
                "its Priam's info failed (HTTP status 401: Authentication failed)"},
           // A Priam that cannot reach Cassandra over JMX answers 503 also
           // while Cassandra runs.
           Case{503, "JMXConnectionException", CPriamInfoRun::kUnknown, 0,
                "its Priam's info failed (HTTP status 503: JMXConnectionException)"},
           Case{503, "", CPriamInfoRun::kUnknown, 0, "its Priam's info failed (HTTP status 503: )"},
       }) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.text);
    const CPriamInfoRun run = CPriamInfoRun::Read(c.status, c.text);
    EXPECT_EQ(run.kind(), c.kind);
    EXPECT_EQ(run.generation(), c.generation);
    EXPECT_EQ(run.why(), c.why);
  }
}

}  // namespace
