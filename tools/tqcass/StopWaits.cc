#include "tools/tqcass/StopWaits.h"

#include <cstdio>
#include <string>

#include "platform/log/LogWriter.h"

namespace TqCass {

namespace {

// The text between `prefix` and `suffix` of `text`, or "" when it is not so.
std::string Between(const std::string& text, const std::string& prefix, const std::string& suffix) {
  if (text.size() <= prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::string();
  }
  return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

}  // namespace

CStopWaits::~CStopWaits() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sink_ >= 0 && g_ptrLogWriter) g_ptrLogWriter->RemoveSink(sink_);
}

void CStopWaits::Arm(int64_t jobId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sink_ >= 0 || !g_ptrLogWriter) return;
  const long long id = static_cast<long long>(jobId);
  // Runs under the log's lock: it writes to standard error and never logs.
  sink_ = g_ptrLogWriter->AddSink([id](const CLogWriter::Line& line) {
    if (line.level != 0) return;
    std::string node =
        Between(line.text, "Starting Cassandra again on ", ", stopped by this restore");
    if (!node.empty()) {
      std::fprintf(stderr,
                   "tqcass: job %lld: the stop waits for Cassandra to start again on %s, which "
                   "the restore had stopped to take over its tokens\n",
                   id, node.c_str());
      return;
    }
    node = Between(line.text, "The tokens of ", " are put back");
    if (!node.empty()) {
      std::fprintf(stderr, "tqcass: job %lld: %s has its own tokens back\n", id, node.c_str());
    }
  });
}

}  // namespace TqCass
