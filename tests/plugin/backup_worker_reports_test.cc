// The backup controller's start-up and done reports: what each start-up
// report carries, the node's backup time and per-keyspace status, keyspaces
// whose files failed in the workers, and the reports that carry nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "BackupControllerTestSupport.h"
#include "backup/CassandraBackupWorker.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/log/LogWriter.h"
#include "platform/objectops/InMemoryDataStream.h"
#include "sim/lib/SimTableDir.h"

namespace {

using bctest::JobArguments;
using bctest::Option;
using Values = std::vector<std::pair<std::string, std::string>>;

// The event id under which a keyspace backup failure is journaled; the tests look it up by this
// value.
constexpr uint32_t kKeyspaceBackupFailed = 0x60003D1;

// Flattens a report's name/value list into pairs, keeping the report's order.
Values ValuesOf(const std::vector<DistributedQEL::DINameValue>& list) {
  Values values;
  for (const auto& v : list) values.emplace_back(v.getName(), v.getValue());
  return values;
}

// Keyspace name and status per instance, from a done report's status text.
std::vector<std::pair<std::string, Values>> StatusOf(const std::string& xml) {
  App::CassandraLastBackupStatus status;
  // A parse failure is reported, but the loop below still runs on whatever was parsed.
  EXPECT_EQ(status.unserialize(xml), 0) << xml;
  std::vector<std::pair<std::string, Values>> out;
  for (const auto& node : status.getNodeStatuses()) {
    Values keyspaces;
    for (const auto& k : node.getKeyspaceStatuses()) {
      EXPECT_TRUE(k.hasStatus());
      keyspaces.emplace_back(k.getKeyspaceName(), std::to_string(k.getStatus()));
    }
    out.emplace_back(node.getInstanceName(), keyspaces);
  }
  return out;
}

// Lists ks1..ks4 with `status`, except that the keyspace named `failed` gets `failedStatus`; for
// example, AllKeyspaces("1", "ks2") gives ks1 1, ks2 0, ks3 1, ks4 1, and the default empty name
// matches none.
Values AllKeyspaces(const std::string& status, const std::string& failed = "",
                    const std::string& failedStatus = "0") {
  Values keyspaces;
  for (const char* name : {"ks1", "ks2", "ks3", "ks4"})
    keyspaces.emplace_back(name, name == failed ? failedStatus : status);
  return keyspaces;
}

class Reports : public bctest::ScriptedControllerTest {
 protected:
  // Collects the controller's extra startup values and expects field 9 to be set on every report.
  Values Startup() {
    DistributedQEL::ControllerStartup report;
    EXPECT_FALSE(controller_->SetAdditionalStartupValues(report).IsError());
    EXPECT_TRUE(report.isSet(9));
    return ValuesOf(report.getValues());
  }
  DistributedQEL::ControllerDone Done() {
    DistributedQEL::ControllerDone report;
    EXPECT_FALSE(controller_->SetAdditionalCtrlDoneValues(report).IsError());
    return report;
  }
  // The instance of node 1 has a Priam that does not start.
  void SecondPriamFails() {
    // The error is tied to node 1's configuration directory, so node 0's Priam still starts.
    priam_->SetStartError(FXErrorUtil::ErrorWin32(FXLOC, 1627, "no JVM"),
                          cluster_.nodes[1].confDir);
  }
};

TEST_F(Reports, TheFirstStartupReportOnlyAnnouncesTheController) {
  bctest::Controller& controller = StartController(JobArguments());
  CLogCapture log;
  EXPECT_EQ(Startup(), (Values{{"CassandraStartup", "y"}}));
  EXPECT_TRUE(log.Contains("Setting CassandraStartup on startup message"));
  // The first report marks the startup as sent, which is why the next report is empty.
  EXPECT_TRUE(controller.Config()->startupSent);
  // A later report before any request carries nothing.
  EXPECT_EQ(Startup(), Values{});
}

// "CreateCollectFiles" = "n": the failed instance, no collect-file range; the
// done report gives backup time 0 and status 1 for each keyspace of the
// instance whose Priam runs.
TEST_F(Reports, ASkippingNodeReportsItsFailedInstanceAndNoCollectFiles) {
  SecondPriamFails();
  bctest::Controller& controller = StartController(JobArguments());
  EXPECT_EQ(Startup(), (Values{{"CassandraStartup", "y"}}));
  ASSERT_FALSE(Send(Request(2, {Option("CreateCollectFiles", "n")})).IsError());
  ASSERT_TRUE(controller.collectFilesSkipped);
  CLogCapture log;
  // Each failed instance name is followed by a comma, the last one included.
  EXPECT_EQ(Startup(), (Values{{"FailedInstances", InstanceName(1) + ","}}));
  EXPECT_TRUE(log.Contains("Priam not initialized or not started on " + InstanceName(1) +
                           ". Adding to failed instances list"));

  DistributedQEL::ControllerDone done = Done();
  Values values = ValuesOf(done.getValues());
  ASSERT_EQ(values.size(), 3u);
  // The done values come in a fixed order: the backup time, then the keyspace status, then the
  // keyspaces taken full.
  EXPECT_EQ(values[0], (std::pair<std::string, std::string>{"CassandraNodeBackupTime", "0"}));
  EXPECT_EQ(values[2], (std::pair<std::string, std::string>{"CassandraKeyspacesTakenFull", ""}));
  EXPECT_EQ(values[1].first, "CassandraKeyspaceStatus");
  EXPECT_EQ(StatusOf(values[1].second),
            (std::vector<std::pair<std::string, Values>>{{InstanceName(0), AllKeyspaces("1")}}));
  EXPECT_TRUE(log.Contains("Priam not initialized or not started on " + InstanceName(1) +
                           ". Backup was skipped"));
  // A skipped node's instance does not count as a keyspace failure.
  EXPECT_FALSE(CEventJournal::Instance().Has(kKeyspaceBackupFailed));
}

TEST_F(Reports, EveryFailedInstanceIsListedInOrderWithItsComma) {
  // Without a configuration directory the error applies to both instances, so both are listed in
  // instance order.
  priam_->SetStartError(FXErrorUtil::ErrorWin32(FXLOC, 1627, "no JVM"));
  StartController(JobArguments());
  Startup();
  Send(Request(2, {Option("CreateCollectFiles", "n")}));
  EXPECT_EQ(Startup(),
            (Values{{"FailedInstances", InstanceName(0) + "," + InstanceName(1) + ","}}));
}

// Once the collect files exist, every later report carries their range.
TEST_F(Reports, LaterReportsCarryTheCollectFileRange) {
  bctest::Controller& controller = StartController(JobArguments());
  Startup();
  ASSERT_FALSE(Send(Request(2, {})).IsError());
  const uint32_t count = controller.Config()->getCollectFileCount();
  ASSERT_GT(count, 0u);
  CLogCapture log;
  const Values expected = {{"CollectFileCount", std::to_string(count)}, {"CollectFileStart", "5"}};
  EXPECT_EQ(Startup(), expected);
  // The range is repeated on each later report, not sent once.
  EXPECT_EQ(Startup(), expected);
  EXPECT_TRUE(log.Contains("Setting Cassandra collect file details on startup message"));
}

// A collect-file count or a first number of 0 leaves both out.
TEST_F(Reports, NoRangeWithoutBothNumbers) {
  bctest::Controller& controller = StartController(JobArguments());
  Startup();
  // Each pair is (count, start): a zero in either field, or in both, suppresses the range.
  for (auto numbers : {std::pair<uint32_t, uint32_t>{0, 5}, {4, 0}, {0, 0}}) {
    controller.Config()->setCollectFileCount(numbers.first);
    controller.Config()->setCollectFileStart(numbers.second);
    EXPECT_EQ(Startup(), Values{});
  }
}

// A failing file in a worker: its keyspace line reaches the failures list,
// and the done report gives that keyspace status 0 and raises the event.
TEST_F(Reports, AKeyspaceWhoseFileFailedInAWorkerIsReportedFailed) {
  // The scripted Priam takes no snapshot: the job's snapshot is made here.
  for (size_t node : {0u, 1u}) {
    for (const auto& table : TableDirs(node)) {
      std::string error;
      // Each table of both nodes gets the job's snapshot, so the worker has snapshot files to
      // read.
      ASSERT_TRUE(TqSim::SimTableDir(table, "mc").Snapshot(bctest::kSnapshot, "schema", error))
          << error;
    }
  }
  bctest::Controller& controller = StartController(JobArguments());
  Startup();
  ASSERT_FALSE(Send(Request(2, {})).IsError());
  ASSERT_FALSE(controller.collectFileCreationFailed);
  ASSERT_GT(controller.backupStartTime, 0);

  MultiNodeBackupOps::CBackupWorkerParamsPtr params;
  ASSERT_FALSE(controller.GetBackupWorkerParams(params).IsError());
  ASSERT_FALSE(controller.InitializeBackupWorkerParams(params).IsError());
  MultiNodeBackupOps::IBackupWorkerPtr worker;
  DistributedQEL::StreamInfo streamInfo;
  streamInfo.setStreamNumber(1);
  ASSERT_FALSE(controller.GetBackupWorker(worker, &streamInfo).IsError());
  boost::shared_ptr<OBJECTOPSAPI::CInMemoryDataStream> stream(
      new OBJECTOPSAPI::CInMemoryDataStream());
  // One snapshot file of ks2 on the first instance cannot be read.
  std::string failing;
  for (const auto& entry : ExpectedEntries({0, 1}, bctest::FromSnapshot)) {
    // Picks the first snapshot file of ks2 under node 0's first data directory.
    if (entry.find(cluster_.nodes[0].dataDirs[0] + "/ks2/") == 0 &&
        entry.find("/snapshots/") != std::string::npos) {
      failing = entry;
      break;
    }
  }
  ASSERT_FALSE(failing.empty());
  // The in-memory stream returns this error only for the chosen file.
  stream->FailItem(failing, FXErrorUtil::ErrorWin32(FXLOC, 1117, "Media error"));
  ASSERT_FALSE(worker->Initialize(params).IsError());
  ASSERT_FALSE(worker->SetupPipeline(stream).IsError());

  const int first = 5;
  const int count = static_cast<int>(controller.Config()->getCollectFileCount());
  int failedTasks = 0;
  for (int number = first; number < first + count; ++number) {
    const std::string file = JR("CollectTot" + std::to_string(number) + ".tqf");
    // Each collect file is backed up in turn, numbered from 5 with status text "number|-1".
    CQiError error = worker->DoBackup(file, number, std::to_string(number) + "|-1", "stream 1");
    if (error.IsError()) {
      ++failedTasks;
      EXPECT_TRUE(FXErrorUtil::IsWin32(error, 774));
      EXPECT_EQ(error.GetMessage(), "Failed to backup some files in file " + file);
    }
  }
  // Only the collect file that holds the failing entry fails; the others succeed.
  EXPECT_EQ(failedTasks, 1);
  // The worker writes one line to Failures.tqf: the instance name and the keyspace.
  EXPECT_EQ(simtest::ReadFile(JR("Failures.tqf")), InstanceName(0) + " ks2\n");

  CLogCapture log;
  Values values = ValuesOf(Done().getValues());
  ASSERT_EQ(values.size(), 3u);
  // The node's backup time is the controller's recorded start time.
  EXPECT_EQ(values[0], (std::pair<std::string, std::string>{
                           "CassandraNodeBackupTime", std::to_string(controller.backupStartTime)}));
  EXPECT_EQ(values[2], (std::pair<std::string, std::string>{"CassandraKeyspacesTakenFull", ""}));
  EXPECT_EQ(StatusOf(values[1].second), (std::vector<std::pair<std::string, Values>>{
                                            {InstanceName(0), AllKeyspaces("1", "ks2")},
                                            {InstanceName(1), AllKeyspaces("1")}}));
  EXPECT_TRUE(log.Contains("Sending keyspace backup status"));
  auto events = CEventJournal::Instance().Find(kKeyspaceBackupFailed);
  ASSERT_EQ(events.size(), 1u);
  // The failure is raised once, as a major event, with the keyspaces and nodes text followed by
  // the client name.
  EXPECT_EQ(events[0].severity, CEventJournal::kMajor);
  EXPECT_EQ(events[0].args,
            (std::vector<std::string>{" backing up keyspaces ks2 on node " + InstanceName(0),
                                      bctest::kClient}));
}

// Lines of exactly two fields count, each failed keyspace once; the event
// names every one, instances in ascending order. A keyspace taken full is
// listed as started only where none of its files failed.
TEST_F(Reports, TheFailuresListDecidesTheStatusAndTheEvent) {
  bctest::Controller& controller = StartController(JobArguments());
  Startup();
  ASSERT_FALSE(Send(Request(2, {Option("CreateCollectFiles", "n")})).IsError());
  // Both ks1 and ks2 were taken full on instance 0, and ks3 on instance 1.
  controller.fullKeyspaces = {{InstanceName(0), {"ks1", "ks2"}}, {InstanceName(1), {"ks3"}}};
  // Counted lines: instance 1 ks3 and instance 0 ks1, the duplicate counted once. The single-field
  // "ks2" line, the empty line and the three-field ks4 line are ignored.
  simtest::WriteFile(JR("Failures.tqf"), InstanceName(1) + " ks3\n" + InstanceName(0) + " ks1\n" +
                                             InstanceName(0) + " ks1\nks2\n\n" + InstanceName(0) +
                                             " ks4 extra\n");
  Values values = ValuesOf(Done().getValues());
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(StatusOf(values[1].second), (std::vector<std::pair<std::string, Values>>{
                                            {InstanceName(0), AllKeyspaces("1", "ks1")},
                                            {InstanceName(1), AllKeyspaces("1", "ks3")}}));
  EXPECT_EQ(values[2], (std::pair<std::string, std::string>{"CassandraKeyspacesTakenFull",
                                                            InstanceName(0) + "/ks2\n"}));
  auto events = CEventJournal::Instance().Find(kKeyspaceBackupFailed);
  ASSERT_EQ(events.size(), 1u);
  // The file lists instance 1 first, yet the event names instance 0 before instance 1.
  EXPECT_EQ(events[0].args[0], " backing up keyspaces ks1 on node " + InstanceName(0) +
                                   ", ks3 on node " + InstanceName(1));
}

// Failed collect files or a commit-log job: the done report carries nothing.
TEST_F(Reports, NoStatusAfterFailedCollectFilesOrForACommitLogJob) {
  const struct {
    bool failed;
    bool commitLog;
    const char* line;
  } cases[] = {
      {true, false,
       "Not sending backup status. CassandraCreateCollectFileFailed: 1 CommitLogBackupJob: 0"},
      {false, true,
       "Not sending backup status. CassandraCreateCollectFileFailed: 0 CommitLogBackupJob: 1"},
      {true, true,
       "Not sending backup status. CassandraCreateCollectFileFailed: 1 CommitLogBackupJob: 1"},
  };
  bctest::Controller& controller = StartController(JobArguments());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    controller.collectFileCreationFailed = c.failed;
    controller.Config()->commitLogJob = c.commitLog;
    CLogCapture log;
    DistributedQEL::ControllerDone done = Done();
    // When the report is withheld, field 6 of the done report is left unset in every case.
    EXPECT_FALSE(done.isSet(6));
    EXPECT_TRUE(log.Contains(c.line));
  }

  // A request that fails on the way (the flush) leaves the done report empty.
  controller_->uninitializePriam();
  controller_.reset();
  priam_->SetError("flush", FXErrorUtil::ErrorWin32(FXLOC, 774, "down"), "");
  StartController(JobArguments());
  // The request itself returns success; the flush failure only shows as collectFileCreationFailed.
  EXPECT_FALSE(Send(Request(2, {})).IsError());
  ASSERT_TRUE(controller_->collectFileCreationFailed);
  EXPECT_FALSE(Done().isSet(6));
}

// A controller whose configuration is not the plug-in's.
TEST(ReportsWithoutConfiguration, AreRefused) {
  // The plug-in's controller is given the generic multi-node configuration rather than the
  // Cassandra one.
  TQCassandra::CassandraBackupController controller;
  controller.setClientConfig(DistributedQEL::CClientConfigPtr(
      new MultiNodeBackupOps::MultiNodeBackupOpsControllerClientConfig()));
  DistributedQEL::ControllerStartup startup;
  DistributedQEL::ControllerDone done;
  DistributedQEL::TaskInfo task;
  bool flag = false;
  // Each of these three entry points checks the configuration type first and refuses the same way.
  for (CQiError error :
       {controller.SetAdditionalStartupValues(startup),
        controller.SetAdditionalCtrlDoneValues(done), controller.OnTask(&task, flag)}) {
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, 87));
    EXPECT_EQ(error.GetMessage(), "NULL CassandraControllerClientConfig");
  }
  MultiNodeBackupOps::CBackupWorkerParamsPtr params;
  // Getting the worker parameters succeeds; the configuration check comes when they are
  // initialized.
  ASSERT_FALSE(controller.GetBackupWorkerParams(params).IsError());
  CQiError error = controller.InitializeBackupWorkerParams(params);
  EXPECT_TRUE(FXErrorUtil::IsWin32(error, 1359));
  EXPECT_EQ(error.GetMessage(), "Unable to get CassandraControllerClientConfig object.");
  MultiNodeBackupOps::IBackupWorkerPtr worker;
  EXPECT_TRUE(FXErrorUtil::IsWin32(controller.GetBackupWorker(worker, nullptr), 87));
  // Even though the call fails, a CassandraBackupWorker is still handed back.
  EXPECT_TRUE(boost::dynamic_pointer_cast<CassandraBackupWorker>(worker));
}

}  // namespace
