/*
 * Moves the files in Cassandra tables' backups/ folders that predate a truncation into a named
 * snapshot folder of the same table. SetAside walks data directory, keyspace and table folders
 * matched by IsTableFolder, passing over anything that is not a real folder. For each table,
 * MoveOld moves the old regular files of backups/ and of its subfolders one level down. The
 * snapshot folders are made only once a first file is due to move, so tables with nothing old get
 * no empty folder.
 */
#include "restore/TruncatedBackups.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/log/LogWriter.h"

namespace TQCassandra {

namespace {

bool IsFolderName(const std::string& name) {
  // Rejects names that would leave or cross folders once joined into a path.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Whether `path` is a real folder (no symbolic link at its last step).
bool IsRealFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Seconds and nanoseconds combined: 2 s and 5 ns give 2000000005.
int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000ll +
         static_cast<int64_t>(st.st_mtim.tv_nsec);
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened yields no entries, so callers pass over it without logging.
  if (!dir) return names;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// Whether `folder` is the folder of `table`: "<table>", or "<table>-<id>"
// with Cassandra's id of 32 hexadecimal digits.
bool IsTableFolder(const std::string& folder, const std::string& table) {
  if (folder == table) return true;
  // 33 is the dash plus 32 hex digits. For table "t1" the folder must be 35 characters long with
  // '-' at index 2.
  if (folder.size() != table.size() + 33 || folder.compare(0, table.size(), table) != 0 ||
      folder[table.size()] != '-') {
    return false;
  }
  for (size_t i = table.size() + 1; i < folder.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(folder[i]))) return false;
  }
  return true;
}

bool MakeFolder(const std::string& path) {
  // An existing path is accepted only when it is a real folder, so a file or symbolic link in the
  // way fails.
  if (::mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && IsRealFolder(path))) return true;
  TQLOG(-1, "Cannot make folder %s: %s", path.c_str(), std::strerror(errno));
  return false;
}

// Moves the old regular files of `from` to `to`, and those of its real
// subfolders one level down, by name. `make` lists the folders to make,
// outermost first, before the first file moves (`to` last).
size_t MoveOld(const std::string& from, std::vector<std::string> make, int64_t beforeNs,
               bool subfolders) {
  const std::string to = make.back();
  bool madeTo = false;
  size_t moved = 0;
  for (const std::string& name : Entries(from)) {
    const std::string path = from + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!subfolders) continue;
      // Once `to` exists its parents do too, so the subfolder's list holds only its own folder.
      // Before that it carries the whole chain, so parents get made only if some file below moves.
      std::vector<std::string> below = madeTo ? std::vector<std::string>{} : make;
      below.push_back(to + "/" + name);
      moved += MoveOld(path, below, beforeNs, false);
      continue;
    }
    // Files modified at or after `beforeNs` stay, as do symbolic links and anything else that is
    // not a regular file.
    if (!S_ISREG(st.st_mode) || MtimeNs(st) >= beforeNs) continue;
    if (!madeTo) {
      for (const std::string& folder : make) {
        // Stops at the first folder it cannot make and returns the count so far. Files already
        // moved stay where they went.
        if (!MakeFolder(folder)) return moved;
      }
      madeTo = true;
    }
    const std::string target = to + "/" + name;
    struct stat taken;
    // rename would replace an existing target, so a name already taken leaves the source in
    // backups/.
    if (::lstat(target.c_str(), &taken) == 0) continue;  // never over another file
    if (::rename(path.c_str(), target.c_str()) != 0) {
      TQLOG(-1, "Cannot move %s to %s: %s", path.c_str(), target.c_str(), std::strerror(errno));
      continue;
    }
    ++moved;
  }
  return moved;
}

}  // namespace

std::string CTruncatedBackups::SnapshotName(const std::string& jobId) {
  return "tqrestore-" + jobId + "-truncated-backups";
}

size_t CTruncatedBackups::SetAside(const SSetAside& request, std::vector<std::string>& folders) {
  size_t moved = 0;
  if (!IsFolderName(request.snapshotName)) return 0;
  for (const std::string& dataDir : request.dataDirectories) {
    if (dataDir.empty() || !IsRealFolder(dataDir)) continue;
    for (const auto& table : request.tables) {
      if (!IsFolderName(table.first) || !IsFolderName(table.second)) continue;
      const std::string keyspaceDir = dataDir + "/" + table.first;
      if (!IsRealFolder(keyspaceDir)) continue;
      for (const std::string& folder : Entries(keyspaceDir)) {
        const std::string tableDir = keyspaceDir + "/" + folder;
        if (!IsTableFolder(folder, table.second) || !IsRealFolder(tableDir)) continue;
        const std::string backups = tableDir + "/backups";
        const std::string snapshots = tableDir + "/snapshots";
        struct stat st;
        if (!IsRealFolder(backups) ||
            (::lstat(snapshots.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))) {
          continue;
        }
        const std::string to = snapshots + "/" + request.snapshotName;
        const size_t here = MoveOld(backups, {snapshots, to}, request.beforeNs, true);
        // Only snapshot folders that took at least one file, at either level, are reported.
        if (here != 0) folders.push_back(to);
        moved += here;
      }
    }
  }
  return moved;
}

}  // namespace TQCassandra
