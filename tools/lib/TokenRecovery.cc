#include "tools/lib/TokenRecovery.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "sim/lib/PriamRequestHandler.h"
#include "sim/lib/SimCluster.h"
#include "tools/lib/JobResultRecords.h"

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

// Gives the node of `confDir` the tokens `tokens`; its name goes to `node`,
// and "" or why not is returned.
std::string PutBackTokens(const CHarnessState& state, const std::string& confDir,
                          const std::string& tokens, std::string& node) {
  if (confDir.empty() || tokens.empty()) return "the record is incomplete";
  TqSim::SimNode candidate;
  std::string clusterFile;
  if (!CJobResultRecords::FindNode(state, confDir, candidate, clusterFile)) {
    return "no node of the home has the configuration " + confDir;
  }
  node = candidate.name;
  // The body is written by the JSON library: the record's text stays a value.
  nlohmann::ordered_json body;
  body["ConfPath"] = candidate.confDir;
  body["Tokens"] = tokens;
  body["Replace"] = "0";
  std::string text;
  try {
    text = body.dump();
  } catch (const nlohmann::json::exception& invalid) {
    return std::string("the record cannot be sent: ") + invalid.what();
  }
  TqSim::PriamRequestHandler priam(clusterFile, candidate.address);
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

// Whether the node of `confDir` runs, asked through its Priam ("info"
// answers 503 while Cassandra is stopped); "" when stopped, else why its
// data folders are not removed now.
std::string RunningWhy(const CHarnessState& state, const std::string& confDir) {
  TqSim::SimNode candidate;
  std::string clusterFile;
  if (!CJobResultRecords::FindNode(state, confDir, candidate, clusterFile)) {
    return "no node of the home has the configuration " + confDir;
  }
  TqSim::PriamRequestHandler priam(clusterFile, candidate.address);
  const TqSim::SimReply reply = priam.Handle(0, "info", "");
  if (reply.status == 503) return std::string();
  if (reply.status == 200) return CTokenRecovery::kRunsNow;
  return "its Priam's info failed (HTTP status " + std::to_string(reply.status) + ": " +
         reply.text + "), so whether its Cassandra runs cannot be told";
}

// Removes what is left of the data directories the removal record `record`
// names; its node's name goes to `node`, and "" or why not is returned.
// Only data directories the home knows as that node's are removed, each a
// real folder (a link in its place is not followed), and only while the
// node's Cassandra is stopped: an operator may have started it since.
std::string FinishRemoval(const CHarnessState& state, const fs::path& record, std::string& node) {
  const std::vector<std::string> lines = Lines(record);
  HarnessNode owner;
  if (lines.empty() || !FindHomeNode(state, lines.front(), owner)) {
    return "no node of the home has the configuration " +
           (lines.empty() ? std::string("the record names") : lines.front());
  }
  node = owner.name;
  const std::string running = RunningWhy(state, lines.front());
  if (!running.empty()) return running;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const std::string directory = Plain(lines[i]);
    bool known = false;
    for (const std::string& own : owner.dataDirs) known = known || Plain(own) == directory;
    if (!known) return lines[i] + " is not a data folder of " + owner.name;
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(directory, ec).type();
    if (type == fs::file_type::not_found) continue;
    if (type != fs::file_type::directory) return directory + " is not a folder";
    fs::remove_all(directory, ec);
    if (ec) return "cannot remove " + directory + ": " + ec.message();
  }
  return std::string();
}

}  // namespace

bool CTokenRecovery::StoppedByRemoval(const std::string& workFolder) {
  std::error_code ec;
  return fs::symlink_status(fs::path(workFolder) / kRemovalRecordName, ec).type() ==
         fs::file_type::regular;
}

void CTokenRecovery::Recover(const std::vector<std::string>& folders, const CHarnessState& state,
                             InterruptedJob& job) {
  for (const fs::path& record : CJobResultRecords::Find(folders, kRemovalRecordName)) {
    std::string node = record.parent_path().filename().string();
    const std::string why = FinishRemoval(state, record, node);
    if (why == kRunsNow) {
      job.removalsWhileRunning.push_back(node);
      continue;
    }
    if (!why.empty()) {
      job.removalsNotFinished.push_back(node + ": " + why);
      continue;
    }
    // Emptied: the node takes its new tokens at its next start.
    std::error_code e;
    fs::remove(record.parent_path() / kRecordName, e);
    fs::remove(record, e);
    job.removalsFinished.push_back(node);
  }
  PutBack(folders, state, job);
}

void CTokenRecovery::PutBack(const std::vector<std::string>& folders, const CHarnessState& state,
                             InterruptedJob& job) {
  for (const fs::path& record : CJobResultRecords::Find(folders, kRecordName)) {
    // Its removal began: only the emptied state is whole.
    if (StoppedByRemoval(record.parent_path().string())) continue;
    std::string node = record.parent_path().filename().string();
    const std::string why =
        PutBackTokens(state, CJobResultRecords::FirstLine(record), SecondLine(record), node);
    if (!why.empty()) {
      job.tokensNotPutBack.push_back(node + ": " + why);
      continue;
    }
    job.tokensPutBack.push_back(node);
    std::error_code e;
    fs::remove(record, e);
  }
}

}  // namespace TqHarness
