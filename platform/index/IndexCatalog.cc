/*
 * Keeps the index catalog in one SQLite file: jobs, archive files, file records, sessions,
 * metadata and entry records, and restart values. Open creates the folder and brings the schema to
 * kSchemaVersion. The other methods read or write rows under a recursive mutex, so a locked method
 * can call another one, as SnapshotTableStarts calls GetJob. Writes of several rows run in one
 * transaction and reset the ids they assigned on failure. File records are read either into
 * vectors or streamed through ForEachFileRecord, which stops at the first visitor error.
 * SnapshotTableStarts derives, per table folder, the newest completed incremental backup that
 * stored that folder whole.
 */
#include "platform/index/IndexCatalog.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <set>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXPath.h"
#include "platform/base/QiDirectory.h"
#include "platform/index/CatalogSql.h"
#include "platform/msg/IndexMetadataRecords.h"
#include "platform/suite/ClientContext.h"

using CatalogSql::kFileColumns;

namespace {

// 2: file_records.content_offset (NULL: the content file holds the piece
// alone, as every row of a version 1 file does).
constexpr int64_t kSchemaVersion = 2;

// Every statement uses IF NOT EXISTS, so the script can run again on an existing file. Only
// content_offset needs the separate step in CreateSchema.
const char* const kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS jobs(
  job_id INTEGER PRIMARY KEY,
  ombrel_id INTEGER NOT NULL DEFAULT 0,
  client_name TEXT NOT NULL DEFAULT '',
  client_id INTEGER NOT NULL DEFAULT 0,
  instance_id INTEGER NOT NULL DEFAULT 0,
  backupset_id INTEGER NOT NULL DEFAULT 0,
  subclient_id INTEGER NOT NULL DEFAULT 0,
  app_type INTEGER NOT NULL DEFAULT 0,
  kind TEXT NOT NULL DEFAULT '',
  level INTEGER NOT NULL DEFAULT 0,
  start_time INTEGER NOT NULL DEFAULT 0,
  end_time INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS archive_files(
  afile_id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL REFERENCES jobs(job_id),
  ombrel_id INTEGER NOT NULL,
  archive_group INTEGER NOT NULL,
  client_name TEXT NOT NULL,
  stream INTEGER NOT NULL,
  directory TEXT NOT NULL,
  create_time INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS archive_files_by_job ON archive_files(job_id, afile_id);
CREATE TABLE IF NOT EXISTS file_records(
  record_id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL REFERENCES jobs(job_id),
  afile_id INTEGER NOT NULL REFERENCES archive_files(afile_id),
  header_path TEXT NOT NULL,
  source_path TEXT NOT NULL,
  object_guid TEXT NOT NULL,
  is_directory INTEGER NOT NULL,
  file_type INTEGER,
  item_flags INTEGER NOT NULL,
  object_flags INTEGER NOT NULL,
  file_size INTEGER NOT NULL,
  piece_offset INTEGER NOT NULL,
  piece_length INTEGER NOT NULL,
  modify_time INTEGER NOT NULL,
  mode INTEGER NOT NULL,
  metadata TEXT NOT NULL,
  content TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  backup_time INTEGER NOT NULL,
  content_offset INTEGER);
CREATE INDEX IF NOT EXISTS file_records_by_path ON file_records(job_id, header_path);
CREATE INDEX IF NOT EXISTS file_records_by_source ON file_records(job_id, source_path);
CREATE INDEX IF NOT EXISTS file_records_by_header ON file_records(header_path);
CREATE TABLE IF NOT EXISTS index_sessions(
  session_id INTEGER PRIMARY KEY AUTOINCREMENT,
  ombrel_id INTEGER NOT NULL,
  app_id INTEGER NOT NULL,
  app_type INTEGER NOT NULL,
  backup_level INTEGER NOT NULL,
  job_token TEXT NOT NULL,
  media_agent TEXT NOT NULL,
  client_name TEXT NOT NULL,
  job_id INTEGER NOT NULL DEFAULT 0,
  afile_id INTEGER NOT NULL DEFAULT 0,
  start_time INTEGER NOT NULL,
  done INTEGER NOT NULL DEFAULT 0,
  done_value INTEGER NOT NULL DEFAULT 0,
  done_time INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS metadata_records(
  entry_id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL REFERENCES index_sessions(session_id),
  job_id INTEGER NOT NULL REFERENCES jobs(job_id),
  afile_id INTEGER NOT NULL,
  view_name TEXT NOT NULL,
  path TEXT NOT NULL DEFAULT '',
  object_guid TEXT NOT NULL,
  parent_guid TEXT NOT NULL,
  component_id TEXT NOT NULL,
  record_guid TEXT NOT NULL,
  xml TEXT NOT NULL,
  sent_time INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS metadata_by_object ON metadata_records(view_name, object_guid);
CREATE INDEX IF NOT EXISTS metadata_by_parent ON metadata_records(view_name, parent_guid);
CREATE INDEX IF NOT EXISTS metadata_by_path ON metadata_records(view_name, path);
CREATE INDEX IF NOT EXISTS metadata_by_session ON metadata_records(session_id, object_guid);
CREATE TABLE IF NOT EXISTS entry_records(
  record_id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL REFERENCES index_sessions(session_id),
  job_id INTEGER NOT NULL,
  afile_id INTEGER NOT NULL,
  sequence INTEGER NOT NULL,
  path TEXT NOT NULL,
  object_guid TEXT NOT NULL,
  header_type INTEGER NOT NULL,
  header_version INTEGER NOT NULL,
  flags INTEGER NOT NULL,
  header_time INTEGER NOT NULL,
  sent_time INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS entry_records_by_job ON entry_records(job_id, record_id);
CREATE TABLE IF NOT EXISTS restart_info(
  job_id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL,
  value INTEGER NOT NULL,
  update_time INTEGER NOT NULL);
-- Written by earlier versions of tqcass; nothing reads it any more.
CREATE TABLE IF NOT EXISTS rollbacks(
  restore_job INTEGER NOT NULL,
  restored_job INTEGER NOT NULL,
  cluster TEXT NOT NULL,
  keyspace TEXT NOT NULL,
  table_name TEXT NOT NULL,
  UNIQUE(restore_job, cluster, keyspace, table_name));
)SQL";

// The order fixes the column indices ReadJob reads and the ?1 to ?13 bindings in RegisterJob.
const char* const kJobColumns =
    "job_id, ombrel_id, client_name, client_id, instance_id, backupset_id, subclient_id, "
    "app_type, kind, level, start_time, end_time, status";

// The order fixes the column indices read by ReadArchiveFile.
const char* const kArchiveFileColumns =
    "afile_id, job_id, ombrel_id, archive_group, client_name, stream, directory, create_time";

// Reads a row selected with kJobColumns, by position. The unsigned fields are cast from the stored
// 64-bit integers.
SJobRecord ReadJob(const CSqliteStatement& s) {
  SJobRecord job;
  job.jobId = s.ColumnInt(0);
  job.ombrelId = static_cast<uint32_t>(s.ColumnInt(1));
  job.clientName = s.ColumnText(2);
  job.clientId = static_cast<uint64_t>(s.ColumnInt(3));
  job.instanceId = static_cast<uint64_t>(s.ColumnInt(4));
  job.backupsetId = static_cast<uint64_t>(s.ColumnInt(5));
  job.subclientId = static_cast<uint64_t>(s.ColumnInt(6));
  job.appType = s.ColumnInt(7);
  job.kind = s.ColumnText(8);
  job.level = static_cast<int>(s.ColumnInt(9));
  job.startTime = s.ColumnInt(10);
  job.endTime = s.ColumnInt(11);
  job.status = s.ColumnText(12);
  return job;
}

// Reads a row selected with kArchiveFileColumns, by position.
SArchiveFileRecord ReadArchiveFile(const CSqliteStatement& s) {
  SArchiveFileRecord afile;
  afile.archiveFileId = s.ColumnInt(0);
  afile.jobId = s.ColumnInt(1);
  afile.ombrelId = static_cast<uint32_t>(s.ColumnInt(2));
  afile.archiveGroupId = static_cast<uint32_t>(s.ColumnInt(3));
  afile.clientName = s.ColumnText(4);
  afile.streamNumber = static_cast<int>(s.ColumnInt(5));
  afile.directory = s.ColumnText(6);
  afile.createTime = s.ColumnInt(7);
  return afile;
}

}  // namespace

// "/x" gives "/x/index/catalog.db".
std::string CIndexCatalog::PathUnder(const std::string& home) {
  return FXPath::Join(FXPath::Join(home, "index"), "catalog.db");
}

std::string CIndexCatalog::DefaultPath() { return PathUnder(CClientContext::SuiteHome()); }

CIndexCatalog::CIndexCatalog(const std::string& path) : path_(path) {}

// Calling Open on an open catalog does nothing, so a second call is harmless.
CQiError CIndexCatalog::Open() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (db_.IsOpen()) return CQiError::Success();
  CQiString parent, name;
  FXPath::SplitParentPath(path_.c_str(), parent, name);
  if (!parent.IsEmpty()) {
    CQiError error = CQiDirectory::Create(parent.c_str(), true);
    if (error.IsError()) return error.Push(FXLOC);
  }
  // The cached insert statement belongs to a connection, so it is dropped before a new one is
  // opened; InsertFileRecord prepares it again.
  insertFileRecord_ = CSqliteStatement();
  CQiError error = db_.Open(path_);
  if (error.IsError()) return error.Push(FXLOC);
  error = CreateSchema();
  if (error.IsError()) {
    // The connection is closed when the schema fails, so IsOpen stays false and the next Open
    // tries again.
    db_.Close();
    return error.Push(FXLOC);
  }
  return CQiError::Success();
}

CQiError CIndexCatalog::LimitPageCache() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A negative cache_size makes SQLite read the value as KiB rather than as pages.
  CQiError error = db_.Exec("PRAGMA cache_size=-" + std::to_string(kReaderCacheKiB));
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

CQiError CIndexCatalog::CreateSchema() {
  // The schema version lives in the file's user_version: a file made by this
  // code needs no write lock to be opened again.
  CSqliteStatement version;
  CQiError error = db_.Prepare("PRAGMA user_version", version);
  bool row = false;
  if (!error.IsError()) error = version.Step(row);
  if (error.IsError()) return error.Push(FXLOC);
  // A file already at kSchemaVersion is left untouched, so opening it writes nothing.
  if (row && version.ColumnInt(0) == kSchemaVersion) return CQiError::Success();
  // The version statement is finished with before the transaction starts writing.
  version = CSqliteStatement();

  // The schema script, the added column and the new user_version commit together or not at all. A
  // failure leaves the old version, so the next Open runs the step again.
  error = db_.InTransaction([&]() -> CQiError {
    CQiError error;
    error = db_.Exec(kSchema);
    // A file of version 1 keeps its rows; they read as unpacked pieces.
    bool hasOffset = false;
    if (!error.IsError()) {
      // A new file already has content_offset from the script; only a file made by version 1 lacks
      // it and needs the ALTER.
      error =
          db_.Query("SELECT 1 FROM pragma_table_info('file_records') WHERE name='content_offset'",
                    nullptr, [&](CSqliteStatement&) { hasOffset = true; });
    }
    if (!error.IsError() && !hasOffset) {
      error = db_.Exec("ALTER TABLE file_records ADD COLUMN content_offset INTEGER");
    }
    if (!error.IsError()) error = db_.Exec("PRAGMA user_version=" + std::to_string(kSchemaVersion));
    return error;
  });
  if (error.IsError()) {
    return error.Push(FXLOC);
  }
  return CQiError::Success();
}

// The same numbered parameters serve both the VALUES list and the update clause, so one set of
// bindings covers both forms. Without `replace`, an existing job row is kept and the call still
// succeeds.
CQiError CIndexCatalog::RegisterJob(const SJobRecord& job, bool replace) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string sql = std::string("INSERT INTO jobs(") + kJobColumns +
                    ") VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13) ";
  if (replace) {
    sql +=
        "ON CONFLICT(job_id) DO UPDATE SET ombrel_id=?2, client_name=?3, client_id=?4, "
        "instance_id=?5, backupset_id=?6, subclient_id=?7, app_type=?8, kind=?9, level=?10, "
        "start_time=?11, end_time=?12, status=?13";
  } else {
    sql += "ON CONFLICT(job_id) DO NOTHING";
  }
  CQiError error = db_.Execute(sql, [&](CSqliteStatement& s) {
    s.Bind(1, job.jobId)
        .Bind(2, static_cast<int64_t>(job.ombrelId))
        .Bind(3, job.clientName)
        .Bind(4, static_cast<int64_t>(job.clientId))
        .Bind(5, static_cast<int64_t>(job.instanceId))
        .Bind(6, static_cast<int64_t>(job.backupsetId))
        .Bind(7, static_cast<int64_t>(job.subclientId))
        .Bind(8, job.appType)
        .Bind(9, job.kind)
        .Bind(10, static_cast<int64_t>(job.level))
        .Bind(11, job.startTime)
        .Bind(12, job.endTime)
        .Bind(13, job.status);
  });
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

CQiError CIndexCatalog::SetJobStatus(int64_t jobId, const std::string& status, int64_t endTime) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  CQiError error =
      db_.Execute("UPDATE jobs SET status=?2, end_time=?3 WHERE job_id=?1",
                  [&](CSqliteStatement& s) { s.Bind(1, jobId).Bind(2, status).Bind(3, endTime); });
  if (error.IsError()) return error.Push(FXLOC);
  // No changed row means no job with that id, which is reported as an error rather than ignored.
  if (db_.Changes() == 0) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1168, "Job %lld is not in the index catalog",
                                   static_cast<long long>(jobId));
  }
  return CQiError::Success();
}

CQiError CIndexCatalog::GetJob(int64_t jobId, SJobRecord& job, bool& found) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // `job` is written only when a row is found; with no row, `found` stays false and `job` keeps
  // what it held.
  found = false;
  CQiError error = db_.Query(
      std::string("SELECT ") + kJobColumns + " FROM jobs WHERE job_id=?1",
      [&](CSqliteStatement& s) { s.Bind(1, jobId); },
      [&](CSqliteStatement& row) {
        job = ReadJob(row);
        found = true;
      });
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

CQiError CIndexCatalog::ListJobs(std::vector<SJobRecord>& jobs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  jobs.clear();
  CQiError error = db_.Query(std::string("SELECT ") + kJobColumns + " FROM jobs ORDER BY job_id",
                             nullptr, [&](CSqliteStatement& row) { jobs.push_back(ReadJob(row)); });
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

CQiError CIndexCatalog::ListJobsInScope(const SBrowseScope& scope, std::vector<SJobRecord>& jobs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  jobs.clear();
  // Jobs are filtered by their start time against the scope's time range.
  CQiError error = db_.Query(
      std::string("SELECT ") + kJobColumns + " FROM jobs j WHERE " +
          CatalogSql::ScopeCondition("j.start_time") + " ORDER BY job_id",
      [&](CSqliteStatement& s) { CatalogSql::BindScope(s, scope); },
      [&](CSqliteStatement& row) { jobs.push_back(ReadJob(row)); });
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

namespace {

// The table folder ("/<cluster>/<dc>/<node>/<keyspace>/<table>") of a file
// stored directly in it and read from one of the table's snapshots
// ("<table folder>/snapshots/<name>/<file>" on the node); empty for any
// other item.
std::string SnapshotTableFolder(const std::string& headerPath, const std::string& sourcePath) {
  // Counts the slashes of the header path and keeps the last one, which ends the table folder.
  size_t slashes = 0;
  size_t last = std::string::npos;
  for (size_t i = 0; i < headerPath.size(); ++i) {
    if (headerPath[i] != '/') continue;
    ++slashes;
    last = i;
  }
  // The slash count is tested first, so front() is read only on a non-empty path. "/c/dc/n/ks/t/f"
  // has six slashes and ends in a name, so it qualifies.
  if (slashes != 6 || headerPath.front() != '/' || last + 1 == headerPath.size()) return {};
  // Walks back over the source path: `file` is before the file name, `name` before the snapshot's
  // name, and `snapshots` before the segment that must be "snapshots". For "/d/t/snapshots/s1/f"
  // that segment is "snapshots", and the header path without its file name is returned.
  const size_t file = sourcePath.rfind('/');
  if (file == std::string::npos || file == 0) return {};
  const size_t name = sourcePath.rfind('/', file - 1);
  if (name == std::string::npos || name == 0) return {};
  const size_t snapshots = sourcePath.rfind('/', name - 1);
  if (snapshots == std::string::npos) return {};
  if (sourcePath.compare(snapshots + 1, name - snapshots - 1, "snapshots") != 0) return {};
  return headerPath.substr(0, last);
}

// The table folder ("/<cluster>/<dc>/<node>/<keyspace>/<table>") of an item
// stored directly in it, and its node and keyspace as "<node>/<keyspace>";
// false for any other item.
bool TableFolderOf(const std::string& headerPath, std::string& folder, std::string& nodeKeyspace) {
  size_t slash[6];
  size_t count = 0;
  for (size_t i = 0; i < headerPath.size(); ++i) {
    if (headerPath[i] != '/') continue;
    // A seventh slash ends the scan before it is stored, so the six-slot array is never overrun.
    if (count == 6) return false;
    slash[count++] = i;
  }
  if (count != 6 || slash[0] != 0 || slash[5] + 1 == headerPath.size()) return false;
  for (size_t i = 1; i < 6; ++i) {
    // Adjacent slashes would make an empty segment, so such a path is not a table file.
    if (slash[i] == slash[i - 1] + 1) return false;
  }
  // For "/c/dc/n/ks/t/f", folder is "/c/dc/n/ks/t" and nodeKeyspace is "n/ks", the text between
  // the third and fifth slashes.
  folder = headerPath.substr(0, slash[5]);
  nodeKeyspace = headerPath.substr(slash[2] + 1, slash[4] - slash[2] - 1);
  return true;
}

// Whether a job's status says it completed (with or without errors).
bool Completed(const SJobRecord& job) {
  // The end time must be set as well as the status; a job with status "Completed" and end time 0
  // does not count.
  return job.endTime > 0 &&
         (job.status == "Completed" || job.status == "Completed w/ one or more errors");
}

}  // namespace

// For each table folder, keeps the highest id among the listed jobs that stored it whole. The
// first job and full backups are passed over. A folder no such job stored whole gets no entry.
CQiError CIndexCatalog::SnapshotTableStarts(const std::vector<int64_t>& jobIds,
                                            std::map<std::string, int64_t>& starts) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  starts.clear();
  if (jobIds.empty()) return CQiError::Success();
  // The cycle's first job starts every table folder anyway.
  const int64_t first = *std::min_element(jobIds.begin(), jobIds.end());
  for (int64_t jobId : jobIds) {
    if (jobId == first) continue;
    // Only a data backup that completed holds whole snapshots: a job that
    // failed, was stopped or killed may have stored part of one.
    SJobRecord job;
    bool found = false;
    CQiError error = GetJob(jobId, job, found);
    if (error.IsError()) return error.Push(FXLOC);
    // A missing job, a job that is not a backup, and one that did not complete are passed over.
    if (!found || job.kind != "backup" || !Completed(job)) continue;
    // A full backup that completed starts the whole cycle of its subclient
    // (CatalogSql::CycleJobsSql); one listed after the first is another
    // subclient's. Of an incremental, the keyspaces its nodes said they took
    // full and stored whole ("NodeMetaData"); a job whose entries predate
    // that record is known by the files it read from the tables' snapshots.
    if (job.level == kFullBackupLevel) continue;
    bool recorded = false;
    std::set<std::string> takenFull;
    std::vector<SMetadataRecord> entries;
    // Reads the job's metadata records to find the keyspaces its nodes reported as taken full.
    error = ListMetadata(jobId, entries);
    if (error.IsError()) return error.Push(FXLOC);
    for (const SMetadataRecord& entry : entries) {
      if (entry.viewName != "NodeMetaData") continue;
      IdxMetadata::IdxMetaData metadata;
      // A NodeMetaData entry that does not parse is skipped, as if the node had said nothing.
      if (metadata.unserialize(entry.xml) != 0) continue;
      std::optional<IdxMetadata::CassandraNodeMetadata> node = metadata.getNodeMetadata();
      if (!node || !node->hasKeyspacesTakenFull()) continue;
      recorded = true;
      for (const std::string& each : node->getKeyspacesTakenFull()) takenFull.insert(each);
    }
    // A job whose nodes reported but listed no keyspace took nothing whole, so its files are not
    // read.
    if (recorded && takenFull.empty()) continue;
    // Only files, not directories, of the job are examined. Each file marks the table folder it
    // lies directly in.
    error = db_.Query(
        "SELECT header_path, source_path FROM file_records WHERE job_id = ?1 AND is_directory = 0",
        [&](CSqliteStatement& s) { s.Bind(1, jobId); },
        [&](CSqliteStatement& row) {
          const std::string header = row.ColumnText(0);
          std::string folder, nodeKeyspace;
          if (!TableFolderOf(header, folder, nodeKeyspace)) return;
          // With a report, a file counts only when its "<node>/<keyspace>" is listed. Without one,
          // it counts only when it was read from a snapshot of its table.
          if (recorded) {
            if (!takenFull.count(nodeKeyspace)) return;
          } else if (SnapshotTableFolder(header, row.ColumnText(1)).empty()) {
            return;
          }
          // operator[] starts a new folder at 0, and max keeps the highest id: jobs 12 and 15 both
          // storing "/c/dc/n/ks/t" leave 15.
          int64_t& start = starts[folder];
          start = std::max(start, jobId);
        });
    if (error.IsError()) return error.Push(FXLOC);
  }
  return CQiError::Success();
}

CQiError CIndexCatalog::SnapshotTableStartsInScope(const SBrowseScope& scope,
                                                   std::map<std::string, int64_t>& starts) {
  // Locking here again is allowed because the mutex is recursive, as ListJobsInScope and
  // SnapshotTableStarts lock it too.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  starts.clear();
  std::vector<SJobRecord> jobs;
  CQiError error = ListJobsInScope(scope, jobs);
  if (error.IsError()) return error.Push(FXLOC);
  std::vector<int64_t> backups;
  // Only backup jobs in scope are considered. SnapshotTableStarts then takes the lowest of their
  // ids as the cycle's first job.
  for (const SJobRecord& job : jobs) {
    if (job.kind == "backup") backups.push_back(job.jobId);
  }
  error = SnapshotTableStarts(backups, starts);
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

CQiError CIndexCatalog::NewestBackupEnd(const SJobRecord& job, int64_t& endTime) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  endTime = 0;
  // COALESCE turns "no other backup" into 0. The job itself is excluded, and the ombrel id is not
  // compared.
  CQiError error = db_.Query(
      "SELECT COALESCE(MAX(end_time), 0) FROM jobs WHERE kind = 'backup' AND job_id <> ?1 AND "
      "instance_id = ?2 AND backupset_id = ?3 AND subclient_id = ?4 AND app_type = ?5",
      [&](CSqliteStatement& s) {
        s.Bind(1, job.jobId)
            .Bind(2, static_cast<int64_t>(job.instanceId))
            .Bind(3, static_cast<int64_t>(job.backupsetId))
            .Bind(4, static_cast<int64_t>(job.subclientId))
            .Bind(5, job.appType);
      },
      [&](CSqliteStatement& row) { endTime = row.ColumnInt(0); });
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

CQiError CIndexCatalog::CreateArchiveFile(SArchiveFileRecord& afile,
                                          const std::function<std::string(int64_t)>& directoryOf) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The row is inserted with an empty directory because the directory depends on the id SQLite
  // assigns. The insert and the directory update share a transaction, so a failure leaves no row.
  CQiError error = db_.InTransaction([&]() -> CQiError {
    CQiError error;
    error = db_.Execute(
        "INSERT INTO archive_files(job_id, ombrel_id, archive_group, client_name, stream, "
        "directory, create_time) VALUES(?1,?2,?3,?4,?5,'',?6)",
        [&](CSqliteStatement& s) {
          s.Bind(1, afile.jobId)
              .Bind(2, static_cast<int64_t>(afile.ombrelId))
              .Bind(3, static_cast<int64_t>(afile.archiveGroupId))
              .Bind(4, afile.clientName)
              .Bind(5, static_cast<int64_t>(afile.streamNumber))
              .Bind(6, afile.createTime);
        });
    if (!error.IsError()) {
      afile.archiveFileId = db_.LastInsertId();
      // Without `directoryOf`, the directory stays empty.
      afile.directory = directoryOf ? directoryOf(afile.archiveFileId) : std::string();
      error = db_.Execute(
          "UPDATE archive_files SET directory=?2 WHERE afile_id=?1",
          [&](CSqliteStatement& u) { u.Bind(1, afile.archiveFileId).Bind(2, afile.directory); });
    }
    return error;
  });
  if (error.IsError()) {
    // On failure the caller's record carries id 0, not an id from a rolled-back insert.
    afile.archiveFileId = 0;
    return error.Push(FXLOC);
  }
  return CQiError::Success();
}

CQiError CIndexCatalog::GetArchiveFile(int64_t archiveFileId, SArchiveFileRecord& afile,
                                       bool& found) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  found = false;
  CQiError error = db_.Query(
      std::string("SELECT ") + kArchiveFileColumns + " FROM archive_files WHERE afile_id=?1",
      [&](CSqliteStatement& s) { s.Bind(1, archiveFileId); },
      [&](CSqliteStatement& row) {
        afile = ReadArchiveFile(row);
        found = true;
      });
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

CQiError CIndexCatalog::ListArchiveFiles(int64_t jobId, std::vector<SArchiveFileRecord>& afiles) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  afiles.clear();
  CQiError error = db_.Query(
      std::string("SELECT ") + kArchiveFileColumns +
          " FROM archive_files WHERE job_id=?1 ORDER BY afile_id",
      [&](CSqliteStatement& s) { s.Bind(1, jobId); },
      [&](CSqliteStatement& row) { afiles.push_back(ReadArchiveFile(row)); });
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

// Takes no lock and opens no transaction of its own; CommitFileRecord and CommitFileRecords call
// it holding both. The statement is prepared once per connection and reused.
CQiError CIndexCatalog::InsertFileRecord(SFileRecord& record) {
  CQiError error;
  if (!insertFileRecord_.IsValid()) {
    error = db_.Prepare(
        "INSERT INTO file_records(job_id, afile_id, header_path, source_path, object_guid, "
        "is_directory, file_type, item_flags, object_flags, file_size, piece_offset, "
        "piece_length, "
        "modify_time, mode, metadata, content, sha256, backup_time, content_offset) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19)",
        insertFileRecord_);
    if (error.IsError()) return error;
  }
  CSqliteStatement& s = insertFileRecord_;
  s.Bind(1, record.jobId)
      .Bind(2, record.archiveFileId)
      .Bind(3, record.headerPath)
      .Bind(4, record.sourcePath)
      .Bind(5, record.objectGuid)
      .Bind(6, static_cast<int64_t>(record.isDirectory ? 1 : 0));
  // A record without a file type stores NULL in file_type rather than a number.
  if (record.hasFileType) {
    s.Bind(7, record.fileType);
  } else {
    s.BindNull(7);
  }
  s.Bind(8, static_cast<int64_t>(record.itemFlags))
      .Bind(9, static_cast<int64_t>(record.objectFlags))
      .Bind(10, static_cast<int64_t>(record.fileSize))
      .Bind(11, static_cast<int64_t>(record.pieceOffset))
      .Bind(12, static_cast<int64_t>(record.pieceLength))
      .Bind(13, record.modifyTime)
      .Bind(14, static_cast<int64_t>(record.mode))
      .Bind(15, record.metadata)
      .Bind(16, record.content)
      .Bind(17, record.sha256)
      .Bind(18, record.backupTime);
  // Only a packed record stores a content offset. NULL means the content file holds the piece
  // alone, as in version 1 files.
  if (record.packed) {
    s.Bind(19, static_cast<int64_t>(record.contentOffset));
  } else {
    s.BindNull(19);
  }
  error = s.Run();
  // The statement is reset even after a failed run, so the next record can bind and run it.
  s.Reset();
  if (!error.IsError()) record.recordId = db_.LastInsertId();
  return error;
}

CQiError CIndexCatalog::CommitFileRecord(SFileRecord& record) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  CQiError error = db_.InTransaction([&]() -> CQiError { return InsertFileRecord(record); });
  if (error.IsError()) {
    // A failed commit leaves id 0, as the row was rolled back.
    record.recordId = 0;
    return error.Push(FXLOC);
  }
  return CQiError::Success();
}

CQiError CIndexCatalog::CommitFileRecords(std::vector<SFileRecord>& records) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // All records go in one transaction: the first failure rolls back every insert, and every id is
  // then reset to 0, including ids of rows that had been inserted.
  CQiError error = db_.InTransaction([&]() -> CQiError {
    for (SFileRecord& record : records) {
      CQiError inserted = InsertFileRecord(record);
      if (inserted.IsError()) return inserted;
    }
    return CQiError::Success();
  });
  if (error.IsError()) {
    for (SFileRecord& record : records) record.recordId = 0;
    return error.Push(FXLOC);
  }
  return CQiError::Success();
}

CQiError CIndexCatalog::QueryFileRecords(const std::string& where,
                                         const std::function<void(CSqliteStatement&)>& bind,
                                         std::vector<SFileRecord>& records) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  records.clear();
  // `where` follows "FROM file_records f", so its conditions must use the alias f.
  CQiError error =
      db_.Query(std::string("SELECT ") + kFileColumns + " FROM file_records f " + where, bind,
                [&](CSqliteStatement& row) { records.push_back(CatalogSql::ReadFileRecord(row)); });
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

CQiError CIndexCatalog::ListFileRecords(int64_t jobId, std::vector<SFileRecord>& records) {
  return QueryFileRecords(
      "WHERE f.job_id=?1 ORDER BY f.record_id", [&](CSqliteStatement& s) { s.Bind(1, jobId); },
      records);
}

CQiError CIndexCatalog::FindFileRecords(int64_t jobId, const std::string& headerPath,
                                        std::vector<SFileRecord>& records) {
  return QueryFileRecords(
      "WHERE f.job_id=?1 AND f.header_path=?2 ORDER BY f.record_id",
      [&](CSqliteStatement& s) { s.Bind(1, jobId).Bind(2, headerPath); }, records);
}

CQiError CIndexCatalog::FindFileRecordsBySource(int64_t jobId, const std::string& sourcePath,
                                                std::vector<SFileRecord>& records) {
  return QueryFileRecords(
      "WHERE f.job_id=?1 AND f.source_path=?2 ORDER BY f.record_id",
      [&](CSqliteStatement& s) { s.Bind(1, jobId).Bind(2, sourcePath); }, records);
}

CQiError CIndexCatalog::QueryFileRecordsUnder(const SBrowseScope& scope, const std::string& prefix,
                                              std::vector<SFileRecord>& records) {
  records.clear();
  // Collects the walk's records in its order: by header path, then by record id.
  return ForEachFileRecordUnder(scope, prefix, [&](const SFileRecord& record) {
    records.push_back(record);
    return CQiError::Success();
  });
}

CQiError CIndexCatalog::ForEachFileRecordUnder(
    const SBrowseScope& scope, const std::string& prefix,
    const std::function<CQiError(const SFileRecord&)>& visit) {
  std::string where =
      "JOIN jobs j ON j.job_id = f.job_id WHERE " + CatalogSql::ScopeCondition("f.backup_time");
  // An empty prefix and "/" both take every record in scope.
  bool all = prefix.empty() || prefix == "/";
  // The range selects the paths continuing the prefix after a "/": '0' follows '/' in ASCII, so
  // with prefix "/a" every path from "/a/" up to, not including, "/a0" starts with "/a/". The
  // prefix itself is matched separately, and "/ab" lies outside.
  if (!all) where += " AND (f.header_path = ?1 OR (f.header_path >= ?2 AND f.header_path < ?3))";
  where += " ORDER BY f.header_path, f.record_id";
  return ForEachFileRecord(
      where,
      [&](CSqliteStatement& s) {
        CatalogSql::BindScope(s, scope);
        if (!all) s.Bind(1, prefix).Bind(2, prefix + "/").Bind(3, prefix + "0");
      },
      visit);
}

CQiError CIndexCatalog::ForEachFileRecordOfJobs(
    const std::vector<int64_t>& jobIds, const std::function<CQiError(const SFileRecord&)>& visit) {
  if (jobIds.empty()) return CQiError::Success();
  // One numbered parameter per job: three ids give "IN (?1,?2,?3)".
  std::string where = "WHERE f.job_id IN (";
  for (size_t i = 0; i < jobIds.size(); ++i) {
    where += (i == 0 ? "?" : ",?") + std::to_string(i + 1);
  }
  where += ") ORDER BY f.header_path, f.job_id, f.record_id";
  return ForEachFileRecord(
      where,
      [&](CSqliteStatement& s) {
        for (size_t i = 0; i < jobIds.size(); ++i) s.Bind(static_cast<int>(i + 1), jobIds[i]);
      },
      visit);
}

CQiError CIndexCatalog::ForEachFileRecord(
    const std::string& where, const std::function<void(CSqliteStatement&)>& bind,
    const std::function<CQiError(const SFileRecord&)>& visit) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  CSqliteStatement statement;
  CQiError error = db_.Prepare(
      std::string("SELECT ") + kFileColumns + " FROM file_records f " + where, statement);
  if (error.IsError()) return error.Push(FXLOC);
  bind(statement);
  // Rows are read one at a time, so only the current record is held. The lock stays taken for the
  // whole walk, including while `visit` runs.
  for (;;) {
    bool row = false;
    error = statement.Step(row);
    if (error.IsError()) return error.Push(FXLOC);
    if (!row) return CQiError::Success();
    error = visit(CatalogSql::ReadFileRecord(statement));
    // A visitor's error is returned without a location pushed onto it, so the caller receives it
    // as the visitor made it.
    if (error.IsError()) return error;
  }
}
