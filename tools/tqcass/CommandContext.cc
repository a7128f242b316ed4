/*
 * Controls how a tqcass command reaches its home and how failures are reported. Open builds the
 * job harness. A reading command then just opens the home. A changing command instead runs the
 * command's own home checks, creates the home, takes its lock, lets the command prepare it, opens
 * it, points the log at it and recovers jobs that were cut short earlier. Check and Fail are the
 * shared route for errors to standard error, prefixed with "tqcass:". PrintLeftovers turns one
 * recovered job's record into lines: what was removed or put right goes to standard output, and
 * what could not be goes to standard error.
 */
#include "tools/tqcass/CommandContext.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/base/FXErrorUtil.h"
#include "platform/log/LogWriter.h"
#include "tools/lib/ErrorText.h"

namespace TqCass {

namespace fs = std::filesystem;

// The signal watcher is kept by reference, so it must outlive the context.
CCommandContext::CCommandContext(std::string home, std::string commandLine, CSignalWatcher& signals)
    : home_(std::move(home)), commandLine_(std::move(commandLine)), signals_(signals) {}

// Puts the error into words through CErrorText and prints them with Fail. Callers usually return
// kFailed when this gives false.
bool CCommandContext::Check(const CQiError& error) {
  if (!error.IsError()) return true;
  Fail(TqHarness::CErrorText::Describe(error));
  return false;
}

void CCommandContext::Fail(const std::string& text) {
  // Flushing standard output first keeps the lines already printed ahead of the error when both
  // streams go to one terminal or file.
  std::fflush(stdout);
  std::fprintf(stderr, "tqcass: %s\n", text.c_str());
}

namespace {

// Count(1, "mount folder") gives "1 mount folder"; Count(3, "mount folder") gives "3 mount
// folders".
std::string Count(int n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// Separates items with ", ": {"node1", "node2"} gives "node1, node2", and an empty list gives an
// empty string.
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

}  // namespace

// Each non-empty field of the record produces its message, in the order written here. Every
// message about something that could not be done goes to standard error, after standard output is
// flushed.
void CCommandContext::PrintLeftovers(const TqHarness::InterruptedJob& job) {
  const long long id = static_cast<long long>(job.jobId);
  std::string removed;
  // Zero counts are skipped. With 2 shares and 1 staging folder removed from job 7, the line reads
  // "job 7 left 2 network shares, 1 staging folder: removed".
  auto add = [&removed](int n, const char* what) {
    if (n > 0) removed += (removed.empty() ? "" : ", ") + Count(n, what);
  };
  add(job.propertiesFilesRemoved, "Priam properties file");
  add(job.sharesRemoved, "network share");
  add(job.mountFoldersRemoved, "mount folder");
  add(job.stagingFoldersRemoved, "staging folder");
  add(job.restoreTemporariesRemoved, "restore temporary file");
  add(job.placedFilesRemoved, "placed but never loaded SSTable file");
  add(job.restoredSegmentsRemoved, "restored commit-log segment");
  // When every count is zero there is no removal line at all.
  if (!removed.empty()) std::printf("job %lld left %s: removed\n", id, removed.c_str());
  if (!job.journalsDamaged.empty()) {
    std::printf(
        "job %lld: its restore journal could not be read whole (%s): each SSTable it names in "
        "part was removed whole, or kept whole where it may have been loaded, so no part of "
        "one is left to load\n",
        id, Joined(job.journalsDamaged).c_str());
  }
  // Each kept file gets its own line; the advice about running again follows once, after all of
  // them.
  for (const std::string& kept : job.placedFilesKept) {
    std::printf("job %lld kept %s\n", id, kept.c_str());
  }
  if (!job.placedFilesKept.empty()) {
    // Loaded beside the SSTables the tables held, a kept SSTable is live
    // twice; a rerun without truncation keeps what is live.
    std::printf(
        "job %lld: a start may have loaded the kept files beside what the tables held; run the "
        "restore again without --no-truncate to leave each SSTable live once\n",
        id);
  }
  for (const std::string& kept : job.placedFilesUnsure) {
    // Cassandra ran on without a start since the load was asked: only a
    // refresh could have loaded them, and it may not have come.
    std::printf(
        "job %lld kept %s: their load had been asked while its Cassandra ran on, so they may lie "
        "there unloaded; the restore run again loads each SSTable once\n",
        id, kept.c_str());
  }
  if (!job.nodesStarted.empty()) {
    std::printf("job %lld had stopped Cassandra on %s: started again\n", id,
                Joined(job.nodesStarted).c_str());
  }
  if (!job.settingsPutBack.empty()) {
    std::printf("job %lld had left restore settings live on %s: put back from their .bkp copies\n",
                id, Joined(job.settingsPutBack).c_str());
  }
  if (!job.settingsNotPutBack.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "tqcass: job %lld: restore settings could not be put back on %s\n", id,
                 Joined(job.settingsNotPutBack).c_str());
  }
  if (!job.segmentsNotRemoved.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "tqcass: job %lld: restored commit-log segments stay on %s\n", id,
                 Joined(job.segmentsNotRemoved).c_str());
  }
  if (!job.removalsFinished.empty()) {
    std::printf(
        "job %lld had left the emptying of the data folders of %s for a token takeover half "
        "done: finished, the new tokens kept\n",
        id, Joined(job.removalsFinished).c_str());
  }
  if (!job.removalsNotFinished.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "tqcass: job %lld: the emptying of the data folders for a token takeover could "
                 "not be finished on %s; the node stays stopped\n",
                 id, Joined(job.removalsNotFinished).c_str());
  }
  if (!job.removalsWhileRunning.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "tqcass: job %lld: Cassandra runs on %s, whose data folders it had begun to "
                 "empty for a token takeover: they are left as they are, as a running node is "
                 "never emptied; once it is stopped, the next command that takes the home's lock "
                 "finishes the emptying and starts it\n",
                 id, Joined(job.removalsWhileRunning).c_str());
  }
  if (!job.removalsUndone.empty()) {
    std::printf(
        "job %lld had left a token takeover half done on %s: undone with the rest of its ring, "
        "the data folders emptied and the own tokens put back\n",
        id, Joined(job.removalsUndone).c_str());
  }
  for (const std::string& held : job.takeoversHeld) {
    std::fflush(stdout);
    std::fprintf(stderr, "tqcass: job %lld: %s\n", id, held.c_str());
  }
  if (!job.tokensPutBack.empty()) {
    std::printf("job %lld had left a token takeover half done on %s: own tokens put back\n", id,
                Joined(job.tokensPutBack).c_str());
  }
  if (!job.tokensNotPutBack.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "tqcass: job %lld: own tokens could not be put back on %s\n", id,
                 Joined(job.tokensNotPutBack).c_str());
  }
  if (!job.nodesNotStarted.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "tqcass: job %lld: Cassandra could not be started again on %s\n", id,
                 Joined(job.nodesNotStarted).c_str());
  }
  // Only the count of files that could not be removed is printed here; the file names are in the
  // log.
  if (job.placedFilesNotRemoved > 0) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "tqcass: job %lld: %s could not be removed (tqcass.log names them); the next "
                 "command that takes the home's lock tries again\n",
                 id,
                 Count(job.placedFilesNotRemoved, "placed but never loaded SSTable file").c_str());
  }
  if (!job.nodesKeptStopped.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "tqcass: job %lld: Cassandra stays stopped on %s: its start would load placed "
                 "files that could not be removed; the next command that takes the home's lock "
                 "starts it once they are gone\n",
                 id, Joined(job.nodesKeptStopped).c_str());
  }
}

// Returns kOk, or the status of the first step that failed, after that step's message.
int CCommandContext::Open(CTqcassCommand& command) {
  harness_.reset(
      new TqHarness::CJobHarness(home_, {TQ_PLUGIN_PATH, TQ_PRIAM_COMMAND, TQ_DOCKER_DIR}));
  // A reading command skips CheckHome, the creation of the home, the lock and recovery.
  if (command.HomeAccess() == CTqcassCommand::kReads) {
    if (!Check(harness_->OpenForReading())) return kFailed;
    return kOk;
  }
  // CheckHome runs before the home is created, so a command refused here leaves no home, lock or
  // log behind.
  const int checked = command.CheckHome(home_);
  if (checked != kOk) return checked;
  std::error_code ec;
  // An existing directory is not an error; only a failure to create one ends the command.
  fs::create_directories(home_, ec);
  if (ec) {
    Check(FXErrorUtil::ErrorErrNo(FXLOC, ec.value(), "Cannot create the home %s", home_.c_str()));
    return kFailed;
  }
  // The lock is taken before PrepareHome, the harness's Open and recovery, so all three run with
  // it held; the command line goes to the lock with the home.
  if (!Check(lock_.Acquire(home_, commandLine_))) return kFailed;
  const int prepared = command.PrepareHome(*this);
  if (prepared != kOk) return prepared;
  if (!Check(harness_->Open())) return kFailed;
  // The job's log goes to the home unless TQ_LOG_FILE names a file; unless
  // TQ_LOG_LEVEL says otherwise it keeps errors and milestones, what a user
  // reads.
  if (g_ptrLogWriter) {
    if (g_ptrLogWriter->GetLogFile().empty()) {
      g_ptrLogWriter->SetLogFile(harness_->Home() + "/tqcass.log");
    }
    // getenv returns non-null for a variable set to an empty value, so level 0 is applied only
    // when TQ_LOG_LEVEL is absent altogether.
    if (std::getenv("TQ_LOG_LEVEL") == nullptr) g_ptrLogWriter->SetLevel(0);
  }
  std::vector<TqHarness::InterruptedJob> recovered;
  // Recovery runs only once the harness is open and the lock is held; if recovery fails, the
  // command ends.
  if (!Check(harness_->RecoverInterrupted(recovered))) return kFailed;
  for (const auto& job : recovered) {
    // Nodes kept stopped are collected from every recovered job, whether it had ended or not,
    // before the branch below.
    for (const std::string& node : job.nodesKeptStopped) {
      nodesKeptStopped_.emplace_back(job.jobId, node);
    }
    // A job that had already ended only has its leftovers reported. Every other job was cut short
    // while it ran and is first reported as interrupted.
    if (job.ended) {
      PrintLeftovers(job);
      continue;
    }
    // dataCompleted chooses the wording: a job whose backup phase had finished is recorded as
    // completed with errors; any other job is recorded as failed.
    if (job.dataCompleted) {
      std::printf(
          "job %lld was interrupted after its backup phase completed: marked completed with "
          "errors (its post-backup cleanup did not finish), %d unnamed piece%s removed\n",
          static_cast<long long>(job.jobId), job.orphansRemoved,
          job.orphansRemoved == 1 ? "" : "s");
    } else {
      std::printf("job %lld was interrupted: marked failed, %d unnamed piece%s removed\n",
                  static_cast<long long>(job.jobId), job.orphansRemoved,
                  job.orphansRemoved == 1 ? "" : "s");
    }
    PrintLeftovers(job);
  }
  return kOk;
}

}  // namespace TqCass
