#pragma once

#include <cstdint>

#include "tools/tqcass/CommandSupport.h"

namespace TqCass {

class CCommandContext;

// Runs a restore job of `plan`: checked and planned
// (PlanRestore), recorded beside the home's jobs for `jobs`, `show` and
// `verify` (RestoreRecord.h), run with progress lines (unless quiet), and
// reported (RestoreReport.h). Returns the exit status; `jobId` gets the
// job's number.
int RunRestoreJob(CCommandContext& context, const RestorePlan& plan, bool quiet, int64_t& jobId);

}  // namespace TqCass
