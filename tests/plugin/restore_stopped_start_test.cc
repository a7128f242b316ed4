// A node the restore stopped is started again at the restore's end even when
// the note that its start loads the placed files cannot be written where the
// journals lie: the note goes to the node's work folder, the log says so and
// the job gets the table reload's pending cause.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RestoreFinishFixture.h"
#include "platform/datamover/RestoreJournal.h"
#include "platform/log/LogWriter.h"

namespace finishtest {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(RestoreFinishTest, ANodeWhoseLoadingCannotBeNotedIsStartedAndSaysSo) {
  struct Case {
    const char* name;
    bool workFolderWritable;
    const char* says;
  };
  for (const Case& c :
       {Case{"noted in the work folder", true,
             "could not be noted in the job's result folder; noted in its work folder instead. "
             "Cassandra is started; its restored files are kept"},
        Case{"noted nowhere", false,
             "could not be noted in the job's result folder nor in its work folder. Cassandra is "
             "started; a repair of this job may remove its restored files"}}) {
    TearDown();
    CEventJournal::Instance().Clear();
    SetUp();
    const std::string conf = AddTarget("host1");
    const std::string work = home_.Sub("work/host1");
    controller_->workDirByTarget["host1"] = work;
    std::filesystem::remove_all(work + "/" + TqDataMover::CRestoreJournal::kLoadingName);
    controller_->stoppedTargets.insert("host1");
    // A folder where each journal would be: neither can be written.
    const std::string results = controller_->restoreResultsDirectory();
    std::filesystem::create_directories(results + "/" + TqDataMover::CRestoreJournal::kLoadingName);
    if (!c.workFolderWritable) {
      std::filesystem::create_directories(work + "/" + TqDataMover::CRestoreJournal::kLoadingName);
    }

    CLogCapture log;
    controller_->startStoppedTargets();

    const std::vector<std::string> resources = ResourcesOf(conf);
    EXPECT_EQ(std::count(resources.begin(), resources.end(), "start"), 1) << c.name;
    EXPECT_TRUE(controller_->stoppedTargets.empty()) << c.name;
    EXPECT_FALSE(CEventJournal::Instance().Has(
        TQCassandra::CCassandraRestoreController::kEvNodeNotRestarted))
        << c.name;
    // The cause as a failed refresh raises it: pending, no argument, and
    // no event beside it.
    EXPECT_FALSE(CEventJournal::Instance().Has(kReloadFailed)) << c.name;
    const auto causes = CEventJournal::Instance().Find(kReloadFailed, CEventJournal::kPendingCause);
    ASSERT_EQ(causes.size(), 1u) << c.name;
    EXPECT_TRUE(causes[0].args.empty()) << c.name;
    EXPECT_EQ(controller_->rstJobClient->getPendingCause(), kReloadFailed) << c.name;
    const std::vector<std::string> errors = log.Texts(-1);
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        std::string("The loading of the restored files of host1 ") + c.says),
              errors.end())
        << c.name;
    if (c.workFolderWritable) {
      EXPECT_EQ(ReadAll(work + "/" + TqDataMover::CRestoreJournal::kLoadingName),
                "L\t" + controller_->dataDirsByTarget["host1"].front() + "\n")
          << c.name;
    }
  }
}

}  // namespace
}  // namespace finishtest
