#include "tools/tqcass/LiveTableChecks.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "platform/index/Sha256.h"
#include "sim/lib/SimTableDir.h"
#include "tools/tqcass/CommandSupport.h"

namespace TqCass {

namespace fs = std::filesystem;

namespace {

// The components `toc` (an SSTable's TOC.txt) lists, one a line.
std::vector<std::string> TocComponents(const std::string& toc) {
  std::vector<std::string> components;
  std::ifstream in(toc);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) components.push_back(line);
  }
  return components;
}

// The digest of the first `length` bytes of `path`, or "" when unreadable.
std::string DigestOf(const std::string& path, uint64_t length) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string digest;
  const bool read = CSha256::OfFileRange(fd, 0, length, digest);
  ::close(fd);
  return read ? digest : std::string();
}

}  // namespace

void CLiveTableChecks::Check(const std::string& folder, const std::vector<std::string>& live,
                             const std::vector<const SExpectedCopy*>& copies,
                             const std::map<std::string, const SExpectedCopy*>& matched,
                             const std::set<std::string>& exempt, CVerifyProblems& problems) const {
  // The backed-up Data.db files of the folder, by size, length and digest
  // of their first piece: a live Data.db is read only for a size one has.
  using Key = std::tuple<uint64_t, uint64_t, std::string>;
  std::map<Key, std::vector<const SExpectedCopy*>> dataFiles;
  std::set<std::pair<uint64_t, uint64_t>> lengths;  // size, first piece's length
  for (const SExpectedCopy* copy : copies) {
    const SStoredItem& item = copy->item;
    if (SSTableComponentOf(copy->name) != "Data.db" || !item.complete || item.pieces.empty() ||
        item.pieces.front().pieceOffset != 0) {
      continue;
    }
    const SFileRecord& first = item.pieces.front();
    dataFiles[Key{item.size, first.pieceLength, first.sha256}].push_back(copy);
    lengths.insert({item.size, first.pieceLength});
  }
  // The live files by SSTable ("<folder>/mc-3-big"): the components present.
  std::map<std::string, std::set<std::string>> sstables;
  for (const std::string& path : live) {
    const std::string name = fs::path(path).filename().string();
    const std::string component = SSTableComponentOf(name);
    if (component.empty()) continue;
    sstables[folder + "/" + name.substr(0, name.size() - component.size() - 1)].insert(component);
  }
  // The live SSTables that hold a backed-up SSTable's bytes, by that
  // SSTable; the one the restore placed (matched) first.
  std::map<const SExpectedCopy*, std::vector<std::string>> holders;
  for (const auto& sstable : sstables) {
    const std::string& where = sstable.first;
    const std::set<std::string>& present = sstable.second;
    bool whole = present.count("Data.db") != 0 && present.count("TOC.txt") != 0;
    if (whole) {
      for (const std::string& component : TocComponents(where + "-TOC.txt")) {
        whole &= present.count(component) != 0;
      }
    }
    if (!whole) {
      problems.Add(where, "live SSTable misses a component");
      continue;
    }
    const std::string data = where + "-Data.db";
    if (exempt.count(data) != 0) continue;
    auto placed = matched.find(data);
    if (placed != matched.end()) {
      std::vector<std::string>& same = holders[placed->second];
      same.insert(same.begin(), where);
      continue;
    }
    std::error_code ec;
    const uint64_t size = fs::file_size(data, ec);
    if (ec) continue;
    const SExpectedCopy* held = nullptr;
    for (auto length = lengths.lower_bound({size, 0});
         held == nullptr && length != lengths.end() && length->first == size; ++length) {
      auto same = dataFiles.find(Key{size, length->second, DigestOf(data, length->second)});
      if (same == dataFiles.end()) continue;
      for (const SExpectedCopy* copy : same->second) {
        if (!store_.VerifyItem(copy->item, data).IsError()) {
          held = copy;
          break;
        }
      }
    }
    if (held != nullptr) holders[held].push_back(where);
  }
  // A table's own SSTable equal to a backed-up one is live once; a second
  // live SSTable with the same bytes serves it twice.
  std::set<std::string> twice;
  for (const auto& same : holders) {
    twice.insert(same.second.begin() + 1, same.second.end());
  }
  for (const std::string& where : twice) {
    problems.Add(where, "a backed-up SSTable live twice in its table");
  }
}

bool CLiveTableChecks::OnDiskNotLoaded(const std::string& folder, const SExpectedCopy& copy) {
  auto listed = unloaded_.find(folder);
  if (listed == unloaded_.end()) {
    std::vector<std::string> files;
    const TqSim::SimTableDir dir(folder, format_);
    for (const TqSim::SimSSTable& sstable : dir.PlacedSSTables()) {
      for (const std::string& name : sstable.components) files.push_back(dir.path() + "/" + name);
    }
    listed = unloaded_.emplace(folder, std::move(files)).first;
  }
  const std::string component = SSTableComponentOf(copy.name);
  for (const std::string& path : listed->second) {
    if (SSTableComponentOf(fs::path(path).filename().string()) != component) continue;
    std::error_code ec;
    if (fs::file_size(path, ec) != copy.item.size || ec) continue;
    if (!store_.VerifyItem(copy.item, path).IsError()) return true;
  }
  return false;
}

}  // namespace TqCass
