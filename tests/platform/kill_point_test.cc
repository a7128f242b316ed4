// The kill seam of tests: a process named by TQ_KILL_PROGRAM raises the
// signal on itself at the chosen log line or placed file, and any other
// process, or one whose environment names no point, goes on.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>

#include "platform/base/KillPoint.h"
#include "platform/log/LogWriter.h"

namespace {

// Death tests re-execute this program, which reads the environment afresh.
class KillPointTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override {
    for (const char* name : {"TQ_KILL_PROGRAM", "TQ_KILL_AT_LOG", "TQ_KILL_SIGNAL",
                             "TQ_KILL_AFTER_PLACED_FILES", "TQ_KILL_AFTER_STORED_PIECES"}) {
      ::unsetenv(name);
    }
  }
  static void LogThree(const char* text) {
    for (int i = 0; i < 3; ++i) TQLOG(-1, "%s %d", text, i);
  }
};

TEST_F(KillPointTest, TheNamedProgramDiesAtTheNthLogLineHoldingTheText) {
  ::setenv("TQ_KILL_PROGRAM", program_invocation_short_name, 1);
  ::setenv("TQ_KILL_AT_LOG", "truncated table@2", 1);
  EXPECT_EXIT(
      {
        TQLOG(-1, "Successfully truncated table ks.t");
        fprintf(stderr, "after the first\n");
        TQLOG(-1, "Successfully truncated table ks.u");
        fprintf(stderr, "after the second\n");
        exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "after the first");
}

TEST_F(KillPointTest, AnotherSignalIsSentOnceAndOtherLinesAreLeftAlone) {
  ::setenv("TQ_KILL_PROGRAM", program_invocation_short_name, 1);
  ::setenv("TQ_KILL_AT_LOG", "being appended", 1);
  ::setenv("TQ_KILL_SIGNAL", std::to_string(SIGTERM).c_str(), 1);
  EXPECT_EXIT(
      {
        LogThree("nothing to see");
        TQLOG(-1, "restore settings being appended");
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

TEST_F(KillPointTest, PlacedFilesAndStoredPiecesCountTowardsTheirOwnLimit) {
  struct Case {
    const char* variable;
    void (*count)();
    void (*other)();
  };
  for (const Case& c :
       {Case{"TQ_KILL_AFTER_PLACED_FILES", CKillPoint::PlacedFile, CKillPoint::StoredPiece},
        Case{"TQ_KILL_AFTER_STORED_PIECES", CKillPoint::StoredPiece, CKillPoint::PlacedFile}}) {
    SCOPED_TRACE(c.variable);
    ::setenv("TQ_KILL_PROGRAM", program_invocation_short_name, 1);
    ::setenv(c.variable, "3", 1);
    EXPECT_EXIT(
        {
          c.count();
          c.count();
          // The other point's calls count for nothing here.
          for (int i = 0; i < 5; ++i) c.other();
          fprintf(stderr, "two counted\n");
          c.count();
          exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "two counted");
    ::unsetenv(c.variable);
  }
}

TEST_F(KillPointTest, AProgramNotNamedGoesOn) {
  ::setenv("TQ_KILL_PROGRAM", "tqcass-not-this-one", 1);
  ::setenv("TQ_KILL_AT_LOG", "being appended", 1);
  ::setenv("TQ_KILL_AFTER_PLACED_FILES", "1", 1);
  EXPECT_EXIT(
      {
        TQLOG(-1, "restore settings being appended");
        CKillPoint::PlacedFile();
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
