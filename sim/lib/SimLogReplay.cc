/*
 * Implements the log-replay mode of the node utility. Run finds the node whose configuration
 * folder matches, looks up this node's fault switch and then either answers at once or edits the
 * cluster file twice under its lock: first to mark the node down, then to replay its logs and
 * start it. ReplayOnStart reads settings through ReadSettings and copies segments in through
 * RestoreSegments, which journals each name before copying it so RemoveRestoredSegments can undo a
 * restore cut short. It then orders the segments by id, filters them with SelectMutations and
 * appends the result to per-table journals. After reporting to the requester and reading its
 * answer, Run renames the ".bkp" copies back.
 */
#include "sim/lib/SimLogReplay.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "platform/msg/FrameworkRecords.h"
#include "sim/lib/SimClusterFile.h"
#include "sim/lib/SimDockerWorld.h"
#include "sim/lib/SimFiles.h"
#include "sim/lib/SimNodeData.h"
#include "sim/lib/SimRestoreRequests.h"

// Passed to posix_spawnp, so a restore command inherits this process's environment.
extern char** environ;

namespace TqSim {

namespace {

const char* kProperties = "commitlog_archiving.properties";
const char* kEnv = "cassandra-env.sh";
// The JVM property looked for in cassandra-env.sh; the table list follows the "=".
const char* kReplayOption = "-Dcassandra.replayList=";

// Strips blanks, tabs and carriage returns from both ends; "  a=b\r" gives "a=b", and an all-blank
// line gives "".
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Stream extraction skips runs of whitespace, so no part is ever empty; quotes get no special
// treatment.
std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  std::string part;
  while (in >> part) parts.push_back(part);
  return parts;
}

// "key=value" lines of a properties file ("#" and "!" comments); the last
// line of a key wins.
std::string Property(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line, value;
  while (std::getline(in, line)) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == '!') continue;
    const size_t eq = trimmed.find('=');
    // The key is compared after trimming, so "restore_command = cp" matches "restore_command"; a
    // line with no "=" is skipped.
    if (eq == std::string::npos || Trim(trimmed.substr(0, eq)) != key) continue;
    // An empty value still replaces an earlier one: "precision=SECONDS" followed by "precision="
    // yields "".
    value = Trim(trimmed.substr(eq + 1));
  }
  return value;
}

// A folder as the host sees it: a path inside the node's container goes
// through the container's mounts. Without a container the path is the
// host's.
bool HostPath(const std::string& clusterFile, const std::string& confDir,
              const std::string& container, const std::string& path, std::string& host,
              std::string& error) {
  const char* env = std::getenv(SimDockerWorld::kWorldEnv);
  // A non-empty environment variable names the docker world file; otherwise docker.json beside the
  // cluster file is used.
  std::string worldFile = env && *env ? env : JoinPath(ParentPath(clusterFile), "docker.json");
  SimDockerWorld world;
  std::string ignored;
  // Load errors are dropped; haveWorld only changes the wording of the error below.
  const bool haveWorld = IsFile(worldFile) && world.Load(worldFile, ignored);
  const SimDockerContainer* found =
      container.empty() ? world.Mounting(confDir) : world.Find(container);
  if (!found) {
    if (!container.empty()) {
      error = "No container " + container + (haveWorld ? "" : " (no docker world)");
      return false;
    }
    // No named container and none mounting the folder: the path is taken as a host path unchanged.
    host = path;
    return true;
  }
  if (SimDockerWorld::HostPath(*found, path, host)) return true;
  error = "No mount of container " + found->name + " holds " + path;
  return false;
}

// Runs a command line split at blanks, without a shell.
bool RunCommand(const std::string& line, std::string& error) {
  std::vector<std::string> parts = SplitAtBlanks(line);
  if (parts.empty()) {
    error = "Empty restore command";
    return false;
  }
  std::vector<char*> argv;
  // argv points into the strings of parts, which stays alive until the child is spawned.
  for (auto& p : parts) argv.push_back(&p[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for the first word; a nonzero return means nothing was started.
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    error = "Cannot run " + line;
    return false;
  }
  int status = 0;
  // Retries when a signal interrupts the wait, so the child's exit status is not lost.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal fails just like a nonzero exit.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "The restore command failed: " + line;
    return false;
  }
  return true;
}

// Splits at the first dot: "ks.t" looks for table "t" in keyspace "ks", and "a.b.c" looks for
// table "b.c" in "a"; a name with no dot gives null.
const SimTable* FindTable(const SimCluster& cluster, const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return nullptr;
  for (const SimKeyspace& ks : cluster.keyspaces) {
    if (ks.name != name.substr(0, dot)) continue;
    for (const SimTable& t : ks.tables) {
      if (t.name == name.substr(dot + 1)) return &t;
    }
  }
  return nullptr;
}

bool FindFault(const SimUtilityNode& node, SimFault& fault) {
  // A one-node list limits the switch search to this node's faults for this mode.
  std::vector<SimUtilityNode> one{node};
  return SimRemoteUtility::FindFault(one, SimLogReplay::kMode, fault);
}

void RecordRestart(const std::string& clusterFile, int64_t jobId, const std::string& address,
                   const std::string& outcome) {
  // No cluster file (the "no_node" case) means there is nowhere to log.
  if (clusterFile.empty()) return;
  SimClusterFile file(clusterFile);
  // Appends happen under the cluster file's lock, so runs that take the same lock write whole
  // lines one after another.
  SimClusterFile::Lock lock(file);
  std::ofstream out(JoinPath(ParentPath(clusterFile), SimLogReplay::kRestartsLog), std::ios::app);
  out << jobId << ' ' << address << ' ' << outcome << '\n';
}

// Changes the node in the cluster file under its lock.
template <typename Edit>
bool EditNode(const std::string& clusterFile, const std::string& address, Edit edit,
              std::string& error) {
  SimClusterFile file(clusterFile);
  SimClusterFile::Lock lock(file);
  SimCluster cluster;
  // Load, edit and save all happen under one lock; an edit that returns false leaves the file as
  // it was.
  if (!lock.ok() || !file.Load(cluster, error)) {
    // A failed lock sets no error text, so a generic one is supplied.
    if (error.empty()) error = "Cannot lock " + clusterFile;
    return false;
  }
  SimNode* node = cluster.FindNode(address);
  if (!node) {
    error = "Node " + address + " is not part of the cluster";
    return false;
  }
  if (!edit(cluster, *node, error)) return false;
  return file.Save(cluster, error);
}

}  // namespace

bool SimLogReplay::ParseArguments(const CCommandLineArguments& arguments, Arguments& out,
                                  std::string& error) {
  std::string job;
  if (arguments.GetOption(kConfOption, out.confDir).IsError() || out.confDir.empty() ||
      arguments.GetOption("jobId", job).IsError() ||
      arguments.GetOption("stagingPath", out.stagingPath).IsError()) {
    error = "usage: --cassandraConfDirectory D --jobId J [--container C] --stagingPath P";
    return false;
  }
  // Up to 18 digits always fits in int64_t, so stoll cannot throw; "007" is accepted as 7.
  if (job.empty() || job.size() > 18 || job.find_first_not_of("0123456789") != std::string::npos) {
    error = "not a job id: " + job;
    return false;
  }
  out.jobId = std::stoll(job);
  // The container is optional, so a failure to read it is ignored.
  arguments.GetOption("container", out.container);
  return true;
}

bool SimLogReplay::ReadSettings(const std::string& confDir, Settings& s, std::string& error) {
  // Resetting first brings back the default precision and an absent replay list.
  s = Settings();
  std::string properties;
  // Both configuration files must exist; a missing one fails the read.
  if (!ReadTextFile(JoinPath(confDir, kProperties), properties, error)) return false;
  s.restoreCommand = Property(properties, "restore_command");
  for (const std::string& dir : SplitList(Property(properties, "restore_directories"), ',')) {
    s.restoreDirectories.push_back(dir);
  }
  s.pointInTime = Property(properties, "restore_point_in_time");
  const std::string precision = Property(properties, "precision");
  // Precision keeps "MICROSECONDS" unless the file gives a non-empty value.
  if (!precision.empty()) s.precision = precision;

  std::string env;
  if (!ReadTextFile(JoinPath(confDir, kEnv), env, error)) return false;
  std::istringstream in(env);
  std::string line;
  while (std::getline(in, line)) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    // The last option on the JVM's line wins.
    size_t at = trimmed.rfind(kReplayOption);
    // Each matching line overwrites the list, so the last matching line in the file wins.
    if (at == std::string::npos) continue;
    at += std::string(kReplayOption).size();
    // The list ends at a blank or a quote: in JVM_OPTS="$JVM_OPTS
    // -Dcassandra.replayList=ks.a,ks.b" it is "ks.a,ks.b".
    const size_t end = trimmed.find_first_of(" \t\"'", at);
    // Set even when the list is empty; SelectMutations then keeps no mutation at all.
    s.hasReplayList = true;
    s.replayList = SplitList(trimmed.substr(at, end == std::string::npos ? end : end - at), ',');
  }
  return true;
}

bool SimLogReplay::SelectMutations(const std::vector<std::vector<SimMutation>>& segments,
                                   const Settings& s, std::vector<SimMutation>& applied,
                                   std::string& error) {
  applied.clear();
  int64_t point = 0;
  // With no point in time, point stays 0 and is never consulted.
  if (!s.pointInTime.empty() && !SimCommitLog::ParsePointInTime(s.pointInTime, point)) {
    error = "Unable to parse restore target time " + s.pointInTime;
    return false;
  }
  const std::set<std::string> tables(s.replayList.begin(), s.replayList.end());
  for (const auto& segment : segments) {
    for (const SimMutation& m : segment) {
      // Mutations keep their segment order and their order within each segment.
      if (s.hasReplayList && !tables.count(m.table)) continue;
      if (!s.pointInTime.empty() && !SimCommitLog::UpToPoint(m, point, s.precision)) continue;
      applied.push_back(m);
    }
  }
  return true;
}

bool SimLogReplay::ReplayOnStart(const std::string& clusterFile, const SimCluster& cluster,
                                 const SimNode& node, int64_t jobId, const std::string& container,
                                 int& applied, std::string& error) {
  applied = 0;
  Settings s;
  if (!ReadSettings(node.confDir, s, error)) return false;
  // Every listed table is checked before anything is copied, so an unknown name fails without
  // touching the commit-log folder.
  for (const std::string& table : s.replayList) {
    if (!FindTable(cluster, table)) {
      error = "Unknown table on the replay list: " + table;
      return false;
    }
  }
  SimNodeData data(cluster, node);
  if (!data.Load(error)) return false;
  const std::string commitLogDir = data.settings().commitLogDir;
  std::vector<std::string> restored;
  if (!RestoreSegments(clusterFile, node, commitLogDir, jobId, container, s, restored, error)) {
    return false;
  }
  // Sorted by numeric segment id, not by text: id 10 comes after id 9 even though "10" sorts first
  // as a string.
  std::sort(restored.begin(), restored.end(), [](const std::string& a, const std::string& b) {
    uint64_t x = 0, y = 0;
    SimCommitLog::SegmentId(BaseName(a), x);
    SimCommitLog::SegmentId(BaseName(b), y);
    return x < y;
  });
  std::vector<std::vector<SimMutation>> segments;
  for (const std::string& path : restored) {
    segments.emplace_back();
    // One unreadable segment fails the start before any table journal is written.
    if (!SimCommitLog::ReadSegment(path, segments.back(), error)) return false;
  }
  std::vector<SimMutation> selected;
  if (!SelectMutations(segments, s, selected, error)) return false;
  // Apply, table by table in replay order.
  std::vector<std::string> order;
  std::map<std::string, std::vector<SimMutation>> byTable;
  for (const SimMutation& m : selected) {
    // order records each table at its first mutation, so tables are applied in first-seen order
    // rather than the map's alphabetical order.
    if (!byTable.count(m.table)) order.push_back(m.table);
    byTable[m.table].push_back(m);
  }
  for (const std::string& name : order) {
    const size_t dot = name.find('.');
    const SimTable* table = FindTable(cluster, name);
    if (!table) continue;  // a table dropped since: Cassandra skips its writes
    std::vector<SimTableDir> dirs = data.TableDirs(name.substr(0, dot), *table);
    // Table folders are created only when none exist; the first folder receives the journal.
    if (dirs.empty() && !data.MakeTableDirs(name.substr(0, dot), *table, dirs, error)) return false;
    if (!SimCommitLog::AppendToJournal(dirs.front().path(), jobId, byTable[name], error)) {
      return false;
    }
    applied += static_cast<int>(byTable[name].size());
  }
  // Copies are removed only after every table append succeeded; an earlier failure leaves the
  // copies and the segment journal for RemoveRestoredSegments.
  for (const std::string& path : restored) {
    std::string ignored;
    RemoveTree(path, ignored);
  }
  ::unlink(JoinPath(commitLogDir, kRestoredSegmentsJournal).c_str());
  return true;
}

bool SimLogReplay::RestoreSegments(const std::string& clusterFile, const SimNode& node,
                                   const std::string& commitLogDir, int64_t jobId,
                                   const std::string& container, const Settings& s,
                                   std::vector<std::string>& restored, std::string& error) {
  restored.clear();
  // With no restore command nothing is copied, even if restore folders are listed.
  if (s.restoreCommand.empty()) return true;
  const std::string journal = JoinPath(commitLogDir, kRestoredSegmentsJournal);
  for (const std::string& dir : s.restoreDirectories) {
    std::string host;
    if (!HostPath(clusterFile, node.confDir, container, dir, host, error)) return false;
    if (!IsDir(host)) {
      error = "Unable to list directory " + dir;
      return false;
    }
    for (const std::string& name : ListDir(host)) {
      uint64_t id = 0;
      if (!SimCommitLog::SegmentId(name, id)) continue;
      const std::string to = JoinPath(commitLogDir, name);
      // An existing file of that name is never overwritten, whether it is the node's own segment
      // or a copy from an earlier run.
      if (IsFile(to)) continue;
      std::string command = s.restoreCommand;
      for (const auto& p : {std::make_pair(std::string("%from"), JoinPath(host, name)),
                            std::make_pair(std::string("%to"), to)}) {
        for (size_t at = command.find(p.first); at != std::string::npos;
             at = command.find(p.first, at + p.second.size())) {
          command.replace(at, p.first.size(), p.second);
        }
      }
      if (!MakeDirs(commitLogDir, error)) return false;
      // Journaled before the copy: a copy cut short is the restore's too.
      {
        // Append mode keeps the lines of earlier jobs; the check after the flush catches a failed
        // write before the copy runs.
        std::ofstream out(journal, std::ios::app);
        out << jobId << ' ' << name << '\n';
        out.flush();
        if (!out) {
          error = "Cannot write " + journal;
          return false;
        }
      }
      if (!RunCommand(command, error)) return false;
      // A path is added only after its command succeeds; a failed copy stays listed only in the
      // journal.
      restored.push_back(to);
    }
  }
  return true;
}

bool SimLogReplay::RemoveRestoredSegments(const SimCluster& cluster, const SimNode& node,
                                          int& removed, std::string& error) {
  removed = 0;
  SimNodeData data(cluster, node);
  if (!data.Load(error)) return false;
  const std::string commitLogDir = data.settings().commitLogDir;
  const std::string journal = JoinPath(commitLogDir, kRestoredSegmentsJournal);
  struct stat st {};
  // No journal means nothing was restored here; that counts as success.
  if (::lstat(journal.c_str(), &st) != 0) return true;
  // lstat does not follow links, so a journal that is a symlink is refused rather than read
  // through.
  if (!S_ISREG(st.st_mode)) {
    error = journal + " is not a regular file";
    return false;
  }
  std::ifstream in(journal);
  std::string line;
  bool kept = false;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    // The job id before the space is not compared, so entries from every job are removed.
    const std::string name = space == std::string::npos ? "" : line.substr(space + 1);
    uint64_t id = 0;
    // Only a segment's plain name: a line never leads out of the folder.
    if (name.find('/') != std::string::npos || !SimCommitLog::SegmentId(name, id)) continue;
    const std::string path = JoinPath(commitLogDir, name);
    // Only regular files are unlinked; a missing file, folder or symlink of that name is skipped.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) {
      ++removed;
    } else {
      kept = true;
      error = "Cannot remove " + path + ": " + std::strerror(errno);
    }
  }
  // The journal stays while any file could not be removed, so a later call can try again.
  if (kept) return false;
  ::unlink(journal.c_str());
  return true;
}

bool SimLogReplay::PutBackCopies(const std::string& confDir, std::string& error) {
  for (const char* name : {kProperties, kEnv}) {
    const std::string file = JoinPath(confDir, name);
    const std::string copy = file + ".bkp";
    // A file without a ".bkp" copy is left as it is; rename replaces the file in one step.
    if (!IsFile(copy)) continue;
    if (::rename(copy.c_str(), file.c_str()) != 0) {
      error = "Cannot put " + copy + " back";
      return false;
    }
  }
  return true;
}

int SimLogReplay::StopRequesterWhileDown(CTqRemoteCommandPeer& peer, const Arguments& arguments,
                                         const std::string& clusterFile, const std::string& address,
                                         const SimFault& fault) {
  std::string error;
  // Stopped and its logs restored, as a start does first; the switch fires
  // once.
  EditNode(
      clusterFile, address,
      [&](SimCluster& cluster, SimNode& n, std::string& e) {
        n.running = false;
        n.status = "Down";
        n.upAfterChecks = 0;
        auto& faults = cluster.faults;
        // Removes every "signal" switch that applies to this node, whether it names this mode or
        // none and this node or none.
        faults.erase(std::remove_if(faults.begin(), faults.end(),
                                    [&](const SimFault& f) {
                                      return f.when == "utility" && f.action == "signal" &&
                                             (f.request.empty() || f.request == kMode) &&
                                             (f.node.empty() || f.node == address);
                                    }),
                     faults.end());
        Settings settings;
        SimNodeData data(cluster, n);
        std::vector<std::string> restored;
        // Returning true even when reading fails still saves the node as down; messages left in e
        // are printed after the edit.
        if (!ReadSettings(n.confDir, settings, e) || !data.Load(e)) return true;
        // Its result is ignored: the node stays down whether or not the restore worked, and any
        // message stays in e.
        RestoreSegments(clusterFile, n, data.settings().commitLogDir, arguments.jobId,
                        arguments.container, settings, restored, e);
        return true;
      },
      error);
  if (!error.empty()) std::cerr << error << "\n";
  RecordRestart(clusterFile, arguments.jobId, address, "signal");
  ::kill(::getppid(), fault.status ? fault.status : SIGKILL);
  // Until the requester lets go or ends: the node stays down and its
  // settings live, as a utility ended with its requester leaves them.
  CNMessageBasePtr answer;
  // Blocks until the requester sends something or the connection ends; the node is not started and
  // the copies are not put back.
  peer.Receive(answer);
  return 1;
}

int SimLogReplay::Run(CTqRemoteCommandPeer& peer, const Arguments& arguments,
                      const std::vector<SimUtilityNode>& nodes) {
  // Compares against the local form of the requested folder, which is how the nodes' folders are
  // matched.
  const std::string wanted = SimRemoteUtility::LocalConfDir(arguments.confDir);
  auto it = std::find_if(nodes.begin(), nodes.end(),
                         [&](const SimUtilityNode& n) { return n.confDir == wanted; });
  SimFault fault;
  const bool faulty = it != nodes.end() && FindFault(*it, fault);
  const std::string clusterFile = it == nodes.end() ? "" : it->clusterFile;
  const std::string address = it == nodes.end() ? "" : it->address;
  // Closes without touching the node, the cluster file or the ".bkp" copies.
  if (faulty && fault.action == "no_answer") {
    RecordRestart(clusterFile, arguments.jobId, address, "no_answer");
    peer.Close();
    return 1;
  }

  std::string error;
  std::string outcome;
  bool started = false;
  if (it == nodes.end()) {
    error = "No node of this client has the configuration folder " + arguments.confDir;
    outcome = "no_node";
  } else if (faulty && fault.action == "answer_false") {
    outcome = "answer_false";
  } else if (faulty && fault.action == "signal") {
    return StopRequesterWhileDown(peer, arguments, clusterFile, address, fault);
  } else {
    // Stop, then start with the restore settings in force.
    started = EditNode(
        clusterFile, address,
        [](SimCluster&, SimNode& n, std::string&) {
          n.running = false;
          n.status = "Down";
          n.upAfterChecks = 0;
          return true;
        },
        error);
    if (started) {
      // If this edit returns false nothing is saved, and the node keeps the down state written by
      // the first edit.
      started = EditNode(
          clusterFile, address,
          [&](SimCluster& cluster, SimNode& n, std::string& e) {
            int applied = 0;
            if (!ReplayOnStart(clusterFile, cluster, n, arguments.jobId, arguments.container,
                               applied, e)) {
              return false;
            }
            // The logs are already replayed; only the start is skipped.
            if (faulty && fault.action == "never_up") {
              n.running = false;
              n.status = "Down";
              outcome = "never_up";
              return true;
            }
            SimContext context{cluster, n};
            // The address is copied before Start, and the node is looked up again by it afterwards
            // instead of being reached through n.
            const std::string self = n.address;
            SimReply reply = SimRestoreRequests::Start(context);
            if (reply.status != 200) {
              e = reply.text;
              return false;
            }
            outcome = "up";
            // The node is started but shown down for the next fault.status status checks; for
            // example, 3 gives "up_after_3".
            if (faulty && fault.action == "up_after" && fault.status > 0) {
              SimNode* me = cluster.FindNode(self);
              me->status = "Down";
              me->upAfterChecks = fault.status;
              outcome = "up_after_" + std::to_string(fault.status);
            }
            return true;
          },
          error);
    }
    // Covers a failed stop, replay or start; with no_node and answer_false, started also stays
    // false.
    if (!started) outcome = "failed";
  }
  if (!error.empty()) std::cerr << error << "\n";
  RecordRestart(clusterFile, arguments.jobId, address, outcome);

  // The value is "7" (kStatusWaitSeconds) after a start, otherwise "false".
  CQiError e = peer.Send(DistributedQEL::DINameValue(
      "CassandraServiceRestarted", started ? std::to_string(kStatusWaitSeconds) : "false"));
  if (e.IsError()) std::cerr << e.AsString(2) << "\n";
  CNMessageBasePtr answer;
  bool cleanup = false;
  if (!e.IsError()) {
    // An answer is awaited only when the report was sent.
    e = peer.Receive(answer);
    if (e.IsError()) std::cerr << e.AsString(2) << "\n";
  }
  if (answer) {
    std::optional<DistributedQEL::DINameValue> value =
        RecordAs<DistributedQEL::DINameValue>(*answer);
    // Cleanup holds only for a record named "cleanup" whose value is exactly "true".
    cleanup = value && value->getName() == "cleanup" && value->getValue() == "true";
  }
  // Whatever the answer, no later start may replay the logs again.
  if (it != nodes.end() && !PutBackCopies(it->confDir, error)) {
    std::cerr << error << "\n";
    return 1;
  }
  // Exit status 0 only when the node started and the requester answered cleanup=true.
  return started && cleanup ? 0 : 1;
}

}  // namespace TqSim
