#pragma once

#include <cstdint>
#include <string>

#include "platform/base/QiError.h"
#include "tools/tqcass/CommandSupport.h"
#include "tools/tqcass/LoggedErrors.h"

// The record of a restore job beside the home's jobs,
// "<home>/restores/<job id>": what the restore was asked, and what its run
// recorded (files restored, the truncation, the causes of a failure), for
// `jobs`, `show` and `verify`.
namespace TqCass {

// Writes the record of job `jobId`, whole.
CQiError WriteRestorePlan(const std::string& home, int64_t jobId, const RestorePlan& plan);

// The plan a restore job ran with; false when the job is no restore of
// tqcass.
bool ReadRestorePlan(const std::string& home, int64_t jobId, RestorePlan& plan);

// Takes what the job logged of the truncation into `plan`; once the job
// `ended`, a truncation that started has ended as well: done, or failed for
// the tables Priam did not truncate.
void TakeTruncation(const CLoggedErrors::TruncationRecord& record, bool ended, RestorePlan& plan);

}  // namespace TqCass
