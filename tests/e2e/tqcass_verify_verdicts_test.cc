// `verify` gives each restore and backup the verdict that is true of it:
// a restore stopped before its truncation leaves every table serving its
// own SSTables once, a restore killed before it placed anything restored
// none, files staged inside containers are found where the host sees them,
// and an older incremental backup whose paths now hold a later restore's
// SSTables is read back against its checksums.

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "TqcassTestSupport.h"

namespace {

using tqcasstest::Contains;
using tqcasstest::Outcome;

class TqcassVerifyVerdicts : public tqcasstest::TqcassTest {
 protected:
  // tqcass with the kill seam set by `environment`, on `home`.
  Outcome RunWith(const std::string& environment, const std::string& arguments,
                  const std::string& home) {
    return tqcasstest::RunShell("cd '" + dir_.path() + "' && " + environment + " '" +
                                TQ_TQCASS_PATH + "' --home '" + home + "' " + arguments + " 2>&1");
  }

  // A backed-up cluster of 2 nodes in `home`, made with `options`.
  void BackUp(const std::string& home, const std::string& options = "") {
    ASSERT_EQ(Run("cluster --nodes 2 --size 128" + options, home).status, 0);
    ASSERT_EQ(Run("register", home).status, 0);
    ASSERT_EQ(Run("backup --quiet", home).status, 0);
  }
};

// Stopped after its first placed file, before its truncation, as typed
// first and narrowed to a keyspace: the stop removed what it had placed, and
// every table serves its own SSTables, each once, though they hold the
// backed-up bytes. Nothing is live twice. (Enough SSTables that the stop,
// which takes a moment to reach the data movers on a loaded machine, comes
// before every file is placed and the tables are truncated.)
TEST_F(TqcassVerifyVerdicts, AStopBeforeTheTruncationLeavesEverySSTableLiveOnce) {
  ASSERT_NO_FATAL_FAILURE(BackUp(Home(), " --sstables 4"));
  struct Case {
    std::string restore;
    std::string signal;
  };
  int job = 1;
  for (const Case& c : std::vector<Case>{
           {"restore 1", "TERM"}, {"restore 1 --keyspace ks1", "INT"}, {"restore 1", "HUP"}}) {
    const std::string id = std::to_string(++job);
    Outcome o =
        RunWith("TQ_KILL_AFTER_PLACED_FILES=1 TQ_KILL_SIGNAL=" + c.signal, c.restore, Home());
    ASSERT_NE(o.status, 0) << c.restore << "\n" << o.output;
    o = Run("show " + id);
    ASSERT_TRUE(
        Contains(o.output, ", tables not truncated: the restore did not reach the truncation\n"))
        << c.restore << "\n"
        << o.output;
    o = Run("verify " + id);
    EXPECT_EQ(o.status, 1) << c.restore << "\n" << o.output;
    EXPECT_EQ(o.output.rfind("job " + id +
                                 ": 0 files (0 B) restored from backup job 1 checked: NOT "
                                 "verified\n  the job ended Failed\n",
                             0),
              0u)
        << c.restore << "\n"
        << o.output;
    EXPECT_FALSE(Contains(o.output, "live twice")) << c.restore << "\n" << o.output;
    EXPECT_TRUE(std::regex_search(
        o.output, std::regex("\n  [1-9][0-9]* files the job placed were removed on purpose when "
                             "it ended without loading them \\(a rerun would load them twice\\): "
                             "no loss; run the restore again\n$")))
        << c.restore << "\n"
        << o.output;
  }
}

// Killed outright before it placed anything (while the restore prepared the
// keyspaces), as typed first and narrowed: it restored none of its files,
// said in one line, before and after the next command's repair; the tables'
// own SSTables, equal to the backed-up ones, are not counted as restored.
TEST_F(TqcassVerifyVerdicts, ARestoreKilledBeforeItPlacedAnythingRestoredNone) {
  ASSERT_NO_FATAL_FAILURE(BackUp(Home()));
  struct Case {
    std::string restore;
    int files;  // the SSTable files it was to restore
  };
  int job = 1;
  for (const Case& c : std::vector<Case>{{"restore 1", 128}, {"restore 1 --keyspace ks1", 64}}) {
    const std::string id = std::to_string(++job);
    Outcome o = RunWith("TQ_KILL_AT_LOG='Keyspace [ks1]'", c.restore + " --quiet", Home());
    ASSERT_EQ(o.status, 128 + SIGKILL) << c.restore << "\n" << o.output;
    const std::string none = "  restored none of the " + std::to_string(c.files) +
                             " SSTable files it was to restore: it ended before it placed any\n";
    const std::string head =
        "job " + id + ": 0 files (0 B) restored from backup job 1 checked: NOT verified\n";
    o = Run("verify " + id);
    EXPECT_EQ(o.status, 1) << c.restore << "\n" << o.output;
    EXPECT_EQ(o.output, head +
                            "  the job was interrupted: its run was stopped at once or killed "
                            "before it recorded its end\n" +
                            none)
        << c.restore;
    ASSERT_EQ(Run("register --streams 3").status, 0);
    o = Run("verify " + id);
    EXPECT_EQ(o.status, 1) << c.restore << "\n" << o.output;
    EXPECT_EQ(o.output, head + "  the job ended Failed\n" + none) << c.restore;
  }
}

// A cluster in containers stages inside them: verify finds each staged file
// where the host sees the container's staging folder, whatever the
// selection, and onto other nodes of the cluster.
TEST_F(TqcassVerifyVerdicts, FilesStagedInsideContainersVerify) {
  ASSERT_NO_FATAL_FAILURE(BackUp(Home(), " --docker"));
  struct Case {
    std::string restore;
    std::string checked;  // the verdict's files and what they were restored onto
  };
  const std::vector<Case> cases = {
      {"restore 1 --mode staged", "128 files (23.8 KB) restored from backup job 1"},
      {"restore 1 --mode staged --keyspace ks1", "64 files (11.9 KB) restored from backup job 1"},
      {"restore 1 --mode staged --map node1=node2 --map node2=node1",
       "128 files (23.8 KB) restored from backup job 1 onto TestCluster"},
  };
  int job = 1;
  for (const Case& c : cases) {
    const std::string id = std::to_string(++job);
    Outcome o = Run(c.restore + " --quiet");
    ASSERT_EQ(o.status, 0) << c.restore << "\n" << o.output;
    ASSERT_TRUE(Contains(o.output, "  staged: the restored files in /var/lib/cassandra/stage/" +
                                       id +
                                       "/<node>/<keyspace>/<table> inside each node's "
                                       "container\n"))
        << c.restore << "\n"
        << o.output;
    o = Run("verify " + id);
    EXPECT_EQ(o.status, 0) << c.restore << "\n" << o.output;
    EXPECT_EQ(o.output, "job " + id + ": " + c.checked + " checked: verified\n") << c.restore;
  }
}

// An incremental backup verified after later restores: a truncating
// restore renumbered the table's SSTables, and its refresh linked another
// SSTable into backups/ under a name the incremental had stored. Those
// paths are read back against their checksums, not compared.
TEST_F(TqcassVerifyVerdicts, AnOlderIncrementalIsReadBackWhereALaterRestorePutAnotherSSTable) {
  ASSERT_EQ(Run("cluster --nodes 1 --keyspaces 1 --tables 1 --sstables 1 --size 4096").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  // The incremental stores backups/mc-3; the last restore, beside the two
  // SSTables the one before put back under their own names, places the
  // full backup's mc-2 as mc-3.
  for (const char* step :
       {"backup --quiet", "change", "backup --level incremental --quiet", "damage --keyspace ks1",
        "restore 1 --no-truncate --quiet", "restore 1 --quiet"}) {
    const Outcome o = Run(step);
    ASSERT_EQ(o.status, 0) << step << "\n" << o.output;
  }
  const Outcome o = Run("verify 2");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(o.output,
            "job 2: 16 files (4.9 KB) checked (14 replaced on disk since by another file of their "
            "name: read back against their checksums): verified\n");
}

}  // namespace
