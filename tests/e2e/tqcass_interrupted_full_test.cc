// A full backup stopped, killed or failed at any point removes nothing of
// the tables' incremental backups (backups/): the next backup stores every
// entry no completed job stored, and a restore of it gives the cluster as it
// was then. Only a job that completed removes what its snapshots made
// redundant, and never a file that is not one of the table's SSTable
// components.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SSTableContents.h"
#include "TqcassTestSupport.h"
#include "sim/lib/SimTableDir.h"

namespace {

namespace fs = std::filesystem;

using tqcasstest::Contains;
using tqcasstest::Outcome;

// The live SSTables of every table folder outside the system keyspaces, by
// folder, each as its components and their contents' digests.
using LiveState = std::map<std::string, std::multiset<std::string>>;

class TqcassInterruptedFull : public tqcasstest::TqcassTest {
 protected:
  void TearDown() override {
    for (const char* name : {"TQ_KILL_AT_LOG", "TQ_KILL_SIGNAL", "TQ_KILL_AFTER_STORED_PIECES"}) {
      ::unsetenv(name);
    }
    tqcasstest::TqcassTest::TearDown();
  }

  LiveState Live() {
    LiveState state;
    const fs::path nodes = fs::path(Home()) / "cluster";
    for (const fs::path& folder : TableFolders()) {
      std::multiset<std::string>& sstables = state[folder.lexically_relative(nodes).string()];
      for (const auto& sstable : TqSim::SimTableDir(folder.string(), "mc").LiveSSTables()) {
        std::set<std::string> components;
        for (const std::string& component : sstable.components) {
          std::ifstream in(folder / component, std::ios::binary);
          std::stringstream content;
          content << in.rdbuf();
          components.insert(e2e::ComponentOf(component) + "=" + e2e::Digest(content.str()));
        }
        std::string signature;
        for (const std::string& each : components) signature += each + " ";
        sstables.insert(signature);
      }
    }
    return state;
  }

  // The table folders of the cluster outside the system keyspaces.
  std::vector<fs::path> TableFolders() {
    std::vector<fs::path> folders;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(fs::path(Home()) / "cluster", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (it->is_directory() && (name == "snapshots" || name == "backups")) {
        it.disable_recursion_pending();
        continue;
      }
      if (name != TqSim::SimTableDir::kLiveRecord) continue;
      const fs::path folder = it->path().parent_path();
      if (folder.parent_path().filename().string().rfind("system", 0) == 0) continue;
      folders.push_back(folder);
    }
    return folders;
  }

  // The entries of the tables' backups/ folders, with their contents'
  // digests.
  std::map<std::string, std::string> BackupsEntries() {
    std::map<std::string, std::string> entries;
    for (const fs::path& folder : TableFolders()) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(folder / "backups", ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        entries[it->path().string()] = e2e::Digest(content.str());
      }
    }
    return entries;
  }

  // Restores `job` over a keyspace it damaged first: the live state comes
  // back exactly, and the restore's job verifies.
  void RestoresExactly(int job, const LiveState& expected) {
    ASSERT_EQ(Run("damage --keyspace ks1").status, 0);
    Outcome o = Run("restore " + std::to_string(job) + " --quiet");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(Live(), expected);
    o = Run("verify " + std::to_string(job + 1));
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(Contains(o.output, "checked: verified")) << o.output;
  }
};

struct Road {
  const char* name;
  const char* killAt;        // TQ_KILL_AT_LOG, or nullptr
  const char* storedPieces;  // TQ_KILL_AFTER_STORED_PIECES, or nullptr
  int signal;                // SIGTERM (a user's stop) or SIGKILL
};

class TqcassInterruptedFullRoads : public TqcassInterruptedFull,
                                   public ::testing::WithParamInterface<Road> {};

// A full backup after an incremental and new flushes, ended on one road;
// then an incremental, and a restore of it over a damaged keyspace.
TEST_P(TqcassInterruptedFullRoads, TheNextBackupStoresEveryEntryAndRestoresExactly) {
  const Road& c = GetParam();
  ASSERT_EQ(Run("cluster --nodes 3 --keyspaces 1 --tables 1 --sstables 2").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);  // job 1
  ASSERT_EQ(Run("change --sstables 2").status, 0);
  const std::map<std::string, std::string> before = BackupsEntries();
  ASSERT_FALSE(before.empty());

  if (c.killAt) ::setenv("TQ_KILL_AT_LOG", c.killAt, 1);
  if (c.storedPieces) ::setenv("TQ_KILL_AFTER_STORED_PIECES", c.storedPieces, 1);
  if (c.signal != SIGKILL) ::setenv("TQ_KILL_SIGNAL", std::to_string(c.signal).c_str(), 1);
  Outcome o = Run("backup --level full --streams 1 --quiet");  // job 2
  ::unsetenv("TQ_KILL_AT_LOG");
  ::unsetenv("TQ_KILL_AFTER_STORED_PIECES");
  ::unsetenv("TQ_KILL_SIGNAL");
  ASSERT_NE(o.status, 0) << o.output;
  // Nothing of backups/ went (the job's flush may add entries): no job that
  // holds it completed.
  const std::map<std::string, std::string> after = BackupsEntries();
  for (const auto& entry : before) {
    auto kept = after.find(entry.first);
    EXPECT_TRUE(kept != after.end() && kept->second == entry.second) << entry.first;
  }

  o = Run("backup --level incremental --quiet");  // job 3
  ASSERT_EQ(o.status, 0) << o.output;
  const LiveState atIncremental = Live();
  RestoresExactly(3, atIncremental);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, TqcassInterruptedFullRoads,
    ::testing::Values(Road{"StoppedBeforeItsSnapshot", "Snapshot creation time", nullptr, SIGTERM},
                      Road{"KilledBeforeItsSnapshot", "Snapshot creation time", nullptr, SIGKILL},
                      // After the first node's snapshot, before the others'.
                      Road{"StoppedDuringItsSnapshot", "makes redundant", nullptr, SIGTERM},
                      Road{"KilledDuringItsSnapshot", "makes redundant", nullptr, SIGKILL},
                      // After every node's snapshot, before anything is stored.
                      Road{"StoppedAfterItsSnapshot", "makes redundant@3", nullptr, SIGTERM},
                      Road{"KilledAfterItsSnapshot", "makes redundant@3", nullptr, SIGKILL},
                      Road{"StoppedWhileStoring", nullptr, "20", SIGTERM},
                      Road{"KilledWhileStoring", nullptr, "20", SIGKILL}),
    [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// A completed full backup removes what its snapshots made redundant, but
// another product's files in backups/ (a state file, an SSTable of another
// table in the old naming) stay through it and the incremental after it.
TEST_F(TqcassInterruptedFull, ACompletedFullRemovesOnlyTheTablesOwnEntries) {
  ASSERT_EQ(Run("cluster --nodes 3 --keyspaces 1 --tables 1 --sstables 2").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);  // job 1
  ASSERT_EQ(Run("change --sstables 2").status, 0);
  std::map<std::string, std::string> foreign;
  for (const fs::path& folder : TableFolders()) {
    for (const char* name : {"tool-state.json", "ks1-other-ka-4-Data.db"}) {
      const fs::path path = folder / "backups" / name;
      std::ofstream(path) << "kept by another product";
      foreign[path.string()] = e2e::Digest("kept by another product");
    }
  }
  Outcome o = Run("backup --level full --quiet");  // job 2
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(BackupsEntries(), foreign);
  ASSERT_EQ(Run("change --sstables 1").status, 0);
  o = Run("backup --level incremental --quiet");  // job 3
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(BackupsEntries(), foreign);
}

}  // namespace

// A full backup killed while storing its snapshots holds part of them: it
// starts no table's cycle, so a restore of the incremental after it takes
// every SSTable the cycle holds and places none in part.
TEST_F(TqcassInterruptedFull, AKilledFullsPartialSnapshotStartsNoTablesCycle) {
  ASSERT_EQ(Run("cluster --nodes 3 --keyspaces 1 --tables 2 --sstables 5").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);  // job 1
  ASSERT_EQ(Run("change --sstables 1").status, 0);
  ::setenv("TQ_KILL_AFTER_STORED_PIECES", "150", 1);
  Outcome o = Run("backup --level full --streams 1 --quiet");  // job 2
  ::unsetenv("TQ_KILL_AFTER_STORED_PIECES");
  ASSERT_EQ(o.status, 128 + SIGKILL) << o.output;
  o = Run("backup --level incremental --quiet");  // job 3
  ASSERT_EQ(o.status, 0) << o.output;
  RestoresExactly(3, Live());
}
