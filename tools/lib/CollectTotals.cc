/*
 * Counts the files and bytes that collect files list, across a set of folders. Read locks mutex_
 * and scans each folder for names that wholly match CollectTot<n>.tqf or CollectInc<n>.tqf. It
 * keeps per-path FileTotals in files_ and reparses a file with ReadFile only when its size differs
 * from the cached one. ReadFile treats each line as a flat or a numbered entry, counting extents
 * by their lengths and other entries by an lstat of their path made now.
 */
#include "tools/lib/CollectTotals.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/multinode/CollectFileEntry.h"

namespace TqHarness {

namespace fs = std::filesystem;

// Lines that parse as neither form are skipped. A file that cannot be opened yields zero counts,
// with flat left false.
CCollectTotals::FileTotals CCollectTotals::ReadFile(const std::string& path, int64_t size) {
  FileTotals file;
  file.size = size;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    MultiNodeBackupOps::CCollectFileEntry item;
    // A flat line ends in "|<size>"; a numbered line never parses as one (its
    // "|"s are an extent's separators, before the path).
    if (!MultiNodeBackupOps::CCollectFileEntry::ParseFlatLine(line, item).IsError()) {
      file.flat = true;
    } else if (MultiNodeBackupOps::CCollectFileEntry::ParseNumberedLine(line, item).IsError()) {
      continue;
    }
    if (item.isExtent) {
      // A file split into extents counts once, at its extent with offset 0, while every extent
      // adds its length: extents at 0 and 4096, each 4096 long, give 1 file and 8192 bytes.
      if (item.extentOffset == 0) ++file.files;
      file.bytes += item.extentLength;
      continue;
    }
    struct stat st;
    // The size is the file's on disk now, not a listed one. A path that is gone or is not a
    // regular file (a link, a folder) adds nothing.
    if (::lstat(item.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      ++file.files;
      file.bytes += static_cast<uint64_t>(st.st_size);
    }
  }
  return file;
}

CCollectTotals::Totals CCollectTotals::Read() {
  static const std::regex kNumbered("Collect(Tot|Inc)[0-9]+\\.tqf");
  std::lock_guard<std::mutex> lock(mutex_);
  Totals totals;
  // With no folders the totals are never complete.
  totals.complete = !folders_.empty();
  for (const std::string& folder : folders_) {
    bool found = false;
    Totals numbered, flat;
    bool hasFlat = false;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const auto& entry = *it;
      const std::string name = entry.path().filename().string();
      if (!std::regex_match(name, kNumbered)) continue;
      std::error_code e;
      const int64_t size = static_cast<int64_t>(entry.file_size(e));
      if (e) continue;
      found = true;
      FileTotals& file = files_[entry.path().string()];
      // A file whose size is unchanged since an earlier Read keeps its cached counts. One that
      // changed size is read again whole.
      if (file.size != size) file = ReadFile(entry.path().string(), size);
      Totals& into = file.flat ? flat : numbered;
      hasFlat = hasFlat || file.flat;
      into.files += file.files;
      into.bytes += file.bytes;
    }
    // A folder holding any flat file counts only its flat files, and its numbered files' counts
    // are dropped.
    const Totals& node = hasFlat ? flat : numbered;
    totals.files += node.files;
    totals.bytes += node.bytes;
    // A folder with no matching file, or one that cannot be listed, marks the totals incomplete,
    // while the other folders still add.
    if (!found) totals.complete = false;
  }
  return totals;
}

}  // namespace TqHarness
