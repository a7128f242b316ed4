// How the data mover puts written table files under their names: the
// components of one SSTable together, several SSTables with one journal
// flush, each file flushed and journaled before it is renamed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXString.h"
#include "platform/base/KillPoint.h"
#include "platform/datamover/IdenticalSSTable.h"
#include "platform/datamover/RestoreDataMover.h"
#include "platform/datamover/RestoreTargets.h"
#include "platform/datamover/SSTableName.h"
#include "platform/log/LogWriter.h"

namespace TqDataMover {

namespace {

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void CRestoreDataMover::Queue(std::vector<SHeldComponent> files, const std::string& root,
                              bool grouped) {
  for (const SHeldComponent& file : files) queuedBytes_ += file.size;
  SQueued entry;
  entry.files = std::move(files);
  entry.root = root;
  entry.grouped = grouped;
  queue_.push_back(std::move(entry));
}

bool CRestoreDataMover::QueueFull() const {
  return queue_.size() >= kQueuedSSTables || queuedBytes_ >= kQueuedBytes;
}

void CRestoreDataMover::DropQueued(const SQueued& entry, const CQiError& error, size_t moved,
                                   CQiError& first) {
  // None of them stays: an SSTable is live whole or not at all.
  for (size_t i = 0; i < entry.files.size(); ++i) {
    unlink((i < moved ? entry.files[i].path : entry.files[i].temp).c_str());
  }
  if (entry.grouped) {
    CRestoreGenerations::Instance().PlacementFailed(setup_.jobId, entry.files.front(),
                                                    error.GetMessage());
  }
  ++progress_.failed;
  TQLOG(-1, "Stream %d failed to place %s: %s", setup_.streamNumber,
        entry.files.front().headerPath.c_str(), error.AsString().c_str());
  if (!first.IsError()) first = error;
}

CQiError CRestoreDataMover::PlaceQueued() {
  std::vector<SQueued> batch;
  batch.swap(queue_);
  queuedBytes_ = 0;
  if (batch.empty()) return CQiError::Success();
  CRestoreTargets& targets = CRestoreTargets::Instance();
  CQiError first;
  // No name over content that is not on disk: every file of the batch is
  // flushed before any of them is journaled or renamed (their writeback
  // started as they were written).
  std::vector<bool> dropped(batch.size(), false);
  std::vector<CRestoreJournal::SPlaced> notes;
  for (size_t at = 0; at < batch.size(); ++at) {
    CQiError error;
    for (const SHeldComponent& file : batch[at].files) {
      error = FlushWritten(file);
      if (error.IsError()) break;
    }
    if (error.IsError()) {
      DropQueued(batch[at], error, 0, first);
      dropped[at] = true;
      continue;
    }
    // Each SSTable file is journaled before it is visible under its name,
    // so that the files of a run killed before it loaded them can be found.
    for (const SHeldComponent& file : batch[at].files) {
      SSSTableName parsed;
      if (!SSSTableName::Parse(NameOf(file.path), parsed)) continue;
      CRestoreJournal::SPlaced note;
      note.device = file.device;
      note.inode = file.inode;
      note.size = file.size;
      note.mtimeNs = file.mtimeNs;
      note.path = file.path;
      notes.push_back(note);
    }
  }
  CQiError journaled = journal_.NotePlaced(notes);
  for (size_t at = 0; at < batch.size(); ++at) {
    if (dropped[at]) continue;
    const SQueued& entry = batch[at];
    if (journaled.IsError()) {
      DropQueued(entry, journaled, 0, first);
      continue;
    }
    CQiError error;
    size_t moved = 0;
    for (; moved < entry.files.size(); ++moved) {
      const SHeldComponent& file = entry.files[moved];
      // Inside table folders a restore only replaces what this job wrote
      // itself, and the snapshot's records.
      const bool replace = targets.WrittenBy(setup_.jobId, file.path) ||
                           CRestoreTargets::ReplacesEarlierCopy(NameOf(file.path));
      error = Move(file.temp, file.path, replace);
      if (error.IsError()) break;
      CKillPoint::PlacedFile();
    }
    if (error.IsError()) {
      DropQueued(entry, error, moved, first);
      continue;
    }
    for (const SHeldComponent& file : entry.files) {
      targets.MarkWritten(setup_.jobId, file.path);
      const size_t slash = file.path.rfind('/');
      NoteFolderToFlush(file.path.substr(0, slash == 0 ? 1 : slash), entry.root);
      ++progress_.files;
      progress_.bytes += static_cast<int64_t>(file.size);
      error = resultFile_.AddFile(file.path, file.size);
      if (error.IsError() && !first.IsError()) first = error;
    }
  }
  if (first.IsError()) return first.Push(FXLOC);
  return CQiError::Success();
}

CQiError CRestoreDataMover::FlushWritten(const SHeldComponent& file) {
  // The temporary may have been written by another stream: it is opened
  // again by its name, never through a link, and only the file written
  // (its device and inode) is flushed.
  const int fd = open(file.temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to open %s to flush it", file.temp.c_str());
  }
  struct stat st {};
  CQiError error;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    error =
        FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to read the status of %s", file.temp.c_str());
  } else if (static_cast<uint64_t>(st.st_dev) != file.device ||
             static_cast<uint64_t>(st.st_ino) != file.inode) {
    error = FXErrorUtil::ErrorWin32(FXLOC, 13, "%s is no longer the file the restore wrote",
                                    file.temp.c_str());
  } else if (fsync(fd) != 0) {
    const int err = errno;
    error = FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to flush %s", file.temp.c_str());
  }
  close(fd);
  return error;
}

CQiError CRestoreDataMover::KeepIdentical(const std::vector<SHeldComponent>& files,
                                          const std::string& root, bool& kept) {
  kept = false;
  std::vector<std::string> existing;
  CIdenticalSSTable::Find(
      files, root,
      [&](const std::string& folder, int64_t generation) {
        return CRestoreTargets::Instance().TakeExisting(setup_.jobId, folder, generation);
      },
      existing);
  if (existing.size() != files.size()) return CQiError::Success();
  for (const SHeldComponent& file : files) unlink(file.temp.c_str());
  kept = true;
  int64_t bytes = 0;
  for (const SHeldComponent& file : files) bytes += static_cast<int64_t>(file.size);
  // The files and bytes let a reader of the log count what was in place.
  TQLOG(0,
        "Stream %d: %s is already in its table folder as %s; it is not placed again (%zu files, "
        "%lld bytes)",
        setup_.streamNumber, files.front().headerPath.c_str(), existing.front().c_str(),
        files.size(), static_cast<long long>(bytes));
  for (size_t i = 0; i < files.size(); ++i) {
    ++progress_.files;
    progress_.bytes += static_cast<int64_t>(files[i].size);
    CQiError error = resultFile_.AddFile(existing[i], files[i].size);
    if (error.IsError()) return error.Push(FXLOC);
  }
  return CQiError::Success();
}

void CRestoreDataMover::NoteFolderToFlush(const std::string& folder, const std::string& root) {
  // The new name, and the folders made for it (the restore's folder
  // included), are durable only once the folders holding them are flushed.
  for (std::string at = folder;;) {
    foldersToFlush_.insert(at);
    const size_t up = at.rfind('/');
    if (up == std::string::npos || up == 0) break;
    const bool last = at.size() <= root.size();
    at.erase(up);
    if (last) {
      foldersToFlush_.insert(at);
      break;
    }
  }
}

}  // namespace TqDataMover
