/*
 * Times `tqcass` restores and backups, each run as a whole process, against `cp -r` of the same
 * snapshot files followed by a flush, with each pair run through CPairSeries. Run builds one
 * restore home (cluster, register, snapshot, full backup) and passes it to RestorePairs once per
 * mode. BackupPairs then builds its own home of small files. MakeHome fills a Home's log, snapshot
 * folders and file and byte counts, which Copy and the restore side read afterwards. Every restore
 * names backup job "1", so the backup in Run must be the home's first job. Each job side resets
 * tables, backups and staging so that pairs start alike.
 */
#include "tools/tqbench/ProcessPairs.h"

#include <cstdio>
#include <filesystem>

#include "tools/lib/JobHarness.h"
#include "tools/tqbench/BenchSupport.h"
#include "tools/tqbench/RestorePauses.h"

namespace TqBench {

namespace fs = std::filesystem;

namespace {

// The restore side damages keyspaces by the names ks1 to ks4, built from this count, and the
// clusters are made with `--keyspaces` of this same count.
constexpr int kKeyspaces = 4;
constexpr int kTables = 4;
// Used by BackupPairs to turn a wanted number of small files into SSTables per table.
constexpr int kFilesPerSSTable = 8;
constexpr long kSmallFileBytes = 2000;  // data of each small SSTable
// Each table's copy source is "<table>/snapshots/tqbench-pairs". ClearIncrementalBackups removes
// only "truncated-" snapshots, so this folder stays.
const char* const kSnapshot = "tqbench-pairs";
// The backup job every restore restores: the first job of its home.
const char* const kBackupJob = "1";
// An in-place restore that keeps the tables' rows.
const char* const kInPlaceNoTruncate = "in-place-no-truncate";

// Removal errors are ignored, so a path that was never made is not a failure. The flush of the
// work folder's file system follows so that the removal's writeback is done before the caller goes
// on.
void RemoveAndFlush(const std::string& path, const std::string& work) {
  std::error_code ec;
  fs::remove_all(path, ec);
  SyncFileSystem(work);
}

// What incremental backups gathered in the tables of the snapshot folders
// `snapshotDirs` ("<table>/snapshots/<name>"): the files every flush, refresh
// and stream links into "<table>/backups/", and the snapshots Cassandra makes
// as a restore truncates the table ("snapshots/truncated-<ms>-<table>").
// Their links keep every restored SSTable's blocks in use after the next
// pair's `damage` removed it, so a pair left with them writes onto less free
// space than the one before; an operator clears them once an incremental
// backup has stored them.
void ClearIncrementalBackups(const std::vector<std::string>& snapshotDirs,
                             const std::string& work) {
  // One error code is shared by both loops of every table and is cleared after each loop, so a
  // table without backups/ or snapshots/ does not stop the next loop or the next table.
  std::error_code ec;
  for (const std::string& snapshot : snapshotDirs) {
    // A snapshot folder is "<table>/snapshots/<name>", so two parent_path steps give the table
    // folder.
    const fs::path table = fs::path(snapshot).parent_path().parent_path();
    for (auto it = fs::directory_iterator(table / "backups", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      // Each entry's removal has its own error code, so one failed removal neither ends the
      // iteration nor sets `ec`.
      std::error_code e;
      fs::remove_all(it->path(), e);
    }
    ec.clear();
    for (auto it = fs::directory_iterator(table / "snapshots", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // rfind at position 0 is a prefix test: only folders whose names begin with "truncated-" are
      // removed.
      if (name.rfind("truncated-", 0) != 0) continue;
      std::error_code e;
      fs::remove_all(it->path(), e);
    }
    ec.clear();
  }
  SyncFileSystem(work);
}

// Gives 0 when the size cannot be read, for instance when the log does not exist yet, so the pause
// count then reads the log from its start.
uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

// Prepends the tqcass binary and "--home <path>" to `args`, e.g. {"backup"} becomes {tqcass,
// "--home", home.path, "backup"}, and passes the home's log and the extra environment entries to
// RunMeasured.
ProcessRun CProcessPairs::TqcassRun(const Home& home, const std::vector<std::string>& args,
                                    const std::vector<std::string>& env) const {
  std::vector<std::string> all = {setup_.tqcass, "--home", home.path};
  all.insert(all.end(), args.begin(), args.end());
  return RunMeasured(all, home.log, env);
}

// `home.path` must be set by the caller. The order is cluster, register, read the node list,
// snapshot, then count. Any failure prints a message and returns false, with `home` partly filled.
bool CProcessPairs::MakeHome(const std::vector<std::string>& clusterArgs, Home& home) const {
  home.log = home.path + ".out";
  std::vector<std::string> cluster = {"cluster"};
  cluster.insert(cluster.end(), clusterArgs.begin(), clusterArgs.end());
  const auto start = Clock::now();
  if (!Tqcass(home, cluster) ||
      !Tqcass(home, {"register", "--streams", std::to_string(setup_.streams)})) {
    std::fprintf(stderr, "tqbench: cannot make the cluster of %s (see %s)\n", home.path.c_str(),
                 home.log.c_str());
    return false;
  }
  // The harness is opened only to read the nodes' data folders. It is closed before the snapshot
  // is taken.
  TqHarness::CJobHarness harness(home.path, {TQ_PLUGIN_PATH, TQ_PRIAM_COMMAND, TQ_DOCKER_DIR});
  CQiError error = harness.OpenForReading();
  if (error.IsError()) {
    std::fprintf(stderr, "tqbench: %s\n", error.AsString(2).c_str());
    return false;
  }
  std::vector<std::string> dataDirs;
  for (const auto& node : harness.State().nodes) {
    dataDirs.insert(dataDirs.end(), node.dataDirs.begin(), node.dataDirs.end());
  }
  harness.Close();
  const std::vector<std::string> tableDirs = TableDirs(dataDirs);
  // These snapshot folders are what Copy copies and what the restore side passes to
  // ClearIncrementalBackups.
  if (!Snapshot(tableDirs, kSnapshot)) return false;
  for (const auto& dir : tableDirs) {
    home.snapshotDirs.push_back(dir + "/snapshots/" + kSnapshot);
  }
  CountFiles(home.snapshotDirs, home.files, home.bytes);
  // Flushes the cluster's writes before any timed pair begins.
  SyncFileSystem(setup_.work);
  std::printf(
      "cluster (tqcass cluster %s): %llu snapshot files, %llu bytes (%.2f GB) in %zu table "
      "folders, made in %.1f s\n",
      [&] {
        std::string text;
        for (const auto& a : clusterArgs) text += (text.empty() ? "" : " ") + a;
        return text;
      }()
          .c_str(),
      static_cast<unsigned long long>(home.files), static_cast<unsigned long long>(home.bytes),
      home.bytes / 1e9, home.snapshotDirs.size(), SecondsSince(start));
  return true;
}

// The timed span runs from the first `cp` through the flush of `into`. With `extra` 3, `into` is
// copied again to into-1, into-2 and into-3, and the loop stops at the first failed `cp`.
// `--parents` recreates each snapshot folder's whole path below `into`.
SideRun CProcessPairs::Copy(const Home& home, const std::string& into, int extra) const {
  SideRun side;
  std::error_code ec;
  fs::create_directories(into, ec);
  std::vector<std::string> cp = {"/bin/cp", "-r", "--parents"};
  cp.insert(cp.end(), home.snapshotDirs.begin(), home.snapshotDirs.end());
  cp.push_back(into);
  const auto start = Clock::now();
  bool ok = RunMeasured(cp, "/dev/null").ok;
  for (int i = 1; ok && i <= extra; ++i) {
    ok = RunMeasured({"/bin/cp", "-r", into, into + "-" + std::to_string(i)}, "/dev/null").ok;
  }
  SyncFileSystem(into);
  side.seconds = SecondsSince(start);
  side.ok = ok;
  // The copies go before the other side runs; their removal is not timed.
  RemoveAndFlush(into, setup_.work);
  // Each extra copy is removed and flushed too, whether or not its `cp` ran, so the next pair
  // finds none of them.
  for (int i = 1; i <= extra; ++i) RemoveAndFlush(into + "-" + std::to_string(i), setup_.work);
  return side;
}

bool CProcessPairs::RestorePairs(const Home& home, const std::string& mode) const {
  std::printf("\n== Restore (%s) against cp -r of the same files and a flush, %d pairs ==\n",
              mode.c_str(), setup_.pairs);
  // The staging folder the staged and loader modes write into. It is removed after each of their
  // restores.
  const std::string stage = home.path + "/stage";
  const std::string copyInto = setup_.work + "/copy-" + mode;
  // The loader writes the files into the staging folder, then into every
  // node holding the table (all nodes: each keyspace is replicated to each).
  const int extraCopies = mode == "loader" ? setup_.nodes : 0;
  if (mode == "loader") {
    std::printf(
        "the copy: cp -r of the snapshot files into a staging folder, then %d cp -r of that "
        "folder (one per node the loader writes to), then a flush\n",
        extraCopies);
  } else if (mode == "staged") {
    std::printf("the copy: cp -r of the snapshot files into a staging folder, then a flush\n");
  } else {
    std::printf("the copy: cp -r of the snapshot files, then a flush\n");
  }
  // Only "in-place-no-truncate" keeps the tables. It is passed as `--no-truncate` and not as a
  // `--mode`.
  const bool keepTables = mode == kInPlaceNoTruncate;
  if (keepTables) {
    std::printf(
        "the restore keeps the tables (--no-truncate); before it, untimed, every keyspace loses "
        "its SSTables (tqcass damage), so that it writes every file\n");
  }
  std::printf(
      "before each restore, untimed, the tables' incremental backups (backups/ and the folders a "
      "truncating restore sets them aside into) are cleared, so that every pair writes onto the "
      "same free space\n");
  const std::string logFile = home.path + "/tqcass.log";
  // The job side: untimed clearing (and, when tables are kept, damage of every keyspace), then the
  // timed restore and its flush, then the pause count from the log and untimed cleanup. It
  // captures locals by reference, so it runs only inside CPairSeries::Run below.
  CPairSeries::Side job = [&]() {
    SideRun side;
    ClearIncrementalBackups(home.snapshotDirs, setup_.work);
    if (keepTables) {
      // Tables left with the rows of the pair before would have every
      // SSTable found already there and none written.
      for (int k = 1; k <= kKeyspaces; ++k) {
        // A failed damage returns the side as it was built, without running the restore.
        if (!Tqcass(home, {"damage", "--keyspace", "ks" + std::to_string(k)})) return side;
      }
      SyncFileSystem(setup_.work);
    }
    // The log's size before the restore. InLog reads from this offset, so pauses logged by earlier
    // pairs are not counted again.
    const uint64_t logStart = FileSize(logFile);
    std::vector<std::string> args = {"restore", "--quiet"};
    if (keepTables) {
      args.push_back("--no-truncate");
    } else {
      // For example, mode "staged" gives {"restore", "--quiet", "--mode", "staged", "1"}.
      args.insert(args.end(), {"--mode", mode});
    }
    args.push_back(kBackupJob);
    // The level that logs where each fixed pause starts: one line per node.
    const ProcessRun run =
        TqcassRun(home, args, {"TQ_LOG_LEVEL=" + std::to_string(RestorePauses::kLogLevel)});
    side.ok = run.ok;
    // The side's time includes the flush of the home's file system after the process ends,
    // matching the copy side's flush.
    side.seconds = run.seconds + SyncFileSystem(home.path);
    side.maxRssKiB = run.maxRssKiB;
    // `pauseSeconds` is kept apart from `seconds`.
    const PauseFigures pauses = RestorePauses::InLog(logFile, logStart);
    side.pauseSeconds = pauses.seconds;
    std::printf(
        "  restore's log: %d pauses after the ownership change in %d wave%s of %d s (%d to %d s "
        "from a pause's start to its thread's next line)\n",
        pauses.pauses, pauses.waves, pauses.waves == 1 ? "" : "s",
        RestorePauses::kOwnershipPauseSeconds, pauses.minGap, pauses.maxGap);
    if (mode != "in-place" && !keepTables) {
      // The staged files go, and the loaded rows with an in-place restore
      // (untimed) that truncates the tables: every pair starts alike.
      RemoveAndFlush(stage, setup_.work);
      // The resetting restore runs only after a successful loader restore. Its result replaces
      // `side.ok`, so a failed reset also fails the pair.
      if (mode == "loader" && side.ok) {
        side.ok = Tqcass(home, {"restore", "--quiet", kBackupJob});
        SyncFileSystem(setup_.work);
      }
    }
    return side;
  };
  // The copy side copies into a folder of the work folder named after the mode.
  CPairSeries::Side copy = [&]() { return Copy(home, copyInto, extraCopies); };
  std::vector<PairFigures> pairs;
  // The series' result is this mode's result, and Run stops at the first mode that fails.
  return CPairSeries("restore " + mode, setup_.pairs, copy, job).Run(pairs);
}

bool CProcessPairs::BackupPairs() const {
  // The tables of 3 nodes, each with kKeyspaces keyspaces of kTables tables: 3 x 4 x 4 = 48.
  const long tables = static_cast<long>(3) * kKeyspaces * kTables;
  // Rounds up to SSTables per table. For example, 20,000 files over 48 tables of 8-file SSTables:
  // (20000 + 383) / 384 = 53, which makes 53 x 384 = 20,352 files.
  const long sstables =
      (setup_.smallFiles + tables * kFilesPerSSTable - 1) / (tables * kFilesPerSSTable);
  std::printf(
      "\n== Backup of small files against cp -r of the same files and a flush, %d pairs ==\n",
      setup_.pairs);
  Home home;
  home.path = setup_.work + "/pairs-small";
  if (!MakeHome({"--nodes", "3", "--keyspaces", std::to_string(kKeyspaces), "--tables",
                 std::to_string(kTables), "--sstables", std::to_string(sstables), "--size",
                 std::to_string(kSmallFileBytes)},
                home)) {
    return false;
  }
  std::printf("backup: tqcass backup --streams %d (full)\n", setup_.streams);
  // The full backup of the small-file home. The flush of the home's file system after the process
  // counts in its time.
  CPairSeries::Side job = [&]() {
    SideRun side;
    const ProcessRun run =
        TqcassRun(home, {"backup", "--quiet", "--streams", std::to_string(setup_.streams)});
    side.ok = run.ok;
    side.seconds = run.seconds + SyncFileSystem(home.path);
    side.maxRssKiB = run.maxRssKiB;
    return side;
  };
  // No extra copies: a single `cp -r` of the snapshot folders and a flush.
  CPairSeries::Side copy = [&]() { return Copy(home, setup_.work + "/copy-small", 0); };
  std::vector<PairFigures> pairs;
  return CPairSeries("backup", setup_.pairs, copy, job).Run(pairs);
}

// The restore home is made and backed up once and then shared by every restore mode in order. The
// backup pairs run only if everything before them succeeded and small files were asked for. The
// result is 0 when every part succeeded, else 1.
int CProcessPairs::Run() const {
  bool ok = true;
  if (!setup_.restoreModes.empty()) {
    std::printf("\n== Whole-process restore pairs ==\n");
    Home home;
    home.path = setup_.work + "/pairs-restore";
    // Uses the node count, SSTables per table and SSTable size given in the setup, with kKeyspaces
    // and kTables, so it matches the keyspaces that the restore side damages.
    ok = MakeHome({"--nodes", std::to_string(setup_.nodes), "--keyspaces",
                   std::to_string(kKeyspaces), "--tables", std::to_string(kTables), "--sstables",
                   std::to_string(setup_.sstablesPerTable), "--size",
                   std::to_string(setup_.sstableSize)},
                  home) &&
         Tqcass(home, {"backup", "--quiet", "--streams", std::to_string(setup_.streams)});
    if (ok) {
      SyncFileSystem(setup_.work);
      std::printf(
          "restored: backup job 1 (full, %d streams), by tqcass restore --mode <mode> (6 "
          "streams, in place: tables truncated); its time ends with a flush after it\n",
          setup_.streams);
      std::printf(
          "fixed pauses taken out: the %d s each node's restore controller pauses after the "
          "ownership change of its restored files (in place and loader), counted from the "
          "restore's log; nodes pausing together count once\n",
          RestorePauses::kOwnershipPauseSeconds);
    }
    // Stops at the first mode that fails. The home is not rebuilt between modes.
    for (size_t i = 0; ok && i < setup_.restoreModes.size(); ++i) {
      ok = RestorePairs(home, setup_.restoreModes[i]);
    }
  }
  if (ok && setup_.smallFiles > 0) ok = BackupPairs();
  std::printf(
      "\ntqbench's own peak RSS: %.1f MiB (a job's peak below it would show as this figure)\n",
      static_cast<double>(OwnMaxRssKiB()) / 1024.0);
  return ok ? 0 : 1;
}

}  // namespace TqBench
