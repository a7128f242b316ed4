/*
 * Helpers for a benchmark driver: timing and throughput arithmetic, spawning child programs with
 * optional output redirection, and a measured run that returns exit status, wall time and peak
 * memory. It also flushes a file system, counts files, lists and snapshots table folders under
 * data directories, and sums up repeated timings as a median with its range.
 */
#include "tools/tqbench/BenchSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/base/FXString.h"
#include "sim/lib/SimTableDir.h"

namespace TqBench {

namespace fs = std::filesystem;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double MBps(uint64_t bytes, double seconds) {
  // Zero seconds gives 0 rather than a division by zero; 50,000,000 bytes in 2 seconds gives 25
  // (decimal megabytes per second).
  return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
}

// The program is spawned, not forked by hand: by
// then the job harness has started threads, and a forked child of a threaded
// process may not allocate before its exec.
bool RunProgram(const std::vector<std::string>& args, const std::string& output) {
  if (args.empty()) return false;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  int rc = 0;
  if (!output.empty()) {
    // The child's standard output goes to `output`, truncated first; an empty `output` leaves the
    // parent's stdout in place.
    rc = posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                          0644);
  }
  pid_t pid = -1;
  // posix_spawnp looks argv[0] up in PATH; a setup or spawn failure returns false with no child to
  // wait for.
  if (rc == 0) rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // A wait cut short by a signal is retried; any other wait error counts as failure.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double SyncFileSystem(const std::string& path) {
  auto start = Clock::now();
  // syncfs flushes only the file system holding `path`; when the folder cannot be opened, sync
  // flushes all of them, and the time taken is returned either way.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  } else {
    sync();
  }
  return SecondsSince(start);
}

void CountFiles(const std::vector<std::string>& dirs, uint64_t& files, uint64_t& bytes) {
  files = bytes = 0;
  for (const auto& dir : dirs) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const auto& entry = *it;
      std::error_code e;
      // Only regular files directly in each folder count; an entry whose type or size cannot be
      // read is skipped, and a folder that cannot be listed adds nothing.
      if (!entry.is_regular_file(e)) continue;
      const uint64_t size = entry.file_size(e);
      if (e) continue;
      ++files;
      bytes += size;
    }
  }
}

ProcessRun RunMeasured(const std::vector<std::string>& args, const std::string& output,
                       const std::vector<std::string>& env) {
  ProcessRun run;
  if (args.empty()) return run;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // An inherited variable is dropped when an entry of `env` starts with the same NAME=, so `env`
  // overrides it, and all of `env` is then appended.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& added) {
      return added.compare(0, name.size(), name) == 0;
    });
    if (!replaced) envp.push_back(*e);
  }
  for (const auto& added : env) envp.push_back(const_cast<char*>(added.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return run;
  // Unlike RunProgram, output is appended, so successive runs collect in one file.
  int rc = posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                            O_WRONLY | O_CREAT | O_APPEND, 0644);
  const auto start = Clock::now();
  pid_t pid = -1;
  // posix_spawn does not search PATH: argv[0] must be a path to the program.
  if (rc == 0) rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return run;
  int status = 0;
  struct rusage usage {};
  // wait4 fills in the child's resource use; on Linux ru_maxrss is in kibibytes.
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return run;
  }
  run.seconds = SecondsSince(start);
  run.maxRssKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

long OwnMaxRssKiB() {
  struct rusage usage {};
  return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

std::string LoadAverages() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The first field of /proc/loadavg, the one-minute average; atof gives 0 when it could not be
// read.
double LoadAverage1() { return std::atof(LoadAverages().c_str()); }

std::vector<std::string> TableDirs(const std::vector<std::string>& dataDirs) {
  std::vector<std::string> out;
  for (const auto& dataDir : dataDirs) {
    std::error_code ec;
    for (auto ksIt = fs::directory_iterator(dataDir, ec); !ec && ksIt != fs::directory_iterator();
         ksIt.increment(ec)) {
      const auto& ks = *ksIt;
      std::error_code e;
      // Only folders whose names begin with "ks" are taken as keyspaces; each subfolder of one is
      // a table folder.
      if (!ks.is_directory(e) || ks.path().filename().string().rfind("ks", 0) != 0) continue;
      for (auto tableIt = fs::directory_iterator(ks.path(), e);
           !e && tableIt != fs::directory_iterator(); tableIt.increment(e)) {
        const auto& table = *tableIt;
        std::error_code t;
        if (table.is_directory(t)) out.push_back(table.path().string());
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool Snapshot(const std::vector<std::string>& tableDirs, const std::string& name) {
  for (const auto& dir : tableDirs) {
    std::string error;
    // Stops at the first table whose snapshot fails, after printing why; tables already done keep
    // their snapshot.
    if (!TqSim::SimTableDir(dir, "mc").Snapshot(name, "", error)) {
      std::fprintf(stderr, "tqbench: %s\n", error.c_str());
      return false;
    }
  }
  return true;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // For an even count the upper middle is taken: {1,2,3,4} gives 3.
  return values.empty() ? 0.0 : values[values.size() / 2];
}

std::string Spread(const std::vector<double>& values, const char* format) {
  if (values.empty()) return "-";
  const auto range = std::minmax_element(values.begin(), values.end());
  // The format is used three times, so "%.1f" becomes "%.1f (%.1f to %.1f)", filled with median,
  // minimum and maximum.
  const std::string f = std::string(format) + " (" + format + " to " + format + ")";
  return FXString::Format(f.c_str(), Median(values), *range.first, *range.second);
}

}  // namespace TqBench
