#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/tqcass/CommandSupport.h"
#include "tools/tqcass/RestoreScope.h"

// Checks of a restore's plan against what its backup holds, made before a
// job is started, and what a restore's progress says while its nodes take
// the restored files over.
namespace TqCass {

// "a, b, c" of the first `shown` names, then " and N more".
std::string ListedNames(const std::vector<std::string>& names, size_t shown);

// The keyspaces and tables ("KS", "TABLE" pairs) whose files the data backups
// a restore of `backupJob` up to `toTime` (0: the job's end) reads hold
// (RestoreScopeOf: the last full backup up to it and the incremental ones
// between).
std::set<std::pair<std::string, std::string>> BackedUpTables(const std::string& suiteHome,
                                                             int64_t backupJob, int64_t toTime);

// "" when every "KS" or "KS.TABLE" of `selection` is among `tables`, else
// why not, naming what the backup holds (the keyspaces, or the tables of a
// keyspace it holds).
std::string SelectionProblem(const std::vector<std::string>& selection, int64_t backupJob,
                             const std::set<std::pair<std::string, std::string>>& tables);

// "" unless the first node of the restore's target cluster (`targetCluster`,
// "" the backed-up one), whose Priam runs the restore's coordinator, is one
// this command's repair left stopped (`keptStopped`: job, node); else why
// the restore cannot run and what to do.
std::string KeptStoppedCoordinator(const TqHarness::CHarnessState& state,
                                   const std::string& targetCluster,
                                   const std::vector<std::pair<int64_t, std::string>>& keptStopped);

// What a completed restore of `plan` (job `jobId`) left in its staging
// folder and where: a staged restore's files (its result), a loader
// restore's staged copies (removed once loaded unless `keepsLoaderCopies`,
// the registry's word), a point-in-time restore's staged commit logs (kept,
// and they may be removed), and, staged or through the loader, where the
// copies of the tables left as they were lie, short of the SSTable left out
// and never loaded. None for the other restores.
std::vector<std::string> StagingLines(const RestorePlan& plan, int64_t jobId, bool inContainers,
                                      bool keepsLoaderCopies);

// What the nodes of a restore of `plan` do between the last file placed
// and the end of the job, for the progress line said once then.
std::string RestoreWaitText(const RestorePlan& plan);

}  // namespace TqCass
