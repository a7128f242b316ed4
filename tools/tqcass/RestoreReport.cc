// What tqcass says of a restore job: the line before it starts with what
// the target loses, what a stop left, and once it ended its summary, its
// truncation and what follows from it, its staging folder, and why it failed.

#include "tools/tqcass/RestoreReport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "platform/suite/PlatformInfo.h"
#include "sim/lib/SimClusterFile.h"
#include "tools/lib/ErrorText.h"
#include "tools/lib/ProgressReporter.h"
#include "tools/tqcass/CommandContext.h"
#include "tools/tqcass/LoggedErrors.h"
#include "tools/tqcass/RestoreChecks.h"
#include "tools/tqcass/TqcassCommand.h"
#include "tools/tqcass/TruncationSnapshots.h"

namespace TqCass {

namespace {

// The event of a node that could not reload a table's SSTables.
constexpr uint32_t kEvTableNotReloaded = 0x6000472;
// How the line on an item left out of a restore begins
// (CErrorText::LeftOutItem).
constexpr const char* kItemLeftOut = "An item was left out of the restore: ";
// And on an SSTable left out (CErrorText::LeftOutSSTable).
constexpr const char* kSSTableLeftOut = "An SSTable was left out of the restore: ";

// Names listed in a line before the rest is only counted.
constexpr size_t kNamesShown = 10;

std::string Listed(const std::vector<std::string>& names) {
  return ListedNames(names, kNamesShown);
}

std::string Bytes(uint64_t bytes) {
  return TqHarness::CProgressReporter::FormatBytes(static_cast<double>(bytes));
}

// A node a restore had stopped could not be started again (its argument
// names the nodes).
constexpr uint32_t kEvNodeNotRestarted = 0x60003ED;

// Whether the node a job's event names (by name, host name "<name>.sim" or
// address) runs now; false with `known` false when no cluster of the home
// has it.
bool NodeRuns(const TqHarness::CJobHarness& harness, const std::string& name, bool& known) {
  known = false;
  std::vector<TqHarness::HarnessCluster> clusters = harness.State().clusters;
  clusters.insert(clusters.begin(), harness.State().Primary());
  for (const auto& cluster : clusters) {
    TqSim::SimCluster sim;
    std::string error;
    if (!TqSim::SimClusterFile(cluster.clusterFile).Load(sim, error)) continue;
    for (const TqSim::SimNode& node : sim.nodes) {
      if (node.name != name && node.name + ".sim" != name && node.address != name) continue;
      known = true;
      return node.running;
    }
  }
  return false;
}

// Whether an event's node name (name, host name "<name>.sim" or address)
// is node `name` of the home's cluster.
bool SameNode(const TqHarness::CJobHarness& harness, const std::string& named,
              const std::string& name) {
  if (named == name || named == name + ".sim") return true;
  for (const TqHarness::HarnessNode& node : harness.State().nodes) {
    if (node.name == name && node.address == named) return true;
  }
  return false;
}

// EV_NODE_NOT_RESTARTED of a stopped restore, said as it is once the stop
// put right what it could: a node it could not start again (tqcass's own
// repair may have started it since, and said so). The nodes in `said` were
// named already.
void PrintNodeNotRestarted(const TqHarness::CJobHarness& harness, const CEventJournal::Entry& event,
                           const std::vector<std::string>& said) {
  for (const std::string& arg : event.args) {
    size_t at = 0;
    while (at <= arg.size()) {
      size_t comma = arg.find(", ", at);
      if (comma == std::string::npos) comma = arg.size();
      const std::string name = arg.substr(at, comma - at);
      at = comma + 2;
      if (name.empty() || std::any_of(said.begin(), said.end(), [&](const std::string& node) {
            return SameNode(harness, name, node);
          })) {
        continue;
      }
      bool known = false;
      const bool runs = NodeRuns(harness, name, known);
      if (!known) {
        CCommandContext::Fail((event.client.empty() ? "" : event.client + ": ") +
                              TqHarness::CErrorText::Event(event.id, {name}));
      } else if (!runs) {
        CCommandContext::Fail("Cassandra is still stopped on " + name +
                              ": the restore could not start it again");
      }
    }
  }
}

// Of a point-in-time restore stopped once its data phase loaded every
// file: each node as its journal shows the replay, and whether Cassandra
// runs on it now. Returns the nodes said.
std::vector<std::string> PrintReplayByNode(const TqHarness::CJobHarness& harness, int64_t jobId,
                                           const RestorePlan& plan) {
  std::vector<std::string> said;
  std::vector<NodeReplay> nodes;
  if (!NodeReplays(harness, jobId, plan, nodes)) return said;
  for (const NodeReplay& node : nodes) {
    bool known = false;
    const bool runs = NodeRuns(harness, node.node, known);
    const std::string text = NodeReplayText(node, plan.toTime);
    if (known && !runs) {
      CCommandContext::Fail(text + "; Cassandra is still stopped on it");
    } else {
      std::printf("%s%s\n", text.c_str(), known ? "; Cassandra runs on it" : "");
    }
    said.push_back(node.node);
  }
  return said;
}

// Whether a loader restore keeps its staged SSTable copies once loaded, as
// the restore controller reads it from the registry.
bool KeepsLoaderCopies() {
  int64_t keep = 0;
  return TQPlatformInfo().getNumber("Cassandra", "nKeepCassandraStagingPath", keep) && keep != 0;
}

// `text` as a shell word: as it is when made of letters, digits, "_", "-",
// "." and "=", else in single quotes.
std::string ShellWord(const std::string& text) {
  bool plain = !text.empty();
  for (const char c : text) {
    plain &= std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' ||
             c == '=';
  }
  if (plain) return text;
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

void PrintRestoreStart(int64_t jobId, const PlannedRestore& planned) {
  const RestorePlan& plan = planned.plan;
  std::printf("restore job %lld (%s) of backup job %lld onto %s%s\n", static_cast<long long>(jobId),
              plan.mode.c_str(), static_cast<long long>(plan.backupJob), planned.onto.c_str(),
              plan.toTime != 0 ? (" to " + TimeText(plan.toTime)).c_str() : "");
  // What the target loses, said before any of it happens.
  for (const std::string& line : planned.losses) std::printf("  %s\n", line.c_str());
  std::fflush(stdout);
}

void PrintRestoreStop(const TqHarness::CJobHarness& harness, int64_t jobId, const RestorePlan& plan,
                      const TqRunner::JobResult& result, int status) {
  if (status <= 128) return;
  // The rolling restart of a point-in-time restore was under way or ahead:
  // what each node replayed is in its journal, whatever the events say.
  std::vector<std::string> said;
  if (plan.toTime != 0 && PhaseStatusOf(result, "restore") == PHASE_COMPLETE) {
    said = PrintReplayByNode(harness, jobId, plan);
  }
  // A stopped restore starts the nodes it had stopped again; the ones it
  // could not are named, as they are now.
  for (const auto& event : result.events) {
    if (event.id == kEvNodeNotRestarted) PrintNodeNotRestarted(harness, event, said);
  }
}

int ReportRestore(const TqHarness::CJobHarness& harness, int64_t jobId,
                  const TqRunner::JobResult& result, const RestorePlan& plan,
                  const RestoreCounts& counts, CLoggedErrors& logged) {
  PrintRestoreSummary(result, plan, counts);
  if (plan.mode == "in-place" && plan.truncate && !plan.truncatedTables.empty()) {
    // Every node of the target cluster: a truncation reaches them all.
    std::vector<TqHarness::HarnessNode> nodes = harness.State().nodes;
    for (const TqHarness::HarnessCluster& cluster : harness.State().clusters) {
      if (!plan.targetCluster.empty() && cluster.name == plan.targetCluster) nodes = cluster.nodes;
    }
    for (const std::string& line :
         TruncationSnapshotLines(nodes, plan.truncatedTables, result.startTime, result.endTime)) {
      std::printf("  %s\n", line.c_str());
    }
  }
  for (const auto& phase : result.phases) {
    if (phase.name != "CassandraLogRestore") continue;
    std::printf("  commit logs replayed up to %s: %s\n", TimeText(plan.toTime).c_str(),
                TqRunner::PhaseStatusName(phase.status));
  }
  // A restore whose only loss is the tables it left as they were staged
  // (and loaded) all the rest: where that lies is said as for one that
  // completed.
  if (result.Completed() || LoadedAllButLeftOut(plan, result)) {
    for (const std::string& line :
         StagingLines(plan, jobId, !harness.State().dockerWorld.empty(), KeepsLoaderCopies())) {
      std::printf("  %s\n", line.c_str());
    }
  }
  if (result.Completed()) return kOk;
  PrintFailure(result, &logged);
  CCommandContext::Fail("job " + std::to_string(jobId) + " " +
                        TqRunner::PhaseStatusName(result.status));
  return kFailed;
}

void PrintRestoreSummary(const TqRunner::JobResult& job, const RestorePlan& plan,
                         const RestoreCounts& counts) {
  int tasks = 0, complete = 0;
  int nodes = 0;
  for (const auto& phase : job.phases) {
    if (phase.name == "restore") nodes = static_cast<int>(phase.nodes.size());
    for (const auto& task : phase.tasks) {
      ++tasks;
      if (task.status == DistributedQEL::TASK_COMPLETE) ++complete;
    }
  }
  std::printf("job %lld (restore %s): %s\n", static_cast<long long>(job.jobId), plan.mode.c_str(),
              StatusText(job).c_str());
  std::string of = plan.keyspaces.empty() ? "everything" : "the selection";
  if (!plan.nodeMap.empty()) {
    // A node map restores the nodes it names, which may be some only.
    std::string sources;
    for (const auto& pair : plan.nodeMap) sources += (sources.empty() ? "" : ", ") + pair.first;
    of += " of node" + std::string(plan.nodeMap.size() == 1 ? " " : "s ") + sources;
  }
  of += " of backup job " + std::to_string(plan.backupJob);
  const long long seconds = static_cast<long long>(job.endTime - job.startTime);
  if (plan.mode == "stage-free") {
    // No data mover task: each node loads its tables from the share.
    std::printf("  %d nodes loaded %llu files (%s) of %s from the share, %lld s\n", nodes,
                static_cast<unsigned long long>(counts.files), Bytes(counts.bytes).c_str(),
                of.c_str(), seconds);
  } else {
    std::printf("  %d of %d tasks complete, %llu files (%s) restored of %llu (%s), %s, %lld s\n",
                complete, tasks, static_cast<unsigned long long>(counts.files),
                Bytes(counts.bytes).c_str(), static_cast<unsigned long long>(counts.totalFiles),
                Bytes(counts.totalBytes).c_str(), of.c_str(), seconds);
  }
  if (plan.mode != "stage-free" && counts.totalFiles > counts.totalTableFiles &&
      counts.totalTableFiles > 0) {
    // `verify` compares the SSTable files: both counts are named.
    std::string names;
    size_t listed = 0;
    for (const std::string& name : counts.otherNames) {
      if (listed++ == 3) {
        names += ", ...";
        break;
      }
      names += (names.empty() ? "" : ", ") + name;
    }
    std::printf("  of the %llu files: %llu SSTable files and %llu others (%s)\n",
                static_cast<unsigned long long>(counts.totalFiles),
                static_cast<unsigned long long>(counts.totalTableFiles),
                static_cast<unsigned long long>(counts.totalFiles - counts.totalTableFiles),
                names.c_str());
  }
  if (counts.inPlaceFiles > 0) {
    std::printf(
        "  %llu of the files restored (%s) were in their table folders already, identical to "
        "the backup's, and were not written again\n",
        static_cast<unsigned long long>(counts.inPlaceFiles), Bytes(counts.inPlaceBytes).c_str());
  }
  if (!plan.unmapped.empty()) {
    std::string names;
    for (const std::string& node : plan.unmapped) names += (names.empty() ? "" : ", ") + node;
    std::printf("  not restored: %s (not in --map)\n", names.c_str());
  }
  const std::string truncation = TruncationText(plan, job);
  if (!truncation.empty()) std::printf("  %s\n", truncation.c_str());
  for (const std::string& line : TruncationConsequences(plan, job))
    std::printf("  %s\n", line.c_str());
}

std::string TruncationText(const RestorePlan& plan, const TqRunner::JobResult& job, bool running) {
  if (plan.mode != "in-place" || !plan.truncate) return std::string();
  if (!plan.untruncatedTables.empty()) {
    // Priam did not truncate these: what they held stays beside what the
    // restore loads.
    std::vector<std::string> names;
    for (const auto& table : plan.untruncatedTables) names.push_back(table.first);
    const size_t asked = names.size() + plan.truncatedTables.size();
    std::string text = "tables not truncated: " + Listed(names) + " (" +
                       std::to_string(names.size()) + " of " + std::to_string(asked);
    if (!plan.truncatedTables.empty()) text += "; " + Listed(plan.truncatedTables) + " truncated";
    return text + ")";
  }
  if (running && plan.truncation.rfind("skipped: ", 0) != 0) {
    // The restore has not ended: its truncation and its loading go on.
    if (plan.truncation == "done" || plan.truncation == "started") {
      return "tables truncated: the restore is running, so they hold what it has loaded so far";
    }
    return "tables not truncated yet: the restore is running";
  }
  if (plan.truncation == "done" || plan.truncation == "started") {
    // A restore stopped after the truncation may have loaded nothing since;
    // one whose data phase completed loaded every file (a point-in-time
    // restore stopped in its replay).
    // So did one whose only failures are damaged items it left out, which
    // hold no rows: every other file was loaded.
    // So did one whose only other failures are the SSTables it left out of
    // the tables it left as they were.
    bool onlyItemsLeftOut = !plan.causes.empty();
    for (const std::string& cause : plan.causes) {
      onlyItemsLeftOut &= cause.rfind(kItemLeftOut, 0) == 0 ||
                          (!plan.leftOutTables.empty() && cause.rfind(kSSTableLeftOut, 0) == 0);
    }
    const bool loaded = (job.Completed() && plan.truncation == "done") ||
                        PhaseStatusOf(job, "restore") == PHASE_COMPLETE ||
                        (plan.truncation == "done" && onlyItemsLeftOut &&
                         PhaseStatusOf(job, "restore") == PHASE_COMPLETE_WITH_WARNINGS);
    // Tables an SSTable of which was left out were not truncated.
    const std::string but =
        plan.leftOutTables.empty()
            ? std::string()
            : " but " + Listed(plan.leftOutTables) +
                  (plan.leftOutTables.size() == 1
                       ? ", left as it was: an SSTable of it was left out of the restore"
                       : ", left as they were: an SSTable of each was left out of the restore");
    return loaded ? "tables truncated" + but
                  : "tables truncated" + but + (but.empty() ? ": " : "; ") +
                        "the restore did not complete, so they may hold nothing restored until a "
                        "rerun";
  }
  if (plan.truncation.rfind("skipped: ", 0) == 0) {
    // The tasks of a stopped job fail for the stop.
    if (JobWasStopped(job) && plan.truncation == "skipped: some restore tasks failed") {
      return "tables not truncated: the restore was stopped before its truncation";
    }
    return "tables not truncated: " + plan.truncation.substr(9);
  }
  if (plan.truncation.empty() && !plan.recorded && job.Completed()) {
    // A record of an earlier tqcass: a completed job truncated.
    return "tables truncated";
  }
  return "tables not truncated: the restore did not reach the truncation";
}

bool LoadedAllButLeftOut(const RestorePlan& plan, const TqRunner::JobResult& job) {
  if (plan.leftOutTables.empty() || job.status != PHASE_COMPLETE_WITH_WARNINGS ||
      !job.pendingCauses.empty()) {
    return false;
  }
  for (const std::string& cause : plan.causes) {
    if (cause.rfind(kSSTableLeftOut, 0) != 0 && cause.rfind(kItemLeftOut, 0) != 0) return false;
  }
  return true;
}

std::string RestoredAsOptions(const RestorePlan& plan) {
  std::string options;
  if (plan.mode != "in-place") options += " --mode " + ShellWord(plan.mode);
  if (!plan.targetCluster.empty()) options += " --target-cluster " + ShellWord(plan.targetCluster);
  for (const auto& pair : plan.nodeMap) {
    options += " --map " + ShellWord(pair.first + "=" + pair.second);
  }
  if (plan.mode == "in-place" && !plan.truncate) options += " --no-truncate";
  return options;
}

std::vector<std::string> TruncationConsequences(const RestorePlan& plan,
                                                const TqRunner::JobResult& job) {
  std::vector<std::string> lines;
  // A stored piece that does not match its checksum is damage in the
  // backup itself: every rerun of it fails alike and loads the rest again.
  bool damaged = false;
  for (const std::string& cause : plan.causes) {
    damaged |= cause.find("stored copy does not match its checksum") != std::string::npos;
  }
  const std::string backup = std::to_string(plan.backupJob);
  const bool skipped = plan.truncation.rfind("skipped: ", 0) == 0;
  // The tables left as they were, and how a backup that verifies restores
  // them alone.
  std::string leftOut, leftOutCommand;
  for (size_t i = 0; i < plan.leftOutTables.size(); ++i) {
    leftOut += (i == 0                               ? ""
                : i + 1 == plan.leftOutTables.size() ? " and "
                                                     : ", ") +
               plan.leftOutTables[i];
    leftOutCommand += " --keyspace " + plan.leftOutTables[i];
  }
  const bool one = plan.leftOutTables.size() == 1;
  const std::string leftAsTheyWere =
      leftOut.empty()
          ? std::string()
          : leftOut + (one ? ", which holds what it held" : ", which hold what they held") +
                " before this restore: nothing was truncated or loaded there; restore " +
                (one ? "it" : "them") + " from a backup that verifies (tqcass restore N" +
                RestoredAsOptions(plan) + leftOutCommand + ")";
  if (plan.mode != "in-place" || !plan.truncate ||
      !((skipped || !plan.untruncatedTables.empty()) && plan.restoredFiles > 0)) {
    // Loaded as asked, but for what the damage left out: a rerun of the
    // same backup leaves out the same.
    if (damaged && !leftOut.empty()) {
      lines.push_back("damaged: backup job " + backup + " holds a damaged stored piece (tqcass " +
                      "verify " + backup + " names it) of " + leftAsTheyWere);
    } else if (damaged) {
      lines.push_back("damaged: backup job " + backup + " holds a damaged stored piece (tqcass " +
                      "verify " + backup + " names it), and every restore of it leaves out what " +
                      "this one left out: restore a backup that verifies to have all of it");
    }
    return lines;
  }
  // The restore goes on without the truncation: the nodes load what it
  // placed into tables that kept their rows. Why each table was not
  // truncated is among the failures the job logged. A node whose reload
  // failed loaded nothing: its tables hold their own rows only.
  std::set<std::string> unloaded;
  for (const auto& cause : job.pendingCauses) {
    if (cause.id == kEvTableNotReloaded && !cause.client.empty()) unloaded.insert(cause.client);
  }
  std::string except;
  for (const std::string& node : unloaded) except += (except.empty() ? "" : ", ") + node;
  lines.push_back(
      std::string("mixed: the restored SSTables were loaded beside the rows ") +
      (skipped ? "the tables" : "these tables") + " held, so they now hold both" +
      (leftOut.empty() ? ""
                       : " (not " + leftOut + ", left as " + (one ? "it was" : "they were") + ")") +
      (except.empty() ? ""
                      : " (not on " + except +
                            ", whose tables could not be reloaded: the files "
                            "restored there lie in their folders, not loaded)") +
      (damaged
           ? "; backup job " + backup + " holds a damaged stored piece (tqcass verify " + backup +
                 " names it), so a rerun of it would load its SSTables a second time: "
                 "restore a backup that verifies to have the tables in a known state"
           : "; rerun the restore once the cause is fixed to have them as the backup holds "
             "them"));
  return lines;
}

}  // namespace TqCass
