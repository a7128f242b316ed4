// A fixture for the removals that act on restore journals: a temporary
// folder, and files written there and journalled as placed by a job.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/datamover/RestoreJournal.h"
#include "support/SimTestSupport.h"

namespace journaltest {

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The journal entry of a file `path` whose status is `st`.
inline TqDataMover::CRestoreJournal::SPlaced EntryOf(const struct stat& st,
                                                     const std::string& path) {
  TqDataMover::CRestoreJournal::SPlaced placed;
  placed.device = static_cast<uint64_t>(st.st_dev);
  placed.inode = static_cast<uint64_t>(st.st_ino);
  placed.size = static_cast<uint64_t>(st.st_size);
  placed.mtimeNs = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                   static_cast<uint64_t>(st.st_mtim.tv_nsec);
  placed.path = path;
  return placed;
}

// The journal entry of the file `path` as it is now (false when it cannot
// be read).
inline bool PlacedEntryOf(const std::string& path, TqDataMover::CRestoreJournal::SPlaced& placed) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  placed = EntryOf(st, path);
  return true;
}

class PlacedFilesTest : public ::testing::Test {
 protected:
  // Writes `path` and journals it as placed by the job of `journal`.
  static void Placed(TqDataMover::CRestoreJournal& journal, const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    simtest::WriteFile(path, "sstable");
    TqDataMover::CRestoreJournal::SPlaced placed;
    ASSERT_TRUE(PlacedEntryOf(path, placed)) << path;
    ASSERT_FALSE(journal.NotePlaced({placed}).IsError());
  }

  simtest::TempDir dir_;
};

}  // namespace journaltest
