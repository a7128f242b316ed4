// What a restore of a backup job reads: the items of that job's backup cycle
// (its last full backup and the incremental ones after it, up to the job),
// never those of an older cycle, which compaction may have removed from the
// cluster since, nor those of a later job, however close in time it ran.

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "TqcassTestSupport.h"
#include "platform/index/ArchiveStore.h"
#include "platform/index/SqliteDb.h"
#include "platform/runner/JobRecordStore.h"

namespace {

using tqcasstest::Contains;
using tqcasstest::Outcome;

class TqcassRestoreCycle : public tqcasstest::TqcassTest {
 protected:
  // The files (no folders) backup job `job` stored, of keyspace `keyspace`
  // only when one is given.
  uint64_t StoredFiles(int64_t job, const std::string& keyspace = "") {
    CArchiveStore store(Home() + "/suite");
    EXPECT_FALSE(store.Open().IsError());
    std::vector<SStoredItem> items;
    EXPECT_FALSE(store.ListItems(job, items).IsError());
    uint64_t files = 0;
    for (const SStoredItem& item : items) {
      // "/cluster/dc/node/keyspace/...": the keyspace follows the node.
      const std::string& path = item.headerPath;
      size_t at = 0;
      for (int slashes = 0; slashes < 4 && at != std::string::npos; ++slashes) {
        at = path.find('/', at + (slashes ? 1 : 0));
      }
      const std::string ks =
          at == std::string::npos ? "" : path.substr(at + 1, path.find('/', at + 1) - at - 1);
      if (!item.isDirectory && (keyspace.empty() || ks == keyspace)) ++files;
    }
    return files;
  }

  // Runs the restore and checks that it restored `files` files of `files`.
  void RestoreExactly(const std::string& command, uint64_t files) {
    SCOPED_TRACE(command);
    Outcome o = Run(command);
    ASSERT_EQ(o.status, 0) << o.output;
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(o.output, counts,
                                  std::regex("tasks complete, ([0-9]+) files \\([^)]+\\) "
                                             "restored of ([0-9]+) ")))
        << o.output;
    EXPECT_EQ(counts[1].str(), std::to_string(files)) << o.output;
    EXPECT_EQ(counts[2].str(), std::to_string(files)) << o.output;
  }

  void Verified(int64_t restoreJob) {
    Outcome o = Run("verify " + std::to_string(restoreJob));
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(Contains(o.output, "checked: verified")) << o.output;
  }

  // Moves the recorded end of job `job` to `endTime`, in its record and in
  // the index catalog, as the job manager would have recorded it.
  void RecordEnd(int64_t job, int64_t endTime) {
    TqRunner::CJobRecordStore records(Home() + "/suite/Jobs");
    TqRunner::JobResult result;
    ASSERT_FALSE(records.Read(job, result).IsError());
    result.endTime = endTime;
    ASSERT_FALSE(records.Write(result).IsError());
    CSqliteDb db;
    ASSERT_FALSE(db.Open(Home() + "/suite/index/catalog.db").IsError());
    ASSERT_FALSE(db.Exec("UPDATE jobs SET end_time = " + std::to_string(endTime) +
                         " WHERE job_id = " + std::to_string(job))
                     .IsError());
  }
};

// A restore renumbers the SSTables' generations, so the full backup after it
// stores other paths than the one before: a restore of the later full takes
// its files alone, not also every path of the earlier full.
TEST_F(TqcassRestoreCycle, RestoreOfALaterFullTakesItsOwnFilesOnly) {
  ASSERT_EQ(Run("cluster --nodes 3 --keyspaces 1 --tables 2 --sstables 3 --size 4096").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  ASSERT_EQ(Run("restore 1 --quiet").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);  // job 3, a new full backup
  const uint64_t files = StoredFiles(3);
  ASSERT_GT(files, 0u);

  RestoreExactly("restore 3", files);  // job 4
  Verified(4);
  RestoreExactly("restore 3 --keyspace ks1 --quiet", files);  // job 5
  Verified(5);
  // The modes that place or load the files elsewhere read the same cycle.
  RestoreExactly("restore 3 --mode loader --quiet", files);  // job 6
  Verified(6);
  RestoreExactly("restore 3 --mode staged --quiet", files);  // job 7
  Verified(7);
}

// Job 1 ends in the second in which the incremental backup after it runs:
// its recorded end lies ahead of that backup, as when both end within one
// second or the clock is set back between them. The index's times are whole
// seconds, and still a restore of job 1 takes none of the later job's files.
TEST_F(TqcassRestoreCycle, RestoreTakesNoFileOfABackupInTheSameSecond) {
  ASSERT_EQ(Run("cluster --nodes 3 --keyspaces 2 --tables 2 --sstables 2 --size 2048").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  RecordEnd(1, static_cast<int64_t>(std::time(nullptr)) + 60);
  ASSERT_EQ(Run("change --sstables 2").status, 0);
  ASSERT_EQ(Run("backup --level incremental --quiet").status, 0);  // job 2
  ASSERT_GT(StoredFiles(2), 0u);

  RestoreExactly("restore 1", StoredFiles(1));  // job 3
  Verified(3);
  RestoreExactly("restore 1 --keyspace ks1", StoredFiles(1, "ks1"));  // job 4
  Verified(4);
}

}  // namespace
