/*
 * A process-wide registry, shared by the streams of all running restore jobs, that chooses the
 * final names of table files and remembers what each job wrote and placed. ClaimTableFile gives
 * every SSTable, keyed by job, folder, source and generation, one generation, moved past those
 * already in the folder and those this process has claimed there, so all components of one SSTable
 * share the same number. Folders and sources are turned into small numbers kept until no job holds
 * claims or taken generations. Every shared map is read and changed under mutex_; ForgetJob drops
 * a job's entries.
 */
#include "platform/datamover/RestoreTargets.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/FXErrorUtil.h"
#include "platform/datamover/SSTableName.h"
#include "platform/log/LogWriter.h"

namespace TqDataMover {

namespace {

// The SSTable generations of the files in `folder` (none when it does not
// exist yet), a number for each file. Only the numbers are kept: a folder of
// many SSTables is listed once per SSTable restored into it, by several
// streams at once.
CQiError ListGenerations(const std::string& folder, std::vector<int64_t>& generations) {
  // A folder that does not exist yet holds no generations.
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return CQiError::Success();
    // errno is saved before it is used to build the error.
    int err = errno;
    return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to list %s", folder.c_str());
  }
  while (dirent* entry = readdir(dir)) {
    size_t dashBefore = 0;
    size_t dashAfter = 0;
    int64_t generation = 0;
    // Entries that Locate does not recognise are skipped.
    if (SSSTableName::Locate(entry->d_name, dashBefore, dashAfter, generation)) {
      generations.push_back(generation);
    }
  }
  closedir(dir);
  return CQiError::Success();
}

// Whether `path` names anything (a dangling link included).
CQiError Exists(const std::string& path, bool& exists) {
  struct stat st {};
  // lstat does not follow a link, so a dangling link still counts as present.
  if (::lstat(path.c_str(), &st) == 0) {
    exists = true;
    return CQiError::Success();
  }
  // A path whose parent is not a folder counts as absent.
  if (errno == ENOENT || errno == ENOTDIR) {
    exists = false;
    return CQiError::Success();
  }
  int err = errno;
  return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to look for %s", path.c_str());
}

}  // namespace

// These two names may replace a copy already present instead of being refused.
bool CRestoreTargets::ReplacesEarlierCopy(const std::string& name) {
  return name == "manifest.json" || name == "schema.cql";
}

CRestoreTargets& CRestoreTargets::Instance() {
  // Made on first use and never deleted, so it stays usable until the process ends.
  static CRestoreTargets* targets = new CRestoreTargets();
  return *targets;
}

// A non-SSTable name keeps its name but is refused (error 80) when present, not written by this
// job and not one of the replaceable names. An SSTable is decided once per key, and every later
// component with that key gets the same generation.
CQiError CRestoreTargets::ClaimTableFile(int64_t jobId, const std::string& folder,
                                         const std::string& name, std::string& finalName,
                                         const std::string& source) {
  SSSTableName sstable;
  if (!SSSTableName::Parse(name, sstable)) {
    const std::string path = folder + "/" + name;
    bool exists = false;
    CQiError error = Exists(path, exists);
    if (error.IsError()) return error.Push(FXLOC);
    if (exists && !WrittenBy(jobId, path) && !ReplacesEarlierCopy(name)) {
      return FXErrorUtil::ErrorWin32(
          FXLOC, 80, "%s is already in the table folder; it is not overwritten", path.c_str());
    }
    finalName = name;
    return CQiError::Success();
  }
  std::tuple<int64_t, uint32_t, uint32_t, int64_t> key;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // numbers_ is shared, so the numbers are taken under the lock.
    key = std::make_tuple(jobId, NumberOf(folder), NumberOf(source), sstable.generation);
    auto decided = generations_.find(key);
    if (decided != generations_.end()) {
      finalName = sstable.WithGeneration(decided->second);
      return CQiError::Success();
    }
  }
  // The folder is listed without holding the lock, so that the streams of
  // other folders go on meanwhile; generations this process gave out are
  // taken from the claims below, under the lock.
  std::vector<int64_t> used;
  CQiError error = ListGenerations(folder, used);
  if (error.IsError()) return error.Push(FXLOC);
  std::lock_guard<std::mutex> lock(mutex_);
  // Another component of the SSTable may have been claimed meanwhile.
  auto decided = generations_.find(key);
  if (decided != generations_.end()) {
    finalName = sstable.WithGeneration(decided->second);
    return CQiError::Success();
  }
  // Numbers were given to the folder and source above, under the lock: a
  // ForgetJob meanwhile may have dropped them.
  key = std::make_tuple(jobId, NumberOf(folder), NumberOf(source), sstable.generation);
  // Adds the generations any job has claimed in this folder, which may not be on disk yet.
  for (const auto& claim : claimed_[std::get<1>(key)]) used.push_back(claim.second);
  int64_t generation = sstable.generation;
  // Source generation 5 with 3, 5 and 9 on disk and 12 claimed becomes 13; the floor of 0 keeps
  // the result at least 1.
  if (std::find(used.begin(), used.end(), generation) != used.end()) {
    generation = std::max<int64_t>(*std::max_element(used.begin(), used.end()), 0) + 1;
    TQLOG(0, "SSTable generation %lld is taken in %s; %s is restored as generation %lld",
          static_cast<long long>(sstable.generation), folder.c_str(), name.c_str(),
          static_cast<long long>(generation));
  }
  generations_[key] = generation;
  claimed_[std::get<1>(key)].insert({jobId, generation});
  finalName = sstable.WithGeneration(generation);
  return CQiError::Success();
}

// True only the first time a job takes an existing generation in a folder; false when the job
// itself claimed that generation there, so its own restored file is never taken as already
// present.
bool CRestoreTargets::TakeExisting(int64_t jobId, const std::string& folder, int64_t generation) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t number = NumberOf(folder);
  auto claims = claimed_.find(number);
  if (claims != claimed_.end() && claims->second.count({jobId, generation})) return false;
  return taken_[{jobId, number}].insert(generation).second;
}

// The caller holds mutex_. A new path gets the count of known paths, and the map is only ever
// cleared whole, so numbers stay unique: the first path gets 0, the next 1.
uint32_t CRestoreTargets::NumberOf(const std::string& path) {
  auto known = numbers_.find(path);
  if (known != numbers_.end()) return known->second;
  const uint32_t number = static_cast<uint32_t>(numbers_.size());
  numbers_.emplace(path, number);
  return number;
}

void CRestoreTargets::MarkWritten(int64_t jobId, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  written_[jobId].Insert(path);
}

bool CRestoreTargets::WrittenBy(int64_t jobId, const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return WrittenLocked(jobId, path);
}

// The caller holds mutex_.
bool CRestoreTargets::WrittenLocked(int64_t jobId, const std::string& path) const {
  auto job = written_.find(jobId);
  return job != written_.end() && job->second.Contains(path);
}

bool CRestoreTargets::IsPlaced(int64_t jobId, const std::string& item) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto job = placed_.find(jobId);
  return job != placed_.end() && job->second.Contains(item);
}

void CRestoreTargets::MarkPlaced(int64_t jobId, const std::string& item) {
  std::lock_guard<std::mutex> lock(mutex_);
  placed_[jobId].Insert(item);
}

// Claims are added only together with generations_ entries, so when no job has generations or
// taken entries, no kept key uses a number and all numbers can be dropped. ClaimTableFile
// recomputes its key for this reason.
void CRestoreTargets::ForgetJob(int64_t jobId) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = generations_.begin(); it != generations_.end();) {
    it = std::get<0>(it->first) == jobId ? generations_.erase(it) : std::next(it);
  }
  for (auto& folder : claimed_) {
    for (auto it = folder.second.begin(); it != folder.second.end();) {
      it = it->first == jobId ? folder.second.erase(it) : std::next(it);
    }
  }
  for (auto it = taken_.begin(); it != taken_.end();) {
    it = it->first.first == jobId ? taken_.erase(it) : std::next(it);
  }
  written_.erase(jobId);
  placed_.erase(jobId);
  if (generations_.empty() && taken_.empty()) {
    claimed_.clear();
    numbers_.clear();
  }
}

}  // namespace TqDataMover
