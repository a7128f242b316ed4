// A keyspace Cassandra truncated since the node's last backup is taken full,
// and a snapshot of a table lists exactly the incremental backups the table
// held before it (removed only later, by the job's post-backup cleanup),
// through a scripted Priam.

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "BackupControllerTestSupport.h"
#include "backup/RedundantIncrementals.h"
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
  bool snapshotExists;          // the snapshot is there from an earlier run of the job
  int64_t truncatedAfterNowMs;  // ks1 of node 0 truncated this long after the files were written
  // The files left in the backups/ folders of node 0's ks1 and ks2 and node
  // 1's ks1 tables once the job's listing is acted on.
  std::map<std::string, std::string> ks1A;
  std::map<std::string, std::string> ks2A;
  std::map<std::string, std::string> ks1B;
  const char* listedLine;  // nullptr: none
  bool backupTime;         // the done report vouches for the node's backup time
};

// What the backups/ folders hold before the job: beside the table's own
// SSTable components, another product's state file and an SSTable of
// another table in the old naming, neither of which is ever listed. While
// the snapshot is taken, a flush adds mc-3 to ks1 of node 0 and mc-1's
// TOC.txt there is written anew.
const std::map<std::string, std::string> kForeign = {{"tool-state.json", "s"},
                                                     {"ks1-other-ka-4-Data.db", "o"}};
const std::map<std::string, std::string> kBefore = {{"mc-1-big-Data.db", "d1"},
                                                    {"mc-1-big-TOC.txt", "t1"},
                                                    {".ix/mc-1-big-Data.db", "i1"},
                                                    {"tool-state.json", "s"},
                                                    {"ks1-other-ka-4-Data.db", "o"}};
const std::map<std::string, std::string> kAddedSince = {{"mc-1-big-TOC.txt", "new"},
                                                        {"mc-3-big-Data.db", "d3"},
                                                        {"tool-state.json", "s"},
                                                        {"ks1-other-ka-4-Data.db", "o"}};

class RedundantIncrementalsTest : public TruncationTest,
                                  public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(RedundantIncrementalsTest, ListedBeforeTheSnapshotRemovedOnlyByTheirListing) {
  const RemovalCase& c = GetParam();
  const std::string ks1A = TableFolder(0, "ks1") + "/backups";
  const std::string ks2A = TableFolder(0, "ks2") + "/backups";
  const std::string ks1B = TableFolder(1, "ks1") + "/backups";
  for (const std::string& folder : {ks1A, ks2A, ks1B}) {
    for (const auto& file : kBefore) {
      ASSERT_NO_FATAL_FAILURE(Write(folder + "/" + file.first, file.second));
    }
  }
  const int64_t nowMs = static_cast<int64_t>(std::time(nullptr)) * 1000;
  ASSERT_NO_FATAL_FAILURE(
      Write(TableFolder(0, "ks1") + "/snapshots/" +
                Truncated(c.truncatedAfterNowMs != 0 ? nowMs + c.truncatedAfterNowMs
                                                     : kBackupTime * 1000 + 1) +
                "/mc-1-big-Data.db",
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

  // The snapshot step removes nothing: the job stores first.
  std::map<std::string, std::string> duringA = kBefore;
  for (const auto& file : kAddedSince) duringA[file.first] = file.second;
  EXPECT_EQ(Files(ks1A), duringA);
  EXPECT_EQ(Files(ks2A), kBefore);
  EXPECT_EQ(Files(ks1B), kBefore);
  if (c.listedLine) {
    EXPECT_TRUE(log.Contains(c.listedLine)) << c.listedLine;
  } else {
    EXPECT_FALSE(log.Contains("incremental backup files of"));
  }
  for (size_t i = 0; i < 2; ++i) {
    const App::CassandraNodeStatus status = DoneStatus(controller, i);
    EXPECT_EQ(status.hasBackupTime(), c.backupTime) << i;
    if (c.backupTime) {
      EXPECT_EQ(status.getBackupTime(), controller.backupStartTime);
    }
  }

  // The listing, as the job's post-backup cleanup acts on it.
  int64_t jobId = 0;
  bool vouched = true;
  std::vector<TQCassandra::CRedundantIncrementals::SEntry> entries;
  if (bctest::fs::exists(JR("CassandraIncrementalsToRemove"))) {
    ASSERT_FALSE(TQCassandra::CRedundantIncrementals::Load(JR("CassandraIncrementalsToRemove"),
                                                           jobId, vouched, entries)
                     .IsError());
    EXPECT_EQ(jobId, 205);
    EXPECT_EQ(vouched, c.backupTime);
    size_t failures = 0;
    TQCassandra::CRedundantIncrementals::Remove(entries, failures);
    EXPECT_EQ(failures, 0u);
  } else {
    EXPECT_TRUE(c.backupTime) << "a job that cannot vouch keeps its listing";
  }
  EXPECT_EQ(Files(ks1A), c.ks1A);
  EXPECT_EQ(Files(ks2A), c.ks2A);
  EXPECT_EQ(Files(ks1B), c.ks1B);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedundantIncrementalsTest,
    ::testing::Values(
        RemovalCase{"TheTruncatedKeyspaceTakenFull", 2, false, 0, kAddedSince, kBefore, kBefore,
                    "Listed 3 incremental backup files of host1_10.0.1.1 that its snapshot "
                    "12TQsnapshot205 makes redundant",
                    true},
        // Entries written before the truncation may hold what it rolled
        // back: until they are gone the next job must take the keyspace
        // full again.
        RemovalCase{"EntriesFromBeforeTheTruncation", 2, false, 3600 * 1000, kAddedSince, kBefore,
                    kBefore,
                    "Listed 3 incremental backup files of host1_10.0.1.1 that its snapshot "
                    "12TQsnapshot205 makes redundant",
                    false},
        RemovalCase{"AFullJob", 1, false, 0, kAddedSince, kForeign, kForeign,
                    "Listed 6 incremental backup files of host1_10.0.1.1 that its snapshot "
                    "12TQsnapshot205 makes redundant",
                    true},
        RemovalCase{"ASnapshotLeftByAnEarlierRun",
                    2,
                    true,
                    0,
                    {{"mc-1-big-Data.db", "d1"},
                     {"mc-1-big-TOC.txt", "new"},
                     {"mc-3-big-Data.db", "d3"},
                     {".ix/mc-1-big-Data.db", "i1"},
                     {"tool-state.json", "s"},
                     {"ks1-other-ka-4-Data.db", "o"}},
                    kBefore,
                    kBefore,
                    nullptr,
                    false}),
    [](const ::testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

// A restore's truncation mark on ks1 of node 0, and one file in that
// table's backups/. The mark as the restore wrote it takes the keyspace full;
// the done report keeps it, with the newest listed file's time, while the
// job's listing holds files its cleanup has yet to remove. A mark a backup
// kept takes the keyspace full again only while a file no newer than its
// time is left (the cleanup did not finish); otherwise the job goes on
// incremental and the mark goes.
struct MarkCase {
  const char* name;
  bool restoresMark;         // as the restore wrote it (status 0, no time)
  int64_t upToPastFileNs;    // a kept mark's time, after the file's time
  bool file;                 // backups/ holds the file
  const char* line;          // the choice's line for ks1 (nullptr: not full)
  int64_t keptUpToPastFile;  // the mark kept, its time after the file's; -1: gone
};

constexpr int64_t kFileTimeNs = 1700000000123456789;

class TruncationMarkTest : public TruncationTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(TruncationMarkTest, StaysUntilTheFilesFromBeforeTheTruncationAreGone) {
  const MarkCase& c = GetParam();
  App::CassandraLastBackupStatus last;
  ASSERT_EQ(last.unserialize(Status(true)), 0);
  std::vector<App::CassandraNodeStatus> nodes = last.getNodeStatuses();
  std::vector<App::CassandraKeyspaceStatus> keyspaces = nodes[0].getKeyspaceStatuses();
  keyspaces[0].setStatus(c.restoresMark ? 0 : 1);
  keyspaces[0].setTruncatedByRestore(9);
  if (!c.restoresMark) keyspaces[0].setRolledBackUpTo(kFileTimeNs + c.upToPastFileNs);
  nodes[0].setKeyspaceStatuses(keyspaces);
  last.setNodeStatuses(nodes);
  std::string xml;
  ASSERT_EQ(last.serialize(xml), 0);

  const std::string file = TableFolder(0, "ks1") + "/backups/mc-4-big-Data.db";
  if (c.file) {
    ASSERT_NO_FATAL_FAILURE(Write(file, "d4"));
    const struct timespec times[2] = {{kFileTimeNs / 1000000000, kFileTimeNs % 1000000000},
                                      {kFileTimeNs / 1000000000, kFileTimeNs % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  JobArguments job;
  job.level = 2;
  bctest::Controller& controller = StartController(job);
  CLogCapture log;
  ASSERT_FALSE(Send(Request(2, {Option("LastBackupStatus", xml)})).IsError());
  EXPECT_FALSE(controller.collectFileCreationFailed);
  EXPECT_EQ(controller.fullKeyspaces[InstanceName(0)], c.line ? Names{"ks1"} : Names{});
  EXPECT_EQ(controller.fullKeyspaces[InstanceName(1)], Names{});
  if (c.line) {
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
  }

  const App::CassandraNodeStatus done = DoneStatus(controller, 0);
  const std::vector<App::CassandraKeyspaceStatus> doneKeyspaces = done.getKeyspaceStatuses();
  ASSERT_EQ(doneKeyspaces.size(), 4u);
  const App::CassandraKeyspaceStatus& ks1 = doneKeyspaces[0];
  EXPECT_EQ(ks1.getStatus(), 1);
  EXPECT_EQ(ks1.hasTruncatedByRestore(), c.keptUpToPastFile >= 0);
  if (c.keptUpToPastFile >= 0) {
    EXPECT_EQ(ks1.getTruncatedByRestore(), 9);
    EXPECT_EQ(ks1.getRolledBackUpTo(), kFileTimeNs + c.keptUpToPastFile);
    EXPECT_TRUE(log.Contains("Keyspace ks1 of " + InstanceName(0) +
                             ": the truncation by restore job 9 stays recorded"));
  }
  for (const auto& keyspace : DoneStatus(controller, 1).getKeyspaceStatuses()) {
    EXPECT_FALSE(keyspace.hasTruncatedByRestore()) << keyspace.getKeyspaceName();
  }
}

const char* const kMarkedFull =
    "keyspace ks1 was truncated by restore job 9 since its last backup, taking FULL";
const char* const kLeftFull =
    "keyspace ks1: incremental backup files from before restore job 9 truncated it are still in "
    "backups/, taking FULL";

INSTANTIATE_TEST_SUITE_P(
    Cases, TruncationMarkTest,
    ::testing::Values(MarkCase{"TheRestoresMarkWithAFile", true, 0, true, kMarkedFull, 0},
                      MarkCase{"TheRestoresMarkWithNoFile", true, 0, false, kMarkedFull, -1},
                      MarkCase{"AKeptMarkWithAFileOfItsTime", false, 0, true, kLeftFull, 0},
                      MarkCase{"AKeptMarkWithAnOlderFile", false, 5000, true, kLeftFull, 5000},
                      MarkCase{"AKeptMarkWithOnlyANewerFile", false, -1, true, nullptr, -1},
                      MarkCase{"AKeptMarkWithNoFile", false, 0, false, nullptr, -1}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

// The names of a table's own SSTable components, in both shapes, and what
// is not one: only those are ever listed or removed.
TEST(RedundantIncrementalsNames, OnlyTheTablesOwnSSTableComponents) {
  struct Case {
    const char* name;
    bool own;
  } cases[] = {
      {"nb-1-big-Data.db", true},
      {"mc-12-big-TOC.txt", true},
      {"nb-3-big-SAI+aa+idx+Data.db", true},
      {"ks-t-ka-7-Data.db", true},
      {"ks-t.idx-ka-7-Data.db", true},  // the table's secondary index
      {"ks-other-ka-7-Data.db", false},
      {"ks2-t-ka-7-Data.db", false},
      {"ks-t.-ka-7-Data.db", false},
      {"nb-1-big-notes.txt", false},
      {"nb-x-big-Data.db", false},
      {"state.json", false},
      {"Data.db", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TQCassandra::CRedundantIncrementals::IsTableComponent(c.name, "ks", "t-0123"), c.own)
        << c.name;
    EXPECT_EQ(
        TQCassandra::CRedundantIncrementals::IsBackupsComponent("/d/ks/t-0123/backups", c.name),
        c.own)
        << c.name;
  }
  // Only a table's backups folder or an index folder in it holds them.
  EXPECT_TRUE(TQCassandra::CRedundantIncrementals::IsBackupsComponent("/d/ks/t-0123/backups/.i",
                                                                      "nb-1-big-Data.db"));
  EXPECT_FALSE(
      TQCassandra::CRedundantIncrementals::IsBackupsComponent("/d/ks/t-0123", "nb-1-big-Data.db"));
  EXPECT_FALSE(TQCassandra::CRedundantIncrementals::IsBackupsComponent("/d/ks/t-0123/backups/a/b",
                                                                       "nb-1-big-Data.db"));
}

// A listing reads back as written, whatever its paths hold; a file of
// another shape reads as no job and no entries.
TEST(RedundantIncrementalsListing, ReadsBackAsWrittenAndNothingOfAnotherShape) {
  simtest::TempDir dir;
  const std::string path = dir.Sub("listing");
  std::vector<TQCassandra::CRedundantIncrementals::SEntry> entries(2);
  entries[0].folder = "/d 1/k%s/t-1/backups";
  entries[0].name = "nb-1-big-Data.db";
  entries[0].device = 7;
  entries[0].inode = 12345678901ull;
  entries[0].size = 42;
  entries[0].mtimeNs = 1700000000123456789ll;
  entries[1].folder = "/d/ks/t-1/backups/.i|x";
  entries[1].name = "nb-2-big-TOC.txt";
  ASSERT_FALSE(TQCassandra::CRedundantIncrementals::Save(path, 205, false, entries).IsError());
  int64_t job = 0;
  bool vouch = true;
  std::vector<TQCassandra::CRedundantIncrementals::SEntry> read;
  ASSERT_FALSE(TQCassandra::CRedundantIncrementals::Load(path, job, vouch, read).IsError());
  EXPECT_EQ(job, 205);
  EXPECT_FALSE(vouch);
  ASSERT_EQ(read.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read[i].folder, entries[i].folder);
    EXPECT_EQ(read[i].name, entries[i].name);
    EXPECT_EQ(read[i].device, entries[i].device);
    EXPECT_EQ(read[i].inode, entries[i].inode);
    EXPECT_EQ(read[i].size, entries[i].size);
    EXPECT_EQ(read[i].mtimeNs, entries[i].mtimeNs);
  }
  for (const char* text : {"", "205\n", "205 1 x\n", "x 1\n", "205 1\n7 1 2\n",
                           "205 1\n7 1 2 3 relative/nb-1-big-Data.db\n"}) {
    std::string error;
    ASSERT_TRUE(TqSim::WriteTextFile(path, text, error)) << error;
    ASSERT_FALSE(TQCassandra::CRedundantIncrementals::Load(path, job, vouch, read).IsError());
    EXPECT_EQ(job, 0) << text;
    EXPECT_FALSE(vouch) << text;
    EXPECT_TRUE(read.empty()) << text;
  }
}

}  // namespace
