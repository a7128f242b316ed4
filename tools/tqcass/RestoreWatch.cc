#include "tools/tqcass/RestoreWatch.h"

#include <cstdio>
#include <filesystem>

#include "platform/log/LogWriter.h"
#include "tools/lib/JobHarness.h"
#include "tools/tqcass/CommandSupport.h"
#include "tools/tqcass/StopWaits.h"
#include "tools/tqcass/VerifyProblems.h"

namespace TqCass {

namespace {

// Says on standard error that the data folders of `nodes` were emptied.
// What they hold once the stop has ended is said then: the restore's steps
// under way may still place files there, and the stop's start of a node
// loads them.
void SayEmptied(long long jobId, const std::vector<std::string>& nodes) {
  if (nodes.empty()) return;
  std::fprintf(stderr,
               "tqcass: job %lld: the restore emptied the data folders of %s for the token "
               "takeover: their own data is gone\n",
               jobId, CStopWaits::Listed(nodes).c_str());
}

// The SSTable files job `jobId` placed on `node` that are there now.
size_t RestoredFilesOn(const TqHarness::CJobHarness& harness, const std::string& node,
                       int64_t jobId) {
  size_t files = 0;
  for (const std::string& path : PlacedFilesOn(harness, node, jobId)) {
    std::error_code ec;
    if (!SSTableComponentOf(std::filesystem::path(path).filename().string()).empty() &&
        std::filesystem::exists(path, ec)) {
      ++files;
    }
  }
  return files;
}

}  // namespace

CRestoreWatch::CRestoreWatch(int64_t jobId, std::function<void(const std::string&)> say,
                             std::function<void(const std::string&)> emptied) {
  state_->jobId = jobId;
  state_->say = std::move(say);
  state_->onEmptied = std::move(emptied);
  if (!g_ptrLogWriter) return;
  std::shared_ptr<State> state = state_;
  sink_ = g_ptrLogWriter->AddSink([state](const CLogWriter::Line& line) {
    if (line.level != 0) return;
    std::string node =
        CStopWaits::NodeBetween(line.text, "The tokens of ",
                                " are replaced; its Cassandra stops and its data directories are "
                                "emptied");
    std::lock_guard<std::mutex> held(state->mutex);
    if (!node.empty()) {
      if (!state->stopping && state->say) {
        state->say(node +
                   " takes over its source node's tokens: waiting for its Cassandra to stop and "
                   "its data folders to be emptied before files are placed there");
      }
      return;
    }
    // Its data goes from this line on, not before: a run stopped at once or
    // killed between the two leaves the node its own data.
    node = CStopWaits::NodeBetween(line.text, "Emptying the data directories of ",
                                   " for its token takeover");
    if (!node.empty()) {
      state->emptied.push_back(node);
      if (state->onEmptied) state->onEmptied(node);
      return;
    }
    node = CStopWaits::NodeBetween(line.text, "Cassandra runs again on ", "");
    if (!node.empty()) state->runAgain.insert(node);
    if (!node.empty() && !state->stopping && state->say) {
      state->say("Cassandra runs again on " + node +
                 " with the tokens it took over; it loads the files placed there");
    }
  });
}

CRestoreWatch::~CRestoreWatch() {
  if (sink_ >= 0 && g_ptrLogWriter) g_ptrLogWriter->RemoveSink(sink_);
}

std::function<void(const TqRunner::RunnerEvent&)> CRestoreWatch::Observe(
    std::function<void(const TqRunner::RunnerEvent&)> inner) {
  std::shared_ptr<State> state = state_;
  return [state, inner](const TqRunner::RunnerEvent& event) {
    if (event.kind == TqRunner::RunnerEvent::kPhase && event.phase == "restore" &&
        event.text != "start" && event.status == PHASE_COMPLETE) {
      std::lock_guard<std::mutex> held(state->mutex);
      state->dataLoaded = true;
    }
    if (inner) inner(event);
  };
}

void CRestoreWatch::NoteTruncation(const CLoggedErrors::TruncationRecord& truncation) {
  std::lock_guard<std::mutex> held(state_->mutex);
  state_->truncation = truncation;
}

void CRestoreWatch::EndRun() {
  std::lock_guard<std::mutex> held(state_->mutex);
  state_->say = nullptr;
  state_->onEmptied = nullptr;
}

void CRestoreWatch::AtStop() {
  std::lock_guard<std::mutex> held(state_->mutex);
  const CLoggedErrors::TruncationRecord& truncation = state_->truncation;
  if (state_->stopping) return;
  state_->stopping = true;
  const long long id = static_cast<long long>(state_->jobId);
  // Truncated, and the data phase loaded nothing since: what it placed goes
  // with the stop.
  if (!state_->dataLoaded && truncation.state == "started" && truncation.failed.empty()) {
    std::fprintf(stderr,
                 "tqcass: job %lld: the restore had truncated the tables: they hold nothing "
                 "restored until the restore runs again\n",
                 id);
  }
  // An emptied node that ran again loaded what was placed there; the
  // others' emptying is said now, what they hold once the stop has ended.
  std::vector<std::string> empty;
  for (const std::string& node : state_->emptied) {
    state_->named.insert(node);
    if (state_->runAgain.count(node) == 0) empty.push_back(node);
  }
  SayEmptied(id, empty);
}

void CRestoreWatch::SayAfterStop(const TqHarness::CJobHarness& harness) {
  std::vector<std::string> emptied;
  std::set<std::string> runAgain;
  int64_t jobId = 0;
  {
    std::lock_guard<std::mutex> held(state_->mutex);
    if (!state_->stopping) return;
    std::vector<std::string> since;
    for (const std::string& node : state_->emptied) {
      if (state_->named.insert(node).second) since.push_back(node);
    }
    SayEmptied(static_cast<long long>(state_->jobId), since);
    emptied = state_->emptied;
    runAgain = state_->runAgain;
    jobId = state_->jobId;
  }
  // A node that runs again loaded what the restore had placed there by
  // then (the stop's start of it included); one that does not holds
  // nothing the stop leaves.
  std::vector<std::string> empty;
  for (const std::string& node : emptied) {
    const size_t files = runAgain.count(node) != 0 ? RestoredFilesOn(harness, node, jobId) : 0;
    if (files == 0) {
      empty.push_back(node);
      continue;
    }
    std::fprintf(stderr,
                 "tqcass: job %lld: %s runs with the tokens it took over and serves the %zu "
                 "SSTable file%s the restore placed there\n",
                 static_cast<long long>(jobId), node.c_str(), files, files == 1 ? "" : "s");
  }
  if (!empty.empty()) {
    std::fprintf(stderr,
                 "tqcass: job %lld: %s hold%s nothing restored until the restore runs again\n",
                 static_cast<long long>(jobId), CStopWaits::Listed(empty).c_str(),
                 empty.size() == 1 ? "s" : "");
  }
}

std::vector<std::string> CRestoreWatch::Emptied() {
  std::lock_guard<std::mutex> held(state_->mutex);
  return state_->emptied;
}

}  // namespace TqCass
