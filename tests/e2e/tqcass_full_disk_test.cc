// tqcass on a disk that is full or fills while a job runs, run as a
// program: the refusal for want of room says the room it keeps free, the
// reading commands still read, and a restore that fails for want of room
// records how it ended, or is refused before it starts.
//
// The disk is a small tmpfs mounted for the test (root only; the tests are
// skipped where mounting is not allowed), filled with a file of its own. A
// Priam whose message the full disk took is the stand-in's silent exit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "TqcassTestSupport.h"
#include "sim/lib/SimCluster.h"

namespace {

namespace fs = std::filesystem;
using tqcasstest::Contains;
using tqcasstest::Outcome;

class TqcassFullDisk : public tqcasstest::TqcassTest {
 protected:
  // Mounts a tmpfs of `megabytes` at <test folder>/disk.
  void MountDisk(int megabytes) {
    ASSERT_TRUE(fs::create_directories(Disk()));
    const std::string options = "size=" + std::to_string(megabytes) + "m";
    if (::mount("tmpfs", Disk().c_str(), "tmpfs", 0, options.c_str()) != 0) {
      GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    }
    mounted_ = true;
  }

  std::string Disk() const { return dir_.Sub("disk"); }
  std::string DiskHome() const { return Disk() + "/home"; }

  // Fills the disk until `leftKiB` KiB are free.
  void FillLeaving(unsigned long long leftKiB) {
    fs::remove(Disk() + "/filler");
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(Disk().c_str(), &disk), 0);
    const unsigned long long free = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
    ASSERT_GT(free, leftKiB * 1024);
    const int fd = ::open((Disk() + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(free - leftKiB * 1024)), 0);
    ::close(fd);
  }

  // A backed-up 2-node cluster in a home on the disk.
  void BackUpOnTheDisk() {
    ASSERT_NO_FATAL_FAILURE(MountDisk(300));
    if (IsSkipped()) return;
    ASSERT_EQ(Run("cluster --nodes 2 --size 128", DiskHome()).status, 0);
    ASSERT_EQ(Run("register", DiskHome()).status, 0);
    ASSERT_EQ(Run("backup --quiet", DiskHome()).status, 0);
  }

  // The line of job `id` in `jobs`.
  std::string JobsLine(const std::string& id) {
    const Outcome o = Run("jobs", DiskHome());
    EXPECT_EQ(o.status, 0) << o.output;
    const size_t at = o.output.find("\n" + id + " ");
    if (at == std::string::npos) return "";
    return o.output.substr(at + 1, o.output.find('\n', at + 1) - at - 1);
  }

  void TearDown() override {
    tqcasstest::TqcassTest::TearDown();
    if (mounted_) ::umount2(Disk().c_str(), MNT_DETACH);
  }

  bool mounted_ = false;
};

// The first cluster of a home on a 40 MB disk: refused, with the room kept
// free counted in what it asks for and said.
TEST_F(TqcassFullDisk, TheFreeSpaceRefusalSaysTheRoomKeptFree) {
  ASSERT_NO_FATAL_FAILURE(MountDisk(40));
  if (IsSkipped()) return;
  const Outcome o = Run("cluster", DiskHome());
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_EQ(o.output,
            "tqcass: Not enough free space for the cluster: about 3 MB, plus 256 MB kept free, "
            "259 MB in all; " +
                Disk() + " has 40 MB free\n");
  EXPECT_FALSE(fs::exists(DiskHome()));
}

// A full disk: `jobs`, `show` and `verify` read the home as it is, the
// catalog too.
TEST_F(TqcassFullDisk, TheReadingCommandsReadAHomeOnAFullDisk) {
  ASSERT_NO_FATAL_FAILURE(BackUpOnTheDisk());
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(FillLeaving(0));
  Outcome o = Run("verify 1", DiskHome());
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, ": verified\n")) << o.output;
  EXPECT_FALSE(Contains(o.output, "Index catalog error")) << o.output;
  EXPECT_TRUE(Contains(JobsLine("1"), " Completed")) << JobsLine("1");
  o = Run("show 1", DiskHome());
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Contains(o.output, "  status:  Completed\n")) << o.output;
}

// A restore whose disk fills while it runs, as typed first and narrowed to
// a keyspace: it fails, and `jobs` and `show` say the end it printed, not
// an interrupted job. With less room than its end record keeps, a restore
// or a backup is refused before it starts, says nothing of a job and takes
// no job number.
TEST_F(TqcassFullDisk, ARestoreOnAFillingDiskRecordsHowItEnded) {
  ASSERT_NO_FATAL_FAILURE(BackUpOnTheDisk());
  if (IsSkipped()) return;
  int job = 1;
  for (const char* restore : {"restore 1", "restore 1 --keyspace ks1"}) {
    const std::string id = std::to_string(++job);
    // The end record's room and 64 KB besides.
    ASSERT_NO_FATAL_FAILURE(FillLeaving(1024 + 64));
    const Outcome o = Run(restore, DiskHome());
    EXPECT_EQ(o.status, 1) << restore << "\n" << o.output;
    std::smatch end;
    ASSERT_TRUE(
        std::regex_search(o.output, end, std::regex("\ntqcass: job " + id + " ([^\n]+)\n$")))
        << restore << "\n"
        << o.output;
    const std::string status = end[1].str();
    EXPECT_NE(status, "Completed") << restore << "\n" << o.output;
    const std::string line = JobsLine(id);
    EXPECT_EQ(line.substr(line.size() - status.size()), status) << restore << "\n" << line;
    EXPECT_FALSE(Contains(line, "Interrupted")) << restore << "\n" << line;
    EXPECT_TRUE(Contains(Run("show " + id, DiskHome()).output, "  status:  " + status + "\n"))
        << restore;
    EXPECT_FALSE(fs::exists(DiskHome() + "/suite/Jobs/" + id + ".end-room")) << restore;
  }

  // Refused, as typed first, narrowed and as a backup: the refusal is all
  // that is said, no line names a job 4, and nothing of one is recorded.
  ASSERT_NO_FATAL_FAILURE(FillLeaving(64));
  for (const char* command : {"restore 1", "restore 1 --keyspace ks1 --quiet", "backup"}) {
    const Outcome o = Run(command, DiskHome());
    EXPECT_EQ(o.status, 1) << command << "\n" << o.output;
    EXPECT_TRUE(std::regex_match(
        o.output, std::regex("tqcass: Not enough free space to run job 4: it holds 1 MB for the "
                             "record of its end; " +
                             DiskHome() + "/suite/Jobs has [0-9]+ KB free\n")))
        << command << "\n"
        << o.output;
    EXPECT_EQ(JobsLine("4"), "") << command;
    EXPECT_FALSE(fs::exists(DiskHome() + "/suite/Jobs/4.end-room")) << command;
    EXPECT_FALSE(fs::exists(DiskHome() + "/restores/4")) << command;
  }
}

// A Priam that exits at start-up writing nothing, as when a full disk takes
// its message (the stand-in's silent exit): the restore's reason says its
// error output is empty, rather than ending at "during start-up: ". As
// typed first and narrowed to a keyspace.
TEST_F(TqcassFullDisk, APriamThatEndsWithoutAWordIsSaidSo) {
  ASSERT_EQ(Run("cluster --nodes 2 --size 128").status, 0);
  ASSERT_EQ(Run("register").status, 0);
  ASSERT_EQ(Run("backup --quiet").status, 0);
  EditCluster("", [](TqSim::SimCluster& c) {
    TqSim::SimFault fault;
    fault.when = "start";
    fault.node = c.nodes[1].address;
    fault.action = "exit_silent";
    fault.status = 1;
    c.faults.push_back(fault);
  });
  int job = 1;
  for (const char* restore : {"restore 1", "restore 1 --keyspace ks1"}) {
    const std::string id = std::to_string(++job);
    const Outcome o = Run(restore);
    EXPECT_EQ(o.status, 1) << restore << "\n" << o.output;
    const std::string exited =
        "Priam exited with status 1 during start-up, with nothing on its error output " + Home() +
        "/suite/node2/JobResults/" + id + "/TQ_JobResults/2/0/" + id + "/node2/priam.stderr\n";
    EXPECT_TRUE(Contains(o.output,
                         "  reason: restore: node2: The controller of node node2 failed to "
                         "initialise: " +
                             exited))
        << restore << "\n"
        << o.output;
    EXPECT_FALSE(Contains(o.output, "during start-up: \n")) << restore << "\n" << o.output;
  }
}

}  // namespace
