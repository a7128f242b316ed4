#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace TqHarness {

// One entry of a folder.
struct SFolderEntry {
  std::filesystem::path path;
  // The entry itself: a symbolic link is file_type::symlink.
  std::filesystem::file_type type = std::filesystem::file_type::none;
  // What it leads to: `type` unless a link; a link to nothing is not_found.
  std::filesystem::file_type target = std::filesystem::file_type::none;

  bool IsRegularFile() const { return target == std::filesystem::file_type::regular; }
  // A folder of its own, not a link to one.
  bool IsFolder() const { return type == std::filesystem::file_type::directory; }
};

// Walks of folders that never throw: the commands that only read (show,
// verify, jobs) run beside a job that changes the folders, and on data
// folders that may hold anything, links that loop among them. A folder that
// is missing (or goes while it is read) holds nothing; a folder that cannot
// be read and an entry whose link cannot be followed are passed to `skipped`
// with the system's reason and left out. A link is never entered.
class CFolderWalk {
 public:
  using Visit = std::function<void(const SFolderEntry& entry)>;
  using Skipped = std::function<void(const std::string& path, const std::string& reason)>;

  // The entries of `folder`.
  static void List(const std::string& folder, const Visit& visit, const Skipped& skipped = nullptr);
  // Every entry below `root`, each folder's entries before its subfolders'.
  static void Walk(const std::string& root, const Visit& visit, const Skipped& skipped = nullptr);
};

}  // namespace TqHarness
