/*
 * Runs the scale series. For each shape and each requested file count, RunOne makes a fresh tqcass
 * home, registers it, then runs a backup, a restore and a second restore as separate processes, in
 * that order, since both restores name job 1. It prints one row per job and stores ms per file and
 * peak RSS in a map keyed by shape and job name, then by the requested file count. Run then
 * compares, for each key, the largest count with the 10,000-file run, or with the smallest one
 * when that run is missing.
 */
#include "tools/tqbench/ScaleSeries.h"

#include <cstdio>
#include <map>

#include "tools/tqbench/BenchSupport.h"

namespace TqBench {

namespace {

// Every cluster of the series has 3 nodes.
constexpr int kNodes = 3;
constexpr int kFilesPerSSTable = 8;
// The run the largest one is compared with.
constexpr long kBaseFiles = 10000;

}  // namespace

// Fills `shape` with the name and its keyspaces and tables. For an unknown name, `shape` is left
// unchanged and the result is false.
bool SScaleShape::Named(const std::string& name, SScaleShape& shape) {
  if (name == "small") {
    shape = {name, 4, 4};
  } else if (name == "large") {
    shape = {name, 2, 2};
  } else {
    return false;
  }
  return true;
}

// A failed RunOne sets the result to 1 but the remaining shapes and counts still run.
int CScaleSeries::Run() const {
  std::printf(
      "\n== Scale series: small files, backup and in-place restore as whole processes ==\n");
  std::printf(
      "cluster: %d nodes x the shape's keyspaces x tables (small folders: 4 x 4, large: 2 x 2), "
      "SSTables of %d files (2,000 bytes of data); full backup with 2 streams; restore of that "
      "backup, tables truncated, then once more (later)\n",
      kNodes, kFilesPerSSTable);
  std::printf("%-8s %-8s %-8s %-16s %10s %12s %14s\n", "folders", "files", "job", "load (1 5 15)",
              "seconds", "ms per file", "peak RSS MiB");
  int rc = 0;
  // Per shape and job name: the requested number of files -> ms per file
  // and peak RSS.
  std::map<std::pair<std::string, std::string>, Figures> figures;
  for (const SScaleShape& shape : shapes_) {
    for (long files : fileCounts_) {
      if (RunOne(shape, files, figures) != 0) rc = 1;
    }
  }
  std::printf("(files: the SSTable files; each table's snapshot records add a few more)\n");
  // How the largest run of each shape compares with the 10,000-file one (or
  // the smallest).
  for (const auto& job : figures) {
    const auto& byFiles = job.second;
    // With fewer than two counts there is nothing to compare.
    if (byFiles.size() < 2) continue;
    auto base = byFiles.find(kBaseFiles);
    // The map is ordered by file count, so begin() is the smallest count.
    if (base == byFiles.end()) base = byFiles.begin();
    const auto& largest = *byFiles.rbegin();
    // For example, with counts 5,000 and 10,000 the largest is the base itself, and no line is
    // printed.
    if (largest.first == base->first) continue;
    std::printf(
        "%s folders, %s, %ld files against %ld: time per file %.2f times, peak RSS %.2f times\n",
        job.first.first.c_str(), job.first.second.c_str(), largest.first, base->first,
        largest.second.first / base->second.first, largest.second.second / base->second.second);
  }
  return rc;
}

// SSTables per table are rounded up from `files`. For example, the small shape (3 x 4 x 4 = 48
// tables, 384 files per SSTable per table) with 5,000 files gives 14 SSTables and 5,376 files. The
// large shape (12 tables, 96) gives 53 SSTables and 5,088 files. The first failure returns 1 and
// skips this cluster's remaining jobs.
int CScaleSeries::RunOne(const SScaleShape& shape, long files,
                         std::map<std::pair<std::string, std::string>, Figures>& figures) const {
  const long tables = static_cast<long>(kNodes) * shape.keyspaces * shape.tables;
  const long perSSTable = tables * kFilesPerSSTable;
  const long sstables = (files + perSSTable - 1) / perSSTable;
  // A home of its own per shape and count, e.g. "<work>/scale-small-5000", with its output in
  // "<home>.out".
  const std::string home = work_ + "/scale-" + shape.name + "-" + std::to_string(files);
  const std::string log = home + ".out";
  const std::vector<std::string> base = {tqcass_, "--home", home};
  // Takes the job's arguments by value and appends them to the binary and its "--home" pair.
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> args = base;
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  if (!RunMeasured(with({"cluster", "--nodes", std::to_string(kNodes), "--keyspaces",
                         std::to_string(shape.keyspaces), "--tables", std::to_string(shape.tables),
                         "--sstables", std::to_string(sstables), "--size", "2000"}),
                   log)
           .ok ||
      !RunMeasured(with({"register"}), log).ok) {
    std::fprintf(stderr, "tqbench: cannot make the cluster of %ld files (see %s)\n", files,
                 log.c_str());
    return 1;
  }
  // The cluster's files: SSTable files and each table's snapshot records.
  const long made = sstables * perSSTable;
  const struct {
    const char* name;
    std::vector<std::string> args;
  } jobs[] = {
      {"backup", {"backup", "--quiet", "--streams", "2"}},
      {"restore", {"restore", "--quiet", "1"}},
      // A restore after a restore: the catalog holds the first one's records.
      {"later", {"restore", "--quiet", "1"}},
  };
  for (const auto& job : jobs) {
    // The load averages are read just before each job, so each row shows the load the job started
    // under.
    const std::string load = LoadAverages();
    const ProcessRun run = RunMeasured(with(job.args), log);
    const double msPerFile = 1000.0 * run.seconds / static_cast<double>(made);
    const double rssMiB = static_cast<double>(run.maxRssKiB) / 1024.0;
    // The first failed job ends this cluster's run. Its figures are computed but neither printed
    // nor stored.
    if (!run.ok) {
      std::fprintf(stderr, "tqbench: the %s of %ld files failed (see %s)\n", job.name, made,
                   log.c_str());
      return 1;
    }
    std::printf("%-8s %-8ld %-8s %-16s %10.1f %12.3f %14.1f\n", shape.name.c_str(), made, job.name,
                load.c_str(), run.seconds, msPerFile, rssMiB);
    // Stored under the requested count, not `made`, so kBaseFiles matches a requested 10,000.
    figures[{shape.name, job.name}][files] = {msPerFile, rssMiB};
  }
  return 0;
}

}  // namespace TqBench
