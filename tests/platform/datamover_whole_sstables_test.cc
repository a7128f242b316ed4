// The data mover places an SSTable into a live table folder only whole: a
// component whose stored content is damaged keeps every component of its
// generation out (the others are placed), a generation split over archive
// files appears once its last component arrived, and what it places is
// journaled before it gets its name: the SSTables placed together with one
// journal write, none of them when that write fails.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "platform/base/ExtendedOptions.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/datamover/RestoreDataMover.h"
#include "platform/datamover/RestoreGenerations.h"
#include "platform/datamover/RestoreJournal.h"
#include "platform/datamover/RestoreTargets.h"
#include "platform/framework/FSRestoreWorker.h"
#include "platform/index/ArchiveStore.h"
#include "platform/log/EventJournal.h"
#include "platform/msg/FrameworkRecords.h"
#include "support/StoredPieceDamage.h"
#include "tools/lib/RestoreRecovery.h"

namespace {

using TqDataMover::CRestoreDataMover;
using TqDataMover::CRestoreGenerations;
using TqDataMover::SDataMoverSetup;

constexpr int64_t kBackupJob = 120;
constexpr int64_t kRestoreJob = 620;
// The folder a death test's child restores into (its parent's).
constexpr const char* kFolderVariable = "TQ_TEST_KILLED_RESTORE_FOLDER";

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

// The names in `folder`.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class WholeSSTables : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    CEventJournal::Instance().Clear();
    dataDir_ = DataPath("data");
    table_ = dataDir_ + "/ks1/t1-0a0b";
    results_ = DataPath("results");
  }
  void TearDown() override {
    for (const char* name : {kFolderVariable, "TQ_KILL_PROGRAM", "TQ_KILL_AFTER_PLACED_FILES"}) {
      ::unsetenv(name);
    }
    TqDataMover::CRestoreTargets::Instance().ForgetJob(kRestoreJob);
    CRestoreGenerations::Instance().ForgetJob(kRestoreJob);
    CEventJournal::Instance().Clear();
    StoreTest::TearDown();
  }

  // Stores the components `names` of table ks1.t1 through stream `stream`
  // of the backup job; returns its archive file.
  int64_t StoreComponents(int stream, const std::vector<std::string>& names) {
    CStoreDataStream data(Job(kBackupJob, stream));
    for (const std::string& name : names) {
      EXPECT_FALSE(Store(data, "/c1/dc1/node1/ks1/t1/" + name, "content of " + name, "/src/" + name)
                       .IsError());
    }
    return data.GetArchiveFileId();
  }

  // Overwrites the stored content of the item ending in `name`.
  void Damage(const std::string& name) {
    CArchiveStore store(Home());
    ASSERT_FALSE(store.Open().IsError());
    std::vector<SStoredItem> items;
    ASSERT_FALSE(store.ListItems(kBackupJob, items).IsError());
    for (const SStoredItem& item : items) {
      if (item.headerPath.size() < name.size() ||
          item.headerPath.compare(item.headerPath.size() - name.size(), name.size(), name) != 0) {
        continue;
      }
      ASSERT_TRUE(
          storetest::DamageStoredPiece(CArchiveStore::RootUnder(Home()), item.pieces.front()));
      return;
    }
    FAIL() << name << " is not stored";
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

  SDataMoverSetup Setup(int stream) {
    SDataMoverSetup setup;
    setup.jobId = kRestoreJob;
    setup.streamNumber = stream;
    setup.jobResultsDirectory = results_;
    return setup;
  }

  boost::shared_ptr<InPlaceWorker> Worker() {
    CExtendedOptions options;
    options.setOption("CassandraRestore", 1);
    options.setOption("CassandraRestoreDataDirectory", "node1:" + dataDir_ + "##");
    options.setOption("CassandraMeta", "~KEYSPACE~ks1~BEGIN~~TABLEMETA~t1~TABLEID~0a-0b");
    std::string text;
    options.getOptions(text);
    return boost::shared_ptr<InPlaceWorker>(new InPlaceWorker(text));
  }

  std::string JournalPath() const {
    return TqDataMover::CRestoreResultFile::FolderOf(results_, kRestoreJob) + "/" +
           TqDataMover::CRestoreJournal::PlacedName(1);
  }

  std::string dataDir_, table_, results_;
};

const std::vector<std::string> kThreeSSTables = {"nb-1-big-Data.db", "nb-1-big-Index.db",
                                                 "nb-2-big-Data.db", "nb-2-big-Index.db",
                                                 "nb-3-big-Data.db", "nb-3-big-Index.db"};

// A damaged stored piece is damage in the backup itself: every try fails
// alike. Wherever the damaged component comes among its SSTable's, the
// SSTable is left out whole at once, the task goes on and succeeds, every
// item is accounted for (restored or skipped), and the task names the table
// folder that misses an SSTable.
class DamagedComponent : public WholeSSTables, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedComponent, KeepsItsWholeSSTableOutAndTheTaskGoesOn) {
  const std::string damaged = GetParam();
  {
    const int64_t archiveFile =
        StoreComponents(1, {"nb-1-big-Data.db", "nb-1-big-Index.db", "nb-1-big-TOC.txt",
                            "nb-2-big-Data.db", "nb-2-big-Index.db", "nb-2-big-TOC.txt"});
    Damage(damaged);
    CRestoreDataMover mover(Setup(1), Worker());
    CQiError error = RunTask(mover, archiveFile);
    EXPECT_FALSE(error.IsError()) << error.AsString();
    const DistributedQEL::CRestoreStatistics statistics = mover.TaskStatistics();
    ASSERT_FALSE(mover.Finish().IsError());

    // No component of generation 1, no temporary; generation 2 whole.
    EXPECT_EQ(Names(table_),
              (std::set<std::string>{"nb-2-big-Data.db", "nb-2-big-Index.db", "nb-2-big-TOC.txt"}));
    EXPECT_EQ(mover.Progress().files, 3);
    EXPECT_EQ(mover.Progress().failed, 0);
    // The left-out SSTable's three items are skipped: 3 + 3 make the 6.
    EXPECT_EQ(statistics.itemsRestored, 3);
    EXPECT_EQ(statistics.itemsFailed, 0);
    EXPECT_EQ(statistics.skippedFilesCount, 3);
    EXPECT_EQ(statistics.leftOutTableFolders, std::vector<std::string>{"/c1/dc1/node1/ks1/t1"});
    EXPECT_EQ(CRestoreGenerations::Instance().LeftOut(kRestoreJob), 1);
    const std::vector<CEventJournal::Entry> events =
        CEventJournal::Instance().Find(CRestoreGenerations::kEvSSTableLeftOut);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].args.size(), 3u);
    EXPECT_EQ(events[0].args[0], table_);
    EXPECT_EQ(events[0].args[1], "nb-1-big");
    EXPECT_EQ(events[0].args[2].rfind(damaged + ": ", 0), 0u) << events[0].args[2];
    EXPECT_NE(events[0].args[2].find("checksum"), std::string::npos) << events[0].args[2];

    // Only what became visible was journaled, before it did.
    TqDataMover::CRestoreJournal::SContent journal;
    TqDataMover::CRestoreJournal::Read(
        TqDataMover::CRestoreResultFile::FolderOf(results_, kRestoreJob), journal);
    EXPECT_EQ(journal.folders, (std::set<std::string>{table_}));
    std::set<std::string> placed;
    for (const auto& file : journal.placed) {
      placed.insert(file.path);
      struct stat st {};
      ASSERT_EQ(lstat(file.path.c_str(), &st), 0) << file.path;
      EXPECT_EQ(file.inode, static_cast<uint64_t>(st.st_ino)) << file.path;
    }
    EXPECT_EQ(placed,
              (std::set<std::string>{table_ + "/nb-2-big-Data.db", table_ + "/nb-2-big-Index.db",
                                     table_ + "/nb-2-big-TOC.txt"}));
  }
}

// The damaged component first (the others arrive after it is left out), in
// the middle, and last (the others were held).
INSTANTIATE_TEST_SUITE_P(WholeSSTables, DamagedComponent,
                         ::testing::Values("nb-1-big-Data.db", "nb-1-big-Index.db",
                                           "nb-1-big-TOC.txt"));

// A component that fails for another reason than damage (a write refused)
// still fails its task, which a retry may complete: it names no table.
TEST_F(WholeSSTables, AFailedWriteFailsTheTaskAndNamesNoTable) {
  const int64_t archiveFile = StoreComponents(1, {"nb-1-big-Data.db", "nb-1-big-Index.db"});
  SDataMoverSetup setup = Setup(1);
  setup.beforeWrite = [](const std::string& header, uint64_t) {
    if (header.find("nb-1-big-Index.db") == std::string::npos) return CQiError::Success();
    return FXErrorUtil::ErrorWin32(FXLOC, 112, "The disk is full");
  };
  CRestoreDataMover mover(setup, Worker());
  EXPECT_TRUE(RunTask(mover, archiveFile).IsError());
  EXPECT_EQ(mover.TaskStatistics().itemsFailed, 1);
  EXPECT_EQ(mover.TaskStatistics().skippedFilesCount, 0);
  EXPECT_TRUE(mover.TaskStatistics().leftOutTableFolders.empty());
  ASSERT_FALSE(mover.Finish().IsError());
  EXPECT_EQ(Names(table_), std::set<std::string>());
}

// The backup's streams cut one SSTable over two archive files; two streams
// of the restore node place them: nothing of it is visible until the second
// brought the rest.
TEST_F(WholeSSTables, AnSSTableSplitOverArchiveFilesAppearsOnceWhole) {
  const int64_t first = StoreComponents(1, {"nb-1-big-Data.db", "nb-1-big-Index.db"});
  const int64_t second =
      StoreComponents(2, {"nb-1-big-TOC.txt", "nb-2-big-Data.db", "nb-2-big-TOC.txt"});
  CRestoreDataMover one(Setup(1), Worker());
  CRestoreDataMover two(Setup(2), Worker());
  ASSERT_FALSE(RunTask(one, first).IsError());
  // Held: only hidden temporaries.
  for (const std::string& name : Names(table_)) {
    EXPECT_NE(name.find(".tqrestore-"), std::string::npos) << name;
  }
  EXPECT_EQ(one.Progress().files, 0);
  // The first stream ends; the node's other stream still runs.
  ASSERT_FALSE(one.Finish().IsError());
  ASSERT_FALSE(RunTask(two, second).IsError());
  ASSERT_FALSE(two.Finish().IsError());
  EXPECT_EQ(Names(table_),
            (std::set<std::string>{"nb-1-big-Data.db", "nb-1-big-Index.db", "nb-1-big-TOC.txt",
                                   "nb-2-big-Data.db", "nb-2-big-TOC.txt"}));
  EXPECT_EQ(two.Progress().files, 5);
  EXPECT_EQ(CRestoreGenerations::Instance().LeftOut(kRestoreJob), 0);
}

// The disk of the journal fills up once every SSTable of the task was
// written: the queue's journal write fails, so none of its SSTables gets a
// name (each would be a file no repair knows of), and no temporary stays.
TEST_F(WholeSSTables, AJournalWriteThatFailsPlacesNothingOfTheQueue) {
  const int64_t archiveFile = StoreComponents(1, kThreeSSTables);
  SDataMoverSetup setup = Setup(1);
  size_t written = 0;
  setup.beforeWrite = [&](const std::string&, uint64_t) {
    if (++written < kThreeSSTables.size()) return CQiError::Success();
    // The journal's descriptor now writes to a full disk.
    const std::string journal = std::filesystem::canonical(JournalPath()).string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ignored;
      if (std::filesystem::read_symlink(entry.path(), ignored).string() != journal) continue;
      const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
      EXPECT_GE(full, 0);
      dup2(full, std::stoi(entry.path().filename().string()));
      close(full);
    }
    return CQiError::Success();
  };
  CRestoreDataMover mover(setup, Worker());
  CQiError error = RunTask(mover, archiveFile);
  ASSERT_TRUE(error.IsError());
  EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENOSPC)) << error.AsString();
  EXPECT_NE(error.AsString().find("Failed to write the journal"), std::string::npos)
      << error.AsString();
  ASSERT_FALSE(mover.Finish().IsError());

  EXPECT_EQ(Names(table_), std::set<std::string>());
  EXPECT_EQ(mover.Progress().files, 0);
  EXPECT_EQ(mover.Progress().failed, 3);
  EXPECT_EQ(CRestoreGenerations::Instance().LeftOut(kRestoreJob), 3);
  std::set<std::string> leftOut;
  for (const auto& event : CEventJournal::Instance().Find(CRestoreGenerations::kEvSSTableLeftOut)) {
    ASSERT_EQ(event.args.size(), 3u);
    leftOut.insert(event.args[1]);
  }
  EXPECT_EQ(leftOut, (std::set<std::string>{"nb-1-big", "nb-2-big", "nb-3-big"}));
}

// Killed outright at the first rename of a queue of three SSTables: the
// journal already names every file of the queue, as the repair reads it, and
// the table folder holds only temporaries and journaled files.
TEST_F(WholeSSTables, AQueueIsJournaledWholeBeforeItsFirstRename) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death test runs this test again in a child, which restores into the
  // parent's folder and is killed there.
  const char* inherited = std::getenv(kFolderVariable);
  const bool child = inherited != nullptr;
  const std::string base = child ? inherited : DataPath("killed");
  dataDir_ = base + "/data";
  table_ = dataDir_ + "/ks1/t1-0a0b";
  results_ = base + "/results";
  int64_t archiveFile = 0;
  if (child) {
    // A kill leaves nothing behind: the child's own folders go now.
    CQiDirectory::Remove(Home().c_str(), true, true);
    const std::string own = DataPath("x");
    CQiDirectory::Remove(own.substr(0, own.size() - 2).c_str(), true, true);
    const std::string home = base + "/home";
    ASSERT_FALSE(CQiDirectory::Create(home.c_str(), true).IsError());
    CClientContext::SetSuiteHome(home);
    archiveFile = StoreComponents(1, kThreeSSTables);
  } else {
    ::setenv(kFolderVariable, base.c_str(), 1);
    ::setenv("TQ_KILL_PROGRAM", program_invocation_short_name, 1);
    ::setenv("TQ_KILL_AFTER_PLACED_FILES", "1", 1);
  }
  EXPECT_EXIT(
      {
        CRestoreDataMover mover(Setup(1), Worker());
        RunTask(mover, archiveFile);
        exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");

  TqDataMover::CRestoreJournal::SContent journal;
  TqDataMover::CRestoreJournal::Read(
      TqDataMover::CRestoreResultFile::FolderOf(results_, kRestoreJob), journal);
  std::map<std::string, uint64_t> journaled;
  for (const auto& file : journal.placed) journaled[file.path] = file.inode;
  std::set<std::string> paths;
  for (const auto& entry : journaled) paths.insert(entry.first);
  std::set<std::string> expected;
  for (const std::string& name : kThreeSSTables) expected.insert(table_ + "/" + name);
  EXPECT_EQ(paths, expected);

  size_t temporaries = 0, named = 0;
  for (const std::string& name : Names(table_)) {
    if (name.find(".tqrestore-") != std::string::npos) {
      ++temporaries;
      continue;
    }
    ++named;
    struct stat st {};
    ASSERT_EQ(lstat((table_ + "/" + name).c_str(), &st), 0) << name;
    ASSERT_EQ(journaled.count(table_ + "/" + name), 1u) << name;
    EXPECT_EQ(journaled[table_ + "/" + name], static_cast<uint64_t>(st.st_ino)) << name;
  }
  EXPECT_EQ(named, 1u);
  EXPECT_EQ(temporaries, kThreeSSTables.size() - 1);

  // The journal names the keyspace of the table folder too, whatever the
  // task's source paths: with the data directory the node's controller notes
  // at its set-up, the repair removes the half-placed SSTable and the
  // temporaries.
  EXPECT_EQ(journal.keyspaces, std::set<std::string>{"ks1"});
  const std::string results = TqDataMover::CRestoreResultFile::FolderOf(results_, kRestoreJob);
  ASSERT_FALSE(TqDataMover::CRestoreJournal::NoteDataDirectory(results, dataDir_).IsError());
  TqHarness::CRestoreRecovery::SRemoved removed;
  TqHarness::CRestoreRecovery::Recover({results_}, removed);
  EXPECT_EQ(removed.placed, 1);
  EXPECT_EQ(removed.temporaries, static_cast<int>(kThreeSSTables.size()) - 1);
  EXPECT_EQ(Names(table_), std::set<std::string>());
}

}  // namespace
