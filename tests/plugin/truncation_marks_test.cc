// The record a truncating restore leaves in a subclient's stored backup
// status, and how a backup that completes keeps the marks made while it ran.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/BackupRecords.h"
#include "common/TruncationMarks.h"

namespace {

using TQCassandra::CTruncationMarks;

App::CassandraKeyspaceStatus Keyspace(const std::string& name, int64_t status,
                                      int64_t truncatedBy = 0, int64_t rolledBackUpTo = -1) {
  App::CassandraKeyspaceStatus keyspace;
  keyspace.setKeyspaceName(name);
  keyspace.setStatus(status);
  if (truncatedBy != 0) keyspace.setTruncatedByRestore(truncatedBy);
  if (rolledBackUpTo >= 0) keyspace.setRolledBackUpTo(rolledBackUpTo);
  return keyspace;
}

App::CassandraNodeStatus Node(const std::string& name,
                              const std::vector<App::CassandraKeyspaceStatus>& keyspaces,
                              int64_t backupTime = 0) {
  App::CassandraNodeStatus node;
  node.setInstanceName(name);
  node.setKeyspaceStatuses(keyspaces);
  if (backupTime != 0) node.setBackupTime(backupTime);
  return node;
}

std::string Xml(const std::vector<App::CassandraNodeStatus>& nodes) {
  App::CassandraLastBackupStatus status;
  status.setNodeStatuses(nodes);
  std::string xml;
  status.serialize(xml);
  return xml;
}

// "<node>/<keyspace>" -> "<status>" or "<status>:<restore job>", then
// "@<rolled back up to>" where that is set.
std::map<std::string, std::string> Flat(const std::vector<App::CassandraNodeStatus>& nodes) {
  std::map<std::string, std::string> flat;
  for (const auto& node : nodes) {
    for (const auto& keyspace : node.getKeyspaceStatuses()) {
      std::string value = std::to_string(keyspace.getStatus());
      if (keyspace.hasTruncatedByRestore()) {
        value += ":" + std::to_string(keyspace.getTruncatedByRestore());
      }
      if (keyspace.hasRolledBackUpTo()) {
        value += "@" + std::to_string(keyspace.getRolledBackUpTo());
      }
      flat[node.getInstanceName() + "/" + keyspace.getKeyspaceName()] = value;
    }
  }
  return flat;
}

std::map<std::string, std::string> FlatXml(const std::string& xml) {
  App::CassandraLastBackupStatus status;
  EXPECT_EQ(status.unserialize(xml), 0) << xml;
  return Flat(status.getNodeStatuses());
}

// Every node's status of each truncated keyspace becomes 0 with the
// restore's job; other keyspaces and the nodes' backup times stay.
TEST(TruncationMarks, MarkSetsEachTruncatedKeyspaceFailedWithTheRestoreOnEveryNode) {
  const std::string stored =
      Xml({Node("node1", {Keyspace("ks1", 1), Keyspace("ks2", 1), Keyspace("ks3", 0)}, 1700),
           Node("node2", {Keyspace("ks1", 1, 5, 1700000000123456789), Keyspace("ks2", 1, 5, 99)},
                1701)});
  std::string marked;
  ASSERT_TRUE(CTruncationMarks::Mark(stored, {"ks1", "ks3", "absent"}, 7, marked));
  // A keyspace a later backup kept marked counts every file of backups/
  // again once truncated anew; another keyspace's mark stays as it was.
  EXPECT_EQ(FlatXml(marked), (std::map<std::string, std::string>{{"node1/ks1", "0:7"},
                                                                 {"node1/ks2", "1"},
                                                                 {"node1/ks3", "0:7"},
                                                                 {"node2/ks1", "0:7@0"},
                                                                 {"node2/ks2", "1:5@99"}}));
  App::CassandraLastBackupStatus status;
  ASSERT_EQ(status.unserialize(marked), 0);
  ASSERT_EQ(status.getNodeStatuses().size(), 2u);
  EXPECT_EQ(status.getNodeStatuses()[0].getBackupTime(), 1700);
  EXPECT_EQ(status.getNodeStatuses()[1].getBackupTime(), 1701);

  EXPECT_FALSE(CTruncationMarks::Mark("<not a status", {"ks1"}, 7, marked));
}

// A backup about to store its statuses keeps a mark only when the status it
// started from lacked it (a restore truncated while it ran); a mark it
// started from was there before its snapshot, and its statuses replace it.
TEST(TruncationMarks, ABackupKeepsOnlyTheMarksMadeWhileItRan) {
  struct Case {
    const char* name;
    std::vector<App::CassandraNodeStatus> started;  // what the job read at its start
    std::vector<App::CassandraNodeStatus> storedNow;
    std::map<std::string, std::string> expected;
    std::vector<App::CassandraNodeStatus> reported = {};  // empty: every keyspace done, no mark
  };
  const std::vector<App::CassandraNodeStatus> plain = {
      Node("node1", {Keyspace("ks1", 1), Keyspace("ks2", 1)}),
      Node("node2", {Keyspace("ks1", 1), Keyspace("ks2", 1)})};
  const std::map<std::string, std::string> allDone = {
      {"node1/ks1", "1"}, {"node1/ks2", "1"}, {"node2/ks1", "1"}, {"node2/ks2", "1"}};
  for (const Case& c : {
           Case{"NoMark", plain, plain, allDone},
           Case{"MarkedBeforeTheJob",
                {Node("node1", {Keyspace("ks1", 0, 5)}), Node("node2", {Keyspace("ks1", 0, 5)})},
                {Node("node1", {Keyspace("ks1", 0, 5)}), Node("node2", {Keyspace("ks1", 0, 5)})},
                allDone},
           Case{"MarkedWhileItRan",
                plain,
                {Node("node1", {Keyspace("ks1", 0, 6)}), Node("node2", {Keyspace("ks1", 0, 6)})},
                {{"node1/ks1", "0:6"},
                 {"node1/ks2", "1"},
                 {"node2/ks1", "0:6"},
                 {"node2/ks2", "1"}}},
           Case{"MarkedAgainWhileItRan",
                {Node("node1", {Keyspace("ks1", 0, 5)})},
                {Node("node1", {Keyspace("ks1", 0, 6)})},
                {{"node1/ks1", "0:6"}, {"node1/ks2", "1"}, {"node2/ks1", "1"}, {"node2/ks2", "1"}}},
           Case{
               "MarkedAgainAfterTheJobKeptAMark",
               {Node("node1", {Keyspace("ks1", 0, 5)})},
               {Node("node1", {Keyspace("ks1", 0, 6)})},
               {{"node1/ks1", "0:6@0"}, {"node1/ks2", "1"}, {"node2/ks1", "1"}, {"node2/ks2", "1"}},
               {Node("node1", {Keyspace("ks1", 1, 5, 1234), Keyspace("ks2", 1)}),
                Node("node2", {Keyspace("ks1", 1), Keyspace("ks2", 1)})}},
           Case{"ANodeTheJobStartedWithout",
                {Node("node1", {Keyspace("ks1", 1)})},
                {Node("node1", {Keyspace("ks1", 1)}), Node("node2", {Keyspace("ks2", 0, 6)})},
                {{"node1/ks1", "1"}, {"node1/ks2", "1"}, {"node2/ks1", "1"}, {"node2/ks2", "0:6"}}},
       }) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> started;
    for (const auto& node : c.started) {
      std::string xml;
      node.serialize(xml);
      started[node.getInstanceName()] = xml;
    }
    std::vector<App::CassandraNodeStatus> merged = c.reported.empty() ? plain : c.reported;
    CTruncationMarks::KeepLaterMarks(Xml(c.storedNow), started, merged);
    EXPECT_EQ(Flat(merged), c.expected);
  }
  // Nothing stored, or a status that cannot be read: nothing changes.
  std::vector<App::CassandraNodeStatus> merged = plain;
  CTruncationMarks::KeepLaterMarks("", {}, merged);
  CTruncationMarks::KeepLaterMarks("<cut", {}, merged);
  EXPECT_EQ(Flat(merged), allDone);
}

// A node the job's reports leave out (its Priam was down) keeps its marked
// keyspaces as they were, and nothing else of its status: its other
// keyspaces are taken full as new, and no backup time vouches for it.
TEST(TruncationMarks, ANodeWithoutAReportKeepsItsMarks) {
  std::map<std::string, std::string> started;
  for (const auto& node :
       {Node("node1", {Keyspace("ks1", 0, 5), Keyspace("ks2", 1)}, 1700),
        Node("node2", {Keyspace("ks1", 1, 5, 77), Keyspace("ks2", 1), Keyspace("ks3", 0, 6)}, 1701),
        Node("node3", {Keyspace("ks1", 1), Keyspace("ks2", 1)}, 1702)}) {
    std::string xml;
    node.serialize(xml);
    started[node.getInstanceName()] = xml;
  }
  started["node4"] = "<cut";
  std::vector<App::CassandraNodeStatus> merged = {
      Node("node1", {Keyspace("ks1", 1), Keyspace("ks2", 1)}, 1800)};
  CTruncationMarks::KeepUnreportedMarks(started, merged);
  EXPECT_EQ(
      Flat(merged),
      (std::map<std::string, std::string>{
          {"node1/ks1", "1"}, {"node1/ks2", "1"}, {"node2/ks1", "1:5@77"}, {"node2/ks3", "0:6"}}));
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_FALSE(merged[1].hasBackupTime());
}

}  // namespace
