/*
 * Tracks the SSTable generations a restore places, so that each is handed over for placing only
 * once every expected component has arrived intact. Expect records each component the browse found
 * under a key of job, folder number and name prefix. Arrive holds written temporaries until as
 * many are held as are expected, then returns them with Data.db last. Fail, LeaveOutDamaged,
 * PlacementFailed and a node's last Detach instead leave a generation out: LeaveOutLocked removes
 * its temporaries and queues an SLeftOut under the mutex, and Raise logs and raises those events
 * after the lock is released.
 */
#include "platform/datamover/RestoreGenerations.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "platform/datamover/SSTableName.h"
#include "platform/log/EvEvent.h"
#include "platform/log/LogWriter.h"

namespace TqDataMover {

namespace {

// The suffix that IsData looks for, so that a Data.db component is moved to the end of a ready
// generation.
const std::string kDataComponent = "Data.db";

// Returns the last path element, or the whole string when there is no slash:
// "/c/t/nb-3-big-Data.db" gives "nb-3-big-Data.db".
std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns everything before the last slash, or "" when there is none; "/x" also gives "".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// "nb-3-big" of "nb-3-big-Data.db".
std::string GenerationName(const std::string& name) {
  // Cuts at the last dash, so a key prefix such as "nb-3-big-" also gives "nb-3-big".
  const size_t dash = name.rfind('-');
  return dash == std::string::npos ? name : name.substr(0, dash);
}

// One bit of CComponents::known_ per component an SSTable of any version
// is made of.
const char* const* const kKnownComponents = SSSTableName::kKnownComponents;
// The static_assert below keeps each `1u << i` in Insert and Names within the 16 bits of known_.
constexpr size_t kKnownCount = SSSTableName::kKnownComponentCount;
static_assert(kKnownCount <= 16, "CComponents keeps the known components in 16 bits");

// The component of an item path whose name starts with `prefix`.
std::string ComponentOf(const std::string& headerPath, const std::string& prefix) {
  // Strips the generation prefix from the file name: "nb-3-big-TOC.txt" with prefix "nb-3-big-"
  // gives "TOC.txt".
  return NameOf(headerPath).substr(prefix.size());
}

// Requires the name to be longer than "Data.db", so a file named exactly "Data.db" does not count
// as data.
bool IsData(const SHeldComponent& component) {
  const std::string name = NameOf(component.path);
  return name.size() > kDataComponent.size() &&
         name.compare(name.size() - kDataComponent.size(), kDataComponent.size(), kDataComponent) ==
             0;
}

}  // namespace

// Inserting the same name twice changes nothing: a known name sets a bit it may already have, and
// any other name is added only when not yet listed.
void CRestoreGenerations::CComponents::Insert(const std::string& component) {
  for (size_t i = 0; i < kKnownCount; ++i) {
    if (component == kKnownComponents[i]) {
      known_ |= static_cast<uint16_t>(1u << i);
      return;
    }
  }
  if (std::find(others_.begin(), others_.end(), component) == others_.end()) {
    others_.push_back(component);
  }
}

// Merges the other names with the known names whose bits are set, then sorts them, so Detach and
// MissingComponents see the components in name order.
std::vector<std::string> CRestoreGenerations::CComponents::Names() const {
  std::vector<std::string> names(others_);
  for (size_t i = 0; i < kKnownCount; ++i) {
    if (known_ & (1u << i)) names.push_back(kKnownComponents[i]);
  }
  std::sort(names.begin(), names.end());
  return names;
}

size_t CRestoreGenerations::CComponents::Size() const {
  // Equals the length of Names(), because Insert never puts a known name into others_.
  return static_cast<size_t>(__builtin_popcount(known_)) + others_.size();
}

void CRestoreGenerations::CComponents::Clear() {
  known_ = 0;
  // Swapping with an empty vector releases the capacity as well as the elements, which a plain
  // clear() would keep.
  std::vector<std::string>().swap(others_);
}

CRestoreGenerations& CRestoreGenerations::Instance() {
  // The instance is heap-allocated and never deleted, so no destructor runs for it while other
  // static objects are being torn down.
  static CRestoreGenerations* generations = new CRestoreGenerations();
  return *generations;
}

bool CRestoreGenerations::GenerationOf(const std::string& headerPath, std::string& folder,
                                       std::string& prefix) {
  const size_t slash = headerPath.rfind('/');
  // A name at the root (slash at 0) would have an empty folder, so it is not grouped.
  if (slash == std::string::npos || slash == 0) return false;
  const std::string name = headerPath.substr(slash + 1);
  SSSTableName parsed;
  if (!SSSTableName::Parse(name, parsed)) return false;
  folder = headerPath.substr(0, slash);
  // Keeps the name up to and including its last dash: "nb-3-big-Data.db" gives "nb-3-big-".
  prefix = name.substr(0, name.rfind('-') + 1);
  return true;
}

// Folders are numbered in the order they are first seen, and each number indexes folders_. With
// add false an unknown folder returns false, so Arrive and Fail never create keys.
bool CRestoreGenerations::KeyOf(int64_t jobId, const std::string& folder, const std::string& prefix,
                                bool add, Key& key) {
  auto known = folderNumbers_.find(folder);
  if (known == folderNumbers_.end()) {
    if (!add) return false;
    // The new number is the current size of folders_, so folders_[number] is this folder after the
    // push_back.
    known = folderNumbers_.emplace(folder, static_cast<uint32_t>(folders_.size())).first;
    folders_.push_back(folder);
  }
  key = Key(jobId, known->second, prefix);
  return true;
}

void CRestoreGenerations::Expect(int64_t jobId, const std::string& headerPath) {
  std::string folder, prefix;
  if (!GenerationOf(headerPath, folder, prefix)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Key key;
  KeyOf(jobId, folder, prefix, true, key);
  // operator[] creates the generation on its first component.
  SGeneration& generation = generations_[key];
  // A generation placed before is not expected again (a retried task).
  const std::string component = ComponentOf(headerPath, prefix);
  if (!generation.placed) generation.expected.Insert(component);
  // Records that SSTables of this folder and shape carry a TOC.txt; Arrive then expects one for
  // every generation of the same shape.
  if (component == "TOC.txt") tocShapes_.emplace(jobId, std::get<1>(key), ShapeOf(prefix));
}

std::string CRestoreGenerations::ShapeOf(const std::string& prefix) {
  SSSTableName parsed;
  // A prefix that does not parse as an SSTable name is its own shape.
  if (!SSSTableName::Parse(prefix + "Data.db", parsed)) return prefix;
  const std::string after = parsed.after.substr(0, parsed.after.rfind('-') + 1);
  return parsed.before + "#" + after;
}

void CRestoreGenerations::Attach(int64_t jobId, const std::string& owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts the open streams per job and owner; Detach acts only when this count reaches zero.
  ++streams_[{jobId, owner}];
}

void CRestoreGenerations::Detach(int64_t jobId, const std::string& owner, bool stopped) {
  std::vector<SLeftOut> events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto streams = streams_.find({jobId, owner});
    // Also goes on when no count exists, so a Detach without an Attach still sweeps the owner's
    // generations.
    if (streams != streams_.end() && --streams->second > 0) return;
    if (streams != streams_.end()) streams_.erase(streams);
    // The node's last stream ended: what is still missing never comes.
    for (auto& entry : generations_) {
      SGeneration& generation = entry.second;
      if (std::get<0>(entry.first) != jobId || !generation.restoring || generation.placed ||
          generation.leftOut) {
        continue;
      }
      const SRestoring& restoring = *generation.restoring;
      // Only the owner that last touched a generation sweeps it, and only when something of it was
      // held or failed.
      if (restoring.owner != owner || (restoring.held.empty() && restoring.failures.empty())) {
        continue;
      }
      std::string why, missing;
      const std::string& prefix = std::get<2>(entry.first);
      // Failures go into `why` and components that never arrived into `missing`. Example: expected
      // Data.db, Index.db and TOC.txt, only TOC.txt held, Index.db failed with "bad checksum":
      // "nb-3-big-Index.db: bad checksum; no copy of nb-3-big-Data.db arrived".
      for (const std::string& component : generation.expected.Names()) {
        if (restoring.held.count(component)) continue;
        auto failure = restoring.failures.find(component);
        if (failure != restoring.failures.end()) {
          why += (why.empty() ? "" : "; ") + prefix + component + ": " + failure->second;
        } else {
          missing += (missing.empty() ? "" : ", ") + prefix + component;
        }
      }
      // A stop suppresses the event only when no component failed.
      const bool onlyMissing = why.empty();
      if (!missing.empty()) {
        why += (why.empty() ? "" : "; ") + std::string("no copy of ") + missing + " arrived";
      }
      LeaveOutLocked(entry.first, generation, why, events);
      // events.back() is the event that LeaveOutLocked just pushed for this generation.
      events.back().stopped = stopped && onlyMissing;
    }
  }
  // Events are raised after the lock is released.
  Raise(events);
}

CRestoreGenerations::Outcome CRestoreGenerations::Arrive(int64_t jobId, const std::string& owner,
                                                         const SHeldComponent& component,
                                                         std::vector<SHeldComponent>& ready) {
  // Every outcome other than kPlaceNow leaves `ready` empty.
  ready.clear();
  std::string folder, prefix;
  if (!GenerationOf(component.headerPath, folder, prefix)) return kUngrouped;
  std::unique_lock<std::mutex> lock(mutex_);
  Key key;
  if (!KeyOf(jobId, folder, prefix, false, key)) return kUngrouped;
  auto found = generations_.find(key);
  if (found == generations_.end()) return kUngrouped;
  SGeneration& generation = found->second;
  if (generation.leftOut) {
    // A late component of a generation that was left out is deleted at once instead of being held.
    unlink(component.temp.c_str());
    TQLOG(0, "%s is not placed: its SSTable was left out of the restore", component.path.c_str());
    return kLeftOut;
  }
  // Placed whole before: a repeat of one of its components goes alone.
  if (generation.placed || generation.expected.Empty()) return kUngrouped;
  const std::string name = ComponentOf(component.headerPath, prefix);
  // A component the browse did not report becomes expected here, so the held and expected counts
  // stay comparable.
  generation.expected.Insert(name);
  SRestoring& restoring = generation.Restoring();
  auto before = restoring.held.find(name);
  // A retried copy replaces the earlier one, and the earlier temporary is removed unless it is the
  // same file.
  if (before != restoring.held.end() && before->second.temp != component.temp) {
    unlink(before->second.temp.c_str());
  }
  restoring.held[name] = component;
  // An intact arrival clears an earlier failure of the same component.
  restoring.failures.erase(name);
  restoring.owner = owner;
  restoring.targetPath = component.path;
  // Every held component is expected: the generation is whole when as
  // many are held as are expected.
  if (restoring.held.size() < generation.expected.Size()) return kHeld;
  // Whole as the index holds it, but an SSTable the backup stored only in
  // part is never placed: one without Data.db, or one whose TOC.txt lists a
  // component no job stored.
  const std::string lacking = MissingComponents(
      generation, prefix, tocShapes_.count({jobId, std::get<1>(key), ShapeOf(prefix)}) != 0);
  if (!lacking.empty()) {
    std::vector<SLeftOut> events;
    LeaveOutLocked(found->first, generation, "no stored copy of " + lacking, events);
    // The lock is released before Raise, as in the other callers of LeaveOutLocked.
    lock.unlock();
    Raise(events);
    return kLeftOut;
  }
  // `held` is a map, so `ready` starts in name order. stable_partition then moves the Data.db
  // entries to the end and keeps the order of the others.
  for (const auto& held : restoring.held) ready.push_back(held.second);
  std::stable_partition(ready.begin(), ready.end(),
                        [](const SHeldComponent& c) { return !IsData(c); });
  // Only the mark stays: a restore of many SSTables holds little for
  // those already placed.
  generation.restoring.reset();
  generation.expected.Clear();
  generation.placed = true;
  return kPlaceNow;
}

// Does nothing for a folder or generation that Expect never saw, or for one already placed, left
// out or with no expected components.
void CRestoreGenerations::Fail(int64_t jobId, const std::string& owner,
                               const std::string& headerPath, const std::string& path,
                               const std::string& reason) {
  std::string folder, prefix;
  if (!GenerationOf(headerPath, folder, prefix)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a component of an expected generation holds its generation back.
  Key key;
  if (!KeyOf(jobId, folder, prefix, false, key)) return;
  auto found = generations_.find(key);
  if (found == generations_.end()) return;
  SGeneration& generation = found->second;
  if (generation.placed || generation.leftOut || generation.expected.Empty()) return;
  SRestoring& restoring = generation.Restoring();
  if (!path.empty()) restoring.targetPath = path;
  restoring.owner = owner;
  const std::string name = ComponentOf(headerPath, prefix);
  // Inserting the failed component keeps the generation from counting as whole even when the
  // browse did not list it.
  generation.expected.Insert(name);
  // The first reason is kept: a retry fails the same way or better.
  restoring.failures.emplace(name, reason);
  // Dropping the held copy of the failed component makes the held count fall below the expected
  // count, so a later Arrive cannot complete the generation without a new copy.
  auto held = restoring.held.find(name);
  if (held != restoring.held.end()) {
    unlink(held->second.temp.c_str());
    restoring.held.erase(held);
  }
}

// Unlike Fail, this creates the key and generation when needed, so a generation first seen here is
// marked left out and its later arrivals return kLeftOut. When it was already left out it returns
// true with `dropped` 0 and raises no new event.
bool CRestoreGenerations::LeaveOutDamaged(int64_t jobId, const std::string& owner,
                                          const std::string& headerPath, const std::string& path,
                                          const std::string& reason, size_t& dropped) {
  dropped = 0;
  std::string folder, prefix;
  if (!GenerationOf(headerPath, folder, prefix)) return false;
  std::vector<SLeftOut> events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Key key;
    KeyOf(jobId, folder, prefix, true, key);
    SGeneration& generation = generations_[key];
    if (generation.placed) return false;
    if (generation.leftOut) return true;
    SRestoring& restoring = generation.Restoring();
    if (!path.empty()) restoring.targetPath = path;
    restoring.owner = owner;
    const std::string name = ComponentOf(headerPath, prefix);
    generation.expected.Insert(name);
    // The count is taken before LeaveOutLocked removes the held temporaries.
    dropped = restoring.held.size();
    LeaveOutLocked(key, generation, prefix + name + ": " + reason, events);
  }
  Raise(events);
  return true;
}

// Arrive has already reset `restoring` and set `placed`. Restoring() makes a new record so the
// event can name the target path of `any`, and once leftOut is set any later arrival returns
// kLeftOut.
void CRestoreGenerations::PlacementFailed(int64_t jobId, const SHeldComponent& any,
                                          const std::string& reason) {
  std::string folder, prefix;
  if (!GenerationOf(any.headerPath, folder, prefix)) return;
  std::vector<SLeftOut> events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Key key;
    KeyOf(jobId, folder, prefix, true, key);
    SGeneration& generation = generations_[key];
    generation.placed = false;
    generation.Restoring().targetPath = any.path;
    LeaveOutLocked(key, generation, reason, events);
  }
  Raise(events);
}

// Expects `generation.restoring` to be set, since it reads `held` through it; Arrive calls it only
// after Restoring(). The expected names stand for what some job stored.
std::string CRestoreGenerations::MissingComponents(const SGeneration& generation,
                                                   const std::string& prefix, bool tocExpected) {
  const std::vector<std::string> expected = generation.expected.Names();
  const std::set<std::string> stored(expected.begin(), expected.end());
  std::string missing;
  auto add = [&](const std::string& component) {
    missing += (missing.empty() ? "" : ", ") + prefix + component;
  };
  if (!stored.count("Data.db")) add("Data.db");
  if (tocExpected && !stored.count("TOC.txt")) add("TOC.txt");
  // Only an arrived TOC.txt can add components; its temporary is read in place.
  auto toc = generation.restoring->held.find("TOC.txt");
  if (toc != generation.restoring->held.end()) {
    // The components the SSTable's own table of contents names; a line that
    // names no SSTable component is passed over.
    std::ifstream in(toc->second.temp, std::ios::binary);
    std::string line;
    std::set<std::string> listed;
    while (std::getline(in, line)) {
      // Strips a trailing carriage return so that CRLF lines compare equal.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Skips lines that hold a dash or slash (not a bare component name), names already listed
      // and components that were stored.
      if (line.empty() || line.find_first_of("-/") != std::string::npos || listed.count(line) ||
          stored.count(line)) {
        continue;
      }
      // The full name must be an SSTable component file for the line to count.
      if (!SSSTableName::IsComponentFile(prefix + line)) continue;
      listed.insert(line);
      add(line);
    }
  }
  return missing;
}

void CRestoreGenerations::LeaveOutLocked(const Key& key, SGeneration& generation,
                                         const std::string& reason, std::vector<SLeftOut>& events) {
  // The target path is read before `restoring` is reset below.
  const std::string targetPath = generation.restoring ? generation.restoring->targetPath : "";
  if (generation.restoring) {
    for (const auto& held : generation.restoring->held) unlink(held.second.temp.c_str());
    generation.restoring.reset();
  }
  generation.leftOut = true;
  // Counted per job, for LeftOut.
  ++leftOut_[std::get<0>(key)];
  SLeftOut event;
  // The event names the target folder when one is known, else the item folder and prefix from the
  // key. For example, "/d/ks/t/nb-3-big-Data.db" gives folder "/d/ks/t" and generation "nb-3-big".
  if (targetPath.empty()) {
    event.folder = folders_[std::get<1>(key)];
    event.generation = GenerationName(std::get<2>(key));
  } else {
    event.folder = FolderOf(targetPath);
    event.generation = GenerationName(NameOf(targetPath));
  }
  event.reason = reason;
  events.push_back(event);
}

// A stopped event is only logged at level 0. Every other event is logged at level -1 and raised as
// kEvSSTableLeftOut with folder, generation and reason.
void CRestoreGenerations::Raise(const std::vector<SLeftOut>& events) {
  for (const SLeftOut& left : events) {
    if (left.stopped) {
      TQLOG(0, "SSTable %s of %s is not placed: the job was asked to stop (%s)",
            left.generation.c_str(), left.folder.c_str(), left.reason.c_str());
      continue;
    }
    TQLOG(-1, "SSTable %s of %s was left out of the restore: %s", left.generation.c_str(),
          left.folder.c_str(), left.reason.c_str());
    EvEvent event;
    event << left.folder << left.generation << left.reason;
    event.MajorEvent(kEvSSTableLeftOut);
  }
}

void CRestoreGenerations::LeaveOutItem(int64_t jobId, const std::string& path,
                                       const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the counter needs the lock; the log line and the event go out after it is released.
    ++leftOut_[jobId];
  }
  TQLOG(-1, "Item %s was left out of the restore: %s", path.c_str(), reason.c_str());
  EvEvent event;
  event << path << reason;
  event.MajorEvent(kEvItemLeftOut);
}

int CRestoreGenerations::LeftOut(int64_t jobId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = leftOut_.find(jobId);
  // A job with nothing left out, or an unknown job, gives 0.
  return found == leftOut_.end() ? 0 : found->second;
}

void CRestoreGenerations::ForgetJob(int64_t jobId) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Drops the job's generations and TOC shapes first.
  for (auto it = generations_.begin(); it != generations_.end();) {
    it = std::get<0>(it->first) == jobId ? generations_.erase(it) : std::next(it);
  }
  for (auto it = tocShapes_.begin(); it != tocShapes_.end();) {
    it = std::get<0>(*it) == jobId ? tocShapes_.erase(it) : std::next(it);
  }
  // Folder numbers are shared by every job's keys, so folders_ and folderNumbers_ are dropped only
  // once no generation of any job remains.
  if (generations_.empty()) {
    std::vector<std::string>().swap(folders_);
    folderNumbers_.clear();
    tocShapes_.clear();
  }
  // Drops any stream counts of the job that were never detached.
  for (auto it = streams_.begin(); it != streams_.end();) {
    it = it->first.first == jobId ? streams_.erase(it) : std::next(it);
  }
  leftOut_.erase(jobId);
}

}  // namespace TqDataMover
