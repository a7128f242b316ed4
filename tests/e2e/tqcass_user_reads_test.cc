// What tqcass tells a user before and after a restore, run as a program: a
// selection the backup does not hold and a home without a cluster are
// refused before anything is made, a loader restore says where its staged
// copies stay, and the repair of a killed loader restore names them as what
// they are.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "TqcassTestSupport.h"
#include "support/SimTestSupport.h"

namespace {

namespace fs = std::filesystem;
using tqcasstest::Contains;
using tqcasstest::Outcome;

class TqcassUserReads : public tqcasstest::TqcassTest {
 protected:
  void MakeBackup() {
    ASSERT_EQ(Run("cluster --nodes 2 --size 128").status, 0);
    ASSERT_EQ(Run("register").status, 0);
    ASSERT_EQ(Run("backup --quiet").status, 0);
  }
};

// A keyspace or table the backup does not hold: refused before a job
// starts, naming what the backup holds.
TEST_F(TqcassUserReads, ASelectionTheBackupLacksIsRefusedNamingWhatItHolds) {
  ASSERT_NO_FATAL_FAILURE(MakeBackup());
  struct Case {
    std::string arguments;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"restore 1 --keyspace nosuchks",
            "tqcass: --keyspace nosuchks: backup job 1 holds no keyspace nosuchks; it holds the "
            "keyspaces ks1, ks2\n"},
           {"restore 1 --keyspace ks1 --keyspace ks2.t9",
            "tqcass: --keyspace ks2.t9: backup job 1 holds no table t9 of keyspace ks2; it "
            "holds its tables t1, t2\n"},
           {"restore 1 --keyspace nosuchks.t1 --mode loader",
            "tqcass: --keyspace nosuchks.t1: backup job 1 holds no keyspace nosuchks"},
           {"restore 1 --keyspace nosuchks --target-cluster TestCluster --map node1=node2",
            "tqcass: --keyspace nosuchks: backup job 1 holds no keyspace nosuchks"},
       }) {
    const Outcome o = Run(c.arguments);
    EXPECT_EQ(o.status, 1) << c.arguments << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, c.text)) << c.arguments << "\n" << o.output;
    EXPECT_FALSE(Contains(o.output, "restore job")) << c.arguments << "\n" << o.output;
  }
  const Outcome o = Run("jobs");
  EXPECT_FALSE(Contains(o.output, "restore")) << o.output;
}

// A home folder that does not exist is refused by every command that needs
// a cluster, and nothing is created: no home, no lock, no log.
TEST_F(TqcassUserReads, AMissingHomeIsRefusedAndNothingIsCreated) {
  const std::string home = dir_.Sub("nohome");
  struct Case {
    std::string arguments;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"restore 1", " has no cluster yet; make one with \"tqcass cluster\""},
           {"backup", " has no cluster yet; make one with \"tqcass cluster\""},
           {"register", " has no cluster yet; make one with \"tqcass cluster\""},
           {"damage --keyspace ks1", " has no cluster yet; make one with \"tqcass cluster\""},
           {"change", " has no cluster yet; make one with \"tqcass cluster\""},
           {"browse nodes", " has no cluster yet; make one with \"tqcass cluster\""},
           {"cluster --name second", " has no cluster yet; make its first one with"},
       }) {
    const Outcome o = Run(c.arguments, home);
    EXPECT_EQ(o.status, 1) << c.arguments << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, "tqcass: " + home + c.text)) << c.arguments << "\n" << o.output;
    EXPECT_FALSE(fs::exists(home)) << c.arguments;
  }
  // An empty folder stays empty.
  fs::create_directories(home);
  const Outcome o = Run("restore 1", home);
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(fs::is_empty(home)) << o.output;
}

// A completed loader restore removes the copies it staged for sstableloader
// once loaded, and its summary says so and where; a killed one's repair
// removes them with its staging folder, never as placed files of a table.
TEST_F(TqcassUserReads, ALoaderRestoreSaysWhereItsStagedCopiesWent) {
  ASSERT_NO_FATAL_FAILURE(MakeBackup());
  Outcome o = Run("restore 1 --mode loader --keyspace ks1 --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  const std::string staging = Home() + "/stage/2";
  EXPECT_TRUE(Contains(o.output, "  removed: the SSTable copies staged for sstableloader in " +
                                     staging +
                                     ", each table's once loaded; the emptied node and keyspace "
                                     "folders stay\n"))
      << o.output;
  EXPECT_TRUE(fs::is_directory(staging));

  AddFault("", "ExecuteBatch", "signal", SIGKILL);
  o = Run("restore 1 --mode loader --keyspace ks1 --quiet");
  EXPECT_NE(o.status, 0) << o.output;
  o = Run("register --streams 3");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(
      std::regex_search(o.output, std::regex("job 3 left [^\n]*1 staging folder: removed\n")))
      << o.output;
  EXPECT_FALSE(Contains(o.output, "placed but never loaded")) << o.output;
}

// The owner of the restored files cannot be set: `show` names the cause in
// words, while the command line that failed and the runner's restart text
// stay in the log and the job's record.
TEST_F(TqcassUserReads, RawTextsStayInTheLog) {
  ASSERT_NO_FATAL_FAILURE(MakeBackup());
  {
    std::ofstream registry(Home() + "/registry", std::ios::app);
    registry << "[Cassandra]\nsCassOSUser=nosuchuser\n";
  }
  Outcome o = Run("restore 1 --keyspace ks1.t1 --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  o = Run("show 2");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output,
                       "  pending  node1     The owner of restored files could not be "
                       "set  [0x600048D]\n"))
      << o.output;
  EXPECT_FALSE(Contains(o.output, "chown")) << o.output;
  EXPECT_FALSE(Contains(o.output, "restart:")) << o.output;
  EXPECT_TRUE(Contains(simtest::ReadFile(Home() + "/tqcass.log"), "cmd [ chown -R nosuchuser:"));
}

}  // namespace
