/*
 * Serves one simulated node's Priam requests against the shared cluster file. Handle takes the
 * file's lock, loads the cluster, finds this node by address and applies the fault switches that
 * match the request, then hands the request to Dispatch, which routes it by name to
 * SimBackupRequests or SimRestoreRequests. One-shot switches (signal, signal_group,
 * kill_after_removals, kill_in_flush, hold) are erased from the loaded cluster and saved, so each
 * fires once. CheckStart applies the "start" switches before any request is served, and
 * ReadProperties parses the properties file whose values SetProperties hands to each request's
 * context.
 */
#include "sim/lib/PriamRequestHandler.h"

#include <signal.h>
#include <unistd.h>

#include "sim/lib/SimBackupRequests.h"
#include "sim/lib/SimClusterFile.h"
#include "sim/lib/SimFiles.h"
#include "sim/lib/SimFlushTransaction.h"
#include "sim/lib/SimFolderRemoval.h"
#include "sim/lib/SimNodeConfig.h"
#include "sim/lib/SimRestoreRequests.h"

namespace TqSim {

namespace {

// A switch matches when its phase equals `when` and each optional filter is empty or fits: the
// request name and node address exactly, the body as a substring. A switch with body "t1"
// therefore fires for any body containing "t1", "t10" included.
bool Matches(const SimFault& f, const std::string& when, const std::string& request,
             const std::string& address, const std::string& body = std::string()) {
  return f.when == when && (f.request.empty() || f.request == request) &&
         (f.node.empty() || f.node == address) &&
         (f.body.empty() || body.find(f.body) != std::string::npos);
}

// Requests that Priam answers without the node's Cassandra running.
bool WorksWhileStopped(const std::string& name) {
  // Every other request gets 503 from Dispatch while the node's running flag is false.
  return name == "start" || name == "stop" || name == "ReplaceTokens" || name == "replaceDeadNode";
}

}  // namespace

bool PriamRequestHandler::FromConfDir(const std::string& confDir, std::string& clusterFile,
                                      std::string& address, std::string& error) {
  return SimNodeConfig(confDir).ReadPointer(clusterFile, address, error);
}

bool PriamRequestHandler::ReadProperties(const std::string& path,
                                         std::map<std::string, std::string>& out,
                                         std::string& error) {
  // Cleared first, so a failed read or an empty file leaves no entries from an earlier call.
  out.clear();
  std::string text;
  if (!ReadTextFile(path, text, error)) return false;
  // A backslash drops itself and keeps the next character, turning n, r, t and f into their
  // control characters: "a\=b" gives "a=b" and "x\\y" gives "x\y". A lone backslash at the end is
  // kept as it is.
  auto unescape = [](const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '\\' || i + 1 == s.size()) {
        r += s[i];
        continue;
      }
      char next = s[++i];
      r += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next == 'f' ? '\f' : next;
    }
    return r;
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // Past the last line this moves beyond text.size(), which ends the loop.
    start = end + 1;
    // Only a line whose very first character is '#' is a comment; blanks before '#' make it an
    // ordinary line.
    if (line.empty() || line[0] == '#') continue;
    // The first "=" not escaped ends the key.
    size_t eq = 0;
    while (eq < line.size() && line[eq] != '=') eq += line[eq] == '\\' ? 2 : 1;
    // Stepping two past each backslash keeps an escaped "=" inside the key, so "a\=b=c" gives key
    // "a=b" and value "c". eq can pass the end when the line ends in a backslash, hence >=. A line
    // with no unescaped "=" is dropped.
    if (eq >= line.size()) continue;
    // A later line with the same key overwrites the earlier one; surrounding blanks are kept in
    // keys and values.
    out[unescape(line.substr(0, eq))] = unescape(line.substr(eq + 1));
  }
  return true;
}

int PriamRequestHandler::CheckStart(std::string& message) const {
  SimClusterFile file(clusterFile_);
  SimCluster cluster;
  std::string error;
  {
    // The lock covers only the load and is released at the end of the block, since CheckStart
    // changes nothing in the file.
    SimClusterFile::Lock lock(file);
    if (!file.Load(cluster, error)) {
      message = error;
      return 1;
    }
  }
  if (!cluster.FindNode(address_)) {
    message = "Node " + address_ + " is not part of cluster " + cluster.name;
    return 1;
  }
  // Switches are tried in file order and the first matching start action decides; a matching
  // switch with another action is passed over.
  for (const auto& f : cluster.faults) {
    if (!Matches(f, "start", "", address_)) continue;
    if (f.action == "access_denied") {
      message = f.text.empty() ? "Authentication failed: JMX credentials were refused" : f.text;
      // Refused credentials always give 5, whatever the switch's status.
      return 5;
    }
    if (f.action == "exit") {
      message = f.text.empty() ? "Simulated start-up failure" : f.text;
      // A status of 0 falls back to 1, so a start failure never exits with 0.
      return f.status ? f.status : 1;
    }
    if (f.action == "exit_silent") {
      message.clear();
      return f.status ? f.status : 1;
    }
  }
  return 0;
}

SimReply PriamRequestHandler::Handle(int kind, const std::string& target, const std::string& body) {
  // Reset before anything can fail, so Held describes only this call.
  held_ = false;
  SimRequest request = SimRequest::FromTarget(target, kind, body);
  SimClusterFile file(clusterFile_);
  SimClusterFile::Lock lock(file);
  // The lock lasts until Handle returns, so the load, the request's effects and the save are one
  // step for other processes using the same file.
  if (!lock.ok()) return SimReply::Fail("Cannot lock " + clusterFile_);
  SimCluster cluster;
  std::string error;
  if (!file.Load(cluster, error)) return SimReply::Fail(error);
  SimNode* self = cluster.FindNode(address_);
  if (!self) return SimReply::Fail("Node " + address_ + " is not part of the cluster");

  bool invalidJson = false;
  int signalParent = 0;
  bool toGroup = false;
  long long killAfterRemovals = 0;
  long long killInFlush = 0;
  // One-shot switches are erased as they are read. Several may match; of two signal switches, the
  // later one in the file sets the signal and its kind.
  for (auto f = cluster.faults.begin(); f != cluster.faults.end();) {
    if (Matches(*f, "request", request.name, address_, request.body) &&
        (f->action == "signal" || f->action == "signal_group")) {
      // Fires once: the switch goes with the request that fired it.
      signalParent = f->status ? f->status : SIGKILL;
      toGroup = f->action == "signal_group";
      f = cluster.faults.erase(f);
    } else if (Matches(*f, "request", request.name, address_, request.body) &&
               f->action == "kill_after_removals") {
      // The count handed to SimFolderRemoval::KillAfterUnlinks below; a status of 0 or less
      // becomes 1.
      killAfterRemovals = f->status > 0 ? f->status : 1;
      f = cluster.faults.erase(f);
    } else if (Matches(*f, "request", request.name, address_, request.body) &&
               f->action == "kill_in_flush") {
      killInFlush = f->status > 0 ? f->status : 1;
      f = cluster.faults.erase(f);
    } else if (Matches(*f, "request", request.name, address_, request.body) &&
               f->action == "hold") {
      held_ = true;
      f = cluster.faults.erase(f);
    } else {
      ++f;
    }
  }
  // This stand-in dies part-way through the request's removals or the
  // SSTables it writes, or holds the request; the switch is saved gone
  // first, so the stand-in started next (or the next request) is served
  // normally.
  if ((killAfterRemovals > 0 || killInFlush > 0 || held_) && !file.Save(cluster, error)) {
    // When the erased switch cannot be saved, nothing is held and the save error is the answer.
    held_ = false;
    return SimReply::Fail(error);
  }
  // Held: the request takes no effect, and the stand-in gives no answer
  // while the program that started it runs.
  if (held_) return SimReply::Fail("Simulated hang of " + request.name, 503);
  // Switches that stay in place: the first matching access_denied or fail answers at once, before
  // the request has any effect. A matching invalid_json only marks the reply, and scanning goes
  // on.
  for (const auto& f : cluster.faults) {
    if (!Matches(f, "request", request.name, address_, request.body)) continue;
    if (f.action == "access_denied") {
      return SimReply::Fail(f.text.empty() ? "Authentication failed" : f.text, 401);
    }
    if (f.action == "fail") {
      return SimReply::Fail(f.text.empty() ? "Simulated failure of " + request.name : f.text,
                            f.status ? f.status : 500);
    }
    if (f.action == "invalid_json") invalidJson = true;
  }

  SimContext context{cluster, *self};
  context.properties = &properties_;
  // These counts are static settings of those classes. They are set just around Dispatch and reset
  // to 0 after it, so they reach only this request.
  SimFolderRemoval::KillAfterUnlinks(killAfterRemovals);
  SimFlushTransaction::KillAfterSteps(killInFlush);
  SimReply reply = Dispatch(context, request);
  SimFolderRemoval::KillAfterUnlinks(0);
  SimFlushTransaction::KillAfterSteps(0);
  // Saved when the request changed the cluster, or when a signal switch was erased so it cannot
  // fire again. A request that changed nothing and fired nothing leaves the file untouched.
  if ((context.changed || signalParent != 0) && !file.Save(cluster, error)) {
    return SimReply::Fail(error);
  }
  // The request has taken effect and is saved; the process that started
  // this Priam is stopped or killed before it reads the reply.
  // "signal_group" reaches the parent's whole process group, as Ctrl-C at a
  // terminal reaches the foreground group.
  if (signalParent != 0 && toGroup) ::kill(-::getpgid(::getppid()), signalParent);
  if (signalParent != 0 && !toGroup) ::kill(::getppid(), signalParent);
  // Only a 200 reply is cut; failures keep their text. A 10-character reply keeps its first 5
  // characters and gains a "<cut" line.
  if (invalidJson && reply.status == 200) {
    // Cut short: an unterminated document is never valid JSON.
    reply.text = reply.text.substr(0, reply.text.size() / 2) + "\n<cut";
  }
  return reply;
}

SimReply PriamRequestHandler::Dispatch(SimContext& c, const SimRequest& r) {
  // Checked before routing, so an unknown name on a stopped node gets 503, not 404.
  if (!c.self.running && !WorksWhileStopped(r.name)) {
    return SimReply::Fail("Cassandra is not running on " + c.self.address, 503);
  }
  const std::string& n = r.name;
  if (n == "clusterDetails") return SimBackupRequests::ClusterDetails(c);
  if (n == "status") return SimBackupRequests::Status(c);
  if (n == "getMeta") return SimBackupRequests::GetMeta(c);
  if (n == "info") return SimBackupRequests::Info(c);
  if (n == "flush") return SimBackupRequests::Flush(c);
  if (n == "snapshot") return SimBackupRequests::Snapshot(c, r);
  if (n == "ListSnaps") return SimBackupRequests::ListSnaps(c);
  if (n == "clearsnapshot") return SimBackupRequests::ClearSnapshot(c, r);
  if (n == "checkExistance") return SimRestoreRequests::CheckExistance(c, r);
  if (n == "ReplaceTokens" || n == "ExecuteCQL" || n == "insertKey" || n == "TruncateTable" ||
      n == "ExecuteBatch") {
    // These five read a JSON body; a GET (kind 0) is refused with 400 before any of them runs.
    if (r.kind != 1) return SimReply::Fail(n + " needs a JSON body", 400);
    if (n == "ReplaceTokens") return SimRestoreRequests::ReplaceTokens(c, r);
    if (n == "ExecuteCQL") return SimRestoreRequests::ExecuteCql(c, r);
    if (n == "insertKey") return SimRestoreRequests::InsertKey(c, r);
    if (n == "TruncateTable") return SimRestoreRequests::TruncateTable(c, r);
    return SimRestoreRequests::ExecuteBatch(c, r);
  }
  if (n == "replaceDeadNode") return SimRestoreRequests::ReplaceDeadNode(c, r);
  if (n == "stop") return SimRestoreRequests::Stop(c);
  if (n == "start") return SimRestoreRequests::Start(c);
  if (n == "refresh") return SimRestoreRequests::Refresh(c, r);
  return SimReply::Fail("Unknown request " + n, 404);
}

}  // namespace TqSim
