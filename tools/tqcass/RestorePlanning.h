#pragma once

#include <string>
#include <vector>

#include "tools/lib/JobHarness.h"
#include "tools/tqcass/CommandSupport.h"
#include "tools/tqcass/RestoreScope.h"
#include "tools/tqcass/TqcassCommand.h"

// The plan of a restore job before it starts: the checks that refuse it,
// the node map resolved onto the target cluster, and the job's options,
// selection and time range.
namespace TqCass {

// A restore ready to run: the plan as the job runs it (staging folder made
// absolute, truncation as it applies onto other nodes), the request to make
// the job of, what it restores onto, what the target loses (said before
// the job starts) and the totals its progress counts against.
struct PlannedRestore {
  RestorePlan plan;
  TqHarness::RestoreRequest request;
  std::string onto;
  std::vector<std::string> losses;
  RestoreCounts counts;
};

// Checks `given` against the home, its backup and its target, and plans the
// job: kOk with `planned` filled, else the exit status with the reason said
// on standard error. No job is made.
int PlanRestore(TqHarness::CJobHarness& harness, const RestorePlan& given, PlannedRestore& planned);

}  // namespace TqCass
