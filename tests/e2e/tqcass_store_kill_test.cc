// A backup killed while its streams write into the archive store: what the
// catalog names is on disk whole, whatever was cut short.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TqcassTestSupport.h"
#include "platform/index/ArchiveStore.h"

namespace {

namespace fs = std::filesystem;

using tqcasstest::Outcome;

class TqcassStoreKill : public tqcasstest::TqcassTest {
 protected:
  std::string StoreRoot() const { return CArchiveStore::RootUnder(Home() + "/suite"); }

  // The files under the job's folder of the store, relative to the store's
  // root.
  std::set<std::string> FilesOfJob(int64_t jobId) const {
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(StoreRoot() + "/" + std::to_string(jobId), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file()) files.insert(fs::relative(it->path(), StoreRoot()).string());
    }
    return files;
  }

  // Every row of the job names a content file that holds its piece's bytes,
  // and every item they make reads back against its checksums. Gives the
  // content files the rows name, with how many rows name each.
  std::map<std::string, int> CheckRowsHaveTheirContent(int64_t jobId) {
    CArchiveStore store(Home() + "/suite");
    EXPECT_FALSE(store.Open().IsError());
    std::vector<SFileRecord> rows;
    EXPECT_FALSE(store.Catalog().ListFileRecords(jobId, rows).IsError());
    std::map<std::string, int> named;
    for (const SFileRecord& row : rows) {
      if (row.content.empty()) continue;
      ++named[row.content];
      std::error_code ec;
      const uintmax_t size = fs::file_size(StoreRoot() + "/" + row.content, ec);
      EXPECT_FALSE(ec) << row.content << " of " << row.headerPath << " is missing";
      if (!ec) {
        EXPECT_GE(size, row.contentOffset + row.pieceLength) << row.headerPath;
      }
    }
    int items = 0;
    EXPECT_FALSE(store
                     .ForEachItem({jobId},
                                  [&](const SStoredItem& item) -> CQiError {
                                    ++items;
                                    EXPECT_TRUE(item.complete) << item.headerPath;
                                    return store.ReadItem(item, [](uint64_t, const char*, size_t) {
                                      return CQiError::Success();
                                    });
                                  })
                     .IsError());
    EXPECT_GT(items, 0);
    return named;
  }
};

// Killed at the 100th piece a stream hands to its commit batch (batches of 64
// items): that piece's batch is part-way, its pack on disk and named by no
// row; the batches confirmed before it are there whole, several items to a
// pack. The next command that takes the home's lock removes the unnamed pack
// and keeps the rest.
TEST_F(TqcassStoreKill, ABatchKilledPartWayLeavesNoRowWithoutItsContent) {
  ASSERT_EQ(Run("cluster --nodes 1 --keyspaces 1 --tables 2 --sstables 20 --size 100").status, 0);
  ASSERT_EQ(Run("register --streams 1").status, 0);
  Outcome o;
  {
    ::setenv("TQ_KILL_AFTER_STORED_PIECES", "100", 1);
    o = Run("backup --quiet");
    ::unsetenv("TQ_KILL_AFTER_STORED_PIECES");
  }
  EXPECT_EQ(o.status, 128 + SIGKILL) << o.output;
  // The Priam stand-ins outlive a process killed outright.
  for (pid_t pid : simtest::ProcessesNaming(dir_.path())) ::kill(pid, SIGKILL);

  const std::map<std::string, int> named = CheckRowsHaveTheirContent(1);
  int shared = 0;
  for (const auto& pack : named) shared += pack.second > 1 ? 1 : 0;
  EXPECT_GT(shared, 0) << "no content file holds several items";
  std::set<std::string> unnamed;
  for (const std::string& file : FilesOfJob(1)) {
    if (named.count(file) == 0) unnamed.insert(file);
  }
  EXPECT_FALSE(unnamed.empty()) << "the part-way batch left no pack";

  o = Run("register --streams 1");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(tqcasstest::Contains(o.output, "job 1 was interrupted: marked failed")) << o.output;
  EXPECT_EQ(CheckRowsHaveTheirContent(1), named);
  std::set<std::string> kept;
  for (const auto& pack : named) kept.insert(pack.first);
  EXPECT_EQ(FilesOfJob(1), kept);
}

}  // namespace
