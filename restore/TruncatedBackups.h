#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace TQCassandra {

// The incremental backups a truncation rolled back.
//
// With incremental backups on, Cassandra hard-links every SSTable it flushes
// into its table's backups/ folder, and the next incremental backup stores
// that folder. A truncation removes the live SSTables only: the links in
// backups/ stay, so the first incremental after a restore that truncated the
// table would store what the restore rolled back, and a restore of that
// incremental would bring it back. A truncating restore therefore moves the
// entries of each truncated table's backups/ that predate the truncation
// into the table's snapshot folder "snapshots/<name>" before it loads
// anything: nothing is deleted (Cassandra's own truncation snapshot and the
// backups hold the same data), and no backup reads a snapshot of that name.
class CTruncatedBackups {
 public:
  struct SSetAside {
    // The target node's data directories.
    std::vector<std::string> dataDirectories;
    // The truncated tables, keyspace and table.
    std::set<std::pair<std::string, std::string>> tables;
    // The snapshot folder the entries go to ("snapshots/<name>").
    std::string snapshotName;
    // Entries modified at or after this time (nanoseconds since 1970) were
    // flushed after the truncation and stay.
    int64_t beforeNs = 0;
  };

  // The snapshot name a restore job's set-aside entries go under.
  static std::string SnapshotName(const std::string& jobId);

  // Moves the entries: each regular file directly in a truncated table's
  // backups/ (and in its secondary indexes' folders there) older than
  // `beforeNs`, keeping its name and its folder below backups/. Table
  // folders are "<table>" or "<table>-<id>" in "<data dir>/<keyspace>"; a
  // keyspace or table name that is no folder name, and any symbolic link on
  // the way, is passed over. `folders` gets each snapshot folder that took
  // entries. Returns how many files moved.
  static size_t SetAside(const SSetAside& request, std::vector<std::string>& folders);
};

}  // namespace TQCassandra
