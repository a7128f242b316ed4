// `verify` of a restore says what is true of the job's own data after the
// same restore ran again and whoever runs it: an earlier restore whose
// SSTables a rerun placed again under other names is verified and names the
// job that holds them now, one whose tables a later restore of another
// backup replaced says they are no longer live, a killed restore counts what
// it placed apart from what its rerun placed, and another user who may not
// read what a stopped restore placed gets no verdict and is told why.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "TqcassTestSupport.h"

namespace {

namespace fs = std::filesystem;
using tqcasstest::Contains;
using tqcasstest::Outcome;

class TqcassVerifyReruns : public tqcasstest::TqcassTest {
 protected:
  // tqcass with `environment` (the kill seam) set.
  Outcome RunWith(const std::string& environment, const std::string& arguments) {
    return tqcasstest::RunShell("cd '" + dir_.path() + "' && " + environment + " '" +
                                TQ_TQCASS_PATH + "' --home '" + Home() + "' " + arguments +
                                " 2>&1");
  }

  void Steps(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
      const Outcome o = Run(step);
      ASSERT_EQ(o.status, 0) << step << "\n" << o.output;
    }
  }

  // What verify printed but its progress lines, which a slow run adds on
  // standard error.
  static std::string Verdict(const std::string& output) {
    return std::regex_replace(output, std::regex("tqcass: verify: [^\n]*\n"), "");
  }

  // The number a line of `text` gives before `after` ("12 files the job
  // placed"), or -1.
  static int CountBefore(const std::string& text, const std::string& after) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\n  ([0-9]+)" + after))) return -1;
    return std::stoi(m[1].str());
  }
};

// The same restore run again, as typed first and narrowed, in a home of one
// data centre and of two: the earlier job's SSTables are live under the
// rerun's names; its verify says they are, and which job holds them.
TEST_F(TqcassVerifyReruns, AnEarlierRestoreVerifiesAfterTheSameRestoreRanAgain) {
  struct Case {
    std::string cluster;
    std::string first;    // job 2
    std::string rerun;    // job 3
    std::string verdict;  // verify 2
  };
  const std::string later = " live as the files of a later restore of the same SSTables, job 3\n";
  const std::vector<Case> cases = {
      {"cluster --nodes 2 --size 128", "restore 1", "restore 1",
       "job 2: 128 files (23.8 KB) restored from backup job 1 checked: verified\n  128 of them "
       "are" +
           later},
      {"cluster --nodes 2 --size 128", "restore 1 --keyspace ks1", "restore 1 --keyspace ks1",
       "job 2: 64 files (11.9 KB) restored from backup job 1 checked: verified\n  64 of them are" +
           later},
      {"cluster --nodes 2 --size 128", "restore 1", "restore 1 --keyspace ks1",
       "job 2: 128 files (23.8 KB) restored from backup job 1 checked: verified\n  64 of them "
       "are" +
           later},
      {"cluster --nodes 4 --dcs 2 --size 128", "restore 1", "restore 1 --keyspace ks1",
       "job 2: 256 files (47.7 KB) restored from backup job 1 checked: verified\n  128 of them "
       "are" +
           later},
  };
  for (const Case& c : cases) {
    const std::string what = c.cluster + ": " + c.first + ", " + c.rerun;
    fs::remove_all(Home());
    ASSERT_NO_FATAL_FAILURE(
        Steps({c.cluster, "register", "backup --quiet", "change", c.first + " --quiet"}))
        << what;
    ASSERT_EQ(Run("verify 2").status, 0) << what;
    ASSERT_NO_FATAL_FAILURE(Steps({c.rerun + " --quiet"})) << what;
    Outcome o = Run("verify 2");
    EXPECT_EQ(o.status, 0) << what << "\n" << o.output;
    EXPECT_EQ(Verdict(o.output), c.verdict) << what;
    // The rerun's own verdict is about its own files.
    o = Run("verify 3");
    EXPECT_EQ(o.status, 0) << what << "\n" << o.output;
    EXPECT_FALSE(Contains(o.output, "later restore")) << what << "\n" << o.output;
  }
}

// A later restore of another backup replaced the tables: what the earlier
// job restored and the later one did not restore again is no longer live,
// and its verify says which job restored the tables since.
TEST_F(TqcassVerifyReruns, AnEarlierRestoreReplacedByAnotherBackupSaysItIsNoLongerLive) {
  // ks1 lost its SSTables before the second backup, so that backup holds
  // none of the first one's SSTables of ks1.
  ASSERT_NO_FATAL_FAILURE(
      Steps({"cluster --nodes 2 --size 128", "register", "backup --quiet", "damage --keyspace ks1",
             "change", "backup --quiet", "restore 1 --quiet", "restore 2 --quiet"}));
  ASSERT_EQ(Run("verify 4").status, 0);
  Outcome o = Run("verify 3");
  o.output = Verdict(o.output);
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_EQ(o.output.rfind("job 3: ", 0), 0u) << o.output;
  EXPECT_TRUE(Contains(o.output, " restored from backup job 1 checked: NOT verified\n"))
      << o.output;
  EXPECT_TRUE(std::regex_search(
      o.output, std::regex("\n  [1-9][0-9]* of them are live as the files of a later restore of "
                           "the same SSTables, job 4\n")))
      << o.output;
  EXPECT_TRUE(std::regex_search(
      o.output,
      std::regex("\n  no longer live: its table was restored again since, by job 4: [1-9]")))
      << o.output;
  EXPECT_FALSE(Contains(o.output, "no restored file holds its bytes")) << o.output;
}

// A restore killed once it had placed files (before its truncation, and
// after it), then run again: the killed job's verify counts none of the
// rerun's files as its own, says its placed files went at its repair and
// that the rerun placed them again, and names the rest as the rerun's.
TEST_F(TqcassVerifyReruns, AKilledRestoreIsNotCreditedWithItsRerunsFiles) {
  struct Case {
    std::string kill;
    std::string restore;
    int files;  // the SSTable files it was to restore
  };
  const std::vector<Case> cases = {
      {"TQ_KILL_AFTER_PLACED_FILES=20 TQ_KILL_SIGNAL=KILL", "restore 1", 128},
      {"TQ_KILL_AT_LOG='Successfully truncated table'", "restore 1", 128},
      {"TQ_KILL_AFTER_PLACED_FILES=20 TQ_KILL_SIGNAL=KILL", "restore 1 --keyspace ks1", 64},
  };
  for (const Case& c : cases) {
    const std::string what = c.kill + " " + c.restore;
    fs::remove_all(Home());
    ASSERT_NO_FATAL_FAILURE(Steps({"cluster --nodes 2 --size 128", "register", "backup --quiet"}))
        << what;
    Outcome o = RunWith(c.kill, c.restore + " --quiet");
    ASSERT_EQ(o.status, 128 + SIGKILL) << what << "\n" << o.output;
    ASSERT_NO_FATAL_FAILURE(Steps({c.restore + " --quiet"})) << what;
    ASSERT_EQ(Run("verify 3").status, 0) << what;

    o = Run("verify 2");
    o.output = Verdict(o.output);
    EXPECT_EQ(o.status, 1) << what << "\n" << o.output;
    EXPECT_EQ(o.output.rfind("job 2: 0 files (0 B) restored from backup job 1 checked: NOT "
                             "verified\n  the job ended Failed\n",
                             0),
              0u)
        << what << "\n"
        << o.output;
    EXPECT_FALSE(Contains(o.output, "every file the job was to restore")) << what << "\n"
                                                                          << o.output;
    const int removed = CountBefore(
        o.output,
        " files? the job placed (?:was|were) removed on purpose when it ended without loading "
        "(?:it|them) \\(a rerun would load (?:it|them) twice\\): no loss; job 3 placed (?:it|them) "
        "again\n");
    EXPECT_GT(removed, 0) << what << "\n" << o.output;
    // What the killed job never placed is the rerun's alone.
    std::smatch m;
    const int notPlaced =
        std::regex_search(o.output, m,
                          std::regex("\n  not placed by the job, live as a file restore job 3 "
                                     "placed: ([0-9]+)\n"))
            ? std::stoi(m[1].str())
            : 0;
    EXPECT_EQ(removed + notPlaced, c.files) << what << "\n" << o.output;
  }
}

// The home's store pieces, result files and journals are its owner's alone:
// another user's verify of a stopped restore, as typed first and narrowed,
// gives no verdict, says what it could not read, and says nothing of files
// restored, missing or removed.
TEST_F(TqcassVerifyReruns, AnotherUserGetsNoVerdictOnAStoppedRestore) {
  if (::geteuid() != 0 || std::system("command -v runuser >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "runs tqcass as another user: needs root and runuser";
  }
  std::string user = "nobody";
  if (::getpwnam(user.c_str()) == nullptr) {
    user = "tqcassverify";
    if (::getpwnam(user.c_str()) == nullptr &&
        std::system(("useradd --system --no-create-home " + user + " >/dev/null 2>&1").c_str()) !=
            0) {
      GTEST_SKIP() << "no other user to run tqcass as";
    }
  }
  // The test's folder opened to others: they may read the home's folders
  // and records, not its 0600 files.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  ASSERT_NO_FATAL_FAILURE(
      Steps({"cluster --nodes 2 --size 128 --sstables 4", "register", "backup --quiet"}));
  int job = 1;
  for (const std::string restore : {"restore 1", "restore 1 --keyspace ks1"}) {
    const std::string id = std::to_string(++job);
    Outcome o = RunWith("TQ_KILL_AFTER_PLACED_FILES=5 TQ_KILL_SIGNAL=TERM", restore + " --quiet");
    ASSERT_EQ(o.status, 128 + SIGTERM) << restore << "\n" << o.output;
    // The owner's verdict: the job's own files are read.
    o = Run("verify " + id);
    ASSERT_EQ(o.status, 1) << restore << "\n" << o.output;
    ASSERT_TRUE(Contains(o.output, "removed on purpose")) << restore << "\n" << o.output;

    o = tqcasstest::RunShell("cd / && runuser -u " + user + " -- '" + TQ_TQCASS_PATH +
                             "' --home '" + Home() + "' verify " + id + " 2>&1");
    o.output = Verdict(o.output);
    EXPECT_EQ(o.status, 1) << restore << "\n" << o.output;
    EXPECT_TRUE(std::regex_search(
        o.output, std::regex("^job " + id +
                             ": 0 files \\(0 B\\) restored from backup job 1 checked: no "
                             "verdict\n  the job ended Failed\n")))
        << restore << "\n"
        << o.output;
    EXPECT_TRUE(std::regex_search(
        o.output,
        std::regex("\n  could not read what the job placed on node1, node2, no verdict on the "
                   "[1-9][0-9]* files it was to restore there \\(verify as a user who may read "
                   "them\\):\n    node1: Cannot read " +
                   Home() +
                   "/[^\n]+: Permission denied\n    node2: Cannot read [^\n]+: "
                   "Permission denied\n")))
        << restore << "\n"
        << o.output;
    for (const char* unsaid : {"NOT verified", "restored none", "not restored", "no file holds",
                               "removed on purpose", "not from the backup", "every file"}) {
      EXPECT_FALSE(Contains(o.output, unsaid)) << restore << ": " << unsaid << "\n" << o.output;
    }
  }
}

}  // namespace
