// What a restore node removes from a table left as it was (an SSTable of it
// left out of the restore): the files this job placed there, before its
// refresh loads them. Never a file of another table, another job's, one
// changed since it was placed, one outside the node's data directories, one
// that is no SSTable component, nor one reached through a symbolic link.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/datamover/RestoreJournal.h"
#include "restore/LeftOutTableFiles.h"
#include "support/PlacedFilesTest.h"
#include "support/SimTestSupport.h"

namespace {

namespace fs = std::filesystem;
using TQCassandra::CLeftOutTableFiles;
using TqDataMover::CRestoreJournal;

using journaltest::Exists;

class LeftOutTableFiles : public journaltest::PlacedFilesTest {};

TEST_F(LeftOutTableFiles, RemovesOnlyWhatThisJobPlacedInTheTablesLeftAsTheyWere) {
  const std::string own = dir_.Sub("results/3"), other = dir_.Sub("results/2");
  const std::string data = dir_.Sub("data1");
  const std::string table = data + "/ks1/t1-0a1b";
  CRestoreJournal journal, otherJournal;
  journal.Open(own, 1);
  otherJournal.Open(other, 1);

  struct Case {
    const char* name;
    std::string path;
    bool removed;
  };
  std::vector<Case> cases = {
      {"placed in the table", table + "/mc-1-big-Data.db", true},
      {"its TOC", table + "/mc-1-big-TOC.txt", true},
      {"of another table", data + "/ks1/t2-0a1b/mc-1-big-Data.db", false},
      {"of another keyspace", data + "/ks2/t1-0a1b/mc-1-big-Data.db", false},
      {"outside the data directories", dir_.Sub("data9/ks1/t1-0a1b/mc-1-big-Data.db"), false},
      {"below the table folder, not in it", table + "/backups/mc-1-big-Data.db", false},
      {"changed since it was placed", table + "/mc-3-big-Data.db", false},
      {"through a linked table folder", data + "/ks1/t1-link/mc-4-big-Data.db", false},
      {"the snapshot's manifest", table + "/manifest.json", false},
  };
  for (const Case& c : cases) {
    if (std::string(c.name) == "through a linked table folder") {
      fs::create_directories(dir_.Sub("elsewhere/t1-0a1b"));
      fs::create_directory_symlink(dir_.Sub("elsewhere/t1-0a1b"), data + "/ks1/t1-link");
    }
    ASSERT_NO_FATAL_FAILURE(Placed(journal, c.path)) << c.name;
  }
  simtest::WriteFile(table + "/mc-3-big-Data.db", "rewritten, longer");
  // Another job's file in the same table (loaded, or its own repair's).
  ASSERT_NO_FATAL_FAILURE(Placed(otherJournal, table + "/mc-6-big-Data.db"));
  cases.push_back({"another job's", table + "/mc-6-big-Data.db", false});
  // A live SSTable no job placed.
  simtest::WriteFile(table + "/mc-7-big-Data.db", "live");
  cases.push_back({"one no job placed", table + "/mc-7-big-Data.db", false});
  journal.Close();
  otherJournal.Close();

  size_t expected = 0;
  for (const Case& c : cases) expected += c.removed ? 1 : 0;
  EXPECT_EQ(CLeftOutTableFiles::Remove(own, {data + "/"}, {{"ks1", "t1"}}), expected);
  for (const Case& c : cases) EXPECT_EQ(!Exists(c.path), c.removed) << c.name;

  // Without tables left as they were nothing goes.
  journal.Open(own, 1);
  ASSERT_NO_FATAL_FAILURE(Placed(journal, table + "/mc-8-big-Data.db"));
  journal.Close();
  EXPECT_EQ(CLeftOutTableFiles::Remove(own, {data}, {}), 0u);
  EXPECT_TRUE(Exists(table + "/mc-8-big-Data.db"));
}

TEST_F(LeftOutTableFiles, ReadsTheTableOfAnItemFolderAndOfAStagedFolder) {
  struct Case {
    const char* folder;
    bool read;
    const char* keyspace;
    const char* table;
  };
  for (const Case& c :
       {Case{"/c/dc1/node2/ks1/t1-0a1b", true, "ks1", "t1"},
        Case{"/c/dc1/node2/ks1/t1", true, "ks1", "t1"}, Case{"/c/dc1/node2/ks1", false, "", ""},
        Case{"/c/dc1/node2/ks1/t1-0a1b/x", false, "", ""},
        Case{"/c/dc1/../ks1/t1-0a1b", false, "", ""}}) {
    SCOPED_TRACE(c.folder);
    std::string keyspace, table;
    EXPECT_EQ(CLeftOutTableFiles::TableOfItemFolder(c.folder, keyspace, table), c.read);
    if (c.read) {
      EXPECT_EQ(keyspace, c.keyspace);
      EXPECT_EQ(table, c.table);
    }
  }
  const std::set<std::pair<std::string, std::string>> tables = {{"ks1", "t1"}};
  EXPECT_TRUE(CLeftOutTableFiles::IsTableFolderOf("/stage/7/node2/ks1/t1", tables));
  EXPECT_TRUE(CLeftOutTableFiles::IsTableFolderOf("/stage/7/node2/ks1/t1-0a1b/", tables));
  EXPECT_FALSE(CLeftOutTableFiles::IsTableFolderOf("/stage/7/node2/ks1/t2", tables));
  EXPECT_FALSE(CLeftOutTableFiles::IsTableFolderOf("/stage/7/node2/ks2/t1", tables));
  EXPECT_FALSE(CLeftOutTableFiles::IsTableFolderOf("/stage/7/node2/ks1/t1", {}));
}

}  // namespace
