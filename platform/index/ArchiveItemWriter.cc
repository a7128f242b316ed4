/*
 * Writes one item piece, either into a temporary file that Begin creates in the writer's directory
 * or into a region of a pack file the caller holds open. As bytes arrive it records which
 * piece-relative ranges are written and hashes them while they come in order. The calls go Begin,
 * any number of Write calls, Finish, then Place for a piece of its own. Finish refuses a piece
 * with a gap, and Place gives the temporary file its name without replacing an existing file, then
 * flushes when syncData is set. Discard and the destructor remove what a standalone writer
 * created; a pack writer leaves the pack to its owner.
 */
#include "platform/index/ArchiveItemWriter.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXFile.h"
#include "platform/base/FXPath.h"

CArchiveItemWriter::CArchiveItemWriter(const std::string& directory, bool syncData)
    : directory_(directory), syncData_(syncData) {}

CArchiveItemWriter::CArchiveItemWriter(int packFd, const std::string& packPath, uint64_t packOffset)
    : inPack_(true), packOffset_(packOffset), tempPath_(packPath), fd_(packFd) {}

// A pack writer's descriptor belongs to the caller, so nothing is closed or removed. A standalone
// writer closes its file and unlinks the temporary name only while Place has not cleared it, so a
// placed piece outlives the writer.
CArchiveItemWriter::~CArchiveItemWriter() {
  if (inPack_) return;
  if (fd_ >= 0) close(fd_);
  if (!tempPath_.empty()) unlink(tempPath_.c_str());
}

CQiError CArchiveItemWriter::Begin(uint64_t pieceOffset, uint64_t pieceLength) {
  // A pack writer creates nothing and only records the piece bounds; started_ refuses a second
  // Begin with error 87.
  if (inPack_) {
    if (started_) {
      return FXErrorUtil::ErrorWin32(FXLOC, 87, "An item piece is already being written");
    }
    started_ = true;
    pieceOffset_ = pieceOffset;
    pieceLength_ = pieceLength;
    return CQiError::Success();
  }
  if (!tempPath_.empty() || fd_ >= 0) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "An item piece is already being written");
  }
  // mkostemp replaces the six X's in place, so pattern ends up holding the real temporary path
  // that is stored below; O_CLOEXEC keeps the descriptor out of child processes.
  std::string pattern = FXPath::Join(directory_, ".tmp-XXXXXX");
  int fd = mkostemp(&pattern[0], O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to create a temporary item in %s",
                                   directory_.c_str());
  }
  fd_ = fd;
  tempPath_ = pattern;
  pieceOffset_ = pieceOffset;
  pieceLength_ = pieceLength;
  return CQiError::Success();
}

CQiError CArchiveItemWriter::Write(uint64_t fileOffset, const void* data, size_t length) {
  // Writes are refused before Begin, after Finish, and for a pack region whose Begin has not run.
  if (fd_ < 0 || finished_ || (inPack_ && !started_)) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "No item piece is being written");
  }
  if (length == 0) return CQiError::Success();
  // The bounds are checked as differences, so no sum can overflow. With pieceOffset_ 100 and
  // pieceLength_ 50, a write at 140 of 10 bytes passes (140-100 = 40 and 10 <= 50-40), while 11
  // bytes fail.
  if (fileOffset < pieceOffset_ || fileOffset - pieceOffset_ > pieceLength_ ||
      length > pieceLength_ - (fileOffset - pieceOffset_)) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87,
                                   "Extent [%llu, +%zu) lies outside the item piece [%llu, +%llu)",
                                   static_cast<unsigned long long>(fileOffset), length,
                                   static_cast<unsigned long long>(pieceOffset_),
                                   static_cast<unsigned long long>(pieceLength_));
  }
  uint64_t start = fileOffset - pieceOffset_;
  // The piece-relative offset is added to packOffset_, which stays 0 for a file of its own, so the
  // piece's first byte lands at the file's start or at the region's start in the pack.
  CQiError written =
      FXFile::TQWriteFileAt(fd_, data, length, packOffset_ + start, "the item " + tempPath_);
  if (written.IsError()) return written.Push(FXLOC);
  bytesWritten_ += length;
  // The running digest covers only a prefix received in order. Once a write starts anywhere but at
  // hashedUpTo_, even as a repeat of earlier bytes, inOrder_ stays false for good, and Finish
  // hashes the bytes read back from disk instead.
  if (inOrder_ && start == hashedUpTo_) {
    digest_.Update(data, length);
    hashedUpTo_ += length;
  } else {
    inOrder_ = false;
  }
  // Merge [start, end) into the written ranges.
  uint64_t end = start + length;
  // upper_bound finds the first range that starts after start. The range before it is merged when
  // it reaches start (touching counts), and then every following range that starts at or before
  // end is merged too. Example: {0→10, 20→30} plus a write of [10,20) becomes the single range
  // 0→30.
  auto it = ranges_.upper_bound(start);
  if (it != ranges_.begin()) {
    auto prev = std::prev(it);
    if (prev->second >= start) {
      start = prev->first;
      end = std::max(end, prev->second);
      it = ranges_.erase(prev);
    }
  }
  while (it != ranges_.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = ranges_.erase(it);
  }
  ranges_[start] = end;
  return CQiError::Success();
}

bool CArchiveItemWriter::Covered() const {
  // An empty piece counts as whole without any write. Otherwise the merged map must be exactly one
  // range, [0, pieceLength_).
  if (pieceLength_ == 0) return true;
  return ranges_.size() == 1 && ranges_.begin()->first == 0 &&
         ranges_.begin()->second == pieceLength_;
}

CQiError CArchiveItemWriter::Finish(std::string& sha256) {
  if (fd_ < 0 || (inPack_ && !started_))
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "No item piece is being written");
  if (!Covered()) {
    uint64_t missing = 0;
    uint64_t at = 0;
    // The loop walks the contiguous prefix from 0 to find where the first gap starts. With {0→10,
    // 15→20} it stops at 10, and the message names pieceOffset_ + 10; with a first range starting
    // at 5 it names pieceOffset_ itself.
    for (const auto& range : ranges_) {
      if (range.first > at) break;
      at = range.second;
    }
    missing = at;
    return FXErrorUtil::ErrorWin32(
        FXLOC, 13, "Item piece incomplete: bytes from %llu of %llu were not written",
        static_cast<unsigned long long>(pieceOffset_ + missing),
        static_cast<unsigned long long>(pieceOffset_ + pieceLength_));
  }
  // The streamed digest is used only when every byte came in order. Otherwise the range is hashed
  // from the file, so rewritten or out-of-order bytes still give the digest of what the file
  // holds.
  if (inOrder_ && hashedUpTo_ == pieceLength_) {
    sha256 = digest_.FinishHex();
  } else if (!CSha256::OfFileRange(fd_, packOffset_, pieceLength_, sha256)) {
    return FXErrorUtil::ErrorWin32(FXLOC, 13, "Failed to read back the item %s", tempPath_.c_str());
  }
  // finished_ blocks further writes but leaves the descriptor open, because Place still needs it
  // for fdatasync and close.
  finished_ = true;
  return CQiError::Success();
}

CQiError CArchiveItemWriter::Place(const std::string& name) {
  if (inPack_) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "A piece in a pack file is not placed on its own");
  }
  if (tempPath_.empty() || fd_ < 0 || !finished_) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "No finished item piece to place");
  }
  std::string target = FXPath::Join(directory_, name);
  // Never over another file: a name in use is an error, not a replaced piece.
  int moved = renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without that flag: link (which refuses an existing
    // name), then drop the temporary name.
    moved = link(tempPath_.c_str(), target.c_str());
    if (moved == 0) unlink(tempPath_.c_str());
  }
  if (moved != 0) {
    int err = errno;
    return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to move the item %s to %s",
                                   tempPath_.c_str(), target.c_str());
  }
  // Once the file has its final name the temporary name is cleared, so the destructor no longer
  // unlinks it; placedPath_ lets Discard remove the placed file if the caller's commit fails.
  tempPath_.clear();
  placedPath_ = target;
  // The content is flushed after the rename: on a journalling file system
  // the flush of the file then commits the new name with it, and the
  // directory's flush below finds little left to do. Both come before the
  // caller records the piece.
  if (syncData_ && fdatasync(fd_) != 0) {
    int err = errno;
    return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to flush the item %s", target.c_str());
  }
  // fd_ is reset before close, so that even when close reports an error neither the destructor nor
  // Discard closes the descriptor a second time.
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    int err = errno;
    return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to close the item %s", target.c_str());
  }
  if (syncData_) {
    CQiError error = FXFile::FlushDirectory(directory_);
    if (error.IsError()) return error.Push(FXLOC);
  }
  return CQiError::Success();
}

void CArchiveItemWriter::Discard() {
  // A region of a pack goes with its pack, which its owner removes.
  if (inPack_) return;
  // Discard closes the descriptor if it is still open and removes whichever of the temporary and
  // placed names is set, then clears both names so the destructor has nothing left to remove.
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!tempPath_.empty()) unlink(tempPath_.c_str());
  if (!placedPath_.empty()) unlink(placedPath_.c_str());
  tempPath_.clear();
  placedPath_.clear();
}
