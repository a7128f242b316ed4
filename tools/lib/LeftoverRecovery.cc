#include "tools/lib/LeftoverRecovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "common/RestoreOptionRecords.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/log/LogWriter.h"
#include "platform/runner/JobRecordStore.h"
#include "platform/zelk/ZelkShareStore.h"
#include "sim/lib/PriamRequestHandler.h"
#include "sim/lib/SimCluster.h"
#include "sim/lib/SimClusterFile.h"
#include "sim/lib/SimDockerWorld.h"
#include "tools/lib/JobResultRecords.h"
#include "tools/lib/PointInTimeRecovery.h"
#include "tools/lib/PriamInfoRun.h"
#include "tools/lib/RestoreRecovery.h"
#include "tools/lib/StartRingCheck.h"
#include "tools/lib/TokenRecovery.h"

namespace TqHarness {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPropertiesFileName = "priam.properties";

bool IsRealDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// The restore options of a job description; false when it holds none.
bool RestoreOptionsOf(const TqRunner::JobDescription& description,
                      App::CassandraRestoreOptions& options) {
  if (description.xmlOptions.empty()) return false;
  TMMsg::JobOption job;
  if (job.unserialize(description.xmlOptions) != 0) return false;
  std::optional<TMMsg::RestoreOptions> restore = job.getRestoreOptions();
  if (!restore) return false;
  std::optional<App::DistributedAppsRestoreOptions> apps =
      restore->getDistributedAppsRestoreOptions();
  if (!apps) return false;
  std::optional<App::CassandraRestoreOptions> cassandra = apps->getCassandraRestoreOptions();
  if (!cassandra) return false;
  options = *cassandra;
  return true;
}

}  // namespace

CLeftoverRecovery::CLeftoverRecovery(std::string suiteHome, const CHarnessState& state)
    : suiteHome_(std::move(suiteHome)), state_(state) {}

std::string CLeftoverRecovery::MountFolderOf(int64_t jobId) {
  return "/TqCassandraMountDir" + std::to_string(jobId);
}

std::vector<std::string> CLeftoverRecovery::JobFolders(int64_t jobId) const {
  // A backup's folder "<client>/JobResults/<job>", a restore's
  // "<client>/JobResults/TQ_JobResults/<n>/0/<job>".
  std::vector<std::string> folders;
  const std::string job = std::to_string(jobId);
  std::error_code ec;
  for (auto clientIt = fs::directory_iterator(suiteHome_, ec);
       !ec && clientIt != fs::directory_iterator(); clientIt.increment(ec)) {
    const auto& client = *clientIt;
    const fs::path results = client.path() / "JobResults";
    if (!IsRealDirectory(client.path()) || !IsRealDirectory(results)) continue;
    if (IsRealDirectory(results / job)) folders.push_back((results / job).string());
    std::error_code e;
    for (auto kindIt = fs::directory_iterator(results / "TQ_JobResults", e);
         !e && kindIt != fs::directory_iterator(); kindIt.increment(e)) {
      const auto& kind = *kindIt;
      const fs::path folder = kind.path() / "0" / job;
      if (IsRealDirectory(kind.path()) && IsRealDirectory(folder)) {
        folders.push_back(folder.string());
      }
    }
  }
  return folders;
}

std::vector<CTokenRecovery::NodeLeft> CLeftoverRecovery::TakeoversLeft(int64_t jobId) const {
  return CTokenRecovery::NodesLeft(JobFolders(jobId), state_);
}

CQiError CLeftoverRecovery::Recover(InterruptedJob& job) const {
  RecoverBeforeStarts(job);
  return RecoverStartsAndRest(job);
}

void CLeftoverRecovery::RecoverBeforeStarts(InterruptedJob& job) const {
  const std::vector<std::string> folders = JobFolders(job.jobId);
  // Before a node starts again: a start would load what was placed.
  RecoverPlacedFiles(job);
  // Settings first too: a node started with restore settings live replays.
  CPointInTimeRecovery::Recover(folders, state_, job);
  // A takeover cut short: before its data folders were emptied, the node
  // starts with its own tokens over its own data; once their removal had
  // begun, with the new tokens over none.
  CTokenRecovery::Recover(folders, state_, job);
}

CQiError CLeftoverRecovery::RecoverStartsAndRest(InterruptedJob& job) const {
  const std::vector<std::string> folders = JobFolders(job.jobId);
  StartStoppedNodes(folders, job);
  RemovePropertiesFiles(folders, job);
  RemoveShare(job);

  TqRunner::CJobRecordStore store(suiteHome_ + "/Jobs");
  std::error_code ec;
  if (!fs::exists(store.DescriptionPathOf(job.jobId), ec)) return CQiError();
  TqRunner::JobDescription description;
  CQiError error = store.ReadDescription(job.jobId, description);
  if (error.IsError()) return error;
  RemoveStagingOf(job);
  return CQiError();
}

void CLeftoverRecovery::RemoveStagingOf(InterruptedJob& job) const {
  TqRunner::CJobRecordStore store(suiteHome_ + "/Jobs");
  TqRunner::JobDescription description;
  App::CassandraRestoreOptions options;
  if (store.ReadDescription(job.jobId, description).IsError() || description.jobType != "restore" ||
      !RestoreOptionsOf(description, options)) {
    return;
  }
  // In place the files go straight into the nodes' data folders; stage-free
  // nothing is staged.
  const bool staged = options.getRecover() == 0 || options.getUseSSTableLoader() != 0;
  if (staged && options.getStageFreeRestore() == 0) {
    // What it placed were copies in its staging folder, never live: they
    // go with the folder (the journal's repair removes only files of
    // table folders).
    RemoveStaging(options.getStagingLocation(), job);
  }
}

void CLeftoverRecovery::RecoverPlacedFiles(InterruptedJob& job) const {
  // A file modified before the job started was not placed by it, whatever
  // a journal line says.
  TqRunner::JobDescription description;
  TqRunner::CJobRecordStore store(suiteHome_ + "/Jobs");
  const bool read = !store.ReadDescription(job.jobId, description).IsError();
  const int64_t start = read ? description.startTime : 0;
  // The target nodes a restore onto other nodes starts at their bring-up,
  // before any refresh: one that runs on in the run the journal noted was
  // not started, and what was placed there may lie unloaded.
  std::set<std::string> startedAtBringUp;
  App::CassandraRestoreOptions options;
  if (read && RestoreOptionsOf(description, options) && options.getCrossInstance() != 0) {
    for (const App::CassandraClientMap& entry : options.getNodeMap()) {
      const auto source = entry.getSource();
      const auto target = entry.getTarget();
      if (source && target && source->getClientName() != target->getClientName()) {
        startedAtBringUp.insert(target->getClientName());
      }
    }
  }
  CRestoreRecovery::SRemoved removed;
  CRestoreRecovery::Recover(
      JobFolders(job.jobId), removed, start,
      [this](const std::string& dataDirectory, uint64_t generation) {
        return RunSince(dataDirectory, generation);
      },
      [this, &startedAtBringUp](const std::string& dataDirectory, uint64_t generation) {
        const std::string node = RunsIn(dataDirectory, generation);
        return startedAtBringUp.count(node) != 0 ? node : std::string();
      });
  job.restoreTemporariesRemoved += removed.temporaries;
  job.placedFilesRemoved += removed.placed;
  job.placedFilesNotRemoved += removed.notRemoved;
  job.journalsDamaged.insert(job.journalsDamaged.end(), removed.damaged.begin(),
                             removed.damaged.end());
  for (const auto& kept : removed.keptUnsure) {
    job.placedFilesUnsure.push_back(std::to_string(kept.second) + " SSTable file" +
                                    (kept.second == 1 ? "" : "s") + " it placed on " + kept.first);
  }
  for (const auto& kept : removed.keptStarted) {
    job.placedFilesKept.push_back(std::to_string(kept.second) + " SSTable file" +
                                  (kept.second == 1 ? "" : "s") + " it placed on " + kept.first);
  }
}

void CLeftoverRecovery::RecoverEndedRestore(InterruptedJob& job) const {
  RecoverEndedBeforeStarts(job);
  StartStoppedNodes(job);
}

void CLeftoverRecovery::RecoverEndedBeforeStarts(InterruptedJob& job) const {
  TqRunner::CJobRecordStore store(suiteHome_ + "/Jobs");
  TqRunner::JobDescription description;
  App::CassandraRestoreOptions options;
  if (store.ReadDescription(job.jobId, description).IsError() || description.jobType != "restore" ||
      !RestoreOptionsOf(description, options)) {
    return;
  }
  if (options.getRecover() != 0 && options.getUseSSTableLoader() == 0 &&
      options.getStageFreeRestore() == 0) {
    RecoverPlacedFiles(job);
  }
  // In every mode: the restore settings, restored segments and token
  // takeovers the job left, once nothing placed and never loaded is left.
  const std::vector<std::string> folders = JobFolders(job.jobId);
  CPointInTimeRecovery::Recover(folders, state_, job);
  CTokenRecovery::Recover(folders, state_, job);
}

const HarnessNode* CLeftoverRecovery::OwnerOf(const std::string& dataDirectory,
                                              std::string& clusterFile) const {
  // The node of the data directory, among the home's own nodes: the
  // journal's text is compared, never used as a path.
  auto plain = [](const std::string& path) {
    std::string normal = fs::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
  };
  const HarnessNode* owner = nullptr;
  auto look = [&](const std::vector<HarnessNode>& nodes, const std::string& file) {
    for (const HarnessNode& node : nodes) {
      for (const std::string& own : node.dataDirs) {
        if (owner == nullptr && plain(own) == plain(dataDirectory)) {
          owner = &node;
          clusterFile = file;
        }
      }
    }
  };
  look(state_.nodes, state_.clusterFile);
  for (const HarnessCluster& cluster : state_.clusters) look(cluster.nodes, cluster.clusterFile);
  return owner;
}

std::string CLeftoverRecovery::RunsIn(const std::string& dataDirectory, uint64_t generation) const {
  std::string clusterFile;
  const HarnessNode* owner = OwnerOf(dataDirectory, clusterFile);
  if (owner == nullptr) return std::string();
  TqSim::PriamRequestHandler priam(clusterFile, owner->address);
  const TqSim::SimReply reply = priam.Handle(0, "info", "");
  const CPriamInfoRun run = CPriamInfoRun::Read(reply.status, reply.text);
  return run.kind() == CPriamInfoRun::kRunning && run.generation() == generation ? owner->name
                                                                                 : std::string();
}

std::string CLeftoverRecovery::RunSince(const std::string& dataDirectory,
                                        uint64_t generation) const {
  std::string clusterFile;
  const HarnessNode* owner = OwnerOf(dataDirectory, clusterFile);
  if (owner == nullptr) {
    return dataDirectory +
           ": no node of the home has this data folder, so whether Cassandra started over "
           "it since cannot be told";
  }
  // Cassandra's gossip generation tells its runs apart.
  TqSim::PriamRequestHandler priam(clusterFile, owner->address);
  const TqSim::SimReply reply = priam.Handle(0, "info", "");
  const CPriamInfoRun run = CPriamInfoRun::Read(reply.status, reply.text);
  // Only a node that says it is stopped loads nothing until it starts:
  // whatever a start in between loaded, removing the files before the next
  // start is safe. Any other reply that names no run keeps them.
  if (run.kind() == CPriamInfoRun::kStopped) return std::string();
  if (run.kind() == CPriamInfoRun::kUnknown) {
    return owner->name + ": " + run.why() +
           ", so whether its Cassandra started since cannot be told";
  }
  if (run.generation() == generation) return std::string();
  return owner->name + ": its Cassandra was started after they were placed (gossip generation " +
         (generation == 0 ? std::string("none, as it was stopped") : std::to_string(generation)) +
         ", now " + std::to_string(run.generation()) + "), and that start may have loaded them";
}

void CLeftoverRecovery::StartStoppedNodes(InterruptedJob& job) const {
  StartStoppedNodes(JobFolders(job.jobId), job);
}

void CLeftoverRecovery::StartStoppedNodes(const std::vector<std::string>& folders,
                                          InterruptedJob& job) const {
  // A record lies in a target's work folder, "<...>/<job>/<target>/".
  const std::vector<fs::path> records = CJobResultRecords::Find(folders, kStoppedRecordName);
  // A start loads whatever lies in the node's data folders: while a placed
  // file could not be removed, no node is started.
  const bool keepStopped = notRemoved_ > 0 || job.placedFilesNotRemoved > 0;
  for (const fs::path& record : records) {
    TqSim::SimNode recorded;
    std::string clusterFile;
    const std::string unknown = RecordedNode(record, recorded, clusterFile);
    const std::string node =
        unknown.empty() ? recorded.name : record.parent_path().filename().string();
    if (keepStopped) {
      job.nodesKeptStopped.push_back(node);
      continue;
    }
    // A node left running over its half-emptied data folders was named
    // with its removal; it needs no start.
    if (std::find(job.removalsWhileRunning.begin(), job.removalsWhileRunning.end(), node) !=
            job.removalsWhileRunning.end() &&
        CTokenRecovery::StoppedByRemoval(record.parent_path().string())) {
      continue;
    }
    // A takeover left as it is, with the others of its ring: the start
    // would give the node tokens the ring may not take; its line says why.
    if (std::find(job.takeoverNodesHeld.begin(), job.takeoverNodesHeld.end(), node) !=
        job.takeoverNodesHeld.end()) {
      continue;
    }
    std::string why = unknown;
    if (why.empty() && CTokenRecovery::StoppedByRemoval(record.parent_path().string())) {
      // Over a half-removed data folder it would serve what is left.
      why = "its data folders are not all removed for its token takeover";
    } else if (why.empty() && CTokenRecovery::TakeoverLeft(record.parent_path().string())) {
      why = "its token takeover is neither finished nor undone";
    }
    // A start on a token another node serves puts two running nodes on one
    // range: the node waits until that one no longer holds it.
    if (why.empty()) why = CStartRingCheck::Problem(clusterFile, recorded.confDir);
    if (why.empty()) {
      TqSim::PriamRequestHandler priam(clusterFile, recorded.address);
      const TqSim::SimReply reply = priam.Handle(0, "start", "");
      if (reply.status != 200) {
        why = "start failed (HTTP status " + std::to_string(reply.status) + ": " + reply.text + ")";
      }
    }
    if (!why.empty()) {
      // The record stays: the node is still down.
      job.nodesNotStarted.push_back(node + ": " + why);
      continue;
    }
    job.nodesStarted.push_back(node);
    std::error_code e;
    fs::remove(record, e);
  }
}

std::string CLeftoverRecovery::RecordedNode(const fs::path& record, TqSim::SimNode& node,
                                            std::string& clusterFile) const {
  const std::string configDirectory = CJobResultRecords::FirstLine(record);
  if (configDirectory.empty()) return "the record names no configuration";
  if (CJobResultRecords::FindNode(state_, configDirectory, node, clusterFile)) {
    return std::string();
  }
  return "no node of the home has the configuration " + configDirectory;
}

void CLeftoverRecovery::RemovePropertiesFiles(const std::vector<std::string>& folders,
                                              InterruptedJob& job) const {
  for (const std::string& folder : folders) {
    std::error_code ec;
    // Links to folders are not followed: only the job's own files go.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename() != kPropertiesFileName) continue;
      std::error_code e;
      if (it->symlink_status(e).type() == fs::file_type::directory) continue;
      if (fs::remove(it->path(), e)) ++job.propertiesFilesRemoved;
    }
  }
}

void CLeftoverRecovery::RemoveShare(InterruptedJob& job) const {
  Zelk::CZelkShareStore store(suiteHome_);
  for (const Zelk::SZelkShare& share : store.List()) {
    if (share.jobId != job.jobId) continue;
    // The nodes' mount folder holds links into the share's export: they go
    // first, then the folder when nothing else is in it (the folder is
    // shared by every home of the machine; another's links stay).
    const std::string exportPath = store.ExportPath(share.name);
    const fs::path mount = MountFolderOf(job.jobId);
    if (IsRealDirectory(mount)) {
      std::error_code ec;
      for (auto it = fs::directory_iterator(mount, ec); !ec && it != fs::directory_iterator();
           it.increment(ec)) {
        const auto& entry = *it;
        std::error_code e;
        if (!entry.is_symlink(e)) continue;
        const std::string target = fs::read_symlink(entry.path(), e).string();
        if (!e && target.compare(0, exportPath.size() + 1, exportPath + "/") == 0) {
          fs::remove(entry.path(), e);
        }
      }
      if (::rmdir(mount.c_str()) == 0) ++job.mountFoldersRemoved;
    }
    CQiError error = store.Remove(share.id);
    if (error.IsError()) {
      TQLOG(-1, "The share %s of job %lld could not be removed: %s", share.name.c_str(),
            static_cast<long long>(job.jobId), error.AsString().c_str());
      continue;
    }
    ++job.sharesRemoved;
  }
}

void CLeftoverRecovery::RemoveStaging(const std::string& stagingLocation,
                                      InterruptedJob& job) const {
  // The restore stages into "<location>/<job>" (the coordinator's rule).
  if (stagingLocation.empty() || stagingLocation[0] != '/') return;
  const std::string staged = (fs::path(stagingLocation) / std::to_string(job.jobId)).string();
  // Nodes in containers stage inside them: each such node's folder is
  // where the host sees it through its container's mounts; any other node
  // (of any cluster of the home) stages on the host.
  std::set<std::string> folders;
  TqSim::SimDockerWorld world;
  std::string error;
  const bool inContainers = !state_.dockerWorld.empty() && world.Load(state_.dockerWorld, error);
  const auto add = [&](const std::vector<HarnessNode>& nodes) {
    for (const HarnessNode& node : nodes) {
      const TqSim::SimDockerContainer* container =
          inContainers ? world.Mounting(node.confDir) : nullptr;
      std::string host = staged;
      // A path no mount of its container holds is not on the host.
      if (container == nullptr || TqSim::SimDockerWorld::HostPath(*container, staged, host)) {
        folders.insert(host);
      }
    }
  };
  add(state_.nodes);
  for (const HarnessCluster& cluster : state_.clusters) add(cluster.nodes);
  for (const std::string& one : folders) {
    const fs::path folder(one);
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(folder, ec).type();
    if (type == fs::file_type::not_found || type == fs::file_type::none) continue;
    // A link there is not the job's folder: it is left as it is.
    if (type != fs::file_type::directory) continue;
    fs::remove_all(folder, ec);
    if (ec) {
      TQLOG(-1, "The staging folder %s of job %lld could not be removed: %s", folder.c_str(),
            static_cast<long long>(job.jobId), ec.message().c_str());
      continue;
    }
    ++job.stagingFoldersRemoved;
  }
}

}  // namespace TqHarness
