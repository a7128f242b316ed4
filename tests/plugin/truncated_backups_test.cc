// A truncating restore moves the incremental backups its truncation rolled
// back out of the tables' backups/ folders into a snapshot folder, and
// nothing else.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "restore/TruncatedBackups.h"
#include "support/SimTestSupport.h"

namespace {

namespace fs = std::filesystem;
using TQCassandra::CTruncatedBackups;

// A 32-character id that forms the table folder suffix, as in "t-<id>".
const std::string kId = "0123456789abcdef0123456789abcdef";

// Wall-clock time in nanoseconds, used as the request's beforeNs cutoff.
int64_t NowNs() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000ll + now.tv_nsec;
}

class TruncatedBackups : public ::testing::Test {
 protected:
  // Write creates the parent folders, writes the relative path as the file's content, and sets
  // both access and modification time ageSeconds before now. A negative age puts them in the
  // future; for example, -60 is one minute ahead.
  std::string Write(const std::string& relative, int64_t ageSeconds = 60) {
    const fs::path path = fs::path(dir_.path()) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << relative;
    const struct timespec times[2] = {{::time(nullptr) - ageSeconds, 0},
                                      {::time(nullptr) - ageSeconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return path.string();
  }
  bool Exists(const std::string& relative) {
    struct stat st;
    // lstat does not follow links, so a symlink counts as existing in its own right.
    return ::lstat((dir_.path() + "/" + relative).c_str(), &st) == 0;
  }
  // The request covers one data directory, the single table ks.t and snapshot name
  // SnapshotName("7"). beforeNs is taken at the call, so files written earlier with the default
  // 60-second age predate it.
  CTruncatedBackups::SSetAside Request() {
    CTruncatedBackups::SSetAside request;
    request.dataDirectories = {dir_.path() + "/data"};
    request.tables = {{"ks", "t"}};
    request.snapshotName = CTruncatedBackups::SnapshotName("7");
    request.beforeNs = NowNs();
    return request;
  }

  simtest::TempDir dir_;
};

// t's backups/ holds two files, one of them in the hidden subfolder .t_idx. u is not in the
// request, and t2 shares the prefix "t" but its folder "t2-<id>" must not match table t.
TEST_F(TruncatedBackups, MovesWhatPredatesTheTruncationOfTheTruncatedTablesOnly) {
  const std::string table = "data/ks/t-" + kId;
  Write(table + "/backups/mc-5-big-Data.db");
  Write(table + "/backups/.t_idx/mc-2-big-Data.db");
  Write(table + "/mc-1-big-Data.db");                        // live: stays
  Write("data/ks/u-" + kId + "/backups/mc-5-big-Data.db");   // not truncated
  Write("data/ks/t2-" + kId + "/backups/mc-5-big-Data.db");  // another table's prefix
  CTruncatedBackups::SSetAside request = Request();
  // Written after Request, this file's time is 60 s past beforeNs, so it stays.
  Write(table + "/backups/mc-6-big-Data.db", -60);  // flushed after the truncation

  std::vector<std::string> folders;
  // The return value counts the moved files (2). folders receives the one snapshot folder created.
  EXPECT_EQ(CTruncatedBackups::SetAside(request, folders), 2u);
  // The files land in the table's snapshots/ folder under the name SnapshotName("7") gives, and
  // .t_idx keeps its place below it.
  const std::string aside = table + "/snapshots/tqrestore-7-truncated-backups";
  EXPECT_EQ(folders, std::vector<std::string>{dir_.path() + "/" + aside});
  EXPECT_TRUE(Exists(aside + "/mc-5-big-Data.db"));
  EXPECT_TRUE(Exists(aside + "/.t_idx/mc-2-big-Data.db"));
  EXPECT_FALSE(Exists(table + "/backups/mc-5-big-Data.db"));
  EXPECT_FALSE(Exists(table + "/backups/.t_idx/mc-2-big-Data.db"));
  EXPECT_TRUE(Exists(table + "/backups/mc-6-big-Data.db"));
  EXPECT_TRUE(Exists(table + "/mc-1-big-Data.db"));
  EXPECT_TRUE(Exists("data/ks/u-" + kId + "/backups/mc-5-big-Data.db"));
  EXPECT_TRUE(Exists("data/ks/t2-" + kId + "/backups/mc-5-big-Data.db"));
}

// Names from the coordinator that are no folder names, and links on the
// way, lead nowhere.
TEST_F(TruncatedBackups, FollowsNoLinkAndNoNameOutOfItsFolder) {
  // The table's backups/ is made a link to outside/backups, and the folder for table v is a link
  // to outside.
  Write("outside/backups/mc-1-big-Data.db");
  Write("data/ks/t-" + kId + "/x");
  fs::create_directory_symlink(dir_.path() + "/outside/backups",
                               dir_.path() + "/data/ks/t-" + kId + "/backups");
  fs::create_directory_symlink(dir_.path() + "/outside", dir_.path() + "/data/ks/v");
  CTruncatedBackups::SSetAside request = Request();
  // Besides the two linked tables, the request names a ".." keyspace and a table name that climbs
  // two levels up.
  request.tables = {{"ks", "t"}, {"ks", "v"}, {"..", "outside"}, {"ks", "../../outside"}};
  std::vector<std::string> folders;
  // Nothing is moved and no folder is reported, and the file outside stays where it was.
  EXPECT_EQ(CTruncatedBackups::SetAside(request, folders), 0u);
  EXPECT_TRUE(folders.empty());
  EXPECT_TRUE(Exists("outside/backups/mc-1-big-Data.db"));
  // A snapshot name that climbs out of snapshots/ also moves nothing.
  request.snapshotName = "../x";
  EXPECT_EQ(CTruncatedBackups::SetAside(request, folders), 0u);
}

}  // namespace
