// What tqcass prints when a job ends: the summary of a backup, what a
// restore reads, and for a job that did not complete, the errors that
// explain it first.

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "platform/index/ArchiveStore.h"
#include "platform/log/LogWriter.h"
#include "tools/lib/ErrorText.h"
#include "tools/lib/ProgressReporter.h"
#include "tools/tqcass/CommandSupport.h"
#include "tools/tqcass/LoggedErrors.h"

namespace TqCass {

namespace {

// Lines of one kind printed before the rest is only counted.
constexpr size_t kCausesShown = 10;
constexpr size_t kLoggedShown = 8;

std::string LogFileName() { return g_ptrLogWriter ? g_ptrLogWriter->GetLogFile() : "the log"; }

std::string Bytes(uint64_t bytes) {
  return TqHarness::CProgressReporter::FormatBytes(static_cast<double>(bytes));
}

// The logged reply behind a pending cause that carries no text of its own:
// the node logs the failed request with the reply last, in brackets
// ("Failed to refresh the keyspaces error [...] [Cannot write <folder>/...:
// Operation not permitted]"). "" when no such line was logged.
std::string LoggedReason(uint32_t id, const std::vector<std::string>& lines) {
  struct Source {
    uint32_t id;
    const char* marker;
  };
  static const Source kSources[] = {
      {0x6000472, "Failed to refresh the keyspaces"},           // a table could not be reloaded
      {0x600048D, "Failed to change permissions on required"},  // the owner could not be set
  };
  for (const Source& source : kSources) {
    if (source.id != id) continue;
    for (const std::string& line : lines) {
      if (line.find(source.marker) == std::string::npos) continue;
      const size_t open = line.rfind('[');
      const size_t close = line.rfind(']');
      if (open != std::string::npos && close != std::string::npos && close > open + 1) {
        return line.substr(open + 1, close - open - 1);
      }
    }
  }
  return std::string();
}

}  // namespace

void PrintEvents(const TqRunner::JobResult& job, const char* indent) {
  // The same event raised by several tasks or phases reads alike each time:
  // it is said once, where it first came, with how often it was raised.
  std::vector<std::string> lines;
  std::map<std::string, int> times;
  auto padded = [](std::string text, size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
  };
  auto add = [&](const char* severity, const CEventJournal::Entry& entry) {
    char id[16];
    std::snprintf(id, sizeof id, "  [0x%X]", entry.id);
    const std::string line = padded(severity, 8) + " " +
                             padded(entry.client.empty() ? "-" : entry.client, 9) + " " +
                             TqHarness::CErrorText::Event(entry.id, entry.args) + id;
    if (times[line]++ == 0) lines.push_back(line);
  };
  for (const auto& event : job.events) add(CEventJournal::SeverityName(event.severity), event);
  for (const auto& cause : job.pendingCauses) add("pending", cause);
  for (const std::string& line : lines) {
    const int count = times[line];
    std::printf("%s%s%s\n", indent, line.c_str(),
                count > 1 ? (" (raised " + std::to_string(count) + " times)").c_str() : "");
  }
}

void PrintFailure(const TqRunner::JobResult& job, CLoggedErrors* logged) {
  std::vector<std::string> reasons;
  std::vector<std::string> pending;
  std::vector<std::string> advice;
  std::vector<uint32_t> named;
  auto readable = [&named](const std::string& text) {
    return TqHarness::CErrorText::Readable(text, &named);
  };
  auto hint = [&advice](uint32_t id) {
    const std::string text = TqHarness::CErrorText::Advice(id);
    bool known = false;
    for (const auto& line : advice) known |= line == text;
    if (!text.empty() && !known) advice.push_back(text);
  };
  auto described = [](const CEventJournal::Entry& entry) {
    std::string text = TqHarness::CErrorText::Event(entry.id, entry.args);
    return entry.client.empty() ? text : entry.client + ": " + text;
  };
  // A reason said twice (the same event of two tasks) is said once.
  auto reason = [&reasons](const std::string& text) {
    if (std::find(reasons.begin(), reasons.end(), text) == reasons.end()) reasons.push_back(text);
  };
  if (!job.error.empty()) reason(readable(job.error));
  for (const auto& phase : job.phases) {
    if (!phase.message.empty()) reason(phase.name + ": " + readable(phase.message));
    for (const auto& node : phase.nodes) {
      if (!node.failure.empty()) {
        reason(phase.name + ": " + node.clientName + ": " + readable(node.failure));
      }
    }
  }
  for (uint32_t id : named) hint(id);
  const std::vector<std::string> loggedCauses =
      logged ? logged->Causes() : std::vector<std::string>();
  // Whether an event of the job says in its own words what failed.
  bool eventSaysWhy = false;
  for (const auto& event : job.events) {
    if (event.severity < CEventJournal::kMajor) continue;
    eventSaysWhy = true;
    // A cause logged in the event's own words is said once, as a cause.
    if (std::find(loggedCauses.begin(), loggedCauses.end(),
                  TqHarness::CErrorText::Event(event.id, event.args)) != loggedCauses.end()) {
      hint(event.id);
      continue;
    }
    reason(described(event));
    hint(event.id);
  }
  const std::vector<std::string> lines = logged ? logged->Lines() : std::vector<std::string>();
  for (const auto& cause : job.pendingCauses) {
    // A cause without words of its own gets the reason the node logged.
    const std::string reason = LoggedReason(cause.id, lines);
    pending.push_back(described(cause) + (reason.empty() ? "" : ": " + reason));
    hint(cause.id);
  }

  // First what failed and why, as the processes logged it; then the job's
  // own reasons, its pending causes and what to do.
  const std::vector<std::string> causes = logged ? logged->Causes() : std::vector<std::string>();
  for (size_t i = 0; i < causes.size() && i < kCausesShown; ++i) {
    std::printf("  failed: %s\n", causes[i].c_str());
  }
  if (causes.size() > kCausesShown) {
    std::printf("  (%zu more failures in %s)\n", causes.size() - kCausesShown,
                LogFileName().c_str());
  }
  for (const auto& line : reasons) std::printf("  reason: %s\n", line.c_str());
  for (const auto& line : pending) std::printf("  pending: %s\n", line.c_str());
  for (const auto& line : advice) std::printf("  to do: %s\n", line.c_str());
  if (!logged) return;
  // The other errors logged only help when nothing above says what failed
  // (a logged cause, or an event: a raw line such as "Adding cassandra ip
  // ... to failed nodes list" would restate a node the event names), and
  // never those a job that completes logs as well.
  size_t shown = 0;
  if (causes.empty() && !eventSaysWhy) {
    for (size_t i = 0; i < lines.size() && shown < kLoggedShown; ++i) {
      if (CLoggedErrors::Routine(lines[i])) continue;
      std::printf("  logged: %s\n", lines[i].c_str());
      ++shown;
    }
  } else {
    shown = causes.size() < kCausesShown ? causes.size() : kCausesShown;
  }
  if (lines.size() > shown) {
    std::printf("  (%zu more error%s in %s)\n", lines.size() - shown,
                lines.size() - shown == 1 ? "" : "s", LogFileName().c_str());
  }
}

std::string MissingViews(const std::string& suiteHome, int64_t jobId) {
  CArchiveStore store(suiteHome);
  if (store.Open().IsError()) return std::string();
  SJobRecord record;
  bool found = false;
  if (store.Catalog().GetJob(jobId, record, found).IsError() || !found || record.kind != "backup") {
    return std::string();
  }
  std::vector<SMetadataRecord> views;
  if (store.Catalog().ListMetadata(jobId, views).IsError()) return std::string();
  bool nodes = false, schemas = false;
  for (const SMetadataRecord& view : views) {
    nodes |= view.viewName == "NodeMetaData";
    schemas |= view.viewName == "DBView";
  }
  if (nodes && schemas) return std::string();
  return std::string("its index views were not written (") +
         (nodes ? "no keyspace or table schema" : "no node backup time") +
         "): a restore onto another cluster or to a point in time lacks the schema and the "
         "reference time";
}

void PrintBackupSummary(TqHarness::CJobHarness& harness, const TqRunner::JobResult& job,
                        const TqHarness::CProgressReporter& progress, CLoggedErrors* logged) {
  StoreStats stats = StatsOf(harness.SuiteHome(), job.jobId);
  int tasks = 0, complete = 0;
  for (const auto& phase : job.phases) {
    for (const auto& task : phase.tasks) {
      ++tasks;
      if (task.status == DistributedQEL::TASK_COMPLETE) ++complete;
    }
  }
  std::printf("job %lld (%s %s): %s\n", static_cast<long long>(job.jobId), job.jobType.c_str(),
              KindName(stats), StatusText(job).c_str());
  std::printf("  %d of %d tasks complete, %llu files stored (%s), %lld s\n", complete, tasks,
              static_cast<unsigned long long>(progress.Files()), Bytes(stats.bytes).c_str(),
              static_cast<long long>(job.endTime - job.startTime));
  const std::string views = MissingViews(harness.SuiteHome(), job.jobId);
  if (job.Completed() && !views.empty()) std::printf("  warning: %s\n", views.c_str());
  if (!job.Completed()) PrintFailure(job, logged);
}

bool JobWasStopped(const TqRunner::JobResult& job) {
  return job.status == PHASE_FAILED && job.error.rfind("interrupted", 0) == 0;
}

int PhaseStatusOf(const TqRunner::JobResult& job, const std::string& name) {
  for (const auto& phase : job.phases) {
    if (phase.name == name && !phase.skipped) return phase.status;
  }
  return 0;
}

}  // namespace TqCass
