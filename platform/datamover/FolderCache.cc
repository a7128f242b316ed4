/*
 * Keeps up to kMaxFolders open folder descriptors in a vector ordered from least to most recently
 * used, keyed by root, ownership flag and path. Open checks a cached descriptor with lstat against
 * the device and inode recorded when it was opened, and moves a hit to the back. Otherwise it
 * walks the path again through CNoFollowPath::OpenFolder and closes the front entry when the cache
 * is full.
 */
#include "platform/datamover/FolderCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/FXErrorUtil.h"
#include "platform/datamover/NoFollowPath.h"

namespace TqDataMover {

namespace {

// Whether `path` still names the folder of `device` and `inode` itself,
// not a link to it or anything else.
bool StillNames(const std::string& path, uint64_t device, uint64_t inode) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         static_cast<uint64_t>(st.st_dev) == device && static_cast<uint64_t>(st.st_ino) == inode;
}

}  // namespace

CFolderCache::~CFolderCache() { Clear(); }

void CFolderCache::Clear() {
  for (SEntry& entry : entries_) ::close(entry.fd);
  entries_.clear();
}

CQiError CFolderCache::Open(const std::string& root, bool rootIsOwn, const std::string& path,
                            int& fd) {
  fd = -1;
  // The NUL between root and the rest keeps different splits of root and path apart.
  const std::string key = root + '\0' + (rootIsOwn ? '1' : '0') + path;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].key != key) continue;
    SEntry entry = entries_[i];
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    // The entry is removed first, so a hit goes back at the end as most recently used and a stale
    // entry is simply dropped.
    if (StillNames(entry.path, entry.device, entry.inode)) {
      entries_.push_back(entry);
      fd = entry.fd;
      return CQiError::Success();
    }
    // Moved, removed or replaced: walked again below.
    ::close(entry.fd);
    break;
  }
  SEntry entry;
  CQiError error = CNoFollowPath::OpenFolder(root, rootIsOwn, path, 0, entry.fd);
  if (error.IsError()) return error.Push(FXLOC);
  struct stat st {};
  if (::fstat(entry.fd, &st) != 0) {
    const int err = errno;
    ::close(entry.fd);
    return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to read the status of %s", path.c_str());
  }
  entry.key = key;
  entry.path = path;
  entry.device = static_cast<uint64_t>(st.st_dev);
  entry.inode = static_cast<uint64_t>(st.st_ino);
  // The front is the folder used longest ago. Its descriptor is closed here, so a caller must not
  // hold it past the next Open.
  if (entries_.size() >= kMaxFolders) {
    ::close(entries_.front().fd);
    entries_.erase(entries_.begin());
  }
  entries_.push_back(entry);
  fd = entry.fd;
  return CQiError::Success();
}

}  // namespace TqDataMover
