#include "platform/index/CycleItems.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "platform/datamover/SSTableName.h"

namespace {

int64_t NewestRecord(const SStoredItem& item) {
  int64_t newest = 0;
  for (const SFileRecord& piece : item.pieces) newest = std::max(newest, piece.recordId);
  return newest;
}

std::string FolderOf(const std::string& headerPath) {
  const size_t slash = headerPath.rfind('/');
  return slash == std::string::npos ? std::string() : headerPath.substr(0, slash);
}

std::string NameOf(const std::string& headerPath) {
  const size_t slash = headerPath.rfind('/');
  return slash == std::string::npos ? headerPath : headerPath.substr(slash + 1);
}

// What tells two copies of a component apart: its size and the digests of
// its pieces in file order. An incomplete copy equals no other.
std::string BytesOf(const SStoredItem& item) {
  if (!item.complete) return "incomplete " + std::to_string(item.jobId) + " " + item.headerPath;
  std::string bytes = std::to_string(item.size);
  for (const SFileRecord& piece : item.pieces) {
    bytes += "|" + std::to_string(piece.pieceLength) + ":" + piece.sha256;
  }
  return bytes;
}

bool IsDataComponent(const std::string& after) {
  static const std::string kData = "-Data.db";
  return after.size() >= kData.size() &&
         after.compare(after.size() - kData.size(), kData.size(), kData) == 0;
}

// One SSTable as one job stored it: its name around the generation and its
// components by the part of their names after the generation.
struct SSSTable {
  int64_t newestRecord = 0;
  std::string before;
  int64_t generation = 0;
  std::map<std::string, const SStoredItem*> components;
};

// An SSTable handed on: the name it is given and its components' bytes.
struct SGiven {
  std::string before;
  int64_t generation = 0;
  std::map<std::string, std::string> bytes;
};

bool SameSSTable(const SSSTable& stored, const SGiven& given, const std::string& originalBefore,
                 int64_t originalGeneration) {
  size_t common = 0;
  bool data = false;
  for (const auto& component : stored.components) {
    auto other = given.bytes.find(component.first);
    if (other == given.bytes.end()) continue;
    if (other->second != BytesOf(*component.second)) return false;
    ++common;
    data = data || IsDataComponent(component.first);
  }
  if (common == 0) return false;
  return data || (stored.before == originalBefore && stored.generation == originalGeneration);
}

}  // namespace

const SStoredItem& CCycleItems::Newest(const std::vector<SStoredItem>& versions) {
  size_t newest = 0;
  for (size_t i = 1; i < versions.size(); ++i) {
    if (NewestRecord(versions[i]) > NewestRecord(versions[newest])) newest = i;
  }
  return versions[newest];
}

bool CCycleItems::RolledBack(const SStoredItem& version) const {
  if (rollbacks_.empty()) return false;
  // "/<cluster>/<dc>/<node>/<keyspace>/<table>/<file>": a file of a table.
  std::vector<std::string> parts;
  size_t at = 1;
  while (at <= version.headerPath.size() && parts.size() < 6) {
    const size_t slash = std::min(version.headerPath.find('/', at), version.headerPath.size());
    parts.push_back(version.headerPath.substr(at, slash - at));
    at = slash + 1;
  }
  if (parts.size() < 6) return false;
  for (const SRollbackRecord& rollback : rollbacks_) {
    if (version.jobId > rollback.restoredJob && version.jobId < rollback.restoreJob &&
        parts[0] == rollback.cluster && parts[3] == rollback.keyspace &&
        parts[4] == rollback.table) {
      return true;
    }
  }
  return false;
}

CQiError CCycleItems::AddPath(std::vector<SStoredItem> versions) {
  versions.erase(std::remove_if(versions.begin(), versions.end(),
                                [this](const SStoredItem& version) { return RolledBack(version); }),
                 versions.end());
  if (versions.empty()) return CQiError::Success();
  const std::string& headerPath = versions.front().headerPath;
  const std::string folder = FolderOf(headerPath);
  if (folder != folder_) {
    CQiError error = FinishFolder();
    if (error.IsError()) return error;
    folder_ = folder;
  }
  TqDataMover::SSSTableName name;
  const bool component = !versions.front().isDirectory &&
                         TqDataMover::SSSTableName::IsComponentFile(NameOf(headerPath)) &&
                         TqDataMover::SSSTableName::Parse(NameOf(headerPath), name);
  if (!component) return visit_(Newest(versions));
  for (SStoredItem& version : versions) components_.push_back(std::move(version));
  return CQiError::Success();
}

CQiError CCycleItems::Finish() { return FinishFolder(); }

CQiError CCycleItems::FinishFolder() {
  if (components_.empty()) return CQiError::Success();
  std::vector<SStoredItem> held;
  held.swap(components_);

  // The SSTables of each job, and the highest generation any of them uses.
  std::map<std::tuple<int64_t, std::string, int64_t>, SSSTable> byJob;
  int64_t highest = 0;
  for (const SStoredItem& item : held) {
    TqDataMover::SSSTableName name;
    TqDataMover::SSSTableName::Parse(NameOf(item.headerPath), name);
    SSSTable& sstable = byJob[std::make_tuple(item.jobId, name.before, name.generation)];
    sstable.before = name.before;
    sstable.generation = name.generation;
    sstable.components[name.after] = &item;
    sstable.newestRecord = std::max(sstable.newestRecord, NewestRecord(item));
    highest = std::max(highest, name.generation);
  }
  std::vector<const SSSTable*> newestFirst;
  for (const auto& entry : byJob) newestFirst.push_back(&entry.second);
  std::stable_sort(
      newestFirst.begin(), newestFirst.end(),
      [](const SSSTable* a, const SSSTable* b) { return a->newestRecord > b->newestRecord; });

  std::vector<SGiven> given;
  std::vector<std::pair<std::string, int64_t>> originals;  // of each given SSTable
  std::set<std::pair<std::string, int64_t>> taken;
  // The given SSTables by the bytes of their Data.db and by their original
  // names: the only ones a stored SSTable can be a copy of, so that a folder
  // of any number of SSTables is looked through once.
  std::map<std::string, size_t> byData;
  std::map<std::pair<std::string, int64_t>, std::vector<size_t>> byOriginal;
  auto dataKey = [](const std::string& after, const std::string& bytes) {
    return after + "\n" + bytes;
  };
  auto hand = [&](const SStoredItem& item, const std::string& after, const SGiven& as) {
    TqDataMover::SSSTableName name;
    name.before = as.before;
    name.generation = as.generation;
    name.after = after;
    const std::string headerPath = folder_ + "/" + name.WithGeneration(as.generation);
    if (headerPath == item.headerPath) return visit_(item);
    SStoredItem renamed = item;
    if (renamed.storedPath.empty()) renamed.storedPath = item.headerPath;
    renamed.headerPath = headerPath;
    return visit_(renamed);
  };
  for (const SSSTable* sstable : newestFirst) {
    std::vector<size_t> candidates;
    for (const auto& component : sstable->components) {
      if (!IsDataComponent(component.first)) continue;
      auto found = byData.find(dataKey(component.first, BytesOf(*component.second)));
      if (found != byData.end()) candidates.push_back(found->second);
    }
    auto named = byOriginal.find({sstable->before, sstable->generation});
    if (named != byOriginal.end()) {
      candidates.insert(candidates.end(), named->second.begin(), named->second.end());
    }
    size_t same = given.size();
    for (size_t i : candidates) {
      if (SameSSTable(*sstable, given[i], originals[i].first, originals[i].second)) {
        same = i;
        break;
      }
    }
    if (same != given.size()) {
      // A copy of an SSTable given already: only what that one lacks.
      for (const auto& component : sstable->components) {
        if (given[same].bytes.count(component.first)) continue;
        const std::string bytes = BytesOf(*component.second);
        given[same].bytes[component.first] = bytes;
        if (IsDataComponent(component.first)) byData[dataKey(component.first, bytes)] = same;
        CQiError error = hand(*component.second, component.first, given[same]);
        if (error.IsError()) return error;
      }
      continue;
    }
    SGiven sstableGiven;
    sstableGiven.before = sstable->before;
    sstableGiven.generation = sstable->generation;
    if (!taken.insert({sstable->before, sstable->generation}).second) {
      sstableGiven.generation = ++highest;
      taken.insert({sstable->before, sstableGiven.generation});
    }
    for (const auto& component : sstable->components) {
      const std::string bytes = BytesOf(*component.second);
      sstableGiven.bytes[component.first] = bytes;
      if (IsDataComponent(component.first)) {
        byData.emplace(dataKey(component.first, bytes), given.size());
      }
      CQiError error = hand(*component.second, component.first, sstableGiven);
      if (error.IsError()) return error;
    }
    byOriginal[{sstable->before, sstable->generation}].push_back(given.size());
    given.push_back(std::move(sstableGiven));
    originals.emplace_back(sstable->before, sstable->generation);
  }
  return CQiError::Success();
}
