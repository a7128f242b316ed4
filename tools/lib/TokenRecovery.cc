#include "tools/lib/TokenRecovery.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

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

}  // namespace

void CTokenRecovery::PutBack(const std::vector<std::string>& folders, const CHarnessState& state,
                             InterruptedJob& job) {
  for (const fs::path& record : CJobResultRecords::Find(folders, kRecordName)) {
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
