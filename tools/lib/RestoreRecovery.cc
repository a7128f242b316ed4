#include "tools/lib/RestoreRecovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <vector>

#include "platform/datamover/SSTableName.h"
#include "platform/log/LogWriter.h"

namespace TqHarness {

namespace fs = std::filesystem;

namespace {

// The components of a plain absolute path ("/a/b" gives "a", "b").
std::vector<std::string> PartsOf(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 1;
  while (at < path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

// Whether `path` lies below `folder` (by whole components; both plain).
bool IsBelow(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1;
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// Whether the plain path `folder` is a table folder the job may have placed
// into: "<data dir>/<keyspace>/<table folder>" of a data directory and a
// keyspace the journal of its result folder names.
bool IsJobTableFolder(const std::string& folder,
                      const TqDataMover::CRestoreJournal::SContent& journal) {
  for (const std::string& directory : journal.dataDirectories) {
    if (!IsBelow(folder, directory)) continue;
    const std::vector<std::string> below =
        PartsOf(directory == "/" ? folder : folder.substr(directory.size()));
    if (below.size() == 2 && journal.keyspaces.count(below[0]) != 0) return true;
  }
  return false;
}

// The plain absolute `folder` opened through no symbolic link, each
// component from the root down; -1 when that cannot be done.
int OpenWithoutLinks(const std::string& folder) {
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const std::string& part : PartsOf(folder)) {
    if (fd < 0) return -1;
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
}

// The name of an SSTable component without its component ("nb-7-big-" of
// "nb-7-big-Data.db"); "" when `name` ends in no component this knows.
std::string SSTableOf(const std::string& name) {
  for (const char* marker : {"-SAI+", "-SI_"}) {
    const size_t at = name.rfind(marker);
    if (at != std::string::npos) return name.substr(0, at + 1);
  }
  for (const char* component : TqDataMover::SSSTableName::kKnownComponents) {
    const std::string suffix = std::string("-") + component;
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return name.substr(0, name.size() - suffix.size() + 1);
    }
  }
  return std::string();
}

// Whether the SSTable `sstable` ("nb-7-big-") of the open table folder
// `folder` has its Data.db: the data mover places it last, and Cassandra
// opens no SSTable without it.
bool HasData(int folder, const std::string& sstable) {
  struct stat st {};
  const std::string data = sstable + "Data.db";
  return ::fstatat(folder, data.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Whether the file `placed` names is still the file the journal noted
// (device, inode, size and modification time), reached through no link.
bool StillPlaced(const TqDataMover::CRestoreJournal::SPlaced& placed) {
  const size_t slash = placed.path.rfind('/');
  if (slash == std::string::npos) return false;
  const int fd = OpenWithoutLinks(placed.path.substr(0, slash));
  if (fd < 0) return false;
  struct stat st {};
  const bool same =
      ::fstatat(fd, placed.path.substr(slash + 1).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_dev) == placed.device &&
      static_cast<uint64_t>(st.st_ino) == placed.inode &&
      static_cast<uint64_t>(st.st_size) == placed.size &&
      static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
              static_cast<uint64_t>(st.st_mtim.tv_nsec) ==
          placed.mtimeNs;
  ::close(fd);
  return same;
}

}  // namespace

bool CRestoreRecovery::IsTemporary(const std::string& name) {
  // ".<name>.tqrestore-XXXXXX"
  const std::string mark = ".tqrestore-";
  const size_t at = name.rfind(mark);
  return name.size() > 1 && name[0] == '.' && at != std::string::npos && at > 1 &&
         name.size() == at + mark.size() + 6;
}

void CRestoreRecovery::Recover(const std::vector<std::string>& jobFolders, SRemoved& removed,
                               int64_t jobStart, const RunCheck& runCheck,
                               const RunCheck& sameRun) {
  // The journals lie in the restore result folders somewhere below.
  std::set<std::string> folders;
  for (const std::string& jobFolder : jobFolders) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(jobFolder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const bool journal = name == TqDataMover::CRestoreJournal::kLoadingName ||
                           (name.rfind("placed.", 0) == 0 && name.size() > 8 &&
                            name.compare(name.size() - 8, 8, ".journal") == 0);
      std::error_code e;
      if (journal && it->symlink_status(e).type() == fs::file_type::regular) {
        folders.insert(it->path().parent_path().string());
      }
    }
  }
  // The loading marks of every journal of the job keep files; what a result
  // folder's journals name is confined to the data directories and keyspaces
  // that folder's journal notes.
  std::set<std::string> loaded;
  // A journal that cannot be read whole may have lost a line that says a
  // data directory began to load.
  bool loadsUnknown = false;
  std::vector<std::string> unsettled;
  std::vector<TqDataMover::CRestoreJournal::SContent> contents;
  for (const std::string& folder : folders) {
    TqDataMover::CRestoreJournal::SContent one;
    TqDataMover::CRestoreJournal::Read(folder, one);
    loaded.insert(one.loaded.begin(), one.loaded.end());
    loadsUnknown |= one.loadsUnknown;
    std::error_code ec;
    if (fs::symlink_status(fs::path(folder) / kSettledName, ec).type() == fs::file_type::regular) {
      continue;
    }
    unsettled.push_back(folder);
    contents.push_back(std::move(one));
  }
  if (unsettled.empty()) return;
  const int notRemoved = removed.notRemoved;
  for (TqDataMover::CRestoreJournal::SContent& one : contents) {
    one.loaded = loaded;
    // Nodes started since the files were placed: a start loads them.
    std::map<std::string, std::string> started, unsure;
    for (const auto& noted : one.generations) {
      const std::string why = runCheck ? runCheck(noted.first, noted.second) : std::string();
      if (!why.empty()) started[noted.first] = why;
      const std::string node =
          sameRun && noted.second != 0 ? sameRun(noted.first, noted.second) : std::string();
      if (!node.empty()) unsure[noted.first] = node;
    }
    // A lost line may have said that a data directory began to load, or
    // which run of its node's Cassandra the files met: such a directory's
    // whole SSTables stay, as for a node started since.
    for (const std::string& directory : one.dataDirectories) {
      if (started.count(directory)) continue;
      if (loadsUnknown) {
        started[directory] = directory +
                             ": the job's journal could not be read whole, so whether they were "
                             "loaded cannot be told";
      } else if (one.runsUnknown && !one.generations.count(directory)) {
        started[directory] = directory +
                             ": the job's journal could not be read whole, so whether its "
                             "Cassandra started since cannot be told";
      }
    }
    Recover(one, removed, jobStart, started, unsure);
  }
  // A file that could not be removed is tried again by the next run.
  if (removed.notRemoved != notRemoved) return;
  for (const std::string& folder : unsettled) {
    const std::string mark = (fs::path(folder) / kSettledName).string();
    const int fd =
        ::open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      TQLOG(-1, "The restore journals in %s could not be marked settled", folder.c_str());
      continue;
    }
    ::close(fd);
  }
}

void CRestoreRecovery::Recover(const TqDataMover::CRestoreJournal::SContent& journal,
                               SRemoved& removed, int64_t jobStart,
                               const std::map<std::string, std::string>& started,
                               const std::map<std::string, std::string>& unsure) {
  // The job wrote every file it placed after it started (time stamps have
  // whole seconds at worst).
  const uint64_t placedSince = jobStart > 0 ? static_cast<uint64_t>(jobStart) * 1000000000ull : 0;
  removed.damaged.insert(removed.damaged.end(), journal.damaged.begin(), journal.damaged.end());
  if (journal.Empty()) return;
  for (const std::string& tableFolder : journal.folders) {
    if (!IsJobTableFolder(tableFolder, journal)) continue;
    const int fd = OpenWithoutLinks(tableFolder);
    if (fd < 0) continue;
    std::vector<std::string> names;
    const int listed = ::dup(fd);
    DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (dir == nullptr && listed >= 0) ::close(listed);
    while (dir != nullptr) {
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      if (IsTemporary(entry->d_name)) names.push_back(entry->d_name);
    }
    if (dir != nullptr) ::closedir(dir);
    for (const std::string& name : names) {
      struct stat st {};
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        continue;
      }
      if (::unlinkat(fd, name.c_str(), 0) == 0) {
        ++removed.temporaries;
      } else if (errno != ENOENT) {
        ++removed.notRemoved;
      }
    }
    ::close(fd);
  }
  // Of a damaged journal, the SSTables it names a component of, by table
  // folder: a line it lost may have named another component of them (the
  // Data.db, say), so each goes whole. A file a readable line names is
  // settled by that line (removed, kept, or another file now: someone
  // else's, which stays).
  std::map<std::string, std::set<std::string>> sstablesNamed;
  // The files the readable lines name: settled by them.
  std::set<std::string> named;
  for (const auto& placed : journal.placed) {
    const std::string folder = placed.path.substr(0, placed.path.rfind('/'));
    const std::string name = placed.path.substr(placed.path.rfind('/') + 1);
    // Only an SSTable's component: nothing else a table folder holds is
    // ever loaded, and a journal line naming it was not the data mover's.
    if (!TqDataMover::SSSTableName::IsComponentFile(name) || placed.mtimeNs < placedSince ||
        !IsJobTableFolder(folder, journal)) {
      continue;
    }
    bool loaded = false;
    for (const std::string& directory : journal.loaded) loaded |= IsBelow(placed.path, directory);
    if (loaded) {
      // Kept as a load may have taken it; where the node ran on in the
      // noted run, none may have, and that is said.
      for (const auto& node : unsure) {
        if (IsBelow(placed.path, node.first) && TqDataMover::SSSTableName::IsComponentFile(name) &&
            StillPlaced(placed)) {
          ++removed.keptUnsure[node.second];
          break;
        }
      }
      continue;
    }
    if (!journal.damaged.empty() && !SSTableOf(name).empty()) {
      sstablesNamed[folder].insert(SSTableOf(name));
      named.insert(placed.path);
    }
    const int fd = OpenWithoutLinks(folder);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_dev) != placed.device ||
        static_cast<uint64_t>(st.st_ino) != placed.inode ||
        static_cast<uint64_t>(st.st_size) != placed.size ||
        static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                static_cast<uint64_t>(st.st_mtim.tv_nsec) !=
            placed.mtimeNs) {
      ::close(fd);
      continue;
    }
    RemovePlaced(fd, placed.path, started, removed);
    ::close(fd);
  }
  for (const auto& folder : sstablesNamed) {
    const int fd = OpenWithoutLinks(folder.first);
    if (fd < 0) continue;
    std::vector<std::string> names;
    const int listed = ::dup(fd);
    DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (dir == nullptr && listed >= 0) ::close(listed);
    while (dir != nullptr) {
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string name = entry->d_name;
      if (TqDataMover::SSSTableName::IsComponentFile(name) &&
          folder.second.count(SSTableOf(name)) && !named.count(folder.first + "/" + name)) {
        names.push_back(name);
      }
    }
    if (dir != nullptr) ::closedir(dir);
    for (const std::string& name : names) {
      struct stat st {};
      // Written since the job started, as every file it placed was.
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
          static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                  static_cast<uint64_t>(st.st_mtim.tv_nsec) <
              placedSince) {
        continue;
      }
      RemovePlaced(fd, folder.first + "/" + name, started, removed);
    }
    ::close(fd);
  }
}

void CRestoreRecovery::RemovePlaced(int folder, const std::string& path,
                                    const std::map<std::string, std::string>& started,
                                    SRemoved& removed) {
  const std::string name = path.substr(path.rfind('/') + 1);
  // A start since the placing may have loaded a whole SSTable; one without
  // its Data.db it never loaded, so that part goes.
  auto start = started.begin();
  while (start != started.end() && !IsBelow(path, start->first)) ++start;
  if (start != started.end()) {
    const std::string sstable = SSTableOf(name);
    if (sstable.empty() || HasData(folder, sstable)) {
      ++removed.keptStarted[start->second];
      return;
    }
  }
  if (::unlinkat(folder, name.c_str(), 0) == 0) {
    ++removed.placed;
  } else if (errno != ENOENT) {
    ++removed.notRemoved;
    TQLOG(-1, "%s, placed by an interrupted restore and never loaded, could not be removed",
          path.c_str());
  }
}

}  // namespace TqHarness
