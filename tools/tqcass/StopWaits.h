#pragma once

#include <cstdint>
#include <mutex>

namespace TqCass {

// What a job asked to stop still waits for, said on standard error as it
// happens: a restore starts again the nodes it stopped for a token takeover
// (each start takes a while) and gives a node whose takeover it cut short
// its own tokens back. The lines come from the job's own log lines from the
// moment the stop is asked (Arm) until the object goes.
class CStopWaits {
 public:
  CStopWaits() = default;
  ~CStopWaits();
  CStopWaits(const CStopWaits&) = delete;
  CStopWaits& operator=(const CStopWaits&) = delete;

  // The stop of job `jobId` was asked: its log lines are read from now on.
  void Arm(int64_t jobId);

 private:
  std::mutex mutex_;
  int sink_ = -1;
};

}  // namespace TqCass
