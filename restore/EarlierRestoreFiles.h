#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace TQCassandra {

// The files earlier restore jobs placed into table folders and never got
// loaded: a job stopped between placing and loading leaves them, and a rerun
// that refreshed them with its own copies would load every SSTable twice.
//
// Once a restore has truncated its tables, every SSTable Cassandra had
// loaded from those tables is gone; a file an earlier job placed there that
// is still present was never loaded, and goes before the node's refresh.
class CEarlierRestoreFiles {
 public:
  // The value of a NodeStop that names a table the coordinator truncated,
  // "<keyspace>.<table>" (a keyspace name holds no ".").
  static constexpr const char* kTruncatedTableValue = "TruncatedTable";

  struct SRemoval {
    // This job's restore result folder on the node: the files its journals
    // name are never removed.
    std::string ownFolder;
    // The restore result folders of the node's earlier jobs.
    std::vector<std::string> earlierFolders;
    // The target node's data directories.
    std::vector<std::string> dataDirectories;
    // The truncated tables, keyspace and table.
    std::set<std::pair<std::string, std::string>> tables;
  };

  // The restore result folders of the node's other jobs, beside this job's
  // "<job results>/TQ_JobResults/<n>/0/<job>": those of the same job results
  // folder, and where the job results folder is the job's own
  // ("<...>/JobResults/<job>") those of its sibling jobs' folders.
  static std::vector<std::string> EarlierFolders(const std::string& jobResults, unsigned number,
                                                 const std::string& jobId);

  // Removes every SSTable component file a placed journal of the earlier folders names that is
  // still that file (device, inode, size, modification time), lies directly in the folder of a
  // truncated table below one of the data directories, and is reached through no symbolic link;
  // never a file this job's journals name, nor one that is no SSTable component. Returns how
  // many files went.
  static size_t Remove(const SRemoval& removal);

  // The path cut into its components, with "." and empty ones left out;
  // false when it is not absolute or holds "..".
  static bool Components(const std::string& path, std::vector<std::string>& parts);
  // The first `count` components joined into an absolute path ("/" for none).
  static std::string Join(const std::vector<std::string>& parts, size_t count);
  // The table of a table folder "<table>-<id>" (Cassandra's id holds no
  // "-"), or the folder's name when it has no id.
  static std::string TableOfFolder(const std::string& folder);
  // Whether `path` is a real folder (no symbolic link at its last step).
  static bool IsRealFolder(const std::string& path);
};

}  // namespace TQCassandra
