// The names under which a restore writes SSTables into a table folder: a
// generation taken in the folder, or given out before to another source or
// job still running, gets a fresh one, the same for every component; what a
// forgotten job gave out no longer counts.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "TempDir.h"
#include "platform/datamover/RestoreTargets.h"

namespace {

using TqDataMover::CRestoreTargets;

constexpr int64_t kJob = 720;
constexpr int64_t kOther = 721;

class Targets : public ::testing::Test {
 protected:
  void TearDown() override {
    targets_.ForgetJob(kJob);
    targets_.ForgetJob(kOther);
  }

  std::string Claim(int64_t job, const std::string& name, const std::string& source) {
    std::string finalName;
    const CQiError error = targets_.ClaimTableFile(job, dir_.path(), name, finalName, source);
    EXPECT_FALSE(error.IsError()) << name;
    return finalName;
  }

  CRestoreTargets& targets_ = CRestoreTargets::Instance();
  TempDir dir_;
};

TEST_F(Targets, EachSourcesGenerationGetsOneFreeNameForAllItsComponents) {
  std::ofstream(dir_.Sub("nb-5-big-Data.db")) << "live";
  struct Case {
    int64_t job;
    const char* name;
    const char* source;
    const char* expected;
  } cases[] = {
      {kJob, "nb-1-big-Data.db", "/node1/t", "nb-1-big-Data.db"},
      {kJob, "nb-1-big-Index.db", "/node1/t", "nb-1-big-Index.db"},
      // The same generation of another node's copy: the next free one.
      {kJob, "nb-1-big-Data.db", "/node2/t", "nb-6-big-Data.db"},
      {kJob, "nb-1-big-TOC.txt", "/node2/t", "nb-6-big-TOC.txt"},
      // Taken by a live file of the folder.
      {kJob, "nb-5-big-Data.db", "/node1/t", "nb-7-big-Data.db"},
      // Given out to another job still running.
      {kOther, "nb-6-big-Data.db", "/node1/t", "nb-8-big-Data.db"},
      {kJob, "nb-1-big-Index.db", "/node2/t", "nb-6-big-Index.db"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Claim(c.job, c.name, c.source), c.expected) << c.name << " of " << c.source;
  }
}

TEST_F(Targets, AForgottenJobsGenerationsAreFreeAgainAndOthersStayTaken) {
  EXPECT_EQ(Claim(kJob, "nb-1-big-Data.db", "/node1/t"), "nb-1-big-Data.db");
  EXPECT_EQ(Claim(kOther, "nb-2-big-Data.db", "/node1/t"), "nb-2-big-Data.db");
  targets_.ForgetJob(kOther);
  // kJob's claim stands; kOther's generation 2 is free again.
  EXPECT_EQ(Claim(kJob, "nb-1-big-Data.db", "/node2/t"), "nb-2-big-Data.db");
  EXPECT_EQ(Claim(kJob, "nb-1-big-Index.db", "/node1/t"), "nb-1-big-Index.db");
  targets_.ForgetJob(kJob);
  // Nothing held: every generation of the empty folder is free.
  EXPECT_EQ(Claim(kOther, "nb-1-big-Data.db", "/node2/t"), "nb-1-big-Data.db");
  EXPECT_FALSE(targets_.TakeExisting(kOther, dir_.path(), 1));
  EXPECT_TRUE(targets_.TakeExisting(kOther, dir_.path(), 3));
  EXPECT_FALSE(targets_.TakeExisting(kOther, dir_.path(), 3));
}

}  // namespace
