#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace TqCass {

// What the job's processes logged while a job ran, kept beside the log file:
// where the plug-in gives a reason only in its log (a file it could not
// write, a program it could not start), a failed job shows it from here.
// Error lines are kept in words (CErrorText::Readable, one line each); the
// restore coordinator's truncation milestones are kept as well, so that a
// restore records which of its tables were truncated.
class CLoggedErrors {
 public:
  // What the restore coordinator logged of the truncation of the restored
  // tables.
  struct TruncationRecord {
    // "" before the truncation, "started" once it began (from its first
    // request on the tables may be empty), "skipped: <why>" when the tables
    // were to be truncated and were not.
    std::string state;
    // "keyspace.table" of each table Priam confirmed truncated (or found
    // not to exist), in the order truncated.
    std::vector<std::string> truncated;
    // Each table Priam did not truncate and why, in the order asked.
    std::vector<std::pair<std::string, std::string>> failed;
    // "keyspace.table" of each table left as it was, neither truncated nor
    // loaded into, since an SSTable of it was left out of the restore.
    std::vector<std::string> leftOut;

    bool operator==(const TruncationRecord& other) const {
      return state == other.state && truncated == other.truncated && failed == other.failed &&
             leftOut == other.leftOut;
    }
  };

  CLoggedErrors();
  ~CLoggedErrors();
  CLoggedErrors(const CLoggedErrors&) = delete;
  CLoggedErrors& operator=(const CLoggedErrors&) = delete;

  // Every error line, in the order logged.
  std::vector<std::string> Lines();
  // The error lines that explain a failure (ExplainsFailure), in the order
  // logged, one for each reason (the text after a line's first ": "); an
  // item of an SSTable left out is said by the SSTable's line alone.
  std::vector<std::string> Causes();
  // The truncation as logged so far.
  TruncationRecord Truncation();
  // The files, and their bytes, that a restore found in their table folders
  // already, identical to the backup's, and did not write again.
  std::pair<uint64_t, uint64_t> InPlace();
  // Calls `record` with the new Truncation() each time it changes, as the
  // line that changes it is logged (before a kill point of that line):
  // what a job killed there did to its tables is known from the record.
  // `record` runs under the log's lock and must not log.
  void OnTruncation(std::function<void(const TruncationRecord&)> record);

  // Whether an error line says what failed and why: the system's text of an
  // error ("Permission denied", "No space left on device"), a checksum that
  // does not match, an item that could not be restored, a program that
  // could not start, a table that could not be truncated or reloaded, a
  // node or task that failed.
  static bool ExplainsFailure(const std::string& line);
  // Whether an error line is one a job that completes logs as well (a
  // setting read with its default, a check the node answers otherwise):
  // it never explains a failure.
  static bool Routine(const std::string& line);

 private:
  // Takes a line of the truncation into truncation_ (under mutex_).
  void NoteTruncation(int level, const std::string& text);

  int sink_ = -1;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  TruncationRecord truncation_;
  uint64_t inPlaceFiles_ = 0;
  uint64_t inPlaceBytes_ = 0;
  // The table of the truncation request under way, "keyspace.table".
  std::string truncating_;
  // The SSTables left out, "<keyspace>/<table>/<stored generation>": the
  // failed items of their components are not said again.
  std::set<std::string> leftOut_;
  std::function<void(const TruncationRecord&)> onTruncation_;
};

}  // namespace TqCass
