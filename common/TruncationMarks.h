#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/BackupRecords.h"
#include "platform/base/QiError.h"

namespace TQCassandra {

// The durable record that a restore truncated keyspaces of an instance, so
// that the next backup of every subclient of that instance takes them full.
//
// A truncation rolls back what the tables held, yet the incremental backups
// Cassandra kept of the rolled-back SSTables stay in their tables' backups/;
// an incremental after the truncation would store them and a restore of it
// would bring them back. The record lives in the subclient's stored last
// backup status, the one the backup's full-or-incremental choice reads: each
// truncated keyspace of every node gets status 0 (what a failed keyspace
// has, taken full by any reader) and the truncating restore's job id. The
// restore writes it before it truncates; only a backup that completes
// afterwards replaces it (a failed, stopped or killed backup stores no
// status). Cassandra's truncation snapshot stays a second signal, but a
// snapshot can be cleared, never made (auto_snapshot: false), expire, carry
// a time from a clock that was behind, or sit behind a link.
class CTruncationMarks {
 public:
  // `statusXml` (a stored last backup status) with every node's status of
  // each of `keyspaces` set to 0 and marked with `restoreJob`, in `marked`.
  // False when the text cannot be read.
  static bool Mark(const std::string& statusXml, const std::set<std::string>& keyspaces,
                   int64_t restoreJob, std::string& marked);

  // The marks of `stored` (the status stored now) that the status a backup
  // started from (`started`, by instance name, as each node's XML) did not
  // hold: a restore truncated those keyspaces while the backup ran. Each is
  // kept in `merged` (the statuses the backup is about to store): that
  // node's keyspace gets status 0 and the mark.
  static void KeepLaterMarks(const std::string& stored,
                             const std::map<std::string, std::string>& started,
                             std::vector<App::CassandraNodeStatus>& merged);

  // The marked keyspaces of each node of `started` that no report of the
  // backup names (its Priam was down, say): appended to `merged` with their
  // marks, and without a backup time, so the record outlives the job. The
  // node's other keyspaces stay out, as before: the next backup takes them
  // full as new.
  static void KeepUnreportedMarks(const std::map<std::string, std::string>& started,
                                  std::vector<App::CassandraNodeStatus>& merged);

  // Marks `keyspaces` in the stored status of every subclient of instance
  // `instanceId` that holds one. An error when the subclients cannot be
  // listed, or a status cannot be read or written: the truncation then must
  // not run.
  static CQiError MarkInstance(uint64_t instanceId, const std::set<std::string>& keyspaces,
                               int64_t restoreJob);
};

}  // namespace TQCassandra
