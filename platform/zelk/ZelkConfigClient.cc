/*
 * Serves network-share configuration requests in-process. StartZelkServer marks the host's server
 * as running in the share store. CreateZelkNetworkShare requires that mark and builds an export
 * tree from the archive catalog. DeleteZelkNetworkShare removes a share from the store by id. A
 * share is filled in a hidden ".building-" folder under the store root with what a restore of the
 * requested backup set or subclient over its time range brings back, then renamed to its export
 * path and recorded. Registry switches under kRegistrySection can make start or delete fail, or
 * make creation return without a share.
 */
#include "platform/zelk/ZelkConfigClient.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXString.h"
#include "platform/base/QiDirectory.h"
#include "platform/index/ArchiveStore.h"
#include "platform/index/CycleItems.h"
#include "platform/log/LogWriter.h"
#include "platform/suite/DemangleHostName.h"
#include "platform/suite/PlatformInfo.h"
#include "platform/zelk/ZelkShareStore.h"

namespace Zelk {

namespace {

// On only when the number exists in the section and is nonzero; a missing entry reads as off.
bool SwitchOn(const char* name) {
  int64_t value = 0;
  return TQPlatformInfo().getNumber(ZelkConfigClient::kRegistrySection, name, value) != 0 &&
         value != 0;
}

// The components of an index path, or nothing when one of them could lead
// out of the export folder.
std::optional<std::vector<std::string>> SafeComponents(const std::string& headerPath) {
  // Needs an absolute path with something after the slash. Splitting keeps empty parts, so "//a"
  // or a trailing slash is rejected; "/db/t/x" gives {db, t, x}, and "/a/../b" gives nothing.
  if (headerPath.size() < 2 || headerPath[0] != '/') return std::nullopt;
  std::vector<std::string> parts;
  FXString::Split(headerPath.substr(1), "/", parts, FXString::kKeepEmpty);
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) {
      return std::nullopt;
    }
  }
  return parts;
}

// "700:600" -> directory and file modes.
bool ParseAccess(const std::string& text, mode_t& directories, mode_t& files) {
  // Both halves must be non-empty: ":600", "700:" and "700" fail.
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  // The parts are kept alive while strtoul's end pointer is read.
  const std::string directoryText = text.substr(0, colon);
  const std::string fileText = text.substr(colon + 1);
  char* end = nullptr;
  // Parsed as octal, so "700:600" gives 0700 and 0600. A trailing non-digit or a value above 0777
  // fails, and the outputs are written only after both halves parse.
  unsigned long d = strtoul(directoryText.c_str(), &end, 8);
  if (*end != '\0' || d > 0777) return false;
  unsigned long f = strtoul(fileText.c_str(), &end, 8);
  if (*end != '\0' || f > 0777) return false;
  directories = static_cast<mode_t>(d);
  files = static_cast<mode_t>(f);
  return true;
}

// The modes apply only when hasModes is set; a uid or gid of -1 leaves the owner as it is.
struct SExportSettings {
  bool hasModes = false;
  mode_t directoryMode = 0700;
  mode_t fileMode = 0600;
  int64_t uid = -1;
  int64_t gid = -1;
};

// chmod errors are ignored. The owner changes only when both ids are set, and lchown acts on a
// link itself, not its target. A failure is only logged.
void ApplyOwnerAndMode(const std::string& path, bool isDirectory, const SExportSettings& s) {
  if (s.hasModes) chmod(path.c_str(), isDirectory ? s.directoryMode : s.fileMode);
  if (s.uid >= 0 && s.gid >= 0 &&
      lchown(path.c_str(), static_cast<uid_t>(s.uid), static_cast<gid_t>(s.gid)) != 0) {
    TQLOG(3, "Exported %s keeps its owner: %s", path.c_str(), strerror(errno));
  }
}

// Creates `root`/`parts` (all but the last `skipLast` components) with the
// share's mode and owner.
CQiError MakeFolders(const std::string& root, const std::vector<std::string>& parts, size_t count,
                     const SExportSettings& settings) {
  std::string path = root;
  // Creates the first `count` components in order. A level that already exists as a folder keeps
  // its mode and owner. Anything else, a symbolic link included since lstat does not follow it,
  // fails with 87.
  for (size_t i = 0; i < count; ++i) {
    path += "/" + parts[i];
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "%s is both a file and a folder in the share",
                                       path.c_str());
      }
      continue;
    }
    CQiError e = CQiDirectory::Create(path.c_str(), false);
    if (e.IsError()) return e.Push(FXLOC);
    ApplyOwnerAndMode(path, true, settings);
  }
  return CQiError::Success();
}

}  // namespace

// When the host string demangles, only its host name is kept; otherwise the string is used as
// given. The last two arguments are unused.
ZelkConfigClient::ZelkConfigClient(const std::string& host, int64_t jobId, void*, int)
    : jobId_(jobId) {
  std::string hostName, clientName;
  host_ = DemangleHostName(host, hostName, clientName) ? hostName : host;
}

CQiError ZelkConfigClient::StartZelkServer() {
  // When nFailStart is on, this fails with 1722. Otherwise the mark set below is what
  // CreateZelkNetworkShare checks for this host.
  if (SwitchOn("nFailStart")) {
    return FXErrorUtil::ErrorWin32(
        FXLOC, 1722, "The network file server could not be started on %s", host_.c_str());
  }
  CQiError e = CZelkShareStore().MarkServerRunning(host_);
  if (e.IsError()) return e.Push(FXLOC);
  TQLOG(2, "Network file server runs on %s", host_.c_str());
  return CQiError::Success();
}

CQiError ZelkConfigClient::CreateZelkNetworkShare(const App::SetZELKSharePropsReq& request,
                                                  App::SetZELKSharePropsResp& response) {
  CZelkShareStore store;
  // The server mark is checked first, so a host never started gets 1722 before the request is
  // read.
  if (!store.IsServerRunning(host_)) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1722, "The network file server does not run on %s",
                                   host_.c_str());
  }
  // Only operation 4 is handled; any other value fails with 87.
  if (request.getOperation() != 4) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "Unsupported share operation %lld",
                                   static_cast<long long>(request.getOperation()));
  }
  std::optional<App::ZELKShareInfo> info = request.getShareInfo();
  if (!info) return FXErrorUtil::ErrorWin32(FXLOC, 87, "The share request has no share");

  SZelkShare share;
  share.name = info->getShareName();
  if (!CZelkShareStore::IsValidShareName(share.name)) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "Not a usable share name: \"%s\"",
                                   share.name.c_str());
  }
  share.server = host_;
  share.jobId = jobId_;
  share.hosts = info->getHosts();
  // A subclient wins: its backup set id is used, and the request's backup set is not read.
  if (auto subclient = info->getSubclient()) {
    share.subclientId = subclient->getSubclientId();
    share.backupSetId = subclient->getBackupsetId();
  } else if (auto backupSet = info->getBackupSet()) {
    share.backupSetId = backupSet->getBackupSetId();
  }
  if (auto from = info->getFromTime()) share.fromTime = from->getTime();
  if (auto to = info->getToTime()) share.toTime = to->getTime();

  SExportSettings settings;
  // Unknown keys are ignored, and a repeated key keeps its last value. Ids must be whole
  // non-negative decimals, so "", "12x" and "-1" fail with 87.
  for (const App::KeyValueInfo& property : info->getProperties()) {
    const std::string key = property.getKey();
    const std::string value = property.getValue();
    char* end = nullptr;
    if (key == "uid" || key == "gid") {
      long long id = strtoll(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || id < 0) {
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Not a usable %s for the share: \"%s\"",
                                       key.c_str(), value.c_str());
      }
      (key == "uid" ? share.uid : share.gid) = id;
    } else if (key == "accessPerm") {
      if (!ParseAccess(value, settings.directoryMode, settings.fileMode)) {
        return FXErrorUtil::ErrorWin32(
            FXLOC, 87, "Not a usable access setting for the share: \"%s\"", value.c_str());
      }
      settings.hasModes = true;
      share.accessPerm = value;
    }
  }
  // Owners are applied only when both uid and gid were given.
  settings.uid = share.uid;
  settings.gid = share.gid;

  // With nNoShareId on, the call succeeds without building or storing anything and without setting
  // a share id on the response.
  if (SwitchOn("nNoShareId")) {
    TQLOG(1, "Share %s not created: the server answers without a share id", share.name.c_str());
    return CQiError::Success();
  }

  // A share of the same name (an earlier run of the job) is replaced.
  SZelkShare old;
  // Only a successful lookup leads to removal; a lookup error is treated as no earlier share.
  if (!store.FindByName(share.name, old).IsError()) {
    CQiError e = store.Remove(old.id);
    if (e.IsError()) return e.Push(FXLOC);
  }

  // The tree is built beside its place and renamed in when complete.
  const std::string target = store.ExportPath(share.name);
  const std::string building = store.Root() + "/exports/.building-" + share.name;
  // A leftover build folder and the current export are both cleared, and their results are not
  // checked. From here on the old export is gone while the new one is built.
  CQiDirectory::Remove(building.c_str(), true, true);
  CQiDirectory::Remove(target.c_str(), true, true);
  CQiError e = CQiDirectory::Create(building.c_str(), true);
  if (e.IsError()) return e.Push(FXLOC);
  ApplyOwnerAndMode(building, true, settings);

  // Every later failure removes the half-built tree before returning; the earlier share of the
  // same name stays removed.
  auto fail = [&](CQiError error) {
    CQiDirectory::Remove(building.c_str(), true, true);
    return error.Push(FXLOC);
  };

  CArchiveStore archive;
  e = archive.Open();
  if (e.IsError()) return fail(e);
  SBrowseScope scope;
  scope.backupsetId = share.backupSetId;
  scope.subclientId = share.subclientId;
  scope.fromTime = share.fromTime;
  scope.toTime = share.toTime;
  std::vector<SFileRecord> records;
  e = archive.Catalog().QueryFileRecordsUnder(scope, "/", records);
  if (e.IsError()) return fail(e);

  // Records come grouped by index path; the share holds what a restore of
  // the cycle brings back (CCycleItems: the newest job's version of a path,
  // every distinct SSTable of a table folder once).
  CCycleItems cycle([&](const SStoredItem& item) -> CQiError {
    const std::string& headerPath = item.headerPath;
    // Items whose path could escape are skipped and logged, not failed. Any component named
    // #COMMITLOG# drops the item silently.
    auto parts = SafeComponents(headerPath);
    if (!parts) {
      TQLOG(1, "Item %s not exported: its path would leave the share", headerPath.c_str());
      return CQiError::Success();
    }
    for (const std::string& part : *parts) {
      if (part == "#COMMITLOG#") return CQiError::Success();
    }
    // A folder item is created whole; a file first gets its parent folders.
    if (item.isDirectory) return MakeFolders(building, *parts, parts->size(), settings);
    CQiError made = MakeFolders(building, *parts, parts->size() - 1, settings);
    if (made.IsError()) return made;
    std::string path = building;
    for (const std::string& part : *parts) path += "/" + part;
    // The stored path is used when set, otherwise the index path.
    made = archive.RestoreItem(item.jobId, item.storedPath.empty() ? headerPath : item.storedPath,
                               path);
    if (made.IsError()) return made;
    ApplyOwnerAndMode(path, false, settings);
    // Only files are counted, not folders.
    ++share.files;
    return CQiError::Success();
  });
  std::map<std::string, int64_t> starts;
  // Table start times within the scope are handed to cycle before any path is added.
  e = archive.Catalog().SnapshotTableStartsInScope(scope, starts);
  if (e.IsError()) return fail(e);
  cycle.SetTableStarts(std::move(starts));
  size_t begin = 0;
  // Grouping relies on equal header paths being adjacent. For example, a(job 5), a(job 7), b(job
  // 5) give two AddPath calls; the first has two versions, ordered by job id (5, then 7) because
  // byJob is an ordered map.
  while (begin < records.size()) {
    size_t end = begin;
    while (end < records.size() && records[end].headerPath == records[begin].headerPath) ++end;
    std::map<int64_t, std::vector<SFileRecord>> byJob;
    for (size_t i = begin; i < end; ++i) byJob[records[i].jobId].push_back(records[i]);
    begin = end;
    std::vector<SStoredItem> versions;
    for (const auto& job : byJob) {
      versions.emplace_back();
      // Each job's records for the path are combined into one stored item.
      CArchiveStore::ResolvePieces(job.second, versions.back());
    }
    e = cycle.AddPath(std::move(versions));
    if (e.IsError()) return fail(e);
  }
  // Called once after the last path; its error fails the share like any other.
  e = cycle.Finish();
  if (e.IsError()) return fail(e);

  // The rename publishes the tree in one step; the target was removed above, so the name is free.
  if (rename(building.c_str(), target.c_str()) != 0) {
    return fail(
        FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot publish the share %s", share.name.c_str()));
  }
  e = store.Add(share);
  // If recording fails, the published folder is removed, so no export is left without a store
  // entry.
  if (e.IsError()) {
    CQiDirectory::Remove(target.c_str(), true, true);
    return e.Push(FXLOC);
  }
  // The response gets share.id as it stands after store.Add.
  response.setShareId(share.id);
  TQLOG(2, "Share %s (id %u) exports %llu files of job %lld's range", share.name.c_str(), share.id,
        static_cast<unsigned long long>(share.files), static_cast<long long>(jobId_));
  return CQiError::Success();
}

CQiError ZelkConfigClient::DeleteZelkNetworkShare(uint32_t shareId) {
  // When nFailDelete is on, this fails with 1359; otherwise the store's removal result is passed
  // up.
  if (SwitchOn("nFailDelete")) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1359, "The network file server could not delete share %u",
                                   shareId);
  }
  CQiError e = CZelkShareStore().Remove(shareId);
  if (e.IsError()) return e.Push(FXLOC);
  return CQiError::Success();
}

}  // namespace Zelk
