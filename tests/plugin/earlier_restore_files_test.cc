// What a restore node removes once its tables were truncated: the files an
// earlier restore job placed in a truncated table's folder and the
// truncation left (never loaded). Never a file of this job, of a table not
// truncated, one changed since it was placed, one outside the node's data
// directories, one that is no SSTable component, nor one reached through a
// symbolic link.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/datamover/RestoreJournal.h"
#include "restore/EarlierRestoreFiles.h"
#include "support/PlacedFilesTest.h"
#include "support/SimTestSupport.h"

namespace {

namespace fs = std::filesystem;
using TQCassandra::CEarlierRestoreFiles;
using TqDataMover::CRestoreJournal;

using journaltest::Exists;

class EarlierRestoreFiles : public journaltest::PlacedFilesTest {};

TEST_F(EarlierRestoreFiles, RemovesOnlyWhatEarlierJobsLeftInTruncatedTables) {
  // The job results folders of the stand-in: "<client>/JobResults/<job>/
  // TQ_JobResults/2/0/<job>".
  const std::string results = dir_.Sub("client/JobResults");
  auto folderOf = [&](const std::string& job) {
    return results + "/" + job + "/TQ_JobResults/2/0/" + job;
  };
  const std::string data = dir_.Sub("data1");
  const std::string table = data + "/ks1/t1-0a1b";
  CRestoreJournal earlier, own;
  earlier.Open(folderOf("2"), 1);
  own.Open(folderOf("3"), 1);

  struct Case {
    const char* name;
    std::string path;
    bool removed;
  };
  std::vector<Case> cases = {
      {"left in a truncated table", table + "/mc-1-big-Data.db", true},
      {"another of the table", table + "/mc-2-big-Data.db", true},
      {"of a table not truncated", data + "/ks1/t2-0a1b/mc-1-big-Data.db", false},
      {"of a keyspace not truncated", data + "/ks2/t1-0a1b/mc-1-big-Data.db", false},
      {"outside the data directories", dir_.Sub("data9/ks1/t1-0a1b/mc-1-big-Data.db"), false},
      {"below the table folder, not in it", table + "/backups/mc-1-big-Data.db", false},
      {"changed since it was placed", table + "/mc-3-big-Data.db", false},
      {"through a linked table folder", data + "/ks1/t1-link/mc-4-big-Data.db", false},
      {"an SSTable's TOC", table + "/mc-8-big-TOC.txt", true},
      {"an SSTable's digest", table + "/mc-8-big-Digest.crc32", true},
      {"a note in the truncated table", table + "/notes.txt", false},
      {"the snapshot's manifest", table + "/manifest.json", false},
      {"an SSTable's name with no component's", table + "/mc-9-big-notes.txt", false},
  };
  for (const Case& c : cases) {
    if (std::string(c.name) == "through a linked table folder") {
      fs::create_directories(dir_.Sub("elsewhere/t1-0a1b"));
      fs::create_directory_symlink(dir_.Sub("elsewhere/t1-0a1b"), data + "/ks1/t1-link");
    }
    ASSERT_NO_FATAL_FAILURE(Placed(earlier, c.path)) << c.name;
  }
  // The second case's journal line names its file the long way round.
  ASSERT_NO_FATAL_FAILURE(Placed(earlier, data + "//ks1/./t1-0a1b/mc-5-big-Data.db"));
  cases.push_back({"journaled as <data>//ks1/./t1", table + "/mc-5-big-Data.db", true});
  simtest::WriteFile(table + "/mc-3-big-Data.db", "rewritten, longer");
  // This job's own file, which an earlier journal names too (the same
  // identity): it stays.
  ASSERT_NO_FATAL_FAILURE(Placed(own, table + "/mc-6-big-Data.db"));
  {
    struct stat st {};
    ASSERT_EQ(::lstat((table + "/mc-6-big-Data.db").c_str(), &st), 0);
    CRestoreJournal::SPlaced placed;
    placed.device = static_cast<uint64_t>(st.st_dev);
    placed.inode = static_cast<uint64_t>(st.st_ino);
    placed.size = static_cast<uint64_t>(st.st_size);
    placed.mtimeNs = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                     static_cast<uint64_t>(st.st_mtim.tv_nsec);
    placed.path = table + "/mc-6-big-Data.db";
    ASSERT_FALSE(earlier.NotePlaced({placed}).IsError());
  }
  cases.push_back({"this job's own", table + "/mc-6-big-Data.db", false});
  earlier.Close();
  own.Close();

  CEarlierRestoreFiles::SRemoval removal;
  removal.ownFolder = folderOf("3");
  removal.earlierFolders = CEarlierRestoreFiles::EarlierFolders(results + "/3", 2, "3");
  ASSERT_EQ(removal.earlierFolders, std::vector<std::string>{folderOf("2")});
  removal.dataDirectories = {data + "/"};
  removal.tables = {{"ks1", "t1"}};
  size_t expected = 0;
  for (const Case& c : cases) expected += c.removed ? 1 : 0;
  EXPECT_EQ(CEarlierRestoreFiles::Remove(removal), expected);
  for (const Case& c : cases) EXPECT_EQ(!Exists(c.path), c.removed) << c.name;

  // Without truncated tables nothing goes.
  earlier.Open(folderOf("2"), 1);
  ASSERT_NO_FATAL_FAILURE(Placed(earlier, table + "/mc-7-big-Data.db"));
  earlier.Close();
  removal.tables.clear();
  EXPECT_EQ(CEarlierRestoreFiles::Remove(removal), 0u);
  EXPECT_TRUE(Exists(table + "/mc-7-big-Data.db"));
}

}  // namespace
