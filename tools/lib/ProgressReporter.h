#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/runner/RunnerTypes.h"
#include "tools/lib/CollectTotals.h"

namespace TqHarness {

// Progress lines of a running job: phase starts and ends and node states
// from the runner's events, and, once started, a line at every interval (and
// whenever a task of the job ends) with the files stored or restored of the
// files the job moves, the bytes, the rate and the time left:
//
//   [backup] 120/216 files, 3.1 MB of 7.9 MB, 1.2 MB/s, about 4 s left
//   [restore] 40/96 files, 1.0 MB of 2.4 MB, 0.9 MB/s, about 2 s left
//
// A backup's files and bytes come from the streams wrapped by Wrap
// (CountingDataStream.h); a restore's from the runner's progress events, each
// stream's totals so far added up. The summary, `jobs`, `show` and `verify`
// count files the same way.
class CProgressReporter {
 public:
  using TotalsFn = std::function<CCollectTotals::Totals()>;

  // `out` nullptr: nothing is printed, the files and bytes are still counted.
  explicit CProgressReporter(FILE* out) : out_(out), start_(std::chrono::steady_clock::now()) {}
  ~CProgressReporter() { Stop(); }
  CProgressReporter(const CProgressReporter&) = delete;
  CProgressReporter& operator=(const CProgressReporter&) = delete;

  // The observer to put into a JobSpec; `this` must outlive the job.
  std::function<void(const TqRunner::RunnerEvent&)> Observer();
  // A stream factory whose streams count into this reporter.
  TqRunner::StreamFactory Wrap(TqRunner::StreamFactory inner);

  // Prints a progress line every `interval` from a thread of its own until
  // Stop; `totals` tells what the job stores in all.
  void Start(TotalsFn totals, std::chrono::milliseconds interval);
  void Stop();

  // What a restore waits for once every file is placed (the nodes taking the
  // files over); printed once after a few silent intervals. "" says nothing.
  void SetWaitText(std::string text);

  // Prints `text` as a line of the phase under way ("  [restore] <text>"),
  // between progress lines: what the nodes do while the figures stand
  // still. Nothing without an output.
  void Say(const std::string& text);

  // The seconds since the job started, which the rate divides by; by default
  // the time since this reporter was made.
  void SetElapsed(std::function<double()> elapsed);

  void OnEvent(const TqRunner::RunnerEvent& event);
  uint64_t Bytes() const { return bytes_; }
  uint64_t Files() const { return files_; }

  // The progress line for these figures (no phase prefix); the time left
  // only once kShareBeforeEstimate of the bytes is done and the job ran
  // kSecondsBeforeEstimate.
  static std::string Line(uint64_t files, uint64_t bytes, const CCollectTotals::Totals& totals,
                          double seconds);
  // "512 B", "12.5 KB", "3.2 MB".
  static std::string FormatBytes(double bytes);
  // "45 s", "3 min 20 s", "2 h 5 min".
  static std::string FormatDuration(double seconds);

  static constexpr double kShareBeforeEstimate = 0.05;
  static constexpr double kSecondsBeforeEstimate = 3;

 private:
  // Prints the progress line unless its figures (files and bytes done, and
  // of how many) are those of the last one: a line that differs only in the
  // rate and the time left says nothing new.
  void PrintLineLocked();
  void PrintWaitLocked();
  void Tick(std::chrono::milliseconds interval);

  // "3/216 files, 1.0 MB of 7.9 MB" (or "3 files, 1.0 MB" while the totals
  // are not all known): what a line says besides its rate and time left.
  static std::string Figures(uint64_t files, uint64_t bytes, const CCollectTotals::Totals& totals);

  static constexpr int kSilentTicksBeforeWait = 3;

  FILE* out_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> files_{0};
  std::mutex mutex_;
  // A restore's streams: client and stream -> files and bytes placed so far.
  std::map<std::pair<std::string, int>, std::pair<uint64_t, uint64_t>> restoreStreams_;
  std::string phase_;
  int lastComplete_ = -1;
  // The figures of the last line printed.
  uint64_t printedFiles_ = UINT64_MAX;
  uint64_t printedBytes_ = UINT64_MAX;
  std::string printedFigures_;
  std::string printedPhase_;
  std::function<double()> elapsed_;
  // Intervals without a new figure in a restore; the wait text and whether
  // it was printed.
  int silentTicks_ = 0;
  std::string waitText_;
  bool waitSaid_ = false;
  TotalsFn totals_;
  std::thread ticker_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

}  // namespace TqHarness
