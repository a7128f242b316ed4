#include "tools/lib/JobVerifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "platform/datamover/SSTableName.h"
#include "platform/index/ArchiveStore.h"
#include "platform/index/Sha256.h"
#include "platform/multinode/CollectFileEntry.h"
#include "tools/lib/ErrorText.h"
#include "tools/lib/FolderWalk.h"

namespace TqHarness {

namespace fs = std::filesystem;

namespace {

// Paths listed by the numbered collect files of one job results folder.
std::vector<std::string> CollectEntries(const std::string& folder, VerifyReport& report,
                                        const std::string& client) {
  static const std::regex kNumbered("Collect(Tot|Inc)[0-9]+\\.tqf");
  std::vector<std::string> names;
  CFolderWalk::List(
      folder,
      [&](const SFolderEntry& entry) {
        const std::string name = entry.path.filename().string();
        if (entry.IsRegularFile() && std::regex_match(name, kNumbered)) names.push_back(name);
      },
      [&](const std::string& path, const std::string& reason) {
        report.skipped.push_back({client, path, reason});
      });
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      // A flat collect file that was never split keeps its own name (the
      // first numbered name) and its "<item>|<size>" lines.
      MultiNodeBackupOps::CCollectFileEntry entry;
      if (MultiNodeBackupOps::CCollectFileEntry::ParseNumberedLine(line, entry).IsError() &&
          MultiNodeBackupOps::CCollectFileEntry::ParseFlatLine(line, entry).IsError()) {
        report.problems.push_back({client, name, "unreadable collect-file line: " + line});
        continue;
      }
      ++report.collectEntries;
      paths.push_back(entry.path);
    }
  }
  return paths;
}

// For an SSTable file of a table's snapshot (<table>/snapshots/<name>/<file>)
// or backups folder (<table>/backups/<file>) that is gone: the table's own
// file of that name when it exists, else "". Only an SSTable's component is
// a hard link of the table's file; a snapshot's manifest.json or schema.cql
// is its own, and a restore may place a newer one of that name in the table.
// A file of that name may be another SSTable too (a restore renumbers what
// it places): the caller compares with it only while the bytes agree.
std::string LiveTwin(const std::string& path) {
  const fs::path file(path);
  TqDataMover::SSSTableName name;
  if (!TqDataMover::SSSTableName::Parse(file.filename().string(), name)) return std::string();
  fs::path table;
  if (file.parent_path().filename() == "backups") {
    table = file.parent_path().parent_path();
  } else if (file.parent_path().parent_path().filename() == "snapshots") {
    table = file.parent_path().parent_path().parent_path();
  } else {
    return std::string();
  }
  const fs::path twin = table / file.filename();
  std::error_code ec;
  return fs::is_regular_file(twin, ec) ? twin.string() : std::string();
}

// Whether `path` still holds the file `item` was read from: its size, its
// modification time (to the second) and the digest of its first piece are
// the stored ones. One that differs in any is another file put under the
// name since (a restore's SSTable under the same generation, say).
bool StillStoredFile(const SStoredItem& item, const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != item.size) {
    return false;
  }
  if (item.pieces.empty() || item.pieces.front().pieceOffset != 0) return true;
  const SFileRecord& first = item.pieces.front();
  if (first.modifyTime != 0 && first.modifyTime != static_cast<int64_t>(st.st_mtime)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  std::string digest;
  const bool read = CSha256::OfFileRange(fd, 0, first.pieceLength, digest);
  ::close(fd);
  return !read || digest == first.sha256;
}

}  // namespace

std::vector<CleanupState> CJobVerifier::CleanupStateOf(int64_t jobId) const {
  const std::string prefix = std::to_string(state_.subclientId) + "TQsnapshot";
  std::vector<CleanupState> states;
  for (const HarnessNode& node : state_.nodes) {
    CleanupState cleanup;
    cleanup.client = node.name;
    const auto skipped = [&cleanup](const std::string& path, const std::string& reason) {
      cleanup.skipped.push_back(path + ": " + reason);
    };
    for (const std::string& dataDir : node.dataDirs) {
      CFolderWalk::Walk(
          dataDir,
          [&](const SFolderEntry& entry) {
            if (entry.IsFolder() && entry.path.filename().string().rfind(prefix, 0) == 0 &&
                entry.path.parent_path().filename() == "snapshots") {
              ++cleanup.snapshotsLeft;
            }
          },
          skipped);
    }
    const std::string folder =
        suiteHome_ + "/" + node.name + "/JobResults/" + std::to_string(jobId);
    VerifyReport listed;
    for (const std::string& path : CollectEntries(folder, listed, node.name)) {
      std::error_code ec;
      const fs::file_status status = fs::symlink_status(path, ec);
      if (status.type() == fs::file_type::directory) continue;
      ++cleanup.listedFiles;
      if (status.type() == fs::file_type::not_found) ++cleanup.listedGone;
    }
    for (const VerifyProblem& entry : listed.skipped) skipped(entry.path, entry.text);
    std::ifstream notDeleted(folder + "/FilesToCleanup.tqf", std::ios::binary);
    std::string line;
    while (std::getline(notDeleted, line)) {
      if (!line.empty()) cleanup.notDeleted.push_back(line);
    }
    std::error_code ec;
    cleanup.infoFileLeft = fs::exists(folder + "/CassandraCleanupInfoFile", ec);
    states.push_back(cleanup);
  }
  return states;
}

std::vector<std::string> CJobVerifier::SnapshotFiles(const CHarnessState& state, int64_t jobId,
                                                     std::vector<VerifyProblem>* skipped) {
  const std::string snapshot =
      std::to_string(state.subclientId) + "TQsnapshot" + std::to_string(jobId);
  std::vector<std::string> files;
  for (const HarnessNode& node : state.nodes) {
    for (const std::string& dataDir : node.dataDirs) {
      CFolderWalk::Walk(
          dataDir,
          [&](const SFolderEntry& entry) {
            if (!entry.IsRegularFile()) return;
            if (entry.path.parent_path().filename() == snapshot &&
                entry.path.parent_path().parent_path().filename() == "snapshots") {
              files.push_back(entry.path.string());
            }
          },
          [&](const std::string& path, const std::string& reason) {
            if (skipped) skipped->push_back({node.name, path, reason});
          });
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string CJobVerifier::NotCompleted(const TqRunner::JobResult& job, bool interrupted) {
  if (interrupted) {
    return "the job was interrupted: its run was stopped at once or killed before it recorded "
           "its end";
  }
  if (job.status == TqRunner::kJobRunning) {
    // Recorded as running while a run holds the home: it has not ended.
    return "the job is still running: verify it once it has ended";
  }
  return std::string("the job ended ") + TqRunner::PhaseStatusName(job.status);
}

CQiError CJobVerifier::Verify(const TqRunner::JobResult& job, VerifyReport& report,
                              bool interrupted) const {
  report = VerifyReport();
  report.jobId = job.jobId;
  CArchiveStore store(suiteHome_);
  CQiError error = store.Open();
  if (error.IsError()) return error;
  SJobRecord record;
  bool found = false;
  error = store.Catalog().GetJob(job.jobId, record, found);
  if (error.IsError()) return error;
  report.level = found ? record.level : 0;
  report.kind = found ? record.kind : "";
  if (!job.Completed()) {
    report.problems.push_back({"", "", NotCompleted(job, interrupted)});
  }
  std::vector<SStoredItem> items;
  error = store.ListItems(job.jobId, items);
  if (error.IsError()) return error;
  report.storedItems = static_cast<int>(items.size());

  std::set<std::string> verified;
  auto check = [&](const std::string& client, const std::string& path) {
    if (!verified.insert(path).second) return;
    std::vector<SStoredItem> stored;
    CQiError e = store.FindItemsBySource(job.jobId, path, stored);
    if (e.IsError() || stored.empty()) {
      report.problems.push_back({client, path, "not in the index"});
      return;
    }
    std::error_code ec;
    const bool onDisk = fs::exists(path, ec);
    // A snapshot or backups file that the cleanup removed was a hard link of
    // its table's SSTable: compared with that file when it is still there.
    const std::string twin = onDisk ? std::string() : LiveTwin(path);
    for (const SStoredItem& item : stored) {
      if (!item.complete) {
        report.problems.push_back({client, path, "stored incomplete: " + item.problem});
        continue;
      }
      if (item.isDirectory) continue;
      const auto readBack = [&] {
        return store.ReadItem(item, [](uint64_t, const char*, size_t) { return CQiError(); });
      };
      bool replaced = false;
      if (onDisk) {
        e = store.VerifyItem(item, path);
        // Another file under the name is no difference of the backup's:
        // the item is read back against its checksums instead.
        if (e.IsError() && !CErrorText::NotPermitted(e) && !StillStoredFile(item, path)) {
          replaced = true;
          e = readBack();
        }
      } else if (!twin.empty()) {
        // The twin is the same file only while it holds the item's bytes: a
        // later restore may have placed another SSTable under that name. Of
        // another file the item is read back against its checksums instead.
        e = store.VerifyItem(item, twin);
        if (!e.IsError()) {
          ++report.filesMatchedLive;
        } else if (!CErrorText::NotPermitted(e)) {
          e = readBack();
        }
      } else {
        e = readBack();
      }
      if (CErrorText::NotPermitted(e)) {
        // There, but not readable by this process: no verdict on it.
        report.unreadable.push_back({client, path, CErrorText::Describe(e)});
        continue;
      }
      if (e.IsError()) {
        report.problems.push_back({client, path, CErrorText::Describe(e)});
        continue;
      }
      ++report.filesChecked;
      if (!onDisk) ++report.filesGone;
      if (replaced) ++report.filesReplaced;
      report.bytesChecked += item.size;
    }
  };

  for (const HarnessNode& node : state_.nodes) {
    const std::string folder =
        suiteHome_ + "/" + node.name + "/JobResults/" + std::to_string(job.jobId);
    for (const std::string& path : CollectEntries(folder, report, node.name)) {
      check(node.name, path);
    }
  }

  if (report.level == TQBkpLevel_Full && report.kind != "log") {
    for (const std::string& file : SnapshotFiles(state_, job.jobId, &report.skipped)) {
      ++report.snapshotFiles;
      if (verified.count(file) == 0) {
        report.problems.push_back({"", file, "snapshot file not stored"});
      }
    }
  }
  return CQiError();
}

}  // namespace TqHarness
