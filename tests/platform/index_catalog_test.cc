/*
 * Tests CIndexCatalog against the catalog file under the test's home: two connections sharing one
 * write-ahead-logged file, job rows that are kept or replaced as asked, archive files that need a
 * registered job, which table folders later snapshot jobs of a cycle start, and a catalog whose
 * file cannot be made. Each test opens its own CIndexCatalog and registers jobs before the archive
 * files and file records that name them, because CreateArchiveFile fails for a job the catalog
 * does not hold. Rows written through one connection are read back through another or through the
 * same one.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXPath.h"
#include "platform/index/IndexCatalog.h"
#include "platform/msg/IndexMetadataRecords.h"

namespace {

class IndexCatalogTest : public StoreTest {};

TEST_F(IndexCatalogTest, OneSharedFileInWriteAheadLogMode) {
  CIndexCatalog first, second;
  // A default-constructed catalog always resolves to index/catalog.db under Home(), which is why
  // `first` and `second` reach the same file.
  EXPECT_EQ(first.GetPath(), Home() + "/index/catalog.db");
  ASSERT_FALSE(first.Open().IsError());
  // Opening a second connection succeeds while the first still holds the file open.
  ASSERT_FALSE(second.Open().IsError()) << "a second connection opens the same file";
  SJobRecord job;
  job.jobId = 60;
  job.clientName = "cluster1";
  job.kind = "backup";
  job.status = "running";
  // The job is written through `first` and read through `second`, so the commit must be visible
  // across connections.
  ASSERT_FALSE(first.RegisterJob(job, false).IsError());
  SJobRecord seen;
  bool found = false;
  ASSERT_FALSE(second.GetJob(60, seen, found).IsError());
  ASSERT_TRUE(found);
  EXPECT_EQ(seen.clientName, "cluster1");
  // Write-ahead logging keeps its log beside the database while it is in use.
  EXPECT_TRUE(FXPath::DoesPathExist((first.GetPath() + "-wal").c_str()));
}

TEST_F(IndexCatalogTest, JobsAreKeptOrReplacedAsAsked) {
  CIndexCatalog catalog;
  ASSERT_FALSE(catalog.Open().IsError());
  SJobRecord job;
  job.jobId = 61;
  job.clientName = "first";
  job.level = 1;
  ASSERT_FALSE(catalog.RegisterJob(job, false).IsError());
  job.clientName = "second";
  // With false, an existing jobId 61 keeps its stored row: the name read back stays "first", not
  // "second".
  ASSERT_FALSE(catalog.RegisterJob(job, false).IsError());
  SJobRecord seen;
  bool found = false;
  ASSERT_FALSE(catalog.GetJob(61, seen, found).IsError());
  EXPECT_EQ(seen.clientName, "first") << "kept";
  job.clientName = "third";
  job.instanceId = 7;
  job.startTime = 1000;
  // With true, the row is replaced by this record's fields, including instanceId 7 and startTime
  // 1000.
  ASSERT_FALSE(catalog.RegisterJob(job, true).IsError());
  // SetJobStatus writes both the status and the end time; 2000 comes back as endTime.
  ASSERT_FALSE(catalog.SetJobStatus(61, "completed", 2000).IsError());
  ASSERT_FALSE(catalog.GetJob(61, seen, found).IsError());
  EXPECT_EQ(seen.clientName, "third");
  EXPECT_EQ(seen.instanceId, 7u);
  EXPECT_EQ(seen.startTime, 1000);
  EXPECT_EQ(seen.endTime, 2000);
  EXPECT_EQ(seen.status, "completed");
  // For an unknown job, SetJobStatus returns an error with Win32 code 1168 and does not create a
  // row, as the GetJob below shows.
  EXPECT_TRUE(FXErrorUtil::IsWin32(catalog.SetJobStatus(62, "failed", 1), 1168));
  ASSERT_FALSE(catalog.GetJob(62, seen, found).IsError());
  EXPECT_FALSE(found);

  job.jobId = 5;
  ASSERT_FALSE(catalog.RegisterJob(job, false).IsError());
  std::vector<SJobRecord> jobs;
  // Jobs come back in ascending jobId: job 5, registered after 61, is listed first.
  ASSERT_FALSE(catalog.ListJobs(jobs).IsError());
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].jobId, 5);
  EXPECT_EQ(jobs[1].jobId, 61);
}

// A full (job 1), an incremental (job 2), a restore (job 3) and an
// incremental (job 4) that took keyspace ks full: a table folder of which a
// job after the cycle's first stored a file read from a snapshot of the
// table starts there; a file read from backups/, from below the snapshot's
// own folder or from a folder merely named "snapshots" starts nothing.
TEST_F(IndexCatalogTest, ATableFolderStartsAtTheNewestJobThatStoredItFromASnapshot) {
  CIndexCatalog catalog;
  ASSERT_FALSE(catalog.Open().IsError());
  struct {
    int64_t id;
    const char* kind;
    int level;
    int64_t start;
    int64_t end;
  } const jobs[] = {{1, "backup", 1, 100, 110},
                    {2, "backup", 2, 120, 130},
                    {3, "restore", 1, 140, 150},
                    {4, "backup", 2, 160, 170}};
  // Job 3 is a restore, so only jobs 1, 2 and 4 are data backups of the cycle.
  for (const auto& each : jobs) {
    SJobRecord job;
    job.jobId = each.id;
    job.kind = each.kind;
    job.level = each.level;
    job.startTime = each.start;
    job.endTime = each.end;
    job.status = "Completed";
    ASSERT_FALSE(catalog.RegisterJob(job, false).IsError());
  }
  // A snapshot folder directly below the table folder t-1 on the source.
  const std::string snap = "/d/ks/t-1/snapshots/5TQsnapshot/";
  struct {
    int64_t job;
    const char* header;
    std::string source;
  } const files[] = {
      {1, "/c/dc/n1/ks/t/mc-1-big-Data.db", snap + "mc-1-big-Data.db"},
      {2, "/c/dc/n1/ks/t/mc-2-big-Data.db", "/d/ks/t-1/backups/mc-2-big-Data.db"},
      {2, "/c/dc/n1/ks/u/mc-1-big-Data.db", "/snapshots/ks/u-1/backups/mc-1-big-Data.db"},
      {4, "/c/dc/n1/ks/t/manifest.json", snap + "manifest.json"},
      {4, "/c/dc/n2/ks/t/mc-4-big-Data.db", "/e/ks/t-1/snapshots/6TQsnapshot/mc-4-big-Data.db"},
      {4, "/c/dc/n1/ks/v/.i/mc-1-big-Data.db", "/d/ks/v-1/snapshots/6TQsnapshot/.i/x"},
      {4, "/c/dc/n1/kt/t/mc-3-big-Data.db", "/d/kt/t-1/backups/mc-3-big-Data.db"}};
  // Each file gets its own archive file; the lambda turns the new id into the directory name
  // stored with it.
  for (const auto& each : files) {
    SArchiveFileRecord afile;
    afile.jobId = each.job;
    afile.clientName = "c";
    ASSERT_FALSE(
        catalog.CreateArchiveFile(afile, [](int64_t id) { return std::to_string(id); }).IsError());
    SFileRecord record;
    record.jobId = each.job;
    record.archiveFileId = afile.archiveFileId;
    record.headerPath = each.header;
    record.sourcePath = each.source;
    ASSERT_FALSE(catalog.CommitFileRecord(record).IsError());
  }
  // The folders are the parents of the header paths. Only job 4's files from n1/ks/t and n2/ks/t
  // count. ks/v is read from below the snapshot's own folder (.i/x), kt/t is read from backups/,
  // and job 2's ks/u comes from a top folder that is merely named snapshots.
  const std::map<std::string, int64_t> atJob4 = {{"/c/dc/n1/ks/t", 4}, {"/c/dc/n2/ks/t", 4}};
  std::map<std::string, int64_t> starts;
  ASSERT_FALSE(catalog.SnapshotTableStarts({1, 2, 4}, starts).IsError());
  EXPECT_EQ(starts, atJob4);
  // The same job set given in reverse gives the same starts, so the order of the list does not
  // decide which job is first.
  ASSERT_FALSE(catalog.SnapshotTableStarts({4, 2, 1}, starts).IsError());
  EXPECT_EQ(starts, atJob4) << "in any order";
  ASSERT_FALSE(catalog.SnapshotTableStarts({1, 2}, starts).IsError());
  EXPECT_TRUE(starts.empty()) << "the first job of the cycle starts every folder anyway";
  // With job 4 alone, it is the first job of the set and nothing is reported.
  ASSERT_FALSE(catalog.SnapshotTableStarts({4}, starts).IsError());
  EXPECT_TRUE(starts.empty());

  // A restore of job 2 reads the cycle until job 2 ended; one of job 4 all.
  for (const auto& scope :
       {std::make_pair(int64_t{130}, std::map<std::string, int64_t>{}),
        std::make_pair(int64_t{170}, atJob4), std::make_pair(int64_t{0}, atJob4)}) {
    SBrowseScope browse;
    browse.toTime = scope.first;
    // toTime 130 is job 2's end, so job 4 (ended 170) is outside the scope and the result is
    // empty. At 170, and with 0 for an open range, job 4 is inside and its two folders are
    // reported.
    ASSERT_FALSE(catalog.SnapshotTableStartsInScope(browse, starts).IsError());
    EXPECT_EQ(starts, scope.second) << "until " << scope.first;
  }
}

// Only a data backup that completed starts a table folder's cycle, and of
// an incremental only the keyspaces its nodes' "NodeMetaData" entries list
// as taken full: a failed or killed job's partial snapshot starts nothing,
// and neither does a file whose source path merely has a "/snapshots/" step.
TEST_F(IndexCatalogTest, OnlyACompletedJobStartsTheTablesItTookFull) {
  CIndexCatalog catalog;
  ASSERT_FALSE(catalog.Open().IsError());
  struct {
    int64_t id;
    int level;
    const char* status;
    int64_t end;
    // The node entries' keyspaces taken full by node, or nullptr: no entry.
    const std::map<std::string, std::vector<std::string>>* takenFull;
  } jobs[6];
  // Node n1 lists "n1/ks" as taken full, while n2 has an entry listing none.
  const std::map<std::string, std::vector<std::string>> n1ks = {{"n1", {"n1/ks"}}, {"n2", {}}};
  const std::map<std::string, std::vector<std::string>> n2ks = {{"n2", {"n2/ks"}}};
  const std::map<std::string, std::vector<std::string>> none = {{"n1", {}}, {"n2", {}}};
  jobs[0] = {1, 1, "Completed", 110, nullptr};
  jobs[1] = {2, 2, "Completed", 130, &n1ks};                        // ks taken full on n1
  jobs[2] = {3, 2, "Failed", 150, &n2ks};                           // failed while storing
  jobs[3] = {4, 1, "Failed", 170, nullptr};                         // a full that failed
  jobs[4] = {5, 1, "running", 0, nullptr};                          // a full killed
  jobs[5] = {6, 2, "Completed w/ one or more errors", 190, &none};  // took none full
  SIndexSessionRecord session;
  session.clientName = "c";
  // The metadata entries below carry this session's id.
  ASSERT_FALSE(catalog.CreateSession(session).IsError());
  for (const auto& each : jobs) {
    SJobRecord job;
    job.jobId = each.id;
    job.kind = "backup";
    job.level = each.level;
    job.startTime = each.end - 5;
    job.endTime = each.end;
    job.status = each.status;
    ASSERT_FALSE(catalog.RegisterJob(job, false).IsError());
    // Jobs with no map get no NodeMetaData entry at all.
    if (!each.takenFull) continue;
    for (const auto& node : *each.takenFull) {
      IdxMetadata::CassandraNodeMetadata payload;
      payload.setClientName(node.first);
      payload.setKeyspacesTakenFull(node.second);
      IdxMetadata::IdxMetaData metadata;
      metadata.setNodeMetadata(payload);
      SMetadataRecord entry;
      entry.sessionId = session.sessionId;
      entry.jobId = each.id;
      entry.viewName = "NodeMetaData";
      // There is one entry per node, at path "/<node>", with its payload serialized into
      // entry.xml; serialize returns 0 on success.
      entry.path = "/" + node.first;
      ASSERT_EQ(metadata.serialize(entry.xml), 0);
      ASSERT_FALSE(catalog.InsertMetadata(entry).IsError());
    }
  }
  const std::string snap = "/snapshots/5TQsnapshot/";
  struct {
    int64_t job;
    const char* header;
    std::string source;
  } const files[] = {
      {2, "/c/dc/n1/ks/t/mc-2-big-Data.db", "/d/ks/t-1" + snap + "mc-2-big-Data.db"},
      {2, "/c/dc/n1/ks/u/mc-1-big-TOC.txt", "/d/ks/u-1" + snap + "mc-1-big-TOC.txt"},
      // Not taken full: a crafted source path starts nothing.
      {2, "/c/dc/n1/kt/t/mc-3-big-Data.db", "/d/kt/t-1" + snap + "mc-3-big-Data.db"},
      {2, "/c/dc/n2/ks/t/mc-3-big-Data.db", "/d/ks/t-1" + snap + "mc-3-big-Data.db"},
      {3, "/c/dc/n2/ks/t/mc-4-big-Data.db", "/d/ks/t-1" + snap + "mc-4-big-Data.db"},
      {4, "/c/dc/n1/kt/t/mc-5-big-Data.db", "/d/kt/t-1" + snap + "mc-5-big-Data.db"},
      {5, "/c/dc/n1/ks/t/mc-6-big-Data.db", "/d/ks/t-1" + snap + "mc-6-big-Data.db"},
      {6, "/c/dc/n1/ks/t/mc-7-big-Data.db", "/d/ks/t-1" + snap + "mc-7-big-Data.db"}};
  for (const auto& each : files) {
    SArchiveFileRecord afile;
    afile.jobId = each.job;
    afile.clientName = "c";
    ASSERT_FALSE(
        catalog.CreateArchiveFile(afile, [](int64_t id) { return std::to_string(id); }).IsError());
    SFileRecord record;
    record.jobId = each.job;
    record.archiveFileId = afile.archiveFileId;
    record.headerPath = each.header;
    record.sourcePath = each.source;
    ASSERT_FALSE(catalog.CommitFileRecord(record).IsError());
  }
  // Only job 2's n1/ks/t and n1/ks/u count. kt is not listed for n1, n2 listed nothing in job 2,
  // job 3 and job 4 failed, job 5 is still "running", and job 6 took nothing full.
  const std::map<std::string, int64_t> atJob2 = {{"/c/dc/n1/ks/t", 2}, {"/c/dc/n1/ks/u", 2}};
  struct {
    std::vector<int64_t> jobs;
    std::map<std::string, int64_t> starts;
  } const cases[] = {
      {{1, 2, 3, 4, 5, 6}, atJob2},
      {{1, 3, 4, 5, 6}, {}},
      {{1, 2}, atJob2},
      {{2, 3}, {}},  // the first job of the cycle starts every folder anyway
  };
  // Without job 2 nothing is started; with only jobs 1 and 2 the result is the same as with the
  // full list.
  for (const auto& c : cases) {
    std::map<std::string, int64_t> starts;
    ASSERT_FALSE(catalog.SnapshotTableStarts(c.jobs, starts).IsError());
    EXPECT_EQ(starts, c.starts) << ::testing::PrintToString(c.jobs);
  }
}

TEST_F(IndexCatalogTest, ArchiveFilesBelongToAKnownJob) {
  CIndexCatalog catalog;
  ASSERT_FALSE(catalog.Open().IsError());
  SArchiveFileRecord orphan;
  orphan.jobId = 63;
  // A null naming callback is passed, and the missing job fails the call first, so archiveFileId
  // stays 0.
  EXPECT_TRUE(catalog.CreateArchiveFile(orphan, nullptr).IsError()) << "no such job";
  EXPECT_EQ(orphan.archiveFileId, 0);

  SJobRecord job;
  job.jobId = 63;
  ASSERT_FALSE(catalog.RegisterJob(job, false).IsError());
  SArchiveFileRecord afile;
  afile.jobId = 63;
  afile.ombrelId = 2;
  afile.archiveGroupId = 4;
  afile.streamNumber = 3;
  // The callback receives the new archive file id, and its return value becomes the stored
  // directory, checked below as "63/<id>".
  ASSERT_FALSE(
      catalog.CreateArchiveFile(afile, [](int64_t id) { return "63/" + std::to_string(id); })
          .IsError());
  // An id above zero is assigned on success and written back into `afile`.
  EXPECT_GT(afile.archiveFileId, 0);
  SArchiveFileRecord seen;
  bool found = false;
  ASSERT_FALSE(catalog.GetArchiveFile(afile.archiveFileId, seen, found).IsError());
  ASSERT_TRUE(found);
  EXPECT_EQ(seen.directory, "63/" + std::to_string(afile.archiveFileId));
  EXPECT_EQ(seen.archiveGroupId, 4u);
  EXPECT_EQ(seen.streamNumber, 3);
}

TEST_F(IndexCatalogTest, CatalogThatCannotBeMadeFailsToOpen) {
  // `blocker` is a regular file, so a catalog path placed under it cannot be created as a
  // directory.
  std::string blocker = WriteData("file", "x");
  CIndexCatalog catalog(CIndexCatalog::PathUnder(blocker));
  EXPECT_TRUE(catalog.Open().IsError());
  // After a failed Open the catalog reports itself closed, and later calls such as ListJobs return
  // errors.
  EXPECT_FALSE(catalog.IsOpen());
  std::vector<SJobRecord> jobs;
  EXPECT_TRUE(catalog.ListJobs(jobs).IsError());
}

}  // namespace
