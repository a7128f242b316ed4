// tqcass run as a program: interrupted and concurrent runs on one home,
// strict arguments, readable failures.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "TqcassTestSupport.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/index/ArchiveStore.h"
#include "support/SimTestSupport.h"
#include "tools/lib/ErrorText.h"
#include "tools/lib/HomeLock.h"

namespace {

namespace fs = std::filesystem;

using tqcasstest::Contains;
using tqcasstest::Outcome;

class TqcassHome : public ::testing::Test {
 protected:
  std::string Home() const { return dir_.Sub("home"); }

  // Builds one shell command line: cd into the test folder, an optional prefix (the setpriv
  // wrapper below), the quoted program path and the home, then `arguments` unquoted so the shell
  // splits them into words. 2>&1 merges stderr into stdout, so output holds both streams in the
  // order they were written.
  Outcome Run(const std::string& arguments, const std::string& prefix = "") {
    return tqcasstest::RunShell("cd '" + dir_.path() + "' && " + prefix + "'" + TQ_TQCASS_PATH +
                                "' --home '" + Home() + "' " + arguments + " 2>&1");
  }

  // Starts a backup, sends `signal` once its backup phase runs, and waits
  // for the program to end.
  Outcome BackupInterrupted(int signal) {
    // If the pipe cannot be made, the Outcome is returned as constructed and no child is started.
    int fds[2];
    Outcome outcome;
    if (::pipe(fds) != 0) return outcome;
    const pid_t pid = ::fork();
    // The child points stdout and stderr at the pipe's write end, closes the read end and execs
    // the program directly, with no shell, so `pid` is tqcass itself and the signal reaches it.
    // _exit(127) is used if exec fails, so the child runs no exit handlers copied from the test
    // process.
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      ::execl(TQ_TQCASS_PATH, TQ_TQCASS_PATH, "--home", Home().c_str(), "backup", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent closes its own write end first. The loop below ends only at end-of-file, which
    // comes once every process holding the write end has closed it.
    char buffer[4096];
    ssize_t n;
    bool sent = false;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
      outcome.output.append(buffer, static_cast<size_t>(n));
      // The whole accumulated output is searched, not just the latest chunk, so a marker split
      // across two reads is still found. `sent` makes the signal go out at most once.
      if (!sent && Contains(outcome.output, "[backup] start")) {
        ::kill(pid, signal);
        sent = true;
      }
    }
    ::close(fds[0]);
    // Decodes the wait status in the shell's way. A normal exit gives its code, and death by a
    // signal gives 128 plus the signal, e.g. SIGINT (2) gives 130 and SIGKILL (9) gives 137.
    // Anything else gives -1.
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status)     ? WEXITSTATUS(status)
                     : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                           : -1;
    // Fails the test when the marker never appeared, i.e. the program ended before the signal
    // could be sent.
    EXPECT_TRUE(sent) << outcome.output;
    return outcome;
  }

  // Processes whose command line names the test's folder (the Priam
  // stand-ins of the home).
  std::vector<pid_t> ProcessesOfTheHome() const { return simtest::ProcessesNaming(dir_.path()); }

  void TearDown() override {
    for (pid_t pid : ProcessesOfTheHome()) {
      ADD_FAILURE() << "process " << pid << " was left running";
      ::kill(pid, SIGKILL);
    }
  }

  // The cluster has 3 nodes with 4 SSTables per table. ASSERT_* in a void helper returns only from
  // the helper, so callers go on after a failure here.
  void MakeRegisteredCluster() {
    ASSERT_EQ(Run("cluster --nodes 3 --sstables 4 --size 32768").status, 0);
    ASSERT_EQ(Run("register").status, 0);
  }

  // Each test gets a fresh folder. Home() lies inside it and is not created by the fixture, so
  // fs::exists(Home()) tells whether a command made anything.
  simtest::TempDir dir_;
};

// Each malformed command line must exit with status 2, name its problem and point to --help, all
// before any home is made.
TEST_F(TqcassHome, ArgumentsAreCheckedBeforeAnythingRuns) {
  struct Case {
    const char* arguments;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {"backup --levle incremental", "not expected: "},
           {"jobs --all", "not expected: --all"},
           {"jobs stray", "not expected: stray"},
           {"cluster --nodes 1000000", "--nodes: 1000000 is out of range (1 to 64)"},
           {"cluster --nodes 3 --dcs 4", "--dcs 4 is more than the 3 nodes"},
           {"cluster --nodes 64 --keyspaces 100 --tables 100 --sstables 2", "more than 1000000"},
           {"change --size 99999999999999", "--size: 99999999999999 is out of range"},
           {"register --streams 100000", "--streams: 100000 is out of range (1 to 64)"},
           {"backup --streams 0", "--streams: 0 is out of range (1 to 64)"},
           {"backup --streams 2x", "--streams: \"2x\" is not a whole number"},
           {"browse nodes --subclient -1", "--subclient: -1 is out of range"},
           {"", "A subcommand is required"},
           {"--hlep", "unknown option \"--hlep\" before the command"},
           {"--hlep jobs", "unknown option \"--hlep\" before the command"},
           {"restore", "job is required"},
           {"restore 1 --mode fast", "--mode: fast not in {in-place,loader,staged,stage-free}"},
           {"restore 1 --keyspace ../etc", "--keyspace: not a keyspace or keyspace.table: ../etc"},
           {"restore 1 --keyspace ks1.", "not a keyspace or keyspace.table: ks1."},
           {"restore 1 --mode staged --no-truncate", "--no-truncate: only with --mode in-place"},
           {"damage", "name a --keyspace, a --node or both"},
           {"damage --keyspace ks1/t1", "--keyspace: not a keyspace or keyspace.table: ks1/t1"},
       }) {
    Outcome o = Run(c.arguments);
    EXPECT_EQ(o.status, 2) << c.arguments << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, c.text)) << c.arguments << "\n" << o.output;
    // Every usage refusal ends with the hint toward --help, whatever the problem was.
    EXPECT_TRUE(Contains(o.output, "--help\" list")) << c.arguments << "\n" << o.output;
  }
  // Nothing was made for a refused command line.
  EXPECT_FALSE(fs::exists(Home()));
}

TEST_F(TqcassHome, EveryCommandHasItsOwnHelp) {
  for (const char* command : {"cluster", "register", "backup", "restore", "damage", "jobs", "show",
                              "verify", "change", "browse", "demo"}) {
    // Each command prints its own usage and exits 0, without needing or creating a home.
    Outcome o = Run(std::string(command) + " --help");
    EXPECT_EQ(o.status, 0) << command << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, std::string("Usage: tqcass ") + command)) << o.output;
  }
  Outcome o = Run("backup --help");
  // Help shows an option's type, range and default in the form "--streams N:1 to 64=2".
  EXPECT_TRUE(Contains(o.output, "--streams N:1 to 64=2")) << o.output;
  EXPECT_TRUE(Contains(o.output, "--level TEXT:{full,incremental}=full")) << o.output;
  EXPECT_FALSE(fs::exists(Home()));
}

// Reads the commands table in README.md and checks that each option it lists appears verbatim in
// that command's --help output.
TEST_F(TqcassHome, TheReadmeListsEveryCommandsOptionsAsHelpPrintsThem) {
  std::ifstream in(std::string(TQ_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in);
  std::vector<std::string> listed;
  std::string line;
  bool inTable = false;
  while (std::getline(in, line)) {
    // The commands' table: "| `command` | `option` `option` ... | what it does |".
    if (line.rfind("| command | options", 0) == 0) inTable = true;
    if (line.empty()) inTable = false;
    // Only rows starting with "| `" are read, which skips the header and the separator rows.
    if (!inTable || line.rfind("| `", 0) != 0) continue;
    // The command name lies between the backtick at index 2 and the next backtick. For "| `backup`
    // | `--level` `--streams` | ..." this gives "backup", and the options cell is " `--level`
    // `--streams` ".
    const size_t nameEnd = line.find('`', 3);
    const std::string command = line.substr(3, nameEnd - 3);
    const size_t from = line.find('|', nameEnd) + 1;
    const std::string options = line.substr(from, line.find('|', from) - from);
    listed.push_back(command);
    const std::string help = Run(command + " --help").output;
    // Backticks are taken in pairs. Each next opening backtick is searched for just past the
    // current closing one, so for the cell above the options are "--level" and then "--streams".
    for (size_t open = options.find('`'); open != std::string::npos;
         open = options.find('`', options.find('`', open + 1) + 1)) {
      const size_t close = options.find('`', open + 1);
      const std::string option = options.substr(open + 1, close - open - 1);
      EXPECT_TRUE(Contains(help, option)) << command << ": " << option << "\n" << help;
    }
  }
  // Requires these commands to appear in the table, so that an empty or renamed table cannot pass
  // the loop vacuously.
  for (const char* command : {"restore", "damage", "verify", "jobs", "demo"}) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), command), listed.end()) << command;
  }
  EXPECT_FALSE(fs::exists(Home()));
}

// The estimate for 64 nodes × 100 keyspaces × 100 tables of 1 GiB SSTables is refused with status
// 1, before a file is written.
TEST_F(TqcassHome, TheClusterNeedsTheFreeSpaceItsFilesTake) {
  // 64 nodes of 100 keyspaces of 100 tables of 1 GiB SSTables: far beyond
  // any disk; refused before a file is written.
  Outcome o = Run("cluster --nodes 64 --keyspaces 100 --tables 100 --size 1073741824");
  EXPECT_EQ(o.status, 1) << o.output;
  // The room kept free is counted in what is asked for, and said.
  std::smatch figures;
  ASSERT_TRUE(std::regex_search(
      o.output, figures,
      std::regex("^tqcass: Not enough free space for the cluster: about ([0-9]+) MB, plus 256 MB "
                 "kept free, ([0-9]+) MB in all; " +
                 dir_.path() + " has [0-9]+ MB free\n$")))
      << o.output;
  // The total must be the estimate plus the 256 MB kept free, e.g. about 1000 MB gives 1256 MB in
  // all.
  EXPECT_EQ(std::stoull(figures[2]), std::stoull(figures[1]) + 256) << o.output;
  // Nothing is left behind: no home, lock, registry or log.
  EXPECT_FALSE(fs::exists(Home())) << o.output;
  // On a real one-node home, `change` is checked the same way. The pattern allows earlier output
  // before the refusal line.
  ASSERT_EQ(Run("cluster --nodes 1 --size 64").status, 0);
  o = Run("change --sstables 1000 --size 1073741824");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(std::regex_search(
      o.output,
      std::regex("(^|\n)tqcass: Not enough free space for the new SSTables: about [0-9]+ MB, "
                 "plus 256 MB kept free, [0-9]+ MB in all; " +
                 Home() + " has [0-9]+ MB free\n$")))
      << o.output;
}

// `demo` refuses an existing folder it did not make: the user's file stays untouched and no lock
// file is created.
TEST_F(TqcassHome, DemoRefusesAFolderItDidNotMake) {
  ASSERT_TRUE(fs::create_directories(Home()));
  simtest::WriteFile(Home() + "/notes.txt", "mine");
  Outcome o = Run("demo");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(Contains(o.output, "is not a home an earlier demo made")) << o.output;
  EXPECT_EQ(simtest::ReadFile(Home() + "/notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(Home() + "/tqcass.lock"));
  // A home made by other commands is not a demo's either.
  fs::remove(Home() + "/notes.txt");
  // A home made by `cluster` is refused too, and its cluster.json stays in place.
  ASSERT_EQ(Run("cluster --nodes 1 --size 64").status, 0);
  o = Run("demo");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(fs::exists(Home() + "/cluster/cluster.json"));
}

TEST_F(TqcassHome, ASecondChangingRunOnALockedHomeIsRefused) {
  MakeRegisteredCluster();
  // The test process holds the home lock itself, as a concurrent run would. The refusal names the
  // holder's command text and this process's pid.
  TqHarness::CHomeLock lock;
  // The lock is per process: the test holds it as another run would.
  ASSERT_FALSE(lock.Acquire(Home(), "tqcass backup --level full").IsError());
  // Each command that changes the home is refused with status 1 while the lock is held.
  for (const char* command : {"backup", "change", "register --streams 2", "cluster"}) {
    Outcome o = Run(command);
    EXPECT_EQ(o.status, 1) << command << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, "is in use by tqcass backup --level full (process " +
                                       std::to_string(::getpid()) + ", since "))
        << command << "\n"
        << o.output;
  }
  // Reading works beside it.
  Outcome o = Run("jobs");
  // `jobs` succeeds beside the held lock, so reading does not take it.
  EXPECT_EQ(o.status, 0) << o.output;
  // Once the lock is released, the same backup succeeds, showing that the refusal came from the
  // lock.
  lock.Release();
  EXPECT_EQ(Run("backup --quiet").status, 0);
}

TEST_F(TqcassHome, ReadingCommandsCreateNothingAndWorkOnAHomeTheUserCanOnlyRead) {
  // With no home yet, a reading command exits 1 and creates nothing.
  Outcome o = Run("jobs");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(Contains(o.output, "There is no tqcass home at")) << o.output;
  EXPECT_FALSE(fs::exists(Home()));

  MakeRegisteredCluster();
  ASSERT_EQ(Run("backup --quiet").status, 0);
  // The check is skipped after the backup if setpriv is absent. It is needed to run the program as
  // another user.
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is needed";
  // Opens the test folder to others for reading and traversal, so the other user can reach the
  // home inside it.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  // Another user: may read the home's folders and records, write nothing.
  const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  // uid and gid 65534 with no supplementary groups: a user who does not own the home.
  o = Run("jobs", nobody);
  EXPECT_EQ(o.status, 0) << o.output;
  // The spacing matches the `jobs` table's columns for job 1.
  EXPECT_TRUE(Contains(o.output, "1      backup   full")) << o.output;
  EXPECT_TRUE(Contains(o.output, "Completed")) << o.output;
  o = Run("show 1", nobody);
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "status:  Completed")) << o.output;
  // Backup needs to open the lock file for writing, so as the other user it fails with the
  // system's permission error text.
  o = Run("backup", nobody);
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(Contains(o.output, "Cannot open the lock of")) << o.output;
  EXPECT_TRUE(Contains(o.output, "Permission denied")) << o.output;
}

// A --home naming a folder that is there but no home (no cluster was made
// in it): the reading commands refuse it as the changing ones do, and
// leave it as it was.
TEST_F(TqcassHome, ReadingCommandsRefuseAFolderWithNoCluster) {
  ASSERT_TRUE(fs::create_directories(Home()));
  // The same exact refusal is expected from both reading and changing commands.
  const std::string refusal =
      "tqcass: " + Home() + " has no cluster yet; make one with \"tqcass cluster\"\n";
  for (const char* command : {"jobs", "show 1", "verify 1", "backup"}) {
    const Outcome o = Run(command);
    EXPECT_EQ(o.status, 1) << command << "\n" << o.output;
    EXPECT_EQ(o.output, refusal) << command;
  }
  // The folder must still be empty: no lock, log or record was written while refusing.
  EXPECT_TRUE(fs::is_empty(Home()));
}

// Each signal ends a running backup as a recorded failure, stops its children and gives exit
// status 128 plus the signal.
TEST_F(TqcassHome, CtrlCAndSigtermEndTheJobAsFailedAndStopEveryChild) {
  MakeRegisteredCluster();
  struct Case {
    int signal;
    const char* reason;
  };
  int job = 0;
  for (const Case& c :
       {Case{SIGINT, "interrupted by SIGINT (Ctrl-C)"}, Case{SIGTERM, "interrupted by SIGTERM"}}) {
    // Job numbers follow the runs: SIGINT interrupts job 1 and SIGTERM interrupts job 2.
    ++job;
    Outcome o = BackupInterrupted(c.signal);
    EXPECT_EQ(o.status, 128 + c.signal) << o.output;
    EXPECT_TRUE(Contains(o.output, "stopping job " + std::to_string(job))) << o.output;
    EXPECT_TRUE(Contains(
        o.output, "tqcass: job " + std::to_string(job) + " " + c.reason + ": recorded as failed"))
        << o.output;
    EXPECT_TRUE(ProcessesOfTheHome().empty());
    o = Run("show " + std::to_string(job));
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(Contains(o.output, "status:  Failed")) << o.output;
    EXPECT_TRUE(Contains(o.output, std::string("error:   ") + c.reason)) << o.output;
  }
  Outcome o = Run("jobs");
  EXPECT_TRUE(Contains(o.output, "Failed (interrupted by SIGINT (Ctrl-C))")) << o.output;
  EXPECT_TRUE(Contains(o.output, "Failed (interrupted by SIGTERM)")) << o.output;
}

TEST_F(TqcassHome, AKilledJobIsListedAndTheNextLockingCommandMarksItAndReclaimsItsOrphans) {
  MakeRegisteredCluster();
  // SIGKILL cannot be handled, so the job gets no failure record and the status is 137.
  Outcome o = BackupInterrupted(SIGKILL);
  EXPECT_EQ(o.status, 128 + SIGKILL);
  // Its Priam stand-ins outlive a process killed outright.
  for (pid_t pid : ProcessesOfTheHome()) ::kill(pid, SIGKILL);

  // Before any locking command runs, `jobs` lists the killed job as Interrupted.
  o = Run("jobs");
  EXPECT_TRUE(Contains(o.output, "Interrupted")) << o.output;

  // Pieces no row names, as a kill in the middle of writing leaves them.
  const std::string jobStore = CArchiveStore::RootUnder(Home() + "/suite") + "/1";
  fs::create_directories(jobStore + "/999");
  const std::vector<std::string> orphans = {jobStore + "/999/1", jobStore + "/999/.tmp-abcdef"};
  for (const auto& orphan : orphans) simtest::WriteFile(orphan, "partial");
  simtest::WriteFile(Home() + "/harness.json.tmp.1.1", "{");

  // `register` takes the lock, which marks job 1 failed and removes the orphans and the leftover
  // harness.json temp file.
  o = Run("register --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "job 1 was interrupted: marked failed, ")) << o.output;
  for (const auto& orphan : orphans) EXPECT_FALSE(fs::exists(orphan)) << orphan;
  EXPECT_FALSE(fs::exists(Home() + "/harness.json.tmp.1.1"));
  // What the catalog names stays for a rerun.
  CArchiveStore store(Home() + "/suite");
  ASSERT_FALSE(store.Open().IsError());
  std::vector<SStoredItem> items;
  ASSERT_FALSE(store.ListItems(1, items).IsError());
  for (const auto& item : items) {
    for (const auto& piece : item.pieces) {
      EXPECT_TRUE(fs::exists(CArchiveStore::RootUnder(Home() + "/suite") + "/" + piece.content))
          << piece.content;
    }
  }
  o = Run("jobs");
  EXPECT_TRUE(Contains(o.output, "Failed (interrupted)")) << o.output;
  SJobRecord row;
  bool found = false;
  // The catalog row itself now says Failed, not just the `jobs` text.
  ASSERT_FALSE(store.Catalog().GetJob(1, row, found).IsError());
  ASSERT_TRUE(found);
  EXPECT_EQ(row.status, "Failed");
}

// Commit-log backups: refused with advice while off, run once turned on, and failing with the
// system's reason when the archive folder is missing.
TEST_F(TqcassHome, AFailedCommitLogJobSaysWhyAndWhatToDo) {
  ASSERT_EQ(Run("cluster --nodes 1 --size 64").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  // Without commit-log backup on the instance every node would fail: the
  // backup is refused before a job starts, saying what to do.
  Outcome o = Run("backup --log --quiet");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(Contains(o.output,
                       "--log: commit-log backup is off for the instance of TestCluster; turn it "
                       "on with tqcass register --commit-log"))
      << o.output;
  // The message holds no raw event code and no source location.
  EXPECT_FALSE(Contains(o.output, "[event 0x")) << o.output;
  EXPECT_FALSE(Contains(o.output, ".cc:")) << o.output;
  // The refused backup took no job number and left no record.
  o = Run("show 1");
  EXPECT_TRUE(Contains(o.output, "Job 1 has no record")) << o.output;

  // The registration changes, and the job then runs.
  o = Run("register --commit-log --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output,
                       "changed instance 1: streams 3, commit-log backup on, archive "
                       "folder "))
      << o.output;
  o = Run("backup --log --quiet");
  EXPECT_EQ(o.status, 0) << o.output;
  // A folder the node cannot open: the reason the plug-in logged.
  ASSERT_EQ(Run("register --archive-dir " + dir_.Sub("none-such")).status, 0);
  o = Run("backup --log --quiet");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(Contains(
      o.output, "failed: Failed to open commit log backup directory " + dir_.Sub("none-such")))
      << o.output;
  EXPECT_TRUE(Contains(o.output, "No such file or directory")) << o.output;
  o = Run("register --no-commit-log");
  EXPECT_TRUE(Contains(o.output, "commit-log backup off")) << o.output;
  // `register` with no options on a registered instance is refused with status 1, pointing to the
  // options that change it.
  o = Run("register");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(Contains(o.output, "registered already; change its settings with --streams"))
      << o.output;
}

TEST_F(TqcassHome, ProgressSummaryJobsAndVerifyCountTheSameFiles) {
  MakeRegisteredCluster();
  Outcome o = Run("backup");
  ASSERT_EQ(o.status, 0) << o.output;
  // 3 nodes x 4 tables x (4 SSTables of 10 files, a schema and a manifest).
  const std::string files = "504";
  // Progress, summary, `jobs` and `verify` must all report the same 504.
  EXPECT_TRUE(Contains(o.output, "] " + files + "/" + files + " files, ")) << o.output;
  EXPECT_TRUE(Contains(o.output, " " + files + " files stored ")) << o.output;
  o = Run("jobs");
  EXPECT_TRUE(Contains(o.output, " " + files + "      ")) << o.output;
  o = Run("verify 1");
  EXPECT_TRUE(Contains(o.output, "job 1: " + files + " files ")) << o.output;
}

TEST(ErrorText, EventsAndErrorsReadAsWords) {
  using TqHarness::CErrorText;
  EXPECT_EQ(CErrorText::Event(0x60003D3, {"clusterDetails", "timed out"}),
            "A request to Priam failed: clusterDetails, timed out");
  // An event code with no known text falls back to its hex form.
  EXPECT_EQ(CErrorText::Event(0x6123456), "event 0x6123456");
  EXPECT_EQ(CErrorText::Describe(FXErrorUtil::ErrorErrNo(FXLOC, ENOENT, "Cannot open %s", "x")),
            "Cannot open x: No such file or directory");
  EXPECT_EQ(CErrorText::Describe(FXErrorUtil::ErrorEventMessage(FXLOC, 0x6000478, "CQL password")),
            "A password cannot be decrypted: CQL password");
  // Readable drops the "[errno 0xD]" tag and the "  at ..." trailer, then appends the errno's
  // text. 0xD is 13, EACCES, hence "Permission denied".
  EXPECT_EQ(CErrorText::Readable("Start failed: [errno 0xD] Cannot read y\n  at F (a.cc:3)"),
            "Start failed: Cannot read y: Permission denied");
  std::vector<uint32_t> named;
  // The optional vector collects each event code that was turned into words.
  EXPECT_EQ(CErrorText::Readable("The coordinator did not start: [event 0x600046C]", &named),
            "The coordinator did not start: Commit log backup is not configured at the instance "
            "level");
  EXPECT_EQ(named, std::vector<uint32_t>{0x600046C});
  // A Win32 tag is dropped with no text added in its place.
  EXPECT_EQ(CErrorText::Readable("[Win32 0x17] a.db differs from stored item at byte 3"),
            "a.db differs from stored item at byte 3");
}

}  // namespace
