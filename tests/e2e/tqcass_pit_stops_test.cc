// tqcass restores to a point in time stopped (SIGTERM) or killed (SIGKILL)
// while the nodes' restore settings are written and while the rolling
// restart has a node down, and a point-in-time restore whose data phase
// meets a dead node: what the stop itself and the next command that takes
// the home's lock put right, and the same restore run again.
//
// The kill points are the kill seam at a log line of tqcass and a fault
// switch of the node utility ("signal": the node stopped and its logs
// restored, then the tqcass that runs the restart is signalled).

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TqcassTestSupport.h"
#include "sim/lib/SimCluster.h"
#include "sim/lib/SimClusterFile.h"
#include "sim/lib/SimCommitLog.h"
#include "sim/lib/SimLogReplay.h"
#include "sim/lib/SimTableDir.h"

namespace {

namespace fs = std::filesystem;
using tqcasstest::Contains;
using tqcasstest::Outcome;

constexpr const char* kNodes[] = {"node1", "node2", "node3"};

class TqcassPitStops : public tqcasstest::TqcassTest {
 protected:
  // A 3-node cluster in containers with a full backup (job 1), commit-log
  // writes backed up by job 2, and a point in time after them.
  void BackUpWithLogs(long long& point) {
    ASSERT_EQ(Run("cluster --nodes 3 --docker --size 128").status, 0);
    Outcome o = Run("register --commit-log");
    ASSERT_EQ(o.status, 0) << o.output;
    ASSERT_EQ(Run("backup --quiet").status, 0);
    ASSERT_EQ(Run("change --log").status, 0);
    // The commit-log backup removes what it archived.
    NoteArchivedSegments();
    // The point lies after the writes and before the backup's end, the
    // newest point the backups reach.
    const time_t written = std::time(nullptr);
    while (std::time(nullptr) <= written) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    point = static_cast<long long>(std::time(nullptr));
    ASSERT_EQ(Run("backup --log --quiet").status, 0);
  }

  std::string NodeDir(const std::string& node) const { return Home() + "/cluster/nodes/" + node; }

  // What a later start of some node would still do or miss, one line each:
  // restore settings or ".bkp" copies left, a node down, a restored segment
  // or its journal left in a commit-log folder, a live SSTable whose files
  // are gone.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> found;
    for (const char* node : kNodes) {
      const std::string conf = NodeDir(node) + "/conf";
      TqSim::SimLogReplay::Settings settings;
      std::string error;
      if (!TqSim::SimLogReplay::ReadSettings(conf, settings, error)) {
        found.push_back(std::string(node) + ": settings unreadable: " + error);
      } else if (!settings.restoreDirectories.empty() || !settings.pointInTime.empty() ||
                 settings.hasReplayList) {
        found.push_back(std::string(node) + ": restore settings live");
      }
      for (const char* file : {"commitlog_archiving.properties.bkp", "cassandra-env.sh.bkp"}) {
        if (fs::exists(conf + "/" + file)) found.push_back(std::string(node) + ": " + file);
      }
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(NodeDir(node) + "/commitlog", ec)) {
        const std::string name = entry.path().filename().string();
        if (name == TqSim::SimLogReplay::kRestoredSegmentsJournal ||
            restoredSegments_.count(name) != 0) {
          found.push_back(std::string(node) + ": commitlog/" + name);
        }
      }
      for (const std::string& line : LiveWithoutFiles(node)) found.push_back(line);
    }
    EditCluster("", [&](TqSim::SimCluster& c) {
      for (const auto& node : c.nodes) {
        if (!node.running || node.status != "Up") found.push_back(node.name + ": down");
      }
    });
    return found;
  }

  // The live SSTables of a node whose files are gone.
  std::vector<std::string> LiveWithoutFiles(const std::string& node) {
    std::vector<std::string> missing;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(NodeDir(node), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename() != TqSim::SimTableDir::kLiveRecord) continue;
      const fs::path folder = it->path().parent_path();
      std::ifstream in(it->path());
      std::string prefix;
      while (std::getline(in, prefix)) {
        if (prefix.empty()) continue;
        bool present = false;
        for (const auto& file : fs::directory_iterator(folder)) {
          present |= file.path().filename().string().rfind(prefix, 0) == 0;
        }
        if (!present)
          missing.push_back(node + ": live without files: " + folder.string() + "/" + prefix);
      }
    }
    return missing;
  }

  // The segment names the nodes' restores copy: every archived one, noted
  // before the commit-log backup.
  void NoteArchivedSegments() {
    for (const char* node : kNodes) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(NodeDir(node) + "/commitlog_archive", ec)) {
        uint64_t id = 0;
        const std::string name = entry.path().filename().string();
        if (TqSim::SimCommitLog::SegmentId(name, id)) restoredSegments_.insert(name);
      }
    }
  }

  // A fault of the node utility's replay: at the first node's restart.
  void AddUtilityFault(const std::string& action, int status) {
    EditCluster("", [&](TqSim::SimCluster& c) {
      TqSim::SimFault fault;
      fault.when = "utility";
      fault.request = TqSim::SimLogReplay::kMode;
      fault.action = action;
      fault.status = status;
      c.faults.push_back(fault);
    });
  }

  std::set<std::string> restoredSegments_;
};

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Stopped or killed while the settings are written or while the rolling
// restart has the first node down: a SIGTERM's own end puts every node
// right; after a SIGKILL the next command that takes the lock does. Then
// the same restore runs again, replays and verifies.
struct StopCase {
  const char* name;
  int signal;
  bool atRestart;  // else while the settings are written
};

class TqcassPitStopsAt : public TqcassPitStops, public ::testing::WithParamInterface<StopCase> {};

TEST_P(TqcassPitStopsAt, LeavesNothingAStartWouldReplay) {
  const StopCase& c = GetParam();
  long long point = 0;
  ASSERT_NO_FATAL_FAILURE(BackUpWithLogs(point));
  ASSERT_FALSE(restoredSegments_.empty());
  const std::string restore = "restore 1 --quiet --to-time " + std::to_string(point);
  int job = 3;
  std::string environment;
  if (c.atRestart) {
    AddUtilityFault("signal", c.signal);
  } else {
    environment =
        "TQ_KILL_AT_LOG='being appended' TQ_KILL_SIGNAL=" + std::to_string(c.signal) + " ";
  }
  Outcome o =
      environment.empty()
          ? Run(restore)
          : tqcasstest::RunShell("cd '" + dir_.path() + "' && " + environment + "'" +
                                 TQ_TQCASS_PATH + "' --home '" + Home() + "' " + restore + " 2>&1");
  EXPECT_EQ(o.status, 128 + c.signal) << o.output;
  if (c.signal == SIGTERM) {
    // The stop itself put every node right.
    EXPECT_TRUE(Contains(
        o.output, "job " + std::to_string(job) + " interrupted by SIGTERM: recorded as failed"))
        << o.output;
    EXPECT_TRUE(
        Contains(o.output, "job " + std::to_string(job) + " had left restore settings live on "))
        << o.output;
    if (c.atRestart) {
      EXPECT_TRUE(Contains(o.output, "restored commit-log segment")) << o.output;
      EXPECT_TRUE(Contains(o.output, "job " + std::to_string(job) + " had stopped Cassandra on "))
          << o.output;
    }
    EXPECT_EQ(Lines(Leftovers()), "");
  } else {
    EXPECT_NE(Lines(Leftovers()), "");
  }

  // The next command that takes the lock; it changes nothing a restore
  // reads.
  o = Run("register --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  if (c.signal == SIGKILL) {
    EXPECT_TRUE(
        Contains(o.output, "job " + std::to_string(job) + " was interrupted: marked failed"))
        << o.output;
    EXPECT_TRUE(
        Contains(o.output, "job " + std::to_string(job) + " had left restore settings live on "))
        << o.output;
    if (c.atRestart) {
      EXPECT_TRUE(Contains(o.output, "restored commit-log segment")) << o.output;
      EXPECT_TRUE(Contains(o.output, "job " + std::to_string(job) + " had stopped Cassandra on "))
          << o.output;
    }
  }
  EXPECT_EQ(Lines(Leftovers()), "");

  ++job;
  o = Run(restore);
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, ": Completed")) << o.output;
  o = Run("verify " + std::to_string(job));
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "replayed on 3 nodes")) << o.output;
  EXPECT_EQ(Lines(Leftovers()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Stops, TqcassPitStopsAt,
    ::testing::Values(StopCase{"SigtermWhileTheSettingsAreWritten", SIGTERM, false},
                      StopCase{"SigkillWhileTheSettingsAreWritten", SIGKILL, false},
                      StopCase{"SigtermWhileANodeIsDownForItsRestart", SIGTERM, true},
                      StopCase{"SigkillWhileANodeIsDownForItsRestart", SIGKILL, true}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// The data phase cannot load what it placed on a dead node; the rolling
// restart of the commit-log phase starts every node, the dead one too, and
// loads it. Nothing it loaded is removed at the job's end or by the next
// command, and the restore run again verifies.
TEST_F(TqcassPitStops, WhatTheReplayRestartLoadedOnADeadNodeStays) {
  long long point = 0;
  ASSERT_NO_FATAL_FAILURE(BackUpWithLogs(point));
  Outcome o = Run("damage --node node3 --down");
  ASSERT_EQ(o.status, 0) << o.output;
  const std::string restore = "restore 1 --quiet --to-time " + std::to_string(point);
  o = Run(restore);
  EXPECT_EQ(LiveWithoutFiles("node3"), std::vector<std::string>()) << o.output;
  o = Run("register --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_FALSE(Contains(o.output, "placed but never loaded")) << o.output;
  EXPECT_EQ(Lines(Leftovers()), "");

  o = Run(restore);
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, ": Completed")) << o.output;
  o = Run("verify 4");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(Lines(Leftovers()), "");
}

// Ctrl-C while the data phase places files, as typed first and narrowed to
// a keyspace: nothing runs after the data phase's quit (no commit-log phase
// starts), and the job reads as stopped: in its end line, and in `show`,
// which says no commit log was replayed, gives the stop and not failed
// tasks as why the tables were not truncated, and names no SSTable left out
// as damaged ones are.
TEST_F(TqcassPitStops, ACtrlCInTheDataPhaseRunsNothingAfterIt) {
  long long point = 0;
  ASSERT_NO_FATAL_FAILURE(BackUpWithLogs(point));
  const std::string restore = "restore 1 --to-time " + std::to_string(point);
  int job = 2;
  for (const std::string& arguments : {restore, restore + " --keyspace ks1"}) {
    const std::string id = std::to_string(++job);
    Outcome o = tqcasstest::RunShell(
        "cd '" + dir_.path() + "' && TQ_KILL_AFTER_PLACED_FILES=1 TQ_KILL_SIGNAL=2 '" +
        TQ_TQCASS_PATH + "' --home '" + Home() + "' " + arguments + " 2>&1");
    EXPECT_EQ(o.status, 130) << arguments << "\n" << o.output;
    const size_t stopping = o.output.find("tqcass: SIGINT (Ctrl-C): stopping job " + id + " ");
    ASSERT_NE(stopping, std::string::npos) << arguments << "\n" << o.output;
    const size_t quit = o.output.find("  [restore] quit\n");
    EXPECT_NE(quit, std::string::npos) << arguments << "\n" << o.output;
    EXPECT_GT(quit, stopping) << arguments << "\n" << o.output;
    EXPECT_FALSE(Contains(o.output, "[CassandraLogRestore]")) << arguments << "\n" << o.output;
    EXPECT_FALSE(Contains(o.output, "] complete")) << arguments << "\n" << o.output;
    EXPECT_TRUE(Contains(
        o.output, "tqcass: job " + id + " interrupted by SIGINT (Ctrl-C): recorded as failed\n"))
        << arguments << "\n"
        << o.output;

    o = Run("show " + id);
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(Contains(o.output, "  error:   interrupted by SIGINT (Ctrl-C)\n")) << o.output;
    EXPECT_TRUE(Contains(o.output,
                         " (the job was stopped in its data phase: no commit log was "
                         "replayed)\n"))
        << o.output;
    EXPECT_FALSE(Contains(o.output, "phase CassandraLogRestore")) << o.output;
    EXPECT_FALSE(Contains(o.output, "some restore tasks failed")) << o.output;
    EXPECT_FALSE(Contains(o.output, "left out of the restore")) << o.output;
    EXPECT_FALSE(Contains(o.output, "no copy arrived")) << o.output;
  }
}

}  // namespace
