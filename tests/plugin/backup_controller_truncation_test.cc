// A keyspace Cassandra truncated since the node's last backup is taken full,
// and a snapshot of a table removes exactly the incremental backups the table
// held before it, through a scripted Priam.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "BackupControllerTestSupport.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/log/LogWriter.h"
#include "sim/lib/SimFiles.h"

namespace {

using bctest::JobArguments;
using bctest::kSnapshot;
using bctest::Option;
using bctest::ScriptedControllerTest;
using Names = std::vector<std::string>;

// The node's backup time of the last job, seconds since 1970.
constexpr int64_t kBackupTime = 1700000000;

class TruncationTest : public ScriptedControllerTest {
 protected:
  // The last status: every keyspace of both instances backed up, with the
  // node's backup time unless `withTime` is false.
  std::string Status(bool withTime) const {
    App::CassandraLastBackupStatus status;
    std::vector<App::CassandraNodeStatus> nodes;
    for (size_t i = 0; i < 2; ++i) {
      App::CassandraNodeStatus node;
      node.setInstanceName(InstanceName(i));
      std::vector<App::CassandraKeyspaceStatus> keyspaces;
      for (const char* name : {"ks1", "ks2", "ks3", "ks4"}) {
        App::CassandraKeyspaceStatus keyspace;
        keyspace.setKeyspaceName(name);
        keyspace.setStatus(1);
        keyspaces.push_back(keyspace);
      }
      node.setKeyspaceStatuses(keyspaces);
      if (withTime) node.setBackupTime(kBackupTime);
      nodes.push_back(node);
    }
    status.setNodeStatuses(nodes);
    std::string xml;
    EXPECT_EQ(status.serialize(xml), 0);
    return xml;
  }

  // The folder of keyspace `keyspace`'s table on node i.
  std::string TableFolder(size_t i, const std::string& keyspace) {
    return cluster_.nodes[i].dataDirs[0] + "/" + keyspace + "/" +
           TqSim::TableDirName(*sim_.FindTable(keyspace, "t1"));
  }

  void Write(const std::string& path, const std::string& text) {
    std::string error;
    ASSERT_TRUE(TqSim::MakeDirs(TqSim::ParentPath(path), error)) << error;
    ASSERT_TRUE(TqSim::WriteTextFile(path, text, error)) << error;
  }

  // The files below `folder`, relative to it, with their contents.
  static std::map<std::string, std::string> Files(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = bctest::fs::recursive_directory_iterator(folder, ec);
         !ec && it != bctest::fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      files[it->path().string().substr(folder.size() + 1)] = simtest::ReadFile(it->path());
    }
    return files;
  }

  // The node status of node i in the controller's done report.
  App::CassandraNodeStatus DoneStatus(bctest::Controller& controller, size_t i) {
    DistributedQEL::ControllerDone done;
    EXPECT_FALSE(controller.SetAdditionalCtrlDoneValues(done).IsError());
    App::CassandraLastBackupStatus status;
    for (const auto& value : done.getValues()) {
      if (value.getName() == "CassandraKeyspaceStatus") status.unserialize(value.getValue());
    }
    for (const auto& node : status.getNodeStatuses()) {
      if (node.getInstanceName() == InstanceName(i)) return node;
    }
    ADD_FAILURE() << "no status of " << InstanceName(i);
    return App::CassandraNodeStatus();
  }
};

struct ChoiceCase {
  const char* name;
  size_t node;           // whose ks1 table holds the snapshot folder
  std::string snapshot;  // its name below snapshots/
  bool folder;           // a folder (else a file of that name)
  bool withTime;         // the last status holds the node's backup time
  Names fullA;
  Names fullB;
};

std::string Truncated(int64_t ms, const std::string& table = "-t1") {
  return "truncated-" + std::to_string(ms) + table;
}

class TruncationChoiceTest : public TruncationTest,
                             public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(TruncationChoiceTest, TakesAKeyspaceTruncatedSinceTheNodesLastBackupFull) {
  const ChoiceCase& c = GetParam();
  const std::string path = TableFolder(c.node, "ks1") + "/snapshots/" + c.snapshot;
  if (c.folder) {
    ASSERT_NO_FATAL_FAILURE(Write(path + "/mc-1-big-Data.db", "d"));
  } else {
    ASSERT_NO_FATAL_FAILURE(Write(path, "not a snapshot"));
  }
  JobArguments job;
  job.level = 2;
  bctest::Controller& controller = StartController(job);
  CLogCapture log;
  ASSERT_FALSE(Send(Request(2, {Option("CreateCollectFiles", "n"),
                                Option("LastBackupStatus", Status(c.withTime))}))
                   .IsError());
  EXPECT_FALSE(controller.collectFileCreationFailed);
  EXPECT_EQ(controller.fullKeyspaces[InstanceName(0)], c.fullA);
  EXPECT_EQ(controller.fullKeyspaces[InstanceName(1)], c.fullB);
  EXPECT_EQ(log.Contains("keyspace ks1 was truncated since its last backup, taking FULL"),
            !c.fullA.empty() || !c.fullB.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TruncationChoiceTest,
    ::testing::Values(
        ChoiceCase{"NewerThanTheBackupTime", 0, Truncated(kBackupTime * 1000 + 1500), true, true,
                   Names{"ks1"}, Names{}},
        ChoiceCase{"InTheBackupTimesSecond", 0, Truncated(kBackupTime * 1000), true, true,
                   Names{"ks1"}, Names{}},
        ChoiceCase{"OnTheOtherNode", 1, Truncated(kBackupTime * 1000 + 1), true, true, Names{},
                   Names{"ks1"}},
        ChoiceCase{"OlderThanTheBackupTime", 0, Truncated(kBackupTime * 1000 - 1), true, true,
                   Names{}, Names{}},
        ChoiceCase{"AnyWithoutABackupTime", 0, Truncated(1000), true, false, Names{"ks1"}, Names{}},
        ChoiceCase{"NoTimeInTheName", 0, "truncated-x-t1", true, false, Names{}, Names{}},
        ChoiceCase{"NoTableInTheName", 0, Truncated(kBackupTime * 2000, ""), true, false, Names{},
                   Names{}},
        ChoiceCase{"AFileOfThatName", 0, Truncated(kBackupTime * 2000), false, false, Names{},
                   Names{}},
        ChoiceCase{"ABackupsSnapshot", 0, "12TQsnapshot9", true, false, Names{}, Names{}}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

struct RemovalCase {
  const char* name;
  int level;
  bool snapshotExists;  // the snapshot is there from an earlier run of the job
  // The files left in the backups/ folders of node 0's ks1 and ks2 and node
  // 1's ks1 tables.
  std::map<std::string, std::string> ks1A;
  std::map<std::string, std::string> ks2A;
  std::map<std::string, std::string> ks1B;
  const char* removedLine;  // nullptr: none
  bool backupTime;          // the done report vouches for the node's backup time
};

// What the backups/ folders hold before the job: ks1 of node 0 was truncated
// since its last backup. While the snapshot is taken, a flush adds mc-3 to
// ks1 of node 0 and mc-1's TOC.txt there is written anew.
const std::map<std::string, std::string> kBefore = {
    {"mc-1-big-Data.db", "d1"}, {"mc-1-big-TOC.txt", "t1"}, {".ix/mc-1-big-Data.db", "i1"}};
const std::map<std::string, std::string> kAddedSince = {{"mc-1-big-TOC.txt", "new"},
                                                        {"mc-3-big-Data.db", "d3"}};

class RedundantIncrementalsTest : public TruncationTest,
                                  public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(RedundantIncrementalsTest, GoOnceTheSnapshotExistsButNothingAddedSinceTheListing) {
  const RemovalCase& c = GetParam();
  const std::string ks1A = TableFolder(0, "ks1") + "/backups";
  const std::string ks2A = TableFolder(0, "ks2") + "/backups";
  const std::string ks1B = TableFolder(1, "ks1") + "/backups";
  for (const std::string& folder : {ks1A, ks2A, ks1B}) {
    for (const auto& file : kBefore) {
      ASSERT_NO_FATAL_FAILURE(Write(folder + "/" + file.first, file.second));
    }
  }
  ASSERT_NO_FATAL_FAILURE(Write(TableFolder(0, "ks1") + "/snapshots/" +
                                    Truncated(kBackupTime * 1000 + 1) + "/mc-1-big-Data.db",
                                "d1"));
  priam_->OnRequest("snapshot", [&] {
    std::error_code ec;
    bctest::fs::remove(ks1A + "/mc-1-big-TOC.txt", ec);
    for (const auto& file : kAddedSince) Write(ks1A + "/" + file.first, file.second);
  });
  if (c.snapshotExists) {
    priam_->SetError("snapshot", FXErrorUtil::ErrorWin32(FXLOC, 774, "failed"),
                     "Snapshot " + std::string(kSnapshot) + " already exists.");
  }
  JobArguments job;
  job.level = c.level;
  bctest::Controller& controller = StartController(job);
  CLogCapture log;
  ASSERT_FALSE(Send(Request(2, {Option("LastBackupStatus", Status(true))})).IsError());
  EXPECT_FALSE(controller.collectFileCreationFailed);

  EXPECT_EQ(Files(ks1A), c.ks1A);
  EXPECT_EQ(Files(ks2A), c.ks2A);
  EXPECT_EQ(Files(ks1B), c.ks1B);
  if (c.removedLine) {
    EXPECT_TRUE(log.Contains(c.removedLine)) << c.removedLine;
  } else {
    EXPECT_FALSE(log.Contains("incremental backup files of"));
  }
  EXPECT_EQ(bctest::fs::exists(JR("CassandraIncrementalsToRemove")), !c.backupTime);
  for (size_t i = 0; i < 2; ++i) {
    const App::CassandraNodeStatus status = DoneStatus(controller, i);
    EXPECT_EQ(status.hasBackupTime(), c.backupTime) << i;
    if (c.backupTime) {
      EXPECT_EQ(status.getBackupTime(), controller.backupStartTime);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedundantIncrementalsTest,
    ::testing::Values(
        RemovalCase{"TheTruncatedKeyspaceTakenFull", 2, false, kAddedSince, kBefore, kBefore,
                    "Removed 2 incremental backup files of host1_10.0.1.1 that its snapshot "
                    "12TQsnapshot205 makes redundant",
                    true},
        RemovalCase{"AFullJob",
                    1,
                    false,
                    kAddedSince,
                    {},
                    {},
                    "Removed 5 incremental backup files of host1_10.0.1.1 that its snapshot "
                    "12TQsnapshot205 makes redundant",
                    true},
        RemovalCase{"ASnapshotLeftByAnEarlierRun",
                    2,
                    true,
                    {{"mc-1-big-Data.db", "d1"},
                     {"mc-1-big-TOC.txt", "new"},
                     {"mc-3-big-Data.db", "d3"},
                     {".ix/mc-1-big-Data.db", "i1"}},
                    kBefore,
                    kBefore,
                    nullptr,
                    false}),
    [](const ::testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

}  // namespace
