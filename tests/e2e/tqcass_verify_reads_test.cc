// `show` and `verify` as a user runs them on what a home may hold: links
// that loop in a data folder are reported and skipped (never the end of the
// program), a restore's verify lists each folder once whatever the number of
// files, and a backup verified after a later restore is compared with what
// it stored, not with a newer file of the same name.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "TqcassTestSupport.h"
#include "support/SimTestSupport.h"

namespace {

namespace fs = std::filesystem;
using tqcasstest::Contains;
using tqcasstest::Outcome;

class TqcassVerifyReads : public tqcasstest::TqcassTest {
 protected:
  // tqcass with its log at level 1 in `log`.
  Outcome RunLogged(const std::string& arguments, const std::string& log) {
    return tqcasstest::RunShell("cd '" + dir_.path() + "' && TQ_LOG_LEVEL=1 TQ_LOG_FILE='" + log +
                                "' '" + TQ_TQCASS_PATH + "' --home '" + Home() + "' " + arguments +
                                " 2>&1");
  }

  // How many times each folder was listed, by the log lines that say so.
  static std::map<std::string, int> Listings(const std::string& log) {
    static const std::regex kListing("Listing the (?:live SSTables|staged files) of ([^\n]+)");
    std::map<std::string, int> listed;
    const std::string text = simtest::ReadFile(log);
    for (std::sregex_iterator it(text.begin(), text.end(), kListing), end; it != end; ++it) {
      ++listed[(*it)[1].str()];
    }
    return listed;
  }
};

// A data folder holding links that loop (one to itself, two to each other,
// one in a snapshot's table): `show` and `verify` of the backup name each
// and go on; the program never ends on them.
TEST_F(TqcassVerifyReads, LinksThatLoopAreReportedAndSkipped) {
  ASSERT_EQ(Run("cluster --nodes 2 --size 128").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  const fs::path ks1 = Home() + "/cluster/nodes/node1/data1/ks1";
  fs::path table;
  for (const auto& entry : fs::directory_iterator(ks1)) {
    if (entry.is_directory()) table = entry.path();
  }
  ASSERT_FALSE(table.empty());
  fs::create_symlink("self", ks1 / "self");
  fs::create_symlink("there", ks1 / "here");
  fs::create_symlink("here", ks1 / "there");
  fs::create_symlink("loop", table / "loop");

  for (const char* command : {"show 1", "verify 1"}) {
    const Outcome o = Run(command);
    EXPECT_TRUE(o.status == 0 || o.status == 1) << command << "\n" << o.output;
    for (const fs::path& link : {ks1 / "self", ks1 / "here", ks1 / "there", table / "loop"}) {
      EXPECT_TRUE(Contains(o.output, link.string() + ": Too many levels of symbolic links\n"))
          << command << " " << link << "\n"
          << o.output;
    }
  }
  // The links are no part of the backup: it verifies.
  const Outcome o = Run("verify 1");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, ": verified\n")) << o.output;
  EXPECT_TRUE(Contains(o.output, "  skipped node1 " + (ks1 / "self").string() +
                                     ": Too many levels of symbolic links\n"))
      << o.output;
}

// Each table folder (live, or staged) is listed once by `verify` of a
// restore, whatever the number of files its table holds: the default
// restore in place, with truncation, and a staged one.
TEST_F(TqcassVerifyReads, VerifyListsEachFolderOnce) {
  ASSERT_EQ(Run("cluster --nodes 1 --keyspaces 1 --tables 2 --sstables 12 --size 64").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  struct Case {
    std::string restore;
    std::string listed;  // the start of every folder listed
  };
  int job = 1;
  for (const Case& c : std::vector<Case>{
           {"restore 1", Home() + "/cluster/nodes/node1/data1/ks1/t"},
           {"restore 1 --mode staged", Home() + "/stage/"},
       }) {
    Outcome o = Run(c.restore + " --quiet");
    ASSERT_EQ(o.status, 0) << c.restore << "\n" << o.output;
    ++job;
    const std::string log = dir_.Sub("verify" + std::to_string(job) + ".log");
    o = RunLogged("verify " + std::to_string(job), log);
    EXPECT_EQ(o.status, 0) << c.restore << "\n" << o.output;
    EXPECT_TRUE(Contains(o.output, ": 208 files (")) << c.restore << "\n" << o.output;
    const std::map<std::string, int> listed = Listings(log);
    EXPECT_EQ(listed.size(), 2u) << c.restore;
    for (const auto& folder : listed) {
      EXPECT_EQ(folder.second, 1) << c.restore << " " << folder.first;
      EXPECT_EQ(folder.first.rfind(c.listed, 0), 0u) << c.restore << " " << folder.first;
    }
  }
}

// A later restore places its backup's manifest.json in the table folder;
// the earlier backup's own, cleared with its snapshot, is read back against
// its checksums, not compared with that newer file.
TEST_F(TqcassVerifyReads, AnOlderBackupVerifiesAfterALaterRestore) {
  ASSERT_EQ(Run("cluster --nodes 2 --size 128").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  ASSERT_EQ(Run("change").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  Outcome o = Run("restore 2 --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  o = Run("verify 1");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, ": verified\n")) << o.output;
  EXPECT_FALSE(Contains(o.output, "manifest.json")) << o.output;
}

}  // namespace
