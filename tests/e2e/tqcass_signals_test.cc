// Signals as the one who started tqcass set them, run as a program: a
// hang-up under `nohup` and a Ctrl-C sent to a shell's background job are
// ignored when they were ignored at start, and a reader of tqcass's output
// that ends first (`| head -1`) leaves the exit status the job's.
//
// The signal is the kill seam's, which tqcass sends itself once a number of
// files were placed; without an inherited SIG_IGN the same signal stops the
// restore (TqcassStopTexts.AHangUpStopsARestoreAsSigtermDoes).

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "TqcassTestSupport.h"

namespace {

using tqcasstest::Contains;
using tqcasstest::Outcome;

class TqcassSignals : public tqcasstest::TqcassTest {
 protected:
  void BackUp() {
    ASSERT_EQ(Run("cluster --nodes 2 --size 128").status, 0);
    ASSERT_EQ(Run("register").status, 0);
    ASSERT_EQ(Run("backup --quiet").status, 0);
  }

  // tqcass's command line with `arguments` on the test's home.
  std::string Tqcass(const std::string& arguments) const {
    return "'" + std::string(TQ_TQCASS_PATH) + "' --home '" + Home() + "' " + arguments;
  }

  // Job `id` completed and its restore verifies.
  void ExpectCompleted(const std::string& id, const std::string& what) {
    Outcome o = Run("show " + id);
    EXPECT_TRUE(Contains(o.output, "  status:  Completed\n")) << what << "\n" << o.output;
    o = Run("verify " + id);
    EXPECT_EQ(o.status, 0) << what << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, "checked: verified")) << what << "\n" << o.output;
  }
};

// A hang-up sent to a restore started with `nohup`, and a Ctrl-C (SIGINT)
// sent to one a non-interactive shell runs in the background: each was
// ignored when tqcass started, so the restore runs to its end, as typed
// first.
TEST_F(TqcassSignals, ASignalIgnoredAtStartDoesNotStopTheRestore) {
  ASSERT_NO_FATAL_FAILURE(BackUp());
  struct Case {
    std::string how;
    int signal;
    std::string command;  // run by /bin/sh
  };
  const std::string seam = "TQ_KILL_AFTER_PLACED_FILES=3 TQ_KILL_SIGNAL=";
  const std::vector<Case> cases = {
      {"nohup", SIGHUP, seam + std::to_string(SIGHUP) + " nohup " + Tqcass("restore 1")},
      {"a background job", SIGINT,
       seam + std::to_string(SIGINT) + " " + Tqcass("restore 1") + " & wait $!"},
  };
  int job = 1;
  for (const Case& c : cases) {
    const std::string id = std::to_string(++job);
    const Outcome o = tqcasstest::RunShell("cd '" + dir_.path() + "' && " + c.command + " 2>&1");
    EXPECT_EQ(o.status, 0) << c.how << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, "job " + id + " (restore in-place): Completed\n"))
        << c.how << "\n"
        << o.output;
    EXPECT_FALSE(Contains(o.output, "stopping job")) << c.how << "\n" << o.output;
    EXPECT_FALSE(Contains(o.output, "interrupted by")) << c.how << "\n" << o.output;
    ExpectCompleted(id, c.how);
  }
}

// `tqcass restore 1 | head -1` in a script with pipefail: head ends after
// the first line, and the restore's status, 0, is the pipeline's.
TEST_F(TqcassSignals, ARestoreWhoseReaderEndsFirstExitsWithTheJobsStatus) {
  ASSERT_NO_FATAL_FAILURE(BackUp());
  const Outcome o = tqcasstest::RunShell("cd '" + dir_.path() + "' && bash -o pipefail -c \"" +
                                         Tqcass("restore 1") + " | head -1\"; echo \"status $?\"");
  EXPECT_EQ(o.output.substr(o.output.find('\n') + 1), "status 0\n") << o.output;
  const Outcome jobs = Run("jobs");
  EXPECT_TRUE(Contains(jobs.output, " Completed\n")) << jobs.output;
  ExpectCompleted("2", "| head -1");
}

}  // namespace
