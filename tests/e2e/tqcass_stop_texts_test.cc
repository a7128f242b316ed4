// What tqcass says after a job is stopped, run as a program: a job stopped
// at once (a second Ctrl-C) reads alike in `jobs`, `show` and `verify`, the
// stop of a token takeover says what it waits for and each start as it
// comes, a stop after the truncation or during a takeover's emptying says
// at once what the restore had emptied (and, once it has ended, what the
// emptied target nodes hold), a point-in-time restore stopped in
// its replay says per node what its journal shows, and a stopped staged or
// loader restore removes its staging folder as a killed one's repair does,
// and says so.
//
// The stop points are the kill seam (a placed file, a log line) with SIGINT
// or SIGTERM, and a fault switch of the node utility.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TqcassTestSupport.h"
#include "sim/lib/SimCluster.h"
#include "sim/lib/SimLogReplay.h"

namespace {

namespace fs = std::filesystem;
using tqcasstest::Contains;
using tqcasstest::Outcome;

class TqcassStopTexts : public tqcasstest::TqcassTest {
 protected:
  // tqcass with the kill seam set by `environment`.
  Outcome RunWith(const std::string& environment, const std::string& arguments) {
    return tqcasstest::RunShell("cd '" + dir_.path() + "' && " + environment + " '" +
                                TQ_TQCASS_PATH + "' --home '" + Home() + "' " + arguments +
                                " 2>&1");
  }

  // A backed-up 2-node cluster and a further one, target, whose nodes the
  // map pairs crosswise: each takes over the other's tokens.
  void BackUpForATakeover() {
    ASSERT_EQ(Run("cluster --nodes 2 --size 128").status, 0);
    ASSERT_EQ(Run("register").status, 0);
    ASSERT_EQ(Run("cluster --name target --nodes 2").status, 0);
    ASSERT_EQ(Run("register --cluster target").status, 0);
    ASSERT_EQ(Run("backup --quiet").status, 0);
  }
  const std::string kTakeover =
      "restore 1 --quiet --target-cluster target --map node1=target-node2 --map "
      "node2=target-node1";

  // The SSTable files a node of the target cluster serves in ks1 and ks2.
  int LiveSSTableFiles(const std::string& node) {
    int files = 0;
    for (const char* keyspace : {"ks1", "ks2"}) {
      const fs::path folder = Home() + "/clusters/target/nodes/" + node + "/data1/" + keyspace;
      std::error_code ec;
      for (const auto& table : fs::directory_iterator(folder, ec)) {
        std::ifstream in(table.path() / ".tqsim-live");
        std::string prefix;
        while (std::getline(in, prefix)) {
          if (prefix.empty()) continue;
          for (const auto& file : fs::directory_iterator(table.path())) {
            files += file.path().filename().string().rfind(prefix + "-", 0) == 0 ? 1 : 0;
          }
        }
      }
    }
    return files;
  }
};

// Stopped once after the first placed file, then again as the stop starts a
// node it had stopped: tqcass ends at once with the job recorded running.
// `jobs`, `show` and `verify` all read it as interrupted; once a command
// takes the lock it is a failed job.
TEST_F(TqcassStopTexts, AJobStoppedAtOnceReadsInterruptedEverywhere) {
  ASSERT_NO_FATAL_FAILURE(BackUpForATakeover());
  Outcome o = RunWith(
      "TQ_KILL_AFTER_PLACED_FILES=1 TQ_KILL_AT_LOG='Starting Cassandra again on' TQ_KILL_SIGNAL=2",
      kTakeover);
  ASSERT_EQ(o.status, 130) << o.output;
  ASSERT_TRUE(Contains(o.output, "tqcass: stopped by SIGINT (Ctrl-C)\n")) << o.output;

  o = Run("jobs");
  EXPECT_TRUE(Contains(o.output, " Interrupted\n")) << o.output;
  o = Run("show 2");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(o.output.rfind("job 2: restore in-place, attempt 1\n", 0), 0u) << o.output;
  EXPECT_TRUE(Contains(o.output,
                       "  status:  Interrupted (its run was stopped at once or killed before it "
                       "recorded its end; the next command that takes the home's lock marks it "
                       "failed and puts right what it left)\n"))
      << o.output;
  EXPECT_TRUE(Contains(o.output, "  ended:   not recorded\n")) << o.output;
  EXPECT_FALSE(Contains(o.output, "Running")) << o.output;
  o = Run("verify 2");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(Contains(o.output,
                       "  the job was interrupted: its run was stopped at once or killed before "
                       "it recorded its end\n"))
      << o.output;
  EXPECT_FALSE(Contains(o.output, "Running")) << o.output;

  o = Run("register --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 2 was interrupted: marked failed")) << o.output;
  o = Run("show 2");
  EXPECT_TRUE(Contains(o.output, "  status:  Failed\n")) << o.output;
  EXPECT_EQ(o.output.rfind("job 2: restore in-place, attempt 1\n", 0), 0u) << o.output;
  o = Run("verify 2");
  EXPECT_TRUE(Contains(o.output, "  the job ended Failed\n")) << o.output;
}

// The first Ctrl-C of a restore whose target nodes take over tokens: the
// stop starts those nodes again before it ends, and says so as it does.
TEST_F(TqcassStopTexts, TheStopOfATakeoverSaysWhatItWaitsFor) {
  ASSERT_NO_FATAL_FAILURE(BackUpForATakeover());
  const Outcome o = RunWith("TQ_KILL_AFTER_PLACED_FILES=1 TQ_KILL_SIGNAL=2", kTakeover);
  EXPECT_EQ(o.status, 130) << o.output;
  const std::string asked = "tqcass: SIGINT (Ctrl-C): stopping job 2 (again to stop at once)\n";
  const size_t stopping = o.output.find(asked);
  ASSERT_NE(stopping, std::string::npos) << o.output;
  // The very next line names the nodes it will start again, before the
  // steps under way end.
  const std::string next = o.output.substr(stopping + asked.size());
  EXPECT_EQ(next.rfind("tqcass: job 2: the stop waits for the restore's running steps to end, "
                       "then starts Cassandra again on target-node",
                       0),
            0u)
      << o.output;
  EXPECT_NE(next.find(", which the restore stopped to take over "), std::string::npos) << o.output;
  for (const char* node : {"target-node1", "target-node2"}) {
    const size_t line = o.output.find(
        "tqcass: job 2: the stop waits for Cassandra to start again on " + std::string(node) +
        ", which the restore had stopped to take over its tokens\n");
    EXPECT_NE(line, std::string::npos) << node << "\n" << o.output;
    EXPECT_GT(line, stopping) << node << "\n" << o.output;
  }
  // Each start as it comes, after the stop named the node.
  for (const char* node : {"target-node1", "target-node2"}) {
    const size_t line =
        o.output.find("tqcass: job 2: Cassandra runs again on " + std::string(node) + "\n");
    EXPECT_NE(line, std::string::npos) << node << "\n" << o.output;
    EXPECT_GT(line, stopping) << node << "\n" << o.output;
  }
  EXPECT_TRUE(
      Contains(o.output, "tqcass: job 2 interrupted by SIGINT (Ctrl-C): recorded as failed"))
      << o.output;
}

// A takeover run to its end says what its target nodes do as it happens:
// each one's stop and emptying before files are placed there, and each
// start with the tokens it took over once every file is placed.
TEST_F(TqcassStopTexts, ATakeoverSaysEachNodeAsItComes) {
  ASSERT_NO_FATAL_FAILURE(BackUpForATakeover());
  const std::string restore = kTakeover.substr(0, kTakeover.find(" --quiet")) +
                              kTakeover.substr(kTakeover.find(" --quiet") + 8);
  const Outcome o = Run(restore);
  ASSERT_EQ(o.status, 0) << o.output;
  const size_t placed = o.output.find("[restore] all 144 files placed; ");
  ASSERT_NE(placed, std::string::npos) << o.output;
  for (const char* node : {"target-node1", "target-node2"}) {
    const size_t emptied = o.output.find(
        "  [restore] " + std::string(node) +
        " takes over its source node's tokens: waiting for its Cassandra to stop and its data "
        "folders to be emptied before files are placed there\n");
    EXPECT_LT(emptied, placed) << node << "\n" << o.output;
    const size_t runs = o.output.find("  [restore] Cassandra runs again on " + std::string(node) +
                                      " with the tokens it took over; it loads the files placed "
                                      "there\n");
    EXPECT_NE(runs, std::string::npos) << node << "\n" << o.output;
    EXPECT_GT(runs, placed) << node << "\n" << o.output;
  }
}

// Stopped (SIGTERM) as the first target node's data folders are emptied for
// its takeover: the stop says at once that they were emptied, and `show`
// says so after it.
TEST_F(TqcassStopTexts, AStopDuringATakeoversEmptyingSaysTheTargetsWereEmptied) {
  ASSERT_NO_FATAL_FAILURE(BackUpForATakeover());
  Outcome o = RunWith(
      "TQ_KILL_AT_LOG='Emptying the data directories of' "
      "TQ_KILL_SIGNAL=TERM",
      kTakeover);
  ASSERT_EQ(o.status, 128 + SIGTERM) << o.output;
  const std::string asked = "tqcass: SIGTERM: stopping job 2 (again to stop at once)\n";
  const size_t stopping = o.output.find(asked);
  ASSERT_NE(stopping, std::string::npos) << o.output;
  // The node whose emptying the signal met is named at once, on the line
  // after the stop's own; one whose takeover began after it is named too.
  const std::string emptiedLine = " for the token takeover: their own data is gone\n";
  const std::regex emptied(
      "tqcass: job 2: the restore emptied the data folders of "
      "(target-node[12])( and target-node[12])?" +
      emptiedLine);
  std::set<std::string> named;
  const std::string after = o.output.substr(stopping);
  bool first = true;
  for (auto it = std::sregex_iterator(after.begin(), after.end(), emptied);
       it != std::sregex_iterator(); ++it, first = false) {
    // The third line: the stop's, then what it waits for, then this one.
    if (first) {
      EXPECT_EQ(static_cast<size_t>(it->position()), after.find('\n', after.find('\n') + 1) + 1)
          << o.output;
    }
    named.insert((*it)[1].str());
    if ((*it)[2].matched) named.insert((*it)[2].str().substr(5));
  }
  ASSERT_FALSE(named.empty()) << o.output;

  // `show` names the same nodes.
  o = Run("show 2");
  EXPECT_EQ(o.status, 0) << o.output;
  std::smatch shown;
  ASSERT_TRUE(std::regex_search(
      o.output, shown,
      std::regex("  emptied: (target-node[12])(, target-node[12])? \\(their data "
                 "folders, for the token takeover\\): the restore did not complete, "
                 "so they may hold nothing restored until a rerun\n")))
      << o.output;
  std::set<std::string> inShow{shown[1].str()};
  if (shown[2].matched) inShow.insert(shown[2].str().substr(2));
  EXPECT_EQ(inShow, named) << o.output;
}

// A takeover stopped at once (a second SIGTERM, sent by the first target
// node's Priam as its Cassandra stopped) or killed, once its tokens were
// replaced and before the emptying of any data folder began: neither the
// stop nor `show` says a target was emptied, each target node still serves
// every SSTable it held, and so it does once the next command that takes
// the home's lock has put right what the run left.
struct EarlyEnd {
  const char* name;
  const char* environment;
  bool secondSignal;  // a second SIGTERM from the node's Priam at "stop"
};

class TqcassTakeoverEndedEarly : public TqcassStopTexts,
                                 public ::testing::WithParamInterface<EarlyEnd> {};

TEST_P(TqcassTakeoverEndedEarly, NoTargetIsSaidEmptied) {
  const EarlyEnd& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(BackUpForATakeover());
  std::map<std::string, int> held;
  for (const char* node : {"target-node1", "target-node2"}) held[node] = LiveSSTableFiles(node);
  ASSERT_GT(held["target-node1"], 0);
  if (c.secondSignal) AddFault("target", "stop", "signal", SIGTERM);
  Outcome o = RunWith(c.environment, kTakeover);
  EXPECT_NE(o.status, 0) << o.output;
  if (c.secondSignal) {
    EXPECT_EQ(o.status, 128 + SIGTERM) << o.output;
    EXPECT_TRUE(Contains(o.output, "tqcass: SIGTERM: stopping job 2 (again to stop at once)\n"))
        << o.output;
    EXPECT_TRUE(Contains(o.output, "tqcass: stopped by SIGTERM\n")) << o.output;
  }
  EXPECT_FALSE(Contains(o.output, "emptied the data folders")) << o.output;
  EXPECT_FALSE(Contains(o.output, "own data is gone")) << o.output;
  o = Run("show 2");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_FALSE(Contains(o.output, "emptied")) << o.output;
  for (const auto& node : held) EXPECT_EQ(LiveSSTableFiles(node.first), node.second) << node.first;

  o = Run("register --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  for (const auto& node : held) EXPECT_EQ(LiveSSTableFiles(node.first), node.second) << node.first;
  o = Run("show 2");
  EXPECT_FALSE(Contains(o.output, "emptied")) << o.output;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TqcassTakeoverEndedEarly,
    ::testing::Values(
        EarlyEnd{"StoppedAtOnce",
                 "TQ_KILL_AT_LOG='are replaced; its Cassandra stops' TQ_KILL_SIGNAL=TERM", true},
        EarlyEnd{"Killed", "TQ_KILL_AT_LOG='are replaced; its Cassandra stops' TQ_KILL_SIGNAL=KILL",
                 false}),
    [](const ::testing::TestParamInfo<EarlyEnd>& info) { return std::string(info.param.name); });

// Stopped (SIGTERM) after its first placed file: the data movers under way
// go on placing, and the stop starts the target nodes again, which load what
// was placed there. The stop says at once that their data folders were
// emptied, and once it has ended what each one serves, as its table folders
// show: never that a node holding the restored files holds nothing.
TEST_F(TqcassStopTexts, AStoppedTakeoverSaysWhatItsTargetsHoldWhenItEnds) {
  ASSERT_NO_FATAL_FAILURE(BackUpForATakeover());
  const Outcome o = RunWith("TQ_KILL_AFTER_PLACED_FILES=1 TQ_KILL_SIGNAL=TERM", kTakeover);
  ASSERT_EQ(o.status, 128 + SIGTERM) << o.output;
  EXPECT_TRUE(std::regex_search(
      o.output, std::regex("\ntqcass: job 2: the restore emptied the data folders of "
                           "target-node[12] and target-node[12] for the token takeover: their "
                           "own data is gone\n")))
      << o.output;
  // How far each node's data mover got before the stop reached it varies;
  // what each node serves as tqcass ends is what is said of it.
  for (const char* node : {"target-node1", "target-node2"}) {
    const int files = LiveSSTableFiles(node);
    if (files == 0) {
      EXPECT_TRUE(std::regex_search(
          o.output, std::regex("\ntqcass: job 2: [^\n]*" + std::string(node) +
                               "[^\n]* holds? nothing restored until the restore runs again\n")))
          << node << "\n"
          << o.output;
      continue;
    }
    EXPECT_TRUE(Contains(o.output, "\ntqcass: job 2: " + std::string(node) +
                                       " runs with the tokens it took over and serves the " +
                                       std::to_string(files) +
                                       " SSTable files the restore placed there\n"))
        << node << "\n"
        << o.output;
    EXPECT_FALSE(std::regex_search(
        o.output, std::regex("[^\n]*" + std::string(node) + "[^\n]* nothing restored")))
        << node << "\n"
        << o.output;
  }
}

// Stopped (SIGTERM) once Priam confirmed the first table truncated, as
// typed first and narrowed to a keyspace: the stop says at once that the
// tables were truncated and hold nothing restored until a rerun.
TEST_F(TqcassStopTexts, AStopAfterTheTruncationSaysTheTablesAreEmpty) {
  ASSERT_EQ(Run("cluster --nodes 2 --size 128").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  int job = 1;
  for (const char* restore : {"restore 1", "restore 1 --keyspace ks1 --quiet"}) {
    const std::string id = std::to_string(++job);
    Outcome o =
        RunWith("TQ_KILL_AT_LOG='Successfully truncated table' TQ_KILL_SIGNAL=TERM", restore);
    ASSERT_EQ(o.status, 128 + SIGTERM) << restore << "\n" << o.output;
    const std::string asked = "tqcass: SIGTERM: stopping job " + id + " (again to stop at once)\n";
    const size_t stopping = o.output.find(asked);
    ASSERT_NE(stopping, std::string::npos) << restore << "\n" << o.output;
    const std::string truncated =
        "tqcass: job " + id +
        ": the restore had truncated the tables: they hold nothing restored until the restore "
        "runs again\n";
    EXPECT_EQ(o.output.find(truncated, stopping), stopping + asked.size()) << restore << "\n"
                                                                           << o.output;
    o = Run("show " + id);
    EXPECT_TRUE(Contains(o.output,
                         ", tables truncated: the restore did not complete, so they may hold "
                         "nothing restored until a rerun\n"))
        << restore << "\n"
        << o.output;
  }
}

// A closed terminal or SSH session (SIGHUP) stops a restore the way SIGTERM
// does, not at once: the job is recorded failed with the signal, what it
// placed and never loaded is removed before tqcass returns, and the same
// restore run again verifies. The default restore, everything in place.
TEST_F(TqcassStopTexts, AHangUpStopsARestoreAsSigtermDoes) {
  struct Case {
    int signal;
    std::string name;
  };
  for (const Case& c : std::vector<Case>{{SIGHUP, "SIGHUP"}, {SIGTERM, "SIGTERM"}}) {
    const std::string home = dir_.Sub("home-" + c.name);
    ASSERT_EQ(Run("cluster --nodes 2 --size 128", home).status, 0);
    ASSERT_EQ(Run("register", home).status, 0);
    ASSERT_EQ(Run("backup --quiet", home).status, 0);
    Outcome o = tqcasstest::RunShell(
        "cd '" + dir_.path() +
        "' && TQ_KILL_AFTER_PLACED_FILES=3 TQ_KILL_SIGNAL=" + std::to_string(c.signal) + " '" +
        TQ_TQCASS_PATH + "' --home '" + home + "' restore 1 2>&1");
    EXPECT_EQ(o.status, 128 + c.signal) << c.name << "\n" << o.output;
    EXPECT_TRUE(
        Contains(o.output, "tqcass: " + c.name + ": stopping job 2 (again to stop at once)\n"))
        << c.name << "\n"
        << o.output;
    EXPECT_TRUE(std::regex_search(
        o.output,
        std::regex("\njob 2 left [^\n]*[1-9][0-9]* placed but never loaded SSTable files?: "
                   "removed\n")))
        << c.name << "\n"
        << o.output;
    EXPECT_TRUE(
        Contains(o.output, "tqcass: job 2 interrupted by " + c.name + ": recorded as failed\n"))
        << c.name << "\n"
        << o.output;
    EXPECT_FALSE(Contains(o.output, "stopped by " + c.name)) << c.name << "\n" << o.output;
    o = Run("jobs", home);
    EXPECT_TRUE(Contains(o.output, "Failed (interrupted by " + c.name + ")")) << o.output;
    // Nothing was left for the next command to put right.
    o = Run("restore 1 --quiet", home);
    ASSERT_EQ(o.status, 0) << c.name << "\n" << o.output;
    EXPECT_FALSE(Contains(o.output, "job 2 ")) << c.name << "\n" << o.output;
    o = Run("verify 3", home);
    EXPECT_EQ(o.status, 0) << c.name << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, "checked: verified")) << c.name << "\n" << o.output;
  }
}

// A staged or loader restore stopped part-way staged a part only: its end
// removes its staging folder, as the repair of a killed one does, and says
// so.
TEST_F(TqcassStopTexts, AStoppedStagedRestoreRemovesItsStagingFolder) {
  ASSERT_EQ(Run("cluster --nodes 2 --size 128").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  struct Case {
    std::string mode;
    int signal;
  };
  int job = 1;
  for (const Case& c :
       std::vector<Case>{{"staged", SIGTERM}, {"loader", SIGINT}, {"staged", SIGKILL}}) {
    ++job;
    const std::string id = std::to_string(job);
    Outcome o = RunWith("TQ_KILL_AFTER_PLACED_FILES=1 TQ_KILL_SIGNAL=" + std::to_string(c.signal),
                        "restore 1 --quiet --mode " + c.mode);
    EXPECT_EQ(o.status, 128 + c.signal) << c.mode << "\n" << o.output;
    if (c.signal == SIGKILL) {
      o = Run("register --streams 3");
      ASSERT_EQ(o.status, 0) << o.output;
    }
    EXPECT_TRUE(std::regex_search(
        o.output, std::regex("job " + id + " left [^\n]*1 staging folder: removed\n")))
        << c.mode << " " << c.signal << "\n"
        << o.output;
    EXPECT_FALSE(fs::exists(Home() + "/stage/" + id)) << c.mode << " " << c.signal;
  }
}

// The same of a cluster in containers, which stage inside them: the folder
// each node staged into is removed where the host sees it, through the
// node's container's mounts.
TEST_F(TqcassStopTexts, AStoppedStagedRestoreInContainersRemovesEachNodesStagingFolder) {
  ASSERT_EQ(Run("cluster --nodes 2 --docker --size 128").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  int job = 1;
  for (int signal : {SIGTERM, SIGKILL}) {
    const std::string id = std::to_string(++job);
    Outcome o = RunWith("TQ_KILL_AFTER_PLACED_FILES=1 TQ_KILL_SIGNAL=" + std::to_string(signal),
                        "restore 1 --quiet --mode staged");
    EXPECT_EQ(o.status, 128 + signal) << signal << "\n" << o.output;
    if (signal == SIGKILL) {
      o = Run("register --streams 3");
      ASSERT_EQ(o.status, 0) << o.output;
    }
    EXPECT_TRUE(std::regex_search(
        o.output, std::regex("job " + id + " left [^\n]*[12] staging folders?: removed\n")))
        << signal << "\n"
        << o.output;
    for (const char* node : {"node1", "node2"}) {
      EXPECT_FALSE(fs::exists(Home() + "/cluster/nodes/" + node + "/stage/" + id))
          << node << " " << signal;
    }
  }
}

// A point-in-time restore stopped (SIGTERM) while the rolling restart has
// its last node down: the nodes restarted before it replayed, that node is
// started again without having replayed. The stop says per node what its
// journal shows, and `show` says the data phase truncated the tables and
// loaded every file, that the replay ended failed, and the same per node.
TEST_F(TqcassStopTexts, APointInTimeStopSaysWhatEachNodesJournalShows) {
  ASSERT_EQ(Run("cluster --nodes 3 --docker --size 128").status, 0);
  ASSERT_EQ(Run("register --commit-log").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  ASSERT_EQ(Run("change --log").status, 0);
  const time_t written = std::time(nullptr);
  while (std::time(nullptr) <= written) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long long point = static_cast<long long>(std::time(nullptr));
  ASSERT_EQ(Run("backup --log --quiet").status, 0);
  EditCluster("", [](TqSim::SimCluster& c) {
    TqSim::SimFault fault;
    fault.when = "utility";
    fault.request = TqSim::SimLogReplay::kMode;
    fault.node = c.nodes.back().address;
    fault.action = "signal";
    fault.status = SIGTERM;
    c.faults.push_back(fault);
  });

  Outcome o = Run("restore 1 --quiet --to-time " + std::to_string(point));
  EXPECT_EQ(o.status, 128 + SIGTERM) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 3 had stopped Cassandra on node3: started again\n"))
      << o.output;
  const std::string time = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
  for (const char* node : {"node1", "node2"}) {
    EXPECT_TRUE(std::regex_search(
        o.output, std::regex(std::string(node) + ": replayed its commit logs up to " + time +
                             " \\(([0-9]+) of \\1 mutations\\); Cassandra runs on it\n")))
        << node << "\n"
        << o.output;
  }
  EXPECT_TRUE(std::regex_search(
      o.output, std::regex("node3: has not replayed its commit logs up to " + time +
                           " \\(0 of [1-9][0-9]* mutations\\); Cassandra runs on it\n")))
      << o.output;
  EXPECT_FALSE(Contains(o.output, "was not restarted to replay")) << o.output;
  EXPECT_FALSE(Contains(o.output, "A node was not restarted")) << o.output;

  o = Run("show 3");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, ", everything, tables truncated\n")) << o.output;
  EXPECT_TRUE(Contains(o.output, " (the commit-log replay ended Failed; per node:)\n")) << o.output;
  EXPECT_TRUE(std::regex_search(
      o.output, std::regex("\n    node1: replayed its commit logs up to " + time +
                           " \\([0-9]+ of [0-9]+ mutations\\)\n    node2: replayed [^\n]*\n"
                           "    node3: has not replayed its commit logs up to " +
                           time + " \\(0 of [0-9]+ mutations\\)\n")))
      << o.output;
  EXPECT_FALSE(Contains(o.output, "a node it did not restart")) << o.output;
}

}  // namespace
