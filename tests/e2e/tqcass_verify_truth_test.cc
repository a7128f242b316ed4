// `verify` and `show` say what is true of a job whatever the moment and
// whoever runs them: another user who may only read the home is told which
// files it could not read (never that they are missing), an older backup
// verifies after later restores renumbered its SSTables, a running restore
// reads as running, a table that serves a backed-up SSTable twice or an
// SSTable without all its components is not verified, and a backup that
// failed with a node down says that what it stored checked out.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "TqcassTestSupport.h"
#include "support/SimTestSupport.h"

namespace {

namespace fs = std::filesystem;
using tqcasstest::Contains;
using tqcasstest::Outcome;

class TqcassVerifyTruth : public tqcasstest::TqcassTest {
 protected:
  // tqcass as the user "nobody", which may read the home's folders (the
  // test's folder is opened to others) but not its 0600 files.
  Outcome RunAsAnotherUser(const std::string& arguments) {
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    return tqcasstest::RunShell("cd / && setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                                std::string(TQ_TQCASS_PATH) + "' --home '" + Home() + "' " +
                                arguments + " 2>&1");
  }

  // The folders of the table folders of ks1 on `node`.
  std::vector<fs::path> TableFolders(const std::string& node) {
    std::vector<fs::path> tables;
    for (const auto& entry :
         fs::directory_iterator(Home() + "/cluster/nodes/" + node + "/data1/ks1")) {
      if (entry.is_directory()) tables.push_back(entry.path());
    }
    std::sort(tables.begin(), tables.end());
    return tables;
  }

  // The SSTable prefixes ("mc-3-big") the table folder serves.
  static std::vector<std::string> Live(const fs::path& table) {
    std::vector<std::string> prefixes;
    std::ifstream in(table / ".tqsim-live");
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) prefixes.push_back(line);
    }
    return prefixes;
  }
};

// Run by a user who may read the home's folders but not the store's 0600
// pieces: `verify` of the backup and of a restore name the files they could
// not read and why, give no verdict on them (neither in the headline nor
// file by file) and call none missing, different or not from the backup.
TEST_F(TqcassVerifyTruth, AnotherUserIsToldWhichFilesItCouldNotRead) {
  if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "runs tqcass as another user: needs root and setpriv";
  }
  ASSERT_EQ(Run("cluster --nodes 2 --size 128").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  ASSERT_EQ(Run("restore 1 --quiet").status, 0);
  ASSERT_EQ(Run("verify 1").status, 0);
  ASSERT_EQ(Run("verify 2").status, 0);

  for (const char* job : {"verify 1", "verify 2"}) {
    const Outcome o = RunAsAnotherUser(job);
    EXPECT_EQ(o.status, 1) << job << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, ": no verdict\n")) << job << "\n" << o.output;
    EXPECT_FALSE(Contains(o.output, "NOT verified")) << job << "\n" << o.output;
    EXPECT_FALSE(Contains(o.output, "not from the backup")) << job << "\n" << o.output;
    EXPECT_FALSE(Contains(o.output, "no file of the backup was selected")) << job << "\n"
                                                                           << o.output;
    EXPECT_TRUE(std::regex_search(
        o.output, std::regex("\n  could not read [0-9]+ files, no verdict on them \\(verify as "
                             "a user who may read them\\):\n    node[12] /[^\n]+: Cannot read "
                             "stored content [^\n]+: Permission denied\n")))
        << job << "\n"
        << o.output;
    EXPECT_FALSE(Contains(o.output, "is missing")) << job << "\n" << o.output;
    EXPECT_FALSE(Contains(o.output, "no restored file holds its bytes")) << job << "\n" << o.output;
    EXPECT_FALSE(Contains(o.output, "differs")) << job << "\n" << o.output;
  }
}

// An older backup verified after truncating restores of a later one and of
// itself: the files of its cleared snapshot are compared with the live
// SSTable of the same name only while that is the same file; a restore
// renumbered the tables' SSTables, so the items are read back instead.
TEST_F(TqcassVerifyTruth, AnOlderBackupVerifiesAfterTruncatingRestores) {
  ASSERT_EQ(Run("cluster --nodes 1 --keyspaces 1 --tables 1 --sstables 3 --size 1024").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  // Backups and truncating restores of them in turn: the last restore
  // places job 4's SSTables under generations that job 4 stored other
  // SSTables as.
  for (const char* step :
       {"backup", "change --sstables 1", "backup", "restore 1", "change --sstables 1", "backup",
        "restore 2", "restore 1", "restore 4"}) {
    const Outcome o = Run(std::string(step) + (step[0] == 'c' ? "" : " --quiet"));
    ASSERT_EQ(o.status, 0) << step << "\n" << o.output;
  }
  for (const char* job : {"verify 1", "verify 2", "verify 4"}) {
    const Outcome o = Run(job);
    EXPECT_EQ(o.status, 0) << job << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, ": verified\n")) << job << "\n" << o.output;
    EXPECT_FALSE(Contains(o.output, "differs")) << job << "\n" << o.output;
  }
}

// `show` and `verify` beside a restore that runs (held still after its
// fifth placed file): both read it as running, neither as ended nor as
// files lost.
TEST_F(TqcassVerifyTruth, ShowAndVerifyBesideARunningRestoreReadRunning) {
  ASSERT_EQ(Run("cluster --nodes 2 --size 128").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  const std::string out = dir_.Sub("restore.out");
  const Outcome started = tqcasstest::RunShell(
      "cd '" + dir_.path() + "' && TQ_KILL_AFTER_PLACED_FILES=5 TQ_KILL_SIGNAL=STOP '" +
      TQ_TQCASS_PATH + "' --home '" + Home() + "' restore 1 --quiet > '" + out +
      "' 2>&1 & echo $!");
  const pid_t pid = static_cast<pid_t>(std::stol(started.output));
  // Held still: its state in /proc is "T".
  bool stopped = false;
  for (int i = 0; i < 600 && !stopped; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    stopped = close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(stopped) << simtest::ReadFile(out);

  Outcome o = Run("show 2");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "  status:  Running\n")) << o.output;
  // Placing comes before the truncation: not yet truncated.
  EXPECT_TRUE(Contains(o.output, ", tables not truncated yet: the restore is running\n"))
      << o.output;
  EXPECT_FALSE(Contains(o.output, "did not complete")) << o.output;
  o = Run("verify 2");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(Contains(o.output, "\n  the job is still running: verify it once it has ended\n"))
      << o.output;
  EXPECT_TRUE(Contains(o.output, "\n  not restored yet: the job is running: ")) << o.output;
  EXPECT_FALSE(Contains(o.output, "ended Running")) << o.output;
  EXPECT_FALSE(Contains(o.output, "no file holds its bytes")) << o.output;

  ::kill(pid, SIGCONT);
  for (int i = 0; i < 1200 && ::kill(pid, 0) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(Contains(simtest::ReadFile(out), "(restore in-place): Completed\n"))
      << simtest::ReadFile(out);
  o = Run("verify 2");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "checked: verified\n")) << o.output;
}

// A table that serves a backed-up SSTable twice, or an SSTable that misses
// a component, is not verified, after the default restore and after one
// that did not truncate.
TEST_F(TqcassVerifyTruth, ATableServingAnSSTableTwiceOrInPartIsNotVerified) {
  ASSERT_EQ(Run("cluster --nodes 1 --keyspaces 1 --tables 1 --sstables 3 --size 1024").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  int job = 1;
  for (const std::string restore : {"restore 1", "restore 1 --no-truncate"}) {
    ASSERT_EQ(Run(restore + " --quiet").status, 0) << restore;
    const std::string verify = "verify " + std::to_string(++job);
    Outcome o = Run(verify);
    ASSERT_EQ(o.status, 0) << restore << "\n" << o.output;

    const fs::path table = TableFolders("node1").front();
    std::vector<std::string> live = Live(table);
    ASSERT_GE(live.size(), 2u) << restore;
    // A second copy of the first SSTable, served under a new generation.
    const std::string copy = "mc-90-big";
    for (const auto& entry : fs::directory_iterator(table)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(live.front() + "-", 0) != 0) continue;
      fs::copy_file(entry.path(), table / (copy + name.substr(live.front().size())));
    }
    live.push_back(copy);
    std::ofstream(table / ".tqsim-live") << [&] {
      std::string text;
      for (const std::string& prefix : live) text += prefix + "\n";
      return text;
    }();
    o = Run(verify);
    EXPECT_EQ(o.status, 1) << restore << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, ": NOT verified\n")) << restore << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, "\n  a backed-up SSTable live twice in its table: 1\n    " +
                                       (table / copy).string() + "\n"))
        << restore << "\n"
        << o.output;

    // Without the copy, and the second SSTable without its Index.db.
    for (const auto& entry : fs::directory_iterator(table)) {
      if (entry.path().filename().string().rfind(copy + "-", 0) == 0) fs::remove(entry.path());
    }
    live.pop_back();
    std::ofstream(table / ".tqsim-live") << [&] {
      std::string text;
      for (const std::string& prefix : live) text += prefix + "\n";
      return text;
    }();
    ASSERT_EQ(Run(verify).status, 0) << restore;
    const fs::path index = table / (live[1] + "-Index.db");
    const fs::path aside = dir_.Sub("Index.db");
    fs::rename(index, aside);
    o = Run(verify);
    EXPECT_EQ(o.status, 1) << restore << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, "\n  live SSTable misses a component: 1\n    " +
                                       (table / live[1]).string() + "\n"))
        << restore << "\n"
        << o.output;
    fs::rename(aside, index);
  }
}

// A backup that failed with a node down: its verify says the job failed in
// a line of its own and that every file it stored checked out.
TEST_F(TqcassVerifyTruth, AFailedBackupSaysWhatItStoredCheckedOut) {
  ASSERT_EQ(Run("cluster --nodes 3 --size 128").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("damage --node node3 --down").status, 0);
  Outcome o = Run("backup --quiet");
  ASSERT_NE(o.status, 0) << o.output;
  o = Run("verify 1");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(std::regex_search(o.output, std::regex(": NOT verified\n  the job ended [^\n]+\n")))
      << o.output;
  EXPECT_TRUE(std::regex_search(
      o.output, std::regex("\n  every file the job stored checked out \\([1-9][0-9]* files\\); "
                           "what it did not store is not in the backup\n")))
      << o.output;
  EXPECT_FALSE(Contains(o.output, " : the job ended")) << o.output;
}

// Stopped restores, each with SIGTERM: verify counts what the stop removed
// on purpose apart in every mode, never says "no loss" over tables the stop
// left truncated, and of a takeover stopped once its files were loaded says
// what it checked.
TEST_F(TqcassVerifyTruth, VerifyOfAStoppedRestoreSaysWhatTheStopLeft) {
  ASSERT_EQ(Run("cluster --nodes 2 --size 128").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("cluster --name target --nodes 2").status, 0);
  ASSERT_EQ(Run("register --cluster target").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  // A stop takes a moment to reach the data movers, so how many files were
  // never placed varies: those read "not restored ... as the job ended",
  // which is true; what was placed and removed is counted apart.
  struct Case {
    std::string stop;     // the kill seam's point
    std::string restore;  // the restore stopped
    std::vector<std::string> said;
    std::vector<std::string> unsaid;
  };
  const std::string removed = "removed on purpose when it ended without loading them";
  const std::vector<Case> cases = {
      {"TQ_KILL_AFTER_PLACED_FILES=5",
       "restore 1 --mode staged",
       {" were " + removed + ": no loss; run the restore again\n"},
       {"twice"}},
      {"TQ_KILL_AFTER_PLACED_FILES=5",
       "restore 1 --mode loader",
       {" were " + removed + ": no loss; run the restore again\n"},
       {"twice", "every file"}},
      {"TQ_KILL_AT_LOG='Successfully truncated table'",
       "restore 1",
       {"the truncated tables lack them until the restore runs again\n"},
       {"no loss"}},
      {"TQ_KILL_AT_LOG='Cassandra runs again on'",
       "restore 1 --target-cluster target --map node1=target-node2 --map node2=target-node1",
       {"\n  every file the job was to restore holds the backup's bytes (128 files, "},
       {"no file holds its bytes"}},
  };
  int job = 1;
  for (const Case& c : cases) {
    Outcome o = tqcasstest::RunShell("cd '" + dir_.path() + "' && " + c.stop +
                                     " TQ_KILL_SIGNAL=TERM '" + TQ_TQCASS_PATH + "' --home '" +
                                     Home() + "' " + c.restore + " --quiet 2>&1");
    ASSERT_EQ(o.status, 128 + SIGTERM) << c.restore << "\n" << o.output;
    o = Run("verify " + std::to_string(++job));
    EXPECT_EQ(o.status, 1) << c.restore << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, ": NOT verified\n  the job ended Failed\n")) << c.restore << "\n"
                                                                                << o.output;
    for (const std::string& text : c.said) {
      EXPECT_TRUE(Contains(o.output, text)) << c.restore << ": " << text << "\n" << o.output;
    }
    for (const std::string& text : c.unsaid) {
      EXPECT_FALSE(Contains(o.output, text)) << c.restore << ": " << text << "\n" << o.output;
    }
  }
}

}  // namespace
