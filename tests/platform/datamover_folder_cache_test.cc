// A restore stream keeps the folders it writes into open between files, and
// uses one again only while its path still names it: a folder replaced by a
// symbolic link is refused, never followed, and one removed and made again
// is opened afresh.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "TempDir.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/datamover/FolderCache.h"

namespace {

using TqDataMover::CFolderCache;

namespace fs = std::filesystem;

// Makes `name` in the open folder `fd`; true when it could.
bool MakeIn(int fd, const std::string& name) {
  const int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file < 0) return false;
  close(file);
  return true;
}

TEST(FolderCache, AFolderIsUsedAgainOnlyWhileItsPathStillNamesIt) {
  struct Case {
    const char* name;
    // Done to "<root>/ks/t1" between two opens; `elsewhere` is a folder
    // outside the root.
    std::function<void(const std::string& folder, const std::string& elsewhere)> change;
    bool refused;  // the second open fails with ELOOP
  };
  const Case cases[] = {
      {"left alone", [](const std::string&, const std::string&) {}, false},
      {"removed and made again",
       [](const std::string& folder, const std::string&) {
         fs::remove_all(folder);
         fs::create_directory(folder);
       },
       false},
      {"replaced by a link",
       [](const std::string& folder, const std::string& elsewhere) {
         fs::rename(folder, folder + "-moved");
         fs::create_directory_symlink(elsewhere, folder);
       },
       true},
      {"above it replaced by a link",
       [](const std::string& folder, const std::string& elsewhere) {
         const std::string keyspace = fs::path(folder).parent_path().string();
         fs::rename(keyspace, keyspace + "-moved");
         fs::create_directory(elsewhere + "/t1");
         fs::create_directory_symlink(elsewhere, keyspace);
       },
       true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string root = dir.Sub("data");
    const std::string folder = root + "/ks/t1";
    const std::string elsewhere = dir.Sub("elsewhere");
    fs::create_directories(elsewhere);
    CFolderCache cache;
    int fd = -1;
    ASSERT_FALSE(cache.Open(root, false, folder, fd).IsError()) << c.name;
    ASSERT_TRUE(MakeIn(fd, "first")) << c.name;
    c.change(folder, elsewhere);
    CQiError error = cache.Open(root, false, folder, fd);
    if (c.refused) {
      ASSERT_TRUE(error.IsError()) << c.name;
      EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ELOOP)) << c.name << ": " << error.AsString();
      EXPECT_NE(error.AsString().find(" is a symbolic link"), std::string::npos)
          << c.name << ": " << error.AsString();
      EXPECT_TRUE(fs::is_empty(elsewhere + (fs::exists(elsewhere + "/t1") ? "/t1" : ""))) << c.name;
      continue;
    }
    ASSERT_FALSE(error.IsError()) << c.name << ": " << error.AsString();
    // What is made through the descriptor is in the folder the path names.
    ASSERT_TRUE(MakeIn(fd, "second")) << c.name;
    EXPECT_TRUE(fs::exists(folder + "/second")) << c.name;
  }
}

TEST(FolderCache, KeepsABoundedNumberOfFoldersOpen) {
  TempDir dir;
  const std::string root = dir.Sub("data");
  auto openDescriptors = [] {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) count += entry.exists();
    return count;
  };
  const size_t before = openDescriptors();
  CFolderCache cache;
  for (size_t i = 0; i < CFolderCache::kMaxFolders * 2; ++i) {
    int fd = -1;
    const std::string folder = root + "/ks/t" + std::to_string(i);
    ASSERT_FALSE(cache.Open(root, false, folder, fd).IsError()) << folder;
    // The newest stays usable however many came before it.
    EXPECT_TRUE(MakeIn(fd, "file")) << folder;
    EXPECT_TRUE(fs::exists(folder + "/file")) << folder;
  }
  EXPECT_LE(openDescriptors(), before + CFolderCache::kMaxFolders);
  cache.Clear();
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
