// The rolling restart of a point-in-time restore: the node utility restarts
// Cassandra on one node at a time, seeds first, and the coordinator's Priam
// confirms each node is Up again before the utility is told to clean up.

#include "logrestore/CassandraLogReplay.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>

#include "common/CassandraClientLookup.h"
#include "common/RestoreRecords.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXPath.h"
#include "platform/base/QiDirectory.h"
#include "platform/base/QiFile.h"
#include "platform/base/QiSleep.h"
#include "platform/framework/NodeInfo.h"
#include "platform/framework/ProgramArguments.h"
#include "platform/json/TqJson.h"
#include "platform/log/EvEvent.h"
#include "platform/log/LogWriter.h"
#include "platform/msg/FrameworkRecords.h"
#include "platform/msg/SuiteServiceRecords.h"
#include "platform/network/TqNetwork.h"
#include "platform/priam/PriamUtil.h"
#include "platform/suite/PlatformInfo.h"
#include "platform/suite/TQClient.h"
#include "platform/suite/TQJobCtrlClient.h"
#include "platform/suite/TQPI_Focus.h"

namespace TQCassandra {

namespace {

constexpr const char* kUtilityProgram = "RoVerodaruvErad";
constexpr const char* kReportName = "CassandraServiceRestarted";
// Bound in seconds passed to Attach_RemoteCommand when the utility is launched; the disconnect
// bound below is used both after each node and in the destructor.
constexpr int kLaunchTimeoutSecs = 120;
constexpr int kDisconnectTimeoutSecs = 10;
// Win32 codes of the failures that have no Cassandra code of their own.
constexpr uint32_t kTimeoutCode = 1460;
constexpr uint32_t kCancelledCode = 1223;
// The longest wait between status checks a report may ask for.
constexpr uint32_t kMaxStatusWaitSecs = 3600;

// Returns "" when the node has no node record, so callers can log and compare without checking the
// pointer; Run and restartNode treat an empty host name as a failed node.
std::string ClientNameOf(const CCassandraNodeInfo& node) {
  return node.nodeInfo ? node.nodeInfo->getClientName() : std::string();
}

std::string HostNameOf(const CCassandraNodeInfo& node) {
  return node.nodeInfo ? node.nodeInfo->getHostName() : std::string();
}

// A whole unsigned decimal number that fits 32 bits.
bool ParseSeconds(const std::string& text, uint32_t& seconds) {
  // Rejecting more than 10 characters before strtoull keeps the conversion from overflowing; for
  // example "4294967295" passes, "4294967296" has 10 digits and is rejected at the range check,
  // and "00000000001" is rejected by length although its value is 1.
  if (text.empty() || text.size() > 10) return false;
  // Digits only, so a sign, a space or "+5", which strtoull would accept, makes the parse fail.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (value > 0xFFFFFFFFull) return false;
  // `seconds` is written only on success; handleMessage still resets its wait itself when the
  // parse fails.
  seconds = static_cast<uint32_t>(value);
  return true;
}

// A string member of a status row ("" when absent or of another type).
std::string StringMember(const TqJson::Object& row, const std::string& name) {
  auto it = row.find(name);
  if (it == row.end() || !it->second.isString()) return std::string();
  return it->second.getStr();
}

}  // namespace

// statusWaitSecs starts equal to the configured wait; handleMessage may replace it with a report's
// number and sets it back to this configured value when a report has no usable number.
CassandraLogReplay::CassandraLogReplay(const CassandraNodeInfoList& nodes,
                                       const boost::shared_ptr<TqCassandra::PriamUtil>& priamUtil,
                                       const std::string& stagingPath, int64_t jobId,
                                       TQJobCtrlClient* jobCtrl)
    : nodes(nodes), priamUtil(priamUtil), stagingPath(stagingPath), jobId(jobId), jobCtrl(jobCtrl) {
  if (!TQPlatformInfo().getNumber("Cassandra", "nCassandraStartWaitTime",
                                  configuredStatusWaitSecs)) {
    TQLOG(0, "Unable to fetch registry value name for Cassandra startup wait time.");
  }
  statusWaitSecs = configuredStatusWaitSecs;
  // The result of this read is not checked; the value bounds receiveReport's total wait for each
  // node.
  TQPlatformInfo().getNumber("Cassandra", "nCassandraRestartReportWaitTime", reportWaitSecs);
}

// restartNode resets the channel after each node on every path past the launch, so this
// disconnects only a channel left attached some other way.
CassandraLogReplay::~CassandraLogReplay() {
  if (network) {
    bool ignored = false;
    network->Disconnect(kDisconnectTimeoutSecs, ignored);
  }
}

std::string CassandraLogReplay::confDirOf(const CCassandraNodeInfo& node) {
  // A location written "<directory>:<something>" names the directory first.
  std::string confDir = node.confDir;
  // Only a location with exactly one colon is split: "/etc/cassandra:x" gives "/etc/cassandra",
  // while a location with no colon or with two colons is kept whole.
  if (std::count(confDir.begin(), confDir.end(), ':') == 1) {
    confDir = confDir.substr(0, confDir.find(':'));
  }
  return confDir;
}

std::string CassandraLogReplay::stoppedRecordOf(const CCassandraNodeInfo& node) const {
  if (recordsFolder.empty()) return std::string();
  std::string folder = ClientNameOf(node);
  // The client's name becomes a folder name: only a plain one, else the
  // node's place in the list.
  const bool plain =
      !folder.empty() && folder != "." && folder != ".." &&
      std::all_of(folder.begin(), folder.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
      });
  // The fallback index is the node's position in `nodes`, found by object identity; a client named
  // "db 1" at position 2 gives "replay/node-2/CassandraStopped". The plain-name test excludes
  // separators, "." and "..", so a client name used as the folder is always one path component.
  if (!plain) {
    size_t index = 0;
    for (const auto& listed : nodes) {
      if (listed.get() == &node) break;
      ++index;
    }
    folder = "node-" + std::to_string(index);
  }
  return FXPath::Join(FXPath::Join(FXPath::Join(recordsFolder, "replay"), folder),
                      kStoppedRecordName);
}

CQiError CassandraLogReplay::recordStopped(const CCassandraNodeInfo& node) {
  const std::string record = stoppedRecordOf(node);
  if (record.empty()) return CQiError::Success();
  // The record's parent folder, taken up to the record path's last '/', is created before the
  // record is written.
  const std::string folder = record.substr(0, record.rfind('/'));
  CQiError e = CQiDirectory::Create(folder.c_str(), true);
  // The record holds the node's configuration directory, as confDirOf gives it, followed by a
  // newline, with mode 0600.
  if (!e.IsError()) e = CQiFile::ReplaceWholeFile(record.c_str(), confDirOf(node) + "\n", 0600);
  if (e.IsError()) return e.Push(FXLOC);
  return CQiError::Success();
}

void CassandraLogReplay::forgetStopped(const CCassandraNodeInfo& node) {
  const std::string record = stoppedRecordOf(node);
  if (record.empty()) return;
  // A failed delete is only logged and does not change the node's result, so the leftover record
  // still names the node.
  CQiError e = CQiFile::Delete(record.c_str());
  if (e.IsError()) TQLOG(-1, "Failed to remove %s: %s", record.c_str(), e.AsString(2).c_str());
}

std::string CassandraLogReplay::replayArguments(const CCassandraNodeInfo& node) const {
  const std::string confDir = confDirOf(node);
  char job[32];
  // Thirty-two bytes hold any int64 in decimal, which is at most 20 characters including the sign.
  std::snprintf(job, sizeof job, "%lld", static_cast<long long>(jobId));
  // Values are quoted only where the utility's line would split them.
  std::string arguments = " --cassandraConfDirectory " + CProgramArguments::Quote(confDir);
  arguments += " --jobId " + std::string(job);
  // A container node takes its staging path from its docker info instead of the controller's
  // staging path, and also gets the container name.
  if (node.dockerInfo) {
    arguments += " --container " + CProgramArguments::Quote(node.dockerInfo->containerName);
    arguments += " --stagingPath " + CProgramArguments::Quote(node.dockerInfo->stagingLocation);
  } else {
    arguments += " --stagingPath " + CProgramArguments::Quote(stagingPath);
  }
  return arguments;
}

CQiError CassandraLogReplay::mapNodesToConfDir() {
  // Lines are keyed by object pointer and null entries are skipped; StartRemoteAgent sends an
  // empty argument line for a node that has no entry. Run calls this first so that every listed
  // node has its line before any launch.
  for (const auto& node : nodes) {
    if (!node) continue;
    replayArgsByNode[node.get()] = replayArguments(*node);
    TQLOG(2, "Replay arguments of %s [%s]: %s", ClientNameOf(*node).c_str(), node->ip.c_str(),
          replayArgsByNode[node.get()].c_str());
  }
  return CQiError::Success();
}

CQiError CassandraLogReplay::getSeedNodes() {
  for (const auto& node : nodes) {
    // A node without a record or a host name never counts as a seed, so it is handled in Run's
    // second loop instead.
    if (!node || !node->nodeInfo) continue;
    const std::string hostName = HostNameOf(*node);
    if (hostName.empty()) continue;
    TQLOG(0, "Node %s, IP: %s", hostName.c_str(), node->ip.c_str());
    // A node is a seed when Priam's seed list holds either its host name or its IP. Seeds are
    // appended in the order of `nodes`.
    const bool seed =
        std::find(seeds.begin(), seeds.end(), hostName) != seeds.end() ||
        (!node->ip.empty() && std::find(seeds.begin(), seeds.end(), node->ip) != seeds.end());
    if (seed) seedNodes.push_back(node);
  }
  return CQiError::Success();
}

// Without job control the quit flag is never seen, so only failures end the replay early.
bool CassandraLogReplay::quitRequested() const { return jobCtrl && jobCtrl->checkQuitFlag(); }

CQiError CassandraLogReplay::Run() {
  TQ_DEBUG_FUNCTION();
  mapNodesToConfDir();
  // Priam is required for both the seed list and the status checks; the argument lines are built
  // even when this check then fails.
  if (!priamUtil) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87,
                                   "The coordinator's Priam is not running: the seed list and the "
                                   "status of the nodes cannot be read");
  }
  CQiError e = priamUtil->getCassandraSeeds(seeds);
  if (e.IsError()) {
    TQLOG(-1, "Failed to get the Cassandra seeds: %s", e.AsString(2).c_str());
    return e.Push(FXLOC);
  }
  getSeedNodes();

  CQiError firstError;
  // Each failed node is logged and raises kEvNodeNotRestarted, named by its host name, else its
  // IP, else its client name. Only the first error is kept for the result. A node that never came
  // Up but had no error still raises the event and leaves firstError unchanged.
  auto restart = [&](const boost::shared_ptr<CCassandraNodeInfo>& node) {
    CQiError error;
    bool restarted = false;
    if (!node->nodeInfo) {
      error = FXErrorUtil::ErrorWin32(FXLOC, 774, "No node record for the client of node %s",
                                      node->ip.c_str());
    } else if (HostNameOf(*node).empty()) {
      error = FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to retrieve hostname for client %s",
                                      ClientNameOf(*node).c_str());
    } else {
      restarted = restartNode(*node, error);
    }
    if (restarted) return;
    if (error.IsError()) {
      TQLOG(-1, "Failed to restart Cassandra on %s [%s]: %s", ClientNameOf(*node).c_str(),
            node->ip.c_str(), error.AsString(2).c_str());
      if (!firstError.IsError()) firstError = error;
    }
    std::string name = HostNameOf(*node);
    if (name.empty()) name = !node->ip.empty() ? node->ip : ClientNameOf(*node);
    EvEvent event;
    event << name;
    event.MajorEvent(kEvNodeNotRestarted);
  };

  // seedSet holds the seeds already handled, so the second loop skips them. Once `stopped` is set,
  // neither loop starts another node, and the nodes not reached raise no event.
  std::set<const CCassandraNodeInfo*> seedSet;
  for (const auto& node : seedNodes) {
    if (stopped) break;
    seedSet.insert(node.get());
    TQLOG(0, "Stating agent on seed node %s", ClientNameOf(*node).c_str());
    restart(node);
  }
  for (const auto& node : nodes) {
    if (stopped) break;
    if (!node) continue;
    if (seedSet.count(node.get())) {
      TQLOG(0, "Skipping seed node %s %s. Already restarted.", HostNameOf(*node).c_str(),
            node->ip.c_str());
      continue;
    }
    TQLOG(0, "Stating agent on non seed node %s", ClientNameOf(*node).c_str());
    restart(node);
  }

  // Success requires every entry of `nodes` to be counted as restarted. For example, with 5 nodes
  // of which 4 came Up: if the fifth failed with an error, that error is returned; if it only
  // never came Up, the generic error below is returned.
  if (restartedCount == nodes.size()) return CQiError::Success();
  TQLOG(-1, "Mismatch: restarted: %u, total: %lu", restartedCount,
        static_cast<unsigned long>(nodes.size()));
  if (firstError.IsError()) return firstError.Push(FXLOC);
  return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to restart some Cassandra nodes.");
}

bool CassandraLogReplay::restartNode(const CCassandraNodeInfo& node, CQiError& error) {
  const std::string clientName = ClientNameOf(node);
  const std::string hostName = HostNameOf(node);
  if (hostName.empty() && node.ip.empty()) {
    error = FXErrorUtil::ErrorWin32(
        FXLOC, 774, "Failed to retrieve hostname/ip address for client %s", clientName.c_str());
    return false;
  }
  // The quit flag is read before anything is recorded, so a cancelled job leaves no record for a
  // node that was never stopped.
  if (quitRequested()) {
    stopped = true;
    error = FXErrorUtil::ErrorWin32(FXLOC, kCancelledCode,
                                    "The job was asked to stop before node %s was restarted",
                                    clientName.c_str());
    return false;
  }
  // Recorded before the utility stops the node: a job stopped or killed
  // while it is down leaves the record, from which the node is started.
  CQiError recorded = recordStopped(node);
  if (recorded.IsError()) {
    error = recorded.Push(FXLOC);
    return false;
  }
  TQLOG(0, "Node %s recorded as stopped for its restart", clientName.c_str());
  if (!StartRemoteAgent(node, true)) {
    // The utility never ran: the node was not stopped.
    forgetStopped(node);
    network.reset();
    error = FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to start CassandraUtil on node %s for %s",
                                    clientName.c_str(), node.ip.c_str());
    return false;
  }

  TQLOG(0, "Agent started. Waiting to receive message");
  // A fixed 60-second wait precedes the first receive, on top of the report wait bound.
  QISLEEP(kStartWaitSecs * 1000);
  bool restarted = false;
  CNMessageBasePtr message;
  error = receiveReport(clientName, message);
  if (error.IsError()) {
    // The utility is told not to clean up before it is let go.
    if (network->IsConnected()) sendCleanupMessage(false);
  } else {
    error = handleMessage(hostName, node.ip, *message, restarted, node.hostId);
  }
  bool ignored = false;
  // The channel is dropped on every path past the launch, so the next node gets a fresh CTqNetwork
  // in StartRemoteAgent.
  network->Disconnect(kDisconnectTimeoutSecs, ignored);
  network.reset();
  // The record is removed only when the node was confirmed Up; any other outcome leaves it naming
  // the node.
  if (restarted) {
    forgetStopped(node);
    ++restartedCount;
    TQLOG(0, "Cassandra restarted on %u nodes", restartedCount);
  }
  return restarted;
}

bool CassandraLogReplay::StartRemoteAgent(const CCassandraNodeInfo& node, bool wait) {
  const std::string clientName = ClientNameOf(node);
  auto found = replayArgsByNode.find(&node);
  CNSession::tqsExecuteRemoteCommandType command;
  command.setField1(0);
  command.setProgram(kUtilityProgram);
  command.setArguments(found == replayArgsByNode.end() ? std::string() : found->second);
  command.setWaitFlag(wait ? 1 : 0);
  command.setField5(0);
  TQLOG(0, "Starting remote agent [%s]:[%s]", clientName.c_str(), node.ip.c_str());

  // The local client name is passed to the launch as the requesting side, and the target is
  // reached by its mangled network host name.
  const std::string localClient = CassandraClientLookup::LocalClientName();
  CQiString mangled;
  TQClient(clientName.c_str(), TQ_NAME_TYPE_CLIENT, 0, nullptr)
      .getNetworkHostnameMangled(mangled, nullptr);
  // Without a mangled name this fails before any network object is created.
  if (mangled.str().empty()) {
    TQLOG(-1, "Failed to get mangled host name from [%s].", clientName.c_str());
    return false;
  }
  TQLOG(0, "Mangled host name [%s]", mangled.c_str());

  // An existing channel is reused; restartNode resets it after each node, so in practice each
  // launch gets a new one.
  if (!network) network.reset(new CTqNetwork());
  bool timedOut = false;
  CQiError e = network->Attach_RemoteCommand(mangled.c_str(), command, nullptr, localClient.c_str(),
                                             kLaunchTimeoutSecs, timedOut);
  if (e.IsError()) {
    uint32_t code = 0;
    CQiString text;
    network->GetLastErrorGenericText(code, text, 0);
    // The error text is logged only when the channel gives one; the launch fails either way.
    if (!text.str().empty()) {
      TQLOG(-1, "Failed to launch agent on [%s] ERROR %lx %s", clientName.c_str(),
            static_cast<unsigned long>(code), text.c_str());
    }
    return false;
  }
  if (timedOut) {
    TQLOG(-1, "Timed out while launching CassandraUtil on %s", clientName.c_str());
    return false;
  }
  TQLOG(0, "Started Agent [%s]", clientName.c_str());
  return true;
}

CQiError CassandraLogReplay::receiveReport(const std::string& clientName,
                                           CNMessageBasePtr& message) {
  // For example, with a 12-second bound the slices are 5, 5 and 2, and then the wait times out.
  // With a bound of 0, one 1-second receive is made, because a slice is never below 1, and then
  // the wait times out.
  uint32_t remaining = reportWaitSecs;
  for (;;) {
    if (quitRequested()) {
      stopped = true;
      TQLOG(-1, "QuitFlag detected while waiting for the restart report of %s", clientName.c_str());
      return FXErrorUtil::ErrorWin32(FXLOC, kCancelledCode,
                                     "The job was asked to stop while node %s was restarting",
                                     clientName.c_str());
    }
    const uint32_t slice = std::max<uint32_t>(1, std::min(remaining, kReportSliceSecs));
    bool timedOut = false;
    // The message is cleared before every slice, so a pointer left by an earlier slice is never
    // returned.
    message.reset();
    CQiError e =
        network->ReceiveXMLMessage(nullptr, message, nullptr, 0, static_cast<int>(slice), timedOut);
    if (e.IsError()) {
      TQLOG(-1, "Failed to receive the restart report of %s: %s", clientName.c_str(),
            e.AsString(2).c_str());
      return e.Push(FXLOC);
    }
    if (!timedOut) {
      // A receive that did not time out but produced no message fails with its own error instead
      // of being retried.
      if (message) return CQiError::Success();
      return FXErrorUtil::ErrorWin32(FXLOC, 13, "Empty restart report from node %s",
                                     clientName.c_str());
    }
    remaining = remaining > slice ? remaining - slice : 0;
    if (remaining == 0) {
      TQLOG(-1, "No restart report from %s within %u seconds", clientName.c_str(), reportWaitSecs);
      return FXErrorUtil::ErrorWin32(FXLOC, kTimeoutCode,
                                     "No restart report from node %s within %u seconds",
                                     clientName.c_str(), reportWaitSecs);
    }
  }
}

CQiError CassandraLogReplay::handleMessage(const std::string& hostName, const std::string& ip,
                                           const CNMessageBase& message, bool& restarted,
                                           const std::string& hostId) {
  TQLOG(0, "Handle received message");
  restarted = false;
  std::optional<DistributedQEL::DINameValue> report =
      RecordAs<DistributedQEL::DINameValue>(message);
  if (!report) return FXErrorUtil::ErrorWin32(FXLOC, 774, "Failed to cast the message");

  bool up = false;
  // Any other report name, or the value "false", skips the status checks and answers cleanup
  // "false". The call then returns success with `restarted` false, so Run raises the event without
  // keeping an error.
  if (report->getName() == kReportName && report->getValue() != "false") {
    // A report without a usable number leaves the configured wait.
    if (!ParseSeconds(report->getValue(), statusWaitSecs)) {
      statusWaitSecs = configuredStatusWaitSecs;
      TQLOG(0, "The restart report names no wait [%s]; checking every %u seconds",
            report->getValue().c_str(), statusWaitSecs);
    } else if (statusWaitSecs > kMaxStatusWaitSecs) {
      TQLOG(0, "The restart report asks for %u seconds between status checks; waiting %u",
            statusWaitSecs, kMaxStatusWaitSecs);
      statusWaitSecs = kMaxStatusWaitSecs;
    }
    // There are at most six checks and five sleeps between them; with the default 30 seconds, a
    // node that never comes Up costs 150 seconds of sleep. There is no sleep after the last check.
    for (int check = 1; check <= kStatusChecks; ++check) {
      if (isNodeUp(hostName, ip, hostId)) {
        TQLOG(0, "Cassandra on node %s:%s restarted", hostName.c_str(), ip.c_str());
        up = true;
        break;
      }
      if (check < kStatusChecks) {
        TQLOG(2, "Retrying in %u seconds", statusWaitSecs);
        QISLEEP(statusWaitSecs * 1000);
      }
    }
  }
  if (!up) return sendCleanupMessage(false);

  const std::string focusHost = TQPI_Focus::getFocusHostName().str();
  // When this node is the focus host, matched by host name or IP, an extra wait (10 seconds unless
  // configured, capped at 3600) runs before the utility is told to clean up.
  if (!focusHost.empty() && (focusHost == hostName || focusHost == ip)) {
    uint32_t extra = kDefaultCoordinatorWaitSecs;
    TQPlatformInfo().getNumber("Cassandra", "nCassandraStartWaitTimeOnCoordinator", extra);
    extra = std::min(extra, kMaxStatusWaitSecs);
    TQLOG(2, "Sleeping for additional %u seconds for this node to finish Log Replay", extra);
    QISLEEP(extra * 1000);
  }
  // `restarted` is set only after cleanup "true" has been sent, so a failed send makes restartNode
  // count the node as failed even though it is Up.
  CQiError e = sendCleanupMessage(true);
  if (e.IsError()) return e;
  restarted = true;
  return CQiError::Success();
}

bool CassandraLogReplay::isNodeUp(const std::string& hostName, const std::string& ip,
                                  const std::string& hostId) {
  CQiString reply;
  CQiError e = priamUtil->get(0, CQiString("status"), reply, CQiString(""));
  if (e.IsError()) {
    TQLOG(-1, "Failed to fetch Cassandra node status: %s", e.AsString(2).c_str());
    return false;
  }
  TqJson::Array rows;
  if (!TqJson::Unserialize(reply.str(), rows)) {
    TQLOG(-1, "Failed to fetch Cassandra node status: the reply is not a JSON array: %s",
          reply.c_str());
    return false;
  }
  // The first object row whose "node" equals the host name or the IP, and whose "hostid" matches
  // when a host id is known, decides the result; non-object rows and other nodes are skipped. For
  // example, with rows {"node":"db1","hostid":"a","nodestatus":"Down"} and then a matching "Up"
  // row, the result is false, because the later row is never read. With host id "b", the first row
  // is skipped.
  for (const TqJson::Value& value : rows) {
    if (!value.isObject()) continue;
    const TqJson::Object& row = value.getObject();
    const std::string node = StringMember(row, "node");
    if (node.empty() || (node != hostName && node != ip)) continue;
    if (!hostId.empty() && StringMember(row, "hostid") != hostId) continue;
    return StringMember(row, "nodestatus") == "Up";
  }
  return false;
}

CQiError CassandraLogReplay::sendCleanupMessage(bool cleanup) {
  // The answer is a name-value record "cleanup" with the value "true" or "false". Every caller
  // reaches this only after StartRemoteAgent has attached `network`.
  DistributedQEL::DINameValue answer("cleanup", cleanup ? "true" : "false");
  TQLOG(0, "Sending cleanup message to the controller");
  bool timedOut = false;
  CQiError e = network->SendXMLMessage(answer, 0, -1, timedOut);
  if (e.IsError()) return e.Push(FXLOC);
  return CQiError::Success();
}

}  // namespace TQCassandra
