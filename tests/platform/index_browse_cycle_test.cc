// Which backups a browse with a time range takes: of the data backups of a
// subclient only those of the newest backup cycle in the range (the newest
// full backup that ended in it and did not fail, and the backups after it),
// each counted as a whole at its recorded end, whatever its items' times.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "IndexTestSupport.h"
#include "platform/index/IdxBrowseClient.h"
#include "platform/index/IndexCatalog.h"

namespace {

using namespace index_test;

constexpr int kIncremental = 2;

class IndexBrowseCycleTest : public StoreTest {
 protected:
  // Stores the files of a backup job of subclient `subclient` and records
  // its level, end and status as the job manager does.
  void Backup(int64_t jobId, int level, int64_t endTime, const std::vector<std::string>& files,
              const std::string& status = "Completed", uint64_t subclient = 9) {
    SStreamJob job = Job(jobId);
    job.level = level;
    job.subclientId = subclient;
    {
      CStoreDataStream stream(job);
      for (const std::string& file : files) {
        ASSERT_FALSE(
            Store(stream, "/c/dc1/n1/ks/tbl/" + file, file + std::to_string(jobId)).IsError());
      }
    }
    CIndexCatalog catalog;
    ASSERT_FALSE(catalog.Open().IsError());
    ASSERT_FALSE(catalog.SetJobStatus(jobId, status, endTime).IsError());
  }

  // The item browse of the whole index in the range: file name -> job of
  // the version taken.
  static std::map<std::string, int64_t> Browse(int64_t fromTime, int64_t toTime,
                                               int64_t subclient = 9) {
    databrowse::BrowseRequest request;
    request.setRequestType(1);
    TqEntities::AppIdEntity app;
    app.setInstanceId(7);
    app.setBackupsetId(8);
    app.setSubclientId(subclient);
    app.setAppType(64);
    request.setAppId(app);
    request.setPaths({databrowse::BrowsePath("/**/*")});
    databrowse::TimeRange range;
    range.setFromTime(fromTime);
    range.setToTime(toTime);
    request.setTimeRange(range);
    IdxBrowseClient client;
    EXPECT_EQ(client.Initialize(request, nullptr, 2000, nullptr, nullptr), 0);
    std::map<std::string, int64_t> taken;
    CQiError error = client.ForEachItem([&](const SStoredItem& item) {
      taken[item.headerPath.substr(item.headerPath.rfind('/') + 1)] = item.jobId;
      return CQiError::Success();
    });
    EXPECT_FALSE(error.IsError()) << error.AsString();
    return taken;
  }
};

TEST_F(IndexBrowseCycleTest, RangeTakesTheNewestCycleOfEachSubclient) {
  Backup(1, kFullBackupLevel, 100, {"a", "old"});
  Backup(2, kIncremental, 110, {"b"});
  Backup(3, kFullBackupLevel, 120, {"a", "c"});
  Backup(4, kIncremental, 130, {"d"});
  Backup(5, kFullBackupLevel, 140, {"e"}, "Failed");
  Backup(6, kIncremental, 150, {"f"});
  Backup(8, kFullBackupLevel, 125, {"x"}, "Completed", 10);
  using Taken = std::map<std::string, int64_t>;
  const struct {
    const char* name;
    int64_t from, to, subclient;
    Taken expected;
  } cases[] = {
      {"the first full", 0, 100, 9, {{"a", 1}, {"old", 1}}},
      {"its incremental", 0, 110, 9, {{"a", 1}, {"old", 1}, {"b", 2}}},
      {"a later full alone, no file of the earlier cycle", 0, 120, 9, {{"a", 3}, {"c", 3}}},
      {"a range from the cycle's start", 111, 130, 9, {{"a", 3}, {"c", 3}, {"d", 4}}},
      {"a failed full starts no cycle",
       0,
       150,
       9,
       {{"a", 3}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}}},
      {"open range", 0, 0, 9, {{"a", 3}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}}},
      {"a range without a full takes its backups", 101, 110, 9, {{"b", 2}}},
      {"another subclient's cycle", 0, 0, 10, {{"x", 8}}},
      {"every subclient, each its own cycle", 0, 125, -1, {{"a", 3}, {"c", 3}, {"x", 8}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Browse(c.from, c.to, c.subclient), c.expected) << c.name;
  }
}

// The items of a backup carry the time they were stored, which may lie in
// the second an earlier backup ended (or before it, after the clock was set
// back): the range holds the job by its recorded end.
TEST_F(IndexBrowseCycleTest, ABackupCountsAtItsRecordedEndNotItsItemsTimes) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  Backup(1, kFullBackupLevel, now + 100, {"a"});
  Backup(2, kIncremental, now + 101, {"a", "b"});
  EXPECT_EQ(Browse(0, now + 100), (std::map<std::string, int64_t>{{"a", 1}}));
  EXPECT_EQ(Browse(0, now + 101), (std::map<std::string, int64_t>{{"a", 2}, {"b", 2}}));
  // A backup that never recorded its end counts at its items' times.
  Backup(3, kIncremental, 0, {"c"});
  EXPECT_EQ(Browse(0, now + 101).count("c"), 1u);
  EXPECT_EQ(Browse(0, now - 10).count("c"), 0u);
}

// The index views a restore reads (the schema, the nodes' backup times) come
// from the same cycle: a table that only an earlier cycle held is not there.
TEST_F(IndexBrowseCycleTest, ViewEntriesComeFromTheSameCycle) {
  auto views = [&](int64_t jobId, int level, int64_t endTime,
                   const std::vector<std::string>& tables) {
    SStreamJob job = Job(jobId);
    job.level = level;
    ArchiveFileId_t afile = MakeArchiveFile(job);
    IndexingConnection connection;
    ASSERT_EQ(connection.initialize(2, 9, 64, level, "", "", nullptr, 0), 0);
    ASSERT_EQ(connection.sendAfileInfo(afile, false), 0);
    std::vector<std::pair<std::string, IdxMetadata::IdxMetaData>> entries;
    entries.emplace_back("/ks", KeyspaceEntry("ks"));
    for (const std::string& table : tables) {
      entries.emplace_back("/ks/" + table, TableEntry("ks", table));
    }
    ASSERT_EQ(SendEntries(connection, entries), 0);
    ASSERT_EQ(connection.backupDone(1), 0);
    CIndexCatalog catalog;
    ASSERT_FALSE(catalog.Open().IsError());
    ASSERT_FALSE(catalog.SetJobStatus(jobId, "Completed", endTime).IsError());
  };
  views(1, kFullBackupLevel, 100, {"t1", "gone"});
  views(2, kFullBackupLevel, 110, {"t1"});
  CIndexCatalog catalog;
  ASSERT_FALSE(catalog.Open().IsError());
  SBrowseScope scope;
  scope.instanceId = 7;
  std::vector<std::string> paths;
  for (const auto& [to, expected] : std::vector<std::pair<int64_t, std::vector<std::string>>>{
           {100, {"/ks", "/ks/gone", "/ks/t1"}},
           {110, {"/ks", "/ks/t1"}},
           {0, {"/ks", "/ks/t1"}}}) {
    scope.toTime = to;
    std::vector<SMetadataRecord> records;
    ASSERT_FALSE(catalog.LatestMetadataUnder(scope, "DBView", "/", records).IsError());
    paths.clear();
    for (const SMetadataRecord& record : records) paths.push_back(record.path);
    EXPECT_EQ(paths, expected) << "up to " << to;
  }
}

}  // namespace
