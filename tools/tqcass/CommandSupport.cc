/*
 * Helpers that several tqcass commands share: text for times, levels and statuses; totals of a
 * job's stored items; checks of names given on the command line; and running, verifying and
 * selecting for jobs. RunJob is the one path a job takes through the harness. It arms the signal
 * watcher with a stop handler that raises the job's quit flag, runs the job and clears the
 * handler. It then removes what a stopped or failed run placed, and records a stopped job as
 * failed. RunBackupJob checks the cluster and the commit-log setting, builds the spec with
 * progress reporting and passes it to RunJob.
 */
#include "tools/tqcass/CommandSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

#include "platform/index/ArchiveStore.h"
#include "platform/log/LogWriter.h"
#include "platform/suite/SuiteStore.h"
#include "platform/suite/TQJobCtrlClient.h"
#include "tools/lib/ErrorText.h"
#include "tools/lib/LeftoverRecovery.h"
#include "tools/lib/ProgressReporter.h"
#include "tools/tqcass/CommandContext.h"
#include "tools/tqcass/LoggedErrors.h"
#include "tools/tqcass/StopWaits.h"

namespace TqCass {

// Zero or a negative value means no time and gives "-". Any other value is formatted in local time
// into a 32-byte buffer, which fits "YYYY-MM-DD HH:MM:SS" with its terminator.
std::string TimeText(int64_t t) {
  if (t <= 0) return "-";
  time_t value = static_cast<time_t>(t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&value));
  return text;
}

// TQBkpLevel_Full gives "full", 0 gives "-", and every other level counts as incremental.
const char* LevelName(int level) {
  return level == TQBkpLevel_Full ? "full" : level == 0 ? "-" : "incremental";
}

// known stays false when the store cannot be opened or its items cannot be walked. In the second
// case, level and kind are still filled in if the job record was found.
StoreStats StatsOf(const std::string& suiteHome, int64_t jobId) {
  StoreStats stats;
  CArchiveStore store(suiteHome);
  if (store.Open().IsError()) return stats;
  SJobRecord record;
  bool found = false;
  if (!store.Catalog().GetJob(jobId, record, found).IsError() && found) {
    stats.level = record.level;
    stats.kind = record.kind;
  }
  // Counted item by item: a job of any number of files takes the same
  // memory to sum up.
  StoreStats counted = stats;
  const CQiError error = store.ForEachItem({jobId}, [&](const SStoredItem& item) {
    ++counted.items;
    if (!item.isDirectory) {
      ++counted.files;
      counted.bytes += item.size;
    }
    return CQiError::Success();
  });
  if (error.IsError()) return stats;
  counted.known = true;
  return counted;
}

const char* KindName(const StoreStats& stats) {
  // A commit-log job is named by its kind whatever its level; any other job is named by its level.
  return stats.kind == "log" ? "commit-log" : LevelName(stats.level);
}

std::string StatusText(const TqRunner::JobResult& job) {
  std::string text = TqRunner::PhaseStatusName(job.status);
  const std::string error = TqHarness::CErrorText::Readable(job.error);
  // The error is appended only to a failed job and only when it is short: a 40-character reason is
  // shown, but a 41-character one is not.
  if (job.status == PHASE_FAILED && !error.empty() && error.size() <= 40) {
    text += " (" + error + ")";
  }
  return text;
}

// Returns kJobRan, a negative value no exit status takes, so callers can tell a run that finished
// from a status they should exit with.
int RunJob(CCommandContext& context, TqRunner::JobSpec& spec, TqRunner::JobResult& result,
           const std::function<void()>& afterRun, const std::function<void()>& atStop) {
  TqHarness::CJobHarness& harness = context.Harness();
  // Each job gets a new control client. The spec and the stop handler hold the same one, so
  // raising its quit flag reaches the running job.
  TQJobCtrlClientPtr control(new TQJobCtrlClient(spec.jobId));
  spec.jobCtrlClient = control;
  const int64_t id = spec.jobId;
  // Once the stop is asked, what it waits for is said as it happens.
  std::shared_ptr<CStopWaits> waits = std::make_shared<CStopWaits>();
  waits->Watch(id);
  // The handler runs on the signal's thread and keeps its own copies of the control, id, waits and
  // atStop. It announces the stop, arms the waits and lets atStop report; only after that does it
  // raise the quit flag.
  context.Signals().SetStop([control, id, waits, atStop](int signal) {
    std::fprintf(stderr, "tqcass: %s: stopping job %lld (again to stop at once)\n",
                 CSignalWatcher::Name(signal).c_str(), static_cast<long long>(id));
    waits->Arm();
    if (atStop) atStop();
    control->setQuitFlag(true);
  });
  const CQiError error = harness.Run(spec, result);
  // The stop handler is cleared as soon as Run returns, so it is set only while the job runs.
  context.Signals().ClearStop();
  if (afterRun) afterRun();
  // The signal is read after afterRun. A non-zero value means the run was stopped, and the
  // programs it started are then stopped as well.
  const int signal = context.Signals().Received();
  if (signal != 0) CSignalWatcher::StopChildren();
  // Placed files are recovered after a stop, a harness error or a result that did not complete. A
  // new record with ended set is filled in by the recovery and printed like a recovered job's.
  if (signal != 0 || error.IsError() || !result.Completed()) {
    // A restore that stopped, failed or ended with errors leaves nothing
    // half-placed live: what it placed and never loaded (its journals say
    // which) would be loaded by the next start of Cassandra and again by a
    // rerun.
    TqHarness::InterruptedJob placed;
    placed.jobId = id;
    placed.ended = true;
    harness.RecoverPlacedFiles(placed);
    // A stopped staged or loader restore staged a part only: its staging
    // folder goes as a killed one's does.
    if (signal != 0) {
      TqHarness::CLeftoverRecovery(harness.SuiteHome(), harness.State()).RemoveStagingOf(placed);
    }
    CCommandContext::PrintLeftovers(placed);
  }
  // A stopped job is marked failed with the signal's name as its reason, and MarkJobFailed's
  // dataCompleted chooses the wording. The status follows the shell convention of 128 + signal,
  // for example 130 for SIGINT (2).
  if (signal != 0) {
    const std::string reason = "interrupted by " + CSignalWatcher::Name(signal);
    bool dataCompleted = false;
    CCommandContext::Check(harness.MarkJobFailed(id, reason, &dataCompleted));
    CCommandContext::Fail("job " + std::to_string(id) + " " + reason +
                          (dataCompleted ? " after its backup phase completed: recorded as "
                                           "completed with errors (its post-backup cleanup did "
                                           "not finish)"
                                         : ": recorded as failed"));
    return 128 + signal;
  }
  // Only a harness error becomes kFailed here. A job that ran but did not complete still returns
  // kJobRan, and its result is left for the caller to judge.
  if (!CCommandContext::Check(error)) return kFailed;
  return kJobRan;
}

// Returns kOk only when the job completed. jobId is set before the run, so the caller has it even
// when the job is stopped or fails.
int RunBackupJob(CCommandContext& context, const TqHarness::BackupRequest& request, bool quiet,
                 int64_t& jobId) {
  TqHarness::CJobHarness& harness = context.Harness();
  if (!CCommandContext::Check(harness.NeedRegisteredCluster())) return kFailed;
  if (request.commitLog) {
    // The instance names no archive folder for commit logs: a job would
    // fail on every node. Refused before a job starts.
    SInstanceRecord instance;
    if (!CCommandContext::Check(
            CSuiteStore::Default().LoadInstance(harness.State().instanceId, instance))) {
      return kFailed;
    }
    if (!instance.enableCommitLogBackup) {
      CCommandContext::Fail("--log: commit-log backup is off for the instance of " +
                            harness.State().clusterName +
                            "; turn it on with tqcass register --commit-log (or --archive-dir "
                            "DIR), then back up the commit logs");
      return kFailed;
    }
  }
  TqHarness::CProgressReporter progress(stdout);
  TqRunner::JobSpec spec = harness.MakeSpec(request);
  // A backup refused for want of room is no job: nothing is said of it.
  if (!CCommandContext::Check(harness.HoldEndRecordRoom(spec))) return kFailed;
  // The streams are wrapped by the progress reporter even in quiet mode; only the observer and the
  // once-a-second lines depend on quiet.
  spec.streamFactory = progress.Wrap(harness.StoreStreams(spec));
  if (!quiet) {
    spec.observer = progress.Observer();
    progress.Start(harness.CollectTotals(spec.jobId), std::chrono::seconds(1));
  }
  std::printf("backup job %lld (%s) of %s\n", static_cast<long long>(spec.jobId),
              request.commitLog ? "commit logs" : LevelName(request.level),
              harness.State().clusterName.c_str());
  std::fflush(stdout);
  jobId = spec.jobId;
  TqRunner::JobResult result;
  CLoggedErrors logged;
  // afterRun stops the progress lines as soon as the run returns, so they end before the summary
  // is printed.
  const int status = RunJob(context, spec, result, [&progress] { progress.Stop(); });
  if (status != kJobRan) return status;
  PrintBackupSummary(harness, result, progress, &logged);
  if (result.Completed()) return kOk;
  CCommandContext::Fail("job " + std::to_string(jobId) + " " +
                        TqRunner::PhaseStatusName(result.status));
  return kFailed;
}

// Without a dot the table part is "x", which passes, so only the keyspace is checked. "ks" passes,
// "ks." fails on the empty table, and "ks.a.b" fails because the table part "a.b" holds a dot.
std::string CheckTableName(const std::string& text) {
  const size_t dot = text.find('.');
  const std::string keyspace = text.substr(0, dot);
  const std::string table = dot == std::string::npos ? "x" : text.substr(dot + 1);
  auto valid = [](const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
  };
  if (valid(keyspace) && valid(table)) return std::string();
  return "not a keyspace or keyspace.table: " + text;
}

// The split is at the first "=". "n1=n2" gives {"n1", "n2"}, "n1=" fails on the empty target, and
// "a=b=c" fails because "b=c" holds "=". pair is changed only on success.
std::string ParseNodePair(const std::string& text, std::pair<std::string, std::string>& pair) {
  const size_t equals = text.find('=');
  auto valid = [](const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') {
        return false;
      }
    }
    return true;
  };
  if (equals == std::string::npos || !valid(text.substr(0, equals)) ||
      !valid(text.substr(equals + 1))) {
    return "not SOURCE=TARGET with two node names: " + text;
  }
  pair = {text.substr(0, equals), text.substr(equals + 1)};
  return std::string();
}

// Prints one summary line, then job-level problems, file problems, unreadable files and skipped
// entries. Returns kOk only when the report is Ok.
int VerifyJob(TqHarness::CJobHarness& harness, int64_t jobId) {
  TqHarness::VerifyReport report;
  if (!CCommandContext::Check(harness.Verify(jobId, report))) return kFailed;
  std::printf(
      "job %lld: %d files (%s) checked", static_cast<long long>(jobId), report.filesChecked,
      TqHarness::CProgressReporter::FormatBytes(static_cast<double>(report.bytesChecked)).c_str());
  std::string notes;
  // Gone files are split into those compared with a live SSTable and the rest. With 5 gone and 3
  // matched, the note reads "5 gone from disk: 3 compared ..., 2 read back ...".
  if (report.filesGone > 0) {
    notes = std::to_string(report.filesGone) +
            " gone from disk: " + std::to_string(report.filesMatchedLive) +
            " compared with their table's SSTable, " +
            std::to_string(report.filesGone - report.filesMatchedLive) +
            " read back against their checksums";
  }
  if (report.filesReplaced > 0) {
    notes += (notes.empty() ? "" : "; ") + std::to_string(report.filesReplaced) +
             " replaced on disk since by another file of their name: read back against their "
             "checksums";
  }
  if (!notes.empty()) std::printf(" (%s)", notes.c_str());
  // The snapshot count is printed only for full data backups, not for commit-log jobs.
  if (report.level == TQBkpLevel_Full && report.kind != "log") {
    std::printf(", %d snapshot files on disk", report.snapshotFiles);
  }
  // Nothing wrong but what this process could not read: no verdict either way.
  std::printf(": %s\n", report.Ok()               ? "verified"
                        : report.problems.empty() ? "no verdict"
                                                  : "NOT verified");
  // Missing index views give a warning only; they do not change the returned status.
  const std::string views = MissingViews(harness.SuiteHome(), jobId);
  if (!views.empty()) std::printf("  warning: %s\n", views.c_str());
  bool filesOk = true;  // every file the job stored checked out
  bool ended = false;   // the job ended without completing
  for (const auto& problem : report.problems) {
    // A problem naming neither client nor path concerns the job, not a file. rfind from position 0
    // is a prefix test, so only a text starting "the job ended " marks a job that did not
    // complete.
    if (problem.client.empty() && problem.path.empty()) {
      ended |= problem.text.rfind("the job ended ", 0) == 0;
      std::printf("  %s\n", problem.text.c_str());
      continue;
    }
    filesOk = false;
    std::printf("  %s %s: %s\n", problem.client.c_str(), problem.path.c_str(),
                problem.text.c_str());
  }
  // This line needs all four conditions: the job ended early, no file had a problem, nothing was
  // unreadable, and at least one file was checked.
  if (ended && filesOk && report.unreadable.empty() && report.filesChecked > 0) {
    // The job itself did not complete (a node down, say): what it stored is
    // sound, what it did not store is not in the backup.
    std::printf(
        "  every file the job stored checked out (%d files); what it did not store is "
        "not in the backup\n",
        report.filesChecked);
  }
  // What this process may not read is there: no verdict on it.
  if (!report.unreadable.empty()) {
    std::printf(
        "  could not read %zu file%s, no verdict on %s (verify as a user who may read "
        "them):\n",
        report.unreadable.size(), report.unreadable.size() == 1 ? "" : "s",
        report.unreadable.size() == 1 ? "it" : "them");
    // At most ten unreadable files are listed. With 13, ten lines are printed and then "(3 more)".
    constexpr size_t kShown = 10;
    for (size_t i = 0; i < report.unreadable.size() && i < kShown; ++i) {
      const auto& entry = report.unreadable[i];
      std::printf("    %s %s: %s\n", entry.client.c_str(), entry.path.c_str(), entry.text.c_str());
    }
    if (report.unreadable.size() > kShown) {
      std::printf("    (%zu more)\n", report.unreadable.size() - kShown);
    }
  }
  // What could not be read is no part of the job: said, and left out.
  for (const auto& entry : report.skipped) {
    std::printf("  skipped %s %s: %s\n", entry.client.c_str(), entry.path.c_str(),
                entry.text.c_str());
  }
  return report.Ok() ? kOk : kFailed;
}

// An empty selection takes every table. "ks" selects every table of ks, "ks.t" selects only table
// t, and an entry for another keyspace is passed over.
bool PlanSelects(const RestorePlan& plan, const std::string& keyspace, const std::string& table) {
  if (plan.keyspaces.empty()) return true;
  for (const std::string& name : plan.keyspaces) {
    const size_t dot = name.find('.');
    if (name.substr(0, dot) != keyspace) continue;
    if (dot == std::string::npos || name.substr(dot + 1) == table) return true;
  }
  return false;
}

// regex_match must cover the whole name. "nb-1-big-Data.db" gives "Data.db", while a name with
// capitals in its first part or any text before it gives "". The regex is built once and reused.
std::string SSTableComponentOf(const std::string& name) {
  // Group 1 is the component.
  static const std::regex kSSTableFile("[a-z]{2}-[0-9]+-big-(.+)");
  std::smatch match;
  return std::regex_match(name, match, kSSTableFile) ? match[1].str() : std::string();
}

}  // namespace TqCass
