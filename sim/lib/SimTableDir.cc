/*
 * Manages one table's directory on a simulated node. The directory holds SSTable files named
 * <format>-<generation>-big-<Component>, plus a live record (kLiveRecord) listing the prefixes the
 * node counts as loaded; other SSTables in the folder are only placed. New SSTables from
 * WriteSSTable and Import go in through SimFlushTransaction, whose commit step adds their prefixes
 * to the record. RemoveLive goes through SimFolderRemoval after the record stops naming the files,
 * so the record decides what a half-done write or removal leaves behind. FinishRemoval and
 * FinishFlush tidy such leftovers: MakeAllLive runs both first, and WriteSSTable and Import run
 * FinishFlush. Snapshots and backups are hard links of component files under snapshots/ and
 * backups/.
 */
#include "sim/lib/SimTableDir.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "sim/lib/SimFiles.h"
#include "sim/lib/SimFlushTransaction.h"
#include "sim/lib/SimFolderRemoval.h"

namespace TqSim {

namespace {

// Small components beside Data.db, and the size each is written with.
const std::pair<const char*, uint64_t> kSmallComponents[] = {
    {"Index.db", 96},       {"Filter.db", 24},          {"Summary.db", 56},
    {"Statistics.db", 120}, {"CompressionInfo.db", 40}, {"Digest.crc32", 10}};

// "<format>-<generation>-big-<Component>" split into its parts.
bool ParseName(const std::string& name, std::string& format, int& generation,
               std::string& component) {
  // "mc-3-big-Data.db" gives format "mc", generation 3 and component "Data.db".
  // "mc-3-small-Data.db" fails at the "-big-" check, and "mc-x-big-Data.db" fails at the digit
  // check.
  size_t first = name.find('-');
  if (first == std::string::npos) return false;
  size_t second = name.find('-', first + 1);
  if (second == std::string::npos) return false;
  const std::string gen = name.substr(first + 1, second - first - 1);
  if (gen.empty() || gen.find_first_not_of("0123456789") != std::string::npos) return false;
  if (name.compare(second, 5, "-big-") != 0) return false;
  format = name.substr(0, first);
  // A version is lower-case letters ("mc", "nb"): a hidden file such as a
  // restore's ".mc-2-big-Data.db.tqrestore-XXXXXX" is no SSTable to Cassandra.
  if (format.empty() ||
      format.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
    return false;
  }
  generation = std::atoi(gen.c_str());
  component = name.substr(second + 5);
  // A name that ends right after "-big-" has no component and is rejected.
  return !component.empty();
}

// The SSTable a file name belongs to ("mc-3-big"), "" for any other file.
std::string PrefixOf(const std::string& name) {
  std::string format, component;
  int generation = 0;
  if (!ParseName(name, format, generation, component)) return "";
  // The prefix is rebuilt from the parsed number, the same way SSTablesIn builds it, so both give
  // the same prefix for a file.
  return format + "-" + std::to_string(generation) + "-big";
}

}  // namespace

std::string SimTableDir::FormatForVersion(const std::string& version) {
  // Only the leading integer counts: "4.1" gives 4 and "nb", "3.11" gives 3 and "mc", and text
  // without a leading number gives 0 and "mc".
  int major = std::atoi(version.c_str());
  return major >= 4 ? "nb" : "mc";
}

std::vector<SimSSTable> SimTableDir::SSTablesIn(const std::string& dir) {
  std::map<std::string, SimSSTable> byPrefix;
  for (const auto& name : ListDir(dir)) {
    std::string format, component;
    int generation = 0;
    // Subdirectories such as backups and snapshots are skipped, and so are files that are not
    // SSTable components.
    if (!IsFile(JoinPath(dir, name)) || !ParseName(name, format, generation, component)) continue;
    std::string prefix = format + "-" + std::to_string(generation) + "-big";
    SimSSTable& t = byPrefix[prefix];
    t.generation = generation;
    t.prefix = prefix;
    // Data.db goes to the front, so components.front() is the Data.db name whenever the SSTable
    // has one; SnapshotTable's manifest relies on this. The other components keep their listing
    // order.
    if (component == "Data.db") {
      t.components.insert(t.components.begin(), name);
    } else {
      t.components.push_back(name);
    }
  }
  std::vector<SimSSTable> out;
  for (auto& entry : byPrefix) out.push_back(entry.second);
  // The result is ordered by ascending generation.
  std::sort(out.begin(), out.end(),
            [](const SimSSTable& a, const SimSSTable& b) { return a.generation < b.generation; });
  return out;
}

bool SimTableDir::ReadLiveRecord(std::vector<std::string>& prefixes) const {
  prefixes.clear();
  const std::string record = JoinPath(path_, kLiveRecord);
  // A missing record returns false with prefixes empty. Callers tell this apart from a record that
  // exists but is empty, which means no SSTable is live.
  if (!IsFile(record)) return false;
  std::string text, error;
  if (!ReadTextFile(record, text, error)) return false;
  prefixes = SplitList(text, '\n');
  return true;
}

bool SimTableDir::WriteLiveRecord(const std::vector<std::string>& prefixes,
                                  std::string& error) const {
  std::string text;
  // Each prefix ends with a newline. An empty list writes an empty file, which still counts as a
  // record.
  for (const auto& p : prefixes) text += p + "\n";
  // Written aside and renamed, so a reader never sees half a record.
  const std::string record = JoinPath(path_, kLiveRecord);
  const std::string temporary = record + ".tmp";
  if (!WriteTextFile(temporary, text, error)) return false;
  if (std::rename(temporary.c_str(), record.c_str()) != 0) {
    error = "Cannot write " + record + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool SimTableDir::AddLive(const std::vector<std::string>& prefixes, std::string& error) const {
  std::set<std::string> live;
  // The union starts from LiveSSTables, so recorded prefixes whose files are gone from the folder
  // drop out. The std::set also sorts the prefixes and removes repeats.
  for (const auto& t : LiveSSTables()) live.insert(t.prefix);
  live.insert(prefixes.begin(), prefixes.end());
  return WriteLiveRecord(std::vector<std::string>(live.begin(), live.end()), error);
}

std::vector<SimSSTable> SimTableDir::LiveSSTables() const {
  // A directory without a record was made after the node's last start
  // (every start and refresh writes one): nothing in it is loaded.
  std::vector<std::string> prefixes;
  if (!ReadLiveRecord(prefixes)) return {};
  const std::set<std::string> live(prefixes.begin(), prefixes.end());
  std::vector<SimSSTable> out;
  for (auto& t : SSTablesIn(path_)) {
    if (live.count(t.prefix)) out.push_back(std::move(t));
  }
  return out;
}

std::vector<SimSSTable> SimTableDir::PlacedSSTables() const {
  std::vector<std::string> prefixes;
  // Without a record, every SSTable in the folder counts as placed.
  ReadLiveRecord(prefixes);
  const std::set<std::string> live(prefixes.begin(), prefixes.end());
  std::vector<SimSSTable> out;
  for (auto& t : SSTablesIn(path_)) {
    if (!live.count(t.prefix)) out.push_back(std::move(t));
  }
  return out;
}

bool SimTableDir::StartLiveRecord(std::string& error) const {
  // Overwrites any existing record with an empty one, so everything then in the folder becomes
  // placed instead of live.
  if (!MakeDirs(path_, error)) return false;
  return WriteLiveRecord({}, error);
}

bool SimTableDir::MakeAllLive(std::string& error, std::vector<SimSSTable>* added) const {
  // A table directory that was never made has nothing to load, and the call succeeds.
  if (!IsDir(path_)) return true;
  // What a removal cut short had taken out of the live set is no SSTable to
  // load: it goes first.
  if (!FinishRemoval(error)) return false;
  // Nor is what a flush killed part-way wrote, unless it committed.
  if (!FinishFlush(error)) return false;
  std::vector<std::string> before;
  ReadLiveRecord(before);
  const std::set<std::string> wasLive(before.begin(), before.end());
  // Cassandra opens no SSTable without its Data.db (it takes the rest for
  // orphans): such a part stays in the folder, unloaded.
  std::vector<std::string> prefixes;
  for (auto& t : SSTablesIn(path_)) {
    // The record is replaced whole, not merged: it ends up naming exactly the SSTables that hold a
    // Data.db, and `added` gets only those the old record did not name.
    if (!HasData(t)) continue;
    prefixes.push_back(t.prefix);
    if (added && !wasLive.count(t.prefix)) added->push_back(std::move(t));
  }
  return WriteLiveRecord(prefixes, error);
}

bool SimTableDir::HasData(const SimSSTable& sstable) {
  // Matches the exact name "<prefix>-Data.db".
  return std::find(sstable.components.begin(), sstable.components.end(),
                   sstable.prefix + "-Data.db") != sstable.components.end();
}

int SimTableDir::HighestGeneration() const {
  // Returns 0 when no SSTable is found anywhere, so Import's "+ 1" starts new generations at 1.
  int highest = 0;
  for (const auto& t : SSTablesIn(path_)) highest = std::max(highest, t.generation);
  for (const auto& t : SSTablesIn(JoinPath(path_, "backups"))) {
    highest = std::max(highest, t.generation);
  }
  // Cassandra's generations never go back after a truncation, whose
  // snapshot keeps what it removed.
  for (const auto& name : Snapshots()) {
    // Only snapshots named "truncated-..." are counted; other snapshots do not hold the generation
    // up.
    if (name.rfind("truncated-", 0) != 0) continue;
    for (const auto& t : SSTablesIn(JoinPath(JoinPath(path_, "snapshots"), name))) {
      highest = std::max(highest, t.generation);
    }
  }
  return highest;
}

bool SimTableDir::WriteSSTable(int generation, uint64_t dataSize, uint64_t seed,
                               SimSSTable& written, std::string& error) const {
  written = SimSSTable();
  written.generation = generation;
  written.prefix = format_ + "-" + std::to_string(generation) + "-big";
  auto name = [&](const std::string& component) { return written.prefix + "-" + component; };
  std::vector<SimFlushTransaction::Component> components;
  // The Data.db and TOC.txt lambdas capture by reference. They run inside
  // SimFlushTransaction::Write below, while dataSize, seed and the finished toc string are still
  // in scope.
  components.push_back({name("Data.db"), [&](const std::string& path, std::string& failure) {
                          return WriteSeededFile(path, dataSize, seed, failure);
                        }});
  uint64_t n = 1;
  // TOC.txt lists Data.db, itself, and then the six small components, one per line.
  std::string toc = "Data.db\nTOC.txt\n";
  for (const auto& c : kSmallComponents) {
    // Each small component gets its own seed, seed + 1 through seed + 6 in table order, while
    // Data.db uses seed itself. Sizes come from kSmallComponents.
    const uint64_t componentSeed = seed + n++;
    const uint64_t size = c.second;
    components.push_back({name(c.first), [=](const std::string& path, std::string& failure) {
                            return WriteSeededFile(path, size, componentSeed, failure);
                          }});
    toc += std::string(c.first) + "\n";
  }
  components.push_back({name("TOC.txt"), [&](const std::string& path, std::string& failure) {
                          return WriteTextFile(path, toc, failure);
                        }});
  // What a flush killed before left goes first; the new SSTable is live once
  // all of it is in place under its names.
  if (!MakeDirs(path_, error) || !FinishFlush(error)) return false;
  // The commit callback adds only the new prefix to the record, and only after every component is
  // in place.
  if (!SimFlushTransaction::Write(
          path_, components,
          [&](std::string& failure) { return AddLive({written.prefix}, failure); }, error)) {
    return false;
  }
  // `written` lists the components in the order Data.db, the small components, TOC.txt.
  for (const auto& c : components) written.components.push_back(c.name);
  return true;
}

bool SimTableDir::LinkIntoBackups(const SimSSTable& sstable, std::string& error) const {
  std::string backups = JoinPath(path_, "backups");
  if (!MakeDirs(backups, error)) return false;
  for (const auto& c : sstable.components) {
    // Each component is hard-linked, so the backup shares its data with the live file instead of
    // copying it.
    if (!HardLink(JoinPath(path_, c), JoinPath(backups, c), error)) return false;
  }
  return true;
}

bool SimTableDir::LinkAddedIntoBackups(const std::vector<SimSSTable>& added,
                                       std::string& error) const {
  if (added.empty()) return true;
  std::string backups = JoinPath(path_, "backups");
  if (!MakeDirs(backups, error)) return false;
  for (const auto& sstable : added) {
    for (const auto& c : sstable.components) {
      const std::string to = JoinPath(backups, c);
      struct stat st;
      // A name already present in backups is left as it is (lstat succeeds even for a dangling
      // link), so linking the same additions twice does not fail on them.
      if (::lstat(to.c_str(), &st) == 0) continue;
      if (!HardLink(JoinPath(path_, c), to, error)) return false;
    }
  }
  return true;
}

bool SimTableDir::HasSnapshot(const std::string& name) const {
  return IsDir(JoinPath(JoinPath(path_, "snapshots"), name));
}

std::vector<std::string> SimTableDir::Snapshots() const {
  std::vector<std::string> names;
  std::string dir = JoinPath(path_, "snapshots");
  for (const auto& n : ListDir(dir)) {
    // Only subdirectories of snapshots/ count as snapshots; plain files there are ignored.
    if (IsDir(JoinPath(dir, n))) names.push_back(n);
  }
  return names;
}

bool SimTableDir::Snapshot(const std::string& name, const std::string& schema,
                           std::string& error) const {
  return SnapshotTable({*this}, name, schema, error);
}

bool SimTableDir::SnapshotTable(const std::vector<SimTableDir>& dirs, const std::string& name,
                                const std::string& schema, std::string& error) {
  // One manifest covers every directory passed in. It lists the first component of each live
  // SSTable, which is Data.db when the SSTable has one.
  nlohmann::json manifest = {{"files", nlohmann::json::array()}};
  for (const SimTableDir& table : dirs) {
    std::string dir = JoinPath(JoinPath(table.path_, "snapshots"), name);
    // Each directory gets the snapshot folder, even when it has no live SSTable.
    if (!MakeDirs(dir, error)) return false;
    for (const auto& t : table.LiveSSTables()) {
      for (const auto& c : t.components) {
        if (!HardLink(JoinPath(table.path_, c), JoinPath(dir, c), error)) return false;
      }
      manifest["files"].push_back(t.components.front());
    }
  }
  // With no directories, nothing is written and the call succeeds. Otherwise manifest.json and
  // schema.cql go only into the first directory's snapshot.
  if (dirs.empty()) return true;
  const std::string first = JoinPath(JoinPath(dirs.front().path_, "snapshots"), name);
  return WriteTextFile(JoinPath(first, "manifest.json"), manifest.dump(2) + "\n", error) &&
         WriteTextFile(JoinPath(first, "schema.cql"), schema + "\n", error);
}

bool SimTableDir::ClearSnapshot(const std::string& name, std::string& error) const {
  return RemoveTree(JoinPath(JoinPath(path_, "snapshots"), name), error);
}

namespace {

// Whether `folder` opened; a missing folder has nothing to remove (`failed`
// stays false), one that cannot be opened fails with its error.
bool Opened(const SimFolderRemoval& folder, bool& failed, std::string& error) {
  failed = false;
  if (folder.ok()) return true;
  if (!folder.missing()) {
    error = folder.openError();
    failed = true;
  }
  return false;
}

}  // namespace

bool SimTableDir::FinishRemoval(std::string& error) const {
  SimFolderRemoval folder(path_);
  bool failed = false;
  // A missing folder succeeds with nothing to do. A folder that cannot be opened fails with its
  // open error.
  if (!Opened(folder, failed, error)) return !failed;
  std::vector<std::string> prefixes;
  ReadLiveRecord(prefixes);
  const std::set<std::string> live(prefixes.begin(), prefixes.end());
  // Finish is given a test telling which file names belong to SSTables the record still lists as
  // live.
  return folder.Finish([&](const std::string& name) { return live.count(PrefixOf(name)) > 0; },
                       error);
}

bool SimTableDir::FinishFlush(std::string& error) const {
  std::vector<std::string> prefixes;
  ReadLiveRecord(prefixes);
  const std::set<std::string> live(prefixes.begin(), prefixes.end());
  // Files of SSTables the record names as live count as committed and are kept; RemoveUnfinished
  // decides what happens to the rest.
  return SimFlushTransaction::RemoveUnfinished(
      path_, [&](const std::string& name) { return live.count(PrefixOf(name)) > 0; }, error);
}

bool SimTableDir::RemoveLive(std::string& error) const {
  SimFolderRemoval folder(path_);
  bool failed = false;
  if (!Opened(folder, failed, error)) return !failed;
  std::vector<std::string> prefixes;
  const bool recorded = ReadLiveRecord(prefixes);
  const std::set<std::string> live(prefixes.begin(), prefixes.end());
  auto isLive = [&](const std::string& name) { return live.count(PrefixOf(name)) > 0; };
  // A removal cut short before finishes first.
  if (!folder.Finish(isLive, error)) return false;
  // A record that exists but is empty means nothing is live, so only the earlier removal above is
  // finished.
  if (recorded && live.empty()) return true;
  // One listing finds every component of the live SSTables. The live record
  // stops naming them before the first file goes, so that a process killed
  // part-way never leaves a live SSTable with components missing; the
  // removal list lets the next truncation, refresh or start take out what
  // the kill left.
  std::vector<SimFolderRemoval::Entry> components;
  // Without a record, live is empty and no listing is made. Remove then gets an empty list,
  // together with the callback that writes an empty record.
  if (!live.empty() && !folder.List(isLive, components, error)) return false;
  return folder.Remove(
      components, [&](std::string& failure) { return WriteLiveRecord({}, failure); }, error);
}

bool SimTableDir::RemoveLiveEach(const std::vector<SimTableDir>& dirs, std::string& error) {
  // ForEachAtOnce runs RemoveLive for each directory by index, and failures come back through
  // `error`.
  return ForEachAtOnce(
      dirs.size(), [&](size_t i, std::string& failure) { return dirs[i].RemoveLive(failure); },
      error);
}

bool SimTableDir::Import(const std::string& fromDir, int firstGeneration, int& imported,
                         std::string& error, std::vector<SimSSTable>* added) const {
  imported = 0;
  if (!MakeDirs(path_, error) || !FinishFlush(error)) return false;
  // Imported SSTables are numbered above every generation used in the folder, its backups and its
  // truncation snapshots. With a highest generation of 5 and firstGeneration 3, numbering starts
  // at 6; with firstGeneration 9, it starts at 9.
  int next = std::max(firstGeneration, HighestGeneration() + 1);
  std::vector<std::string> loaded;
  std::vector<SimFlushTransaction::Component> components;
  for (const auto& t : SSTablesIn(fromDir)) {
    std::string prefix = format_ + "-" + std::to_string(next) + "-big";
    for (const auto& c : t.components) {
      const std::string from = JoinPath(fromDir, c);
      // The source prefix is cut off and the new one put in front, which also switches to this
      // directory's format: "mc-2-big-Data.db" under format "nb" and generation 6 becomes
      // "nb-6-big-Data.db".
      components.push_back({prefix + c.substr(t.prefix.size()),  // "-Data.db"
                            [from](const std::string& path, std::string& failure) {
                              return CopyFile(from, path, failure);
                            }});
    }
    loaded.push_back(prefix);
    ++next;
  }
  // An empty source still rewrites the record through AddLive, which creates one if the folder had
  // none.
  if (loaded.empty()) return AddLive({}, error);
  // Streamed in as one transaction: a kill part-way leaves nothing loaded.
  if (!SimFlushTransaction::Write(
          path_, components, [&](std::string& failure) { return AddLive(loaded, failure); },
          error)) {
    return false;
  }
  imported = static_cast<int>(loaded.size());
  if (added) {
    // `added` is filled by listing the folder again after the commit, so it holds the components
    // under their new names.
    for (auto& t : SSTablesIn(path_)) {
      if (std::find(loaded.begin(), loaded.end(), t.prefix) != loaded.end()) {
        added->push_back(std::move(t));
      }
    }
  }
  return true;
}

}  // namespace TqSim
