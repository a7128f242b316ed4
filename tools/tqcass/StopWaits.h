#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace TqCass {

// What a job asked to stop still waits for, said on standard error: a
// restore starts again the nodes it stopped for a token takeover (each start
// takes a while) and gives a node whose takeover it cut short its own tokens
// back. The object follows the job's own log lines from Watch on, so that
// the stop names at once the nodes it will start again; each start and each
// node given its tokens back is said as it happens, and so is each node that
// runs again.
class CStopWaits {
 public:
  CStopWaits() = default;
  ~CStopWaits();
  CStopWaits(const CStopWaits&) = delete;
  CStopWaits& operator=(const CStopWaits&) = delete;

  // Job `jobId` runs: which nodes it stopped for a takeover is followed.
  void Watch(int64_t jobId);
  // The stop was asked: the nodes stopped for a takeover and not started
  // since are named now, what follows as it happens.
  void Arm();

  // The node name between `prefix` and `suffix` of a log line, or "" when
  // the line is not so; a control character reads "?", so that every name
  // stays one line.
  static std::string NodeBetween(const std::string& text, const std::string& prefix,
                                 const std::string& suffix);
  // "a", "a and b", "a, b and c".
  static std::string Listed(const std::vector<std::string>& names);

 private:
  struct State {
    std::mutex mutex;  // taken under the log's lock, never the other way
    int64_t jobId = 0;
    bool armed = false;
    std::set<std::string> stopped;
  };
  std::mutex sinkMutex_;
  int sink_ = -1;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace TqCass
