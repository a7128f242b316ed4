/*
 * Finds, records and removes the incremental-backup hard links in a Cassandra table's backups/
 * folder that a full snapshot makes redundant. TableFolders resolves the table folders below each
 * data directory, and List walks their backups/ folders, plus one level of secondary index
 * folders, into SEntry records that hold each file's device, inode, size and modification time.
 * Save writes those records to a text file and Load reads them back. Remove unlinks an entry only
 * while its name still leads to that same file, through a folder descriptor opened without
 * following links. NewestTruncation, AnyFromBeforeATruncation and AnyUpTo compare truncation
 * snapshot names and entry times against a listing.
 */
#include "backup/RedundantIncrementals.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/QiFile.h"
#include "platform/datamover/SSTableName.h"
#include "platform/log/LogWriter.h"
#include "platform/multinode/CollectFileEntry.h"

namespace TQCassandra {

namespace {

constexpr const char* kTruncatedPrefix = "truncated-";

// Rejects empty names, "." and ".." and anything with a slash, so a name joined to a folder stays
// one level inside it.
bool IsFolderName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Whether `path` is a folder reached with no symbolic link at its last step.
bool IsRealFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Joins seconds and nanoseconds into one nanosecond count, so a time of 5 s and 7 ns gives
// 5000000007.
int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000ll +
         static_cast<int64_t>(st.st_mtim.tv_nsec);
}

// Returns nothing when the folder cannot be opened. Names are sorted, so callers see a stable
// order whatever order readdir returns.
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
  // Example: "truncated-1234-t" gives 1234. "truncated--t" gives 0 because no digit follows the
  // prefix. "truncated-1234-" gives 0 because nothing follows the dash, and "truncated-1234x"
  // gives 0 because no dash follows the digits.
  const size_t prefix = std::strlen(kTruncatedPrefix);
  if (name.compare(0, prefix, kTruncatedPrefix) != 0) return 0;
  int64_t ms = 0;
  size_t at = prefix;
  for (; at < name.size() && name[at] >= '0' && name[at] <= '9'; ++at) {
    // Stopping at 18 digits keeps ms * 10 inside int64_t.
    if (at - prefix >= 18) return 0;  // no time of ours is that long
    ms = ms * 10 + (name[at] - '0');
  }
  if (at == prefix || at + 1 >= name.size() || name[at] != '-') return 0;
  return ms;
}

// The name of the last component of `path`.
std::string LastName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The table folder of a backups/ folder or of a secondary index's folder in
// it: "<table folder>/backups" or "<table folder>/backups/.<index>".
std::string TableFolderOfBackups(const std::string& folder) {
  // Example: "/d/ks/t-1/backups/.idx" is cut once to "/d/ks/t-1/backups", which ends in backups
  // and so gives "/d/ks/t-1". "/d/ks/t-1/other" is cut to "/d/ks/t-1", which does not end in
  // backups and so gives "". Any last name other than backups is cut once, not only a dotted one.
  std::string at = folder;
  if (LastName(at) != "backups") {
    const size_t slash = at.rfind('/');
    at = slash == std::string::npos ? std::string() : at.substr(0, slash);
  }
  if (LastName(at) != "backups") return {};
  const size_t slash = at.rfind('/');
  return slash == std::string::npos ? std::string() : at.substr(0, slash);
}

bool IsOwnComponent(const std::string& folder, const std::string& name) {
  return CRedundantIncrementals::IsBackupsComponent(folder, name);
}

// Uses lstat, so a link is neither followed nor listed. The recursive call passes false, which
// means index folders are read only one level deep.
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
    // Sockets, pipes, links and any file that is not one of this table's components are skipped.
    if (!S_ISREG(st.st_mode) || !IsOwnComponent(folder, name)) continue;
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
  // Example: ("users", "abc") gives "users-abc", and ("users", "") gives "users".
  return id.empty() ? table : table + "-" + id;
}

std::vector<std::string> CRedundantIncrementals::TableFolders(
    const std::vector<std::string>& dataDirectories, const std::string& keyspace,
    const std::set<std::string>& tableFolderNames) {
  std::vector<std::string> folders;
  // A keyspace with a slash, or "." or "..", could point outside the data directory, so it yields
  // no folders at all.
  if (!IsFolderName(keyspace)) return folders;
  // The same table folder name found under several data directories adds one path for each of
  // them. A name is added at most once per data directory because tableFolderNames is a set.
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
    // A path that exists but is not a folder is skipped like a missing one.
    if (::stat(snapshots.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    for (const std::string& name : Entries(snapshots)) {
      const int64_t time = TruncationTime(name);
      // The stat call runs only for names newer than the current best, and a name that is not a
      // folder does not count.
      if (time > newest && ::stat((snapshots + "/" + name).c_str(), &st) == 0 &&
          S_ISDIR(st.st_mode)) {
        newest = time;
      }
    }
  }
  return newest;
}

bool CRedundantIncrementals::IsBackupsComponent(const std::string& folder,
                                                const std::string& name) {
  const std::string table = TableFolderOfBackups(folder);
  const size_t slash = table.rfind('/');
  // A slash at 0 means the keyspace folder would be the root itself, which has no name to compare.
  if (table.empty() || slash == std::string::npos || slash == 0) return false;
  const std::string keyspaceFolder = table.substr(0, slash);
  // Example: the folder "/d/ks/t-1/backups" gives the table "/d/ks/t-1", the keyspace "ks" and the
  // table folder name "t-1".
  return IsTableComponent(name, LastName(keyspaceFolder), table.substr(slash + 1));
}

bool CRedundantIncrementals::IsTableComponent(const std::string& name, const std::string& keyspace,
                                              const std::string& tableFolderName) {
  // Locate is what sets dashBefore, the position the version check and the name cut below use.
  if (!TqDataMover::SSSTableName::IsComponentFile(name)) return false;
  size_t dashBefore = 0;
  size_t dashAfter = 0;
  int64_t generation = 0;
  if (!TqDataMover::SSSTableName::Locate(name, dashBefore, dashAfter, generation)) return false;
  // "<version>-<generation>-...": the name says nothing of its table.
  if (dashBefore == 2) return true;
  // "<keyspace>-<table>[.<index>]-<version>-<generation>-...". Table names
  // hold no "-", so the folder's name up to its first one is the table's.
  const std::string table = tableFolderName.substr(0, tableFolderName.find('-'));
  const std::string prefix = keyspace + "-" + table;
  // Example: in "ks-t-ka-1-Data.db" the dash before the generation is at 7, so the first 4
  // characters, "ks-t", are compared. That name is also what a two-letter version and the check
  // against 2 above assume.
  const std::string named = name.substr(0, dashBefore - 3);  // without "-<version>"
  // Accepts "ks-t" or "ks-t.<something>" for an index, but not a bare "ks-t.", and not "ks-tx",
  // which belongs to another table.
  return named == prefix || (named.compare(0, prefix.size() + 1, prefix + ".") == 0 &&
                             named.size() > prefix.size() + 1);
}

void CRedundantIncrementals::List(const std::vector<std::string>& tableFolders,
                                  std::vector<SEntry>& entries) {
  for (const std::string& table : tableFolders) {
    const std::string backups = table + "/backups";
    // A backups entry that is a link or missing adds nothing, because IsRealFolder uses lstat.
    if (IsRealFolder(backups)) ListFiles(backups, true, entries);
  }
}

bool CRedundantIncrementals::AnyFromBeforeATruncation(const std::vector<SEntry>& entries) {
  std::string table;
  int64_t truncated = 0;
  for (const SEntry& entry : entries) {
    // NewestTruncation is called again only when the table folder changes from the previous entry,
    // so entries grouped by table scan each snapshots/ folder once.
    const std::string folder = TableFolderOfBackups(entry.folder);
    if (folder != table) {
      table = folder;
      truncated = table.empty() ? 0 : NewestTruncation({table});
    }
    // Milliseconds are turned into nanoseconds before the compare: a truncation at 1000 ms is
    // 1000000000 ns, and an entry written exactly then counts. Entries outside a backups/ folder
    // resolve to "" and so to 0, and never count.
    if (truncated != 0 && entry.mtimeNs <= truncated * 1000000) return true;
  }
  return false;
}

bool CRedundantIncrementals::AnyUpTo(const std::vector<SEntry>& entries,
                                     const std::vector<std::string>& tableFolders, int64_t upTo,
                                     int64_t& newest) {
  const std::set<std::string> tables(tableFolders.begin(), tableFolders.end());
  bool any = false;
  newest = 0;
  for (const SEntry& entry : entries) {
    // upTo is in nanoseconds, like mtimeNs, and an entry equal to it still counts.
    if (upTo != 0 && entry.mtimeNs > upTo) continue;
    if (!tables.count(TableFolderOfBackups(entry.folder))) continue;
    // newest ends as the largest counted mtime, or stays 0 when nothing counts.
    if (!any || entry.mtimeNs > newest) newest = entry.mtimeNs;
    any = true;
  }
  return any;
}

CQiError CRedundantIncrementals::Save(const std::string& path, int64_t jobId, bool vouch,
                                      const std::vector<SEntry>& entries) {
  // Example: job 42 with vouch gives the header "42 1".
  std::string text = std::to_string(jobId) + (vouch ? " 1\n" : " 0\n");
  for (const SEntry& entry : entries) {
    text += std::to_string(entry.device) + " " + std::to_string(entry.inode) + " " +
            std::to_string(entry.size) + " " + std::to_string(entry.mtimeNs) + " " +
            MultiNodeBackupOps::CCollectFileEntry::EncodePath(entry.folder + "/" + entry.name) +
            "\n";
  }
  CQiError error = CQiFile::ReplaceWholeFile(path.c_str(), text);
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

CQiError CRedundantIncrementals::Load(const std::string& path, int64_t& jobId, bool& vouch,
                                      std::vector<SEntry>& entries) {
  // Outputs are reset first, so every early return below leaves no job, no vouch and no entries.
  jobId = 0;
  vouch = false;
  entries.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    // Only a file that cannot be opened is an error. Every malformed content below is a success
    // with nothing read.
    return FXErrorUtil::ErrorErrNo(FXLOC, error, "Cannot read %s", path.c_str());
  }
  std::string line;
  // An empty file reads as no job.
  if (!std::getline(in, line)) return CQiError::Success();
  int64_t job = 0;
  int flag = -1;
  {
    std::istringstream header(line);
    std::string rest;
    // The header must hold exactly two numbers, with a positive job and a flag of 0 or 1. A third
    // field or a job of 0 drops the whole file.
    if (!(header >> job >> flag) || (header >> rest) || job <= 0 || (flag != 0 && flag != 1)) {
      return CQiError::Success();
    }
  }
  std::vector<SEntry> read;
  while (std::getline(in, line)) {
    // Four numbers, one blank each, then the path to the end of the line.
    SEntry entry;
    std::istringstream fields(line);
    // The stream operator skips blanks before each number. Then exactly one ' ' is taken, and
    // everything after it, leading blanks included, is the encoded path.
    if (!(fields >> entry.device >> entry.inode >> entry.size >> entry.mtimeNs) ||
        fields.get() != ' ') {
      return CQiError::Success();
    }
    std::string encoded;
    std::getline(fields, encoded);
    std::string full;
    if (encoded.empty() ||
        MultiNodeBackupOps::CCollectFileEntry::DecodePath(encoded, full).IsError() ||
        full.empty() || full[0] != '/' || full.rfind('/') == 0) {
      return CQiError::Success();
    }
    entry.folder = full.substr(0, full.rfind('/'));
    entry.name = full.substr(full.rfind('/') + 1);
    read.push_back(std::move(entry));
  }
  jobId = job;
  vouch = flag == 1;
  // Entries are kept in read and moved out only here, so one bad line at any position leaves the
  // outputs empty.
  entries = std::move(read);
  return CQiError::Success();
}

size_t CRedundantIncrementals::Remove(const std::vector<SEntry>& entries, size_t& failures) {
  failures = 0;
  size_t removed = 0;
  std::string openFolder;
  int fd = -1;
  int openError = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const SEntry& entry = entries[i];
    // The folder descriptor is reused while consecutive entries share a folder, and reopened when
    // the folder changes.
    if (i == 0 || entry.folder != openFolder) {
      if (fd >= 0) ::close(fd);
      openFolder = entry.folder;
      // O_NOFOLLOW refuses a folder whose last step is a link, and every later step resolves
      // against this descriptor.
      fd = ::open(openFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      openError = fd < 0 ? errno : 0;
      // The error is logged once per open, not once per entry.
      if (fd < 0 && openError != ENOENT) {
        TQLOG(-1, "Cannot open %s: %s", openFolder.c_str(), std::strerror(openError));
      }
    }
    if (fd < 0) {
      // A vanished folder means its files are gone, so each of its entries counts as removed. Any
      // other open error counts each entry as a failure.
      if (openError == ENOENT) {
        ++removed;
      } else {
        ++failures;
      }
      continue;
    }
    // Loaded names are not trusted to be plain names. A slash or "..", or a file that is not the
    // table's own component, is skipped uncounted, so unlinkat stays inside the opened folder.
    if (!IsFolderName(entry.name) || !IsOwnComponent(entry.folder, entry.name)) continue;
    struct stat st;
    // AT_SYMLINK_NOFOLLOW makes a link put in place of the file fail the regular-file check below
    // instead of being followed.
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
      // A mismatch is counted as neither removed nor failed.
      continue;
    }
    // ENOENT here means the file went between the check and the unlink, and it falls through to be
    // counted as removed.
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
