#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/base/QiError.h"

namespace TQCassandra {

// A table's incremental backups (the hard links Cassandra makes in its
// backups/ folder of every SSTable it flushes or streams) that a full
// snapshot of the table makes redundant, and the truncations that call for
// one.
//
// An entry of backups/ that exists before a snapshot is taken is either
// live when the snapshot is taken, and so in it, or was compacted away, or
// was rolled back by a truncation: once the snapshot is stored by a job that
// completed, the entry holds nothing a backup needs, and an incremental
// backup that stored it later would bring back what a truncation undid.
// Cassandra never loads backups/, so removing its entries deletes nothing
// live. An entry added after the listing (a flush since) may hold data the
// snapshot lacks and stays. The listing is taken before the snapshot, kept
// in the job's results folder (`Save`) and acted on only by the same job's
// post-backup cleanup once the job completed (`Load`, `Remove`): a job
// stopped, killed or failed removes nothing, and the next backup stores
// what it left.
//
// Only the table's own SSTable components are listed (`IsTableComponent`):
// another product's files in backups/ stay.
//
// A truncation leaves Cassandra's own marker (auto_snapshot, on by default):
// a snapshot "truncated-<milliseconds since 1970>-<table>" in the table's
// snapshots/ folder, timed by the node's clock.
class CRedundantIncrementals {
 public:
  // One listed entry: its folder, its name and the file it was (an inode
  // freed by a removal may come back for a new file, so with its size and
  // modification time; not its change time, which the snapshot's links of
  // the same file change).
  struct SEntry {
    std::string folder;
    std::string name;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtimeNs = 0;
  };

  // The folder name of a table as the backup request names it: "<table>-<id>",
  // or "<table>" for a table of the old layout without id.
  static std::string TableFolderName(const std::string& table, const std::string& id);

  // The folders `tableFolderNames` of `keyspace` that exist below the data
  // directories, reached through no symbolic link.
  static std::vector<std::string> TableFolders(const std::vector<std::string>& dataDirectories,
                                               const std::string& keyspace,
                                               const std::set<std::string>& tableFolderNames);

  // The time of the newest truncation snapshot of the table folders (their
  // snapshots/ also behind a link), in milliseconds since 1970; 0 when none
  // holds one. A second signal only: the restore's own record in the backup
  // status (CTruncationMarks) is what a cleared snapshot cannot lose.
  static int64_t NewestTruncation(const std::vector<std::string>& tableFolders);

  // Whether `name` is a component of an SSTable of the table folder
  // `tableFolderName` ("<table>-<id>" or "<table>") of `keyspace`: an SSTable
  // component name of any version, and in the old shape that names its
  // keyspace and table ("<keyspace>-<table>-ka-1-Data.db", or
  // "<keyspace>-<table>.<index>-..." of a secondary index), those of the
  // table.
  static bool IsTableComponent(const std::string& name, const std::string& keyspace,
                               const std::string& tableFolderName);

  // Whether `name`, a file of the folder `folder` ("<data directory>/
  // <keyspace>/<table folder>/backups" or a secondary index's ".<index>"
  // folder in it), is a component of that table's SSTables
  // (IsTableComponent); false for a folder of another shape.
  static bool IsBackupsComponent(const std::string& folder, const std::string& name);

  // Appends every regular file of the folders' backups/, and of the
  // secondary indexes' folders in it (names beginning with "."), that is a
  // component of the table's SSTables, to `entries`. A folder that is
  // missing or a link adds nothing.
  static void List(const std::vector<std::string>& tableFolders, std::vector<SEntry>& entries);

  // Whether an entry's file was written no later than the newest truncation
  // snapshot of its table folder (the folder above backups/): it may hold
  // what that truncation rolled back.
  static bool AnyFromBeforeATruncation(const std::vector<SEntry>& entries);

  // Whether an entry of the backups/ of one of `tableFolders` was written no
  // later than `upTo` (nanoseconds since 1970; 0: any entry counts); `newest`
  // gets the newest such entry's modification time.
  static bool AnyUpTo(const std::vector<SEntry>& entries,
                      const std::vector<std::string>& tableFolders, int64_t upTo, int64_t& newest);

  // The listing of job `jobId` as a file: "<job id> <vouch>\n" (vouch 1 when
  // the job may report its backup time with the entries still there, 0 when
  // not), then one line per entry, "<device> <inode> <size> <mtime ns>
  // <path>" with the path escaped as in a collect file. Written whole and
  // flushed before it replaces an earlier file.
  static CQiError Save(const std::string& path, int64_t jobId, bool vouch,
                       const std::vector<SEntry>& entries);
  // Reads a file `Save` wrote: its job id, its vouch flag and its entries.
  // A file of another shape (an empty one of earlier versions) reads as no
  // job (0), no vouch and no entries; so does a line that cannot be read,
  // which makes the whole file unread.
  static CQiError Load(const std::string& path, int64_t& jobId, bool& vouch,
                       std::vector<SEntry>& entries);

  // Removes every listed entry that is still the file listed, through no
  // symbolic link; an entry gone already counts as removed. An entry whose
  // name is no SSTable component is never removed (and counts as neither).
  // Returns how many went; `failures` gets how many could not.
  static size_t Remove(const std::vector<SEntry>& entries, size_t& failures);
};

}  // namespace TQCassandra
