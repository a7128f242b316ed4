#include "platform/index/SqliteDb.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "platform/base/FXErrorUtil.h"
#include "platform/log/LogWriter.h"

namespace {

// Win32 codes for the SQLite results a caller may want to tell apart.
uint32_t Win32CodeOf(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return 170;  // ERROR_BUSY
    case SQLITE_FULL:
      return 112;  // ERROR_DISK_FULL
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
      return 110;  // ERROR_OPEN_FAILED
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return 1392;  // ERROR_FILE_CORRUPT
    default:
      return 1359;  // ERROR_INTERNAL_ERROR
  }
}

}  // namespace

CSqliteDb::~CSqliteDb() { Close(); }

namespace {

// The folder of a database file ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The bytes free to this process on the file system of `folder`; -1 when
// unknown.
long long FreeBytes(const std::string& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return -1;
  return static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
}

}  // namespace

bool CSqliteDb::DiskFull(const std::string& path) {
  const long long free = FreeBytes(FolderOf(path));
  return free >= 0 && free < kFullDiskBytes;
}

bool CSqliteDb::HasWriteAheadLog(const std::string& path) {
  struct stat st {};
  return ::stat((path + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

CQiError CSqliteDb::OpenAsItStands(const std::string& path) {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  std::string uri = "file:";
  for (char c : path) {
    if (c == '?' || c == '#' || c == '%') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  uri += "?immutable=1";
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    if (db) sqlite3_close(db);
    return FXErrorUtil::ErrorWin32(FXLOC, Win32CodeOf(rc),
                                   "Failed to open the index catalog %s: %s", path.c_str(),
                                   sqlite3_errstr(rc));
  }
  db_ = db;
  sqlite3_extended_result_codes(db_, 1);
  return CQiError::Success();
}

CQiError CSqliteDb::MakeError(const FXCodeLocation& location, sqlite3* db, int rc,
                              const char* what) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // A write that fails on a full disk, or to a catalog opened read-only for
  // it, says so: SQLite's own words name neither.
  std::string disk;
  const int primary = rc & 0xFF;
  const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
  if (file && *file &&
      (primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_READONLY) &&
      DiskFull(file)) {
    disk = "; its disk is full: " + FolderOf(file) + " has " +
           std::to_string(FreeBytes(FolderOf(file)) >> 10) + " KB free";
  }
  return FXErrorUtil::ErrorWin32(location, Win32CodeOf(rc), "Index catalog error %d (%s) in [%s]%s",
                                 rc, message ? message : "", what ? what : "", disk.c_str());
}

CQiError CSqliteDb::Open(const std::string& path) {
  Close();
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    CQiError error =
        FXErrorUtil::ErrorWin32(FXLOC, Win32CodeOf(rc), "Failed to open the index catalog %s: %s",
                                path.c_str(), sqlite3_errstr(rc));
    if (db) sqlite3_close(db);
    return error;
  }
  db_ = db;
  path_ = path;
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 1);
  // WAL survives in the file once set; NORMAL synchronisation is safe with
  // WAL (a crash may lose the last commits, never corrupt the file).
  const char* setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;";
  // A file the process may only read opens read-only, as it is (in WAL mode
  // already when a writer made it). In a folder it may not write either, the
  // write-ahead log's index cannot be made: the file is then read as it
  // stands, without the commits a writer has not checkpointed yet.
  if (sqlite3_db_readonly(db_, "main") == 1) {
    setup = "PRAGMA foreign_keys=ON;";
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    if (::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0) {
      CQiError error = OpenAsItStands(path);
      if (error.IsError()) return error.Push(FXLOC);
    }
  }
  CQiError error = ExecRetrying(setup);
  // On a full disk the write-ahead log's index cannot be made either. A
  // file with no log beside it holds every commit: it is read as it stands,
  // and a write to it fails as one to a read-only file does.
  const int failed = error.IsError() ? sqlite3_extended_errcode(db_) & 0xFF : SQLITE_OK;
  if ((failed == SQLITE_IOERR || failed == SQLITE_FULL) && DiskFull(path) &&
      !HasWriteAheadLog(path)) {
    TQLOG(1, "The disk of the index catalog %s is full: it is opened read-only, as it stands",
          path.c_str());
    error = OpenAsItStands(path);
    if (!error.IsError()) error = ExecRetrying("PRAGMA foreign_keys=ON;");
  }
  if (error.IsError()) {
    Close();
    return error.Push(FXLOC);
  }
  // SQLite's own checkpoint runs inside the commit that makes the log long,
  // while this process's other writers wait on the writer mutex for it (and
  // for its flushes): the commit only marks it due, and it runs once the
  // writer mutex is released, as the same passive checkpoint.
  if (sqlite3_db_readonly(db_, "main") == 0) sqlite3_wal_hook(db_, &CSqliteDb::OnWalCommit, this);
  return CQiError::Success();
}

int CSqliteDb::OnWalCommit(void* self, sqlite3*, const char*, int frames) {
  if (frames >= kCheckpointFrames) static_cast<CSqliteDb*>(self)->checkpointDue_ = true;
  return SQLITE_OK;
}

void CSqliteDb::CheckpointIfDue() {
  if (!checkpointDue_ || !db_ || writer_.owns_lock() || !sqlite3_get_autocommit(db_)) return;
  checkpointDue_ = false;
  // A busy log (a reader or another checkpoint) is left for a later commit.
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void CSqliteDb::Close() {
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  if (writer_.owns_lock()) writer_.unlock();
}

CQiError CSqliteDb::Exec(const std::string& sql) {
  if (!db_) return MakeError(FXLOC, nullptr, SQLITE_MISUSE, sql.c_str());
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return MakeError(FXLOC, db_, rc, sql.c_str());
  CheckpointIfDue();
  return CQiError::Success();
}

CQiError CSqliteDb::Prepare(const std::string& sql, CSqliteStatement& statement) {
  if (!db_) return MakeError(FXLOC, nullptr, SQLITE_MISUSE, sql.c_str());
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    if (raw) sqlite3_finalize(raw);
    return MakeError(FXLOC, db_, rc, sql.c_str());
  }
  statement = CSqliteStatement(db_, raw);
  return CQiError::Success();
}

CQiError CSqliteDb::ExecRetrying(const std::string& sql) {
  if (!db_) return MakeError(FXLOC, nullptr, SQLITE_MISUSE, sql.c_str());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return CQiError::Success();
    bool busy = (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED;
    if (!busy || std::chrono::steady_clock::now() >= deadline) {
      return MakeError(FXLOC, db_, rc, sql.c_str());
    }
    // Some lock conflicts (switching the journal mode while another process
    // opens the file, recovery of its log) skip the busy handler: back off.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::mutex& CSqliteDb::WriterMutexOf(const std::string& path) {
  static std::mutex mapMutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> byPath;
  std::lock_guard<std::mutex> lock(mapMutex);
  std::unique_ptr<std::mutex>& entry = byPath[path];
  if (!entry) entry.reset(new std::mutex());
  return *entry;
}

CQiError CSqliteDb::BeginImmediate() {
  if (!db_) return MakeError(FXLOC, nullptr, SQLITE_MISUSE, "BEGIN IMMEDIATE");
  std::unique_lock<std::mutex> writer(WriterMutexOf(path_));
  CQiError error = ExecRetrying("BEGIN IMMEDIATE");
  if (error.IsError()) return error;
  writer_ = std::move(writer);
  return CQiError::Success();
}

CQiError CSqliteDb::Execute(const std::string& sql,
                            const std::function<void(CSqliteStatement&)>& bind) {
  CSqliteStatement statement;
  CQiError error = Prepare(sql, statement);
  if (error.IsError()) return error;
  if (bind) bind(statement);
  error = statement.Run();
  CheckpointIfDue();
  return error;
}

CQiError CSqliteDb::Query(const std::string& sql,
                          const std::function<void(CSqliteStatement&)>& bind,
                          const std::function<void(CSqliteStatement&)>& read) {
  CSqliteStatement statement;
  CQiError error = Prepare(sql, statement);
  if (error.IsError()) return error;
  if (bind) bind(statement);
  return statement.ForEachRow(read);
}

CQiError CSqliteDb::InTransaction(const std::function<CQiError()>& work) {
  CQiError error = BeginImmediate();
  if (error.IsError()) return error;
  error = work();
  if (!error.IsError()) error = Commit();
  if (error.IsError()) Rollback();
  return error;
}

CQiError CSqliteDb::Commit() {
  CQiError error = Exec("COMMIT");
  // A failed commit keeps the transaction (and the writer mutex) for the
  // caller's Rollback.
  if (!error.IsError() && writer_.owns_lock()) writer_.unlock();
  if (!error.IsError()) CheckpointIfDue();
  return error;
}

void CSqliteDb::Rollback() {
  if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  if (writer_.owns_lock()) writer_.unlock();
}

int64_t CSqliteDb::LastInsertId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

int CSqliteDb::Changes() const { return db_ ? sqlite3_changes(db_) : 0; }
