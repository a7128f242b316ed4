#include "tools/tqcass/LoggedErrors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <set>

#include "platform/log/LogWriter.h"
#include "tools/lib/ErrorText.h"

namespace TqCass {

namespace {

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// How CErrorText::LeftOutSSTable begins.
constexpr const char* kLeftOutText = "An SSTable was left out of the restore";
// How the restore coordinator's line on a table it could not truncate
// begins.
constexpr const char* kTruncateFailed = "Failed to truncate table ";

// The system's texts of the errors a file or a program may meet, as
// strerror gives them.
const std::vector<std::string>& SystemTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> all;
    for (int code :
         {EPERM,        ENOENT,    EIO,    ENXIO,  E2BIG,  ENOEXEC,      EBADF,     ENOMEM,
          EACCES,       EBUSY,     EEXIST, EXDEV,  ENODEV, ENOTDIR,      EISDIR,    EINVAL,
          EMFILE,       ENFILE,    EFBIG,  ENOSPC, ESPIPE, EROFS,        EMLINK,    EPIPE,
          ENAMETOOLONG, ENOTEMPTY, ELOOP,  EDQUOT, ESTALE, ECONNREFUSED, ETIMEDOUT, EHOSTUNREACH}) {
      all.push_back(std::strerror(code));
    }
    return all;
  }();
  return texts;
}

// An error's text as one line without its code locations: a logged error
// lists them on lines of their own ("  at <function> (<file>:<line>)"), and
// what the message goes on with (a reply after the error) follows the last.
std::string WithoutLocations(const std::string& text) {
  static const std::regex kLocation(R"(\([^()]*:[0-9]+\))");
  std::string out;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    if (line.rfind("  at ", 0) == 0) {
      std::smatch location;
      line = std::regex_search(line, location, kLocation) ? location.suffix().str() : "";
    } else if (!out.empty()) {
      out += ' ';
    }
    out += line;
    at = end + 1;
  }
  return out;
}

}  // namespace

CLoggedErrors::CLoggedErrors() {
  if (!g_ptrLogWriter) return;
  sink_ = g_ptrLogWriter->AddSink([this](const CLogWriter::Line& line) {
    if (line.level == 0 || (line.level == -1 && line.text.rfind(kTruncateFailed, 0) == 0)) {
      // The data mover's word on an SSTable it found in place.
      static const std::regex kInPlace(
          R"(Stream [0-9]+: .* is already in its table folder as .*; it is not placed again )"
          R"(\(([0-9]+) files, ([0-9]+) bytes\))");
      std::smatch inPlace;
      const bool found = line.level == 0 && Has(line.text, "it is not placed again") &&
                         std::regex_match(line.text, inPlace, kInPlace);
      std::lock_guard<std::mutex> lock(mutex_);
      if (found) {
        inPlaceFiles_ += std::stoull(inPlace[1].str());
        inPlaceBytes_ += std::stoull(inPlace[2].str());
        return;
      }
      const TruncationRecord before = truncation_;
      NoteTruncation(line.level, line.text);
      if (!(truncation_ == before) && onTruncation_) onTruncation_(truncation_);
      if (line.level == 0) return;
    }
    if (line.level >= 0) return;
    std::string text = TqHarness::CErrorText::Readable(WithoutLocations(line.text));
    // The data mover's word on an SSTable it left out, in the words of its
    // event; the item failures behind it are said by it.
    static const std::regex kLeftOut(R"(SSTable (\S+) of (/.+) was left out of the restore: (.*))");
    std::smatch leftOut;
    std::string leftOutKey;
    if (std::regex_match(text, leftOut, kLeftOut)) {
      const std::string folder = leftOut[2].str();
      const size_t slash = folder.rfind('/');
      const size_t before =
          slash == std::string::npos ? std::string::npos : folder.rfind('/', slash - 1);
      const std::string tableDir = slash == std::string::npos ? folder : folder.substr(slash + 1);
      const std::string keyspace = before == std::string::npos
                                       ? std::string()
                                       : folder.substr(before + 1, slash - before - 1);
      static const std::regex kStored(R"(([a-z]{2}-[0-9]+-big)-)");
      const std::string reason = leftOut[3].str();
      std::smatch stored;
      if (std::regex_search(reason, stored, kStored)) {
        leftOutKey =
            keyspace + "/" + tableDir.substr(0, tableDir.rfind('-')) + "/" + stored[1].str();
      }
      text = TqHarness::CErrorText::LeftOutSSTable(folder, leftOut[1].str(), reason);
    }
    // The same of an item that is no SSTable component.
    static const std::regex kItemLeftOut(R"(Item (/.+) was left out of the restore: (.*))");
    std::smatch item;
    if (leftOutKey.empty() && std::regex_match(text, item, kItemLeftOut)) {
      text = TqHarness::CErrorText::LeftOutItem(item[1].str(), item[2].str());
    }
    // A command line a node logged with its error ("cmd [chown -R ...]")
    // stays in the log; the error beside it is what a user reads.
    static const std::regex kCommand(R"( ?cmd \[[^\]]*\],?)");
    text = std::regex_replace(text, kCommand, "");
    for (char& c : text) c = c == '\n' ? ' ' : c;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(text);
    if (!leftOutKey.empty()) leftOut_.insert(leftOutKey);
  });
}

CLoggedErrors::~CLoggedErrors() {
  if (g_ptrLogWriter && sink_ >= 0) g_ptrLogWriter->RemoveSink(sink_);
}

std::vector<std::string> CLoggedErrors::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

CLoggedErrors::TruncationRecord CLoggedErrors::Truncation() {
  std::lock_guard<std::mutex> lock(mutex_);
  return truncation_;
}

std::pair<uint64_t, uint64_t> CLoggedErrors::InPlace() {
  std::lock_guard<std::mutex> lock(mutex_);
  return {inPlaceFiles_, inPlaceBytes_};
}

void CLoggedErrors::NoteTruncation(int level, const std::string& text) {
  // The restore coordinator's words on the truncation (its idle pass): it
  // names each table before its request, then logs the request's outcome.
  static const std::string kSkipped = "Not truncating tables as ";
  static const std::string kTable = "Truncating table ";
  static const std::string kTruncated = "Successfully truncated table ";
  static const std::string kLeftTable = "Table ";
  static const std::string kLeftAsItWas = " is left as it was: ";
  const size_t leftAsItWas = text.find(kLeftAsItWas);
  if (level == 0 && text.rfind(kLeftTable, 0) == 0 && leftAsItWas != std::string::npos) {
    // "Table <keyspace>:<table> is left as it was: <why>".
    std::string table = text.substr(kLeftTable.size(), leftAsItWas - kLeftTable.size());
    const size_t colon = table.find(':');
    if (colon != std::string::npos) table[colon] = '.';
    if (table.find(' ') == std::string::npos) truncation_.leftOut.push_back(table);
  } else if (level == 0 && Has(text, "All nodes completed data restore. Truncating the tables")) {
    if (truncation_.state.empty()) truncation_.state = "started";
  } else if (level == 0 && text.rfind(kSkipped, 0) == 0) {
    if (truncation_.state.empty()) truncation_.state = "skipped: " + text.substr(kSkipped.size());
  } else if (level == 0 && text.rfind(kTable, 0) == 0) {
    // "Truncating table <keyspace>:<table>": Cassandra's names hold no ":".
    truncating_ = text.substr(kTable.size());
    const size_t colon = truncating_.find(':');
    if (colon != std::string::npos) truncating_[colon] = '.';
  } else if (level == 0 && (text.rfind(kTruncated, 0) == 0 || text == "table does not exist")) {
    // A table that does not exist holds no rows: as good as truncated.
    truncation_.truncated.push_back(
        text == "table does not exist" ? truncating_ : text.substr(kTruncated.size()));
    truncating_.clear();
  } else if (level == -1 && text.rfind(kTruncateFailed, 0) == 0) {
    // "Failed to truncate table <keyspace>.<table>. Error: <error>,
    // Response: <reply>": the why starts after the table's name.
    std::string table = truncating_;
    std::string why = TqHarness::CErrorText::Readable(WithoutLocations(text));
    const std::string named = std::string(kTruncateFailed) + table + ". ";
    if (!table.empty() && why.rfind(named, 0) == 0) {
      why = why.substr(named.size());
    } else {
      table = "a table";
    }
    for (char& c : why) c = c == '\n' ? ' ' : c;
    truncation_.failed.emplace_back(table, why);
    truncating_.clear();
  }
}

void CLoggedErrors::OnTruncation(std::function<void(const TruncationRecord&)> record) {
  std::lock_guard<std::mutex> lock(mutex_);
  onTruncation_ = std::move(record);
}

std::vector<std::string> CLoggedErrors::Causes() {
  std::vector<std::string> causes;
  std::set<std::string> seen;
  std::set<std::string> leftOut;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    leftOut = leftOut_;
  }
  // "<...>/<keyspace>/<table>/<stored>-<component>": a stored item a line
  // names.
  static const std::regex kItem(R"(/([^/ ]+)/([^/ ]+)/([a-z]{2}-[0-9]+-big)-[^/ :]+)");
  for (const std::string& line : Lines()) {
    if (!ExplainsFailure(line)) continue;
    std::smatch item;
    if (line.rfind(kLeftOutText, 0) != 0 && std::regex_search(line, item, kItem) &&
        leftOut.count(item[1].str() + "/" + item[2].str() + "/" + item[3].str()) != 0) {
      // Its SSTable's line says it, naming the SSTable once.
      continue;
    }
    // One line per reason: a stream that retries an item, and the task that
    // then fails, log the same reason after their own words.
    const size_t colon = line.find(": ");
    if (seen.insert(colon == std::string::npos ? line : line.substr(colon + 2)).second) {
      causes.push_back(line);
    }
  }
  return causes;
}

bool CLoggedErrors::ExplainsFailure(const std::string& line) {
  if (Routine(line)) return false;
  for (const std::string& text : SystemTexts()) {
    if (Has(line, text.c_str())) return true;
  }
  for (const char* part :
       {"checksum", "SHA-256", "failed to restore", "Failed to restore", kLeftOutText,
        "could not start", "Cannot start", "cannot start",
        // A table not truncated, not reloaded or not loaded.
        kTruncateFailed, "Failed to refresh the keyspaces", "Failed to reload Cassandra tables",
        "Execution of sstableloader failed", "Failed to change permissions on required directory",
        // A node or a task that failed.
        "Failed to bring up Cassandra", "Cassandra is still stopped on",
        "failed to start: nothing is loaded", "failed to initialize", "Failed to launch agent"}) {
    if (Has(line, part)) return true;
  }
  // "Task <n> failed on stream <n> of node <node>: <why>"
  return line.rfind("Task ", 0) == 0 && Has(line, " failed on stream ");
}

bool CLoggedErrors::Routine(const std::string& line) {
  // The SSL checks of a node whose Cassandra answers without the setting,
  // registry values read with their default, and the check whether
  // Cassandra runs in a container where no docker daemon runs.
  for (const char* part :
       {"Failed to check if SSL is disabled for ", "Failed to read the registry value",
        "Unable to fetch registry value name"}) {
    if (line.find_first_not_of(' ') == line.find(part)) return true;
  }
  return Has(line, "Cannot connect to the Docker daemon");
}

}  // namespace TqCass
