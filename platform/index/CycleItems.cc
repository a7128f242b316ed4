#include "platform/index/CycleItems.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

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

bool IsDataComponent(std::string_view after) {
  static constexpr std::string_view kData = "-Data.db";
  return after.size() >= kData.size() && after.substr(after.size() - kData.size()) == kData;
}

void Release(std::string& text) { std::string().swap(text); }

// A list of held components longer than this is given back once its folder
// is handed on.
constexpr size_t kKeptComponents = 1024;

// A component's name after the generation, and its bytes.
using Component = std::pair<std::string_view, std::string_view>;

// One SSTable as one job stored it: its name around the generation and its
// components (indexes into the folder's held items) by the part of their
// names after the generation.
struct SSSTable {
  int64_t newestRecord = 0;
  std::string_view before;
  int64_t generation = 0;
  std::vector<size_t> components;
};

// An SSTable handed on: the name it is given and its components' bytes.
struct SGiven {
  std::string_view before;
  int64_t generation = 0;
  // By the part of the name after the generation; an SSTable has a dozen
  // components at most, so a list looked through serves.
  std::vector<Component> bytes;
  // Its name as stored, which a stored SSTable of the same name may be a
  // copy of.
  std::string_view originalBefore;
  int64_t originalGeneration = 0;

  const std::string_view* BytesOf(std::string_view after) const {
    for (const Component& component : bytes) {
      if (component.first == after) return &component.second;
    }
    return nullptr;
  }
};

}  // namespace

const SStoredItem& CCycleItems::Newest(const std::vector<SStoredItem>& versions) {
  size_t newest = 0;
  for (size_t i = 1; i < versions.size(); ++i) {
    if (NewestRecord(versions[i]) > NewestRecord(versions[newest])) newest = i;
  }
  return versions[newest];
}

void CCycleItems::Slim(SStoredItem& item) {
  for (SFileRecord& piece : item.pieces) {
    Release(piece.headerPath);
    Release(piece.sourcePath);
    Release(piece.objectGuid);
    Release(piece.metadata);
    Release(piece.content);
  }
}

bool CCycleItems::BeforeTableStart(const SStoredItem& version) const {
  if (starts_.empty()) return false;
  // "/<cluster>/<dc>/<node>/<keyspace>/<table>/...": an item below a table
  // folder.
  const std::string_view path = version.headerPath;
  size_t at = 0;
  for (int part = 0; part < 5; ++part) {
    at = path.find('/', at + 1);
    if (at == std::string_view::npos) return false;
  }
  if (at + 1 == path.size()) return false;
  auto start = starts_.find(std::string(path.substr(0, at)));
  return start != starts_.end() && version.jobId < start->second;
}

CQiError CCycleItems::AddPath(std::vector<SStoredItem> versions) {
  versions.erase(
      std::remove_if(versions.begin(), versions.end(),
                     [this](const SStoredItem& version) { return BeforeTableStart(version); }),
      versions.end());
  if (versions.empty()) return CQiError::Success();
  const std::string& headerPath = versions.front().headerPath;
  std::string folder = FolderOf(headerPath);
  if (folder != folder_) {
    CQiError error = FinishFolder();
    if (error.IsError()) return error;
    folder_ = std::move(folder);
  }
  const std::string name = NameOf(headerPath);
  TqDataMover::SSSTableName parsed;
  const bool component = !versions.front().isDirectory &&
                         TqDataMover::SSSTableName::IsComponentFile(name) &&
                         TqDataMover::SSSTableName::Parse(name, parsed);
  if (!component) return visit_(Newest(versions));
  for (const SStoredItem& version : versions) {
    SHeld held;
    held.item = held_.Add(version);
    held.jobId = version.jobId;
    held.generation = parsed.generation;
    held.beforeLength = static_cast<uint32_t>(parsed.before.size());
    held.afterLength = static_cast<uint32_t>(parsed.after.size());
    held.newestRecord = NewestRecord(version);
    components_.push_back(held);
  }
  return CQiError::Success();
}

CQiError CCycleItems::Finish() { return FinishFolder(); }

CQiError CCycleItems::Hand(const SHeld& held, std::string_view before, int64_t generation) {
  held_.Get(held.item, handed_);
  if (before == held.Before() && generation == held.generation) return visit_(handed_);
  TqDataMover::SSSTableName name;
  name.before.assign(before.data(), before.size());
  name.after.assign(held.After().data(), held.After().size());
  if (handed_.storedPath.empty()) handed_.storedPath = handed_.headerPath;
  handed_.headerPath = folder_ + "/" + name.WithGeneration(generation);
  return visit_(handed_);
}

CQiError CCycleItems::FinishFolder() {
  if (components_.empty()) return CQiError::Success();
  // Here the folder's SSTable components are all held, in the order they
  // came; what follows chooses among them.
  //
  // They go once handed on, however that ends. Their list keeps its room
  // for the next folder, so that a walk over many small folders takes one
  // block for it, unless a large folder made it large.
  struct SClear {
    decltype(components_)& held;
    CHeldItems& items;
    ~SClear() {
      if (held.capacity() > kKeptComponents) {
        decltype(components_)().swap(held);
      } else {
        held.clear();
      }
      items.Clear();
    }
  } clear{components_, held_};
  const auto& held = components_;

  // The SSTables of each job, and the highest generation any of them uses.
  std::vector<size_t> order(held.size());
  std::iota(order.begin(), order.end(), 0);
  auto key = [&](size_t i) {
    return std::make_tuple(held[i].jobId, held[i].Before(), held[i].generation, held[i].After());
  };
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
  std::vector<SSSTable> sstables;
  int64_t highest = 0;
  for (size_t n = 0; n < order.size(); ++n) {
    const SHeld& component = held[order[n]];
    if (n == 0 || held[order[n - 1]].jobId != component.jobId ||
        held[order[n - 1]].Before() != component.Before() ||
        held[order[n - 1]].generation != component.generation) {
      sstables.emplace_back();
      sstables.back().before = component.Before();
      sstables.back().generation = component.generation;
    } else if (held[order[n - 1]].After() == component.After()) {
      continue;  // one path holds one version per job
    }
    SSSTable& sstable = sstables.back();
    sstable.components.push_back(order[n]);
    sstable.newestRecord = std::max(sstable.newestRecord, component.newestRecord);
    highest = std::max(highest, component.generation);
  }
  std::stable_sort(sstables.begin(), sstables.end(), [](const SSSTable& a, const SSSTable& b) {
    return a.newestRecord > b.newestRecord;
  });

  // Whether `stored` is a copy of `given`: every component both hold has
  // the same bytes, and they share Data.db or the name.
  auto sameSSTable = [&](const SSSTable& stored, const SGiven& given) {
    size_t common = 0;
    bool data = false;
    for (size_t c : stored.components) {
      const std::string_view* other = given.BytesOf(held[c].After());
      if (!other) continue;
      if (*other != held[c].Bytes()) return false;
      ++common;
      data = data || IsDataComponent(held[c].After());
    }
    if (common == 0) return false;
    return data ||
           (stored.before == given.originalBefore && stored.generation == given.originalGeneration);
  };

  std::vector<SGiven> given;
  std::set<std::pair<std::string_view, int64_t>> taken;
  // The given SSTables by the bytes of their Data.db and by their original
  // names: the only ones a stored SSTable can be a copy of, so that a folder
  // of any number of SSTables is looked through once.
  std::map<Component, size_t> byData;
  std::map<std::pair<std::string_view, int64_t>, std::vector<size_t>> byOriginal;
  for (const SSSTable& sstable : sstables) {
    std::vector<size_t> candidates;
    for (size_t c : sstable.components) {
      if (!IsDataComponent(held[c].After())) continue;
      auto found = byData.find({held[c].After(), held[c].Bytes()});
      if (found != byData.end()) candidates.push_back(found->second);
    }
    auto named = byOriginal.find({sstable.before, sstable.generation});
    if (named != byOriginal.end()) {
      candidates.insert(candidates.end(), named->second.begin(), named->second.end());
    }
    size_t same = given.size();
    for (size_t i : candidates) {
      if (sameSSTable(sstable, given[i])) {
        same = i;
        break;
      }
    }
    if (same != given.size()) {
      // A copy of an SSTable given already: only what that one lacks.
      for (size_t c : sstable.components) {
        const SHeld& component = held[c];
        if (given[same].BytesOf(component.After())) continue;
        given[same].bytes.emplace_back(component.After(), component.Bytes());
        if (IsDataComponent(component.After())) {
          byData[{component.After(), component.Bytes()}] = same;
        }
        CQiError error = Hand(component, given[same].before, given[same].generation);
        if (error.IsError()) return error;
      }
      continue;
    }
    SGiven sstableGiven;
    sstableGiven.before = sstable.before;
    sstableGiven.generation = sstable.generation;
    sstableGiven.originalBefore = sstable.before;
    sstableGiven.originalGeneration = sstable.generation;
    if (!taken.insert({sstable.before, sstable.generation}).second) {
      sstableGiven.generation = ++highest;
      taken.insert({sstable.before, sstableGiven.generation});
    }
    for (size_t c : sstable.components) {
      const SHeld& component = held[c];
      // One component per part of the name: the SSTable's list has none
      // twice.
      sstableGiven.bytes.emplace_back(component.After(), component.Bytes());
      if (IsDataComponent(component.After())) {
        byData.emplace(Component{component.After(), component.Bytes()}, given.size());
      }
      CQiError error = Hand(component, sstable.before, sstableGiven.generation);
      if (error.IsError()) return error;
    }
    byOriginal[{sstable.before, sstable.generation}].push_back(given.size());
    given.push_back(std::move(sstableGiven));
  }
  return CQiError::Success();
}
