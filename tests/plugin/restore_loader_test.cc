// The staged load of a loader restore: the restore result files of the job
// read into the folders to load, and each folder loaded through its node's
// Priam with "ExecuteBatch".

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RestoreFinishFixture.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/QiPath.h"
#include "platform/log/LogWriter.h"

namespace finishtest {
namespace {

using LoadSet = std::map<std::string, std::list<std::string>>;

// Fixture for the loader path: it turns on the sstableloader restore and creates the job's restore
// results folder. Each test then only writes result files and staged sstables, sets each node's
// staging path, and either collects the load set or runs the whole finish through OnAgentStopped.
class RestoreLoaderTest : public RestoreFinishTest {
 protected:
  void SetUp() override {
    RestoreFinishTest::SetUp();
    // With the loader on, OnAgentStopped reads the result files and loads folders through
    // ExecuteBatch instead of refreshing tables, which the session check in the load test relies
    // on.
    controller_->useSSTableLoader = true;
    controller_->taskReceived = true;
    // restoreResultsDirectory ends with a slash (see the first test), so Result can append a bare
    // file name to it.
    results_ = controller_->restoreResultsDirectory();
    // The folder must exist for collection to succeed; the unreadable-folder test removes it to
    // force a failed reload.
    fs::create_directories(results_);
  }

  // A staged file; returns its path.
  std::string Staged(const std::string& path) {
    // The collector drops a listed path that no longer exists (the "gone" line in restore.2.out),
    // so every path meant to be loaded is written first; the content is only a placeholder.
    simtest::WriteFile(path, "sstable");
    return path;
  }

  // Gives a path the form of a result line, with the path first and the fields after it. For
  // example, Data("/s/ks/t/f") is "/s/ks/t/f  DATA  7", and the collector keeps "/s/ks/t/f".
  static std::string Data(const std::string& path) { return path + "  DATA  7"; }

  void Result(const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    // Each line is newline-terminated, so the last line of a file is complete too.
    for (const std::string& line : lines) text += line + "\n";
    simtest::WriteFile(results_ + name, text);
  }

  LoadSet Collect(bool expectComplete = true) {
    LoadSet loadSet;
    // collectStagedDirectories fills loadSet and returns whether collection completed; every
    // caller here expects true.
    EXPECT_EQ(expectComplete, controller_->collectStagedDirectories(loadSet));
    return loadSet;
  }

  // Directories of the "ExecuteBatch" requests of one Priam, checking each
  // body's form.
  std::vector<std::string> Loads(const std::string& conf) const {
    std::vector<std::string> loads;
    // Only ExecuteBatch requests count; any other resource on the same session is skipped here and
    // checked separately where it matters.
    for (const auto& r : SessionOf(conf).requests) {
      if (r.resource != "ExecuteBatch") continue;
      EXPECT_EQ(1, r.kind);
      const std::string head = "{\"directory\":\"";
      const std::string tail = "\",\"Connections\":\"2\",\"Progress\":\"1\"}";
      // The body must start with the head and end with the tail. What lies between is the
      // directory as sent, still JSON-escaped: for
      // {"directory":"/s/ks/t1","Connections":"2","Progress":"1"} this returns "/s/ks/t1".
      EXPECT_EQ(0u, r.body.find(head)) << r.body;
      EXPECT_EQ(r.body.size() - tail.size(), r.body.rfind(tail)) << r.body;
      loads.push_back(r.body.substr(head.size(), r.body.size() - head.size() - tail.size()));
    }
    return loads;
  }

  // Job result folder the controller reads, with its trailing slash.
  std::string results_;
};

TEST_F(RestoreLoaderTest, ResultFilesAreReadFromTheJobsRestoreResultsFolder) {
  // The folder comes from the host's JobResults tree plus TQ_JobResults/2/0/77, and it ends with
  // "/".
  EXPECT_EQ(home_.Sub("host1/JobResults") + "/TQ_JobResults/2/0/77/", results_);
}

// Each folder is the parent of a listed file, taken once per node in order of first appearance.
// Between the Begin and End markers, the Data and Index files of a/ks1/t1 give one folder; b's
// file goes to host1_b and the unrelated line is ignored. The ks9 file after the End marker is not
// read.
TEST_F(RestoreLoaderTest, RestoredFilesGiveTheirTableFoldersOncePerNode) {
  const std::string a = home_.Sub("stage/77/host1_a");
  const std::string b = home_.Sub("stage/77/host1_b");
  controller_->hostStagingPath["host1_a"] = a;
  // A staging path with a trailing slash still matches the files below it.
  controller_->hostStagingPath["host1_b"] = b + "/";
  Result("restore.1.out", {"BeginDistributedRestore", Data(Staged(a + "/ks1/t1/nb-1-big-Data.db")),
                           Data(Staged(a + "/ks1/t1/nb-1-big-Index.db")),
                           Data(Staged(b + "/ks1/t2/nb-1-big-Data.db")), "some other line",
                           Data(Staged(a + "/ks2/t1/nb-2-big-Data.db")), "EndDistributedRestore",
                           Data(Staged(a + "/ks9/t9/nb-1-big-Data.db"))});
  // Without markers the file is read to its end; a path that no longer
  // exists is dropped.
  Result("restore.2.out",
         {Data(Staged(b + "/ks1/t2/nb-2-big-Data.db")), Data(b + "/ks3/gone/nb-1-big-Data.db"),
          Data(Staged(b + "/ks1/t3/nb-1-big-Data.db"))});
  // b/ks1/t2 appears in both result files yet is listed once, and the missing ks3/gone folder is
  // absent.
  EXPECT_EQ((LoadSet{{"host1_a", {a + "/ks1/t1", a + "/ks2/t1"}},
                     {"host1_b", {b + "/ks1/t2", b + "/ks1/t3"}}}),
            Collect());
}

// The directory name job1 is a string prefix of job12, but matching must compare whole path
// components. Otherwise job12's file would be handed to n1.
TEST_F(RestoreLoaderTest, AStagingFolderTakesOnlyPathsBelowItByWholeComponents) {
  const std::string job1 = home_.Sub("stage/job1");
  const std::string job12 = home_.Sub("stage/job12");
  // stagePath covers both jobs. A file below it that no node's staging path claims is given to
  // host1, this machine's client.
  controller_->stagePath = home_.Sub("stage");
  Staged(job12 + "/ks/t/a-Data.db");
  Staged(job1 + "/ks/t/a-Data.db");
  Result("restore.1.out", {Data(job12 + "/ks/t/a-Data.db"), Data(job1 + "/ks/t/a-Data.db")});
  // job1 alone: job12's file is not its own but lies below the argument
  // line's folder, which stands for this machine's client.
  controller_->hostStagingPath["n1"] = job1;
  // The same result file is collected again below; collection reads the files afresh each time.
  EXPECT_EQ((LoadSet{{"n1", {job1 + "/ks/t"}}, {"host1", {job12 + "/ks/t"}}}), Collect());
  // Both, in either order of the map: each takes its own.
  controller_->hostStagingPath["n12"] = job12;
  // With both nodes mapped, the longer path is not swallowed by the shorter one, whatever order
  // the map is walked in.
  EXPECT_EQ((LoadSet{{"n1", {job1 + "/ks/t"}}, {"n12", {job12 + "/ks/t"}}}), Collect());
}

// Each line here is dropped: a ".." escaping the stage, a "." component, an empty component from
// "//", a file directly in the stage (its parent is the staging root itself), a path outside every
// staging folder, and a relative path.
TEST_F(RestoreLoaderTest, PathsThatWouldLoadOrRemoveOutsideATableFolderAreDropped) {
  const std::string stage = home_.Sub("stage/77");
  controller_->hostStagingPath["host1"] = stage;
  Staged(home_.Sub("stage/other/ks/t/a-Data.db"));
  Result("restore.1.out",
         {Data(stage + "/../other/ks/t/a-Data.db"), Data(stage + "/ks/./a-Data.db"),
          Data(stage + "//ks/a-Data.db"), Data(Staged(stage + "/a-Data.db")),
          Data(home_.Sub("elsewhere/ks/t/f")), Data("relative/ks/t/f")});
  EXPECT_EQ(LoadSet{}, Collect());
}

TEST_F(RestoreLoaderTest, LinesOfAnyLengthAreRead) {
  const std::string stage = home_.Sub("stage/77");
  controller_->hostStagingPath["host1"] = stage;
  // The table name and the nested folder names are 200 characters each, so the path passes 1024
  // characters (asserted below). Reading must not be bounded by a fixed line buffer.
  const std::string table = stage + "/ks/" + std::string(200, 't');
  const std::string file = table + "/" + std::string(200, 'f') + "/" + std::string(200, 'g') + "/" +
                           std::string(200, 'h') + "/" + std::string(200, 'i') +
                           "/nb-1-big-Data.db";
  Result("restore.1.out",
         {"BeginDistributedRestore", Data(Staged(file)),
          Data(Staged(stage + "/ks/short/nb-1-big-Data.db")), "EndDistributedRestore"});
  ASSERT_GT(file.size(), 1024u);
  // The folder loaded is the file's immediate parent, several levels below ks/<table>, not the
  // table folder itself.
  EXPECT_EQ((LoadSet{{"host1", {CQiPath::GetParent(file.c_str()).str(), stage + "/ks/short"}}}),
            Collect());
}

// Only regular files are read. A symlink named restore.link.out and a folder named restore.dir are
// skipped despite their names, as are results.1.out and JobResults_1.raw. restore.1.out.1 is read.
TEST_F(RestoreLoaderTest, OnlyRegularFilesNamedRestoreAreResultFiles) {
  const std::string stage = home_.Sub("stage/77");
  controller_->hostStagingPath["host1"] = stage;
  const std::string elsewhere = home_.Sub("other.out");
  simtest::WriteFile(elsewhere, Data(Staged(stage + "/ks/linked/f-Data.db")) + "\n");
  ASSERT_EQ(0, ::symlink(elsewhere.c_str(), (results_ + "restore.link.out").c_str()));
  fs::create_directories(results_ + "restore.dir");
  Result("results.1.out", {Data(Staged(stage + "/ks/other/f-Data.db"))});
  Result("JobResults_1.raw", {Data(Staged(stage + "/ks/raw/f-Data.db"))});
  Result("restore.1.out.1", {Data(Staged(stage + "/ks/rerun/f-Data.db"))});
  EXPECT_EQ((LoadSet{{"host1", {stage + "/ks/rerun"}}}), Collect());
}

// End to end: each folder is sent to its own node's Priam session in collection order and removed
// once loaded. The log shows the missing keep-staging registry value and each success.
TEST_F(RestoreLoaderTest, EachFolderIsLoadedThroughItsNodeAndRemovedAfterwards) {
  const std::string a = AddTarget("host1_a");
  const std::string b = AddTarget("host1_b");
  const std::string stageA = home_.Sub("stage/a");
  const std::string stageB = home_.Sub("stage/b");
  controller_->hostStagingPath["host1_a"] = stageA;
  controller_->hostStagingPath["host1_b"] = stageB;
  Result("restore.1.out",
         {Data(Staged(stageA + "/ks/t1/f-Data.db")), Data(Staged(stageB + "/ks/t1/f-Data.db")),
          Data(Staged(stageA + "/ks/t2/f-Data.db"))});
  CLogCapture log;
  controller_->OnAgentStopped();
  EXPECT_EQ((std::vector<std::string>{stageA + "/ks/t1", stageA + "/ks/t2"}), Loads(a));
  EXPECT_EQ(std::vector<std::string>{stageB + "/ks/t1"}, Loads(b));
  EXPECT_FALSE(fs::exists(stageA + "/ks/t1"));
  EXPECT_FALSE(fs::exists(stageA + "/ks/t2"));
  EXPECT_FALSE(fs::exists(stageB + "/ks/t1"));
  EXPECT_TRUE(log.Contains("Unable to fetch registry value name for retaining staged paths"));
  EXPECT_TRUE(log.Contains("Successfully loaded tables [" + stageA + "/ks/t1]"));
  // A loader restore refreshes nothing; the Priams stop once loaded.
  for (const auto& session : priamScript_->Sessions()) {
    for (const auto& r : session.requests) EXPECT_EQ("ExecuteBatch", r.resource);
    EXPECT_EQ(1, session.stops);
  }
  // A fully successful load sets no failure and sends no status message.
  EXPECT_FALSE(controller_->reloadFailed);
  EXPECT_TRUE(StatusMessages().empty());
}

// The registry value nKeepCassandraStagingPath decides whether a loaded folder is kept. If it is
// absent or "0", the folder is removed; any other number, "7" included, keeps it.
TEST_F(RestoreLoaderTest, KeepingStagingPathsFollowsTheRegistry) {
  struct Case {
    const char* keep;  // null: absent
    bool kept;
  } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"7", true}};
  for (const Case& c : cases) {
    // Each case starts from a fresh fixture, so the registry value and sessions of one case cannot
    // carry into the next.
    TearDown();
    SetUp();
    if (c.keep) CRegistry::Instance().Set("Cassandra", "nKeepCassandraStagingPath", c.keep);
    const std::string conf = AddTarget("host1");
    const std::string stage = home_.Sub("stage/77");
    controller_->hostStagingPath["host1"] = stage;
    Result("restore.1.out", {Data(Staged(stage + "/ks/t1/f-Data.db"))});
    controller_->OnAgentStopped();
    EXPECT_EQ(std::vector<std::string>{stage + "/ks/t1"}, Loads(conf));
    EXPECT_EQ(c.kept, fs::exists(stage + "/ks/t1/f-Data.db")) << (c.keep ? c.keep : "absent");
    // Staged and result files are cleared so the next case collects only its own lines.
    fs::remove_all(stage);
    fs::remove_all(results_);
  }
}

// A load that fails, whether with an error reply or with access denied, keeps that folder's files
// and does not stop the next folder from being sent.
TEST_F(RestoreLoaderTest, AFailedLoadKeepsItsFolderAndTheNextIsStillLoaded) {
  struct Case {
    bool accessDenied;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    const std::string conf = AddTarget("host1");
    const std::string stage = home_.Sub("stage/77");
    controller_->hostStagingPath["host1"] = stage;
    if (c.accessDenied) {
      priamScript_->SetAccessDenied("ExecuteBatch");
    } else {
      priamScript_->SetError("ExecuteBatch", FXErrorUtil::ErrorWin32(FXLOC, 1627, "loader failed"),
                             "sstableloader exit 1");
    }
    Result("restore.1.out",
           {Data(Staged(stage + "/ks/t1/f-Data.db")), Data(Staged(stage + "/ks/t2/f-Data.db"))});
    CLogCapture log;
    controller_->OnAgentStopped();
    EXPECT_EQ((std::vector<std::string>{stage + "/ks/t1", stage + "/ks/t2"}), Loads(conf));
    EXPECT_TRUE(fs::exists(stage + "/ks/t1/f-Data.db"));
    EXPECT_TRUE(fs::exists(stage + "/ks/t2/f-Data.db"));
    // Each of the two failed folders adds one pending reload-failed cause, yet one status message
    // with value 1 is sent for the whole run.
    EXPECT_EQ(2u, PendingCauses(kReloadFailed));
    // Only access denied writes journal entries, one per failed request.
    EXPECT_EQ(c.accessDenied ? 2u : 0u, CEventJournal::Instance().Find(kAccessDenied).size());
    EXPECT_EQ(std::vector<int64_t>{1}, StatusMessages());
    if (!c.accessDenied) {
      // For an error reply, the reply text is written to the log.
      EXPECT_TRUE(log.Contains("response[sstableloader exit 1]"));
    }
    fs::remove_all(stage);
    fs::remove_all(results_);
  }
}

// A folder whose name is not UTF-8 text is not named to Priam under another
// name: it is not loaded, the reload fails, and the other folders load.
TEST_F(RestoreLoaderTest, AFolderWhoseNameIsNotUtf8IsNotLoaded) {
  const std::string conf = AddTarget("host1");
  const std::string stage = home_.Sub("stage/77");
  controller_->hostStagingPath["host1"] = stage;
  // The bytes \xff\xfe make the folder name invalid UTF-8.
  const std::string odd = stage + "/ks/t\xff\xfe";
  Result("restore.1.out",
         {Data(Staged(odd + "/f-Data.db")), Data(Staged(stage + "/ks/t2/f-Data.db"))});
  CLogCapture log;
  controller_->OnAgentStopped();
  // The invalid folder is skipped before any request is sent, while t2 still loads. Its files
  // stay, and one reload-failed cause is recorded.
  EXPECT_EQ(std::vector<std::string>{stage + "/ks/t2"}, Loads(conf));
  EXPECT_TRUE(fs::exists(odd + "/f-Data.db"));
  EXPECT_TRUE(
      log.Contains("The ExecuteBatch request is not sent: a name or path in it is not "
                   "UTF-8 text"));
  EXPECT_TRUE(controller_->reloadFailed);
  EXPECT_EQ(1u, PendingCauses(kReloadFailed));
  EXPECT_EQ(std::vector<int64_t>{1}, StatusMessages());
}

TEST_F(RestoreLoaderTest, AResultFolderThatCannotBeReadIsAFailedReload) {
  const std::string conf = AddTarget("host1");
  // The job result folder is removed so it cannot be listed; the run is then a failed reload, and
  // the Priam session is still stopped once.
  fs::remove_all(results_);
  CLogCapture log;
  controller_->OnAgentStopped();
  EXPECT_TRUE(log.Contains("Unable to access job result directory " + results_));
  EXPECT_TRUE(Loads(conf).empty());
  EXPECT_TRUE(controller_->reloadFailed);
  EXPECT_EQ(1u, PendingCauses(kReloadFailed));
  EXPECT_EQ(std::vector<int64_t>{1}, StatusMessages());
  EXPECT_EQ(1, SessionOf(conf).stops);
}

TEST_F(RestoreLoaderTest, NoResultFileLoadsAndReportsNothing) {
  const std::string conf = AddTarget("host1");
  // Only other.out exists and it is not a restore result file. Nothing is loaded, and nothing is
  // journaled or reported.
  Result("other.out", {Data(Staged(home_.Sub("stage/77/ks/t/f")))});
  controller_->hostStagingPath["host1"] = home_.Sub("stage/77");
  controller_->OnAgentStopped();
  EXPECT_TRUE(Loads(conf).empty());
  EXPECT_FALSE(controller_->reloadFailed);
  EXPECT_TRUE(CEventJournal::Instance().Entries().empty());
  EXPECT_TRUE(StatusMessages().empty());
}

// host1_b has a staging path but no Priam session. Its folder is not loaded and its files stay,
// which makes the reload fail.
TEST_F(RestoreLoaderTest, AFolderWhoseNodeHasNoRunningPriamIsAFailedReload) {
  const std::string conf = AddTarget("host1_a");
  const std::string stage = home_.Sub("stage/b");
  controller_->hostStagingPath["host1_a"] = home_.Sub("stage/a");
  controller_->hostStagingPath["host1_b"] = stage;  // no Priam for this node
  Result("restore.1.out", {Data(Staged(stage + "/ks/t/f-Data.db"))});
  controller_->OnAgentStopped();
  EXPECT_TRUE(Loads(conf).empty());
  EXPECT_TRUE(fs::exists(stage + "/ks/t/f-Data.db"));
  EXPECT_TRUE(controller_->reloadFailed);
  EXPECT_EQ(std::vector<int64_t>{1}, StatusMessages());
}

TEST_F(RestoreLoaderTest, WithoutRecoverANodeWithoutPriamIsSkippedQuietly) {
  // With recover off, a node without a running Priam is skipped: runSSTableLoader returns no error
  // and records no failure or journal entry.
  controller_->recover = false;
  const std::string stage = home_.Sub("stage/77");
  controller_->hostStagingPath["host1"] = stage;
  AddTarget("host1", false);
  CQiString directory(stage + "/ks/t");
  EXPECT_FALSE(controller_->runSSTableLoader("host1", directory, true).IsError());
  EXPECT_FALSE(controller_->reloadFailed);
  EXPECT_TRUE(CEventJournal::Instance().Entries().empty());
}

TEST_F(RestoreLoaderTest, AQuitLoadsNothingMore) {
  const std::string conf = AddTarget("host1");
  const std::string stage = home_.Sub("stage/77");
  controller_->hostStagingPath["host1"] = stage;
  Result("restore.1.out", {Data(Staged(stage + "/ks/t1/f-Data.db"))});
  // With the process quit flag set, OnAgentStopped logs the quit and sends no load, leaving staged
  // files in place. The session is still stopped once.
  TQJobCtrlClient::SetProcessQuitFlag(true);
  CLogCapture log;
  controller_->OnAgentStopped();
  EXPECT_TRUE(log.Contains("Quit flag set. Lets error out"));
  EXPECT_TRUE(Loads(conf).empty());
  EXPECT_TRUE(fs::exists(stage + "/ks/t1/f-Data.db"));
  EXPECT_EQ(1, SessionOf(conf).stops);
}

TEST_F(RestoreLoaderTest, TheLoadBodyIsJsonWhateverTheFolderName) {
  const std::string conf = AddTarget("host1");
  // The folder name holds a space, double quotes and a backslash. In the body, quotes and
  // backslash are escaped so it stays valid JSON.
  CQiString directory("/stage/a \"b\"\\c");
  EXPECT_FALSE(controller_->runSSTableLoader("host1", directory, false).IsError());
  // Exactly one request is sent, and its body is compared whole.
  ASSERT_EQ(1u, SessionOf(conf).requests.size());
  EXPECT_EQ(R"({"directory":"/stage/a \"b\"\\c","Connections":"2","Progress":"1"})",
            SessionOf(conf).requests[0].body);
}

}  // namespace
}  // namespace finishtest
