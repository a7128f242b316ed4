// Restores to a point in time: the time text of "--to-time", the checks
// before such a restore runs, the verification of what it replayed, and the
// shortened pauses while it runs.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/QiSleep.h"
#include "platform/index/ArchiveStore.h"
#include "platform/suite/PlatformInfo.h"
#include "tools/lib/ReplayCheck.h"
#include "tools/tqcass/CommandContext.h"
#include "tools/tqcass/CommandSupport.h"

namespace TqCass {

// Accepts either all digits, up to 12 of them, taken as seconds since the epoch, or exactly
// "YYYY-MM-DD HH:MM:SS" read in local time. Anything else fails, and so does a result of zero or
// below.
bool ParseTimeText(const std::string& text, int64_t& seconds) {
  if (!text.empty() && text.size() <= 12 &&
      text.find_first_not_of("0123456789") == std::string::npos) {
    // Twelve digits always fit in int64_t. The check for a value above zero rejects "0" and "000".
    seconds = std::atoll(text.c_str());
    return seconds > 0;
  }
  struct tm t {};
  char rest = 0;
  // Exactly six fields must be read, since a seventh field (%c) means text follows the seconds.
  // The text must also be 19 characters long, the length of the full-width form.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &t.tm_year, &t.tm_mon, &t.tm_mday,
                  &t.tm_hour, &t.tm_min, &t.tm_sec, &rest) != 6 ||
      text.size() != 19) {
    return false;
  }
  // The fields are kept as written because mktime normalises t in place. A day 31 of a 30-day
  // month comes back as day 1 of the next month, fails the comparison below and is rejected.
  const int day = t.tm_mday, month = t.tm_mon, hour = t.tm_hour;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  // A value of -1 lets mktime decide whether daylight saving applies at that local time.
  t.tm_isdst = -1;
  const time_t value = std::mktime(&t);
  // mktime moves a date that does not exist (31 April) to another day.
  if (value == static_cast<time_t>(-1) || t.tm_mday != day || t.tm_mon != month - 1 ||
      t.tm_hour != hour || t.tm_min > 59 || t.tm_sec > 60) {
    return false;
  }
  seconds = static_cast<int64_t>(value);
  return seconds > 0;
}

// Returns kOk only when toTime lies at or after the backup job's end and at or before the end of
// the newest completed commit-log backup with a later job id, in a mode that replays by restarting
// the nodes. Otherwise it reports through Fail and returns kFailed.
int CheckPointInTime(TqHarness::CJobHarness& harness, const TqRunner::JobResult& backup,
                     const RestorePlan& plan) {
  if (plan.toTime < backup.endTime) {
    CCommandContext::Fail("--to-time " + TimeText(plan.toTime) + " lies before backup job " +
                          std::to_string(plan.backupJob) + " ended (" + TimeText(backup.endTime) +
                          ")");
    return kFailed;
  }
  if (plan.mode == "staged" || plan.mode == "stage-free") {
    CCommandContext::Fail(
        "--to-time: the commit logs are replayed by restarting the nodes; "
        "use --mode in-place or loader");
    return kFailed;
  }
  CArchiveStore store(harness.SuiteHome());
  std::vector<SJobRecord> jobs;
  if (!CCommandContext::Check(store.Open()) ||
      !CCommandContext::Check(store.Catalog().ListJobs(jobs))) {
    return kFailed;
  }
  // The backups reach as far as the newest commit-log backup after the data
  // backup: a write after it ended may not be stored anywhere.
  int64_t newest = 0;
  for (const SJobRecord& job : jobs) {
    // Log jobs are ordered by job id, not by time. A job that cannot be read, or did not complete,
    // adds nothing.
    if (job.kind != "log" || job.jobId <= plan.backupJob) continue;
    TqRunner::JobResult result;
    if (!harness.ReadJob(job.jobId, result).IsError() && result.Completed()) {
      newest = std::max(newest, result.endTime);
    }
  }
  if (newest == 0) {
    CCommandContext::Fail("no commit-log backup completed after backup job " +
                          std::to_string(plan.backupJob) +
                          "; back the commit logs up with \"tqcass backup --log\" first");
    return kFailed;
  }
  // A toTime even one second after newest fails, because writes after that point are in no stored
  // segment.
  if (plan.toTime > newest) {
    CCommandContext::Fail("--to-time " + TimeText(plan.toTime) +
                          " lies after the newest point the backups reach, " + TimeText(newest) +
                          " (the end of the newest commit-log backup); back the commit logs up "
                          "with \"tqcass backup --log\" first, or choose an earlier time");
    return kFailed;
  }
  return kOk;
}

namespace {

// What the replay check needs of restore job `jobId`.
TqHarness::ReplayRequest ReplayRequestOf(int64_t jobId, const RestorePlan& plan) {
  TqHarness::ReplayRequest request;
  request.restoreJob = jobId;
  request.backupJob = plan.backupJob;
  request.toTime = plan.toTime;
  request.tables = plan.keyspaces;
  uint32_t interval = 30;
  // Only a value found in the platform settings is written. Otherwise intervalMinutes keeps
  // whatever ReplayRequest starts with, and the local 30 is never used.
  if (TQPlatformInfo().getNumber("Cassandra", "nCommitlogBackupInterval", interval)) {
    request.intervalMinutes = interval;
  }
  return request;
}

}  // namespace

// Gives one entry per harness node, with the mutations expected up to toTime and those job jobId
// replayed. If either listing fails it returns false and leaves nodes empty.
bool NodeReplays(const TqHarness::CJobHarness& harness, int64_t jobId, const RestorePlan& plan,
                 std::vector<NodeReplay>& nodes) {
  nodes.clear();
  std::map<std::string, std::vector<TqSim::SimMutation>> expected, replayed;
  int segments = 0;
  if (TqHarness::CReplayCheck::Expected(harness.SuiteHome(), harness.State(),
                                        ReplayRequestOf(jobId, plan), expected, segments)
          .IsError() ||
      TqHarness::CReplayCheck::Replayed(harness.State(), jobId, replayed).IsError()) {
    return false;
  }
  for (const TqHarness::HarnessNode& node : harness.State().nodes) {
    NodeReplay entry;
    entry.node = node.name;
    // operator[] counts 0 for a node absent from either map. A node that appears only in the maps
    // gets no entry.
    entry.expected = static_cast<int>(expected[node.name].size());
    entry.replayed = static_cast<int>(replayed[node.name].size());
    nodes.push_back(entry);
  }
  return true;
}

// For 3 replayed of 5 expected it gives "<node>: replayed part of its commit logs up to <time> (3
// of 5 mutations)". A count above the expected one takes the last, whole wording.
std::string NodeReplayText(const NodeReplay& node, int64_t toTime) {
  const std::string counts =
      std::to_string(node.replayed) + " of " + std::to_string(node.expected) + " mutations";
  const std::string upTo = "its commit logs up to " + TimeText(toTime);
  if (node.replayed == 0) return node.node + ": has not replayed " + upTo + " (" + counts + ")";
  if (node.replayed < node.expected) {
    return node.node + ": replayed part of " + upTo + " (" + counts + ")";
  }
  return node.node + ": replayed " + upTo + " (" + counts + ")";
}

// Prints the summary and then one line per problem, and returns report.Ok(). It also returns false
// when the check itself fails, after Check reports the error.
bool VerifyReplay(TqHarness::CJobHarness& harness, int64_t jobId, const RestorePlan& plan) {
  const TqHarness::ReplayRequest request = ReplayRequestOf(jobId, plan);
  TqHarness::ReplayReport report;
  if (!CCommandContext::Check(
          TqHarness::CReplayCheck::Check(harness.SuiteHome(), harness.State(), request, report))) {
    return false;
  }
  std::printf(
      "job %lld: %d mutations of %d stored commit-log segments up to %s replayed on %d "
      "node%s (%d expected): %s\n",
      static_cast<long long>(jobId), report.replayed, report.segments,
      TimeText(plan.toTime).c_str(), report.nodes, report.nodes == 1 ? "" : "s", report.expected,
      report.Ok() ? "verified" : "NOT verified");
  for (const auto& problem : report.problems) {
    std::printf("  %s %s: %s\n", problem.client.c_str(), problem.path.c_str(),
                problem.text.c_str());
  }
  return report.Ok();
}

// Installs a sleep hook that caps every pause at maxMilliseconds and keeps the hook it replaced.
// The destructor puts that hook back, so the cap lasts as long as the object.
CShortWaits::CShortWaits(uint32_t maxMilliseconds) {
  previous_ = CSleepHook::Set([maxMilliseconds](uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(milliseconds, maxMilliseconds)));
  });
}

CShortWaits::~CShortWaits() { CSleepHook::Set(previous_); }

}  // namespace TqCass
