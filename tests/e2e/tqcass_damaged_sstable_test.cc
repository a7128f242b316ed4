// A restore whose backup holds one damaged stored SSTable piece (a flipped
// byte in node2's Data.db of ks1.t1): the table of that SSTable is left as
// it was on every node (not truncated, nothing of the restore loaded into
// it) and named with what to do, while every other table is restored
// exactly as the backup holds it, no SSTable live twice.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DataFilesSupport.h"
#include "SSTableContents.h"
#include "TqcassTestSupport.h"
#include "platform/index/ArchiveStore.h"
#include "support/StoredPieceDamage.h"

namespace {

namespace fs = std::filesystem;
using tqcasstest::Contains;
using tqcasstest::DataFiles;
using tqcasstest::Outcome;

const std::string kDamagedTable = "ks1.t1";

class TqcassDamagedSSTable : public tqcasstest::TqcassTest {
 protected:
  void MakeBackup() {
    ASSERT_EQ(Run("cluster --nodes 3 --size 256").status, 0);
    ASSERT_EQ(Run("register").status, 0);
    ASSERT_EQ(Run("backup --quiet").status, 0);
  }

  // Flips a byte of the stored copy of node2's first Data.db of ks1.t1;
  // false when there is none.
  bool DamageData() {
    CArchiveStore store(Home() + "/suite");
    if (store.Open().IsError()) return false;
    std::vector<SStoredItem> items;
    if (store.ListItems(1, items).IsError()) return false;
    for (const SStoredItem& item : items) {
      std::vector<std::string> parts;
      for (const auto& part : fs::path(item.headerPath)) parts.push_back(part.string());
      // "/", cluster, dc, node, keyspace, table folder, file
      if (item.isDirectory || item.size == 0 || parts.size() != 7 || parts[3] != "node2" ||
          parts[4] != "ks1" || tqcasstest::TableOfFolder(parts[5]) != "t1" ||
          !Contains(parts[6], "-Data.db")) {
        continue;
      }
      return storetest::FlipStoredByte(CArchiveStore::RootUnder(Home() + "/suite"),
                                       item.pieces.front());
    }
    return false;
  }

  // The entries of `files` of `keyspace` ("" every one), without those of
  // the table `table` ("ks.t") or with only those (`only`).
  static DataFiles Select(const DataFiles& files, const std::string& keyspace,
                          const std::string& table, bool only) {
    DataFiles out;
    for (const auto& entry : files) {
      if (!keyspace.empty() && !Contains(entry.first, " " + keyspace + ".")) continue;
      const bool ofTable = entry.first.size() > table.size() &&
                           entry.first.compare(entry.first.size() - table.size() - 1,
                                               std::string::npos, " " + table) == 0;
      if (ofTable == only) out.insert(entry);
    }
    return out;
  }

  // `files` with each content as its short fingerprint, so that a failed
  // comparison prints readably.
  static std::map<std::string, std::multiset<std::string>> Digests(const DataFiles& files) {
    std::map<std::string, std::multiset<std::string>> out;
    for (const auto& entry : files) {
      for (const std::string& content : entry.second) {
        out[entry.first].insert(e2e::Digest(content));
      }
    }
    return out;
  }

  // "<node> <ks.table>" of every SSTable content live more than once there.
  static std::vector<std::string> LiveTwice(const DataFiles& live) {
    std::vector<std::string> twice;
    for (const auto& entry : live) {
      for (const std::string& content :
           std::set<std::string>(entry.second.begin(), entry.second.end())) {
        if (entry.second.count(content) > 1) twice.push_back(entry.first);
      }
    }
    return twice;
  }
};

TEST_F(TqcassDamagedSSTable, TheDamagedTableIsLeftAsItWasAndEveryOtherIsRestoredExactly) {
  struct Case {
    const char* restore;
    const char* keyspace;  // what it restores ("" everything)
  };
  for (const Case& c :
       {Case{"restore 1 --quiet", ""}, Case{"restore 1 --keyspace ks1 --quiet", "ks1"}}) {
    SCOPED_TRACE(c.restore);
    ASSERT_NO_FATAL_FAILURE(MakeBackup());
    // Read before the damage: the store refuses a damaged piece.
    const DataFiles backedUp = tqcasstest::BackedUpData(Home(), 1);
    ASSERT_TRUE(DamageData());
    // Rows written since the backup, which a truncation takes away.
    ASSERT_EQ(Run("change").status, 0);
    const DataFiles before = tqcasstest::LiveData(Home());
    const DataFiles expected = Select(backedUp, c.keyspace, kDamagedTable, false);
    ASSERT_FALSE(expected.empty());
    ASSERT_NE(Select(before, c.keyspace, kDamagedTable, false), expected);
    ASSERT_FALSE(Select(before, "", kDamagedTable, true).empty());

    Outcome o = Run(c.restore);
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_TRUE(Contains(o.output, "job 2 (restore in-place): Completed w/ one or more errors\n"))
        << o.output;
    // The damaged SSTable and its table are named, with what to do.
    EXPECT_TRUE(Contains(o.output, "An SSTable was left out of the restore")) << o.output;
    EXPECT_TRUE(Contains(o.output,
                         "\n  tables truncated but ks1.t1, left as it was: an SSTable "
                         "of it was left out of the restore\n"))
        << o.output;
    EXPECT_TRUE(Contains(
        o.output,
        "\n  damaged: backup job 1 holds a damaged stored piece (tqcass verify 1 names it) of "
        "ks1.t1, which holds what it held before this restore: nothing was truncated or loaded "
        "there; restore it from a backup that verifies (tqcass restore N --keyspace ks1.t1)\n"))
        << o.output;
    EXPECT_FALSE(Contains(o.output, "mixed:")) << o.output;
    // The job's record says the same.
    o = Run("show 2");
    EXPECT_TRUE(Contains(o.output, "tables truncated but ks1.t1, left as it was")) << o.output;
    // Every other table holds the backup's bytes; the one left as it was is
    // not compared.
    o = Run("verify 2");
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_TRUE(Contains(o.output, "\n  not compared: ks1.t1, left as it was (")) << o.output;
    EXPECT_FALSE(Contains(o.output, "live twice")) << o.output;
    EXPECT_FALSE(Contains(o.output, "no restored file holds its bytes")) << o.output;

    const DataFiles after = tqcasstest::LiveData(Home());
    // Every other table as the backup holds it, on every node.
    EXPECT_EQ(Digests(Select(after, c.keyspace, kDamagedTable, false)), Digests(expected));
    // The damaged table as it was: neither truncated nor loaded into.
    EXPECT_EQ(Digests(Select(after, "", kDamagedTable, true)),
              Digests(Select(before, "", kDamagedTable, true)));
    EXPECT_EQ(LiveTwice(after), std::vector<std::string>());
    // A keyspace the restore did not select keeps what it held.
    if (*c.keyspace != '\0') {
      EXPECT_EQ(Digests(Select(after, "ks2", "", false)),
                Digests(Select(before, "ks2", "", false)));
    }
    std::error_code ec;
    fs::remove_all(Home(), ec);
  }
}

}  // namespace
