/*
 * Reports on standard error what a stopping job still waits for, by reading the job's own log
 * lines. Watch adds one sink to the global log writer. The sink keeps a sorted set of the nodes
 * the restore stopped for a token takeover and drops each node once it runs again. Arm turns on
 * reporting and names the nodes still in the set. From then on the sink also reports each start
 * and each token return. The sink and Arm share one State, guarded by its mutex, which the sink
 * holds a reference to.
 */
#include "tools/tqcass/StopWaits.h"

#include <cstdio>
#include <string>

#include "platform/log/LogWriter.h"

namespace TqCass {

// The sink's lambda keeps its own reference to State, so State lives on while the log writer still
// holds the lambda.
CStopWaits::~CStopWaits() {
  std::lock_guard<std::mutex> lock(sinkMutex_);
  if (sink_ >= 0 && g_ptrLogWriter) g_ptrLogWriter->RemoveSink(sink_);
}

void CStopWaits::Watch(int64_t jobId) {
  std::lock_guard<std::mutex> lock(sinkMutex_);
  // Only the first Watch on an object adds a sink and sets the job id. Without a log writer
  // nothing is followed, and Arm then has nothing to name.
  if (sink_ >= 0 || !g_ptrLogWriter) return;
  {
    // The sink reads jobId under this same mutex.
    std::lock_guard<std::mutex> held(state_->mutex);
    state_->jobId = jobId;
  }
  // Runs under the log's lock: it writes to standard error and never logs.
  std::shared_ptr<State> state = state_;
  sink_ = g_ptrLogWriter->AddSink([state](const CLogWriter::Line& line) {
    // Only level-0 lines are matched; every other level is ignored.
    if (line.level != 0) return;
    std::lock_guard<std::mutex> held(state->mutex);
    const long long id = static_cast<long long>(state->jobId);
    // A node is recorded as stopped whether or not the object is armed, so that a later Arm can
    // name it.
    std::string node =
        NodeBetween(line.text, "The tokens of ",
                    " are replaced; its Cassandra stops and its data directories are "
                    "emptied");
    if (!node.empty()) {
      state->stopped.insert(node);
      return;
    }
    // With an empty suffix the name is the rest of the line, so "Cassandra runs again on n2" gives
    // "n2". The node is erased even before Arm, so Arm never names a node that already runs.
    node = NodeBetween(line.text, "Cassandra runs again on ", "");
    if (!node.empty()) {
      state->stopped.erase(node);
      // Each start as it comes, whoever started the node: the stop or the
      // restore's own bring-up under way.
      if (state->armed) {
        std::fprintf(stderr, "tqcass: job %lld: Cassandra runs again on %s\n", id, node.c_str());
      }
      return;
    }
    // Before Arm, the two lines below are dropped and nothing is kept of them.
    if (!state->armed) return;
    node = NodeBetween(line.text, "Starting Cassandra again on ", ", stopped by this restore");
    if (!node.empty()) {
      std::fprintf(stderr,
                   "tqcass: job %lld: the stop waits for Cassandra to start again on %s, which "
                   "the restore had stopped to take over its tokens\n",
                   id, node.c_str());
      return;
    }
    node = NodeBetween(line.text, "The tokens of ", " are put back");
    if (!node.empty()) {
      std::fprintf(stderr, "tqcass: job %lld: %s has its own tokens back\n", id, node.c_str());
    }
  });
}

// Arm acts only once. With an empty set it prints nothing, but later events are still reported.
void CStopWaits::Arm() {
  std::lock_guard<std::mutex> held(state_->mutex);
  if (state_->armed) return;
  state_->armed = true;
  if (state_->stopped.empty()) return;
  const bool one = state_->stopped.size() == 1;
  std::fprintf(stderr,
               "tqcass: job %lld: the stop waits for the restore's running steps to end, then "
               "starts Cassandra again on %s, which the restore stopped to take over %s tokens\n",
               static_cast<long long>(state_->jobId),
               Listed({state_->stopped.begin(), state_->stopped.end()}).c_str(),
               one ? "its" : "their");
}

// For {a, b, c}: i=1 adds ", " and i=2 (the last) adds " and ", giving "a, b and c". No names
// gives "".
std::string CStopWaits::Listed(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

std::string CStopWaits::NodeBetween(const std::string& text, const std::string& prefix,
                                    const std::string& suffix) {
  // The text must be longer than prefix plus suffix, so a match always yields at least one
  // character. For example, "Cassandra runs again on " alone gives "".
  if (text.size() <= prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::string();
  }
  std::string between = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  // Bytes below 0x20 and DEL become '?'. Bytes of 0x80 and above are kept.
  for (char& c : between) c = static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  return between;
}

}  // namespace TqCass
