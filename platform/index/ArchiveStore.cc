/*
 * Reads back items that the index catalog records as stored under the "store" directory beneath
 * the suite home, streaming their content and checking each piece against its recorded SHA-256.
 * ResolvePieces turns all records of one header path and job into an SStoredItem: it takes the
 * newest pieces that do not overlap and marks the item complete only when they cover every byte.
 * FindItem, FindItemsBySource, ForEachItem and ForEachCycleItem feed it records from the catalog,
 * which Open opens on first use. The lower ReadItem is the one read path; reading into a string,
 * RestoreItem and VerifyItem build on it with their own chunk callbacks.
 */
#include "platform/index/ArchiveStore.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXFile.h"
#include "platform/base/FXPath.h"
#include "platform/base/FXString.h"
#include "platform/base/QiDirectory.h"
#include "platform/index/CycleItems.h"
#include "platform/index/Sha256.h"
#include "platform/suite/ClientContext.h"

namespace {

// kChunk is 1 MiB (1048576 bytes), the size of the per-thread buffers in ReadItem and VerifyItem.
constexpr size_t kChunk = 1 << 20;

// Reads exactly `length` bytes at `offset` (fewer only at the end of file).
bool ReadFully(int fd, uint64_t offset, char* buffer, size_t length, size_t& got) {
  got = 0;
  // pread leaves the file offset alone, so one descriptor can be read at any position. An
  // interrupted call is retried, and a short read goes on from where it stopped. A zero return
  // means end of file: the function then returns true with got below length, and false is kept for
  // a real read error with errno set.
  while (got < length) {
    ssize_t n = pread(fd, buffer + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string CArchiveStore::RootUnder(const std::string& home) {
  return FXPath::Join(home, "store");
}

// An empty home falls back to the suite home for both the store root and the catalog path, so the
// two always sit under the same directory.
CArchiveStore::CArchiveStore(const std::string& home)
    : root_(RootUnder(home.empty() ? CClientContext::SuiteHome() : home)),
      catalog_(CIndexCatalog::PathUnder(home.empty() ? CClientContext::SuiteHome() : home)) {}

// Once the catalog is open, later calls return at once. The page cache limit is applied only after
// a successful open, and a failure of either step goes back to the caller.
CQiError CArchiveStore::Open() {
  if (catalog_.IsOpen()) return CQiError::Success();
  CQiError error = catalog_.Open();
  if (!error.IsError()) error = catalog_.LimitPageCache();
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

void CArchiveStore::ResolvePieces(const std::vector<SFileRecord>& records, SStoredItem& item) {
  // The item's fields are reset first, so a reused SStoredItem carries nothing over; with no
  // records it stays incomplete with a problem text.
  item.pieces.clear();
  item.complete = false;
  item.problem.clear();
  if (records.empty()) {
    item.problem = "no committed record";
    return;
  }
  std::vector<const SFileRecord*> newestFirst;
  for (const auto& r : records) newestFirst.push_back(&r);
  // Records are ordered by descending recordId, so the newest one supplies the item's metadata
  // and, for a directory, is its only piece.
  std::sort(newestFirst.begin(), newestFirst.end(),
            [](const SFileRecord* a, const SFileRecord* b) { return a->recordId > b->recordId; });
  const SFileRecord& newest = *newestFirst.front();
  item.jobId = newest.jobId;
  item.headerPath = newest.headerPath;
  item.sourcePath = newest.sourcePath;
  item.isDirectory = newest.isDirectory;
  item.size = newest.isDirectory ? 0 : newest.fileSize;
  item.backupTime = newest.backupTime;
  if (newest.isDirectory) {
    item.pieces.push_back(newest);
    item.complete = true;
    return;
  }
  // Newest first, take every piece of the same file size that overlaps none
  // already taken: a resent piece replaces its older copy.
  std::vector<SFileRecord> chosen;
  for (const SFileRecord* r : newestFirst) {
    // Pieces recorded with a different fileSize are skipped as another version of the file, and an
    // empty piece is used only for an empty file.
    if (r->isDirectory || r->fileSize != item.size) continue;
    if (r->pieceLength == 0 && item.size != 0) continue;
    bool overlaps = false;
    for (const auto& c : chosen) {
      // Two empty pieces count as overlapping, so an empty file keeps only its newest empty
      // record. Otherwise two ranges overlap when each starts before the other ends. Example:
      // newest [0,100), then older [50,150) and [100,200): the second is dropped and the third is
      // kept.
      bool bothEmpty = r->pieceLength == 0 && c.pieceLength == 0;
      if (bothEmpty || (r->pieceOffset < c.pieceOffset + c.pieceLength &&
                        c.pieceOffset < r->pieceOffset + r->pieceLength)) {
        overlaps = true;
        break;
      }
    }
    if (!overlaps) chosen.push_back(*r);
  }
  std::sort(chosen.begin(), chosen.end(), [](const SFileRecord& a, const SFileRecord& b) {
    return a.pieceOffset < b.pieceOffset;
  });
  // Sorted by offset, the chosen pieces must tile the file from 0 with no gap. For a 200-byte
  // file, [0,100) and [100,200) bring at to 200. [0,100) and [150,200) stop at 100, and the
  // problem reads "bytes from 100 of 200 are missing". An empty file with one empty piece has at 0
  // equal to size 0.
  uint64_t at = 0;
  for (const auto& c : chosen) {
    if (c.pieceOffset != at) break;
    at += c.pieceLength;
  }
  if (at != item.size || chosen.empty()) {
    item.problem =
        FXString::Format("bytes from %llu of %llu are missing", static_cast<unsigned long long>(at),
                         static_cast<unsigned long long>(item.size));
    // An incomplete item still carries the pieces it has, so a caller can see what is present;
    // ReadItem refuses to read it.
    item.pieces = chosen;
    return;
  }
  item.pieces = chosen;
  item.complete = true;
}

CQiError CArchiveStore::FindItem(int64_t jobId, const std::string& headerPath, SStoredItem& item) {
  CQiError error = Open();
  if (error.IsError()) return error.Push(FXLOC);
  std::vector<SFileRecord> records;
  error = catalog_.FindFileRecords(jobId, headerPath, records);
  if (error.IsError()) return error.Push(FXLOC);
  // Error 1168 marks an item the job never held, apart from one that exists but lacks bytes, which
  // gets error 13 below.
  if (records.empty()) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1168, "Job %lld holds no item %s",
                                   static_cast<long long>(jobId), headerPath.c_str());
  }
  ResolvePieces(records, item);
  if (!item.complete) {
    return FXErrorUtil::ErrorWin32(FXLOC, 13, "Item %s of job %lld is incomplete: %s",
                                   headerPath.c_str(), static_cast<long long>(jobId),
                                   item.problem.c_str());
  }
  return CQiError::Success();
}

CQiError CArchiveStore::FindItemsBySource(int64_t jobId, const std::string& sourcePath,
                                          std::vector<SStoredItem>& items) {
  items.clear();
  CQiError error = Open();
  if (error.IsError()) return error.Push(FXLOC);
  std::vector<SFileRecord> records;
  error = catalog_.FindFileRecordsBySource(jobId, sourcePath, records);
  if (error.IsError()) return error.Push(FXLOC);
  // A source path may match several header paths, and the map collects each one once, in sorted
  // order. Each is then resolved from all its records in the job, not only the ones matched by
  // source. Incomplete items are returned with their problem set rather than failing the call.
  std::map<std::string, bool> headerPaths;
  for (const auto& r : records) headerPaths[r.headerPath] = true;
  for (const auto& entry : headerPaths) {
    std::vector<SFileRecord> versions;
    error = catalog_.FindFileRecords(jobId, entry.first, versions);
    if (error.IsError()) return error.Push(FXLOC);
    SStoredItem item;
    ResolvePieces(versions, item);
    items.push_back(item);
  }
  return CQiError::Success();
}

CQiError CArchiveStore::ListItems(int64_t jobId, std::vector<SStoredItem>& items) {
  items.clear();
  return ForEachItem({jobId}, [&](const SStoredItem& item) {
    items.push_back(item);
    return CQiError::Success();
  });
}

CQiError CArchiveStore::ForEachItem(const std::vector<int64_t>& jobIds,
                                    const std::function<CQiError(const SStoredItem&)>& visit) {
  CQiError error = Open();
  if (error.IsError()) return error.Push(FXLOC);
  // The records of one header path and job, in commit order.
  std::vector<SFileRecord> records;
  bool visitFailed = false;
  // records holds one run of a single header path and job. A change of either closes the run,
  // resolves it and hands it to visit, so the grouping assumes the catalog yields an item's
  // records next to each other; a split run would become two items.
  auto finishItem = [&]() -> CQiError {
    if (records.empty()) return CQiError::Success();
    SStoredItem item;
    ResolvePieces(records, item);
    records.clear();
    CQiError visited = visit(item);
    visitFailed = visited.IsError();
    return visited;
  };
  error = catalog_.ForEachFileRecordOfJobs(jobIds, [&](const SFileRecord& record) {
    if (!records.empty() && (records.front().headerPath != record.headerPath ||
                             records.front().jobId != record.jobId)) {
      CQiError visited = finishItem();
      if (visited.IsError()) return visited;
    }
    records.push_back(record);
    return CQiError::Success();
  });
  // The last run has no following record to close it, so it is finished after the catalog walk.
  if (!error.IsError()) error = finishItem();
  // visitFailed hands a visitor's own error back unchanged, while catalog errors get this location
  // pushed.
  if (error.IsError()) return visitFailed ? error : error.Push(FXLOC);
  return CQiError::Success();
}

CQiError CArchiveStore::ForEachCycleItem(const std::vector<int64_t>& jobIds,
                                         const std::function<CQiError(const SStoredItem&)>& visit,
                                         bool slim) {
  CCycleItems cycle(visit);
  // The table start times are taken from the catalog before any item is walked and handed to the
  // cycle collector. Items from ForEachItem are then grouped by header path, one version per job,
  // and a group goes to AddPath when the path changes.
  std::map<std::string, int64_t> starts;
  CQiError started = catalog_.SnapshotTableStarts(jobIds, starts);
  if (started.IsError()) return started.Push(FXLOC);
  cycle.SetTableStarts(std::move(starts));
  // The versions of one header path, one per job.
  std::vector<SStoredItem> versions;
  CQiError error = ForEachItem(jobIds, [&](const SStoredItem& item) {
    if (!versions.empty() && versions.front().headerPath != item.headerPath) {
      CQiError added = cycle.AddPath(std::move(versions));
      versions.clear();
      if (added.IsError()) return added;
    }
    versions.push_back(item);
    // With slim set, each version is slimmed as it is added, before its group is passed on.
    if (slim) CCycleItems::Slim(versions.back());
    return CQiError::Success();
  });
  if (error.IsError()) return error;
  // The last group has no following path to close it, so it is added after the walk, and Finish is
  // called only once every group was added without error.
  error = cycle.AddPath(std::move(versions));
  if (error.IsError()) return error;
  return cycle.Finish();
}

CQiError CArchiveStore::ReadItem(const SStoredItem& item, const ChunkFn& fn) {
  // An incomplete item is refused before anything is opened, and a directory item yields no
  // content at all.
  if (!item.complete) {
    return FXErrorUtil::ErrorWin32(FXLOC, 13, "Item %s is incomplete: %s", item.headerPath.c_str(),
                                   item.problem.c_str());
  }
  if (item.isDirectory) return CQiError::Success();
  // One buffer per thread for every item it reads: a fresh 1 MiB buffer per
  // item cost more than reading a small item.
  thread_local std::vector<char> buffer(kChunk);
  // Each piece is opened, read and checked in turn, in the order ResolvePieces left them
  // (ascending pieceOffset), so fn sees the item's offsets in increasing order.
  for (const auto& piece : item.pieces) {
    std::string path = FXPath::Join(root_, piece.content);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // Only a piece that is not there is missing; one this process may not
      // open (another user's store) is there, unread.
      const int err = errno;
      if (err != ENOENT && err != ENOTDIR) {
        return FXErrorUtil::ErrorErrNo(FXLOC, err, "Cannot read stored content %s of %s",
                                       path.c_str(), item.headerPath.c_str());
      }
      return FXErrorUtil::ErrorWin32(FXLOC, 23, "Stored content %s of %s is missing", path.c_str(),
                                     item.headerPath.c_str());
    }
    CSha256 digest;
    uint64_t done = 0;
    CQiError error;
    // A piece in a pack is its region of the file; a piece of its own is the
    // whole file, and bytes past its length are an error.
    const uint64_t start = piece.packed ? piece.contentOffset : 0;
    // Example: a packed piece of 1.5 MiB at contentOffset 4096 is read as 1 MiB from 4096, then
    // 0.5 MiB from 1052672, and the loop stops at pieceLength. A file of its own is read until end
    // of file.
    while (!error.IsError()) {
      size_t got = 0;
      size_t want = buffer.size();
      if (piece.packed) {
        if (done == piece.pieceLength) break;
        want = static_cast<size_t>(std::min<uint64_t>(want, piece.pieceLength - done));
      }
      if (!ReadFully(fd, start + done, buffer.data(), want, got)) {
        int err = errno;
        error = FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to read %s", path.c_str());
        break;
      }
      if (got == 0) break;
      // More bytes than pieceLength means the stored file is longer than recorded, which ends the
      // read with error 23 before fn receives them.
      if (done + got > piece.pieceLength) {
        error = FXErrorUtil::ErrorWin32(FXLOC, 23, "Stored content %s of %s is too long",
                                        path.c_str(), item.headerPath.c_str());
        break;
      }
      digest.Update(buffer.data(), got);
      // Content goes out before the whole piece is checked; a caller that
      // must not see damaged bytes checks the result before using them.
      error = fn(piece.pieceOffset + done, buffer.data(), got);
      done += got;
    }
    close(fd);
    if (error.IsError()) return error.Push(FXLOC);
    // A file shorter than pieceLength and a digest that differs from the recorded sha256 both
    // surface here, after the last chunk of the piece.
    if (done != piece.pieceLength || digest.FinishHex() != piece.sha256) {
      return FXErrorUtil::ErrorWin32(FXLOC, 23,
                                     "Stored content %s of %s does not match its checksum",
                                     path.c_str(), item.headerPath.c_str());
    }
  }
  return CQiError::Success();
}

CQiError CArchiveStore::ReadItem(int64_t jobId, const std::string& headerPath,
                                 std::string& content) {
  SStoredItem item;
  CQiError error = FindItem(jobId, headerPath, item);
  if (error.IsError()) return error.Push(FXLOC);
  std::string out;
  // The reserve uses the resolved size, so the string grows once. The result is swapped into
  // content only on success, which leaves the caller's string untouched on failure.
  out.reserve(static_cast<size_t>(item.size));
  error = ReadItem(item, [&](uint64_t, const char* data, size_t length) {
    out.append(data, length);
    return CQiError::Success();
  });
  if (error.IsError()) return error.Push(FXLOC);
  content.swap(out);
  return CQiError::Success();
}

CQiError CArchiveStore::RestoreItem(int64_t jobId, const std::string& headerPath,
                                    const std::string& target) {
  SStoredItem item;
  CQiError error = FindItem(jobId, headerPath, item);
  if (error.IsError()) return error.Push(FXLOC);
  if (item.isDirectory) {
    error = CQiDirectory::Create(target.c_str(), true);
    if (error.IsError()) return error.Push(FXLOC);
    return CQiError::Success();
  }
  // Content goes to a temporary file beside target and is renamed over it only after every piece
  // was read and checked, so a failed restore leaves no partial file under the target name. rename
  // replaces an existing target, and the temporary is unlinked on any error.
  std::string temp = target + ".tqrestore-XXXXXX";
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to create %s", temp.c_str());
  }
  error = ReadItem(item, [&](uint64_t offset, const char* data, size_t length) {
    return FXFile::TQWriteFileAt(fd, data, length, offset, temp);
  });
  if (!error.IsError() && item.pieces.size() > 0) {
    // The permission bits come from the first piece's mode, masked to 07777. A mode of 0 leaves
    // mkostemp's default, and the result of fchmod is not checked.
    uint32_t mode = item.pieces.front().mode & 07777;
    if (mode) fchmod(fd, mode);
  }
  if (close(fd) != 0 && !error.IsError()) {
    int err = errno;
    error = FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to close %s", temp.c_str());
  }
  if (!error.IsError() && rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    error = FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to move %s to %s", temp.c_str(),
                                    target.c_str());
  }
  if (error.IsError()) {
    unlink(temp.c_str());
    return error.Push(FXLOC);
  }
  return CQiError::Success();
}

CQiError CArchiveStore::VerifyItem(int64_t jobId, const std::string& headerPath,
                                   const std::string& diskPath) {
  SStoredItem item;
  CQiError error = FindItem(jobId, headerPath, item);
  if (error.IsError()) return error.Push(FXLOC);
  error = VerifyItem(item, diskPath);
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

CQiError CArchiveStore::VerifyItem(const SStoredItem& item, const std::string& diskPath) {
  struct stat st;
  if (stat(diskPath.c_str(), &st) != 0) {
    int err = errno;
    return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to read the attributes of %s",
                                   diskPath.c_str());
  }
  // A directory matches only a directory, and for a directory item nothing is compared beyond the
  // kind.
  if (item.isDirectory || S_ISDIR(st.st_mode)) {
    if (item.isDirectory && S_ISDIR(st.st_mode)) return CQiError::Success();
    return FXErrorUtil::ErrorWin32(FXLOC, 23, "%s and stored item %s differ in kind",
                                   diskPath.c_str(), item.headerPath.c_str());
  }
  // The sizes are compared before any read, so a disk file of a different length fails without
  // reading content.
  if (static_cast<uint64_t>(st.st_size) != item.size) {
    return FXErrorUtil::ErrorWin32(FXLOC, 23, "%s holds %llu bytes, stored item %s %llu",
                                   diskPath.c_str(), static_cast<unsigned long long>(st.st_size),
                                   item.headerPath.c_str(),
                                   static_cast<unsigned long long>(item.size));
  }
  int fd = open(diskPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to open %s", diskPath.c_str());
  }
  // Reused like ReadItem's (which fills its own buffer, not this one).
  thread_local std::vector<char> disk(kChunk);
  CQiError error =
      ReadItem(item, [&](uint64_t offset, const char* data, size_t length) -> CQiError {
        if (disk.size() < length) disk.resize(length);
        size_t got = 0;
        if (!ReadFully(fd, offset, disk.data(), length, got)) {
          int err = errno;
          return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to read %s", diskPath.c_str());
        }
        // A short read (the disk file ended early) or differing bytes are reported at the first
        // differing offset. Example: if the disk file ends 500 bytes into a chunk at 1048576, at
        // reaches got and the message names byte 1049076.
        if (got != length || std::memcmp(disk.data(), data, length) != 0) {
          size_t at = 0;
          while (at < got && disk[at] == data[at]) ++at;
          return FXErrorUtil::ErrorWin32(FXLOC, 23, "%s differs from stored item %s at byte %llu",
                                         diskPath.c_str(), item.headerPath.c_str(),
                                         static_cast<unsigned long long>(offset + at));
        }
        return CQiError::Success();
      });
  // The disk file is closed whether or not the comparison succeeded, before any error is returned.
  close(fd);
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}
