#pragma once

#include <string>

#include "tools/lib/JobHarness.h"
#include "tools/tqcass/CommandSupport.h"

// What earlier restores left on a restore's target cluster that changes it:
// a token takeover neither finished nor undone refuses it, and a stopped run
// of the same restore that truncated nothing keeps it from truncating. Both
// are asked after the command's repair of interrupted jobs and before a job
// is made, so a refusal changes nothing.
namespace TqCass {

// "" unless a node of the restore's target cluster has a token takeover an
// earlier job left neither finished nor undone (its records would still be
// acted on, over whatever this restore puts there); else the refusal,
// naming the nodes to stop.
std::string HeldTakeoverProblem(const TqHarness::CJobHarness& harness, const RestorePlan& plan);

// "" unless the newest earlier run of the same restore (same backup,
// selection, mode, target and map) did not complete and truncated no table
// while `plan` (as planned, its truncation as it applies) would truncate:
// the rerun would change more than that run would have (a truncation
// reaches every node of the target cluster, those outside the map too).
// Else the line that says the rerun truncates nothing either, and why.
std::string RerunScope(const TqHarness::CJobHarness& harness, const RestorePlan& plan);

}  // namespace TqCass
