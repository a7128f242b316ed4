#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/QiError.h"

namespace TqDataMover {

// The folders a restore stream writes into, kept open between its files so
// that a folder is walked (CNoFollowPath::OpenFolder, a few system calls per
// name of its path) once rather than once per file. Bounded: at most
// kMaxFolders stay open, the one used longest ago is closed first.
//
// A folder kept open is used again only while its path still names it: the
// path is looked at without following a last link, and a folder that was
// moved, removed or replaced (by a symbolic link, say) since it was opened
// is walked again from the restore's folder, which refuses a link as
// OpenFolder does.
class CFolderCache {
 public:
  static constexpr size_t kMaxFolders = 16;

  CFolderCache() = default;
  ~CFolderCache();
  CFolderCache(const CFolderCache&) = delete;
  CFolderCache& operator=(const CFolderCache&) = delete;

  // OpenFolder(root, rootIsOwn, path, 0, fd), the descriptor kept by the
  // cache: it stays valid until the next Open or Clear.
  CQiError Open(const std::string& root, bool rootIsOwn, const std::string& path, int& fd);
  // Closes every folder.
  void Clear();
  size_t Size() const { return entries_.size(); }

 private:
  struct SEntry {
    std::string key;
    std::string path;
    int fd = -1;
    uint64_t device = 0;
    uint64_t inode = 0;
  };
  // Most recently used last.
  std::vector<SEntry> entries_;
};

}  // namespace TqDataMover
