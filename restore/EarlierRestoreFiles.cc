/*
 * Finds the result folders of a node's earlier restore jobs and deletes the never-loaded SSTable
 * files their placement journals still point to inside truncated tables' folders. EarlierFolders
 * gathers those folders. Remove first collects journal entries whose path has the right shape,
 * names a truncated table, is an SSTable component and still matches the recorded file identity.
 * It then reads this job's own journal to spare its files, and unlinks the rest. Components, Join
 * and IsRealFolder keep every path absolute, free of "..", and unfollowed at each checked step.
 */
#include "restore/EarlierRestoreFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/datamover/RestoreJournal.h"
#include "platform/datamover/SSTableName.h"
#include "platform/log/LogWriter.h"

namespace TQCassandra {

namespace fs = std::filesystem;

namespace {

using Identity = std::tuple<uint64_t, uint64_t, uint64_t, uint64_t>;

// A file counts as the one a journal placed only when device, inode, size and modification time
// all match, so a file rewritten or replaced since is kept.
Identity IdentityOf(const TqDataMover::CRestoreJournal::SPlaced& placed) {
  return Identity(placed.device, placed.inode, placed.size, placed.mtimeNs);
}

// Seconds and nanoseconds folded into one count, e.g. 2 s and 5 ns give 2000000005.
uint64_t MtimeNs(const struct stat& st) {
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
         static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

}  // namespace

// Cuts at the last dash, so "my-table-ab12" gives "my-table" and "users" stays "users".
std::string CEarlierRestoreFiles::TableOfFolder(const std::string& folder) {
  const size_t dash = folder.rfind('-');
  return dash == std::string::npos ? folder : folder.substr(0, dash);
}

// For parts {var, lib, data} and count 2 this gives "/var/lib"; count must not exceed
// parts.size().
std::string CEarlierRestoreFiles::Join(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) path += "/" + parts[i];
  return path.empty() ? "/" : path;
}

// lstat does not follow a final symbolic link, so a link to a folder yields false.
bool CEarlierRestoreFiles::IsRealFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> CEarlierRestoreFiles::EarlierFolders(const std::string& jobResults,
                                                              unsigned number,
                                                              const std::string& jobId) {
  std::vector<std::string> folders;
  // For number 3 this is "TQ_JobResults/3/0" below each job results folder.
  const std::string kind = "TQ_JobResults/" + std::to_string(number) + "/0";
  auto addJobsOf = [&](const fs::path& results) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(results / kind, ec)) {
      // A missing folder sets ec and yields no entries instead of throwing; this job's own folder
      // and non-folders are skipped.
      if (entry.path().filename() == jobId || !IsRealFolder(entry.path().string())) continue;
      folders.push_back(entry.path().string());
    }
  };
  fs::path own(jobResults);
  // Drops trailing separators: "/a/b/" has an empty filename and becomes "/a/b", so the filename
  // check below sees the job id.
  while (own.has_filename() == false && own.has_parent_path() && own != own.root_path()) {
    own = own.parent_path();
  }
  addJobsOf(own);
  if (own.filename() == jobId) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(own.parent_path(), ec)) {
      if (entry.path() == own || !IsRealFolder(entry.path().string())) continue;
      addJobsOf(entry.path());
    }
  }
  return folders;
}

// "/a/./b//c" gives {a, b, c}, "a/b" and "/a/../b" give false; a trailing "/" yields one empty
// part, which is skipped.
bool CEarlierRestoreFiles::Components(const std::string& path, std::vector<std::string>& parts) {
  parts.clear();
  if (path.empty() || path[0] != '/') return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(start, slash - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return true;
}

size_t CEarlierRestoreFiles::Remove(const SRemoval& removal) {
  // With no table or no earlier folder, the disk is never touched.
  if (removal.tables.empty() || removal.earlierFolders.empty()) return 0;
  std::vector<std::vector<std::string>> dataDirs;
  for (const std::string& directory : removal.dataDirectories) {
    std::vector<std::string> parts;
    if (Components(directory, parts) && IsRealFolder(Join(parts, parts.size()))) {
      dataDirs.push_back(parts);
    }
  }
  if (dataDirs.empty()) return 0;

  // The earlier jobs' files still in a truncated table's folder, each still
  // the file its journal names. The journals are read line by line: only
  // the candidates are held.
  std::vector<std::pair<std::string, Identity>> candidates;
  for (const std::string& folder : removal.earlierFolders) {
    TqDataMover::CRestoreJournal::SContent content;
    TqDataMover::CRestoreJournal::Read(folder, content, [&](const auto& placed) {
      std::vector<std::string> parts;
      if (!Components(placed.path, parts)) return;
      // <data dir>/<keyspace>/<table folder>/<file>, the table truncated.
      bool inTable = false;
      for (const auto& dataDir : dataDirs) {
        // Exactly keyspace, table folder and file must follow a data directory's components.
        if (parts.size() != dataDir.size() + 3 ||
            !std::equal(dataDir.begin(), dataDir.end(), parts.begin())) {
          continue;
        }
        const std::string& keyspace = parts[dataDir.size()];
        const std::string table = TableOfFolder(parts[dataDir.size() + 1]);
        // The keyspace and table folders are lstat-checked so that no link at those steps leads
        // elsewhere.
        inTable = removal.tables.count({keyspace, table}) != 0 &&
                  IsRealFolder(Join(parts, dataDir.size() + 1)) &&
                  IsRealFolder(Join(parts, dataDir.size() + 2));
        if (inTable) break;
      }
      if (!inTable) return;
      // Only an SSTable's component: nothing else a table folder holds is
      // ever loaded, and a journal line naming it was not the data mover's.
      if (!TqDataMover::SSSTableName::IsComponentFile(parts.back())) return;
      const std::string path = Join(parts, parts.size());
      struct stat st;
      // A link or any non-regular file at the last step is skipped.
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
      if (Identity(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<uint64_t>(st.st_size), MtimeNs(st)) != IdentityOf(placed)) {
        return;
      }
      candidates.emplace_back(path, IdentityOf(placed));
    });
  }
  // With no candidate, this job's journal is never read.
  if (candidates.empty()) return 0;

  // This job's own files are never touched, whatever an older journal says.
  // Its journal, which names every file it placed, is read only now that
  // there is something to spare, and only the candidates' identities are
  // kept from it.
  std::set<Identity> own;
  {
    std::set<Identity> wanted;
    for (const auto& candidate : candidates) wanted.insert(candidate.second);
    TqDataMover::CRestoreJournal::SContent content;
    // Only identities among the candidates are kept, so the set stays no larger than the candidate
    // list.
    TqDataMover::CRestoreJournal::Read(removal.ownFolder, content, [&](const auto& placed) {
      if (wanted.count(IdentityOf(placed))) own.insert(IdentityOf(placed));
    });
  }

  size_t removed = 0;
  for (const auto& candidate : candidates) {
    if (own.count(candidate.second)) continue;
    if (::unlink(candidate.first.c_str()) != 0) {
      // A file already gone is neither counted nor logged.
      if (errno != ENOENT) {
        TQLOG(-1, "Failed to remove %s, placed by an earlier restore and never loaded: %s",
              candidate.first.c_str(), std::strerror(errno));
      }
      continue;
    }
    ++removed;
  }
  return removed;
}

}  // namespace TQCassandra
