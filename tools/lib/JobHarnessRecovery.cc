// The job harness's records of running and interrupted jobs, and what it
// reclaims after them.

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>

#include "platform/base/FXErrorUtil.h"
#include "platform/index/ArchiveStore.h"
#include "platform/index/IndexCatalog.h"
#include "platform/runner/JobRecordStore.h"
#include "tools/lib/JobHarness.h"
#include "tools/lib/LeftoverRecovery.h"

namespace TqHarness {

namespace fs = std::filesystem;

namespace {

// A file left by a rewrite that did not finish: "<name>.tmp.<pid>.<n>"
// beside a file replaced whole, or "<folder>/.tmp-XXXXXX", a piece being
// written.
bool IsTemporary(const std::string& name) {
  return name.rfind(".tmp-", 0) == 0 || name.find(".tmp.") != std::string::npos;
}

int RemoveTemporariesIn(const std::string& folder) {
  int removed = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const auto& entry = *it;
    std::error_code e;
    if (entry.is_regular_file(e) && IsTemporary(entry.path().filename().string()) &&
        fs::remove(entry.path(), e)) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace

CQiError CJobHarness::RecordStart(const TqRunner::JobSpec& spec) const {
  TqRunner::CJobRecordStore store(spec.recordsDirectory.empty() ? SuiteHome() + "/Jobs"
                                                                : spec.recordsDirectory);
  TqRunner::JobResult record;
  // A rerun keeps what the earlier run recorded, and the record counts this
  // run already: a run killed before its end leaves the right number.
  if (store.Read(spec.jobId, record).IsError()) {
    record = TqRunner::JobResult();
    record.attempt = 1;
  } else {
    record.attempt += 1;
  }
  record.jobId = spec.jobId;
  record.jobType = spec.jobType;
  record.status = TqRunner::kJobRunning;
  record.error.clear();
  // This run's job manager state comes as the run delivers it.
  record.referenceTime = 0;
  record.startTime = static_cast<int64_t>(std::time(nullptr));
  record.endTime = 0;
  CQiError error = store.Write(record);
  if (error.IsError()) {
    return FXErrorUtil::Restate(FXLOC, error,
                                "Cannot record the start of job " + std::to_string(spec.jobId));
  }
  return CQiError();
}

CQiError CJobHarness::HoldEndRecordRoom(TqRunner::JobSpec& spec) const {
  const std::string folder =
      spec.recordsDirectory.empty() ? SuiteHome() + "/Jobs" : spec.recordsDirectory;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return FXErrorUtil::ErrorErrNo(FXLOC, ec.value(), "Cannot create the job records folder %s",
                                   folder.c_str());
  }
  // One run at a time holds the home's lock: a room there now is one a
  // killed run left.
  const std::string suffix = ".end-room";
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      std::filesystem::remove(it->path(), ec);
    }
  }
  const std::string room = folder + "/" + std::to_string(spec.jobId) + suffix;
  const int fd = ::open(room.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot make %s", room.c_str());
  }
  const int failed = ::posix_fallocate(fd, 0, static_cast<off_t>(kEndRecordRoom));
  ::close(fd);
  if (failed != 0) {
    ::unlink(room.c_str());
    if (failed != ENOSPC) {
      return FXErrorUtil::ErrorErrNo(FXLOC, failed,
                                     "Cannot hold room for the end of job %lld in %s",
                                     static_cast<long long>(spec.jobId), room.c_str());
    }
    struct statvfs fs {};
    const unsigned long long available =
        ::statvfs(folder.c_str(), &fs) == 0
            ? static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize
            : 0;
    return FXErrorUtil::ErrorWin32(
        FXLOC, 112,
        "Not enough free space to run job %lld: it holds %llu MB for the record of its end; %s "
        "has %llu KB free",
        static_cast<long long>(spec.jobId), static_cast<unsigned long long>(kEndRecordRoom >> 20),
        folder.c_str(), available >> 10);
  }
  spec.endRecordRoom = room;
  return CQiError();
}

CQiError CJobHarness::MarkJobFailed(int64_t jobId, const std::string& reason, bool* dataCompleted) {
  if (dataCompleted) *dataCompleted = false;
  TqRunner::CJobRecordStore store(SuiteHome() + "/Jobs");
  TqRunner::JobResult record;
  CQiError error = store.Read(jobId, record);
  if (error.IsError()) return error;
  const bool backupCompleted = record.jobType == "backup" && record.referenceTime > 0;
  record.status = backupCompleted ? PHASE_COMPLETE_WITH_WARNINGS : PHASE_FAILED;
  record.error = backupCompleted
                     ? reason +
                           " after its backup phase completed: its post-backup cleanup did "
                           "not finish"
                     : reason;
  if (dataCompleted) *dataCompleted = backupCompleted;
  if (record.endTime == 0) record.endTime = static_cast<int64_t>(std::time(nullptr));
  error = store.Write(record);
  if (error.IsError()) return error;
  CIndexCatalog catalog(CIndexCatalog::PathUnder(SuiteHome()));
  error = catalog.Open();
  if (!error.IsError()) {
    SJobRecord row;
    bool found = false;
    error = catalog.GetJob(jobId, row, found);
    if (!error.IsError() && found) {
      error = catalog.SetJobStatus(jobId, TqRunner::PhaseStatusName(record.status), record.endTime);
    }
  }
  return error;
}

CQiError CJobHarness::ReclaimOrphans(int64_t jobId, int& removed) const {
  removed = 0;
  const std::string root = CArchiveStore::RootUnder(SuiteHome());
  const std::string folder = root + "/" + std::to_string(jobId);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return CQiError();
  CIndexCatalog catalog(CIndexCatalog::PathUnder(SuiteHome()));
  CQiError error = catalog.Open();
  if (error.IsError()) return error;
  std::vector<SFileRecord> records;
  error = catalog.ListFileRecords(jobId, records);
  if (error.IsError()) return error;
  std::set<std::string> named;
  for (const auto& record : records) {
    if (!record.content.empty()) named.insert(fs::path(record.content).lexically_normal().string());
  }
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code e;
    if (!it->is_regular_file(e)) continue;
    const std::string relative = fs::relative(it->path(), root, e).lexically_normal().string();
    if (e || named.count(relative) != 0) continue;
    if (fs::remove(it->path(), e)) ++removed;
  }
  return CQiError();
}

CQiError CJobHarness::RecoverInterrupted(std::vector<InterruptedJob>& recovered) {
  recovered.clear();
  TqRunner::CJobRecordStore store(SuiteHome() + "/Jobs");
  // Temporary files of records, the home's state and the cluster's
  // description whose rewrite was cut short.
  RemoveTemporariesIn(store.GetDirectory());
  RemoveTemporariesIn(home_);
  if (!state_.clusterFile.empty()) {
    RemoveTemporariesIn(fs::path(state_.clusterFile).parent_path().string());
  }
  // Two passes: every job's repairs (placed files, restore settings,
  // token takeovers) before any node is started for any job, since a start
  // loads whatever lies in the node's data folders, a newer job's placed
  // files too.
  struct SPending {
    InterruptedJob job;
    bool killed = false;
  };
  std::vector<SPending> pending;
  for (int64_t id : store.List()) {
    TqRunner::JobResult record;
    if (store.Read(id, record).IsError()) continue;
    CLeftoverRecovery leftovers(SuiteHome(), state_);
    if (record.status != TqRunner::kJobRunning) {
      // A restore that ended stopped, failed or with errors put right what it
      // had placed at its end; a run cut short there left its journals
      // unsettled, and they say what was loaded, or left restore settings
      // live or nodes stopped. A completed job keeps everything.
      if (record.jobType != "restore" || record.status == PHASE_COMPLETE) continue;
      SPending ended;
      ended.job.jobId = id;
      ended.job.ended = true;
      leftovers.RecoverEndedBeforeStarts(ended.job);
      pending.push_back(ended);
      continue;
    }
    SPending killed;
    killed.killed = true;
    killed.job.jobId = id;
    CQiError error = ReclaimOrphans(id, killed.job.orphansRemoved);
    if (error.IsError()) return error;
    leftovers.RecoverBeforeStarts(killed.job);
    pending.push_back(killed);
  }
  int notRemoved = 0;
  for (const SPending& one : pending) notRemoved += one.job.placedFilesNotRemoved;
  for (SPending& one : pending) {
    CLeftoverRecovery leftovers(SuiteHome(), state_);
    leftovers.KeepNodesStopped(notRemoved);
    InterruptedJob& job = one.job;
    if (!one.killed) {
      leftovers.StartStoppedNodes(job);
      if (job.restoreTemporariesRemoved + job.placedFilesRemoved + job.restoredSegmentsRemoved +
                  job.placedFilesNotRemoved >
              0 ||
          !job.nodesKeptStopped.empty() || !job.settingsPutBack.empty() ||
          !job.settingsNotPutBack.empty() || !job.nodesStarted.empty() ||
          !job.nodesNotStarted.empty() || !job.segmentsNotRemoved.empty() ||
          !job.placedFilesKept.empty() || !job.journalsDamaged.empty() ||
          !job.placedFilesUnsure.empty() || !job.tokensPutBack.empty() ||
          !job.tokensNotPutBack.empty() || !job.removalsFinished.empty() ||
          !job.removalsNotFinished.empty() || !job.removalsWhileRunning.empty() ||
          !job.removalsUndone.empty() || !job.takeoversHeld.empty()) {
        recovered.push_back(job);
      }
      continue;
    }
    CQiError error = leftovers.RecoverStartsAndRest(job);
    if (error.IsError()) return error;
    // Marked last: a run cut short before this point leaves the job
    // running, and the next one puts it right again from the start.
    error = MarkJobFailed(job.jobId, "interrupted", &job.dataCompleted);
    if (error.IsError()) return error;
    recovered.push_back(job);
  }
  return CQiError();
}

void CJobHarness::RecoverPlacedFiles(InterruptedJob& job) const {
  CLeftoverRecovery(SuiteHome(), state_).RecoverEndedRestore(job);
}

CQiError CJobHarness::CheckFreeSpace(uint64_t bytesNeeded, const char* what) const {
  return CheckFreeSpaceAt(home_, bytesNeeded, what);
}

CQiError CJobHarness::CheckFreeSpaceAt(const std::string& folder, uint64_t bytesNeeded,
                                       const char* what) {
  // A home not made yet goes on the file system of the folder it will be
  // made in.
  std::error_code ec;
  std::filesystem::path measured = std::filesystem::absolute(folder, ec);
  if (ec) measured = folder;
  while (!std::filesystem::exists(measured, ec) && measured.has_relative_path()) {
    measured = measured.parent_path();
  }
  const std::string named = measured.string();
  struct statvfs fs {};
  if (::statvfs(named.c_str(), &fs) != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot find the free space of %s", named.c_str());
  }
  const unsigned long long available =
      static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_frsize);
  if (bytesNeeded + kSpareSpace > available || bytesNeeded > available) {
    // The room kept free is part of what is asked for, and said so.
    return FXErrorUtil::ErrorWin32(
        FXLOC, 112,
        "Not enough free space for %s: about %llu MB, plus %llu MB kept free, %llu MB in all; %s "
        "has %llu MB free",
        what, static_cast<unsigned long long>(bytesNeeded >> 20),
        static_cast<unsigned long long>(kSpareSpace >> 20),
        static_cast<unsigned long long>((bytesNeeded + kSpareSpace) >> 20), named.c_str(),
        available >> 20);
  }
  return CQiError();
}

}  // namespace TqHarness
