#include "tools/lib/TokenRecovery.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "sim/lib/PriamRequestHandler.h"
#include "sim/lib/SimCluster.h"
#include "sim/lib/SimClusterFile.h"
#include "tools/lib/JobResultRecords.h"
#include "tools/lib/PriamInfoRun.h"
#include "tools/lib/TokenRing.h"

namespace TqHarness {

namespace fs = std::filesystem;

namespace {

// The record's second line: the node's own tokens.
std::string SecondLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  line.clear();
  std::getline(in, line);
  return line;
}

// Gives the node `node` of `clusterFile` the tokens `tokens` through its
// Priam; "" or why not.
std::string GiveTokens(const std::string& clusterFile, const TqSim::SimNode& node,
                       const std::vector<std::string>& tokens) {
  std::string list;
  for (const std::string& token : tokens) list += (list.empty() ? "" : ",") + token;
  // The body is written by the JSON library: the record's text stays a value.
  nlohmann::ordered_json body;
  body["ConfPath"] = node.confDir;
  body["Tokens"] = list;
  body["Replace"] = "0";
  std::string text;
  try {
    text = body.dump();
  } catch (const nlohmann::json::exception& invalid) {
    return std::string("the record cannot be sent: ") + invalid.what();
  }
  TqSim::PriamRequestHandler priam(clusterFile, node.address);
  const TqSim::SimReply reply = priam.Handle(1, "ReplaceTokens", text);
  if (reply.status != 200) {
    return "ReplaceTokens failed (HTTP status " + std::to_string(reply.status) + ": " + reply.text +
           ")";
  }
  return std::string();
}

// Every line of a small record.
std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string Plain(const std::string& path) {
  std::string normal = fs::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// The node of the home whose configuration directory is `confDir`; false
// when none.
bool FindHomeNode(const CHarnessState& state, const std::string& confDir, HarnessNode& found) {
  if (confDir.empty()) return false;
  std::vector<const std::vector<HarnessNode>*> lists{&state.nodes};
  for (const HarnessCluster& cluster : state.clusters) lists.push_back(&cluster.nodes);
  for (const auto* nodes : lists) {
    for (const HarnessNode& node : *nodes) {
      if (!node.confDir.empty() && Plain(node.confDir) == Plain(confDir)) {
        found = node;
        return true;
      }
    }
  }
  return false;
}

// One target node whose takeover the job left: its records and its state
// now.
struct Takeover {
  fs::path work;  // its work folder, where the records lie
  std::string confDir;
  HarnessNode owner;
  TqSim::SimNode node;  // as its ring holds it now
  std::string clusterFile;
  bool hasTokensRecord = false;
  std::vector<std::string> own;  // its own tokens, from the record
  bool removalBegun = false;
  std::vector<std::string> removalLines;  // the removal record's data directories
  enum Run { kStopped, kRuns, kUnknown } run = kUnknown;
  std::string runWhy;  // why its run cannot be told
};

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string part =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!part.empty()) parts.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : ", ") + names[i];
  }
  return text;
}

// Reads the records of the work folder `work` into `t` (its configuration
// directory from the tokens record, else from the removal record), as the
// repair and the refusal of a restore both read them: a record the one can
// tie to a node, the other ties to the same node.
void ReadRecords(const fs::path& work, Takeover& t) {
  t.work = work;
  const fs::path tokens = work / CTokenRecovery::kRecordName;
  const fs::path removal = work / CTokenRecovery::kRemovalRecordName;
  std::error_code ec;
  t.hasTokensRecord = fs::symlink_status(tokens, ec).type() == fs::file_type::regular;
  t.removalBegun = fs::symlink_status(removal, ec).type() == fs::file_type::regular;
  if (t.hasTokensRecord) {
    t.confDir = CJobResultRecords::FirstLine(tokens);
    t.own = Split(SecondLine(tokens));
  }
  if (t.removalBegun) {
    std::vector<std::string> lines = Lines(removal);
    if (!lines.empty()) {
      if (t.confDir.empty()) t.confDir = lines.front();
      t.removalLines.assign(lines.begin() + 1, lines.end());
    }
  }
}

// Whether the node runs, asked through its Priam: only "info" answered 503
// (Cassandra is not running) counts as stopped, a reply that names no run
// as a run that cannot be told.
void ReadRun(Takeover& t) {
  TqSim::PriamRequestHandler priam(t.clusterFile, t.node.address);
  const TqSim::SimReply reply = priam.Handle(0, "info", "");
  const CPriamInfoRun run = CPriamInfoRun::Read(reply.status, reply.text);
  t.run = run.kind() == CPriamInfoRun::kStopped   ? Takeover::kStopped
          : run.kind() == CPriamInfoRun::kRunning ? Takeover::kRuns
                                                  : Takeover::kUnknown;
  if (t.run == Takeover::kUnknown)
    t.runWhy = run.why() + ", so whether its Cassandra runs cannot be told";
}

// The tokens the takeover was to give the node: those pending for its next
// start, else those it took at a start since when they are not its own;
// none when the change never reached it.
std::vector<std::string> NewTokens(const Takeover& t) {
  if (!t.node.pendingTokens.empty()) return t.node.pendingTokens;
  if (std::set<std::string>(t.node.tokens.begin(), t.node.tokens.end()) !=
      std::set<std::string>(t.own.begin(), t.own.end())) {
    return t.node.tokens;
  }
  return {};
}

// Empties the node's data directories: those the removal record names (each
// one the home knows as the node's) or, for a takeover whose removal had not
// begun, every one the home knows. Each must be a real folder (a link in its
// place is not followed); every entry in it goes (a link as a link), and the
// folder stays, empty (made again when gone), for a later takeover of the
// node to empty again.
// "" or why not.
std::string EmptyDataFolders(const Takeover& t) {
  std::vector<std::string> directories = t.removalLines;
  if (!t.removalBegun) directories = t.owner.dataDirs;
  for (const std::string& line : directories) {
    if (line.empty()) continue;
    const std::string directory = Plain(line);
    bool known = false;
    for (const std::string& own : t.owner.dataDirs) known = known || Plain(own) == directory;
    if (!known) return line + " is not a data folder of " + t.owner.name;
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(directory, ec).type();
    if (type == fs::file_type::not_found) {
      // Removed whole by the takeover before it was cut short: made again,
      // empty, as the node's folder.
      fs::create_directory(directory, ec);
      if (ec) return "cannot make " + directory + " again: " + ec.message();
      continue;
    }
    if (type != fs::file_type::directory) return directory + " is not a folder";
    std::vector<fs::path> entries;
    for (auto it = fs::directory_iterator(directory, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      entries.push_back(it->path());
    }
    if (ec) return "cannot list " + directory + ": " + ec.message();
    for (const fs::path& entry : entries) {
      fs::remove_all(entry, ec);
      if (ec) return "cannot remove " + entry.string() + ": " + ec.message();
    }
  }
  return std::string();
}

// Writes the removal record of a node about to be emptied by the repair, so
// that a repair cut short leaves it as a removal begun.
bool WriteRemovalRecord(Takeover& t) {
  const fs::path record = t.work / CTokenRecovery::kRemovalRecordName;
  const fs::path temp = t.work / (std::string(CTokenRecovery::kRemovalRecordName) + ".tmp.repair");
  {
    std::ofstream out(temp, std::ios::trunc);
    out << t.confDir << "\n";
    for (const std::string& directory : t.owner.dataDirs) out << directory << "\n";
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temp, record, ec);
  if (ec) return false;
  t.removalBegun = true;
  t.removalLines = t.owner.dataDirs;
  return true;
}

void ForgetRecords(const Takeover& t) {
  std::error_code e;
  fs::remove(t.work / CTokenRecovery::kRecordName, e);
  fs::remove(t.work / CTokenRecovery::kRemovalRecordName, e);
}

// The tokens of every node of the ring of `clusterFile` once the takeovers
// `group` have the tokens `given` (by node name); the others keep what they
// hold. "" or why the ring cannot be read.
std::string RingAfter(const std::string& clusterFile, const std::vector<Takeover>& group,
                      const std::map<std::string, std::vector<std::string>>& given,
                      std::map<std::string, CTokenRing::Tokens>& after) {
  TqSim::SimCluster cluster;
  std::string error;
  {
    TqSim::SimClusterFile file(clusterFile);
    TqSim::SimClusterFile::Lock lock(file);
    if (!file.Load(cluster, error)) return "its ring cannot be read: " + error;
  }
  for (const TqSim::SimNode& node : cluster.nodes) after[node.name] = CTokenRing::HeldTokens(node);
  for (const Takeover& t : group) {
    auto tokens = given.find(t.owner.name);
    if (tokens != given.end()) {
      after[t.owner.name] = CTokenRing::Tokens(tokens->second.begin(), tokens->second.end());
    }
  }
  return std::string();
}

// "" when the ring the takeovers leave with the tokens `given` passes the
// ring check, else the clash.
std::string CheckRing(const std::string& clusterFile, const std::vector<Takeover>& group,
                      const std::map<std::string, std::vector<std::string>>& given) {
  std::map<std::string, CTokenRing::Tokens> after;
  const std::string unread = RingAfter(clusterFile, group, given, after);
  if (!unread.empty()) return unread;
  std::vector<std::string> moved;
  for (const Takeover& t : group) moved.push_back(t.owner.name);
  CTokenRing::Clash clash;
  if (!CTokenRing::FindClash(after, moved, clash)) return std::string();
  return clash.node + " and " + clash.other + " would both hold " + CTokenRing::Text(clash.shared);
}

// "" when every takeover of `group` can be finished (each node stopped, its
// new tokens known, the ring legal), its new tokens in `given`; else why not.
std::string CanFinish(const std::vector<Takeover>& group,
                      std::map<std::string, std::vector<std::string>>& given) {
  for (const Takeover& t : group) {
    if (t.run == Takeover::kRuns) return "Cassandra runs on " + t.owner.name;
    if (t.run == Takeover::kUnknown) return t.owner.name + ": " + t.runWhy;
    given[t.owner.name] = NewTokens(t);
    if (given[t.owner.name].empty()) {
      return t.owner.name + " never got the tokens it was to take over";
    }
  }
  return CheckRing(group.front().clusterFile, group, given);
}

// "" when every takeover of `group` can be undone (own tokens recorded, each
// node whose removal began stopped, none running with its new tokens, the
// ring legal), the own tokens in `given`; else why not.
std::string CanUndo(const std::vector<Takeover>& group,
                    std::map<std::string, std::vector<std::string>>& given) {
  for (const Takeover& t : group) {
    if (t.own.empty()) return "the own tokens of " + t.owner.name + " are not recorded";
    if (t.removalBegun && t.run == Takeover::kRuns) return "Cassandra runs on " + t.owner.name;
    if (t.removalBegun && t.run == Takeover::kUnknown) return t.owner.name + ": " + t.runWhy;
    const std::set<std::string> own(t.own.begin(), t.own.end());
    if (t.run != Takeover::kStopped &&
        std::set<std::string>(t.node.tokens.begin(), t.node.tokens.end()) != own) {
      return "Cassandra runs on " + t.owner.name + " with the tokens it was to take over";
    }
    given[t.owner.name] = t.own;
  }
  return CheckRing(group.front().clusterFile, group, given);
}

void Finish(std::vector<Takeover>& group, InterruptedJob& job) {
  for (Takeover& t : group) {
    if (!t.removalBegun && !WriteRemovalRecord(t)) {
      job.removalsNotFinished.push_back(t.owner.name + ": its removal cannot be recorded in " +
                                        t.work.string());
      continue;
    }
    const std::string why = EmptyDataFolders(t);
    if (!why.empty()) {
      job.removalsNotFinished.push_back(t.owner.name + ": " + why);
      continue;
    }
    // Emptied: the node takes its new tokens at its next start.
    ForgetRecords(t);
    job.removalsFinished.push_back(t.owner.name);
  }
}

void Undo(std::vector<Takeover>& group, InterruptedJob& job) {
  for (Takeover& t : group) {
    // Half emptied, the node would serve what is left: it is emptied whole.
    if (t.removalBegun) {
      const std::string why = EmptyDataFolders(t);
      if (!why.empty()) {
        job.removalsNotFinished.push_back(t.owner.name + ": " + why);
        continue;
      }
    }
    const std::string why = GiveTokens(t.clusterFile, t.node, t.own);
    if (!why.empty()) {
      job.tokensNotPutBack.push_back(t.owner.name + ": " + why);
      continue;
    }
    ForgetRecords(t);
    (t.removalBegun ? job.removalsUndone : job.tokensPutBack).push_back(t.owner.name);
  }
}

}  // namespace

bool CTokenRecovery::StoppedByRemoval(const std::string& workFolder) {
  std::error_code ec;
  return fs::symlink_status(fs::path(workFolder) / kRemovalRecordName, ec).type() ==
         fs::file_type::regular;
}

bool CTokenRecovery::TakeoverLeft(const std::string& workFolder) {
  std::error_code ec;
  return StoppedByRemoval(workFolder) ||
         fs::symlink_status(fs::path(workFolder) / kRecordName, ec).type() ==
             fs::file_type::regular;
}

std::vector<CTokenRecovery::NodeLeft> CTokenRecovery::NodesLeft(
    const std::vector<std::string>& folders, const CHarnessState& state) {
  std::set<fs::path> works;
  for (const char* name : {kRemovalRecordName, kRecordName}) {
    for (const fs::path& record : CJobResultRecords::Find(folders, name)) {
      works.insert(record.parent_path());
    }
  }
  std::vector<NodeLeft> nodes;
  std::set<std::string> seen;
  for (const fs::path& work : works) {
    Takeover t;
    ReadRecords(work, t);
    if (!FindHomeNode(state, t.confDir, t.owner) ||
        !CJobResultRecords::FindNode(state, t.confDir, t.node, t.clusterFile) ||
        !seen.insert(t.owner.name).second) {
      continue;
    }
    ReadRun(t);
    nodes.push_back({t.owner.name, t.clusterFile, t.run != Takeover::kStopped});
  }
  return nodes;
}

void CTokenRecovery::Recover(const std::vector<std::string>& folders, const CHarnessState& state,
                             InterruptedJob& job) {
  // Every target node with a record, once, by its work folder.
  std::set<fs::path> works;
  for (const char* name : {kRemovalRecordName, kRecordName}) {
    for (const fs::path& record : CJobResultRecords::Find(folders, name)) {
      works.insert(record.parent_path());
    }
  }
  // The takeovers by the ring they change.
  std::map<std::string, std::vector<Takeover>> rings;
  for (const fs::path& work : works) {
    Takeover t;
    ReadRecords(work, t);
    const std::string name = work.filename().string();
    if (!FindHomeNode(state, t.confDir, t.owner) ||
        !CJobResultRecords::FindNode(state, t.confDir, t.node, t.clusterFile)) {
      const std::string why = t.confDir.empty()
                                  ? std::string("the record is incomplete")
                                  : "no node of the home has the configuration " + t.confDir;
      (t.removalBegun ? job.removalsNotFinished : job.tokensNotPutBack)
          .push_back(name + ": " + why);
      continue;
    }
    ReadRun(t);
    rings[t.clusterFile].push_back(t);
  }
  for (auto& ring : rings) {
    std::vector<Takeover>& group = ring.second;
    const bool begun =
        std::any_of(group.begin(), group.end(), [](const Takeover& t) { return t.removalBegun; });
    std::map<std::string, std::vector<std::string>> finished, undone;
    // Once a removal has begun only the emptied state is whole: the
    // takeover is finished if it can be, else undone.
    const std::string noFinish = CanFinish(group, finished);
    const std::string noUndo = CanUndo(group, undone);
    if (begun && noFinish.empty()) {
      Finish(group, job);
    } else if (noUndo.empty()) {
      Undo(group, job);
    } else if (noFinish.empty()) {
      Finish(group, job);
    } else if (group.size() == 1 && group.front().removalBegun &&
               group.front().run == Takeover::kRuns) {
      // A lone node started since: a running node is never emptied.
      job.removalsWhileRunning.push_back(group.front().owner.name);
    } else {
      std::vector<std::string> names, stopped, running;
      for (const Takeover& t : group) {
        names.push_back(t.owner.name);
        (t.run == Takeover::kRuns ? running : stopped).push_back(t.owner.name);
        job.takeoverNodesHeld.push_back(t.owner.name);
      }
      std::string text = "the token takeover of " + Joined(names) + " is left as it is";
      if (!stopped.empty()) {
        text +=
            ", and " + Joined(stopped) + (stopped.size() == 1 ? " stays" : " stay") + " stopped";
      }
      text += ": it cannot be finished (" + noFinish + ") nor undone (" + noUndo + ")";
      text += running.empty()
                  ? "; the next command that takes the home's lock tries again"
                  : "; once " + Joined(running) + (running.size() == 1 ? " is" : " are") +
                        " stopped, the next command that takes the home's lock finishes or "
                        "undoes it on all of them together and starts them";
      job.takeoversHeld.push_back(text);
    }
  }
}

}  // namespace TqHarness
