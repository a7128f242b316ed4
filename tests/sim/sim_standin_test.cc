// The Priam stand-in program: start-up refusals, serving on loopback, a
// request held as by a hung Priam, and ending when told to or when its
// parent goes away.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/lib/ClusterFixture.h"
#include "sim/lib/SimClusterFile.h"
#include "sim/lib/SimFiles.h"
#include "support/SimTestSupport.h"

extern char** environ;

namespace {

using nlohmann::json;

const std::string kStandIn = std::string(TQ_BINARY_DIR) + "/sim/priam-standin";

class SimStandInTest : public ::testing::Test {
 protected:
  // Each test gets a fresh two-node cluster in its own temp directory. The tests use the nodes'
  // confDir and address and the clusterFile from cluster_, so a failed Generate stops the test at
  // once.
  void SetUp() override {
    TqSim::FixtureOptions options;
    options.nodes = 2;
    options.keyspaces = 1;
    options.tablesPerKeyspace = 1;
    options.sstableSize = 16;
    std::string error;
    ASSERT_TRUE(TqSim::ClusterFixture::Generate(dir_.Sub("c"), options, cluster_, error)) << error;
  }
  void TearDown() override {
    for (pid_t pid : simtest::ChildrenOf(::getpid())) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ADD_FAILURE() << "process " << pid << " was left running";
    }
  }

  // Starts the stand-in with `args`; stderr goes to err.txt.
  pid_t Spawn(std::vector<std::string> args) {
    // The binary path serves both as the file to spawn and as argv[0].
    args.insert(args.begin(), kStandIn);
    std::vector<char*> argv;
    // The char pointers point into args, which outlives the posix_spawn call.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's fd 2 is reopened with O_TRUNC on every spawn, so each case reads only its own
    // stderr.
    posix_spawn_file_actions_addopen(&actions, 2, dir_.Sub("err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // On failure pid stays -1, and Wait on it then reports -1 instead of hanging.
    EXPECT_EQ(rc, 0);
    return pid;
  }

  // Waits for the process to end; -1 when it still ran after about 10 s.
  static int Wait(pid_t pid) {
    // 2000 polls 5 ms apart give the roughly 10 s limit.
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      ::usleep(5000);
    }
    return -1;
  }

  // Uses the same 10 s polling as Wait. It returns 0 when the file never gets content, which the
  // callers' port > 0 checks turn into failures.
  int WaitForPort(const std::string& portFile) {
    for (int i = 0; i < 2000; ++i) {
      std::string text = simtest::ReadFile(portFile);
      if (!text.empty()) return std::stoi(text);
      ::usleep(5000);
    }
    return 0;
  }

  // Appends to whatever faults the cluster file already holds, then saves the whole cluster back.
  void AddFault(const TqSim::SimFault& fault) {
    TqSim::SimClusterFile file(cluster_.clusterFile);
    TqSim::SimCluster c;
    std::string error;
    ASSERT_TRUE(file.Load(c, error)) << error;
    c.faults.push_back(fault);
    ASSERT_TRUE(file.Save(c, error)) << error;
  }

  simtest::TempDir dir_;
  TqSim::FixtureResult cluster_;
};

TEST_F(SimStandInTest, ServesOnLoopbackLogsRequestsAndEndsOnSigterm) {
  std::string portFile = dir_.Sub("priam.port");
  // Node 1's conf is used so that the Address check below can tell it apart from node 0.
  pid_t pid = Spawn({"--conf", cluster_.nodes[1].confDir, "--port-file", portFile, "--work-dir",
                     dir_.path(), "--jvm-options", " -Dx=1 ", "--java", ""});
  int port = WaitForPort(portFile);
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/info");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body)["Address"], cluster_.nodes[1].address);
  res = client.Post("/insertKey", R"({"key_file":"k"})", "application/json");
  ASSERT_TRUE(res);
  // The request is still refused with 400, yet the log must hold its body.
  EXPECT_EQ(res->status, 400);

  std::string log = simtest::ReadFile(dir_.Sub("priam-requests.log"));
  EXPECT_NE(log.find(R"("target":"/info")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("body":"{\"key_file\":\"k\"}")"), std::string::npos) << log;

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(Wait(pid), 0);
}

// The access_denied case carries 0 but must end with 5, while exit ends with the fault's own 3.
TEST_F(SimStandInTest, StartFaultsEndTheStandInWithTheirStatus) {
  struct Case {
    TqSim::SimFault fault;
    int status;
    const char* text;
  } cases[] = {
      {{"start", "", "", "access_denied", 0, "JMX authentication failed", ""},
       5,
       "JMX authentication failed"},
      {{"start", "", "", "exit", 3, "Unable to load cassandra.yaml", ""},
       3,
       "Unable to load cassandra.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    TqSim::SimClusterFile file(cluster_.clusterFile);
    TqSim::SimCluster cluster;
    ASSERT_TRUE(file.Load(cluster, error));
    // Replaces the list instead of appending, so the earlier case's fault is gone.
    cluster.faults = {c.fault};
    ASSERT_TRUE(file.Save(cluster, error));
    pid_t pid = Spawn({"--conf", cluster_.nodes[0].confDir, "--port-file", dir_.Sub("p")});
    EXPECT_EQ(Wait(pid), c.status);
    EXPECT_NE(simtest::ReadFile(dir_.Sub("err.txt")).find(c.text), std::string::npos);
    EXPECT_FALSE(TqSim::IsFile(dir_.Sub("p")));
  }
}

TEST_F(SimStandInTest, FaultForAnotherNodeLeavesThisOneAlone) {
  AddFault({"start", "", cluster_.nodes[1].address, "access_denied", 0, "", ""});
  std::string portFile = dir_.Sub("priam.port");
  pid_t pid = Spawn({"--conf", cluster_.nodes[0].confDir, "--port-file", portFile});
  EXPECT_GT(WaitForPort(portFile), 0);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0);
}

TEST_F(SimStandInTest, EndsOnSigtermSentAsSoonAsItsPortIsKnown) {
  // The signal may come before the server's listening loop has begun.
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    // A separate port file per round keeps an earlier round's file from passing WaitForPort.
    std::string portFile = dir_.Sub("priam" + std::to_string(i) + ".port");
    pid_t pid = Spawn({"--conf", cluster_.nodes[0].confDir, "--port-file", portFile});
    ASSERT_GT(WaitForPort(portFile), 0);
    ::kill(pid, SIGTERM);
    ASSERT_EQ(Wait(pid), 0);
  }
}

TEST_F(SimStandInTest, BadInvocationsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{}, "--conf"},
      {{"--conf"}, "needs a value"},
      {{"--port", "1"}, "Unknown option"},
      {{"--conf", "/nonexistent/conf"}, "tqsim-node.json"},
      {{"--cluster", "/nonexistent/cluster.json", "--node", "10.0.1.1"}, "Cannot read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    pid_t pid = Spawn(c.args);
    int status = Wait(pid);
    EXPECT_NE(status, 0);
    EXPECT_NE(simtest::ReadFile(dir_.Sub("err.txt")).find(c.text), std::string::npos)
        << simtest::ReadFile(dir_.Sub("err.txt"));
  }
  // With a readable cluster file but an address outside it, the exit status must be exactly 1,
  // unlike the cases above, which only need a nonzero status.
  pid_t pid = Spawn({"--cluster", cluster_.clusterFile, "--node", "10.9.9.9"});
  EXPECT_EQ(Wait(pid), 1);
  EXPECT_NE(simtest::ReadFile(dir_.Sub("err.txt")).find("not part of cluster"), std::string::npos);
}

// A hung Priam: the held request takes no effect and gets no answer while
// other requests are served; the switch fires once, and the stand-in still
// ends when told to.
TEST_F(SimStandInTest, AHeldRequestHangsWithoutEffectUntilTheStandInEnds) {
  const std::string address = cluster_.nodes[0].address;
  AddFault({"request", "stop", address, "hold", 0, "", ""});
  const auto running = [&] {
    TqSim::SimClusterFile file(cluster_.clusterFile);
    TqSim::SimCluster c;
    std::string error;
    EXPECT_TRUE(file.Load(c, error)) << error;
    const TqSim::SimNode* node = c.FindNode(address);
    return node != nullptr && node->running;
  };
  ASSERT_TRUE(running());
  std::string portFile = dir_.Sub("priam.port");
  pid_t pid = Spawn({"--conf", cluster_.nodes[0].confDir, "--port-file", portFile});
  int port = WaitForPort(portFile);
  ASSERT_GT(port, 0);
  httplib::Client held("127.0.0.1", port);
  // After one second the read gives up, so the held request fails instead of blocking the test.
  held.set_read_timeout(1, 0);
  auto res = held.Get("/stop");
  EXPECT_FALSE(res) << "answered " << res->status;
  EXPECT_TRUE(running());
  httplib::Client client("127.0.0.1", port);
  res = client.Get("/info");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // A second /stop is answered and takes effect, which shows the hold fired only once.
  res = client.Get("/stop");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(running());
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0);
}

TEST_F(SimStandInTest, EndsWhenItsParentEnds) {
  // A shell starts the stand-in in the background and exits once it serves,
  // so the stand-in loses its parent.
  std::string portFile = dir_.Sub("priam.port");
  std::string pidFile = dir_.Sub("standin.pid");
  std::string command = kStandIn + " --conf " + cluster_.nodes[0].confDir + " --port-file " +
                        portFile + " >/dev/null 2>&1 & echo $! > " + pidFile + "; while [ ! -s " +
                        portFile + " ]; do sleep 0.01; done";
  ASSERT_EQ(std::system(command.c_str()), 0);
  pid_t pid = std::stoi(simtest::ReadFile(pidFile));
  ASSERT_GT(WaitForPort(portFile), 0);
  bool ended = false;
  for (int i = 0; i < 2000 && !ended; ++i) {
    std::string stat = simtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    ended = stat.empty() || stat.find(") Z") != std::string::npos;
    if (!ended) ::usleep(5000);
  }
  if (!ended) ::kill(pid, SIGKILL);
  EXPECT_TRUE(ended);
}

}  // namespace
