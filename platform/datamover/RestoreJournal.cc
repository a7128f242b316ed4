/*
 * Writes and reads the restore journals kept in a results folder. Each stream keeps its own
 * "placed.<n>.journal", opened lazily by Append, which takes "K", "T" and "P" lines. A shared file
 * named by kLoadingName is reopened by AppendLoading for each "L", "D", "K" or "G" line. A line is
 * a kind letter, a tab and a value, and each write is flushed with fdatasync before success is
 * returned. Read collects both kinds of file of a folder into an SContent, hands "P" lines to a
 * callback and records every line it cannot read.
 */
#include "platform/datamover/RestoreJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXPath.h"
#include "platform/base/QiDirectory.h"
#include "platform/log/LogWriter.h"

namespace TqDataMover {

namespace {

// PlacedName joins these around a stream number: 3 gives "placed.3.journal".
constexpr const char* kPlacedPrefix = "placed.";
constexpr const char* kJournalSuffix = ".journal";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A path a journal line can carry: absolute, one line.
bool Writable(const std::string& path) {
  // A journal line must hold an absolute path with no line break, because a newline inside it
  // would split the line in two.
  return !path.empty() && path[0] == '/' && path.find_first_of("\n\r") == std::string::npos;
}

// Loops until all of `text` is written, since write may write only part of it, and retries when
// interrupted by a signal. fdatasync then makes the line durable before success is returned.
CQiError AppendDurably(int fd, const std::string& path, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to write the journal %s", path.c_str());
    }
    done += static_cast<size_t>(n);
  }
  if (fdatasync(fd) != 0) {
    int err = errno;
    return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to flush the journal %s", path.c_str());
  }
  return CQiError::Success();
}

// Accepts only a non-empty name made of letters, digits and "_".
bool IsKeyspaceName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}

bool ParseNumber(const std::string& text, uint64_t& value) {
  // Allows only digits, so signs and spaces are refused. strtoull sets ERANGE on overflow, so
  // "18446744073709551616" gives false.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 10);
  return errno == 0 && end != nullptr && *end == '\0';
}

// Reads one whole line into `content`; false when it is of none of the
// journal's shapes (or a path holds "..").
bool ReadLine(const std::string& line, CRestoreJournal::SContent& content,
              const CRestoreJournal::PlacedFn& onPlaced) {
  // The shortest line is a kind letter, a tab and one character, as in "T\t/".
  if (line.size() < 3 || line[1] != '\t') return false;
  const std::string rest = line.substr(2);
  // A path of a "T", "L" or "D" line in its plain form ("" when it has none).
  const std::string normal = FXPath::Normal(rest);
  switch (line[0]) {
    case 'T':
      if (normal.empty()) return false;
      content.folders.insert(normal);
      return true;
    case 'L':
      if (normal.empty()) return false;
      content.loaded.insert(normal);
      return true;
    case 'D':
      if (normal.empty()) return false;
      content.dataDirectories.insert(normal);
      return true;
    case 'K':
      if (!IsKeyspaceName(rest)) return false;
      content.keyspaces.insert(rest);
      return true;
    case 'G': {
      const size_t tab = rest.find('\t');
      uint64_t generation = 0;
      if (tab == std::string::npos || !ParseNumber(rest.substr(0, tab), generation)) return false;
      const std::string directory = FXPath::Normal(rest.substr(tab + 1));
      if (directory.empty()) return false;
      // A later "G" line for the same directory replaces the earlier number.
      content.generations[directory] = generation;
      return true;
    }
    case 'U':
      // Older runs wrote "U" after a refused refresh. A refresh loads
      // table by table, so one refused part-way may have loaded some: the
      // "L" before it stands.
      return true;
    case 'P': {
      const size_t tab = rest.find('\t');
      if (tab == std::string::npos) return false;
      std::vector<uint64_t> numbers;
      const std::string id = rest.substr(0, tab);
      bool readable = true;
      // Parses the colon-separated numbers of the id. The `<=` lets an empty last field be parsed
      // and refused: "1:2:3:4" gives four numbers, while "1:2:3:" fails on its empty fourth field.
      for (size_t at = 0; readable && at <= id.size();) {
        size_t colon = id.find(':', at);
        if (colon == std::string::npos) colon = id.size();
        uint64_t value = 0;
        readable = ParseNumber(id.substr(at, colon - at), value);
        numbers.push_back(value);
        at = colon + 1;
      }
      if (!readable || numbers.size() != 4) return false;
      CRestoreJournal::SPlaced placed;
      placed.device = numbers[0];
      placed.inode = numbers[1];
      placed.size = numbers[2];
      placed.mtimeNs = numbers[3];
      placed.path = FXPath::Normal(rest.substr(tab + 1));
      if (placed.path.empty()) return false;
      // A placed file goes to the callback rather than straight into `content`; the two-argument
      // Read makes the callback append it to content.placed.
      onPlaced(placed);
      return true;
    }
    default:
      return false;
  }
}

void ReadOne(const std::string& path, CRestoreJournal::SContent& content,
             const CRestoreJournal::PlacedFn& onPlaced) {
  std::ifstream in(path);
  std::string line;
  size_t number = 0;
  // A last line without its end was cut short by a kill: it is not read.
  // Any other line that cannot be read means the journal is damaged: what
  // it named is not known.
  while (std::getline(in, line)) {
    ++number;
    // getline sets eof only when it reached the end without a newline, so that last line is
    // dropped.
    if (in.eof()) break;
    if (!ReadLine(line, content, onPlaced)) {
      content.damaged.push_back(path + ": line " + std::to_string(number));
      // What the line was, where its kind can still be read.
      const char kind = line.size() >= 2 && line[1] == '\t' ? line[0] : '?';
      const bool known = std::string("TPLDKGU").find(kind) != std::string::npos;
      content.loadsUnknown |= kind == 'L' || !known;
      content.runsUnknown |= kind == 'G' || !known;
    }
  }
  // bad() means a read error, not the end of the file.
  if (in.bad())
    content.damaged.push_back(path + ": a read failed after line " + std::to_string(number));
}

}  // namespace

std::string CRestoreJournal::PlacedName(int streamNumber) {
  return kPlacedPrefix + std::to_string(streamNumber) + kJournalSuffix;
}

CRestoreJournal::~CRestoreJournal() { Close(); }

// Only sets the paths: the folder and the file are created on the first Append.
void CRestoreJournal::Open(const std::string& folder, int streamNumber) {
  Close();
  folder_ = folder;
  path_ = FXPath::Join(folder, PlacedName(streamNumber));
}

// Clearing the noted sets makes a reopened journal note its folders and keyspaces again.
void CRestoreJournal::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  path_.clear();
  notedFolders_.clear();
  notedKeyspaces_.clear();
}

CQiError CRestoreJournal::Append(const std::string& text) {
  if (path_.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 6, "The restore journal is not open");
  // On first use the folder is created and the file opened for appending, and the descriptor is
  // then kept until Close.
  if (fd_ < 0) {
    CQiError error = CQiDirectory::Create(folder_.c_str(), true);
    if (error.IsError()) return error.Push(FXLOC);
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      int err = errno;
      return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to open the journal %s", path_.c_str());
    }
  }
  return AppendDurably(fd_, path_, text);
}

CQiError CRestoreJournal::NoteFolder(const std::string& folder, const std::string& keyspace) {
  // Each folder is noted once per open journal.
  if (notedFolders_.count(folder)) return CQiError::Success();
  if (!Writable(folder)) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "The folder [%s] cannot be journaled",
                                   folder.c_str());
  }
  // The keyspace first: a repair reads the folder's "T" line only within
  // the keyspaces noted. A name Cassandra would not make (not letters,
  // digits and "_") is not noted, and a repair keeps what lies in it.
  const bool newKeyspace = IsKeyspaceName(keyspace) && notedKeyspaces_.count(keyspace) == 0;
  if (!keyspace.empty() && !IsKeyspaceName(keyspace)) {
    TQLOG(-1, "The keyspace of %s is not noted (a repair keeps what is placed there)",
          folder.c_str());
  }
  // The "K" and "T" lines go out in one append, so one sync covers both and the keyspace line
  // comes first.
  CQiError error =
      Append((newKeyspace ? "K\t" + keyspace + "\n" : std::string()) + "T\t" + folder + "\n");
  if (error.IsError()) return error.Push(FXLOC);
  // Both sets are updated only after the append succeeded, so a failed note is written again on
  // the next call.
  if (newKeyspace) notedKeyspaces_.insert(keyspace);
  notedFolders_.insert(folder);
  return CQiError::Success();
}

CQiError CRestoreJournal::NotePlaced(const std::vector<SPlaced>& files) {
  std::string text;
  // Every path is checked before anything is written, so one bad path writes none of the batch. A
  // line looks like "P\t1:2:3:4\t/d/f", in the order ReadLine reads it back.
  for (const SPlaced& file : files) {
    if (!Writable(file.path)) {
      return FXErrorUtil::ErrorWin32(FXLOC, 87, "The file [%s] cannot be journaled",
                                     file.path.c_str());
    }
    text += "P\t" + std::to_string(file.device) + ":" + std::to_string(file.inode) + ":" +
            std::to_string(file.size) + ":" + std::to_string(file.mtimeNs) + "\t" + file.path +
            "\n";
  }
  // An empty list writes nothing and does not open the journal.
  if (text.empty()) return CQiError::Success();
  CQiError error = Append(text);
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

CQiError CRestoreJournal::NoteLoading(const std::string& folder, const std::string& dataDirectory) {
  return AppendLoading(folder, "L\t" + dataDirectory);
}

CQiError CRestoreJournal::NoteDataDirectory(const std::string& folder,
                                            const std::string& dataDirectory) {
  return AppendLoading(folder, "D\t" + dataDirectory);
}

CQiError CRestoreJournal::NoteKeyspace(const std::string& folder, const std::string& keyspace) {
  if (!IsKeyspaceName(keyspace)) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "The keyspace [%s] cannot be journaled",
                                   keyspace.c_str());
  }
  return AppendLoading(folder, "K\t" + keyspace);
}

CQiError CRestoreJournal::NoteGeneration(const std::string& folder,
                                         const std::string& dataDirectory, uint64_t generation) {
  if (!Writable(dataDirectory)) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "The data directory [%s] cannot be journaled",
                                   dataDirectory.c_str());
  }
  return AppendLoading(folder, "G\t" + std::to_string(generation) + "\t" + dataDirectory);
}

CQiError CRestoreJournal::AppendLoading(const std::string& folder, const std::string& line) {
  // `line` starts with its kind letter and a tab, so the value begins at index 2.
  const std::string value = line.substr(2);
  // A "K" or "G" line's value is checked by its writer.
  if (line[0] != 'K' && line[0] != 'G' && !Writable(value)) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "The data directory [%s] cannot be journaled",
                                   value.c_str());
  }
  CQiError error = CQiDirectory::Create(folder.c_str(), true);
  if (error.IsError()) return error.Push(FXLOC);
  const std::string path = FXPath::Join(folder, kLoadingName);
  // The loading journal is opened for each line and closed after it, so no descriptor stays open
  // between notes.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to open the journal %s", path.c_str());
  }
  error = AppendDurably(fd, path, line + "\n");
  // The descriptor is closed whether or not the write succeeded.
  close(fd);
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

void CRestoreJournal::Read(const std::string& folder, SContent& content) {
  Read(folder, content, [&content](const SPlaced& placed) { content.placed.push_back(placed); });
}

void CRestoreJournal::Read(const std::string& folder, SContent& content, const PlacedFn& onPlaced) {
  // The content is reset first, so a folder that cannot be opened yields an empty content.
  content = SContent();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) names.push_back(entry->d_name);
  closedir(dir);
  for (const std::string& name : names) {
    // rfind with position 0 tests whether the name starts with "placed.".
    const bool placed = name.rfind(kPlacedPrefix, 0) == 0 && EndsWith(name, kJournalSuffix);
    if (placed || name == kLoadingName) ReadOne(FXPath::Join(folder, name), content, onPlaced);
  }
}

}  // namespace TqDataMover
