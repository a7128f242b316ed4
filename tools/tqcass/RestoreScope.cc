// What a restore reads: the backup cycle of the restored job as the index's
// browse takes it, and the files and bytes of its selection.

#include "tools/tqcass/RestoreScope.h"

#include <algorithm>

#include "platform/base/FXErrorUtil.h"
#include "platform/datamover/SSTableName.h"
#include "platform/index/ArchiveStore.h"
#include "platform/index/IndexCatalog.h"

namespace TqCass {

namespace {

// The components of an index path: "/c/dc/node/ks" -> {"c", "dc", "node", "ks"}.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < path.size()) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// Whether the stored item at `header` ("/cluster/dc/node/ks/table/file") lies
// under the selection `path`: below the subclient ("/", "/KS", "/KS/TABLE")
// or, for a restore across instances, an index path from the cluster down.
bool Under(const std::string& header, const std::string& path, bool fromSubclient) {
  std::vector<std::string> item = Components(header);
  std::vector<std::string> selection = Components(path);
  if (fromSubclient) {
    if (item.size() < 3) return false;
    item.erase(item.begin(), item.begin() + 3);  // cluster, data centre, node
  }
  if (item.size() <= selection.size()) return false;
  for (size_t i = 0; i < selection.size(); ++i) {
    if (item[i] != selection[i]) return false;
  }
  return true;
}

}  // namespace

RestoreScope RestoreScopeOf(CIndexCatalog& catalog, int64_t backupJob, int64_t toTime) {
  RestoreScope scope;
  std::vector<SJobRecord> records;
  if (catalog.ListJobs(records).IsError()) return scope;
  auto job = std::find_if(records.begin(), records.end(),
                          [&](const SJobRecord& record) { return record.jobId == backupJob; });
  if (job == records.end()) return scope;
  auto sameSubclient = [&](const SJobRecord& record) {
    return record.instanceId == job->instanceId && record.backupsetId == job->backupsetId &&
           record.subclientId == job->subclientId && record.appType == job->appType;
  };
  // The cycle starts with the last full backup up to the job; its start
  // bounds the range from below, the job's end (or the point in time) from
  // above.
  for (const SJobRecord& record : records) {
    if (record.kind == "backup" && record.level == kFullBackupLevel && record.jobId <= backupJob &&
        record.status != "Failed" && record.endTime > 0 && sameSubclient(record)) {
      scope.fromTime = record.startTime;
    }
  }
  scope.toTime = toTime != 0 ? toTime : job->endTime;
  SBrowseScope browse;
  browse.instanceId = static_cast<int64_t>(job->instanceId);
  browse.backupsetId = static_cast<int64_t>(job->backupsetId);
  browse.subclientId = static_cast<int64_t>(job->subclientId);
  browse.appType = job->appType;
  browse.fromTime = scope.fromTime;
  browse.toTime = scope.toTime;
  if (catalog.ListJobsInScope(browse, records).IsError()) return scope;
  for (const SJobRecord& record : records) {
    if (record.kind == "backup" && sameSubclient(record)) scope.jobs.push_back(record.jobId);
  }
  scope.found = true;
  return scope;
}

TqHarness::CCollectTotals::Totals RestoreTotals(const std::string& suiteHome, int64_t backupJob,
                                                int64_t toTime,
                                                const std::vector<std::string>& paths,
                                                bool fromSubclient, RestoreCounts* counts) {
  TqHarness::CCollectTotals::Totals totals;
  CArchiveStore store(suiteHome);
  if (store.Open().IsError()) return totals;
  const RestoreScope scope = RestoreScopeOf(store.Catalog(), backupJob, toTime);
  if (!scope.found) return totals;
  // The items the restore brings back, as the index's browse gives them:
  // of each path the newest job's version, every distinct SSTable once.
  std::string path;
  bool counted = false;  // whether `path` has a selected version
  uint64_t newestSize = 0;
  auto countPath = [&]() {
    if (!counted) return;
    ++totals.files;
    totals.bytes += newestSize;
    if (!counts) return;
    const std::string name = path.substr(path.rfind('/') + 1);
    // "<format>-<generation>-big-<component>", told cheaply: every file.
    if (name.find("-big-") != std::string::npos) {
      ++counts->totalTableFiles;
    } else {
      counts->otherNames.insert(name);
    }
  };
  // Only paths, kinds and sizes are counted: every item is held slimmed.
  CQiError error = store.ForEachCycleItem(
      scope.jobs,
      [&](const SStoredItem& item) {
        if (item.headerPath != path) {
          countPath();
          path = item.headerPath;
          counted = false;
        }
        if (item.isDirectory) return CQiError::Success();
        bool selected = false;
        for (const std::string& selection : paths) {
          selected |= Under(item.headerPath, selection, fromSubclient);
        }
        if (!selected) return CQiError::Success();
        newestSize = item.size;
        counted = true;
        return CQiError::Success();
      },
      true);
  if (error.IsError()) return totals;
  countPath();
  totals.complete = true;
  return totals;
}

std::vector<std::string> DamagedTables(const std::string& suiteHome, int64_t backupJob,
                                       const std::vector<std::string>& paths, bool fromSubclient) {
  std::vector<std::string> tables;
  CArchiveStore store(suiteHome);
  if (store.Open().IsError()) return tables;
  const RestoreScope scope = RestoreScopeOf(store.Catalog(), backupJob);
  if (!scope.found) return tables;
  // The items come by header path, then job: the last of a path is the
  // version the restore reads.
  SStoredItem newest;
  bool selected = false;
  auto check = [&]() {
    if (!selected) return;
    selected = false;
    // "/<cluster>/<dc>/<node>/<keyspace>/<table>-<id>/<file>"
    const std::vector<std::string> parts = Components(newest.headerPath);
    if (parts.size() != 6 || !TqDataMover::SSSTableName::IsComponentFile(parts[5])) return;
    const CQiError read =
        store.ReadItem(newest, [](uint64_t, const char*, size_t) { return CQiError::Success(); });
    if (!read.IsError() || !FXErrorUtil::IsWin32(read, 23)) return;
    const size_t dash = parts[4].rfind('-');
    const std::string table =
        parts[3] + "." + (dash == std::string::npos ? parts[4] : parts[4].substr(0, dash));
    if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(table);
  };
  CQiError error = store.ForEachCycleItem(scope.jobs, [&](const SStoredItem& item) {
    if (item.headerPath != newest.headerPath) check();
    if (item.isDirectory || !item.complete) {
      newest = item;
      selected = false;
      return CQiError::Success();
    }
    bool under = false;
    for (const std::string& selection : paths) {
      under |= Under(item.headerPath, selection, fromSubclient);
    }
    newest = item;
    selected = under;
    return CQiError::Success();
  });
  if (!error.IsError()) check();
  std::sort(tables.begin(), tables.end());
  return tables;
}

}  // namespace TqCass
