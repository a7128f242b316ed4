// The restore worker's extended options: where the framework's restore puts
// each source node's files, in place (data directories and table ids) or
// staged (staging folders); in place without truncation, that the data
// mover keeps an SSTable identical to the backup's found in its folder.

#include <gtest/gtest.h>

#include "common/BackupRecords.h"
#include "platform/base/ExtendedOptions.h"
#include "platform/datamover/RestorePlacement.h"
#include "platform/msg/FrameworkRecords.h"
#include "restore/CassandraRestoreWorker.h"

namespace {

using TQCassandra::CCassandraRestoreWorker;
using Map = std::unordered_map<std::string, std::string>;

// Metadata builds one node's keyspaces: ks with tables t (id i1) and u (id i2), and ks0 with no
// tables. The expected CassandraMeta text in the cases below is this record's encoding, in which
// the tableless ks0 still appears as "~KEYSPACE~ks0~BEGIN~" with nothing after it.
boost::shared_ptr<DistributedQEL::CassandraCreateCollectFiles> Metadata() {
  DistributedQEL::CassandraTable t, u;
  t.setTableName("t");
  t.setTableId("i1");
  u.setTableName("u");
  u.setTableId("i2");
  DistributedQEL::CassandraKeyspace ks, empty;
  ks.setKeyspaceName("ks");
  ks.setTables({t, u});
  empty.setKeyspaceName("ks0");
  DistributedQEL::CassandraNodeKeyspace node;
  node.setKeyspaces({ks, empty});
  boost::shared_ptr<DistributedQEL::CassandraCreateCollectFiles> record(
      new DistributedQEL::CassandraCreateCollectFiles());
  record->setNodeKeyspaces({node});
  return record;
}

// NodePathList is checked first. Then, for each mode, a worker adds its extended options after an
// existing "prior" option, and CRestorePlacement reads them back to check the mode it derives.
TEST(RestoreWorkerOptions, EachModeSetsExactlyItsOptions) {
  const Map data = {{"A", "/d1"}, {"B", "/d2"}};
  // "/s 2" holds a space, so the list has to carry it as written.
  const Map staging = {{"A", "/s1"}, {"B", "/s 2"}};
  const std::string dataList = CCassandraRestoreWorker::NodePathList(data);
  const std::string stagingList = CCassandraRestoreWorker::NodePathList(staging);
  // Every entry once, in the map's own order, each ended by "##".
  std::string expectedData, expectedStaging;
  // The expected text comes from walking the same unordered_map, so no fixed order is assumed. For
  // example, {A:/d1, B:/d2} gives either "A:/d1##B:/d2##" or "B:/d2##A:/d1##".
  for (const auto& e : data) expectedData += e.first + ":" + e.second + "##";
  for (const auto& e : staging) expectedStaging += e.first + ":" + e.second + "##";
  EXPECT_EQ(dataList, expectedData);
  EXPECT_EQ(stagingList, expectedStaging);
  // An empty map gives an empty string, with no lone "##".
  EXPECT_EQ(CCassandraRestoreWorker::NodePathList({}), "");

  // recover and loader go to the worker's constructor. options is the complete, ordered item list
  // expected after GetExtendedOptions, with "prior" first.
  struct Case {
    const char* name;
    bool recover, loader;
    bool keepsTables;  // the job does not truncate
    std::vector<std::pair<std::string, std::string>> options;
  } cases[] = {
      {"in place",
       true,
       false,
       false,
       {{"prior", "x"},
        {"CassandraRestore", "1"},
        {"CassandraRestoreDataDirectory", dataList},
        {"CassandraMeta",
         "~KEYSPACE~ks~BEGIN~~TABLEMETA~t~TABLEID~i1~TABLEMETA~u~TABLEID~i2"
         "~KEYSPACE~ks0~BEGIN~"}}},
      {"in place without truncation",
       true,
       false,
       true,
       {{"prior", "x"},
        {"CassandraRestore", "1"},
        {"CassandraRestoreDataDirectory", dataList},
        {"CassandraMeta",
         "~KEYSPACE~ks~BEGIN~~TABLEMETA~t~TABLEID~i1~TABLEMETA~u~TABLEID~i2"
         "~KEYSPACE~ks0~BEGIN~"},
        {"CassandraRestoreNoTruncate", "1"}}},
      {"loader",
       true,
       true,
       false,
       {{"prior", "x"},
        {"CassandraStagedRestore", "1"},
        {"CassandraStagedRestoreStagingLoc", stagingList}}},
      {"loader without truncation",
       true,
       true,
       true,
       {{"prior", "x"},
        {"CassandraStagedRestore", "1"},
        {"CassandraStagedRestoreStagingLoc", stagingList}}},
      {"staged",
       false,
       false,
       false,
       {{"prior", "x"},
        {"CassandraStagedRestore", "1"},
        {"CassandraStagedRestoreStagingLoc", stagingList}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto metadata = Metadata();
    CCassandraRestoreWorker worker(nullptr, 6, k.recover, data, staging, false, k.loader,
                                   &metadata);
    // SetKeepsTables is called before GetExtendedOptions. In the loader and staged cases it
    // changes nothing in the options, as their equal expected lists show.
    worker.SetKeepsTables(k.keepsTables);
    CExtendedOptions prior;
    prior.setOption("prior", "x");
    std::string options;
    // The serialized "prior" option seeds the text, so the check proves that existing items stay
    // first and the worker's options are appended after them.
    prior.getOptions(options);
    ASSERT_FALSE(worker.GetExtendedOptions(options).IsError());
    // The items are compared as an ordered list, so order, values and the absence of any extra key
    // all count.
    EXPECT_EQ(CExtendedOptions(options).items(), k.options);
    // The data mover reads them back.
    TqDataMover::CRestorePlacement placement;
    ASSERT_FALSE(TqDataMover::CRestorePlacement::FromOptions(options, "", placement).IsError());
    // Only recover without loader is in place. In the loader cases recover=true and loader=true,
    // which gives staged; in "staged" recover=false, which also gives staged.
    EXPECT_EQ(placement.mode(), k.recover && !k.loader ? TqDataMover::CRestorePlacement::kInPlace
                                                       : TqDataMover::CRestorePlacement::kStaged);
    // Only "in place without truncation" gives true (true && true && !false). "loader without
    // truncation" has keepsTables set but loader true, which matches the absence of
    // CassandraRestoreNoTruncate from its options.
    EXPECT_EQ(placement.KeepsIdentical(), k.keepsTables && k.recover && !k.loader);
  }
}

// A null record and a record with no node keyspaces both give an empty text.
TEST(RestoreWorkerOptions, MetadataWithoutANodeEntryGivesAnEmptyText) {
  EXPECT_EQ(CCassandraRestoreWorker::TableMetaText(nullptr), "");
  DistributedQEL::CassandraCreateCollectFiles none;
  EXPECT_EQ(CCassandraRestoreWorker::TableMetaText(&none), "");
}

TEST(RestoreWorkerOptions, TheTaskReachesTheFrameworkUnchanged) {
  // Empty maps and null metadata are enough here, because only the task accessors are used.
  CCassandraRestoreWorker worker(nullptr, 6, true, {}, {}, false, false, nullptr);
  DistributedQEL::RestoreTaskInfoPtr task(new DistributedQEL::RestoreTaskInfo());
  task->setSourcePaths({"/c/dc/n1/system", "/c/dc/n1"});
  long size = 42;
  worker.SetRestoreOptions(task, size);
  // The shared pointers are compared, so the worker must hold the very task object it was given.
  // The source paths keep their order, and the size comes back as 42.
  EXPECT_EQ(worker.getRestoreTask(), task);
  EXPECT_EQ(worker.getRestoreTask()->getSourcePaths(),
            (std::vector<std::string>{"/c/dc/n1/system", "/c/dc/n1"}));
  EXPECT_EQ(worker.getRestoreTaskSize(), 42);
}

}  // namespace
