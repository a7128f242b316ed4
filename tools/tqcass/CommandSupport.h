#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/index/IndexCatalogTypes.h"
#include "platform/runner/RunnerTypes.h"
#include "tools/lib/CollectTotals.h"
#include "tools/lib/JobHarness.h"
#include "tools/lib/ProgressReporter.h"

class CIndexCatalog;

class CArchiveStore;
struct SStoredItem;

// What several tqcass commands print and run.
namespace TqCass {

class CCommandContext;

// "2026-01-31 12:00:00", "-" for none.
std::string TimeText(int64_t t);

// Items, files and bytes the store holds for a job; `known` is false when
// the catalog cannot be read.
struct StoreStats {
  bool known = false;
  int items = 0;
  int files = 0;
  uint64_t bytes = 0;
  int level = 0;
  std::string kind;
};
StoreStats StatsOf(const std::string& suiteHome, int64_t jobId);
// "full", "incremental" or "commit-log".
const char* KindName(const StoreStats& stats);
const char* LevelName(int level);
// A job's status as a user reads it: "Failed (interrupted)" and the like.
std::string StatusText(const TqRunner::JobResult& job);

class CLoggedErrors;

// Every event and pending cause of the job in words, one per line, each
// line starting with `indent`.
void PrintEvents(const TqRunner::JobResult& job, const char* indent);
// Why a job failed, in words a user can act on: first the logged errors that
// explain it (the item or file that failed and the system's reason), then the
// job's error, each phase's message and its events of major or critical
// severity, then its pending causes, then what to do where an event says;
// the count of the other logged errors closes it.
void PrintFailure(const TqRunner::JobResult& job, CLoggedErrors* logged = nullptr);
// For a data backup whose metadata step wrote no index views (node backup
// times, keyspace and table schemas) what a restore from it lacks; "" when
// the views are there or the job is no data backup.
std::string MissingViews(const std::string& suiteHome, int64_t jobId);

// The summary of a backup job: status, tasks, files and bytes stored, a
// warning when its index views are missing, and why it failed.
void PrintBackupSummary(TqHarness::CJobHarness& harness, const TqRunner::JobResult& job,
                        const TqHarness::CProgressReporter& progress, CLoggedErrors* logged);

// What RunJob returns for a job that ran to its end.
constexpr int kJobRan = -1;

// Runs the job of `spec` through the home's harness, the one way every
// tqcass job runs: Ctrl-C, SIGTERM and SIGHUP raise its quit flag (a second one ends
// tqcass at once); `afterRun` is called once the run returned; a job so
// stopped is recorded failed with the signal as its reason and every program
// it started is stopped; `atStop` is called on the signal's thread once the
// first one is said, to say at once what the job did that the stop leaves.
// Returns kJobRan when the job ran and `result` holds it, else the exit
// status (128 + the signal, or kFailed when the harness could not run it,
// said on standard error).
int RunJob(CCommandContext& context, TqRunner::JobSpec& spec, TqRunner::JobResult& result,
           const std::function<void()>& afterRun = nullptr,
           const std::function<void()>& atStop = nullptr);

// Runs a backup job with progress lines (unless quiet) and a summary. Ctrl-C,
// SIGTERM and SIGHUP raise its quit flag; the job is then recorded failed with the
// signal as its reason and every program it started is stopped. Returns the
// exit status; `jobId` gets the job's number.
int RunBackupJob(CCommandContext& context, const TqHarness::BackupRequest& request, bool quiet,
                 int64_t& jobId);

// Verifies a job and prints the outcome; returns the exit status.
int VerifyJob(TqHarness::CJobHarness& harness, int64_t jobId);

}  // namespace TqCass

namespace TqCass {

// A restore of a backup job through the plug-in, as `restore` and `demo`
// run it.
struct RestorePlan {
  int64_t backupJob = 0;
  std::string mode = "in-place";  // "in-place", "loader", "staged" or "stage-free"
  std::string stage;              // the staging folder; "" for <home>/stage
  // "KS" or "KS.TABLE"; none restores everything the backup holds.
  std::vector<std::string> keyspaces;
  bool truncate = true;
  // A restore to this point in time (seconds since 1970): the data restore
  // and then the commit logs replayed up to it; 0 for none.
  int64_t toTime = 0;
  // Onto another cluster of the home (or across the nodes of the backed-up
  // one): the target cluster's name ("" the backed-up cluster), the source
  // node -> target node pairs ("" pairs the nodes in order), and whether a
  // target node replaces its dead source node (in place, no truncation).
  std::string targetCluster;
  std::vector<std::pair<std::string, std::string>> nodeMap;
  bool replaceDeadNode = false;
  // The source nodes a node map left out: not restored.
  std::vector<std::string> unmapped;

  // What the run recorded once it ended (`recorded`): the files and bytes
  // restored, the truncation, and the logged errors that explain a failure.
  // The truncation is "done" (every table asked for truncated), "failed"
  // (Priam did not truncate some), "skipped: <why>", "started" for one
  // under way (recorded as it happens: a job killed there), or "" when the
  // job did not get that far; the tables truncated and those not, with
  // why, are kept beside it.
  bool recorded = false;
  uint64_t restoredFiles = 0;
  uint64_t restoredBytes = 0;
  std::string truncation;
  std::vector<std::string> truncatedTables;
  std::vector<std::pair<std::string, std::string>> untruncatedTables;
  // The tables left as they were (an SSTable of each left out of the
  // restore): neither truncated nor loaded into.
  std::vector<std::string> leftOutTables;
  std::vector<std::string> causes;
  // The target nodes whose data folders a token takeover began to empty
  // (recorded as it happens): their own data is gone whatever the job's end.
  std::vector<std::string> emptied;

  bool CrossInstance() const { return !targetCluster.empty() || !nodeMap.empty(); }
};

// The status of the job's phase `name` (PHASE_*), 0 when the job has no
// such phase or skipped it.
int PhaseStatusOf(const TqRunner::JobResult& job, const std::string& name);

// Whether the job was stopped by a signal or killed (its record says
// "interrupted ..."): its failed tasks and what it left out are the stop's
// doing.
bool JobWasStopped(const TqRunner::JobResult& job);

// Reads "SOURCE=TARGET" (two node names of letters, digits, "_", "-" and
// "."); "" when fine, else why not.
std::string ParseNodePair(const std::string& text, std::pair<std::string, std::string>& pair);

// "" when `text` is a keyspace or "keyspace.table" made of letters, digits
// and underscores, else why not.
std::string CheckTableName(const std::string& text);

}  // namespace TqCass

namespace TqCass {

// A point in time given as "YYYY-MM-DD HH:MM:SS" (local time, as tqcass
// prints times) or as seconds since 1970; false for anything else.
bool ParseTimeText(const std::string& text, int64_t& seconds);

// Whether a restore of `backup` to `plan.toTime` can run: the point lies
// after the backup ended, a completed commit-log job ran after the backup,
// and the point lies no later than the newest such job ended. Prints the reason and returns the
// exit status when not (else 0).
int CheckPointInTime(TqHarness::CJobHarness& harness, const TqRunner::JobResult& backup,
                     const RestorePlan& plan);

// Checks what a restore to a point in time replayed on every node against
// the stored commit-log segments (TqHarness::CReplayCheck) and prints it;
// true when it holds.
bool VerifyReplay(TqHarness::CJobHarness& harness, int64_t jobId, const RestorePlan& plan);

// What a node's journal shows of the replay of a restore to a point in
// time: the mutations it replayed for the job, of those it had to.
struct NodeReplay {
  std::string node;
  int replayed = 0;
  int expected = 0;
};
// Each node of the home's cluster as its journal shows the replay of
// restore job `jobId`; false when the store or a journal cannot be read.
bool NodeReplays(const TqHarness::CJobHarness& harness, int64_t jobId, const RestorePlan& plan,
                 std::vector<NodeReplay>& nodes);
// "node1: replayed its commit logs up to <time> (12 of 12 mutations)",
// "node3: has not replayed ...", or "replayed part of ..." for a node short
// of what it had to replay.
std::string NodeReplayText(const NodeReplay& node, int64_t toTime);

// While it lives, the plug-in's pauses for real Cassandra processes (a
// minute after each node's restart, the seconds between status checks) are
// cut to at most `maxMilliseconds`: the simulated nodes start at once.
class CShortWaits {
 public:
  explicit CShortWaits(uint32_t maxMilliseconds);
  ~CShortWaits();
  CShortWaits(const CShortWaits&) = delete;
  CShortWaits& operator=(const CShortWaits&) = delete;

 private:
  std::function<void(uint32_t)> previous_;
};

}  // namespace TqCass

namespace TqCass {

// Verifies a restore job run with `plan`: every SSTable file of the backups
// it restored is compared with the file it became (live in its table on the
// same node, or in the staging folder); with truncation, every live file of
// a restored table must also be one of the backup's. Returns the status.
int VerifyRestoreJob(TqHarness::CJobHarness& harness, int64_t jobId, const RestorePlan& plan);

// Verifies a restore onto other nodes (RestorePlan::CrossInstance): every
// SSTable file the mapped source nodes had backed up must have one file of
// equal bytes and component among the live SSTables of its table on its
// target node (with the loader on any node of the target cluster, staged in
// the staging folder). Returns the status.
int VerifyCrossRestoreJob(TqHarness::CJobHarness& harness, int64_t jobId, const RestorePlan& plan);

// Whether the restore's selection (`plan.keyspaces`, "KS" or "KS.TABLE";
// everything when empty) holds table `table` of `keyspace`.
bool PlanSelects(const RestorePlan& plan, const std::string& keyspace, const std::string& table);

// The component of an SSTable file named "<format>-<generation>-big-<component>";
// "" for any other name.
std::string SSTableComponentOf(const std::string& name);

}  // namespace TqCass

namespace TqCass {

// Removes the live SSTables of `keyspace` ("KS" or "KS.TABLE"; "" for every
// keyspace) on `node` ("" for every node), keeping snapshots and backups,
// and says how many files went. Returns the exit status.
int DamageData(TqHarness::CJobHarness& harness, const std::string& keyspace,
               const std::string& node);

}  // namespace TqCass
