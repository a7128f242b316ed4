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
  // A regular expression that matches `text` as it is.
  static std::string Literally(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (std::string(".[]{}()\\*+?^$|").find(c) != std::string::npos) out += '\\';
      out += c;
    }
    return out;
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

// A signal is a number or a name, with or without "SIG", in either case.
TEST_F(KillPointTest, TheSignalIsANumberOrAName) {
  struct Case {
    const char* value;
    int signal;
  };
  for (const Case& c :
       {Case{"15", SIGTERM}, Case{"TERM", SIGTERM}, Case{"SIGTERM", SIGTERM}, Case{"term", SIGTERM},
        Case{"INT", SIGINT}, Case{"SIGKILL", SIGKILL}, Case{"9", SIGKILL}, Case{"HUP", SIGHUP}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(CKillPoint::SignalOf(c.value), c.signal);
  }
  for (const char* none : {"", "0", "65", "-15", "TERMS", "SIG", "15x", "SIGTERM "}) {
    EXPECT_EQ(CKillPoint::SignalOf(none), 0) << '"' << none << '"';
  }
  // The program is stopped with the signal named, not killed.
  ::setenv("TQ_KILL_PROGRAM", program_invocation_short_name, 1);
  ::setenv("TQ_KILL_AT_LOG", "being appended", 1);
  ::setenv("TQ_KILL_SIGNAL", "TERM", 1);
  EXPECT_EXIT({ TQLOG(-1, "restore settings being appended"); }, ::testing::KilledBySignal(SIGTERM),
              "");
}

// A value the seam cannot read is refused, never taken for another: the named
// program says why and exits with status 2 at its first point, before the
// point it would have reached.
TEST_F(KillPointTest, AValueItCannotReadIsRefused) {
  struct Case {
    const char* variable;
    const char* value;
    const char* says;
  } cases[] = {
      {"TQ_KILL_SIGNAL", "TERMS",
       "TQ_KILL_SIGNAL=TERMS: not a signal (a number from 1 to 64 or a name such as TERM)"},
      {"TQ_KILL_SIGNAL", "0", "TQ_KILL_SIGNAL=0: not a signal"},
      {"TQ_KILL_AT_LOG", "being appended@x",
       "TQ_KILL_AT_LOG=being appended@x: a text before \"@\" and a count from 1 after it are "
       "needed"},
      {"TQ_KILL_AT_LOG", "being appended@0", "TQ_KILL_AT_LOG=being appended@0: a text"},
      {"TQ_KILL_AT_LOG", "@2", "TQ_KILL_AT_LOG=@2: a text"},
      {"TQ_KILL_AFTER_PLACED_FILES", "three",
       "TQ_KILL_AFTER_PLACED_FILES=three: not a count from 1"},
      {"TQ_KILL_AFTER_STORED_PIECES", "-1", "TQ_KILL_AFTER_STORED_PIECES=-1: not a count from 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    TearDown();
    ::setenv("TQ_KILL_PROGRAM", program_invocation_short_name, 1);
    if (std::string(c.variable) != "TQ_KILL_AT_LOG") ::setenv("TQ_KILL_AT_LOG", "appended", 1);
    ::setenv(c.variable, c.value, 1);
    EXPECT_EXIT(
        {
          CKillPoint::PlacedFile();
          fprintf(stderr, "went on\n");
          exit(0);
        },
        ::testing::ExitedWithCode(2), Literally(std::string("kill point refused: ") + c.says));
  }
  // Another program named: nothing is refused, nothing happens.
  TearDown();
  ::setenv("TQ_KILL_PROGRAM", "tqcass-not-this-one", 1);
  ::setenv("TQ_KILL_SIGNAL", "TERMS", 1);
  ::setenv("TQ_KILL_AT_LOG", "appended", 1);
  EXPECT_EXIT(
      {
        if (!CKillPoint::Problem().empty()) exit(1);
        TQLOG(-1, "restore settings being appended");
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
