// The tools' folder walk on what a data folder may hold: links that loop are
// reported and left out, a link to nothing or a missing folder is no fault,
// and a link to a folder is never entered.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/SimTestSupport.h"
#include "tools/lib/FolderWalk.h"

namespace {

namespace fs = std::filesystem;

TEST(FolderWalk, ReportsLinksThatLoopAndEntersNoLink) {
  simtest::TempDir dir;
  const fs::path root = dir.Sub("root");
  fs::create_directories(root / "sub" / "deeper");
  std::ofstream(root / "sub" / "deeper" / "file") << "x";
  fs::create_symlink("loop", root / "sub" / "loop");
  fs::create_symlink("nowhere", root / "dangling");
  fs::create_symlink(root / "sub", root / "linked");

  std::set<std::string> visited, skipped;
  std::set<std::string> files;
  TqHarness::CFolderWalk::Walk(
      root.string(),
      [&](const TqHarness::SFolderEntry& entry) {
        const std::string relative = entry.path.lexically_relative(root).string();
        visited.insert(relative);
        if (entry.IsRegularFile()) files.insert(relative);
      },
      [&](const std::string& path, const std::string& reason) {
        skipped.insert(fs::path(path).lexically_relative(root).string() + ": " + reason);
      });
  EXPECT_EQ(skipped, std::set<std::string>{"sub/loop: Too many levels of symbolic links"});
  EXPECT_EQ(visited, (std::set<std::string>{"sub", "sub/deeper", "sub/deeper/file", "dangling",
                                            "linked"}));
  EXPECT_EQ(files, std::set<std::string>{"sub/deeper/file"});

  // A folder that is not there holds nothing, and is no fault.
  skipped.clear();
  TqHarness::CFolderWalk::List(
      dir.Sub("missing"), [&](const TqHarness::SFolderEntry&) { ADD_FAILURE(); },
      [&](const std::string& path, const std::string& reason) {
        skipped.insert(path + ": " + reason);
      });
  EXPECT_TRUE(skipped.empty());
}

}  // namespace
