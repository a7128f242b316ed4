// A restore whose backup holds a damaged stored item that is no SSTable
// component (a snapshot's manifest.json): the item is left out and named in
// one line, the rest of the restore truncates and loads as asked, the
// summary gives the damaged backup's advice (its verify, no rerun), and a
// rerun leaves each table as the backup holds it, never with a second copy.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "TqcassTestSupport.h"
#include "platform/index/ArchiveStore.h"
#include "support/StoredPieceDamage.h"

namespace {

namespace fs = std::filesystem;
using tqcasstest::Contains;
using tqcasstest::Outcome;

class TqcassDamagedItem : public tqcasstest::TqcassTest {
 protected:
  void MakeBackup() {
    ASSERT_EQ(Run("cluster --nodes 2 --size 256").status, 0);
    ASSERT_EQ(Run("register").status, 0);
    ASSERT_EQ(Run("backup --quiet").status, 0);
  }

  std::vector<SStoredItem> Items() {
    CArchiveStore store(Home() + "/suite");
    EXPECT_FALSE(store.Open().IsError());
    std::vector<SStoredItem> items;
    EXPECT_FALSE(store.ListItems(1, items).IsError());
    return items;
  }

  // Damages the stored copy of node1's first item of ks1 named `name`;
  // false when there is none.
  bool Damage(const std::string& name) {
    for (const SStoredItem& item : Items()) {
      if (item.isDirectory || item.size == 0 || !Contains(item.headerPath, "/node1/ks1/") ||
          fs::path(item.headerPath).filename() != name) {
        continue;
      }
      return storetest::FlipStoredByte(CArchiveStore::RootUnder(Home() + "/suite"),
                                       item.pieces.front());
    }
    return false;
  }

  // Per "<node>/<keyspace>/<table>": the Data.db files the backup stored.
  std::map<std::string, int> BackedUp(const std::string& keyspace) {
    std::map<std::string, int> counts;
    for (const SStoredItem& item : Items()) {
      std::vector<std::string> parts;
      for (const auto& part : fs::path(item.headerPath)) parts.push_back(part.string());
      // "/", cluster, dc, node, keyspace, table, file
      if (parts.size() != 7 || !Contains(parts[6], "-Data.db")) continue;
      if (!keyspace.empty() && parts[4] != keyspace) continue;
      ++counts[parts[3] + "/" + parts[4] + "/" + parts[5]];
    }
    return counts;
  }

  // Per "<node>/<keyspace>/<table>" of `keyspace` ("" every one): the
  // Data.db files live in the table folders (not their snapshots or
  // backups).
  std::map<std::string, int> Live(const std::string& keyspace) {
    std::map<std::string, int> counts;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Home() + "/cluster/nodes", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path path = it->path();
      if (!Contains(path.filename().string(), "-Data.db") || path.filename().string()[0] == '.') {
        continue;
      }
      const fs::path table = path.parent_path();
      const std::string ks = table.parent_path().filename().string();
      if (ks.rfind("system", 0) == 0 || (!keyspace.empty() && ks != keyspace)) continue;
      if (Contains(table.string(), "/snapshots/") || Contains(table.string(), "/backups")) continue;
      // <home>/cluster/nodes/<node>/<data dir>/<keyspace>/<table>-<id>
      const std::string node = table.parent_path().parent_path().parent_path().filename().string();
      const std::string name = table.filename().string();
      ++counts[node + "/" + ks + "/" + name.substr(0, name.rfind('-'))];
    }
    return counts;
  }
};

TEST_F(TqcassDamagedItem, ADamagedManifestIsLeftOutAndTheRestTruncatesAndLoads) {
  struct Case {
    const char* restore;
    const char* keyspace;  // what it restores ("" everything)
  };
  for (const Case& c :
       {Case{"restore 1 --quiet", ""}, Case{"restore 1 --keyspace ks1 --quiet", "ks1"}}) {
    SCOPED_TRACE(c.restore);
    ASSERT_NO_FATAL_FAILURE(MakeBackup());
    ASSERT_TRUE(Damage("manifest.json"));
    const std::map<std::string, int> backedUp = BackedUp(c.keyspace);
    ASSERT_FALSE(backedUp.empty());
    // Rows written since the backup, which the truncation takes away.
    ASSERT_EQ(Run("change").status, 0);
    ASSERT_NE(Live(c.keyspace), backedUp);

    const std::regex leftOut("\n  failed: An item was left out of the restore: " + Home() +
                             "/cluster/nodes/node1/data[12]/ks1/t[0-9]-[0-9a-f]+/manifest\\.json "
                             "\\(its stored copy does not match its checksum\\)\n");
    const std::string advice =
        "\n  damaged: backup job 1 holds a damaged stored piece (tqcass verify 1 names it), and "
        "every restore of it leaves out what this one left out: restore a backup that verifies "
        "to have all of it\n";
    for (int job : {2, 3}) {
      SCOPED_TRACE(job);
      Outcome o = Run(c.restore);
      EXPECT_EQ(o.status, 1) << o.output;
      EXPECT_TRUE(Contains(o.output, "job " + std::to_string(job) +
                                         " (restore in-place): Completed w/ one or more errors\n"))
          << o.output;
      EXPECT_TRUE(std::regex_search(o.output, leftOut)) << o.output;
      EXPECT_EQ(o.output.find("An item was left out"), o.output.rfind("An item was left out"))
          << o.output;
      EXPECT_TRUE(Contains(o.output, "\n  tables truncated\n")) << o.output;
      EXPECT_TRUE(Contains(o.output, advice)) << o.output;
      EXPECT_FALSE(Contains(o.output, "mixed:")) << o.output;
      EXPECT_FALSE(Contains(o.output, "rerun")) << o.output;
      // Every table as the backup holds it: no second copy, nothing kept of
      // the rows written since.
      EXPECT_EQ(Live(c.keyspace), backedUp);
      // Every SSTable file holds the backup's bytes, once; the job that left
      // an item out does not verify.
      o = Run("verify " + std::to_string(job));
      EXPECT_EQ(o.status, 1) << o.output;
      EXPECT_TRUE(std::regex_search(
          o.output, std::regex("checked: NOT verified\n  the job ended Completed w/ one or more "
                               "errors\n  every file the job was to restore holds the backup's "
                               "bytes \\([0-9]+ files, [^)]+\\)")))
          << o.output;
    }
    std::error_code ec;
    fs::remove_all(Home(), ec);
  }
}

}  // namespace
