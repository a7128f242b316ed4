#include "backup/RedundantIncrementals.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/log/LogWriter.h"

namespace TQCassandra {

namespace {

constexpr const char* kTruncatedPrefix = "truncated-";

bool IsFolderName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Whether `path` is a folder reached with no symbolic link at its last step.
bool IsRealFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000ll +
         static_cast<int64_t>(st.st_mtim.tv_nsec);
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The time of a truncation snapshot's name, "truncated-<ms>-<table>"; 0 for
// any other name.
int64_t TruncationTime(const std::string& name) {
  const size_t prefix = std::strlen(kTruncatedPrefix);
  if (name.compare(0, prefix, kTruncatedPrefix) != 0) return 0;
  int64_t ms = 0;
  size_t at = prefix;
  for (; at < name.size() && name[at] >= '0' && name[at] <= '9'; ++at) {
    if (at - prefix >= 18) return 0;  // no time of ours is that long
    ms = ms * 10 + (name[at] - '0');
  }
  if (at == prefix || at + 1 >= name.size() || name[at] != '-') return 0;
  return ms;
}

void ListFiles(const std::string& folder, bool subfolders,
               std::vector<CRedundantIncrementals::SEntry>& entries) {
  for (const std::string& name : Entries(folder)) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // A secondary index keeps its incremental backups in a folder of its
      // own, ".<index>".
      if (subfolders && name[0] == '.') ListFiles(path, false, entries);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    CRedundantIncrementals::SEntry entry;
    entry.folder = folder;
    entry.name = name;
    entry.device = static_cast<uint64_t>(st.st_dev);
    entry.inode = static_cast<uint64_t>(st.st_ino);
    entry.size = static_cast<int64_t>(st.st_size);
    entry.mtimeNs = MtimeNs(st);
    entries.push_back(std::move(entry));
  }
}

}  // namespace

std::string CRedundantIncrementals::TableFolderName(const std::string& table,
                                                    const std::string& id) {
  return id.empty() ? table : table + "-" + id;
}

std::vector<std::string> CRedundantIncrementals::TableFolders(
    const std::vector<std::string>& dataDirectories, const std::string& keyspace,
    const std::set<std::string>& tableFolderNames) {
  std::vector<std::string> folders;
  if (!IsFolderName(keyspace)) return folders;
  for (const std::string& dataDirectory : dataDirectories) {
    if (dataDirectory.empty()) continue;
    const std::string keyspaceDir = dataDirectory + "/" + keyspace;
    if (!IsRealFolder(keyspaceDir)) continue;
    for (const std::string& name : tableFolderNames) {
      if (!IsFolderName(name)) continue;
      const std::string tableDir = keyspaceDir + "/" + name;
      if (IsRealFolder(tableDir)) folders.push_back(tableDir);
    }
  }
  return folders;
}

int64_t CRedundantIncrementals::NewestTruncation(const std::vector<std::string>& tableFolders) {
  int64_t newest = 0;
  for (const std::string& table : tableFolders) {
    // Only names are read here, so snapshots/ kept on another disk behind a
    // link counts as well.
    const std::string snapshots = table + "/snapshots";
    struct stat st;
    if (::stat(snapshots.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    for (const std::string& name : Entries(snapshots)) {
      const int64_t time = TruncationTime(name);
      if (time > newest && ::stat((snapshots + "/" + name).c_str(), &st) == 0 &&
          S_ISDIR(st.st_mode)) {
        newest = time;
      }
    }
  }
  return newest;
}

void CRedundantIncrementals::List(const std::vector<std::string>& tableFolders,
                                  std::vector<SEntry>& entries) {
  for (const std::string& table : tableFolders) {
    const std::string backups = table + "/backups";
    if (IsRealFolder(backups)) ListFiles(backups, true, entries);
  }
}

size_t CRedundantIncrementals::Remove(const std::vector<SEntry>& entries, size_t& failures) {
  failures = 0;
  size_t removed = 0;
  std::string openFolder;
  int fd = -1;
  int openError = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const SEntry& entry = entries[i];
    if (i == 0 || entry.folder != openFolder) {
      if (fd >= 0) ::close(fd);
      openFolder = entry.folder;
      fd = ::open(openFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      openError = fd < 0 ? errno : 0;
      if (fd < 0 && openError != ENOENT) {
        TQLOG(-1, "Cannot open %s: %s", openFolder.c_str(), std::strerror(openError));
      }
    }
    if (fd < 0) {
      if (openError == ENOENT) {
        ++removed;
      } else {
        ++failures;
      }
      continue;
    }
    struct stat st;
    if (::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        ++removed;
      } else {
        ++failures;
      }
      continue;
    }
    // A file put under the name since the listing is not the one listed.
    if (static_cast<uint64_t>(st.st_dev) != entry.device ||
        static_cast<uint64_t>(st.st_ino) != entry.inode || !S_ISREG(st.st_mode) ||
        static_cast<int64_t>(st.st_size) != entry.size || MtimeNs(st) != entry.mtimeNs) {
      continue;
    }
    if (::unlinkat(fd, entry.name.c_str(), 0) != 0 && errno != ENOENT) {
      TQLOG(-1, "Cannot remove %s/%s: %s", openFolder.c_str(), entry.name.c_str(),
            std::strerror(errno));
      ++failures;
      continue;
    }
    ++removed;
  }
  if (fd >= 0) ::close(fd);
  return removed;
}

}  // namespace TQCassandra
