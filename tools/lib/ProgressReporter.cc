#include "tools/lib/ProgressReporter.h"

#include <algorithm>
#include <cmath>

#include "tools/lib/CountingDataStream.h"

namespace TqHarness {

namespace {

// The phases whose streams move files: a backup's and a restore's data
// phase.
bool MovesData(const std::string& phase) { return phase == "backup" || phase == "restore"; }

// A phase's start, or its end reason. A phase whose nodes all ended
// ("complete") may still have failed, as one that starts after the job was
// asked to stop does, with none of its tasks done: its status is said then,
// never "complete".
std::string PhaseLine(const TqRunner::RunnerEvent& event) {
  const bool failed = event.status != PHASE_COMPLETE &&
                      event.status != PHASE_COMPLETE_WITH_WARNINGS && event.status != 0;
  if (event.text == "complete" && failed) {
    return std::string("ended ") + TqRunner::PhaseStatusName(event.status);
  }
  return event.text;
}

}  // namespace

std::function<void(const TqRunner::RunnerEvent&)> CProgressReporter::Observer() {
  return [this](const TqRunner::RunnerEvent& event) { OnEvent(event); };
}

TqRunner::StreamFactory CProgressReporter::Wrap(TqRunner::StreamFactory inner) {
  return [this, inner](const std::string& client, int stream) -> OBJECTOPSAPI::IDataStreamPtr {
    OBJECTOPSAPI::IDataStreamPtr stream_ = inner(client, stream);
    if (!stream_) return stream_;
    return OBJECTOPSAPI::IDataStreamPtr(new CCountingDataStream(stream_, bytes_, files_));
  };
}

std::string CProgressReporter::FormatBytes(double bytes) {
  static const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f %s", bytes, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  }
  return text;
}

std::string CProgressReporter::FormatDuration(double seconds) {
  const long long s = static_cast<long long>(std::llround(seconds < 0 ? 0 : seconds));
  char text[48];
  if (s < 60) {
    std::snprintf(text, sizeof text, "%lld s", s);
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%lld min %lld s", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld h %lld min", s / 3600, (s % 3600) / 60);
  }
  return text;
}

std::string CProgressReporter::Figures(uint64_t files, uint64_t bytes,
                                       const CCollectTotals::Totals& totals) {
  if (totals.complete) {
    return std::to_string(files) + "/" + std::to_string(totals.files) + " files, " +
           FormatBytes(static_cast<double>(bytes)) + " of " +
           FormatBytes(static_cast<double>(totals.bytes));
  }
  // Some nodes have not listed what they back up yet: no total to count
  // against.
  return std::to_string(files) + " files, " + FormatBytes(static_cast<double>(bytes));
}

std::string CProgressReporter::Line(uint64_t files, uint64_t bytes,
                                    const CCollectTotals::Totals& totals, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  std::string line = Figures(files, bytes, totals) + ", " + FormatBytes(rate) + "/s";
  // The rate of the first moments (snapshots taken, the first few bytes
  // moved) says little of the rest: the time left is estimated once a
  // part of the bytes is done and the job has run a while.
  const bool estimable =
      totals.complete && totals.bytes >= bytes && rate > 0 && seconds >= kSecondsBeforeEstimate &&
      static_cast<double>(bytes) >= kShareBeforeEstimate * static_cast<double>(totals.bytes);
  if (estimable) {
    line += ", about " + FormatDuration(static_cast<double>(totals.bytes - bytes) / rate) + " left";
  }
  return line;
}

void CProgressReporter::PrintLineLocked() {
  if (phase_.empty() || !out_) return;
  const uint64_t files = files_.load();
  const uint64_t bytes = bytes_.load();
  const CCollectTotals::Totals totals = totals_ ? totals_() : CCollectTotals::Totals();
  // The figures move only with the files (and a backup's totals, as its
  // nodes list what they back up, shown once every node has): a line with
  // the same figures would differ only in its rate and time left.
  const std::string figures = Figures(files, bytes, totals);
  if (phase_ == printedPhase_ && figures == printedFigures_) return;
  const double seconds =
      elapsed_ ? elapsed_()
               : std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const std::string line = "  [" + phase_ + "] " + Line(files, bytes, totals, seconds) + "\n";
  printedFiles_ = files;
  printedBytes_ = bytes;
  printedFigures_ = figures;
  printedPhase_ = phase_;
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
}

void CProgressReporter::PrintWaitLocked() {
  if (!out_ || waitText_.empty() || waitSaid_) return;
  const CCollectTotals::Totals totals = totals_ ? totals_() : CCollectTotals::Totals();
  const uint64_t files = files_.load();
  // Before the last file the wait is the data's own.
  if (!totals.complete || files < totals.files) return;
  waitSaid_ = true;
  std::fprintf(out_, "  [%s] all %llu files placed; %s\n", phase_.c_str(),
               static_cast<unsigned long long>(files), waitText_.c_str());
  std::fflush(out_);
}

void CProgressReporter::SetWaitText(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  waitText_ = std::move(text);
}

void CProgressReporter::Say(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!out_) return;
  std::fprintf(out_, "  [%s] %s\n", phase_.empty() ? "job" : phase_.c_str(), text.c_str());
  std::fflush(out_);
}

void CProgressReporter::SetElapsed(std::function<double()> elapsed) {
  std::lock_guard<std::mutex> lock(mutex_);
  elapsed_ = std::move(elapsed);
}

void CProgressReporter::Start(TotalsFn totals, std::chrono::milliseconds interval) {
  Stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    totals_ = std::move(totals);
    stopping_ = false;
  }
  try {
    ticker_ = std::thread(&CProgressReporter::Tick, this, interval);
  } catch (const std::system_error&) {
    // Without its thread the reporter still prints when tasks end.
  }
}

void CProgressReporter::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void CProgressReporter::Tick(std::chrono::milliseconds interval) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
    // Between the phases that move items the line would only repeat; so
    // would a restore's while its nodes finish after the last file.
    if (!MovesData(phase_)) continue;
    if (phase_ == "restore" && files_.load() == printedFiles_ && bytes_.load() == printedBytes_) {
      // Silent for a few intervals after the last file: the nodes are
      // taking the files over, which is said once.
      if (++silentTicks_ >= kSilentTicksBeforeWait) PrintWaitLocked();
      continue;
    }
    silentTicks_ = 0;
    PrintLineLocked();
  }
}

void CProgressReporter::OnEvent(const TqRunner::RunnerEvent& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (event.kind) {
    case TqRunner::RunnerEvent::kPhase:
      if (out_) std::fprintf(out_, "  [%s] %s\n", event.phase.c_str(), PhaseLine(event).c_str());
      phase_ = event.text == "start" ? event.phase : std::string();
      lastComplete_ = -1;
      silentTicks_ = 0;
      break;
    case TqRunner::RunnerEvent::kNode:
      if (!event.text.empty() && out_) {
        std::fprintf(out_, "  [%s] %s: %s\n", event.phase.c_str(), event.clientName.c_str(),
                     event.text.c_str());
      }
      break;
    case TqRunner::RunnerEvent::kTask:
      // A line when a task ends, besides the timed ones.
      if (MovesData(event.phase) && event.tasksComplete != lastComplete_) {
        lastComplete_ = event.tasksComplete;
        PrintLineLocked();
      }
      break;
    case TqRunner::RunnerEvent::kProgress: {
      // Only the data phase's files count: a point-in-time restore's
      // commit-log phase runs streams of the same numbers, whose totals
      // would replace the data's.
      if (!MovesData(event.phase)) return;
      // Each stream reports its own totals so far; the job's are their sum.
      auto& stream = restoreStreams_[{event.clientName, event.streamNumber}];
      stream = {static_cast<uint64_t>(std::max<int64_t>(event.items, 0)),
                static_cast<uint64_t>(std::max<int64_t>(event.bytes, 0))};
      uint64_t files = 0, bytes = 0;
      for (const auto& entry : restoreStreams_) {
        files += entry.second.first;
        bytes += entry.second.second;
      }
      files_ = files;
      bytes_ = bytes;
      return;  // one event per item: no flush
    }
    default:
      break;
  }
  if (out_) std::fflush(out_);
}

}  // namespace TqHarness
