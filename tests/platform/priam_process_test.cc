// PriamUtil with its real transport: the Priam stand-in (or a script) runs as
// a child process and answers over HTTP on loopback. Every test checks that
// no child process is left behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/base/FXErrorUtil.h"
#include "platform/priam/PriamUtil.h"
#include "platform/suite/PlatformInfo.h"
#include "sim/lib/ClusterFixture.h"
#include "sim/lib/SimClusterFile.h"
#include "support/SimTestSupport.h"

namespace {

using nlohmann::json;
using TqCassandra::PriamUtil;

class PriamProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three nodes, two keyspaces of two tables and one small SSTable per table. The tests below
    // depend on these counts: status returns three entries, getMeta returns two keyspaces, and the
    // first keyspace is ks1.
    TqSim::FixtureOptions options;
    options.nodes = 3;
    options.keyspaces = 2;
    options.tablesPerKeyspace = 2;
    options.sstablesPerTable = 1;
    options.sstableSize = 256;
    std::string error;
    // If the cluster cannot be generated, SetUp stops here and prints the generator's error text,
    // so no test runs against a partial cluster.
    ASSERT_TRUE(TqSim::ClusterFixture::Generate(dir_.Sub("cluster"), options, cluster_, error))
        << error;
    // Each test gets its own working directory. The start-failure case expects the co-process's
    // priam.stderr to appear inside it.
    workDir_ = dir_.Sub("work");
    std::filesystem::create_directories(workDir_);
  }

  void TearDown() override {
    // These are the two registry values StartFailuresCarryTheStandardErrorText overrides. Removing
    // them means later tests start with the default command and start timeout.
    for (const char* name : {"sPriamCommand", "nPriamStartTimeoutMs"}) {
      CRegistry::Instance().Remove("Cassandra", name);
    }
    // This runs after the test body, when the PriamUtil objects made in the body have already been
    // destroyed. Any child still listed here outlived its utility.
    EXPECT_TRUE(simtest::ChildrenOf(::getpid()).empty()) << "a child process was left behind";
  }

  // Every utility uses the same Java path and base directory and differs only in its configuration
  // location. The 0 and false arguments are passed as they stand.
  std::unique_ptr<PriamUtil> Make(const std::string& location) {
    return std::make_unique<PriamUtil>(0, CQiString("/usr/bin/java"), "/opt/base", workDir_,
                                       location, false);
  }

  // A fault is added by loading the whole cluster file, appending the fault and saving the file
  // back. Every test that calls this does so before its startPriam.
  void AddFault(const TqSim::SimFault& fault) {
    TqSim::SimClusterFile file(cluster_.clusterFile);
    TqSim::SimCluster cluster;
    std::string error;
    ASSERT_TRUE(file.Load(cluster, error)) << error;
    cluster.faults.push_back(fault);
    ASSERT_TRUE(file.Save(cluster, error)) << error;
  }

  // This sends a kind-0 request with an empty body and parses the reply without exceptions. An
  // unparsable reply becomes a discarded json value, so the caller's checks fail instead of
  // throwing.
  static json Get(PriamUtil& util, const std::string& resource) {
    CQiString reply;
    CQiError e = util.get(0, CQiString(resource), reply, CQiString(""));
    EXPECT_FALSE(e.IsError()) << resource << ": " << e.AsString() << " " << reply.str();
    return json::parse(reply.str(), nullptr, false);
  }

  simtest::TempDir dir_;
  TqSim::FixtureResult cluster_;
  std::string workDir_;
};

TEST_F(PriamProcessTest, BackupRequestsThroughAStandInForOneNode) {
  const TqSim::FixtureNode& node = cluster_.nodes[0];
  auto util = Make(node.confDir);
  // The CQL host is read from the node's configuration and is known before any start.
  EXPECT_EQ(util->getCQLhost(), node.address);
  util->writePriamProperties({{"priam.jmx.port", util->getJMXport()}});
  util->priamAdditionalParameters = " -Dcql.ssl.enable=false  -Dssl.enable=false ";
  ASSERT_FALSE(util->startPriam().IsError());
  ASSERT_TRUE(util->getIsConnected());

  // The co-process got the working directory, properties, JVM options, Java
  // path and configuration directory.
  std::vector<pid_t> children = simtest::ChildrenOf(::getpid());
  // Exactly one child must exist, so children[0] is the co-process this utility started.
  ASSERT_EQ(children.size(), 1u);
  std::vector<std::string> args = simtest::CommandLine(children[0]);
  // Returns the argument that follows the option. If the option is missing or is the last
  // argument, it returns "<absent>", which gives a readable failure instead of reading past the
  // end of args.
  auto value = [&](const std::string& option) {
    auto it = std::find(args.begin(), args.end(), option);
    return it == args.end() || it + 1 == args.end() ? std::string("<absent>") : *(it + 1);
  };
  EXPECT_EQ(value("--work-dir"), workDir_);
  EXPECT_EQ(value("--properties"), workDir_ + "/priam.properties");
  // The JVM options arrive exactly as assigned, including the leading, doubled and trailing
  // blanks.
  EXPECT_EQ(value("--jvm-options"), " -Dcql.ssl.enable=false  -Dssl.enable=false ");
  EXPECT_EQ(value("--java"), "/usr/bin/java");
  EXPECT_EQ(value("--conf"), node.confDir);

  json details = Get(*util, "clusterDetails");
  EXPECT_EQ(details.value("ClusterName", ""), "TestCluster");
  EXPECT_EQ(details.value("Version", ""), "3.11.4");

  json status = Get(*util, "status");
  ASSERT_TRUE(status.is_array());
  ASSERT_EQ(status.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(status[i].value("node", ""), cluster_.nodes[i].address);
    EXPECT_EQ(status[i].value("nodestatus", ""), "Up");
    EXPECT_EQ(status[i].value("state", ""), "Normal");
  }

  json meta = Get(*util, "getMeta");
  ASSERT_TRUE(meta.is_array());
  ASSERT_EQ(meta.size(), 2u);
  EXPECT_EQ(meta[0].value("KEYSPACE", ""), "ks1");
  EXPECT_TRUE(meta[0]["REPLICATION"].is_object());

  // The snapshot request names both keyspaces as repeated "&?keyspace=" pairs. ListSnaps must then
  // contain the snapshot name as a key.
  const std::string snapshot = "12TQsnapshot345";
  CQiString reply;
  ASSERT_FALSE(util->get(0,
                         CQiString("snapshot?SnapID=" + snapshot + "&?keyspace=ks1&?keyspace=ks2"),
                         reply, CQiString(""))
                   .IsError())
      << reply.str();
  json snaps = Get(*util, "ListSnaps");
  ASSERT_TRUE(snaps.is_object());
  EXPECT_TRUE(snaps.contains(snapshot));

  // Clearing the snapshot by its ID alone removes it from the next ListSnaps reply.
  ASSERT_FALSE(
      util->get(0, CQiString("clearsnapshot?SnapID=" + snapshot), reply, CQiString("")).IsError());
  EXPECT_FALSE(Get(*util, "ListSnaps").contains(snapshot));

  // After a stop the utility is disconnected and the child is gone, so requests fail. A second
  // stop is still not an error.
  ASSERT_FALSE(util->stopPriam().IsError());
  EXPECT_FALSE(util->getIsConnected());
  EXPECT_FALSE(simtest::ProcessExists(children[0]));
  EXPECT_TRUE(util->get(0, CQiString("status"), reply, CQiString("")).IsError());
  EXPECT_FALSE(util->stopPriam().IsError());
}

TEST_F(PriamProcessTest, LocationWithAContainerPathStartsForItsFirstPart) {
  // Only the part of the location before the colon is used. The info reply carrying node 1's
  // address shows which configuration was started.
  auto util = Make(cluster_.nodes[1].confDir + ":/etc/cassandra");
  ASSERT_FALSE(util->startPriam().IsError());
  EXPECT_EQ(Get(*util, "info").value("Address", ""), cluster_.nodes[1].address);
}

TEST_F(PriamProcessTest, RequestFailuresComeBackWithTheirText) {
  // flush fails with status 500 and a text, getMeta is denied, and status answers with invalid
  // JSON.
  AddFault({"request", "flush", "", "fail", 500, "No space left on device", ""});
  AddFault({"request", "getMeta", "", "access_denied", 0, "", ""});
  AddFault({"request", "status", "", "invalid_json", 0, "", ""});
  auto util = Make(cluster_.nodes[0].confDir);
  ASSERT_FALSE(util->startPriam().IsError());

  CQiString reply;
  CQiError e = util->get(0, CQiString("flush"), reply, CQiString(""));
  EXPECT_TRUE(e.IsError());
  // A plain request failure is not reported as Win32 code 5, while the denied getMeta below is.
  EXPECT_FALSE(FXErrorUtil::IsWin32(e, 5));
  EXPECT_EQ(reply.str(), "No space left on device");

  e = util->get(0, CQiString("getMeta"), reply, CQiString(""));
  EXPECT_TRUE(FXErrorUtil::IsWin32(e, 5)) << e.AsString();

  e = util->get(0, CQiString("status"), reply, CQiString(""));
  // Invalid JSON is not a transport error. The reply text comes back unparsed, and only the
  // caller's own parse reveals the problem.
  EXPECT_FALSE(e.IsError());
  EXPECT_TRUE(json::parse(reply.str(), nullptr, false).is_discarded());

  e = util->get(0, CQiString("snapshot?SnapID=1TQsnapshot1"), reply, CQiString(""));
  ASSERT_FALSE(e.IsError()) << reply.str();
  // Repeating the same snapshot ID fails, and the co-process's "already exists" text is returned
  // in reply.
  e = util->get(0, CQiString("snapshot?SnapID=1TQsnapshot1"), reply, CQiString(""));
  EXPECT_TRUE(e.IsError());
  EXPECT_NE(reply.str().find("already exists"), std::string::npos) << reply.str();
}

TEST_F(PriamProcessTest, BodyOfKindOneReachesTheCoProcess) {
  auto util = Make(cluster_.nodes[0].confDir);
  ASSERT_FALSE(util->startPriam().IsError());
  CQiString reply;
  // A kind-1 request carries the body to the co-process. A request of kind 7 is refused further
  // down.
  ASSERT_FALSE(util->get(1, CQiString("ExecuteCQL"), reply,
                         CQiString(R"({"Schema":"CREATE KEYSPACE fresh WITH replication = )"
                                   R"({'class': 'SimpleStrategy', 'replication_factor': '1'}"})"))
                   .IsError())
      << reply.str();
  ASSERT_FALSE(
      util->get(0, CQiString("checkExistance?keyspace=fresh"), reply, CQiString("")).IsError());
  // For an existing keyspace checkExistance answers "0". The cases below also give "1" for a table
  // that does not exist.
  EXPECT_EQ(reply.str(), "0");
  EXPECT_TRUE(util->get(7, CQiString("status"), reply, CQiString("")).IsError());
}

// A caller that percent-encodes a query value (a quoted table name holding
// quotes, commas and colons) gets it to Priam as it was, decoded once; a "%"
// that starts no escape and a blank still travel encoded.
TEST_F(PriamProcessTest, QueryValuesTheCallerEncodedReachPriamDecodedOnce) {
  auto util = Make(cluster_.nodes[0].confDir);
  ASSERT_FALSE(util->startPriam().IsError());
  // The first table name contains doubled quotes, commas and colons. The second contains a percent
  // sign and a blank. Both are created as quoted names.
  for (const char* table : {R"("t1"",""keyspace"":""ks2")", R"("50% off")"}) {
    const json body = {
        {"Schema", std::string("CREATE TABLE ks1.") + table + " (id uuid PRIMARY KEY, name text)"}};
    CQiString reply;
    ASSERT_FALSE(util->get(1, CQiString("ExecuteCQL"), reply, CQiString(body.dump())).IsError())
        << reply.str();
  }
  // Escapes in either hex case decode to the same name. T1 differs in case from the quoted t1 and
  // is reported missing. "50% off" sent raw and "50%25%20off" both reach the co-process as 50%
  // off.
  struct Case {
    const char* resource;
    const char* reply;
  } cases[] = {
      {"checkExistance?keyspace=ks1&table=t1%22%2C%22keyspace%22%3A%22ks2", "0"},
      {"checkExistance?keyspace=ks1&table=t1%22%2c%22keyspace%22%3a%22ks2", "0"},
      {"checkExistance?keyspace=ks1&table=T1%22%2C%22keyspace%22%3A%22ks2", "1"},
      {"checkExistance?keyspace=ks1&table=50% off", "0"},
      {"checkExistance?keyspace=ks1&table=50%25%20off", "0"},
      {"checkExistance?keyspace=ks1&table=t1", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resource);
    CQiString reply;
    ASSERT_FALSE(util->get(0, CQiString(c.resource), reply, CQiString("")).IsError())
        << reply.str();
    EXPECT_EQ(reply.str(), c.reply);
  }
}

TEST_F(PriamProcessTest, AccessDeniedAtStartIsWin32Code5) {
  // The fault is limited to the start step and to node 0's address.
  AddFault(
      {"start", "", cluster_.nodes[0].address, "access_denied", 0, "JMX password refused", ""});
  auto refused = Make(cluster_.nodes[0].confDir);
  CQiError e = refused->startPriam();
  EXPECT_TRUE(FXErrorUtil::IsWin32(e, 5)) << e.AsString();
  EXPECT_NE(e.AsString().find("JMX password refused"), std::string::npos) << e.AsString();
  EXPECT_FALSE(refused->getIsConnected());

  // The fault names one node only.
  std::string otherWork = dir_.Sub("work2");
  std::filesystem::create_directories(otherWork);
  // A second utility for node 1, with its own working directory and an empty Java path, still
  // starts, which shows the fault names only node 0.
  PriamUtil other(0, CQiString(""), "/opt/base", otherWork, cluster_.nodes[1].confDir, false);
  EXPECT_FALSE(other.startPriam().IsError());
}

TEST_F(PriamProcessTest, StartFailuresCarryTheStandardErrorText) {
  struct Case {
    const char* name;
    // An empty script means the command points at a file that is never written, which produces the
    // ENOENT error checked below.
    std::string script;  // body of the co-process script; empty: a missing program
    uint32_t win32;      // 0: an errno error
    std::string text;
  } cases[] = {
      {"exits early", "echo 'Error: could not find cassandra.yaml' >&2\nexit 3", 1067,
       "Error: could not find cassandra.yaml"},
      {"refuses authentication", "echo 'JMX authentication failed' >&2\nexit 5", 5,
       "JMX authentication failed"},
      {"never answers", "echo 'still loading' >&2\nexec sleep 30", 1460, "still loading"},
      {"missing program", "", 0, ""},
      // A full disk takes the message with it: the empty output is said.
      {"exits without a word", "exit 1", 1067,
       "Priam exited with status 1 during start-up, with nothing on its error output " + workDir_ +
           "/priam.stderr"},
  };
  // The start timeout is shortened to 500 ms so the "never answers" case fails quickly instead of
  // waiting out its 30-second sleep.
  CRegistry::Instance().Set("Cassandra", "nPriamStartTimeoutMs", "500");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string command = dir_.Sub("no-such-priam");
    if (!c.script.empty()) command = simtest::WriteScript(dir_.Sub("fake-priam.sh"), c.script);
    CRegistry::Instance().Set("Cassandra", "sPriamCommand", command);
    auto util = Make(cluster_.nodes[0].confDir);
    CQiError e = util->startPriam();
    ASSERT_TRUE(e.IsError());
    if (c.win32) {
      EXPECT_TRUE(FXErrorUtil::IsWin32(e, c.win32)) << e.AsString();
    } else {
      EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT)) << e.AsString();
    }
    // The expected text is searched for in AsString(2). In the missing-program case the text is
    // empty and matches any message.
    EXPECT_NE(e.AsString(2).find(c.text), std::string::npos) << e.AsString(2);
    EXPECT_FALSE(util->getIsConnected());
    // Each failed start, including the one whose script was still sleeping, must leave no child
    // process behind.
    EXPECT_TRUE(simtest::ChildrenOf(::getpid()).empty());
  }
}

TEST_F(PriamProcessTest, DestructorStopsACoProcessThatStillRuns) {
  pid_t child = 0;
  {
    auto util = Make(cluster_.nodes[0].confDir);
    ASSERT_FALSE(util->startPriam().IsError());
    auto children = simtest::ChildrenOf(::getpid());
    ASSERT_EQ(children.size(), 1u);
    child = children[0];
  }
  // The utility went out of scope at the closing brace, and its destructor stopped the co-process.
  EXPECT_FALSE(simtest::ProcessExists(child));
}

TEST_F(PriamProcessTest, CoProcessThatDiedIsReapedAndReported) {
  auto util = Make(cluster_.nodes[0].confDir);
  ASSERT_FALSE(util->startPriam().IsError());
  auto children = simtest::ChildrenOf(::getpid());
  ASSERT_EQ(children.size(), 1u);
  // The co-process is killed from outside, so the utility learns of its death only through its
  // next requests.
  ASSERT_EQ(::kill(children[0], SIGKILL), 0);
  // Until the kernel has finished the process a request finds no listener;
  // after that the utility sees the exit, reaps the child and says so.
  CQiString reply;
  CQiError e;
  // The loop tries up to 1000 times, 2 ms apart. Each try must fail. Code 1225 is expected until
  // the exit has been seen, and the loop stops at the first 1062.
  for (int i = 0; i < 1000; ++i) {
    e = util->get(0, CQiString("status"), reply, CQiString(""));
    ASSERT_TRUE(e.IsError());
    if (FXErrorUtil::IsWin32(e, 1062)) break;
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1225)) << e.AsString();
    ::usleep(2000);
  }
  // This confirms the loop ended because 1062 was seen, not because it ran out of tries, and that
  // the child was reaped.
  EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1062)) << e.AsString();
  EXPECT_FALSE(simtest::ProcessExists(children[0]));
  // Stopping a co-process that already died and was reaped is not an error.
  EXPECT_FALSE(util->stopPriam().IsError());
}

}  // namespace
