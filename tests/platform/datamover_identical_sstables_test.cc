// An in-place restore that keeps the tables' rows (no truncation) takes an
// SSTable already in its table folder, identical to the backup's, as
// restored: nothing is placed a second time (a refresh would load it twice),
// and the result file names the file that is there. Anything that differs,
// and any restore with truncation, places the SSTable under a new
// generation.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "platform/base/ExtendedOptions.h"
#include "platform/datamover/RestoreDataMover.h"
#include "platform/datamover/RestoreGenerations.h"
#include "platform/datamover/RestoreJournal.h"
#include "platform/datamover/RestoreTargets.h"
#include "platform/framework/FSRestoreWorker.h"
#include "platform/msg/FrameworkRecords.h"

namespace {

using TqDataMover::CRestoreDataMover;
using TqDataMover::CRestoreGenerations;
using TqDataMover::SDataMoverSetup;

constexpr int64_t kBackupJob = 130;
constexpr int64_t kRestoreJob = 630;

class InPlaceWorker : public TQDC_FileSystem::CFSRestoreWorker {
 public:
  explicit InPlaceWorker(std::string options)
      : CFSRestoreWorker(nullptr), options_(std::move(options)) {}
  CQiError GetExtendedOptions(std::string& options) override {
    options = options_;
    return CQiError::Success();
  }

 private:
  std::string options_;
};

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string Content(const std::string& name) { return "content of " + name; }

class IdenticalSSTables : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    dataDir_ = DataPath("data");
    table_ = dataDir_ + "/ks1/t1-0a0b";
    results_ = DataPath("results");
    std::filesystem::create_directories(table_);
  }
  void TearDown() override {
    TqDataMover::CRestoreTargets::Instance().ForgetJob(kRestoreJob);
    CRestoreGenerations::Instance().ForgetJob(kRestoreJob);
    StoreTest::TearDown();
  }

  int64_t StoreComponents(const std::vector<std::string>& names) {
    CStoreDataStream data(Job(kBackupJob, 1));
    for (const std::string& name : names) {
      EXPECT_FALSE(
          Store(data, "/c1/dc1/node1/ks1/t1/" + name, Content(name), "/src/" + name).IsError());
    }
    return data.GetArchiveFileId();
  }

  CQiError RunTask(CRestoreDataMover& mover, int64_t archiveFile) {
    DistributedQEL::RestoreTaskInfo restore;
    restore.setSourcePaths({"/c1/dc1/node1/ks1"});
    restore.setArchiveFileId(archiveFile);
    std::string xml;
    restore.serialize(xml);
    DistributedQEL::TaskInfo task;
    task.setPayload(xml);
    return mover.RunTask(task);
  }

  boost::shared_ptr<InPlaceWorker> Worker(bool noTruncate) {
    CExtendedOptions options;
    options.setOption("CassandraRestore", 1);
    options.setOption("CassandraRestoreDataDirectory", "node1:" + dataDir_ + "##");
    options.setOption("CassandraMeta", "~KEYSPACE~ks1~BEGIN~~TABLEMETA~t1~TABLEID~0a-0b");
    if (noTruncate) options.setOption("CassandraRestoreNoTruncate", 1);
    std::string text;
    options.getOptions(text);
    return boost::shared_ptr<InPlaceWorker>(new InPlaceWorker(text));
  }

  // The restored files named by the result file.
  static std::set<std::string> Listed(const std::string& resultFile) {
    std::ifstream in(resultFile);
    std::set<std::string> listed;
    for (std::string line; std::getline(in, line);) {
      const size_t data = line.find("  DATA  ");
      if (data != std::string::npos) listed.insert(line.substr(0, data));
    }
    return listed;
  }

  TqDataMover::SDataMoverSetup Setup() const {
    TqDataMover::SDataMoverSetup setup;
    setup.jobId = kRestoreJob;
    setup.streamNumber = 1;
    setup.jobResultsDirectory = results_;
    return setup;
  }

  std::string dataDir_, table_, results_;
};

// The backup holds SSTable nb-1 (Data, Index, TOC); the folder holds an
// earlier copy as nb-1 with one file changed as the case says.
TEST_F(IdenticalSSTables, OnlyAnIdenticalSSTableIsKeptAndOnlyWithoutTruncation) {
  const std::vector<std::string> components = {"nb-1-big-Data.db", "nb-1-big-Index.db",
                                               "nb-1-big-TOC.txt"};
  const std::set<std::string> earlier(components.begin(), components.end());
  const std::set<std::string> both = {"nb-1-big-Data.db", "nb-1-big-Index.db", "nb-1-big-TOC.txt",
                                      "nb-2-big-Data.db", "nb-2-big-Index.db", "nb-2-big-TOC.txt"};
  struct Case {
    const char* name;
    bool noTruncate;
    std::string indexContent;  // of the earlier copy's Index.db
    bool extraComponent;       // the earlier copy has a Summary.db besides
    bool kept;
  };
  const std::string index = Content("nb-1-big-Index.db");
  std::string sameSizeOtherBytes = index;
  sameSizeOtherBytes.back() = 'X';
  const Case cases[] = {
      {"identical, no truncation", true, index, false, true},
      {"identical, with truncation", false, index, false, false},
      {"a component of another size", true, index + "x", false, false},
      {"a component with other bytes", true, sameSizeOtherBytes, false, false},
      {"another component besides", true, index, true, false},
  };
  const int64_t archiveFile = StoreComponents(components);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(table_);
    std::filesystem::remove_all(results_);
    std::filesystem::create_directories(table_);
    TqDataMover::CRestoreTargets::Instance().ForgetJob(kRestoreJob);
    CRestoreGenerations::Instance().ForgetJob(kRestoreJob);
    for (const std::string& name : components) {
      std::ofstream(table_ + "/" + name)
          << (name == "nb-1-big-Index.db" ? c.indexContent : Content(name));
    }
    if (c.extraComponent) std::ofstream(table_ + "/nb-1-big-Summary.db") << "summary";

    CRestoreDataMover mover(Setup(), Worker(c.noTruncate));
    ASSERT_FALSE(RunTask(mover, archiveFile).IsError());
    ASSERT_FALSE(mover.Finish().IsError());

    std::set<std::string> expected = c.kept ? earlier : both;
    if (c.extraComponent) expected.insert("nb-1-big-Summary.db");
    EXPECT_EQ(Names(table_), expected);
    // Counted restored either way.
    EXPECT_EQ(mover.Progress().files, 3);
    EXPECT_EQ(mover.Progress().failed, 0);
    const std::string generation = c.kept ? "nb-1-big-" : "nb-2-big-";
    EXPECT_EQ(Listed(mover.ResultFilePath()),
              (std::set<std::string>{table_ + "/" + generation + "Data.db",
                                     table_ + "/" + generation + "Index.db",
                                     table_ + "/" + generation + "TOC.txt"}));
    // Only what the job placed is journaled: a repair never removes the
    // copy it kept.
    TqDataMover::CRestoreJournal::SContent journal;
    TqDataMover::CRestoreJournal::Read(
        TqDataMover::CRestoreResultFile::FolderOf(results_, kRestoreJob), journal);
    EXPECT_EQ(journal.placed.size(), c.kept ? 0u : 3u);
    for (const auto& file : journal.placed) {
      EXPECT_EQ(file.path.rfind(table_ + "/nb-2-big-", 0), 0u) << file.path;
    }
  }
}

// The same bytes backed up under two names are one SSTable of the backup
// (the browse gives it once): the one copy in the folder stands for it, and
// nothing is placed beside it.
TEST_F(IdenticalSSTables, OneCopyInTheFolderStandsForAnSSTableBackedUpUnderTwoNames) {
  const int64_t archiveFile = StoreComponents({"nb-1-big-Data.db", "nb-1-big-TOC.txt"});
  CStoreDataStream data(Job(kBackupJob, 2));
  for (const char* name : {"nb-1-big-Data.db", "nb-1-big-TOC.txt"}) {
    // The same bytes as nb-1, backed up as generation 5.
    const std::string as = std::string("nb-5-big-") + (name[9] == 'D' ? "Data.db" : "TOC.txt");
    ASSERT_FALSE(Store(data, "/c1/dc1/node1/ks1/t1/" + as, Content(name), "/src/" + as).IsError());
  }
  const int64_t second = data.GetArchiveFileId();
  for (const char* name : {"nb-1-big-Data.db", "nb-1-big-TOC.txt"}) {
    std::ofstream(table_ + "/" + name) << Content(name);
  }
  CRestoreDataMover mover(Setup(), Worker(true));
  ASSERT_FALSE(RunTask(mover, archiveFile).IsError());
  ASSERT_FALSE(RunTask(mover, second).IsError());
  ASSERT_FALSE(mover.Finish().IsError());
  EXPECT_EQ(Names(table_).size(), 2u);
  EXPECT_EQ(mover.Progress().files, 2);
}

}  // namespace
