// The point-in-time node controller's start: the commit-log entries of the
// node start payload (restore command, point in time in Cassandra's
// unpadded form, backup reference time) and the workers it hands out.

#include <gtest/gtest.h>

#include "RestoreControllerFixture.h"
#include "logrestore/CassandraLogRestoreWorker.h"
#include "logrestore/CassandraLogRestoresController.h"

namespace rctest {
namespace {

using TQCassandra::CCassandraLogRestoreController;

// Re-exposes the controller's protected restoreCommand, cassandraPointInTime and backupRefTime
// fields through using-declarations, so the tests can read what processNodeInit stored; it adds no
// behaviour of its own.
class LogProbe : public CCassandraLogRestoreController {
 public:
  using CCassandraLogRestoreController::backupRefTime;
  using CCassandraLogRestoreController::cassandraPointInTime;
  using CCassandraLogRestoreController::restoreCommand;
};

// Each case turns seconds since 1970 (UTC) into "year:month:day hour:minute:second" with no zero
// padding: 1609459205 is 00:00:05 on 1 January 2021 and reads "2021:1:1 0:0:5", and 951782400
// checks a leap day. The case -1 shows that a time before 1970 falls back to the previous day and
// is not refused.
TEST(LogRestorePointInTime, FieldsAreUtcAndNeverPadded) {
  struct Case {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970:1:1 0:0:0"},          {5, "1970:1:1 0:0:5"},
      {1609459205, "2021:1:1 0:0:5"}, {1700000000, "2023:11:14 22:13:20"},
      {951782400, "2000:2:29 0:0:0"}, {-1, "1969:12:31 23:59:59"},
  };
  for (const Case& c : cases) {
    // CassandraPointInTime is called as a static member, so no controller or payload is needed for
    // these cases.
    EXPECT_EQ(CCassandraLogRestoreController::CassandraPointInTime(c.seconds), c.text) << c.seconds;
  }
  // A time the calendar cannot hold gives no text rather than a wrong one.
  EXPECT_EQ(CCassandraLogRestoreController::CassandraPointInTime(INT64_MAX), "");
}

// Builds node start payloads and runs a fresh LogProbe through processNodeInit. The probe is kept
// in log_, so the reference InitLog returns stays valid until the next InitLog or TearDown.
class LogRestoreInit : public RestoreControllerTest {
 protected:
  // This machine's node restored onto itself in place.
  DistributedQEL::NodeInit LogPayload(
      const std::vector<std::pair<std::string, std::string>>& entries) {
    const std::string data = DataDir("data");
    // The node is its own source and target, so the mapping is an in-place restore of one node
    // with a single data directory.
    App::CassandraNode node = Node(kClient, 3, ConfDir("conf", {data}), data);
    DistributedQEL::NodeInit init = Payload({Mapping(node, node)}, TableMetadata({}));
    // The base payload's values are read, extended and written back with setValues, so the
    // commit-log entries follow every entry the base payload already holds.
    std::vector<DistributedQEL::DINameValue> values = init.getValues();
    for (const auto& entry : entries) values.emplace_back(entry.first, entry.second);
    init.setValues(values);
    return init;
  }

  LogProbe& InitLog(const Arguments& arguments, const DistributedQEL::NodeInit& init) {
    log_.reset(new LogProbe());
    CProgramArgumentsPtr parsed;
    EXPECT_FALSE(CProgramArguments::Parse(arguments.Line(), parsed).IsError());
    log_->setProgramArguments(parsed);
    // processNodeInit takes a pointer, so a local copy is passed and the caller's payload is left
    // as it was given.
    DistributedQEL::NodeInit copy = init;
    CQiError error = log_->processNodeInit(&copy);
    EXPECT_FALSE(error.IsError()) << error.AsString(2);
    return *log_;
  }

  // log_ is reset before the base TearDown runs, so the controller is destroyed while the
  // fixture's environment still exists.
  void TearDown() override {
    log_.reset();
    RestoreControllerTest::TearDown();
  }

  std::unique_ptr<LogProbe> log_;
};

// The default Arguments run with recover. Each payload entry lands in its field, and
// CommitLogRestoreTime 1609459205 is stored in Cassandra's unpadded form.
TEST_F(LogRestoreInit, WithRecoverThePayloadGivesCommandPointInTimeAndReferenceTime) {
  LogProbe& c = InitLog(Arguments(), LogPayload({{"BackupReferenceTime", "1609459100"},
                                                 {"CommitLogRestoreCmd", "/bin/cp"},
                                                 {"CommitLogRestoreTime", "1609459205"}}));
  EXPECT_EQ(c.restoreCommand, "/bin/cp");
  EXPECT_EQ(c.cassandraPointInTime, "2021:1:1 0:0:5");
  EXPECT_EQ(c.backupRefTime, 1609459100);
}

// A trailing "\r\n" after the number is tolerated: the value still reads as 1609459100.
TEST_F(LogRestoreInit, AReferenceTimeWithItsLineEndIsStillItsNumber) {
  LogProbe& c = InitLog(Arguments(), LogPayload({{"BackupReferenceTime", "1609459100\r\n"}}));
  EXPECT_EQ(c.backupRefTime, 1609459100);
}

// "12abc" reads as 0, not as 12, so a partly numeric text counts as no number; "soon" also reads
// as 0, which gives the epoch "1970:1:1 0:0:0".
TEST_F(LogRestoreInit, TextsThatAreNoNumberReadAsZero) {
  LogProbe& c = InitLog(Arguments(), LogPayload({{"BackupReferenceTime", "12abc"},
                                                 {"CommitLogRestoreCmd", "/bin/cp"},
                                                 {"CommitLogRestoreTime", "soon"}}));
  EXPECT_EQ(c.cassandraPointInTime, "1970:1:1 0:0:0");
  EXPECT_EQ(c.backupRefTime, 0);
}

// With recover off, all three fields keep their empty or zero defaults even though the payload
// carries the entries.
TEST_F(LogRestoreInit, WithoutRecoverTheCommitLogEntriesAreIgnored) {
  Arguments arguments;
  arguments.recover = 0;
  LogProbe& c = InitLog(arguments, LogPayload({{"BackupReferenceTime", "1609459100"},
                                               {"CommitLogRestoreCmd", "/bin/cp"},
                                               {"CommitLogRestoreTime", "1609459205"}}));
  EXPECT_EQ(c.restoreCommand, "");
  EXPECT_EQ(c.cassandraPointInTime, "");
  EXPECT_EQ(c.backupRefTime, 0);
}

TEST_F(LogRestoreInit, AFailedRestoreSetUpIsReturned) {
  log_.reset(new LogProbe());
  CProgramArgumentsPtr parsed;
  // This parsed line ("-j 77") makes processNodeInit fail, and no restore command is stored once
  // it has failed.
  ASSERT_FALSE(CProgramArguments::Parse("-j 77", parsed).IsError());
  log_->setProgramArguments(parsed);
  DistributedQEL::NodeInit init = LogPayload({{"CommitLogRestoreCmd", "/bin/cp"}});
  EXPECT_TRUE(log_->processNodeInit(&init).IsError());
  EXPECT_EQ(log_->restoreCommand, "");
}

// The data phase took the source's tokens and restored the data; the
// commit-log phase must not take them again, whatever Priam would answer.
TEST_F(LogRestoreInit, TheTokenRuleIsNotAppliedAgainAndNoDataDirectoryIsEmptied) {
  // Priam is scripted to answer a token replacement or a stop with success, so the check below
  // shows that no such request was made, not that one failed.
  priam_->SetReply("ReplaceTokens", "Tokens replaced");
  priam_->SetReply("stop", "Success");
  const std::string d1 = DataDir("d1"), d2 = DataDir("d2");
  const std::string conf = ConfDir("conf", {d1});
  // A different source node (node9) is mapped onto this machine's client with two data directories
  // joined by ";", which is the set-up in which the data phase takes the source's tokens.
  DistributedQEL::NodeInit init =
      Payload({Mapping(Node("node9", 9, "/c9", "", "5"), Node(kClient, 3, conf, d1 + ";" + d2))},
              TableMetadata({}));
  std::vector<DistributedQEL::DINameValue> values = init.getValues();
  values.emplace_back("CommitLogRestoreCmd", "/bin/cp");
  values.emplace_back("CommitLogRestoreTime", "1609459205");
  init.setValues(values);
  InitLog(Arguments(), init);
  // No token request: only the read of Cassandra's run ("info").
  for (const auto& r : priam_->AllRequests()) EXPECT_EQ(r.resource, "info");
  // The SSTables in both data directories remain, so neither directory was emptied.
  EXPECT_TRUE(fs::exists(d1 + "/ks1/t1-0a1b/mc-1-big-Data.db"));
  EXPECT_TRUE(fs::exists(d2 + "/ks1/t1-0a1b/mc-1-big-Data.db"));
  // No sleep was recorded, so the controller never waited for a stop or a restart.
  EXPECT_TRUE(sleeps_.Sleeps().empty());
}

// GetRestoreWorker hands out a CCassandraLogRestoreWorker, and that worker carries the backup
// reference time read from the payload.
TEST_F(LogRestoreInit, WorkersCarryTheBackupReferenceTime) {
  LogProbe& c = InitLog(Arguments(), LogPayload({{"BackupReferenceTime", "1609459100"}}));
  DistributedQEL::IRestoreWorkerPtr worker;
  ASSERT_FALSE(c.GetRestoreWorker(worker).IsError());
  auto* logWorker = dynamic_cast<TQCassandra::CCassandraLogRestoreWorker*>(worker.get());
  ASSERT_NE(logWorker, nullptr);
  EXPECT_EQ(logWorker->getBackupRefTime(), 1609459100);
}

}  // namespace
}  // namespace rctest
