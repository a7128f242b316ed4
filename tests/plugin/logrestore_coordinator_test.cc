// The point-in-time coordinator: the commit-log entries of the node start
// payload, the controllers' restart reports, and the end of the phase (which
// nodes are restarted and the status the phase ends with).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RestoreCoordinatorFixture.h"
#include "common/RestoreRecords.h"
#include "logrestore/CassandraDockerInfo.h"
#include "logrestore/CassandraLogRestoresCoordinator.h"
#include "platform/base/QiSleep.h"
#include "platform/framework/TaskBase.h"
#include "platform/msg/FrameworkRecords.h"
#include "platform/network/TqNetworkScript.h"
#include "platform/suite/TQJobClient.h"
#include "platform/suite/TQJobCtrlClient.h"

namespace restoretest {
namespace {

namespace fs = std::filesystem;
using Event = CTqNetworkScript::Event;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Event identifiers that the tests look up in CEventJournal. kJob is the job id used by every
// coordinator here, and it appears in file names such as "BackupRefTime_77" and in the "--jobId
// 77" argument.
constexpr uint32_t kEvCommitLogReplayFailed = 0x600046B;
constexpr uint32_t kEvNodeNotRestarted = 0x60003ED;
constexpr int64_t kJob = 77;

// Exposes the coordinator's protected state through using-declarations, so the tests can set the
// node map, point in time and options and read back the restart lists, the container information
// and reloadFailed.
class LogProbe : public TQCassandra::CCassandraLogRestores {
 public:
  // CRestore, a base the class does not name directly, is given its constructor argument here, so
  // it is a virtual base that the most derived class must initialize; each base gets false.
  LogProbe()
      : TQDC_FileSystem::CRestore(false), CCassandraRestores(false), CCassandraLogRestores(false) {}
  using CCassandraLogRestores::dockerInfoByNode;
  using CCassandraLogRestores::nodesToRestart;
  using CCassandraLogRestores::pointInTime;
  using CCassandraLogRestores::refuseSharedTargets;
  using CCassandraRestores::destConfig;
  using CCassandraRestores::isLogRestore;
  using CCassandraRestores::nodeMap;
  using CCassandraRestores::priamUtil;
  using CCassandraRestores::recover;
  using CCassandraRestores::reloadFailed;
  using CCassandraRestores::restoreClientConfig;
  using CCassandraRestores::sourceConfig;
  using CCassandraRestores::stagePath;
  using CCassandraRestores::useSSTableLoader;
};

// Builds a destination node record in dc1 with one token and the config directory "/etc/<client>".
// That directory later appears in the restart arguments, for example "--cassandraConfDirectory
// /etc/node1".
App::CassandraNode StoredNode(const std::string& client, uint32_t id, const std::string& address,
                              const std::string& hostId, const std::string& agentName = "") {
  App::CassandraNode node;
  TqEntities::ClientEntity entity;
  entity.setClientId(id);
  entity.setClientName(client);
  node.setClient(entity);
  node.setAddress(address);
  node.setHostId(hostId);
  node.setDataCenter("dc1");
  node.setConfigDirectory("/etc/" + client);
  node.setTokens("1");
  // The agent instance name is set only when one is given, so nodes without one keep the record's
  // default.
  if (!agentName.empty()) node.setAgentInstanceName(agentName);
  return node;
}

// Builds a map entry whose source and target are the same client, that is, a node restored in
// place.
App::CassandraDockerClientMap Entry(const std::string& client, uint32_t id) {
  App::CassandraClientMapEntity side;
  TqEntities::ClientEntity entity;
  entity.setClientId(id);
  entity.setClientName(client);
  side.setClient(entity);
  App::CassandraDockerClientMap entry;
  entry.setSource(side);
  entry.setTarget(side);
  return entry;
}

// The values are set only when there are any, so an empty Pairs leaves the status without a values
// list rather than with an empty one. The failed field carries the node's report that its settings
// could not be made.
DistributedQEL::AgentStoppedStatus Status(const Pairs& values, int64_t failed = 0) {
  DistributedQEL::AgentStoppedStatus status;
  status.setFailed(failed);
  std::vector<DistributedQEL::DINameValue> list;
  for (const auto& v : values) list.emplace_back(v.first, v.second);
  if (!list.empty()) status.setValues(list);
  return status;
}

std::string StatusRows(const std::vector<std::string>& upAddresses) {
  std::string out = "[";
  for (const std::string& address : upAddresses) {
    if (out.size() > 1) out += ",";
    // The comma goes before every row but the first: out still holds only "[" while the first row
    // is added.
    out += R"({"node":")" + address + R"(","nodestatus":"Up","hostid":"h-)" + address + R"("})";
  }
  return out + "]";
}

class LogCoordinatorTest : public RestoreCoordinatorTest {
 protected:
  void SetUp() override {
    RestoreCoordinatorTest::SetUp();
    // Sleeps become no-ops so that waits and retries during a restart finish at once. The previous
    // hook is kept so TearDown can put it back.
    previousSleep_ = CSleepHook::Set([](uint32_t) {});
    for (const char* name : {"node1", "node2", "node3"}) Client(name);
    // The backup reference time file lives in this folder, so it must exist before a test writes
    // or removes that file.
    jobResults_ = home_.Sub("coordinator1/JobResults/restore");
    fs::create_directories(jobResults_);
  }
  // The probe is destroyed first, then the scripted channel, then the sleep hook is restored, all
  // before the base fixture releases its environment.
  void TearDown() override {
    probe_.reset();
    channel_.reset();
    CSleepHook::Set(previousSleep_);
    RestoreCoordinatorTest::TearDown();
  }

  // A point-in-time coordinator of job kJob over node1..node3 of the
  // destination, with the coordinator's Priam (seed 10.0.0.1) when `priam`.
  LogProbe& Coordinator(bool recover, bool priam = true) {
    // Each call replaces the previous probe, so a reference from an earlier call dangles; loops
    // over cases take a new reference every time.
    probe_.reset(new LogProbe());
    LogProbe& c = *probe_;
    c.setFrameworkServices(services_);
    c.restoreClientConfig.reset(new TQCassandra::CCassandraRestoreClientConfig());
    c.restoreClientConfig->setJobId(kJob);
    c.restoreClientConfig->setJobResultsDirectory(jobResults_);
    c.destConfig.reset(new TQCassandra::CassandraCoordinatorClientConfig());
    // Source and destination configuration share one object, so the source cluster is the
    // destination cluster.
    c.sourceConfig = c.destConfig;
    // This archive command is what the start payload sends as CommitLogRestoreCmd (see
    // PayloadAddsTheCommitLogEntries).
    c.destConfig->archiveCommand = "/bin/cp -f";
    c.destConfig->clusterNodes = {StoredNode("node1", 11, "10.0.0.1", "h-10.0.0.1"),
                                  StoredNode("node2", 12, "10.0.0.2", "h-10.0.0.2"),
                                  StoredNode("node3", 13, "10.0.0.3", "h-10.0.0.3")};
    c.nodeMap = {Entry("node1", 11), Entry("node2", 12), Entry("node3", 13)};
    c.recover = recover;
    c.stagePath = "/stage/77";
    // A default point in time, given in seconds; the payload sends it as a plain decimal number.
    c.pointInTime = 1700000500;
    c.setJobClient(TQJobClientPtr(new TQJobClient(kJob)));
    c.setJobCtrlClient(TQJobCtrlClientPtr(new TQJobCtrlClient(kJob)));
    if (priam) {
      const std::string conf = home_.Sub("log-conf");
      simtest::WriteFile(conf + "/cassandra.yaml",
                         "cluster_name: Dest\nrpc_address: 10.0.1.1\nseed_provider:\n"
                         "  - class_name: org.apache.cassandra.locator.SimpleSeedProvider\n"
                         "    parameters:\n      - seeds: \"10.0.0.1\"\n");
      // The metadata reply lists one keyspace ks1 with one table t1.
      Scripted().SetReply("getMeta",
                          R"([{"KEYSPACE":"ks1","Tables":[{"COLUMNSPACE":"t1","ID":"a"}]}])");
      Scripted().SetReply("status", StatusRows({"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
      c.priamUtil.reset(
          new TqCassandra::PriamUtil(0, CQiString(""), "/opt/base", home_.path(), conf, true));
      EXPECT_FALSE(c.priamUtil->startPriam().IsError());
    }
    return c;
  }
  // The first line of this file becomes BackupReferenceTime in the start payload. A successful end
  // of the phase removes the file, and a phase cut short by the quit flag keeps it.
  std::string RefTimeFile() const { return jobResults_ + "/BackupRefTime_77"; }

  // The payload entries of node1's start message.
  Pairs Payload(LogProbe& c) {
    // Asks for the start acknowledgement of node1 (client id 11) and flattens the NodeInit values
    // into name and value pairs.
    DistributedQEL::CNodeInfoPtr node(new DistributedQEL::CNodeInfo("node1", 11));
    FrameworkMessagePtr message;
    CQiError e = c.getNodeStartAcknowledgeMessage(node, message);
    EXPECT_FALSE(e.IsError()) << e.AsString();
    Pairs out;
    auto* init = dynamic_cast<DistributedQEL::NodeInit*>(message.get());
    // A message that is no NodeInit gives an empty list, which then fails the size checks of the
    // caller.
    if (init) {
      for (const auto& v : init->getValues()) out.emplace_back(v.getName(), v.getValue());
    }
    return out;
  }

  // Registers the clients with the framework and has them ask for a restart.
  void Restart(LogProbe& c, const std::vector<std::string>& clients) {
    // addNode registers the client with the framework, then a status with CassandraRestart "1" and
    // its NodeName asks for the restart; clients are handled in the order given.
    for (const std::string& client : clients) {
      ASSERT_FALSE(c.addNode(client).IsError());
      ASSERT_FALSE(
          c.processMessage(Status({{"CassandraRestart", "1"}, {"NodeName", client}})).IsError());
    }
  }
  // The utility on each of these hosts reports its restart.
  void Reports(const std::vector<std::string>& clients) {
    // Queues one "CassandraServiceRestarted" reply per host "<client>.sim". Each attach consumes
    // one reply, so a client with two nodes must be listed twice.
    if (!channel_) channel_.reset(new CTqNetworkScript());
    for (const std::string& client : clients) {
      channel_->Reply(client + ".sim",
                      DistributedQEL::DINameValue("CassandraServiceRestarted", "0"));
    }
  }
  // Lists the hosts of the attach events in order; the list is empty when no channel was ever
  // made.
  std::vector<std::string> Attached() const {
    std::vector<std::string> out;
    if (!channel_) return out;
    for (const Event& e : channel_->Events(Event::kAttach)) out.push_back(e.host);
    return out;
  }
  // True when the replay-failed event is recorded as a pending cause.
  static bool ReplayPending() {
    return CEventJournal::Instance().Has(kEvCommitLogReplayFailed, CEventJournal::kPendingCause);
  }

  std::unique_ptr<LogProbe> probe_;
  std::unique_ptr<CTqNetworkScript> channel_;
  std::string jobResults_;
  CSleepHook::Hook previousSleep_;
};

// For each case the coordinator's start payload is checked: the restore entries come first,
// starting with "MasterNodeName", and the commit-log entries come last.
TEST_F(LogCoordinatorTest, PayloadAddsTheCommitLogEntries) {
  struct Case {
    const char* name;
    bool recover;
    const char* refTime;  // null: no file
    Pairs tail;
    int64_t pointInTime = 1700000500;
  } cases[] = {
      {"recover",
       true,
       "1699990000",
       {{"BackupReferenceTime", "1699990000"},
        {"CommitLogRestoreCmd", "/bin/cp -f"},
        {"CommitLogRestoreTime", "1700000500"}}},
      {"recover, the first line of the file",
       true,
       "1699990000\nmore\n",
       {{"BackupReferenceTime", "1699990000"},
        {"CommitLogRestoreCmd", "/bin/cp -f"},
        {"CommitLogRestoreTime", "1700000500"}}},
      {"recover, no file",
       true,
       nullptr,
       {{"BackupReferenceTime", ""},
        {"CommitLogRestoreCmd", "/bin/cp -f"},
        {"CommitLogRestoreTime", "1700000500"}}},
      {"without recover", false, "1699990000", {{"BackupReferenceTime", "1699990000"}}},
      {"five seconds after 1970: a plain number",
       true,
       "0",
       {{"BackupReferenceTime", "0"},
        {"CommitLogRestoreCmd", "/bin/cp -f"},
        {"CommitLogRestoreTime", "5"}},
       5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The file is removed before each case, so the "no file" case really has none and other cases
    // do not see an earlier file.
    fs::remove(RefTimeFile());
    if (k.refTime) simtest::WriteFile(RefTimeFile(), k.refTime);
    LogProbe& c = Coordinator(k.recover);
    c.pointInTime = k.pointInTime;
    Pairs entries = Payload(c);
    // With recover the tail is three entries after four restore entries. Without recover only
    // BackupReferenceTime is added after three restore entries; the count check on the last line
    // of the loop body holds both cases.
    ASSERT_GE(entries.size(), k.tail.size());
    // The restore payload comes first, the commit-log entries last.
    EXPECT_EQ(entries.front().first, "MasterNodeName");
    EXPECT_EQ(Pairs(entries.end() - k.tail.size(), entries.end()), k.tail);
    EXPECT_EQ(entries.size() - k.tail.size(), k.recover ? 4u : 3u);
  }
}

// Checks what a status message leaves behind. A restart needs both CassandraRestart "1" and a
// NodeName. DockerInfo pieces are split on "##" and each piece is "key:container:staging". Only
// the first two colons split a piece, so "/var/a:b" stays whole. A piece with fewer than three
// parts or with any empty part is dropped: in the last case only k6 stays. A failed field of 1
// sets reloadFailed.
TEST_F(LogCoordinatorTest, RestartReportsNameNodesAndContainers) {
  struct Case {
    const char* name;
    Pairs values;
    int64_t failed;
    std::vector<std::string> restart;
    // node key -> "<container>|<staging location>"
    std::map<std::string, std::string> docker;
    bool reloadFailed;
  } cases[] = {
      {"restart", {{"CassandraRestart", "1"}, {"NodeName", "node1"}}, 0, {"node1"}, {}, false},
      {"no node name", {{"CassandraRestart", "1"}}, 0, {}, {}, false},
      {"no restart", {{"CassandraRestart", "0"}, {"NodeName", "node1"}}, 0, {}, {}, false},
      {"reload failed", {}, 1, {}, {}, true},
      {"two containers, an empty piece skipped",
       {{"CassandraRestart", "1"},
        {"NodeName", "node1"},
        {"DockerInfo", "k1:c1:/var/s/77####k2:c2:/var/t/77##"}},
       0,
       {"node1"},
       {{"k1", "c1|/var/s/77"}, {"k2", "c2|/var/t/77"}},
       false},
      {"a staging path keeps its colons",
       {{"DockerInfo", "k1:c1:/var/a:b##"}},
       0,
       {},
       {{"k1", "c1|/var/a:b"}},
       false},
      {"short or empty parts are refused",
       {{"DockerInfo", "k1:c1##k2##:c3:/s##k4::/s##k5:c5:##k6:c6:/s6##"}},
       0,
       {},
       {{"k6", "c6|/s6"}},
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LogProbe& c = Coordinator(true, false);
    // Each case runs on a new coordinator without Priam, since only the parsing of the message is
    // checked.
    ASSERT_FALSE(c.processMessage(Status(k.values, k.failed)).IsError());
    EXPECT_EQ(std::vector<std::string>(c.nodesToRestart.begin(), c.nodesToRestart.end()),
              k.restart);
    std::map<std::string, std::string> docker;
    for (const auto& entry : c.dockerInfoByNode) {
      docker[entry.first] = entry.second->containerName + "|" + entry.second->stagingLocation;
    }
    EXPECT_EQ(docker, k.docker);
    EXPECT_EQ(c.reloadFailed, k.reloadFailed);
  }
}

TEST_F(LogCoordinatorTest, ReportedNodesAreRestartedAndTheFileRemoved) {
  simtest::WriteFile(RefTimeFile(), "1699990000");
  LogProbe& c = Coordinator(true);
  // node3 asks for its restart before node1, yet node1 is attached first; the test's own note ties
  // this order to node1 being the seed.
  Restart(c, {"node3", "node1"});
  Reports({"node1", "node3"});
  CQiError e = c.OnComplete();
  ASSERT_FALSE(e.IsError()) << e.AsString();
  // node1 is the seed; node2 did not ask.
  EXPECT_EQ(Attached(), (std::vector<std::string>{"node1.sim", "node3.sim"}));
  // After the restarts the reference time file is gone and no replay failure is pending.
  EXPECT_FALSE(fs::exists(RefTimeFile()));
  EXPECT_FALSE(ReplayPending());
  // The job status is only checked not to be 3, the status the failing cases end with.
  EXPECT_NE(c.getJobStatus(), 3);
}

// A client that runs two destination nodes and reports once has both
// restarted, each with its own address, host id and container.
TEST_F(LogCoordinatorTest, OneReportRestartsEveryNodeOfTheClient) {
  LogProbe& c = Coordinator(true);
  // Two destination nodes run on client node1 with agent names cassA and cassB. DockerInfo names a
  // container only for cassB.
  c.destConfig->clusterNodes = {StoredNode("node1", 11, "10.0.0.1", "h-10.0.0.1", "cassA"),
                                StoredNode("node1", 11, "10.0.0.2", "h-10.0.0.2", "cassB")};
  ASSERT_FALSE(c.addNode("node1").IsError());
  ASSERT_FALSE(c.processMessage(Status({{"CassandraRestart", "1"},
                                        {"NodeName", "node1"},
                                        {"DockerInfo", "cassB:ctrB:/host/b/77##"}}))
                   .IsError());
  // One report per node of the client, because each attach consumes one reply.
  Reports({"node1", "node1"});
  CQiError e = c.OnComplete();
  ASSERT_FALSE(e.IsError()) << e.AsString();
  std::vector<Event> attach = channel_->Events(Event::kAttach);
  ASSERT_EQ(attach.size(), 2u);
  // The node without container information is restarted with the job's stagePath. The cassB node
  // gets "--container ctrB" and the staging path that DockerInfo reported, "/host/b/77", in place
  // of "/stage/77".
  EXPECT_EQ(attach[0].command.getArguments(),
            " --cassandraConfDirectory /etc/node1 --jobId 77 --stagingPath /stage/77");
  EXPECT_EQ(attach[1].command.getArguments(),
            " --cassandraConfDirectory /etc/node1 --jobId 77 --container ctrB --stagingPath "
            "/host/b/77");
}

// No node asks for a restart, so only the phase's earlier state decides the status: 1 with nothing
// wrong, 3 after a failed reload or a failed status, 0 after a failed task. The success line is
// logged only in the status 1 case.
TEST_F(LogCoordinatorTest, NoNodeToRestartSucceedsOnlyAPhaseThatHasNotFailed) {
  struct Case {
    const char* name;
    std::function<void(LogProbe&)> setUp;
    int status;
  } cases[] = {
      {"nothing wrong", [](LogProbe&) {}, 1},
      {"a node failed its reload", [](LogProbe& c) { c.reloadFailed = true; }, 3},
      {"a node's settings could not be made (field 1 of its status)",
       [](LogProbe& c) { ASSERT_FALSE(c.processMessage(Status({}, 1)).IsError()); }, 3},
      {"a task failed",
       [](LogProbe& c) {
         // A task with TASK_FAILED is added to the coordinator, so the phase sees a failed task
         // when it completes.
         DistributedQEL::TaskBasePtr task(new DistributedQEL::TaskBase());
         task->taskId = 1;
         task->status = DistributedQEL::TASK_FAILED;
         c.addTask(task);
       },
       0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LogProbe& c = Coordinator(true);
    k.setUp(c);
    CLogCapture log;
    ASSERT_FALSE(c.OnComplete().IsError());
    EXPECT_EQ(c.getJobStatus(), k.status);
    // The success message and status 1 always go together here; no replay failure is ever pending
    // without a restart.
    EXPECT_EQ(log.Contains("No nodes to be restarted. Marking job success."), k.status == 1);
    EXPECT_FALSE(ReplayPending());
  }
}

// The quit flag ends the phase with status 2 and keeps the reference time file. Without recover
// and without the loader the file is removed and the status is 0. In both cases no node is
// attached.
TEST_F(LogCoordinatorTest, QuitFlagOrNoRestoreLeavesTheNodesAlone) {
  struct Case {
    const char* name;
    bool quit;
    bool recover;
    bool loader;
    bool fileStays;
    int status;
  } cases[] = {
      {"quit", true, true, false, true, 2},
      {"neither recover nor loader", false, false, false, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    simtest::WriteFile(RefTimeFile(), "1699990000");
    LogProbe& c = Coordinator(k.recover);
    c.useSSTableLoader = k.loader;
    Restart(c, {"node1"});
    if (k.quit) c.getJobCtrlClient()->setQuitFlag(true);
    // A fresh channel with no replies, so any attach would show up in Attached().
    channel_.reset(new CTqNetworkScript());
    ASSERT_FALSE(c.OnComplete().IsError());
    EXPECT_TRUE(Attached().empty());
    EXPECT_EQ(fs::exists(RefTimeFile()), k.fileStays);
    EXPECT_EQ(c.getJobStatus(), k.status);
  }
}

// A node that never comes Up: the others are still restarted, the phase ends
// pending with EV_COMMIT_LOG_REPLAY_FAILED.
TEST_F(LogCoordinatorTest, AFailedReplayLeavesTheJobPending) {
  LogProbe& c = Coordinator(true);
  // node2 is still attached along with the others; only the check that follows its restart fails.
  Scripted().SetReply("status", StatusRows({"10.0.0.1", "10.0.0.3"}));
  Restart(c, {"node1", "node2", "node3"});
  Reports({"node1", "node2", "node3"});
  CLogCapture log;
  CQiError e = c.OnComplete();
  ASSERT_TRUE(e.IsError());
  EXPECT_TRUE(FXErrorUtil::IsWin32(e, 774)) << e.AsString();
  EXPECT_EQ(e.GetMessage(), "Failed to restart some Cassandra nodes.");
  EXPECT_EQ(Attached(), (std::vector<std::string>{"node1.sim", "node2.sim", "node3.sim"}));
  EXPECT_EQ(c.getJobStatus(), 3);
  // Besides status 3, the status-set flag is 1 and the replay failure is pending.
  EXPECT_EQ(c.getStatusSetFlag(), 1);
  EXPECT_TRUE(ReplayPending());
  EXPECT_TRUE(log.Contains("Failed to replay the Commit logs on atleast node: Error ["));
  // Exactly one node-not-restarted event is recorded, and it names node2's host, "node2.sim".
  ASSERT_EQ(CEventJournal::Instance().Find(kEvNodeNotRestarted).size(), 1u);
  EXPECT_EQ(CEventJournal::Instance().Find(kEvNodeNotRestarted)[0].args,
            (std::vector<std::string>{"node2.sim"}));
}

// A requested node that cannot be restarted fails the phase while the other nodes are still
// attached. When node2 asked without addNode, the event names its address 10.0.0.2. For a client
// that runs no destination node, the event names the client, "stranger".
TEST_F(LogCoordinatorTest, ANodeThatCannotBeRestartedLeavesTheJobPending) {
  struct Case {
    const char* name;
    std::function<void(LogProbe&)> setUp;
    std::vector<std::string> attached;
    uint32_t code;
    std::string event;
  } cases[] = {
      // node2 asked, but the framework has no record of its client.
      {"no node record",
       [this](LogProbe& c) {
         Restart(c, {"node1", "node3"});
         ASSERT_FALSE(c.processMessage(Status({{"CassandraRestart", "1"}, {"NodeName", "node2"}}))
                          .IsError());
       },
       {"node1.sim", "node3.sim"},
       774,
       "10.0.0.2"},
      {"a client that runs no destination node",
       [this](LogProbe& c) {
         Restart(c, {"node1"});
         ASSERT_FALSE(
             c.processMessage(Status({{"CassandraRestart", "1"}, {"NodeName", "stranger"}}))
                 .IsError());
       },
       {"node1.sim"},
       774,
       "stranger"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The journal and the channel are cleared per case, so events and attaches from the previous
    // case are not counted.
    CEventJournal::Instance().Clear();
    channel_.reset();
    LogProbe& c = Coordinator(true);
    k.setUp(c);
    Reports({"node1", "node3"});
    CQiError e = c.OnComplete();
    ASSERT_TRUE(e.IsError());
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, k.code)) << e.AsString();
    EXPECT_EQ(Attached(), k.attached);
    EXPECT_EQ(c.getJobStatus(), 3);
    EXPECT_TRUE(ReplayPending());
    ASSERT_EQ(CEventJournal::Instance().Find(kEvNodeNotRestarted).size(), 1u);
    EXPECT_EQ(CEventJournal::Instance().Find(kEvNodeNotRestarted)[0].args,
              (std::vector<std::string>{k.event}));
  }
}

// The sstableloader option without recover: no coordinator's Priam, so no
// node can be checked; the phase says so instead of crashing.
TEST_F(LogCoordinatorTest, ALoaderRestoreWithoutPriamIsAClearError) {
  // Without recover no Priam is started, and the loader option is set; OnComplete returns error 87
  // explaining the Priam rule, attaches nothing, ends with status 3 and leaves the replay failure
  // pending.
  LogProbe& c = Coordinator(false, false);
  c.useSSTableLoader = true;
  Restart(c, {"node1"});
  channel_.reset(new CTqNetworkScript());
  CQiError e = c.OnComplete();
  ASSERT_TRUE(e.IsError());
  EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87)) << e.AsString();
  EXPECT_NE(e.GetMessage().find("the coordinator's Priam runs only in a restore with the recover "
                                "option"),
            std::string::npos);
  EXPECT_TRUE(Attached().empty());
  EXPECT_EQ(c.getJobStatus(), 3);
  EXPECT_TRUE(ReplayPending());
}

// A node replays the commit logs of one source node only: a map that puts
// two source nodes onto one target node is refused before any node starts.
TEST_F(LogCoordinatorTest, TwoSourceNodesOntoOneTargetAreRefused) {
  // Builds a map entry from the source client to a target client. A targetId of 0 leaves the
  // target with no client, and the container is set only when one is named.
  auto pair = [](const std::string& source, uint32_t sourceId, const std::string& target,
                 uint32_t targetId, const std::string& container = "") {
    App::CassandraDockerClientMap entry = Entry(source, sourceId);
    App::CassandraClientMapEntity side;
    // Only a non-zero id gives the target a client, so passing 0 builds a target without one.
    if (targetId != 0) {
      TqEntities::ClientEntity client;
      client.setClientId(targetId);
      client.setClientName(target);
      side.setClient(client);
    }
    if (!container.empty()) side.setContainerName(container);
    entry.setTarget(side);
    return entry;
  };
  // Two sources may share a target client only in distinct containers. The same container, or no
  // container at all, is refused, as is a source mapped onto a node that is itself restored in
  // place. The error names both sources, "n1 and n2".
  struct Case {
    const char* name;
    std::vector<App::CassandraDockerClientMap> map;
    const char* refused;  // "" when accepted
  } cases[] = {
      {"each node in place", {Entry("n1", 1), Entry("n2", 2)}, ""},
      {"each onto a node of its own", {pair("n1", 1, "t1", 11), pair("n2", 2, "t2", 12)}, ""},
      {"one node's containers apart",
       {pair("n1", 1, "t1", 11, "c1"), pair("n2", 2, "t1", 11, "c2")},
       ""},
      {"two onto one", {pair("n1", 1, "t1", 11), pair("n2", 2, "t1", 11)}, "n1 and n2"},
      {"one onto another restored in place", {Entry("n1", 1), pair("n2", 2, "n1", 1)}, "n1 and n2"},
      {"two onto one container",
       {pair("n1", 1, "t1", 11, "c1"), pair("n2", 2, "t1", 11, "c1")},
       "n1 and n2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bare probe is enough: in these cases refuseSharedTargets is given nothing but nodeMap.
    LogProbe probe;
    probe.nodeMap = c.map;
    CQiError error = probe.refuseSharedTargets();
    // A non-empty refused text means the case expects an error.
    EXPECT_EQ(error.IsError(), *c.refused != '\0') << error.AsString();
    if (error.IsError()) {
      EXPECT_TRUE(FXErrorUtil::IsWin32(error, 87));
      EXPECT_NE(error.AsString().find(std::string("Source nodes ") + c.refused +
                                      " cannot both be restored to a point in time onto node"),
                std::string::npos)
          << error.AsString();
    }
  }
}

// Restart entries handed to ProcessRestartString are accepted without error and never reach the
// coordinator's restart info.
TEST_F(LogCoordinatorTest, RestartEntriesAreIgnored) {
  LogProbe& c = Coordinator(true, false);
  std::list<TQDC_FileSystem::RestartInfo> entries(1);
  EXPECT_FALSE(c.ProcessRestartString(entries).IsError());
  EXPECT_TRUE(c.getRestartInfo().empty());
}

}  // namespace
}  // namespace restoretest
