// The words of an SSTable left out of a restore and of an owner change that
// failed: one sentence per SSTable, its components grouped by reason
// without their folders, and no command line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/lib/ErrorText.h"

namespace {

using TqHarness::CErrorText;

TEST(ErrorTextLeftOut, NamesTheSSTableOnceWithItsComponentsByReason) {
  const std::string folder = "/h/cluster/nodes/node1/data1/ks1/t2-0a1b";
  struct Case {
    const char* name;
    std::string generation;
    std::string reason;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"renumbered: both generations in one sentence", "mc-3-big",
            "mc-1-big-Index.db: Stored content /h/suite/store/1/1/24 of "
            "/TestCluster/dc1/node1/ks1/t2/mc-1-big-Index.db does not match its checksum",
            "An SSTable was left out of the restore: stored as mc-1-big, it would have been "
            "placed as mc-3-big in " +
                folder + " (Index.db: its stored copy does not match its checksum)"},
           {"its own generation", "mc-1-big",
            "mc-1-big-Data.db: Cannot write " + folder +
                "/.mc-1-big-Data.db.tqrestore-AbC123: No space left on device",
            "An SSTable was left out of the restore: mc-1-big in " + folder +
                " (Data.db: No space left on device)"},
           {"components grouped by reason, none with its path", "mc-4-big",
            "mc-2-big-Data.db: Cannot write " + folder +
                "/.mc-4-big-Data.db.tqrestore-AAAAAA: Permission denied; mc-2-big-Index.db: "
                "Cannot write " +
                folder +
                "/.mc-4-big-Index.db.tqrestore-BBBBBB: Permission denied; no copy of "
                "mc-2-big-Summary.db, mc-2-big-TOC.txt arrived",
            "An SSTable was left out of the restore: stored as mc-2-big, it would have been "
            "placed as mc-4-big in " +
                folder +
                " (Data.db, Index.db: Permission denied; Summary.db, TOC.txt: no copy arrived)"},
           {"a reason of its own keeps only file names", "mc-5-big",
            "the refresh of /h/cluster/nodes/node1/data1/ks1/t2-0a1b/mc-5-big-Data.db was "
            "refused",
            "An SSTable was left out of the restore: mc-5-big in " + folder +
                " (the refresh of mc-5-big-Data.db was refused)"},
       }) {
    EXPECT_EQ(CErrorText::LeftOutSSTable(folder, c.generation, c.reason), c.text) << c.name;
    // The event reads the same.
    EXPECT_EQ(CErrorText::Event(0x0D000101, {folder, c.generation, c.reason}), c.text) << c.name;
  }
}

// The owner change's event carries the command line it ran: the log keeps
// it, the words leave it out and keep any other argument.
TEST(ErrorTextLeftOut, TheOwnerChangesCommandLineIsLeftOut) {
  EXPECT_EQ(CErrorText::Event(0x600048D, {" chown -R cassandra:cassandra /data1"}),
            "The owner of restored files could not be set");
  EXPECT_EQ(CErrorText::Event(0x600048D, {"the user name holds a blank"}),
            "The owner of restored files could not be set: the user name holds a blank");
}

}  // namespace
