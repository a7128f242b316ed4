// The progress lines of a restore as the runner's events drive them: only the
// data phase's files count, a line never repeats the one before, and once
// every file is placed the wait for the nodes is said.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/objectops/InMemoryDataStream.h"
#include "support/SimTestSupport.h"
#include "tools/lib/ProgressReporter.h"

namespace {

using TqHarness::CProgressReporter;
using TqRunner::RunnerEvent;

RunnerEvent Phase(const std::string& phase, const std::string& text) {
  RunnerEvent event;
  event.kind = RunnerEvent::kPhase;
  event.phase = phase;
  event.text = text;
  return event;
}

RunnerEvent Progress(const std::string& phase, const std::string& client, int stream, int64_t files,
                     int64_t bytes) {
  RunnerEvent event;
  event.kind = RunnerEvent::kProgress;
  event.phase = phase;
  event.clientName = client;
  event.streamNumber = stream;
  event.items = files;
  event.bytes = bytes;
  return event;
}

RunnerEvent TaskEnded(const std::string& phase, int complete) {
  RunnerEvent event;
  event.kind = RunnerEvent::kTask;
  event.phase = phase;
  event.tasksComplete = complete;
  event.tasksTotal = 4;
  return event;
}

// What the reporter printed into `file`.
std::string Printed(FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A point-in-time restore's commit-log phase runs streams numbered as the
// data phase's: their totals leave the data's files and bytes as they were.
TEST(ProgressReporter, CountsOnlyTheDataPhasesFiles) {
  CProgressReporter progress(nullptr);
  progress.OnEvent(Phase("restore", "start"));
  progress.OnEvent(Progress("restore", "node1", 0, 150, 60000));
  progress.OnEvent(Progress("restore", "node2", 0, 66, 7000));
  progress.OnEvent(Phase("restore", "Completed"));
  progress.OnEvent(Phase("CassandraLogRestore", "start"));
  progress.OnEvent(Progress("CassandraLogRestore", "node1", 0, 4, 512));
  progress.OnEvent(Progress("CassandraLogRestore", "node2", 0, 4, 512));
  EXPECT_EQ(progress.Files(), 216u);
  EXPECT_EQ(progress.Bytes(), 67000u);
}

// Tasks that end with no file placed in between print one line, not one
// each.
TEST(ProgressReporter, ALineIsNeverPrintedTwiceInARow) {
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    CProgressReporter progress(out);
    progress.OnEvent(Phase("restore", "start"));
    progress.OnEvent(TaskEnded("restore", 1));
    progress.OnEvent(TaskEnded("restore", 2));
    progress.OnEvent(Progress("restore", "node1", 0, 3, 300));
    progress.OnEvent(TaskEnded("restore", 3));
    progress.OnEvent(TaskEnded("restore", 4));
  }
  const std::string text = Printed(out);
  std::fclose(out);
  EXPECT_EQ(Count(text, "[restore] 0 files, 0 B"), 1u) << text;
  EXPECT_EQ(Count(text, "[restore] 3 files, 300 B"), 1u) << text;
}

// A backup's files come through its streams; tasks that end with no file
// stored in between, seconds apart, would print lines that differ only in
// the rate and the time left: one is printed.
TEST(ProgressReporter, ABackupLineThatDiffersOnlyInItsRateIsNotRepeated) {
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    CProgressReporter progress(out);
    double seconds = 1;
    progress.SetElapsed([&seconds] { return seconds; });
    const OBJECTOPSAPI::IDataStreamPtr memory(new OBJECTOPSAPI::CInMemoryDataStream());
    const TqRunner::StreamFactory streams = progress.Wrap(
        [memory](const std::string&, int) -> OBJECTOPSAPI::IDataStreamPtr { return memory; });
    OBJECTOPSAPI::IDataStreamPtr stream = streams("node1", 1);
    auto store = [&stream](const std::string& path) {
      OBJECTOPSAPI::StreamItemHeader header;
      header.headerPath = header.sourcePath = path;
      header.fileSize = header.pieceLength = 1000;
      const std::string data(1000, 'x');
      ASSERT_FALSE(stream->BeginItem(header).IsError());
      ASSERT_FALSE(stream->WriteExtent(0, data.data(), data.size()).IsError());
      ASSERT_FALSE(stream->CommitItem().IsError());
    };
    progress.OnEvent(Phase("backup", "start"));
    store("/data/a");
    progress.OnEvent(TaskEnded("backup", 1));
    seconds = 2;
    progress.OnEvent(TaskEnded("backup", 2));
    seconds = 4;
    progress.OnEvent(TaskEnded("backup", 3));
    store("/data/b");
    progress.OnEvent(TaskEnded("backup", 4));
  }
  const std::string text = Printed(out);
  std::fclose(out);
  EXPECT_EQ(Count(text, "[backup] 1 files, 1000 B, 1000 B/s\n"), 1u) << text;
  EXPECT_EQ(Count(text, "[backup] 1 files, "), 1u) << text;
  EXPECT_EQ(Count(text, "[backup] 2 files, 2.0 KB, 500 B/s\n"), 1u) << text;
}

// A backup's nodes list what they back up one by one: while some have not,
// the line shows no total, and a line whose files and bytes did not move
// is not printed again however the partial totals grew.
TEST(ProgressReporter, PartialTotalsThatGrowDoNotRepeatALine) {
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    CProgressReporter progress(out);
    TqHarness::CCollectTotals::Totals totals{0, 0, false};
    // The ticker waits an hour: only the tasks' ends print.
    progress.Start([&totals] { return totals; }, std::chrono::hours(1));
    progress.OnEvent(Phase("backup", "start"));
    progress.OnEvent(TaskEnded("backup", 1));
    totals = {40, 4000, false};
    progress.OnEvent(TaskEnded("backup", 2));
    totals = {80, 8000, true};
    progress.OnEvent(TaskEnded("backup", 3));
    progress.Stop();
  }
  const std::string text = Printed(out);
  std::fclose(out);
  EXPECT_EQ(Count(text, "[backup] 0 files, 0 B, 0 B/s\n"), 1u) << text;
  EXPECT_EQ(Count(text, "[backup] 0/80 files, 0 B of 7.8 KB, 0 B/s\n"), 1u) << text;
  EXPECT_EQ(Count(text, "[backup] "), 3u) << text;  // start, and the two lines above
}

// The time left is estimated from the rate so far only once it means
// something: part of the bytes done and a few seconds run.
TEST(ProgressReporter, TheTimeLeftWaitsForARateWorthEstimatingFrom) {
  struct Case {
    uint64_t files, bytes;
    TqHarness::CCollectTotals::Totals totals;
    double seconds;
    std::string line;
  };
  const uint64_t kMB = 1024 * 1024;
  for (const Case& c : std::vector<Case>{
           {0, 0, {0, 0, false}, 1, "0 files, 0 B, 0 B/s"},
           {3, 3000, {0, 0, false}, 5, "3 files, 2.9 KB, 600 B/s"},
           // The first bytes of a 2 s backup: no "about 280 h left".
           {1, 100, {216, 100 * kMB, true}, 1, "1/216 files, 100 B of 100.0 MB, 100 B/s"},
           {2, kMB, {216, 100 * kMB, true}, 10, "2/216 files, 1.0 MB of 100.0 MB, 102.4 KB/s"},
           {108,
            50 * kMB,
            {216, 100 * kMB, true},
            2,
            "108/216 files, 50.0 MB of 100.0 MB, 25.0 MB/s"},
           {108,
            50 * kMB,
            {216, 100 * kMB, true},
            5,
            "108/216 files, 50.0 MB of 100.0 MB, 10.0 MB/s, about 5 s left"},
           {216,
            100 * kMB,
            {216, 100 * kMB, true},
            10,
            "216/216 files, 100.0 MB of 100.0 MB, 10.0 MB/s, about 0 s left"},
       }) {
    EXPECT_EQ(CProgressReporter::Line(c.files, c.bytes, c.totals, c.seconds), c.line);
  }
}

// Once the last file is placed the nodes take the files over in silence:
// what they wait for is said once.
TEST(ProgressReporter, SaysOnceWhatARestoreWaitsForAfterItsLastFile) {
  simtest::TempDir dir;
  const std::string path = dir.Sub("progress");
  FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  // What was printed so far (every line is flushed).
  auto printed = [&path] { return simtest::ReadFile(path); };
  auto waitFor = [&printed](const std::string& part) {
    for (int i = 0; i < 1000 && !Contains(printed(), part); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  {
    CProgressReporter progress(out);
    progress.SetWaitText("the nodes take the files over");
    progress.OnEvent(Phase("restore", "start"));
    progress.OnEvent(Progress("restore", "node1", 0, 1, 100));
    progress.Start(
        [] {
          return TqHarness::CCollectTotals::Totals{2, 200, true};
        },
        std::chrono::milliseconds(5));
    // Silent with a file still to come: no word of a wait.
    waitFor("[restore] 1/2 files");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(Contains(printed(), "placed;")) << printed();
    progress.OnEvent(Progress("restore", "node1", 0, 2, 200));
    waitFor("placed;");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    progress.Stop();
  }
  std::fclose(out);
  const std::string text = printed();
  EXPECT_EQ(Count(text, "[restore] all 2 files placed; the nodes take the files over\n"), 1u)
      << text;
  EXPECT_EQ(Count(text, "placed;"), 1u) << text;
}

}  // namespace
