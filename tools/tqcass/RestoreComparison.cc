#include "tools/tqcass/RestoreComparison.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXPath.h"
#include "platform/index/Sha256.h"
#include "sim/lib/SimDockerWorld.h"
#include "tools/lib/ErrorText.h"
#include "tools/lib/ProgressReporter.h"
#include "tools/tqcass/RestoreChecks.h"
#include "tools/tqcass/RestoreScope.h"

namespace TqCass {

std::vector<std::string> NormalDataDirs(const std::vector<std::string>& dataDirs) {
  std::vector<std::string> normal;
  for (const std::string& dir : dataDirs) {
    const std::string plain = FXPath::Normal(dir);
    normal.push_back(plain.empty() ? dir : plain);
  }
  return normal;
}

std::map<std::string, std::string> NodeFoldersOnHost(
    const std::string& dockerWorld, const std::vector<TqHarness::HarnessNode>& nodes,
    const std::string& folder) {
  TqSim::SimDockerWorld world;
  std::string error;
  const bool inContainers = !dockerWorld.empty() && world.Load(dockerWorld, error);
  std::map<std::string, std::string> onHost;
  for (const TqHarness::HarnessNode& node : nodes) {
    std::string& host = onHost[node.name];
    host = folder;
    const TqSim::SimDockerContainer* container =
        inContainers ? world.Mounting(node.confDir) : nullptr;
    if (container != nullptr) TqSim::SimDockerWorld::HostPath(*container, folder, host);
  }
  return onHost;
}

namespace fs = std::filesystem;

namespace {

// How often a long comparison says how far it got.
constexpr std::chrono::seconds kProgressEvery(5);

}  // namespace

CQiError CRestoreComparison::Collect(const RestorePlan& plan,
                                     const std::vector<TqHarness::HarnessNode>& nodes,
                                     const TargetOf& targetOf, bool skipSystem) {
  // The backups the restore read: those of the backup job's cycle up to its
  // end (or the point in time), as the restore's browse takes them.
  const RestoreScope scope = RestoreScopeOf(store_.Catalog(), plan.backupJob, plan.toTime);
  if (!scope.found) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1168, "Backup job %lld is not in the index catalog",
                                   static_cast<long long>(plan.backupJob));
  }
  // Every item the restore brought back: of each path the newest job's
  // version, every distinct SSTable of a table once (under the name the
  // restore was given it by, when a newer SSTable holds its own).
  return store_.ForEachCycleItem(scope.jobs, [&](const SStoredItem& item) {
    if (item.isDirectory) return CQiError();
    for (const TqHarness::HarnessNode& node : nodes) {
      const std::string target = targetOf(node.name);
      if (target.empty()) continue;
      for (const std::string& dataDir : NormalDataDirs(node.dataDirs)) {
        const fs::path relative = fs::path(item.sourcePath).lexically_relative(dataDir);
        std::vector<std::string> parts(relative.begin(), relative.end());
        // <keyspace>/<table>-<id>/[snapshots/<name>/ or backups/]<file>
        if (parts.size() < 3 || parts[0] == ".." || (skipSystem && parts[0] == "system")) {
          continue;
        }
        const std::string name = item.storedPath.empty()
                                     ? parts.back()
                                     : item.headerPath.substr(item.headerPath.rfind('/') + 1);
        const std::string table = parts[1].substr(0, parts[1].rfind('-'));
        if (SSTableComponentOf(name).empty() || !PlanSelects(plan, parts[0], table)) continue;
        expected_[node.name + "/" + parts[0] + "/" + parts[1] + "/" + name] =
            SExpectedCopy{target, parts[0], parts[1], table, name, item};
      }
    }
    return CQiError();
  });
}

void CRestoreComparison::Compare(const FolderOf& folderOf, const Candidates& candidates) {
  std::map<std::string, SFolder> folders;
  const auto start = std::chrono::steady_clock::now();
  auto said = start;
  size_t compared = 0;
  for (const auto& entry : expected_) {
    const SExpectedCopy& copy = entry.second;
    const std::string key = folderOf(copy);
    auto folder = folders.find(key);
    if (folder == folders.end()) {
      folder = folders.emplace(key, ListFolder(copy, candidates)).first;
    }
    notPermitted_.clear();
    if (Match(folder->second, copy, SSTableComponentOf(copy.name))) {
      ++files_;
      bytes_ += copy.item.size;
      matchedCopies_.insert(&copy);
    } else if (!notPermitted_.empty()) {
      unreadable_.emplace_back(&copy, notPermitted_);
      unreadableCopies_.insert(&copy);
    } else {
      unmatched_.push_back(&copy);
    }
    ++compared;
    const auto now = std::chrono::steady_clock::now();
    if (now - said >= kProgressEvery) {
      said = now;
      std::fprintf(stderr, "tqcass: verify: %zu of %zu files compared, %lld s\n", compared,
                   expected_.size(),
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::seconds>(now - start).count()));
      std::fflush(stderr);
    }
  }
}

CRestoreComparison::SFolder CRestoreComparison::ListFolder(const SExpectedCopy& copy,
                                                           const Candidates& candidates) const {
  SFolder folder;
  for (const std::string& path : candidates(copy)) {
    SCandidate file;
    file.path = path;
    file.name = fs::path(path).filename().string();
    file.component = SSTableComponentOf(file.name);
    std::error_code ec;
    file.size = fs::file_size(path, ec);
    // A file gone meanwhile is no candidate.
    if (ec || file.component.empty()) continue;
    const size_t index = folder.files.size();
    folder.byName[file.name].push_back(index);
    folder.byKind[{file.component, file.size}].insert(index);
    folder.files.push_back(std::move(file));
  }
  return folder;
}

bool CRestoreComparison::Take(SFolder& folder, size_t index, const SExpectedCopy& copy) {
  SCandidate& file = folder.files[index];
  if (file.matched) return false;
  const CQiError error = store_.VerifyItem(copy.item, file.path);
  if (error.IsError()) {
    if (TqHarness::CErrorText::NotPermitted(error)) {
      // Either side unread: the file is neither the copy nor another one.
      notPermitted_ = TqHarness::CErrorText::Describe(error);
      unverdicted_.insert(file.path);
    }
    return false;
  }
  file.matched = true;
  matched_.insert(file.path);
  matchedBy_[file.path] = &copy;
  folder.byKind[{file.component, file.size}].erase(index);
  for (const auto& digest : file.digests) folder.byDigest[digest].erase(index);
  return true;
}

bool CRestoreComparison::Match(SFolder& folder, const SExpectedCopy& copy,
                               const std::string& component) {
  const SStoredItem& item = copy.item;
  // An incomplete item cannot be read back, so no file holds its bytes.
  if (!item.complete || item.isDirectory) return false;
  // The copy under its own name: a restore keeps it unless the generation
  // is taken in the table.
  auto named = folder.byName.find(copy.name);
  if (named != folder.byName.end()) {
    for (size_t index : named->second) {
      const SCandidate& file = folder.files[index];
      if (file.size == item.size && Take(folder, index, copy)) return true;
    }
  }
  auto kind = folder.byKind.find({component, item.size});
  if (kind == folder.byKind.end() || kind->second.empty()) return false;
  if (item.pieces.empty() || item.pieces.front().pieceOffset != 0) {
    // Nothing to tell the files apart by (an empty file): the first that
    // holds its bytes. A file taken goes from the set, and the loop ends.
    for (size_t index : kind->second) {
      if (Take(folder, index, copy)) return true;
    }
    return false;
  }
  // Under another generation: the files of its component and size whose
  // first bytes have the digest of the item's first piece. Each file is
  // read for its digest once, not once for every copy of its size.
  const SFileRecord& first = item.pieces.front();
  if (folder.digested.insert({component, item.size, first.pieceLength}).second) {
    for (size_t index : kind->second) {
      std::string digest;
      const int fd = ::open(folder.files[index].path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        // A file this process may not read may be the copy's.
        const int err = errno;
        if (err == EACCES || err == EPERM) {
          notPermitted_ = "Failed to open " + folder.files[index].path + ": " + std::strerror(err);
          unverdicted_.insert(folder.files[index].path);
        }
        continue;
      }
      const bool read = CSha256::OfFileRange(fd, 0, first.pieceLength, digest);
      ::close(fd);
      if (!read) continue;
      const auto key = std::make_tuple(component, item.size, first.pieceLength, digest);
      folder.byDigest[key].insert(index);
      folder.files[index].digests.push_back(key);
    }
  }
  auto same = folder.byDigest.find({component, item.size, first.pieceLength, first.sha256});
  if (same == folder.byDigest.end()) return false;
  for (size_t index : same->second) {
    if (Take(folder, index, copy)) return true;
  }
  return false;
}

bool CRestoreComparison::PrintVerdict(int64_t jobId, const RestorePlan& plan,
                                      const std::string& onto,
                                      const CVerifyProblems& problems) const {
  const bool unread = !unreadable_.empty() || unreadCopies_ > 0;
  const bool verified = problems.Empty() && !unread && files_ > 0;
  // Nothing wrong with a file but what this process could not read: no
  // verdict either way (a job that did not complete says so below).
  const bool noVerdict = problems.OnlyJobStates() && unread;
  std::printf("job %lld: %d files (%s) restored from backup job %lld%s checked: %s\n",
              static_cast<long long>(jobId), files_,
              TqHarness::CProgressReporter::FormatBytes(static_cast<double>(bytes_)).c_str(),
              static_cast<long long>(plan.backupJob), onto.empty() ? "" : (" onto " + onto).c_str(),
              verified    ? "verified"
              : noVerdict ? "no verdict"
                          : "NOT verified");
  if (files_ == 0 && problems.Empty() && !unread) {
    std::printf("  no file of the backup was selected\n");
  }
  for (const std::string& note : notes_) std::printf("  %s\n", note.c_str());
  problems.Print();
  // What the restore placed on a node could not be read: no file there can
  // be told to be its.
  if (unreadCopies_ > 0) {
    std::string nodes;
    for (const auto& node : unreadRecords_) nodes += (nodes.empty() ? "" : ", ") + node.first;
    std::printf(
        "  could not read what the job placed on %s, no verdict on the %zu file%s it was to "
        "restore there (verify as a user who may read them):\n",
        nodes.c_str(), unreadCopies_, unreadCopies_ == 1 ? "" : "s");
    for (const auto& node : unreadRecords_) {
      std::printf("    %s: %s\n", node.first.c_str(), node.second.c_str());
    }
  }
  // What this process may not read is there: no verdict on it.
  if (!unreadable_.empty()) {
    std::printf(
        "  could not read %zu file%s, no verdict on %s (verify as a user who may read "
        "them):\n",
        unreadable_.size(), unreadable_.size() == 1 ? "" : "s",
        unreadable_.size() == 1 ? "it" : "them");
    for (size_t i = 0; i < unreadable_.size() && i < CVerifyProblems::kShown; ++i) {
      std::printf("    %s %s: %s\n", unreadable_[i].first->node.c_str(),
                  unreadable_[i].first->item.sourcePath.c_str(), unreadable_[i].second.c_str());
    }
    if (unreadable_.size() > CVerifyProblems::kShown) {
      std::printf("    (%zu more)\n", unreadable_.size() - CVerifyProblems::kShown);
    }
  }
  return verified;
}

void CRestoreComparison::SetAside(const SExpectedCopy& copy) {
  ++setAside_;
  Exclude(copy);
}

void CRestoreComparison::Exclude(const SExpectedCopy& copy) {
  if (matchedCopies_.erase(&copy) != 0) {
    --files_;
    bytes_ -= copy.item.size;
    return;
  }
  unmatched_.erase(std::remove(unmatched_.begin(), unmatched_.end(), &copy), unmatched_.end());
}

void CRestoreComparison::ExcludeLeftOut(const RestorePlan& plan) {
  for (const std::string& table : plan.leftOutTables) {
    const size_t dot = table.find('.');
    if (dot != std::string::npos) {
      leftOutTables_.emplace(table.substr(0, dot), table.substr(dot + 1));
    }
  }
  for (const auto& entry : expected_) {
    if (!IsLeftOut(entry.second)) continue;
    Exclude(entry.second);
    ++leftOut_;
  }
}

void CRestoreComparison::PrintLeftOut(const RestorePlan& plan) const {
  if (leftOut_ == 0) return;
  std::printf("  not compared: %s, left as %s (%d SSTable file%s of the backup not restored)\n",
              ListedNames(plan.leftOutTables, 10).c_str(),
              plan.leftOutTables.size() == 1 ? "it was" : "they were", leftOut_,
              leftOut_ == 1 ? "" : "s");
}

void CRestoreComparison::SetUnread(const SExpectedCopy& copy) {
  ++unreadCopies_;
  if (unreadableCopies_.count(&copy) != 0) return;
  if (matchedCopies_.erase(&copy) != 0) {
    --files_;
    bytes_ -= copy.item.size;
  } else {
    unmatched_.erase(std::remove(unmatched_.begin(), unmatched_.end(), &copy), unmatched_.end());
  }
}

void CRestoreComparison::AddUnreadRecords(const std::string& node, const std::string& why) {
  unreadRecords_.emplace(node, why);
}

void CRestoreComparison::PrintAllChecked(const TqRunner::JobResult& job, bool running,
                                         const CVerifyProblems& problems) const {
  if (job.Completed() || running || problems.Count() != 1 || !unmatched_.empty() ||
      !unreadable_.empty() || unreadCopies_ > 0 || !notes_.empty() || setAside_ > 0 ||
      files_ == 0) {
    return;
  }
  std::printf("  every file the job was to restore holds the backup's bytes (%d files, %s)\n",
              files_,
              TqHarness::CProgressReporter::FormatBytes(static_cast<double>(bytes_)).c_str());
}

}  // namespace TqCass
