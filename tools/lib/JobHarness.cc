/*
 * Binds a harness home folder to the process-wide registry, the suite home and the environment,
 * then makes simulated clusters in it, registers them, and runs backup and restore jobs against
 * them. Open or OpenForReading comes first: each makes home_ absolute, saves the registry file in
 * use, points the registry and suite home at this home and loads state_. Close, also run by the
 * destructor, undoes those changes. CreateCluster and then Register fill state_, which is saved to
 * the home after each change. BaseSpec, MakeSpec and MakeRestoreSpec build job specs from state_,
 * and Run hands them to CJobRunner and advances the job number. Jobs, ReadJob, Verify and
 * CollectTotals read what jobs left under the suite home.
 */
#include "tools/lib/JobHarness.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/app/SuiteRegistration.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/index/StoreDataStream.h"
#include "platform/runner/JobRecordStore.h"
#include "platform/runner/JobRunner.h"
#include "platform/suite/ClientContext.h"
#include "platform/suite/PlatformInfo.h"
#include "sim/lib/SimClusterFile.h"
#include "sim/lib/SimDockerWorld.h"
#include "tools/lib/ClusterDataChange.h"
#include "tools/lib/HomeLock.h"
#include "tools/lib/JobVerifier.h"

namespace TqHarness {

namespace fs = std::filesystem;

namespace {

// The names of this process's effective user and group; false when either
// has no name.
bool CurrentOwner(std::string& user, std::string& group) {
  // One buffer serves both lookups, so the user name must be copied out before the group lookup
  // reuses the buffer.
  std::vector<char> buffer(16384);
  struct passwd pw;
  struct passwd* pwFound = nullptr;
  // getpwuid_r returns 0 with a null result when the uid has no entry, so both a failed call and a
  // missing entry give false.
  if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &pwFound) != 0 || !pwFound) {
    return false;
  }
  // Copied here because getgrgid_r below overwrites the buffer that pw_name points into.
  user = pw.pw_name;
  struct group gr;
  struct group* grFound = nullptr;
  if (getgrgid_r(getegid(), &gr, buffer.data(), buffer.size(), &grFound) != 0 || !grFound) {
    return false;
  }
  group = gr.gr_name;
  return true;
}

}  // namespace

// The home may be relative here; Open and OpenForReading turn it into a normalized absolute path.
CJobHarness::CJobHarness(std::string home, HarnessPaths paths)
    : home_(std::move(home)), paths_(std::move(paths)) {}

// Close returns at once unless a successful or partial open set open_, so destroying an unopened
// harness changes nothing.
CJobHarness::~CJobHarness() { Close(); }

CQiError CJobHarness::Open() {
  std::error_code ec;
  // Once one creation fails, ec stays set and the rest are skipped, so the first failure's code is
  // the one reported.
  for (const std::string& dir : {home_ + "/base", SuiteHome()}) {
    if (!ec) fs::create_directories(dir, ec);
  }
  if (ec) {
    return FXErrorUtil::ErrorErrNo(FXLOC, ec.value(), "Cannot create the harness home %s",
                                   home_.c_str());
  }
  // Resolved against the current directory after the folders exist, so every later path built from
  // home_ is absolute.
  const fs::path absolute = fs::absolute(home_, ec);
  if (ec) {
    return FXErrorUtil::ErrorErrNo(FXLOC, ec.value(), "Cannot resolve the home %s", home_.c_str());
  }
  // lexically_normal keeps a trailing separator: "work/./h/" run from "/x" becomes "/x/work/h/".
  // Popping the slash makes home_ + "/registry" come out as "/x/work/h/registry", with no double
  // slash.
  home_ = absolute.lexically_normal().string();
  if (!home_.empty() && home_.back() == '/') home_.pop_back();
  // Taken before SetFile switches files, so that Close can go back to the registry in use before
  // this harness.
  savedRegistry_ = CRegistry::Instance().GetFile();
  CClientContext::SetSuiteHome(SuiteHome());
  if (!CRegistry::Instance().SetFile(home_ + "/registry")) {
    return FXErrorUtil::ErrorWin32(FXLOC, 13, "Cannot read the registry %s/registry",
                                   home_.c_str());
  }
  // From here on Close restores the saved registry and suite home, even when a later step below
  // returns an error.
  open_ = true;
  CRegistry& registry = CRegistry::Instance();
  // An empty priamCommand writes nothing, so any value the home's registry already holds is kept.
  if (!registry.Set("Base", "dBASEHOME", home_ + "/base") ||
      (!paths_.priamCommand.empty() &&
       !registry.Set("Cassandra", "sPriamCommand", paths_.priamCommand))) {
    return FXErrorUtil::ErrorWin32(FXLOC, 29, "Cannot write the registry %s/registry",
                                   home_.c_str());
  }
  {
    // Restored files are given to the user and group the nodes run as; the
    // simulated nodes' files belong to this process's user, and a machine
    // need not have a "cassandra" user. A value set in the home stays.
    std::string user, group;
    // Short-circuits: the owner is looked up only when the home has no sCassOSUser yet. If the
    // lookup fails, nothing is written and Open goes on without an error.
    if (!registry.Get("Cassandra", "sCassOSUser", user) && CurrentOwner(user, group) &&
        (!registry.Set("Cassandra", "sCassOSUser", user) ||
         !registry.Set("Cassandra", "sCassOSGroup", group))) {
      return FXErrorUtil::ErrorWin32(FXLOC, 29, "Cannot write the registry %s/registry",
                                     home_.c_str());
    }
  }
  // Loaded only after the registry points at this home. UseDockerWorld below needs
  // state_.dockerWorld, so the state must be loaded first.
  CQiError error = state_.Load(home_);
  if (error.IsError()) return error;
  UseDockerWorld();
  return CQiError();
}

// Opens an existing home without creating folders or writing the registry. It fails unless the
// home's state names a cluster.
CQiError CJobHarness::OpenForReading() {
  std::error_code ec;
  // Nothing is created here, so a missing folder is an error instead of a new, empty home.
  if (!fs::is_directory(home_, ec)) {
    return FXErrorUtil::ErrorWin32(FXLOC, 2, "There is no tqcass home at %s", home_.c_str());
  }
  const fs::path absolute = fs::absolute(home_, ec);
  if (ec) {
    return FXErrorUtil::ErrorErrNo(FXLOC, ec.value(), "Cannot resolve the home %s", home_.c_str());
  }
  home_ = absolute.lexically_normal().string();
  if (!home_.empty() && home_.back() == '/') home_.pop_back();
  savedRegistry_ = CRegistry::Instance().GetFile();
  CClientContext::SetSuiteHome(SuiteHome());
  // Set before the registry switch, so that Close puts the previous registry and suite home back
  // even if reading the registry fails.
  open_ = true;
  // The registry is read, never written: its file may not be writable.
  if (!CRegistry::Instance().SetFile(home_ + "/registry")) {
    return FXErrorUtil::ErrorWin32(FXLOC, 13, "Cannot read the registry %s/registry",
                                   home_.c_str());
  }
  CQiError error = state_.Load(home_);
  if (error.IsError()) return error;
  // A folder no cluster was made in is no home to read, as it is none to
  // change: a mistyped --home would otherwise list no jobs and succeed.
  if (!state_.HasCluster()) {
    // A state file that exists but names no cluster is reported as unreadable; only a home with no
    // state file gets the hint to make a cluster.
    if (fs::exists(CHarnessState::PathIn(home_), ec)) {
      return FXErrorUtil::ErrorWin32(FXLOC, 13, "Cannot read the home's state %s",
                                     CHarnessState::PathIn(home_).c_str());
    }
    return FXErrorUtil::ErrorWin32(
        FXLOC, 2, "%s has no cluster yet; make one with \"tqcass cluster\"", home_.c_str());
  }
  return CQiError();
}

namespace {

// Returns nullopt for an unset variable rather than an empty string, so that SetEnv can later
// restore "unset" exactly.
std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// With nullopt the variable is removed, which undoes a GetEnv that found it unset.
void SetEnv(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

// Does nothing without a docker directory, so PATH and the world variable are touched only when
// one was given.
void CJobHarness::UseDockerWorld() {
  if (paths_.dockerDirectory.empty()) return;
  // Only the first call saves the originals. A later call, such as the one from CreateCluster
  // after Open, would otherwise save the PATH this method already changed, and Close could not
  // restore it.
  if (!dockerSet_) {
    savedPath_ = GetEnv("PATH");
    savedDockerWorld_ = GetEnv(TqSim::SimDockerWorld::kWorldEnv);
    // The docker directory goes first, so its commands win the lookup. With a docker directory
    // "/opt/d" and PATH "/usr/bin", PATH becomes "/opt/d:/usr/bin"; with PATH unset it becomes
    // "/opt/d:/usr/bin:/bin".
    SetEnv("PATH", paths_.dockerDirectory + ":" + savedPath_.value_or("/usr/bin:/bin"));
    dockerSet_ = true;
  }
  // Set on every call because CreateCluster can change state_.dockerWorld after Open. An empty
  // world removes the variable.
  SetEnv(TqSim::SimDockerWorld::kWorldEnv, state_.dockerWorld.empty()
                                               ? std::nullopt
                                               : std::optional<std::string>(state_.dockerWorld));
}

// Clearing open_ first makes a second Close, such as the destructor's after an explicit one, a
// no-op.
void CJobHarness::Close() {
  if (!open_) return;
  open_ = false;
  if (dockerSet_) {
    SetEnv("PATH", savedPath_);
    SetEnv(TqSim::SimDockerWorld::kWorldEnv, savedDockerWorld_);
    dockerSet_ = false;
  }
  CClientContext::SetSuiteHome("");
  // An empty saved path means no registry file was in use, so the values this home loaded are also
  // dropped from memory.
  if (savedRegistry_.empty()) {
    CRegistry::Instance().ClearMemory();
    CRegistry::Instance().SetFile("");
  } else {
    CRegistry::Instance().SetFile(savedRegistry_);
  }
}

CQiError CJobHarness::NeedCluster() const {
  if (!state_.HasCluster()) {
    return FXErrorUtil::ErrorWin32(
        FXLOC, 2, "%s has no cluster yet; make one with \"tqcass cluster\"", home_.c_str());
  }
  return CQiError();
}

// Checks for a cluster first, so a home without one is asked to make a cluster before being asked
// to register it.
CQiError CJobHarness::NeedRegistered() const {
  CQiError error = NeedCluster();
  if (error.IsError()) return error;
  if (!state_.Registered()) {
    return FXErrorUtil::ErrorWin32(
        FXLOC, 2, "The cluster of %s is not registered yet; register it with \"tqcass register\"",
        home_.c_str());
  }
  return CQiError();
}

namespace {

// The harness's record of a node the cluster fixture made (its container
// archive folder aside, which only the harness's own cluster keeps).
HarnessNode HarnessNodeOf(const TqSim::FixtureNode& node) {
  // Copies every field the fixture gives except containerArchiveDir, which the first CreateCluster
  // adds for the primary cluster alone.
  HarnessNode n;
  n.name = node.name;
  n.address = node.address;
  n.dataCenter = node.dataCenter;
  n.confDir = node.confDir;
  n.dataDirs = node.dataDirs;
  n.commitLogArchiveDir = node.commitLogArchiveDir;
  return n;
}

}  // namespace

// The first factor is widened to 64 bits so the SSTable count is multiplied in 64 bits. Example: 3
// nodes, 2 keyspaces, 4 tables, 5 SSTables per table and 1 data directory give 120 SSTables, each
// counted at sstableSize plus kSSTableOverhead. Each node then adds kNodeOverhead plus its
// commit-log segments times the segment size.
uint64_t CJobHarness::ClusterBytes(const TqSim::FixtureOptions& options) {
  const uint64_t sstables = static_cast<uint64_t>(options.nodes) * options.keyspaces *
                            options.tablesPerKeyspace * options.sstablesPerTable *
                            options.dataDirsPerNode;
  return sstables * (options.sstableSize + kSSTableOverhead) +
         static_cast<uint64_t>(options.nodes) *
             (kNodeOverhead + options.commitLogSegments * options.commitLogSegmentSize);
}

CQiError CJobHarness::ReclaimClusterFolder(const std::string& folder) {
  // The home's lock keeps other runs out, and its state names no cluster
  // here: what the folder holds is the part of a cluster a run generated
  // before it was stopped, never recorded, so never used.
  reclaimed_.clear();
  std::error_code ec;
  // symlink_status makes a dangling link count as present; remove_all then removes the link
  // itself, not its target.
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) return CQiError();
  std::filesystem::remove_all(folder, ec);
  if (ec) {
    return FXErrorUtil::ErrorWin32(FXLOC, 5,
                                   "Cannot remove %s, left by a cluster run that was stopped: %s",
                                   folder.c_str(), ec.message().c_str());
  }
  // Set only after the removal succeeded.
  reclaimed_ = folder;
  return CQiError();
}

CQiError CJobHarness::CreateCluster(const TqSim::FixtureOptions& options) {
  // The first cluster is made once; further ones go through the named overload.
  if (state_.HasCluster()) {
    return FXErrorUtil::ErrorWin32(FXLOC, 183, "%s has a cluster already (%s)", home_.c_str(),
                                   state_.clusterFile.c_str());
  }
  // Leftovers are removed before free space is measured, so their bytes count as free.
  CQiError space = ReclaimClusterFolder(home_ + "/cluster");
  if (space.IsError()) return space;
  space = CheckFreeSpace(ClusterBytes(options), "the cluster");
  if (space.IsError()) return space;
  TqSim::FixtureResult fixture;
  std::string error;
  if (!TqSim::ClusterFixture::Generate(home_ + "/cluster", options, fixture, error)) {
    return FXErrorUtil::ErrorWin32(FXLOC, 13, "Cannot generate the cluster: %s", error.c_str());
  }
  // state_ is filled only after Generate succeeded, so a failed generation leaves the home without
  // a cluster.
  state_.clusterRoot = fixture.root;
  state_.clusterFile = fixture.clusterFile;
  state_.clusterName = options.clusterName;
  state_.dockerWorld = fixture.dockerWorld;
  state_.nodes.clear();
  for (const auto& node : fixture.nodes) {
    HarnessNode n = HarnessNodeOf(node);
    // Only the primary cluster keeps the container archive folder; RegisterCluster reads it when a
    // docker world is in use.
    n.containerArchiveDir = node.containerArchiveDir;
    state_.nodes.push_back(n);
  }
  // Called again because the fixture may have produced a docker world that Open could not yet
  // know.
  UseDockerWorld();
  // Only the "dse" flavour with at least one node writes the key, and it points at the first
  // node's conf directory.
  if (options.flavour == "dse" && !state_.nodes.empty() &&
      !CRegistry::Instance().Set("Cassandra", "sCassandraDSEyamlFile",
                                 state_.nodes.front().confDir + "/dse.yaml")) {
    // Where a DSE node keeps its system keys: the backup stores them with
    // the encrypted tables' views.
    return FXErrorUtil::ErrorWin32(FXLOC, 29, "Cannot write the registry %s/registry",
                                   home_.c_str());
  }
  // Saved last. If the registry write above fails, the generated folder stays unrecorded, and the
  // next CreateCluster reclaims it.
  return state_.Save(home_);
}

// Adds a further named cluster beside the primary one. It is generated under clusters/<name> and
// recorded in state_.clusters.
CQiError CJobHarness::CreateCluster(const TqSim::FixtureOptions& given, const std::string& name) {
  if (!state_.HasCluster()) {
    return FXErrorUtil::ErrorWin32(
        FXLOC, 2, "%s has no cluster yet; make its first one with \"tqcass cluster\"",
        home_.c_str());
  }
  // The name must be 1 to 48 characters from the set below and must not start with "-". For
  // example, "east_2" passes, while "-east" and "a.b" are refused.
  if (name.empty() || name.size() > 48 ||
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                             "0123456789_-") != std::string::npos ||
      name[0] == '-') {
    return FXErrorUtil::ErrorWin32(FXLOC, 87,
                                   "Cannot name a cluster \"%s\": use 1 to 48 letters, digits, "
                                   "\"_\" and \"-\" (not first)",
                                   name.c_str());
  }
  HarnessCluster existing;
  if (state_.FindCluster(name, existing)) {
    return FXErrorUtil::ErrorWin32(FXLOC, 183, "%s has a cluster named %s already", home_.c_str(),
                                   name.c_str());
  }
  if (given.docker) {
    return FXErrorUtil::ErrorWin32(FXLOC, 50,
                                   "A further cluster cannot run in containers: the docker "
                                   "stand-in serves the first cluster's containers only");
  }
  // The network number is the count of further clusters plus one: the first named cluster gets 1
  // and the next gets 2. It is capped at 255.
  const int network = static_cast<int>(state_.clusters.size()) + 1;
  if (network > 255) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "%s has as many clusters as addresses allow",
                                   home_.c_str());
  }
  TqSim::FixtureOptions options = given;
  options.clusterName = name;
  options.nodePrefix = name + "-node";
  options.addressNetwork = network;
  // The seed is shifted by the network number: a given seed of 7 on network 2 becomes 9.
  options.seed = given.seed + static_cast<uint64_t>(network);
  CQiError space = ReclaimClusterFolder(home_ + "/clusters/" + name);
  if (space.IsError()) return space;
  space = CheckFreeSpace(ClusterBytes(options), "the cluster");
  if (space.IsError()) return space;
  TqSim::FixtureResult fixture;
  std::string error;
  if (!TqSim::ClusterFixture::Generate(home_ + "/clusters/" + name, options, fixture, error)) {
    return FXErrorUtil::ErrorWin32(FXLOC, 13, "Cannot generate the cluster %s: %s", name.c_str(),
                                   error.c_str());
  }
  HarnessCluster cluster;
  cluster.name = name;
  cluster.clusterRoot = fixture.root;
  cluster.clusterFile = fixture.clusterFile;
  for (const auto& node : fixture.nodes) {
    cluster.nodes.push_back(HarnessNodeOf(node));
  }
  // Appended only after generation succeeded, then saved with the rest of the state.
  state_.clusters.push_back(cluster);
  return state_.Save(home_);
}

CQiError CJobHarness::Register(const RegisterOptions& options) {
  CQiError error = NeedCluster();
  if (error.IsError()) return error;
  if (state_.Registered()) {
    return FXErrorUtil::ErrorWin32(FXLOC, 183, "The cluster of %s is registered already",
                                   home_.c_str());
  }
  // A copy is registered, and state_ takes its results only on success. A refused registration
  // therefore leaves the home unregistered and can be retried.
  HarnessCluster cluster = state_.Primary();
  cluster.coordinatorClient = kCoordinatorClient;
  // The primary cluster uses backup set 1, which is also the set that BaseSpec puts into every job
  // spec.
  error = RegisterCluster(cluster, options, state_.dockerWorld, kInstanceName, 1);
  if (error.IsError()) return error;
  state_.nodes = cluster.nodes;
  state_.coordinatorClient = cluster.coordinatorClient;
  state_.coordinatorClientId = cluster.coordinatorClientId;
  state_.instanceId = cluster.instanceId;
  state_.subclientId = cluster.subclientId;
  return state_.Save(home_);
}

CQiError CJobHarness::Register(const RegisterOptions& options, const std::string& name) {
  HarnessCluster* cluster = state_.FurtherCluster(name);
  if (cluster == nullptr) {
    // A name that matches the primary cluster goes to the primary overload, so "register --name"
    // works for both kinds of cluster.
    if (state_.HasCluster() && name == state_.clusterName) return Register(options);
    return FXErrorUtil::ErrorWin32(FXLOC, 2,
                                   "%s has no cluster named %s; make it with \"tqcass cluster "
                                   "--name %s\"",
                                   home_.c_str(), name.c_str(), name.c_str());
  }
  if (cluster->Registered()) {
    return FXErrorUtil::ErrorWin32(FXLOC, 183, "The cluster %s of %s is registered already",
                                   name.c_str(), home_.c_str());
  }
  // The number is the cluster's index in state_.clusters plus 2, because the primary cluster uses
  // 1. The first further cluster thus gets "2", giving client "cluster2", instance "cassandra2"
  // and backup set 2.
  const std::string number = std::to_string(cluster - state_.clusters.data() + 2);
  // Registered on a copy and written back only after RegisterCluster succeeds.
  HarnessCluster registered = *cluster;
  registered.coordinatorClient = "cluster" + number;
  // Each instance's subclients form a backup set of their own.
  CQiError error = RegisterCluster(registered, options, "", "cassandra" + number,
                                   static_cast<uint64_t>(std::stoull(number)));
  if (error.IsError()) return error;
  *cluster = registered;
  return state_.Save(home_);
}

CQiError CJobHarness::RegisterCluster(HarnessCluster& cluster, const RegisterOptions& options,
                                      const std::string& dockerWorld,
                                      const std::string& instanceName, uint64_t backupSetId) {
  // Checked before anything is registered, so that a refused registration
  // can be tried again.
  std::string folder = options.archiveDirectory;
  // An explicit folder wins. Otherwise a docker world uses the first node's container archive, and
  // a single node uses its own commit-log archive. Several nodes without containers are refused
  // here, before any client is registered.
  if (options.commitLogBackup && folder.empty()) {
    if (!dockerWorld.empty()) {
      folder = cluster.nodes.front().containerArchiveDir;
    } else if (cluster.nodes.size() == 1) {
      folder = cluster.nodes.front().commitLogArchiveDir;
    } else {
      return FXErrorUtil::ErrorWin32(
          FXLOC, 87,
          "The nodes of a cluster without containers share no commit-log archive folder; "
          "name one");
    }
  }
  CSuiteRegistration registration;
  uint64_t clusterClient = 0;
  // The coordinator client is registered with no addresses; each node below is registered with its
  // own address.
  CQiError error = registration.registerClient(
      cluster.coordinatorClient, cluster.coordinatorClient + ".sim", {}, clusterClient);
  if (error.IsError()) return error;
  for (auto& node : cluster.nodes) {
    // Reset before registerClient fills it. On a failure, the nodes already done keep their new
    // ids in the caller's copy.
    node.clientId = 0;
    error =
        registration.registerClient(node.name, node.name + ".sim", {node.address}, node.clientId);
    if (error.IsError()) return error;
  }
  SInstanceSettings instance;
  instance.name = instanceName;
  instance.clientId = clusterClient;
  instance.cassandraConfigFile = cluster.nodes.front().confDir + "/cassandra.yaml";
  instance.javaHome = "/usr/lib/jvm/java-11";
  instance.gatewayHost = cluster.nodes.front().address;
  instance.clusterName = cluster.name;
  if (options.commitLogBackup) {
    instance.enableCommitLogBackup = true;
    instance.archiveLogPath = folder;
    // With no archive command given, "/bin/cp" is used.
    instance.archiveCommand = options.archiveCommand.empty() ? "/bin/cp" : options.archiveCommand;
  }
  for (const auto& node : cluster.nodes) {
    SNodeSettings stored;
    stored.address = node.address;
    stored.clientId = node.clientId;
    stored.configDirectory = node.confDir;
    for (const std::string& dir : node.dataDirs) {
      // Checked before the join, where a ";" would split the directory.
      error = CSuiteRegistration::CheckDataDirectory(dir, node.name);
      if (error.IsError()) return error;
      // Directories are joined with ";": "/d1" and "/d2" become "/d1;/d2".
      stored.dataDirectories += (stored.dataDirectories.empty() ? "" : ";") + dir;
    }
    instance.nodes.push_back(stored);
  }
  uint64_t instanceId = 0;
  error = registration.registerInstance(instance, instanceId);
  if (error.IsError()) return error;
  SSubclientSettings subclient;
  subclient.name = kSubclientName;
  subclient.instanceId = instanceId;
  subclient.isDefault = true;
  subclient.backupSetId = backupSetId;
  subclient.maxStreams = options.maxStreams;
  uint64_t subclientId = 0;
  error = registration.registerSubclient(subclient, subclientId);
  if (error.IsError()) return error;
  // The coordinator, instance and subclient ids are stored only after every registration step
  // succeeded.
  cluster.coordinatorClientId = clusterClient;
  cluster.instanceId = instanceId;
  cluster.subclientId = subclientId;
  return CQiError();
}

// Builds a backup spec without checking registration; RunBackup checks before calling it.
TqRunner::JobSpec CJobHarness::MakeSpec(const BackupRequest& request) const {
  TqRunner::JobSpec spec = BaseSpec();
  spec.jobType = "backup";
  spec.phases = {"scan", "backup", "postop"};
  spec.backupLevel = request.level;
  spec.commitLogJob = request.commitLog;
  spec.numberOfStreams = request.numberOfStreams;
  spec.observer = request.observer;
  return spec;
}

// Fills spec and also writes the restore's job description into spec.recordsDirectory before the
// job runs. A failed write returns the error, with spec already filled.
CQiError CJobHarness::MakeRestoreSpec(const RestoreRequest& request,
                                      TqRunner::JobSpec& spec) const {
  CQiError error = NeedRegistered();
  if (error.IsError()) return error;
  spec = BaseSpec();
  spec.jobType = "restore";
  spec.phases = request.phases;
  spec.numberOfStreams = request.numberOfStreams;
  spec.restoreDestination = request.destination;
  spec.observer = request.observer;

  TqRunner::JobDescription description;
  description.jobId = spec.jobId;
  description.jobType = spec.jobType;
  // The start time is the moment the description is built, in seconds since the epoch.
  description.startTime = static_cast<int64_t>(std::time(nullptr));
  description.ombrelId = spec.ombrelId;
  description.clientName = spec.coordinatorClient.clientName;
  description.sourceInstanceId = state_.instanceId;
  description.destInstanceId = state_.instanceId;
  description.sourceAppType = kAppType;
  description.sourceClientId = state_.coordinatorClientId;
  description.backupSetId = spec.backupSetId;
  description.subclientId = static_cast<int64_t>(state_.subclientId);
  description.fromTime = request.fromTime;
  description.toTime = request.toTime;
  description.pathList1 = request.paths;
  // With no paths given, the whole cluster is restored: a cluster named "main" gives the path
  // "/main".
  if (description.pathList1.empty()) description.pathList1.push_back("/" + state_.clusterName);
  description.pathList2 = request.filterPaths;
  // A target cluster must exist and be registered. Source and destination default to the primary's
  // instance.
  if (!request.targetCluster.empty()) {
    HarnessCluster target;
    if (!state_.FindCluster(request.targetCluster, target)) {
      return FXErrorUtil::ErrorWin32(FXLOC, 2, "%s has no cluster named %s", home_.c_str(),
                                     request.targetCluster.c_str());
    }
    if (!target.Registered()) {
      return FXErrorUtil::ErrorWin32(
          FXLOC, 2,
          "The cluster %s is not registered yet; register it with \"tqcass register "
          "--cluster %s\"",
          target.name.c_str(), target.name.c_str());
    }
    description.destInstanceId = target.instanceId;
    // Only a target with its own instance takes over the coordinator client. Its node clients are
    // added to the spec's list.
    if (target.instanceId != state_.instanceId) {
      spec.coordinatorClient = {target.coordinatorClient,
                                static_cast<uint32_t>(target.coordinatorClientId),
                                target.coordinatorClient + ".sim", 0};
      description.clientName = target.coordinatorClient;
      for (const auto& node : target.nodes) {
        spec.nodeClients.push_back(
            {node.name, static_cast<uint32_t>(node.clientId), node.name + ".sim", 0});
      }
    }
  }
  description.xmlOptions = request.jobOptionsXml;
  error = TqRunner::CJobRecordStore(spec.recordsDirectory).WriteDescription(description);
  // Push adds this location to the error returned by the record store.
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

CQiError CJobHarness::RunRestore(const RestoreRequest& request, TqRunner::JobResult& result) {
  TqRunner::JobSpec spec;
  CQiError error = MakeRestoreSpec(request, spec);
  if (error.IsError()) return error;
  return Run(spec, result);
}

// The job id is the next unused number, but nothing is reserved here; Run advances nextJobId when
// it starts the job.
TqRunner::JobSpec CJobHarness::BaseSpec() const {
  TqRunner::JobSpec spec;
  spec.jobId = state_.nextJobId;
  spec.pluginPath = paths_.pluginPath;
  spec.ombrelId = kOmbrelId;
  spec.applicationId = static_cast<uint32_t>(state_.subclientId);
  spec.instanceId = state_.instanceId;
  // Matches the backup set 1 that Register gives the primary cluster's subclient.
  spec.backupSetId = 1;  // registered subclients belong to backup set 1
  spec.appType = kAppType;
  spec.mediaAgent = "MA1";
  spec.coordinatorClient = {state_.coordinatorClient,
                            static_cast<uint32_t>(state_.coordinatorClientId),
                            state_.coordinatorClient + ".sim", 0};
  for (const auto& node : state_.nodes) {
    spec.nodeClients.push_back(
        {node.name, static_cast<uint32_t>(node.clientId), node.name + ".sim", 0});
  }
  // Polls every 10 ms, allows 10 minutes per phase and waits 30 seconds when stopping.
  spec.limits.pollInterval = std::chrono::milliseconds(10);
  spec.limits.phaseTimeout = std::chrono::minutes(10);
  spec.limits.stopGrace = std::chrono::seconds(30);
  return spec;
}

// Each stream the factory opens is a CStoreDataStream under the suite home, tagged with the job's
// ids.
TqRunner::StreamFactory CJobHarness::StoreStreams(const TqRunner::JobSpec& spec) const {
  SStreamJob base;
  base.jobId = spec.jobId;
  base.ombrelId = spec.ombrelId;
  base.instanceId = spec.instanceId;
  base.backupsetId = spec.backupSetId;
  base.subclientId = spec.applicationId;
  base.appType = spec.appType;
  base.kind = spec.jobType;
  base.level = spec.backupLevel;
  std::map<std::string, uint64_t> clientIds;
  for (const auto& client : spec.nodeClients) clientIds[client.clientName] = client.clientId;
  const std::string home = SuiteHome();
  // The lambda holds copies of base, clientIds and home and no pointer to the harness.
  return [base, clientIds, home](const std::string& clientName, int streamNumber) {
    SStreamJob job = base;
    job.clientName = clientName;
    auto it = clientIds.find(clientName);
    // A client missing from nodeClients, such as the coordinator, gets client id 0.
    job.clientId = it == clientIds.end() ? 0 : it->second;
    job.streamNumber = streamNumber;
    job.commitBatch = CJobHarness::kCommitBatch;
    return boost::shared_ptr<OBJECTOPSAPI::IDataStream>(new CStoreDataStream(job, home));
  };
}

CQiError CJobHarness::Run(TqRunner::JobSpec spec, TqRunner::JobResult& result) {
  CQiError error = NeedRegistered();
  if (error.IsError()) {
    // The file named by endRecordRoom is removed on each early refusal, so a refused job leaves no
    // held room behind.
    if (!spec.endRecordRoom.empty()) ::unlink(spec.endRecordRoom.c_str());
    return error;
  }
  // A job id of 0 asks for the next unused number.
  if (spec.jobId == 0) {
    spec.jobId = state_.nextJobId;
  }
  // A job refused for want of room takes no job number.
  if (spec.writeRecord && spec.endRecordRoom.empty()) {
    error = HoldEndRecordRoom(spec);
    if (error.IsError()) return error;
  }
  // nextJobId only moves forward. With nextJobId at 10, job 12 sets it to 13, while job 5 leaves
  // it at 10.
  if (spec.jobId >= state_.nextJobId) {
    state_.nextJobId = spec.jobId + 1;
    // A save error is held and checked below, after the stream factory is set, and it skips
    // RecordStart.
    error = state_.Save(home_);
  }
  if (!spec.streamFactory) spec.streamFactory = StoreStreams(spec);
  if (!error.IsError() && spec.writeRecord) error = RecordStart(spec);
  if (error.IsError()) {
    if (!spec.endRecordRoom.empty()) ::unlink(spec.endRecordRoom.c_str());
    return error;
  }
  // Copied because spec is moved into the runner on the next line.
  const std::string room = spec.endRecordRoom;
  result = TqRunner::CJobRunner(std::move(spec)).Run();
  // The room is released after the job, however it ended.
  if (!room.empty()) ::unlink(room.c_str());
  // A non-empty runner error becomes the returned error, while result still holds what the runner
  // reported.
  if (!result.error.empty()) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1064, "Job %lld could not run: %s",
                                   static_cast<long long>(result.jobId), result.error.c_str());
  }
  return CQiError();
}

// Checks registration first so that MakeSpec never builds a spec for an unregistered home; Run
// checks it again.
CQiError CJobHarness::RunBackup(const BackupRequest& request, TqRunner::JobResult& result) {
  CQiError error = NeedRegistered();
  if (error.IsError()) return error;
  return Run(MakeSpec(request), result);
}

// Loads the cluster file, applies edit to it and saves it back. edit runs only after a successful
// load, and the load or save message comes back in text.
CQiError CJobHarness::EditCluster(const std::function<void(TqSim::SimCluster&)>& edit) {
  CQiError error = NeedCluster();
  if (error.IsError()) return error;
  TqSim::SimClusterFile file(state_.clusterFile);
  TqSim::SimCluster cluster;
  std::string text;
  if (!file.Load(cluster, text)) return FXErrorUtil::ErrorWin32(FXLOC, 13, "%s", text.c_str());
  edit(cluster);
  if (!file.Save(cluster, text)) return FXErrorUtil::ErrorWin32(FXLOC, 29, "%s", text.c_str());
  return CQiError();
}

// Before adding data, estimates the bytes needed: every table on every node gets perTable SSTables
// of dataSize plus overhead. Example: 2 keyspaces of 3 tables on 4 nodes with perTable 2 gives 48
// SSTables.
CQiError CJobHarness::ChangeData(int perTable, uint64_t dataSize, int& added) {
  CQiError error = NeedCluster();
  if (error.IsError()) return error;
  {
    TqSim::SimClusterFile file(state_.clusterFile);
    TqSim::SimCluster cluster;
    std::string text;
    if (!file.Load(cluster, text)) return FXErrorUtil::ErrorWin32(FXLOC, 13, "%s", text.c_str());
    uint64_t tables = 0;
    for (const auto& keyspace : cluster.keyspaces) tables += keyspace.tables.size();
    tables *= cluster.nodes.size();
    error = CheckFreeSpace(tables * static_cast<uint64_t>(perTable) * (dataSize + kSSTableOverhead),
                           "the new SSTables");
    if (error.IsError()) return error;
  }
  // The change counter goes up before the call, so each call passes a number that no earlier
  // change used.
  ++state_.changes;
  error = CClusterDataChange::AddSSTables(state_.clusterFile, perTable, dataSize, state_.changes,
                                          added);
  if (error.IsError()) return error;
  return state_.Save(home_);
}

// Lists the job ids recorded under the suite home's Jobs folder; ReadJob reads one of them from
// the same place.
std::vector<int64_t> CJobHarness::Jobs() const {
  return TqRunner::CJobRecordStore(SuiteHome() + "/Jobs").List();
}

CQiError CJobHarness::ReadJob(int64_t jobId, TqRunner::JobResult& result) const {
  return TqRunner::CJobRecordStore(SuiteHome() + "/Jobs").Read(jobId, result);
}

// A job recorded as running counts as interrupted only when no other process holds the home's
// lock. While another run holds it, the job may still be in progress.
bool CJobHarness::Interrupted(const TqRunner::JobResult& job) const {
  if (job.status != TqRunner::kJobRunning) return false;
  std::string holder;
  return !CHomeLock::HeldByOther(home_, holder);
}

CQiError CJobHarness::Verify(int64_t jobId, VerifyReport& report) const {
  TqRunner::JobResult result;
  CQiError error = ReadJob(jobId, result);
  if (error.IsError()) return error;
  // The verifier is told whether the job was interrupted, so that a job cut short is judged as
  // such.
  return CJobVerifier(SuiteHome(), state_).Verify(result, report, Interrupted(result));
}

std::function<CCollectTotals::Totals()> CJobHarness::CollectTotals(int64_t jobId) const {
  std::vector<std::string> folders;
  // Folders come from the primary cluster's nodes only.
  for (const auto& node : state_.nodes) folders.push_back(JobResultsOf(node.name, jobId));
  // The shared pointer keeps one collector alive inside the returned function, so repeated calls
  // read through the same collector.
  auto totals = std::make_shared<CCollectTotals>(folders);
  return [totals] { return totals->Read(); };
}

std::string CJobHarness::JobResultsOf(const std::string& client, int64_t jobId) const {
  // Client "node1" and job 7 give <suite home>/node1/JobResults/7.
  return SuiteHome() + "/" + client + "/JobResults/" + std::to_string(jobId);
}

}  // namespace TqHarness
