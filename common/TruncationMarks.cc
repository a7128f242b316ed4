/*
 * Reads and rewrites stored last backup statuses so that they carry restore truncation marks.
 * MarkInstance runs for a restore: for each subclient of the instance it loads the stored status,
 * Mark sets the named keyspaces to status 0 with the restore job, and the changed text is written
 * back. At the end of a backup, given each node's XML the backup started from, KeepLaterMarks
 * carries over marks written while the backup ran, and KeepUnreportedMarks keeps the marked
 * keyspaces of nodes that reported nothing.
 */
#include "common/TruncationMarks.h"

#include "platform/app/CassandraSubclient.h"
#include "platform/app/ClientApplicationList.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/log/LogWriter.h"

namespace TQCassandra {

namespace {

// The marks of one node's status, by keyspace.
std::map<std::string, int64_t> MarksOf(const App::CassandraNodeStatus& node) {
  // A keyspace listed twice keeps its later mark, since each assignment overwrites the earlier
  // one.
  std::map<std::string, int64_t> marks;
  for (const App::CassandraKeyspaceStatus& keyspace : node.getKeyspaceStatuses()) {
    if (keyspace.hasTruncatedByRestore()) {
      marks[keyspace.getKeyspaceName()] = keyspace.getTruncatedByRestore();
    }
  }
  return marks;
}

}  // namespace

bool CTruncationMarks::Mark(const std::string& statusXml, const std::set<std::string>& keyspaces,
                            int64_t restoreJob, std::string& marked) {
  App::CassandraLastBackupStatus status;
  // Unreadable text fails the whole call and leaves `marked` untouched.
  if (status.unserialize(statusXml) != 0) return false;
  std::vector<App::CassandraNodeStatus> nodes = status.getNodeStatuses();
  for (App::CassandraNodeStatus& node : nodes) {
    // The getters return copies, so each edited keyspace list is set back on its node, and the
    // node list on the status; without those set calls nothing would change.
    std::vector<App::CassandraKeyspaceStatus> statuses = node.getKeyspaceStatuses();
    for (App::CassandraKeyspaceStatus& keyspace : statuses) {
      if (!keyspaces.count(keyspace.getKeyspaceName())) continue;
      keyspace.setStatus(0);
      keyspace.setTruncatedByRestore(restoreJob);
      // Every file of backups/ may hold what this truncation rolls back.
      if (keyspace.hasRolledBackUpTo()) keyspace.setRolledBackUpTo(0);
    }
    node.setKeyspaceStatuses(statuses);
  }
  status.setNodeStatuses(nodes);
  // `marked` gets the reserialized text even when no keyspace matched; MarkInstance compares it
  // with the input to skip the write.
  return status.serialize(marked) == 0;
}

void CTruncationMarks::KeepLaterMarks(const std::string& stored,
                                      const std::map<std::string, std::string>& started,
                                      std::vector<App::CassandraNodeStatus>& merged) {
  App::CassandraLastBackupStatus now;
  // An empty or unreadable stored status has no marks to keep, so `merged` is left as it is.
  if (stored.empty() || now.unserialize(stored) != 0) return;
  for (const App::CassandraNodeStatus& node : now.getNodeStatuses()) {
    std::map<std::string, int64_t> later = MarksOf(node);
    auto before = started.find(node.getInstanceName());
    // A node absent from `started`, or whose starting XML cannot be read, keeps every mark it has
    // now as later.
    if (before != started.end()) {
      App::CassandraNodeStatus old;
      if (old.unserialize(before->second) == 0) {
        for (const auto& mark : MarksOf(old)) {
          auto same = later.find(mark.first);
          // A starting mark is dropped only when the job id matches too: a keyspace marked by
          // restore 7 at the start and by restore 9 now stays in `later`.
          if (same != later.end() && same->second == mark.second) later.erase(same);
        }
      }
    }
    if (later.empty()) continue;
    // Only keyspaces that the backup's status for this node already lists get the mark; a later
    // mark on a keyspace absent from `merged` is not added.
    for (App::CassandraNodeStatus& target : merged) {
      if (target.getInstanceName() != node.getInstanceName()) continue;
      std::vector<App::CassandraKeyspaceStatus> statuses = target.getKeyspaceStatuses();
      for (App::CassandraKeyspaceStatus& keyspace : statuses) {
        auto mark = later.find(keyspace.getKeyspaceName());
        if (mark == later.end()) continue;
        TQLOG(0,
              "Keyspace %s of %s was truncated by restore job %lld while this backup ran: "
              "the next backup takes it full",
              keyspace.getKeyspaceName().c_str(), node.getInstanceName().c_str(),
              static_cast<long long>(mark->second));
        // Status 0 makes the next backup take the keyspace full, over the result this backup would
        // otherwise store.
        keyspace.setStatus(0);
        keyspace.setTruncatedByRestore(mark->second);
        if (keyspace.hasRolledBackUpTo()) keyspace.setRolledBackUpTo(0);
      }
      target.setKeyspaceStatuses(statuses);
    }
  }
}

void CTruncationMarks::KeepUnreportedMarks(const std::map<std::string, std::string>& started,
                                           std::vector<App::CassandraNodeStatus>& merged) {
  // A node counts as reported when any entry of `merged` carries its instance name.
  for (const auto& entry : started) {
    bool reported = false;
    for (const App::CassandraNodeStatus& node : merged) {
      reported = reported || node.getInstanceName() == entry.first;
    }
    if (reported) continue;
    App::CassandraNodeStatus old;
    // Starting XML that cannot be read is skipped without a log.
    if (old.unserialize(entry.second) != 0) continue;
    std::vector<App::CassandraKeyspaceStatus> marked;
    for (const App::CassandraKeyspaceStatus& keyspace : old.getKeyspaceStatuses()) {
      if (keyspace.hasTruncatedByRestore()) marked.push_back(keyspace);
    }
    if (marked.empty()) continue;
    TQLOG(0, "%s reported no status: its truncation marks stay for the next backup",
          entry.first.c_str());
    // The kept node gets only its name and the marked keyspaces, which keep their stored status
    // and times; no backup time is set.
    App::CassandraNodeStatus kept;
    kept.setInstanceName(entry.first);
    kept.setKeyspaceStatuses(marked);
    merged.push_back(kept);
  }
}

CQiError CTruncationMarks::MarkInstance(uint64_t instanceId, const std::set<std::string>& keyspaces,
                                        int64_t restoreJob) {
  // With nothing to mark, no subclient is listed, read or written.
  if (keyspaces.empty()) return CQiError::Success();
  std::vector<uint64_t> ids;
  std::vector<std::string> names;
  if (ClientApplicationList::getInstanceSubclientList(ids, names, instanceId) != 0) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1359, "Failed to list the subclients of instance %llu",
                                   static_cast<unsigned long long>(instanceId));
  }
  // `names` is indexed by the same i as `ids` and is used only in messages and logs.
  for (size_t i = 0; i < ids.size(); ++i) {
    CassandraSubclient subclient(ids[i]);
    std::string xml;
    CQiError error = subclient.getBackedupContentXML(xml);
    // The first failing subclient stops the loop; subclients already rewritten keep their marks.
    if (error.IsError()) return error.Push(FXLOC);
    // Before its first backup a subclient has no status: that backup is full.
    if (xml.empty()) continue;
    std::string marked;
    if (!Mark(xml, keyspaces, restoreJob, marked)) {
      return FXErrorUtil::ErrorWin32(FXLOC, 13, "The backup status of subclient %s cannot be read",
                                     names[i].c_str());
    }
    // Identical text is neither written back nor logged.
    if (marked == xml) continue;
    error = subclient.setBackedupContentXML(marked);
    if (error.IsError()) return error.Push(FXLOC);
    TQLOG(0, "Subclient %s: the next backup takes the truncated keyspaces full", names[i].c_str());
  }
  return CQiError::Success();
}

}  // namespace TQCassandra
