/*
 * Removes the SSTable files a restore placed in tables it left as they were. Remove reads the
 * placed journal of the job's own folder. It matches each entry's path component by component
 * against the data directories and checks the keyspace and table folder against `tables`. It then
 * confirms with lstat that the file is still the one recorded before it unlinks it. The other two
 * functions parse folder paths with CEarlierRestoreFiles::Components and TableOfFolder.
 */
#include "restore/LeftOutTableFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/datamover/RestoreJournal.h"
#include "platform/datamover/SSTableName.h"
#include "platform/log/LogWriter.h"
#include "restore/EarlierRestoreFiles.h"

namespace TQCassandra {

namespace {

using Paths = CEarlierRestoreFiles;

}  // namespace

bool CLeftOutTableFiles::TableOfItemFolder(const std::string& folder, std::string& keyspace,
                                           std::string& table) {
  std::vector<std::string> parts;
  // "/<cluster>/<dc>/<node>/<keyspace>/<table folder>"
  if (!CEarlierRestoreFiles::Components(folder, parts) || parts.size() != 5) return false;
  keyspace = parts[3];
  table = Paths::TableOfFolder(parts[4]);
  return !keyspace.empty() && !table.empty();
}

bool CLeftOutTableFiles::IsTableFolderOf(
    const std::string& folder, const std::set<std::pair<std::string, std::string>>& tables) {
  std::vector<std::string> parts;
  if (tables.empty() || !CEarlierRestoreFiles::Components(folder, parts) || parts.size() < 2) {
    return false;
  }
  // Takes the second-to-last component as the keyspace and the last, reduced by TableOfFolder, as
  // the table, so only the path's last two steps matter.
  return tables.count({parts[parts.size() - 2], Paths::TableOfFolder(parts.back())}) != 0;
}

size_t CLeftOutTableFiles::Remove(const std::string& ownFolder,
                                  const std::vector<std::string>& dataDirectories,
                                  const std::set<std::pair<std::string, std::string>>& tables) {
  if (tables.empty() || ownFolder.empty()) return 0;
  std::vector<std::vector<std::string>> dataDirs;
  for (const std::string& directory : dataDirectories) {
    std::vector<std::string> parts;
    if (CEarlierRestoreFiles::Components(directory, parts) &&
        Paths::IsRealFolder(Paths::Join(parts, parts.size()))) {
      dataDirs.push_back(parts);
    }
  }
  if (dataDirs.empty()) return 0;

  size_t removed = 0;
  TqDataMover::CRestoreJournal::SContent content;
  TqDataMover::CRestoreJournal::Read(ownFolder, content, [&](const auto& placed) {
    std::vector<std::string> parts;
    if (!CEarlierRestoreFiles::Components(placed.path, parts)) return;
    // <data dir>/<keyspace>/<table folder>/<file>, the table left out.
    bool inTable = false;
    for (const auto& dataDir : dataDirs) {
      // A path must have exactly three components more than the data directory: keyspace, table
      // folder, file. With a data directory of two components, only five-component paths qualify,
      // so files deeper down, such as in backups/ or snapshots/, never match.
      if (parts.size() != dataDir.size() + 3 ||
          !std::equal(dataDir.begin(), dataDir.end(), parts.begin())) {
        continue;
      }
      inTable = tables.count({parts[dataDir.size()],
                              Paths::TableOfFolder(parts[dataDir.size() + 1])}) != 0 &&
                Paths::IsRealFolder(Paths::Join(parts, dataDir.size() + 1)) &&
                Paths::IsRealFolder(Paths::Join(parts, dataDir.size() + 2));
      if (inTable) break;
    }
    if (!inTable || !TqDataMover::SSSTableName::IsComponentFile(parts.back())) return;
    const std::string path = Paths::Join(parts, parts.size());
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const uint64_t mtimeNs = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                             static_cast<uint64_t>(st.st_mtim.tv_nsec);
    // Device, inode, size and nanosecond mtime must all equal the journal's record. A file
    // replaced or rewritten since it was placed under the same name stays.
    if (static_cast<uint64_t>(st.st_dev) != placed.device ||
        static_cast<uint64_t>(st.st_ino) != placed.inode ||
        static_cast<uint64_t>(st.st_size) != placed.size || mtimeNs != placed.mtimeNs) {
      return;
    }
    if (::unlink(path.c_str()) != 0) {
      // ENOENT means the file is already gone. It is neither logged nor counted.
      if (errno != ENOENT) {
        TQLOG(-1, "Failed to remove %s, placed in a table left as it was: %s", path.c_str(),
              std::strerror(errno));
      }
      return;
    }
    ++removed;
  });
  return removed;
}

}  // namespace TQCassandra
