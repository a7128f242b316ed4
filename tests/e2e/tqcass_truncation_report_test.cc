// What tqcass says of a restore's truncation and of the files it counts: a
// table Priam did not truncate is named with the failure and the restore
// says that it loaded the restored SSTables beside the tables' own rows;
// the staging folder a loader or staged restore used is named truly; files
// found in place are counted apart, SSTable files apart from the others; a
// commit-log backup the instance does not take is refused before a job.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "TqcassTestSupport.h"
#include "sim/lib/SimCluster.h"
#include "sim/lib/SimClusterFile.h"
#include "support/SimTestSupport.h"

namespace {

namespace fs = std::filesystem;
using tqcasstest::Contains;
using tqcasstest::Outcome;
using TqcassTruncationReport = tqcasstest::TqcassTest;

// A fault at every Priam of the cluster of `home`: the first request named
// `request` fires it.
void AddFaultIn(const std::string& home, const std::string& request, const std::string& action,
                int status) {
  TqSim::SimClusterFile file(home + "/cluster/cluster.json");
  TqSim::SimClusterFile::Lock lock(file);
  ASSERT_TRUE(lock.ok());
  TqSim::SimCluster cluster;
  std::string error;
  ASSERT_TRUE(file.Load(cluster, error)) << error;
  TqSim::SimFault fault;
  fault.when = "request";
  fault.request = request;
  fault.action = action;
  fault.status = status;
  cluster.faults.push_back(fault);
  ASSERT_TRUE(file.Save(cluster, error)) << error;
}

// The lines a restore that went on without its truncation prints, for the
// tables `tables` ("ks1.t1, ks1.t2") of `asked`; `unloaded`: the node whose
// tables could not be reloaded (down), which the mix leaves out.
void ExpectUntruncatedReport(const Outcome& o, const std::string& tables, int asked,
                             const std::string& unloaded) {
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(Contains(o.output, "  tables not truncated: " + tables + " (" +
                                     std::to_string(asked) + " of " + std::to_string(asked) +
                                     ")\n"))
      << o.output;
  EXPECT_FALSE(Contains(o.output, "  tables truncated")) << o.output;
  // The coordinator's own line on the first table, with Priam's answer.
  const std::string first = tables.substr(0, tables.find(','));
  EXPECT_TRUE(Contains(o.output, "\n  failed: Failed to truncate table " + first + ". Error: "))
      << o.output;
  EXPECT_TRUE(Contains(
      o.output,
      "\n  mixed: the restored SSTables were loaded beside the rows these tables "
      "held, so they now hold both" +
          (unloaded.empty() ? std::string()
                            : " (not on " + unloaded +
                                  ", whose tables could not be reloaded: the files restored "
                                  "there lie in their folders, not loaded)") +
          "; rerun the restore once the cause is fixed to have them as the "
          "backup holds them\n"))
      << o.output;
  // Lines every restore logs explain nothing.
  EXPECT_FALSE(Contains(o.output, "Failed to check if SSL is disabled")) << o.output;
  EXPECT_FALSE(Contains(o.output, "Failed to read the registry value")) << o.output;
}

// The truncation fails for every table, whichever way: the restore goes on,
// loads what it placed and says so, for the whole backup and for a keyspace.
struct UntruncatedCase {
  const char* name;
  const char* restore;
  const char* tables;
  int asked;
  bool priamDies;  // else a node is down from the start
};

class TqcassUntruncatedTables : public tqcasstest::TqcassTest,
                                public ::testing::WithParamInterface<UntruncatedCase> {};

TEST_P(TqcassUntruncatedTables, AreNamedWithTheFailureAndTheMixIsSaid) {
  const UntruncatedCase& c = GetParam();
  ASSERT_EQ(Run("cluster --nodes 3 --size 256").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  if (c.priamDies) {
    // The coordinator's Priam dies after its first removal of the first
    // truncation; the next requests find it gone.
    ASSERT_NO_FATAL_FAILURE(AddFaultIn(Home(), "TruncateTable", "kill_after_removals", 1));
  } else {
    ASSERT_EQ(Run("damage --node node2 --down").status, 0);
  }
  const Outcome o = Run(c.restore + std::string(" --quiet"));
  ExpectUntruncatedReport(o, c.tables, c.asked, c.priamDies ? "" : "node2");
  if (!c.priamDies) {
    const std::string first(c.tables, std::string(c.tables).find(','));
    EXPECT_TRUE(Contains(o.output, "Response: Cannot truncate " + first + ": node ")) << o.output;
  }
  const Outcome show = Run("show 2");
  EXPECT_TRUE(Contains(show.output, ", tables not truncated: " + std::string(c.tables) + " ("))
      << show.output;
}

INSTANTIATE_TEST_SUITE_P(
    NodeDownOrPriamGone, TqcassUntruncatedTables,
    ::testing::Values(
        UntruncatedCase{"NodeDown", "restore 1", "ks1.t1, ks1.t2, ks2.t1, ks2.t2", 4, false},
        UntruncatedCase{"NodeDownOneKeyspace", "restore 1 --keyspace ks1", "ks1.t1, ks1.t2", 2,
                        false},
        UntruncatedCase{"PriamDies", "restore 1", "ks1.t1, ks1.t2, ks2.t1, ks2.t2", 4, true},
        UntruncatedCase{"PriamDiesOneKeyspace", "restore 1 --keyspace ks1", "ks1.t1, ks1.t2", 2,
                        true}),
    [](const ::testing::TestParamInfo<UntruncatedCase>& info) { return info.param.name; });

// Every restore of the home: a loader restore removes its staged copies once
// loaded unless the registry keeps them, and a staged restore's files stay
// where its summary says.
TEST_F(TqcassTruncationReport, LoaderAndStagedSummariesNameWhatTheStagingFolderHolds) {
  ASSERT_EQ(Run("cluster --nodes 1 --size 256").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  auto filesUnder = [](const std::string& folder) {
    size_t files = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file()) ++files;
    }
    return files;
  };
  const std::string stage = Home() + "/stage";

  Outcome o = Run("restore 1 --mode loader --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "\n  removed: the SSTable copies staged for sstableloader in " +
                                     stage +
                                     "/2, each table's once loaded; the emptied node and "
                                     "keyspace folders stay\n"))
      << o.output;
  EXPECT_FALSE(Contains(o.output, "kept:")) << o.output;
  EXPECT_EQ(filesUnder(stage + "/2"), 0u);

  {
    std::ofstream registry(Home() + "/registry", std::ios::app);
    registry << "\n[Cassandra]\nnKeepCassandraStagingPath=1\n";
  }
  o = Run("restore 1 --mode loader --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "\n  kept: the SSTable copies staged for sstableloader in " +
                                     stage + "/3 (registry value "))
      << o.output;
  EXPECT_GT(filesUnder(stage + "/3"), 0u);

  o = Run("restore 1 --mode staged --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(
      o.output, "\n  staged: the restored files in " + stage + "/4/<node>/<keyspace>/<table>\n"))
      << o.output;
  EXPECT_GT(filesUnder(stage + "/4/node1/ks1"), 0u);
}

// Without truncation over tables that hold the backup's SSTables already,
// nothing is written: the summary counts those files apart, and names the
// SSTable files, the ones verify checks, apart from the others.
TEST_F(TqcassTruncationReport, FilesInPlaceAndSSTableFilesAreCountedApart) {
  ASSERT_EQ(Run("cluster --nodes 1 --size 256").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  struct Case {
    const char* restore;
    const char* damage;  // "" for none
    bool inPlace;
  };
  const Case cases[] = {
      {"restore 1 --no-truncate", "", true},
      {"restore 1 --no-truncate --keyspace ks1", "", true},
      {"restore 1 --no-truncate --keyspace ks1", "damage --keyspace ks1", false},
  };
  int job = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.restore) + " after " + c.damage);
    if (*c.damage) {
      ASSERT_EQ(Run(c.damage).status, 0);
    }
    const Outcome o = Run(c.restore + std::string(" --quiet"));
    ++job;
    ASSERT_EQ(o.status, 0) << o.output;
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(
        o.output, counts,
        std::regex("\n  of the ([0-9]+) files: ([1-9][0-9]*) SSTable files and ([1-9][0-9]*) "
                   "others \\(manifest\\.json, schema\\.cql\\)\n")))
        << o.output;
    const std::string total = counts[1].str(), tableFiles = counts[2].str();
    EXPECT_EQ(std::stoi(total), std::stoi(tableFiles) + std::stoi(counts[3].str()));
    EXPECT_TRUE(Contains(o.output, " " + total + " files (")) << o.output;
    if (c.inPlace) {
      // Every SSTable file was there, identical; the others are rewritten.
      EXPECT_TRUE(std::regex_search(
          o.output, std::regex("\n  " + tableFiles +
                               " of the files restored \\([0-9.]+ [KM]?B\\) were in their table "
                               "folders already, identical to the backup's, and were not "
                               "written again\n")))
          << o.output;
    } else {
      EXPECT_FALSE(Contains(o.output, "were in their table folders already")) << o.output;
    }
    const Outcome verify = Run("verify " + std::to_string(job));
    EXPECT_TRUE(
        Contains(verify.output, "job " + std::to_string(job) + ": " + tableFiles + " files ("))
        << verify.output;
  }
}

// A commit-log backup of an instance registered without commit-log backup
// would fail on every node: refused before a job starts, with what to do.
TEST_F(TqcassTruncationReport, ACommitLogBackupTheInstanceDoesNotTakeIsRefusedBeforeAJob) {
  ASSERT_EQ(Run("cluster --nodes 1 --size 128").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  Outcome o = Run("backup --log --quiet");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_TRUE(Contains(o.output,
                       "--log: commit-log backup is off for the instance of TestCluster; turn it "
                       "on with tqcass register --commit-log (or --archive-dir DIR), then back up "
                       "the commit logs"))
      << o.output;
  EXPECT_FALSE(Contains(o.output, "backup job 1")) << o.output;
  o = Run("jobs");
  EXPECT_FALSE(std::regex_search(o.output, std::regex("\n *1 +backup"))) << o.output;
  // Turned on, the same command runs its job.
  ASSERT_EQ(Run("register --commit-log").status, 0);
  o = Run("backup --log --quiet");
  EXPECT_TRUE(Contains(o.output, "backup job 1 (commit logs)")) << o.output;
}

}  // namespace
