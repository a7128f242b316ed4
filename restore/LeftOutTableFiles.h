#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace TQCassandra {

// The tables a restore leaves as they were because it left out an SSTable
// of theirs (a damaged stored piece): the coordinator truncates none of them,
// and every node removes what this job placed in them before its refresh, so
// that they hold neither less than before nor an SSTable twice.
class CLeftOutTableFiles {
 public:
  // The value of a NodeStop that names such a table, "<keyspace>.<table>"
  // (a keyspace name holds no ".").
  static constexpr const char* kLeftOutTableValue = "LeftOutTable";

  // The keyspace and table of an item folder
  // "/<cluster>/<dc>/<node>/<keyspace>/<table>-<id>"; false for a path of
  // another shape.
  static bool TableOfItemFolder(const std::string& folder, std::string& keyspace,
                                std::string& table);

  // Whether `folder` ends in "<keyspace>/<table>" or
  // "<keyspace>/<table>-<id>" of one of `tables` (a staged table folder).
  static bool IsTableFolderOf(const std::string& folder,
                              const std::set<std::pair<std::string, std::string>>& tables);

  // Removes every SSTable component file a placed journal of this job's
  // restore result folder `ownFolder` names that is still that file (device,
  // inode, size, modification time) and lies directly in the folder of one
  // of `tables` below one of `dataDirectories`, reached through no symbolic
  // link. Returns how many files went.
  static size_t Remove(const std::string& ownFolder,
                       const std::vector<std::string>& dataDirectories,
                       const std::set<std::pair<std::string, std::string>>& tables);
};

}  // namespace TQCassandra
