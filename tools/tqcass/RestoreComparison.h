#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/index/ArchiveStore.h"
#include "tools/lib/HarnessState.h"
#include "tools/tqcass/CommandSupport.h"
#include "tools/tqcass/VerifyProblems.h"

namespace TqCass {

// One SSTable file a restore was to bring back: the stored item and the node
// whose copy it is.
struct SExpectedCopy {
  std::string node;  // the node to hold the copy (the target node across instances)
  std::string keyspace;
  std::string tableDir;  // "<table>-<id>" on the backed-up node
  std::string table;     // "<table>"
  std::string name;      // the file's name as backed up
  SStoredItem item;
};

// A node's data directories in the plain form the restore writes in its
// result files and journals (no "//", "/./" or trailing "/"), whatever form
// they were registered in.
std::vector<std::string> NormalDataDirs(const std::vector<std::string>& dataDirs);

// Each node's folder `folder` of a restore (its staging folder) as the host
// sees it: a node in a container (`dockerWorld`, the docker stand-in's
// world file, "" without containers) has it inside the container, reached
// through the container's mounts; any other node has it as it is.
std::map<std::string, std::string> NodeFoldersOnHost(
    const std::string& dockerWorld, const std::vector<TqHarness::HarnessNode>& nodes,
    const std::string& folder);

// The comparison both kinds of restore verify make: every SSTable file the
// backups a restore read hold is looked for among the files its copy may
// have become, compared byte for byte with the stored item. Each folder is
// listed once, and each of its files stated once, whatever the number of
// files: the copies of one folder share what its listing found.
class CRestoreComparison {
 public:
  // The folder `copy` may have become a file in, as a key: copies of one key
  // share its listing.
  using FolderOf = std::function<std::string(const SExpectedCopy& copy)>;
  // The files of the key's folder (the live files of its table on its node,
  // or the staging folder); asked once per key.
  using Candidates = std::function<std::vector<std::string>(const SExpectedCopy& copy)>;
  // The node to hold the copies of a backed-up node's files; "" leaves the
  // node out.
  using TargetOf = std::function<std::string(const std::string& node)>;

  explicit CRestoreComparison(CArchiveStore& store) : store_(store) {}

  // Collects the SSTable files of the backups a restore of `plan` reads (the
  // last full backup up to plan.backupJob and the incremental ones after
  // it) from the data folders of `nodes`, once per node, table folder and
  // name (a later backup's version replaces an earlier one), selected by
  // the plan. `skipSystem` leaves the "system" keyspace out.
  CQiError Collect(const RestorePlan& plan, const std::vector<TqHarness::HarnessNode>& nodes,
                   const TargetOf& targetOf, bool skipSystem);

  // Compares every collected file with the files of its folder: a match
  // counts, a file without one is unmatched. A comparison that runs long
  // says how far it got on standard error every few seconds.
  void Compare(const FolderOf& folderOf, const Candidates& candidates);

  const std::map<std::string, SExpectedCopy>& Expected() const { return expected_; }
  const std::vector<const SExpectedCopy*>& Unmatched() const { return unmatched_; }
  const std::set<std::string>& Matched() const { return matched_; }
  // The copy each matched file holds the bytes of, by the file's path.
  const std::map<std::string, const SExpectedCopy*>& MatchedCopies() const { return matchedBy_; }
  // Copies whose stored item or candidate file this process may not read,
  // with why: neither matched nor unmatched, no verdict on them.
  const std::vector<std::pair<const SExpectedCopy*, std::string>>& Unreadable() const {
    return unreadable_;
  }
  // The files that were compared with such a copy, or that this process may
  // not read: no verdict on them either, unless another copy matched them.
  const std::set<std::string>& Unverdicted() const { return unverdicted_; }
  int Files() const { return files_; }
  uint64_t Bytes() const { return bytes_; }

  // "job N: F files (B) restored from backup job M[ onto T] checked: verified"
  // (or "NOT verified", or "no verdict" when what it could not read is all
  // that keeps it from a verdict on the files), then the notes, the
  // problems and what it could not read; true when verified.
  bool PrintVerdict(int64_t jobId, const RestorePlan& plan, const std::string& onto,
                    const CVerifyProblems& problems) const;
  // Takes `copy` (one of Expected()) out of the files restored and the
  // unmatched ones: a stopped restore removed its staged file on purpose
  // before loading it, so a live file that holds its bytes is not its.
  void SetAside(const SExpectedCopy& copy);
  int SetAsideCount() const { return setAside_; }
  // Takes `copy` (one of Expected()) out of the comparison altogether: its
  // table was left as it was, and holds nothing of the restore.
  void Exclude(const SExpectedCopy& copy);
  // Takes every copy of the tables `plan` left as they were (an SSTable of
  // each left out of the restore) out of the comparison: they hold nothing
  // of it. PrintLeftOut then names them.
  void ExcludeLeftOut(const RestorePlan& plan);
  // Whether `copy` is of a table ExcludeLeftOut took out.
  bool IsLeftOut(const SExpectedCopy& copy) const {
    return leftOutTables_.count({copy.keyspace, copy.table}) != 0;
  }
  // "not compared: ks.t, left as it was (N SSTable files of the backup not
  // restored)" when ExcludeLeftOut took copies out; nothing otherwise.
  void PrintLeftOut(const RestorePlan& plan) const;
  // Gives `copy` (one of Expected()) no verdict: what its node's restore
  // placed could not be read (AddUnreadRecords), so no file can be told to
  // be the restore's. Counted among the files of such nodes, whether or not
  // its stored item could be read.
  void SetUnread(const SExpectedCopy& copy);
  void AddUnreadRecords(const std::string& node, const std::string& why);
  // A line printed below the headline.
  void AddNote(const std::string& line) { notes_.push_back(line); }

  // Of a job that ended without completing and whose only problem is that
  // (`problems` holds that one line): that every file it was to restore
  // holds the backup's bytes, so that the verdict says what was checked.
  void PrintAllChecked(const TqRunner::JobResult& job, bool running,
                       const CVerifyProblems& problems) const;

 private:
  // A file a copy may have become, as its folder's listing found it.
  struct SCandidate {
    std::string path;
    std::string name;
    std::string component;
    uint64_t size = 0;
    bool matched = false;
    // The digests it is found by: component, size, length, digest.
    std::vector<std::tuple<std::string, uint64_t, uint64_t, std::string>> digests;
  };
  // The files of one folder key: by name, by component and size, and by the
  // digest of their first bytes (computed once per file and length, when a
  // copy's own name does not match).
  struct SFolder {
    std::vector<SCandidate> files;
    std::map<std::string, std::vector<size_t>> byName;  // several across nodes
    std::map<std::pair<std::string, uint64_t>, std::set<size_t>> byKind;
    std::set<std::tuple<std::string, uint64_t, uint64_t>> digested;  // component, size, length
    std::map<std::tuple<std::string, uint64_t, uint64_t, std::string>, std::set<size_t>> byDigest;
  };

  SFolder ListFolder(const SExpectedCopy& copy, const Candidates& candidates) const;
  // Whether a file of `folder` holds the bytes of `copy`; the first one that
  // does is taken.
  bool Match(SFolder& folder, const SExpectedCopy& copy, const std::string& component);
  bool Take(SFolder& folder, size_t index, const SExpectedCopy& copy);

  CArchiveStore& store_;
  std::map<std::string, SExpectedCopy> expected_;  // by node, keyspace, table folder, name
  std::vector<const SExpectedCopy*> unmatched_;
  std::vector<std::pair<const SExpectedCopy*, std::string>> unreadable_;
  std::set<const SExpectedCopy*> unreadableCopies_;
  // Nodes whose records of what the restore placed could not be read, with
  // why, and how many copies that left without a verdict.
  std::map<std::string, std::string> unreadRecords_;
  size_t unreadCopies_ = 0;
  std::vector<std::string> notes_;
  std::set<const SExpectedCopy*> matchedCopies_;
  int setAside_ = 0;
  // The tables left as they were, by keyspace and table, and how many
  // copies of theirs were taken out.
  std::set<std::pair<std::string, std::string>> leftOutTables_;
  int leftOut_ = 0;
  std::string notPermitted_;  // why the copy being matched could not be read, or ""
  std::set<std::string> matched_;
  std::map<std::string, const SExpectedCopy*> matchedBy_;
  std::set<std::string> unverdicted_;
  int files_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace TqCass
