#include "tools/lib/FolderWalk.h"

#include <cerrno>
#include <system_error>
#include <vector>

namespace TqHarness {

namespace fs = std::filesystem;

namespace {

// Whether `ec` says the path is gone (or never was): nothing to report.
bool Gone(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

}  // namespace

void CFolderWalk::List(const std::string& folder, const Visit& visit, const Skipped& skipped) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  const fs::directory_iterator end;
  for (; !ec && it != end; it.increment(ec)) {
    SFolderEntry entry;
    entry.path = it->path();
    std::error_code e;
    entry.type = it->symlink_status(e).type();
    if (e) {
      if (!Gone(e) && skipped) skipped(entry.path.string(), e.message());
      continue;
    }
    entry.target = entry.type;
    if (entry.type == fs::file_type::symlink) {
      // A link that loops or leads where this process may not look is
      // reported; one that leads nowhere is a link to nothing.
      entry.target = fs::status(entry.path, e).type();
      if (e && !Gone(e)) {
        if (skipped) skipped(entry.path.string(), e.message());
        continue;
      }
    }
    visit(entry);
  }
  if (ec && !Gone(ec) && skipped) skipped(folder, ec.message());
}

void CFolderWalk::Walk(const std::string& root, const Visit& visit, const Skipped& skipped) {
  std::vector<std::string> folders{root};
  while (!folders.empty()) {
    const std::string folder = folders.back();
    folders.pop_back();
    std::vector<std::string> below;
    List(
        folder,
        [&](const SFolderEntry& entry) {
          visit(entry);
          if (entry.IsFolder()) below.push_back(entry.path.string());
        },
        skipped);
    // Taken from the back: the first subfolder is walked first.
    folders.insert(folders.end(), below.rbegin(), below.rend());
  }
}

}  // namespace TqHarness
