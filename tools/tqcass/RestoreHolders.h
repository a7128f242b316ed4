#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace TqHarness {
class CJobHarness;
}

namespace TqCass {

// Which restore job each file placed in a table folder belongs to now, as
// the jobs' records on the nodes say: a job's result files list every path
// it placed (with --no-truncate also the identical SSTables it found in
// place and took as restored), "<path>  DATA  <size>"; its journals note the
// device, inode, size and modification time of every file it placed. A file
// is the job's own while it is still the file the job placed: one that a
// later restore placed under the same name, or that a later truncation
// removed, is not.
class CRestoreHolders {
 public:
  // Reads the records of restore job `jobId` on the nodes of the home's
  // backed-up cluster and, with `withLater`, those of every later restore
  // job. What this process may not read is noted per node (Unread()).
  void Read(const TqHarness::CJobHarness& harness, int64_t jobId, bool withLater);

  // Whether the job's result files list any file.
  bool AnyListed() const { return !jobs_.empty() && !jobs_.front().listed.empty(); }
  // Whether the file at `path` is one the job placed or took as restored.
  bool Own(const std::string& path) const;
  // The first later restore job whose own file `path` is now; 0 when none.
  int64_t LaterHolder(const std::string& path) const;
  // Every path a later restore job listed.
  const std::set<std::string>& ListedLater() const { return listedLater_; }
  // The later restore jobs that listed a file in the folder `folder`.
  std::set<int64_t> LaterJobsIn(const std::string& folder) const;

  // The files the job placed and its end removed on purpose: journaled,
  // below no folder it had begun to load, and no longer there (or, listed
  // as placed, another file holds the name now): path -> size.
  std::map<std::string, uint64_t> RemovedByStop() const;
  // The files the job's result files list: path -> size.
  const std::map<std::string, uint64_t>& Listed() const;

  // What could not be read of the records on each node, by node:
  // "Cannot read <path>: <reason>".
  const std::map<std::string, std::string>& Unread() const { return unread_; }

 private:
  using Identity = std::tuple<uint64_t, uint64_t, uint64_t, uint64_t>;
  struct SJobRecords {
    int64_t id = 0;
    std::map<std::string, uint64_t> listed;            // path -> size
    std::map<std::string, std::set<Identity>> placed;  // journaled, by path
    std::set<std::string> loaded;                      // folders it began to load
  };

  void ReadNode(const TqHarness::CJobHarness& harness, const std::string& node,
                SJobRecords& records);
  void NoteUnread(const std::string& node, const std::string& path, int err);
  // Whether the file at `path` is one the job jobs_[at] placed or took as
  // restored.
  bool Holds(size_t at, const std::string& path) const;
  // The identity of the file at `path` now; false when there is none.
  bool IdentityNow(const std::string& path, Identity& identity) const;

  std::vector<SJobRecords> jobs_;  // the job, then the later ones by number
  std::set<std::string> listedLater_;
  std::map<std::string, std::string> unread_;
  mutable std::map<std::string, std::pair<bool, Identity>> identities_;
};

}  // namespace TqCass
