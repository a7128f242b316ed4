/*
 * Answers browse requests from the index catalog. Initialize keeps the request and opens the
 * catalog, and it must succeed before Browse or ForEachItem will run. Browse takes one of two
 * routes: a request with a view name reads metadata records through BrowseView, and one without
 * reads stored items through BrowseItems. ForEachItem feeds BrowseItems: it turns each request
 * path into a prefix pattern and streams that prefix's file records, which arrive ordered by
 * header path. It gathers the records of one header path by job, resolves them into items and
 * hands them to a CCycleItems, which decides what reaches the visitor. Details caches each archive
 * file's group in archiveGroups_ for the life of the client.
 */
#include "platform/index/IdxBrowseClient.h"

#include <algorithm>
#include <map>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXString.h"
#include "platform/index/ArchiveStore.h"
#include "platform/index/CycleItems.h"
#include "platform/index/ObjectGuid.h"
#include "platform/log/LogWriter.h"
#include "platform/suite/ClientContext.h"

using databrowse::BrowseData;
using databrowse::BrowseItemDetails;

namespace {

// A path without a slash is returned whole. "/a/b" gives "b", and a path ending in "/" gives "".
std::string LastComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The size test comes first so that the compare position `text.size() - tail.size()` cannot wrap
// below zero.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Counts slashes, so "/c/dc/i" is 3 and "/" is 1.
size_t Depth(const std::string& path) {
  return static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
}

// The group of an item in a per-archive-file answer: the first four fields
// of its header path ("", cluster, data centre, instance) and whether the
// fifth is the commit-log folder.
std::string GroupKeyOf(const std::string& headerPath) {
  // With parts[0] empty for the leading "/", indices 1 to 3 form the key: "/c/dc/i/#COMMITLOG#/f"
  // gives "/c/dc/i|log", and "/c/dc/i/ks/t" gives "/c/dc/i|data".
  std::vector<std::string> parts;
  FXString::Split(headerPath, "/", parts);
  std::string key;
  for (size_t i = 1; i < parts.size() && i < 4; ++i) key += "/" + parts[i];
  key += (parts.size() > 4 && parts[4] == "#COMMITLOG#") ? "|log" : "|data";
  return key;
}

}  // namespace

// The catalog file is "<home>/index/catalog.db" (CIndexCatalog::PathUnder).
IdxBrowseClient::IdxBrowseClient(const std::string& home)
    : catalogPath_(CIndexCatalog::PathUnder(home.empty() ? CClientContext::SuiteHome() : home)) {}

IdxBrowseClient::~IdxBrowseClient() = default;

int IdxBrowseClient::Initialize(const databrowse::BrowseRequest& request, IdxBrowseClientResp*, int,
                                const char*, IdxBrowseClientInterrupt*) {
  // State is reset before opening, so a failed re-initialisation leaves the client not
  // initialised.
  request_ = request;
  initialized_ = false;
  initFailed_ = false;
  auto catalog = std::make_unique<CIndexCatalog>(catalogPath_);
  CQiError error = catalog->Open();
  // The cache limit is applied only to a catalog that opened.
  if (!error.IsError()) error = catalog->LimitPageCache();
  if (error.IsError()) {
    initFailed_ = true;
    lastError_ = error.Push(FXLOC);
    TQLOG(-1, "Index browse cannot start: %s", lastError_.AsString(2).c_str());
    return kFailed;
  }
  // catalog_ is replaced only by a catalog that both opened and took the cache limit.
  catalog_ = std::move(catalog);
  initialized_ = true;
  lastError_ = CQiError::Success();
  return kOk;
}

bool IdxBrowseClient::isIndexingV2BrowseRequest() const {
  return initialized_ && request_.getRequestType() == 1;
}

IdxBrowseClient::PathPattern IdxBrowseClient::ParsePath(const std::string& path) {
  PathPattern pattern{path, Match::kExact};
  if (EndsWith(path, "/**/*")) {
    pattern = {path.substr(0, path.size() - 5), Match::kBelow};
  } else if (EndsWith(path, "/**")) {
    pattern = {path.substr(0, path.size() - 3), Match::kBelow};
  } else if (EndsWith(path, "/*")) {
    pattern = {path.substr(0, path.size() - 2), Match::kChildren};
  }
  // Trailing separators do not name another entry.
  while (pattern.prefix.size() > 1 && pattern.prefix.back() == '/') pattern.prefix.pop_back();
  if (pattern.prefix.empty()) pattern.prefix = "/";
  return pattern;
}

// A request without an app id or a time range leaves those scope fields at their defaults.
SBrowseScope IdxBrowseClient::Scope() const {
  SBrowseScope scope;
  if (auto app = request_.getAppId()) {
    scope.ombrelId = app->getOmbrelId();
    scope.instanceId = app->getInstanceId();
    scope.backupsetId = app->getBackupsetId();
    scope.subclientId = app->getSubclientId();
    scope.appType = app->getAppType();
  }
  if (auto range = request_.getTimeRange()) {
    scope.toTime = range->getToTime();
    scope.fromTime = range->getFromTime();
  }
  return scope;
}

// An archive file missing from the catalog is cached with group 0, so it is not looked up again.
CQiError IdxBrowseClient::ArchiveGroupOf(int64_t archiveFileId, int64_t& group) {
  auto cached = archiveGroups_.find(archiveFileId);
  if (cached != archiveGroups_.end()) {
    group = cached->second;
    return CQiError::Success();
  }
  SArchiveFileRecord afile;
  bool found = false;
  CQiError error = catalog_->GetArchiveFile(archiveFileId, afile, found);
  if (error.IsError()) return error.Push(FXLOC);
  group = found ? afile.archiveGroupId : 0;
  archiveGroups_[archiveFileId] = group;
  return CQiError::Success();
}

BrowseItemDetails IdxBrowseClient::Details(int64_t time, int64_t archiveFileId, int64_t fileCount,
                                           int64_t extentCount) {
  BrowseItemDetails details;
  int64_t group = 0;
  // A failed lookup is not reported; the details then carry group 0.
  ArchiveGroupOf(archiveFileId, group);
  details.setBackupTime(time);
  details.setArchiveGroup(group);
  details.setArchiveFileId(archiveFileId);
  details.setFileCount(fileCount);
  details.setExtentCount(extentCount);
  TqEntities::OmbrelEntity ombrel;
  if (auto app = request_.getAppId()) ombrel.setOmbrelId(app->getOmbrelId());
  details.setOmbrel(ombrel);
  return details;
}

CQiError IdxBrowseClient::BrowseView(const std::string& view, std::vector<BrowseData>& data) {
  SBrowseScope scope = Scope();
  std::set<int64_t> seen;
  for (const auto& browsePath : request_.getPaths()) {
    std::string path = browsePath.getPath();
    PathPattern pattern = ParsePath(path);
    std::vector<SMetadataRecord> records;
    CQiError error;
    if (pattern.match == Match::kExact) {
      std::string guid;
      error = GetObjectGuid(pattern.prefix.c_str(), 0, '/', guid);
      SMetadataRecord record;
      bool found = false;
      if (!error.IsError())
        error = catalog_->LatestMetadataByGuid(scope, view, guid, record, found);
      if (!error.IsError() && found) {
        // An entry stored without a path takes the requested one, so that name and path are not
        // empty.
        if (record.path.empty()) record.path = pattern.prefix;
        records.push_back(record);
      }
    } else if (pattern.match == Match::kChildren) {
      std::string guid;
      error = GetObjectGuid(pattern.prefix.c_str(), 0, '/', guid);
      if (!error.IsError()) error = catalog_->LatestMetadataByParent(scope, view, guid, records);
    } else {
      error = catalog_->LatestMetadataUnder(scope, view, pattern.prefix, records);
    }
    if (error.IsError()) return error.Push(FXLOC);
    for (const auto& record : records) {
      if (!seen.insert(record.entryId).second) continue;
      IdxMetadata::IdxMetaData metadata;
      if (metadata.unserialize(record.xml) != 0) {
        TQLOG(-1, "Index entry %lld of view %s does not parse",
              static_cast<long long>(record.entryId), view.c_str());
        continue;
      }
      BrowseData item;
      item.setName(LastComponent(record.path));
      item.setDisplayName(LastComponent(record.path));
      item.setPath(record.path);
      BrowseItemDetails details = Details(record.sentTime, record.archiveFileId, 1, 0);
      details.setMetadata(metadata);
      item.setDetails(details);
      data.push_back(item);
    }
  }
  return CQiError::Success();
}

bool IdxBrowseClient::Selects(const PathPattern& pattern, const std::string& headerPath) {
  // The records the catalog gives for the prefix: the prefix itself and
  // what lies below it ("/": everything).
  const std::string& prefix = pattern.prefix;
  // Keeps the prefix itself and paths continuing it after a "/". With prefix "/a", "/a/b" passes
  // and "/ab" fails, because the character after the prefix is not '/'.
  if (prefix != "/" && headerPath != prefix &&
      (headerPath.size() <= prefix.size() || headerPath.compare(0, prefix.size(), prefix) != 0 ||
       headerPath[prefix.size()] != '/')) {
    return false;
  }
  switch (pattern.match) {
    case Match::kExact:
      return true;
    case Match::kChildren:
      // A child is one slash deeper than the prefix. "/" has depth 1 but its children ("/c") also
      // have depth 1, hence the special case.
      return headerPath != prefix && Depth(headerPath) == (prefix == "/" ? 1 : Depth(prefix) + 1);
    case Match::kBelow:
      return headerPath != prefix;
  }
  return false;
}

CQiError IdxBrowseClient::ForEachItem(const std::function<CQiError(const SStoredItem&)>& visit,
                                      bool slim) {
  if (!initialized_) {
    return FXErrorUtil::ErrorWin32(FXLOC, 21, "The index browse is not initialized");
  }
  const SBrowseScope scope = Scope();
  std::vector<PathPattern> patterns;
  for (const auto& browsePath : request_.getPaths()) {
    patterns.push_back(ParsePath(browsePath.getPath()));
  }
  // An item that cannot be read back is left out and said.
  CCycleItems cycle([&](const SStoredItem& item) {
    if (item.complete) return visit(item);
    TQLOG(1, "Item %s of job %lld left out of the browse: %s", item.headerPath.c_str(),
          static_cast<long long>(item.jobId), item.problem.c_str());
    return CQiError::Success();
  });
  // The table starts tell the cycle which job last stored each table folder whole; they are read
  // once for the scope before any path is walked.
  std::map<std::string, int64_t> starts;
  CQiError started = catalog_->SnapshotTableStartsInScope(scope, starts);
  if (started.IsError()) return started.Push(FXLOC);
  cycle.SetTableStarts(std::move(starts));
  for (size_t p = 0; p < patterns.size(); ++p) {
    const PathPattern& pattern = patterns[p];
    // The records of one header path (they come grouped by it, in commit
    // order); what a restore of the cycle brings back of them is the
    // cycle's to say.
    std::vector<SFileRecord> versions;
    // Flushes the gathered records of one header path into the cycle. It must also run once after
    // the walk, for the last path.
    auto finishPath = [&]() -> CQiError {
      if (versions.empty()) return CQiError::Success();
      const std::string headerPath = versions.front().headerPath;
      bool wanted = Selects(pattern, headerPath);
      // A path an earlier request path selected was already handed on in that earlier pass, so it
      // is skipped here.
      for (size_t earlier = 0; wanted && earlier < p; ++earlier) {
        if (Selects(patterns[earlier], headerPath)) wanted = false;
      }
      CQiError error;
      if (wanted) {
        std::map<int64_t, std::vector<SFileRecord>> byJob;
        // The map orders the versions by job id, giving one item per job in ascending job order.
        // The records are moved out, and `versions` is cleared below.
        for (SFileRecord& record : versions) byJob[record.jobId].push_back(std::move(record));
        std::vector<SStoredItem> items;
        for (const auto& job : byJob) {
          items.emplace_back();
          CArchiveStore::ResolvePieces(job.second, items.back());
          if (slim) CCycleItems::Slim(items.back());
        }
        error = cycle.AddPath(std::move(items));
      }
      versions.clear();
      return error;
    };
    bool visitFailed = false;
    CQiError error =
        catalog_->ForEachFileRecordUnder(scope, pattern.prefix, [&](const SFileRecord& record) {
          // The catalog orders records by header path, so a change of path means the previous path
          // is complete.
          if (!versions.empty() && versions.front().headerPath != record.headerPath) {
            CQiError visited = finishPath();
            if (visited.IsError()) {
              // An error from `visit` (through the cycle) is marked so that it is returned as is,
              // without a location pushed onto it.
              visitFailed = true;
              return visited;
            }
          }
          versions.push_back(record);
          return CQiError::Success();
        });
    if (error.IsError()) return visitFailed ? error : error.Push(FXLOC);
    error = finishPath();
    if (error.IsError()) return error;
    // The cycle is finished after each request path, so what it holds is handed on before the next
    // path starts.
    error = cycle.Finish();
    if (error.IsError()) return error;
  }
  return CQiError::Success();
}

BrowseData IdxBrowseClient::ItemEntry(const SStoredItem& item) {
  // An item in one piece counts 0 extents; an item in three pieces counts 3.
  const int64_t extents = item.pieces.size() > 1 ? static_cast<int64_t>(item.pieces.size()) : 0;
  const int64_t archiveFileId = item.pieces.empty() ? 0 : item.pieces.front().archiveFileId;
  BrowseData entry;
  entry.setName(LastComponent(item.headerPath));
  entry.setDisplayName(LastComponent(item.headerPath));
  entry.setPath(item.headerPath);
  entry.setField8(item.sourcePath);
  entry.setDetails(Details(item.backupTime, archiveFileId, 1, extents));
  return entry;
}

CQiError IdxBrowseClient::BrowseItems(std::vector<BrowseData>& data, int64_t& total) {
  bool perArchiveFile = false;
  if (auto options = request_.getOptions()) perArchiveFile = options->getField62() == 1;
  total = 0;
  if (!perArchiveFile) {
    // Slimmed items suffice here, because ItemEntry reads only the path, source path, time and
    // pieces.
    return ForEachItem(
        [&](const SStoredItem& item) {
          ++total;
          data.push_back(ItemEntry(item));
          return CQiError::Success();
        },
        true);
  }

  // Items of an instance or below: one group per archive file, instance and
  // data or commit logs, named by its first item. The items above the
  // instances ("/cluster", "/cluster/dc") a stream stored with its
  // instance's items count in the first data group of their archive file, so
  // that an archive file's data answers as one entry of its instance; only
  // where the archive file has no such group do they form one of their own.
  // Only the groups and the few items above the instances are held.
  struct SGroup {
    std::string headerPath;  // of its first item
    std::string sourcePath;
    int64_t archiveFileId = 0;
    int64_t backupTime = 0;  // the newest of its items
    int64_t files = 0;
    int64_t extents = 0;
  };
  std::vector<SGroup> groups;
  std::map<std::string, size_t> groupOf;     // group key -> index in groups
  std::map<int64_t, size_t> firstDataGroup;  // archive file -> its first instance data group
  std::vector<SGroup> above;                 // the items above the instances, one each
  // Adds one item to a group: a file, its extents, and the newer of the two backup times.
  auto count = [](SGroup& group, const SGroup& item) {
    group.files += 1;
    group.extents += item.extents;
    group.backupTime = std::max(group.backupTime, item.backupTime);
  };
  CQiError error = ForEachItem(
      [&](const SStoredItem& item) {
        ++total;
        SGroup one;
        one.headerPath = item.headerPath;
        one.sourcePath = item.sourcePath;
        one.archiveFileId = item.pieces.front().archiveFileId;
        one.backupTime = item.backupTime;
        one.files = 1;
        one.extents = item.pieces.size() > 1 ? static_cast<int64_t>(item.pieces.size()) : 0;
        // "/c" (depth 1) and "/c/dc" (depth 2) lie above the instances and are set aside;
        // "/c/dc/i" and deeper are grouped.
        if (Depth(item.headerPath) < 3) {
          above.push_back(std::move(one));
          return CQiError::Success();
        }
        const std::string key = GroupKeyOf(item.headerPath);
        // The archive file id is put in front of the key, e.g. archive file 7 and "/c/dc/i|data"
        // give "7/c/dc/i|data", so that groups of different archive files never merge.
        const std::string fullKey = std::to_string(one.archiveFileId) + key;
        auto known = groupOf.find(fullKey);
        if (known != groupOf.end()) {
          count(groups[known->second], one);
          return CQiError::Success();
        }
        groupOf[fullKey] = groups.size();
        // Both suffixes, "|data" and "|log", are five characters, so the last five decide. Only an
        // archive file's first data group becomes its host.
        if (key.compare(key.size() - 5, 5, "|data") == 0 &&
            !firstDataGroup.count(one.archiveFileId)) {
          firstDataGroup[one.archiveFileId] = groups.size();
        }
        groups.push_back(std::move(one));
        return CQiError::Success();
      },
      true);
  if (error.IsError()) return error;
  // The items above the instances are placed only after the walk, once every archive file's first
  // data group is known.
  for (SGroup& item : above) {
    auto host = firstDataGroup.find(item.archiveFileId);
    if (host != firstDataGroup.end()) {
      count(groups[host->second], item);
      continue;
    }
    // Items of an archive file without a data group share a single "<id>|above" group.
    const std::string fullKey = std::to_string(item.archiveFileId) + "|above";
    auto known = groupOf.find(fullKey);
    if (known != groupOf.end()) {
      count(groups[known->second], item);
      continue;
    }
    groupOf[fullKey] = groups.size();
    groups.push_back(std::move(item));
  }
  data.reserve(groups.size());
  for (const SGroup& group : groups) {
    BrowseData entry;
    entry.setName(LastComponent(group.headerPath));
    entry.setDisplayName(LastComponent(group.headerPath));
    entry.setPath(group.headerPath);
    entry.setField8(group.sourcePath);
    entry.setDetails(Details(group.backupTime, group.archiveFileId, group.files, group.extents));
    data.push_back(std::move(entry));
  }
  return CQiError::Success();
}

// The request argument is not read; what is browsed comes from the request kept by Initialize.
int IdxBrowseClient::Browse(IdxBrowseClientReq*, databrowse::BrowseResponseList* responses) {
  if (!initialized_) {
    lastError_ = FXErrorUtil::ErrorWin32(FXLOC, 21, "The index browse is not initialized");
    return kFailed;
  }
  if (!responses) {
    lastError_ = FXErrorUtil::ErrorWin32(FXLOC, 87, "No response list for the index browse");
    return kFailed;
  }
  std::string view;
  if (auto spec = request_.getViewSpec()) view = spec->getViewName();
  std::vector<BrowseData> data;
  databrowse::BrowseResult result;
  CQiError error;
  // Only the item browse reports an aggregate, holding the number of items visited.
  if (!view.empty()) {
    error = BrowseView(view, data);
  } else {
    int64_t total = 0;
    error = BrowseItems(data, total);
    if (!error.IsError()) {
      databrowse::AggregateResult aggregate;
      aggregate.setExpectedItemTotal(total);
      result.setAggregates({aggregate});
    }
  }
  if (error.IsError()) {
    lastError_ = error.Push(FXLOC);
    TQLOG(-1, "Index browse failed: %s", lastError_.AsString(2).c_str());
    return kFailed;
  }
  // The answer is moved into the reply, never copied: it holds every item
  // of an item-by-item browse.
  result.setData(std::move(data));
  std::vector<databrowse::BrowseResponse> list(1);
  list.front().setStatus(0);
  list.front().setResult(std::move(result));
  // The list is cleared before the single response is set, so nothing from an earlier use remains.
  responses->reset();
  responses->setResponses(std::move(list));
  lastError_ = CQiError::Success();
  return kOk;
}
