/*
 * Reads the records a restore job left on every node and answers whether a live file is still the
 * one that job restored. Each node's result folder yields result files, which list each restored
 * path with its size, and placement journals, which hold each placed file's device, inode, size
 * and modification time. Read must come first: it resets all state, stores the asked job as
 * jobs_[0], and optionally adds later restore jobs in the harness's order. Holds, Own, LaterHolder
 * and RemovedByStop compare the journaled identities with a cached lstat of the file now. Folders
 * and files this process may not read are noted per node.
 */
#include "tools/tqcass/RestoreHolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/datamover/RestoreJournal.h"
#include "tools/lib/JobHarness.h"
#include "tools/tqcass/RestoreRecord.h"

namespace TqCass {

namespace fs = std::filesystem;

namespace {

bool NotPermitted(int err) { return err == EACCES || err == EPERM; }

// A journal is either the loading journal or a "placed.<…>.journal" file. The size check keeps the
// suffix comparison inside the name.
bool IsJournal(const std::string& name) {
  using TqDataMover::CRestoreJournal;
  return name == CRestoreJournal::kLoadingName ||
         (name.rfind("placed.", 0) == 0 && name.size() > 8 &&
          name.compare(name.size() - 8, 8, ".journal") == 0);
}

// Whether `path` lies below the folder `directory`.
bool Below(const std::string& path, const std::string& directory) {
  // Needs a '/' right after the prefix and at least one more character: "/a/bc" and "/a/b/" are
  // not below "/a/b", but "/a/b/x" is.
  return path.size() > directory.size() + 1 && path.compare(0, directory.size(), directory) == 0 &&
         path[directory.size()] == '/';
}

// Returns "" both for a name with no '/' and for a path directly under the root, such as "/x".
std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

void CRestoreHolders::Read(const TqHarness::CJobHarness& harness, int64_t jobId, bool withLater) {
  jobs_.clear();
  listedLater_.clear();
  unread_.clear();
  identities_.clear();
  std::vector<int64_t> ids{jobId};
  if (withLater) {
    for (int64_t later : harness.Jobs()) {
      RestorePlan plan;
      // Only jobs numbered after jobId whose restore plan can be read count as later restores.
      if (later > jobId && ReadRestorePlan(harness.Home(), later, plan)) ids.push_back(later);
    }
  }
  for (int64_t id : ids) {
    SJobRecords records;
    records.id = id;
    for (const auto& node : harness.State().nodes) ReadNode(harness, node.name, records);
    if (id != jobId) {
      // listedLater_ collects the paths named by the later jobs' result files, not by the asked
      // job's.
      for (const auto& file : records.listed) listedLater_.insert(file.first);
    }
    jobs_.push_back(std::move(records));
  }
}

void CRestoreHolders::NoteUnread(const std::string& node, const std::string& path, int err) {
  unread_.emplace(node, "Cannot read " + path + ": " + std::strerror(err));
}

void CRestoreHolders::ReadNode(const TqHarness::CJobHarness& harness, const std::string& node,
                               SJobRecords& records) {
  // A result line reads "<path>  DATA  <size>". rfind takes the last mark, so a path containing
  // the mark still parses: "/d/ks/t-1/nb-1-big-Data.db  DATA  1024" lists that path with 1024. A
  // mark at position 0 would give an empty path and is skipped.
  static const std::string kMark = "  DATA  ";
  const std::string id = std::to_string(records.id);
  const std::string folder = harness.JobResultsOf(node, records.id) + "/TQ_JobResults/2/0/" + id;
  // The result files lie in the result folder, the journals in it or below
  // it; links are not followed.
  std::set<std::string> journalFolders;
  std::error_code ec;
  auto it = fs::recursive_directory_iterator(folder, ec);
  // The walk stops at its first error; ec is examined once the loop ends.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code e;
    if (it->symlink_status(e).type() != fs::file_type::regular) continue;
    const std::string path = it->path().string();
    const std::string name = it->path().filename().string();
    // Only a "restore.*.out" file directly in the result folder is a result file; journals may lie
    // deeper.
    const bool result =
        it.depth() == 0 && name.rfind("restore.", 0) == 0 && it->path().extension() == ".out";
    if (!result && !IsJournal(name)) continue;
    // Opened here, not followed through a link, so that a file this
    // process may not read is named.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      // Errors other than a denied permission, such as a file removed meanwhile, are skipped
      // silently.
      if (NotPermitted(errno)) NoteUnread(node, path, errno);
      continue;
    }
    // A journal is opened only to learn whether it can be read; its whole folder is read later,
    // once, through CRestoreJournal::Read.
    if (!result) {
      ::close(fd);
      journalFolders.insert(it->path().parent_path().string());
      continue;
    }
    // On success the FILE takes over fd, and fclose closes it.
    FILE* in = ::fdopen(fd, "r");
    if (in == nullptr) {
      ::close(fd);
      continue;
    }
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = ::getline(&line, &capacity, in)) > 0) {
      std::string text(line, static_cast<size_t>(length));
      // The last line may have no newline.
      if (text.back() == '\n') text.pop_back();
      const size_t mark = text.rfind(kMark);
      if (mark == std::string::npos || mark == 0) continue;
      // A size that is not a number reads as 0, and a path listed twice keeps its last size.
      records.listed[text.substr(0, mark)] =
          std::strtoull(text.c_str() + mark + kMark.size(), nullptr, 10);
    }
    std::free(line);
    std::fclose(in);
  }
  // A folder this process may not list hides what the job placed.
  if (ec && NotPermitted(ec.value())) NoteUnread(node, folder, ec.value());
  for (const std::string& one : journalFolders) {
    TqDataMover::CRestoreJournal::SContent content;
    TqDataMover::CRestoreJournal::Read(one, content, [&](const auto& placed) {
      // One path may collect several identities across journals; Holds accepts any of them.
      records.placed[placed.path].insert(
          Identity(placed.device, placed.inode, placed.size, placed.mtimeNs));
    });
    records.loaded.insert(content.loaded.begin(), content.loaded.end());
  }
}

// Caches each path's result, a failure included, so a file is stated at most once per Read. lstat
// makes a symbolic link not a regular file, so it gets no identity. The modification time is
// seconds × 1,000,000,000 + nanoseconds.
bool CRestoreHolders::IdentityNow(const std::string& path, Identity& identity) const {
  auto known = identities_.find(path);
  if (known == identities_.end()) {
    struct stat st {};
    std::pair<bool, Identity> now{false, Identity()};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      now = {true, Identity(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                            static_cast<uint64_t>(st.st_size),
                            static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                                static_cast<uint64_t>(st.st_mtim.tv_nsec))};
    }
    known = identities_.emplace(path, now).first;
  }
  identity = known->second.second;
  return known->second.first;
}

bool CRestoreHolders::Holds(size_t at, const std::string& path) const {
  const SJobRecords& records = jobs_[at];
  // A file the job's result files never listed is never its, whatever the journals say.
  if (records.listed.count(path) == 0) return false;
  Identity now;
  if (!IdentityNow(path, now)) return false;
  auto placed = records.placed.find(path);
  if (placed != records.placed.end()) return placed->second.count(now) != 0;
  // Taken as restored where it was found: the job's own unless a later job
  // has placed another file under the name since.
  for (size_t next = at + 1; next < jobs_.size(); ++next) {
    auto replaced = jobs_[next].placed.find(path);
    if (replaced != jobs_[next].placed.end() && replaced->second.count(now) != 0) return false;
  }
  return true;
}

bool CRestoreHolders::Own(const std::string& path) const {
  // False before Read or when jobs_ is empty; otherwise asks about the job passed to Read.
  return !jobs_.empty() && Holds(0, path);
}

// Returns the number of the first later job, in jobs_ order, that holds the path, or 0 when none
// does.
int64_t CRestoreHolders::LaterHolder(const std::string& path) const {
  for (size_t at = 1; at < jobs_.size(); ++at) {
    if (Holds(at, path)) return jobs_[at].id;
  }
  return 0;
}

std::set<int64_t> CRestoreHolders::LaterJobsIn(const std::string& folder) const {
  std::set<int64_t> jobs;
  for (size_t at = 1; at < jobs_.size(); ++at) {
    const std::string prefix = folder + "/";
    // lower_bound finds the first path under "<folder>/". The loop stops at the first path past
    // that prefix, and ParentOf keeps only the folder's direct children. Each job counts once,
    // thanks to the break.
    for (auto file = jobs_[at].listed.lower_bound(prefix);
         file != jobs_[at].listed.end() && file->first.compare(0, prefix.size(), prefix) == 0;
         ++file) {
      if (ParentOf(file->first) != folder) continue;
      jobs.insert(jobs_[at].id);
      break;
    }
  }
  return jobs;
}

// Files the asked job placed that are gone or hold different bytes now, with their size. Files
// below a folder its journals record as loaded are left out.
std::map<std::string, uint64_t> CRestoreHolders::RemovedByStop() const {
  std::map<std::string, uint64_t> removed;
  if (jobs_.empty()) return removed;
  const SJobRecords& records = jobs_.front();
  for (const auto& placed : records.placed) {
    bool loaded = false;
    for (const std::string& directory : records.loaded) loaded |= Below(placed.first, directory);
    if (loaded) continue;
    Identity now;
    if (IdentityNow(placed.first, now)) {
      // Still its file; or another file holds the name, and the job, which
      // journals a file before it names it, may never have named it.
      if (placed.second.count(now) != 0 || records.listed.count(placed.first) == 0) continue;
    }
    // The size is taken from the last identity in the set's order when several were journaled for
    // the path.
    removed[placed.first] = std::get<2>(*placed.second.rbegin());
  }
  return removed;
}

const std::map<std::string, uint64_t>& CRestoreHolders::Listed() const {
  static const std::map<std::string, uint64_t> kNone;
  // Before Read, an empty static map stands in, so the returned reference stays valid.
  return jobs_.empty() ? kNone : jobs_.front().listed;
}

}  // namespace TqCass
