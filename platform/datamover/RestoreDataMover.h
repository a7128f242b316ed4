#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/base/QiError.h"
#include "platform/datamover/FolderCache.h"
#include "platform/datamover/RestoreGenerations.h"
#include "platform/datamover/RestoreJournal.h"
#include "platform/datamover/RestorePlacement.h"
#include "platform/datamover/RestoreResultFile.h"
#include "platform/framework/FrameworkTypes.h"
#include "platform/framework/ValueTypes.h"
#include "platform/index/ArchiveStore.h"

namespace TQDC_FileSystem {
class CFSRestoreWorker;
}

namespace TqDataMover {

// What one data-mover stream has done so far.
struct SRestoreProgress {
  int64_t files = 0;        // files placed
  int64_t directories = 0;  // folders created, and items above a node's folders
  int64_t bytes = 0;        // bytes of the files placed
  int64_t skipped = 0;      // items the worker's item callback skipped
  int64_t failed = 0;       // items that could not be placed
};

struct SDataMoverSetup {
  int64_t jobId = 0;  // the restore job
  int streamNumber = 0;
  // The node's job results directory (the result file goes below it).
  std::string jobResultsDirectory;
  // Suite home of the index and archive store; "" for the current one.
  std::string home;
  // The job's quit flag, read before every item.
  TQJobCtrlClientPtr jobCtrlClient;
  // Told after every item placed or skipped.
  std::function<void(const SRestoreProgress&)> progress;
  // Called before each piece of a file is written (a seam for tests); an
  // error fails the item there, as a failing disk would.
  std::function<CQiError(const std::string& headerPath, uint64_t offset)> beforeWrite;
};

// The data mover of one restore stream: puts the items of each restore task
// back on disk from the archive store through the stream's restore worker.
//
// Per task: the worker's SetTaskInfo, GetExtendedOptions and
// SetRestoreOptions (with the task's RestoreTaskInfo, the TaskInfo payload);
// then a browse of the task's source paths in the index (newest version of
// every path within the task's time range, paths under its filter paths left
// out) gives the items of the task's archive file one at a time
// (CRestoreTaskItems), each placed as it comes, so no list of the task's
// items is held; each is offered to the worker's item callback
// (GetBrowseResponseCallBack()->ShouldSkipItem), and what it skips is
// counted. Every other item is placed by the rules of
// CRestorePlacement: folders are created, files written to a temporary name
// beside their target, their bytes checked against the store's checksums as
// they are read, and renamed into place, so a failure never leaves a half
// file under the real name; no file gets its name before its content is on
// disk, and the folders it was renamed into are flushed before the task
// reports its end, so a task that ended has every file durable under its
// name. Extents are put together into the whole file. The folders a task
// writes into are kept open between its files (CFolderCache). A
// file of a Cassandra table folder never replaces a file already there
// (CRestoreTargets), and the components of an SSTable become visible there
// only together, once every one came out of the store intact
// (CRestoreGenerations); an in-place restore that keeps the tables' rows
// (no truncation) takes an SSTable already there, identical to the
// backup's, as restored instead of placing it again (CIdenticalSSTable),
// so that a rerun loads each SSTable once; each is journaled in the job's result folder before
// it gets its name (CRestoreJournal), so that a run killed at any point can
// be put right. A table file's writeback starts as it is written; the
// SSTables that became whole wait in the stream's queue and are placed
// together (their content flushed, one journal write and flush for all of
// them, then the renames) once kQueuedSSTables or kQueuedBytes wait, and
// at the end of the task, so a task that ended placed all it could. An item that cannot be placed
// fails alone; the task then fails with the first such error, after the others were placed. An item
// a failed run of the same task already placed is not placed again.
//
// Each restored file gets its line in the stream's result file
// (CRestoreResultFile); the worker's UpdateProgress gets each task's own
// figures (items restored, failed, bytes) when its items have been looked at.
class CRestoreDataMover {
 public:
  CRestoreDataMover(const SDataMoverSetup& setup,
                    const boost::shared_ptr<TQDC_FileSystem::CFSRestoreWorker>& worker);
  ~CRestoreDataMover();
  CRestoreDataMover(const CRestoreDataMover&) = delete;
  CRestoreDataMover& operator=(const CRestoreDataMover&) = delete;

  // What may wait in the queue before it is placed.
  static constexpr size_t kQueuedSSTables = 32;
  static constexpr uint64_t kQueuedBytes = 64ull << 20;

  CQiError RunTask(DistributedQEL::TaskInfo& task);
  // Ends the result file (the stream is done).
  CQiError Finish();

  const SRestoreProgress& Progress() const { return progress_; }
  // What the worker's UpdateProgress made of the last task's figures (its
  // items restored, failed, skipped and bytes); empty when the task ended
  // before its items were looked at.
  const DistributedQEL::CRestoreStatistics& TaskStatistics() const { return taskStatistics_; }
  const std::string& ResultFilePath() const { return resultFile_.Path(); }

 private:
  struct SItem {
    std::string headerPath;
    // The path it is stored under when the browse gave it another one.
    std::string storedPath;
    int64_t archiveFileId = 0;
  };

  CQiError PlaceItem(const CRestorePlacement& placement, const SItem& item);
  // `rootIsOwn`: the target's root is the restore's own folder, never
  // entered through a link.
  CQiError WriteFile(const SStoredItem& stored, const SItemTarget& target, bool rootIsOwn);
  // WriteFile's work once the target's folder is open (`folderFd`), entered
  // without following a link.
  CQiError WriteFileIn(int folderFd, const std::string& folder, const std::string& name,
                       const SStoredItem& stored, const SItemTarget& target);
  // Written table files waiting to be renamed into place: the components of
  // one SSTable (`grouped`), or a table file placed alone.
  struct SQueued {
    std::vector<SHeldComponent> files;
    std::string root;
    bool grouped = false;
  };
  void Queue(std::vector<SHeldComponent> files, const std::string& root, bool grouped);
  bool QueueFull() const;
  // Places what waits in the queue: flushes the content of every file, then
  // journals all of them with one write and one flush, then renames them
  // (the components of an SSTable Data.db last). An SSTable whose flush or
  // rename fails is removed whole; a journal that fails places nothing of
  // the queue. Each one that failed counts as a failed item; the first
  // error is returned.
  CQiError PlaceQueued();
  // Drops `entry` after a failure: removes its files (the first `moved` of
  // them under their names, the rest as temporaries).
  void DropQueued(const SQueued& entry, const CQiError& error, size_t moved, CQiError& first);
  // Flushes the content of the held temporary `file`, opened again by its
  // name without following a link; it must still be the file written.
  static CQiError FlushWritten(const SHeldComponent& file);
  // Without truncation: when `files`, the components of one SSTable written
  // under temporaries, are identical to an SSTable already in their folder,
  // removes the temporaries and counts that SSTable as restored (its files
  // named in the result file, not journaled: this job did not place them).
  // `kept` tells whether it did.
  CQiError KeepIdentical(const std::vector<SHeldComponent>& files, const std::string& root,
                         bool& kept);
  // The folder a file was renamed into, and those above it up to the
  // restore's folder `root`, are flushed at the end of the task.
  void NoteFolderToFlush(const std::string& folder, const std::string& root);
  static CQiError Move(const std::string& from, const std::string& to, bool replace);
  CQiError JobOfArchiveFile(int64_t archiveFileId, int64_t& jobId);
  // Makes the names of the task's files durable: every folder a file was
  // renamed into, and the folders above it up to the restore's folder.
  CQiError FlushFolders();
  void Report();

  SDataMoverSetup setup_;
  boost::shared_ptr<TQDC_FileSystem::CFSRestoreWorker> worker_;
  CArchiveStore store_;
  bool storeOpen_ = false;
  std::map<int64_t, int64_t> jobOfArchiveFile_;
  std::set<std::string> foldersToFlush_;
  CFolderCache folders_;
  std::vector<SQueued> queue_;
  uint64_t queuedBytes_ = 0;
  CRestoreResultFile resultFile_;
  CRestoreJournal journal_;
  bool attached_ = false;        // to CRestoreGenerations
  bool groupsSSTables_ = false;  // the task places into table folders
  bool keepsIdentical_ = false;  // the task keeps identical SSTables found there
  SRestoreProgress progress_;
  // Items left out because a stored copy is damaged, by this stream: those
  // that hold no rows (CRestoreGenerations::LeaveOutItem) and every
  // component of an SSTable left out for damage
  // (CRestoreGenerations::LeaveOutDamaged); a task counts its own as
  // skipped.
  int64_t leftOutItems_ = 0;
  // The item folders of the SSTables this task left out for damage.
  std::set<std::string> leftOutTableFolders_;
  DistributedQEL::CRestoreStatistics taskStatistics_;
};

}  // namespace TqDataMover
