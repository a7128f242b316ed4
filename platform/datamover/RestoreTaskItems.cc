/*
 * Reads a restore task's items from the index and hands each one to a caller's visitor. Walk turns
 * the task's source paths and time range into a browse request and then streams the stored items
 * through two checks: the task's archive file (skipped when the task names none, or for the
 * any-archive walk) and the filter paths. ForEach and ForEachOfAnyArchiveFile both call Walk and
 * differ only in the archive-file check and in whether the browse entry is filled. A visitor's
 * error stops the browse and is returned without a location pushed onto it.
 */
#include "platform/datamover/RestoreTaskItems.h"

#include "platform/base/FXErrorUtil.h"
#include "platform/index/IdxBrowseClient.h"
#include "platform/log/LogWriter.h"
#include "platform/msg/BrowseRecords.h"
#include "platform/msg/FrameworkRecords.h"

namespace TqDataMover {

// Matches by whole components: the filter "a/b" matches "a/b" and "a/b/c" but not "a/bc". A filter
// that already ends in '/' is used as the prefix unchanged, and empty filters are ignored.
bool CRestoreTaskItems::Filtered(const std::string& path, const std::vector<std::string>& filters) {
  for (const std::string& filter : filters) {
    if (filter.empty()) continue;
    if (path == filter) return true;
    const std::string prefix = filter.back() == '/' ? filter : filter + "/";
    if (path.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

CQiError CRestoreTaskItems::ForEach(const DistributedQEL::RestoreTaskInfo& task,
                                    const std::function<CQiError(SRestoreTaskItem&)>& visit) const {
  return Walk(task, false, visit);
}

CQiError CRestoreTaskItems::ForEachOfAnyArchiveFile(
    const DistributedQEL::RestoreTaskInfo& task,
    const std::function<CQiError(SRestoreTaskItem&)>& visit) const {
  return Walk(task, true, visit);
}

CQiError CRestoreTaskItems::Walk(const DistributedQEL::RestoreTaskInfo& task, bool anyArchiveFile,
                                 const std::function<CQiError(SRestoreTaskItem&)>& visit) const {
  databrowse::BrowseRequest request;
  request.setRequestType(1);
  std::vector<databrowse::BrowsePath> paths;
  for (const std::string& source : task.getSourcePaths()) {
    databrowse::BrowsePath path;
    path.setPath(source);
    paths.push_back(path);
  }
  // Returns before the index is opened, so a task without source paths reaches no browse at all.
  if (paths.empty()) return CQiError::Success();
  request.setPaths(paths);
  databrowse::TimeRange range;
  range.setFromTime(task.getFromTime());
  range.setToTime(task.getToTime());
  request.setTimeRange(range);

  IdxBrowseClient browse(home_);
  if (browse.Initialize(request, nullptr, 0, nullptr, nullptr) != 0) {
    CQiError error = browse.getLastError();
    // Initialize can fail without leaving an error; this fallback keeps such a failure from being
    // returned as success.
    if (!error.IsError()) error = FXErrorUtil::ErrorWin32(FXLOC, 1627, "The index cannot be read");
    return error.Push(FXLOC);
  }
  const std::vector<std::string> filters = task.getFilterPaths();
  // 0 turns the archive-file check off, both for the any-archive walk and for a task whose archive
  // file id is 0.
  const int64_t taskArchiveFile = anyArchiveFile ? 0 : task.getArchiveFileId();
  // The same item is refilled for every visit, so a visitor must copy whatever it keeps. The entry
  // list holds exactly one BrowseData so that it can be overwritten in place.
  SRestoreTaskItem item;
  item.entry.assign(1, databrowse::BrowseData());
  bool visitFailed = false;
  // Every item is placed from its own records, so the browse holds them
  // slimmed.
  CQiError error = browse.ForEachItem(
      [&](const SStoredItem& stored) {
        // An item without pieces counts as archive file 0, which passes only when the check is
        // off.
        const int64_t archiveFile = stored.pieces.empty() ? 0 : stored.pieces.front().archiveFileId;
        if (taskArchiveFile != 0 && archiveFile != taskArchiveFile) return CQiError::Success();
        if (Filtered(stored.headerPath, filters)) return CQiError::Success();
        item.headerPath = stored.headerPath;
        item.storedPath = stored.storedPath;
        item.archiveFileId = archiveFile;
        // Only the task's own walk hands the entry to the worker's filter.
        if (!anyArchiveFile) item.entry.front() = browse.ItemEntry(stored);
        CQiError visited = visit(item);
        visitFailed = visited.IsError();
        return visited;
      },
      true);
  if (error.IsError()) {
    if (visitFailed) return error;
    TQLOG(-1, "Index browse failed: %s", error.AsString(2).c_str());
    return error.Push(FXLOC);
  }
  return CQiError::Success();
}

}  // namespace TqDataMover
