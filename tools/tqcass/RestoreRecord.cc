// The record of a restore job, "<home>/restores/<job id>", one line a fact:
// written before the job starts, again as the coordinator logs its
// truncation, and once the job ended.

#include "tools/tqcass/RestoreRecord.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/QiFile.h"

namespace TqCass {

namespace {

// The record's path: the job id in decimal under the home's "restores" folder, so home "/h" and
// job 42 give "/h/restores/42".
std::string RestorePlanFile(const std::string& home, int64_t jobId) {
  return home + "/restores/" + std::to_string(jobId);
}

}  // namespace

void TakeTruncation(const CLoggedErrors::TruncationRecord& record, bool ended, RestorePlan& plan) {
  plan.truncation = record.state;
  // Once the job has ended, a truncation still logged as "started" is settled: "done" when no
  // table failed, else "failed".
  if (ended && record.state == "started")
    plan.truncation = record.failed.empty() ? "done" : "failed";
  plan.truncatedTables = record.truncated;
  plan.untruncatedTables = record.failed;
  plan.leftOutTables = record.leftOut;
  // ReadRestorePlan splits a "not-truncated" value at its first space into name and reason, so a
  // name holding a space could not be read back and is written as "a table".
  for (auto& table : plan.untruncatedTables) {
    // One line each in the plan file.
    for (std::string* text : {&table.first, &table.second}) {
      for (char& c : *text) c = c == '\n' || c == '\r' ? ' ' : c;
    }
    if (table.first.find(' ') != std::string::npos) table.first = "a table";
  }
}

CQiError WriteRestorePlan(const std::string& home, int64_t jobId, const RestorePlan& plan) {
  std::error_code ec;
  // A failure to make the folder is not reported here; ReplaceWholeFile's error then reports the
  // failed write.
  std::filesystem::create_directories(home + "/restores", ec);
  // Each line is a key, one space, then the value; ReadRestorePlan splits only at the first space,
  // so values after the key may hold spaces.
  std::string text = "backup " + std::to_string(plan.backupJob) + "\nmode " + plan.mode +
                     "\nstage " + plan.stage + "\ntruncate " + (plan.truncate ? "1" : "0") + "\n";
  for (const std::string& name : plan.keyspaces) text += "keyspace " + name + "\n";
  // A toTime of 0 means no point in time and writes no line; the reset plan in ReadRestorePlan
  // reads that back as 0.
  if (plan.toTime != 0) text += "totime " + std::to_string(plan.toTime) + "\n";
  if (!plan.targetCluster.empty()) text += "target " + plan.targetCluster + "\n";
  for (const auto& pair : plan.nodeMap) text += "map " + pair.first + "=" + pair.second + "\n";
  if (plan.replaceDeadNode) text += "replace-dead-node 1\n";
  for (const std::string& node : plan.unmapped) text += "unmapped " + node + "\n";
  // The "restored" line doubles as the marker that the run was recorded: ReadRestorePlan sets
  // `recorded` only when it finds it.
  if (plan.recorded) {
    text += "restored " + std::to_string(plan.restoredFiles) + " " +
            std::to_string(plan.restoredBytes) + "\n";
  }
  // Recorded as it happens too, before the job's end.
  if (!plan.truncation.empty()) text += "truncation " + plan.truncation + "\n";
  for (const std::string& table : plan.truncatedTables) text += "truncated " + table + "\n";
  for (const auto& table : plan.untruncatedTables) {
    text += "not-truncated " + table.first + " " + table.second + "\n";
  }
  for (const std::string& table : plan.leftOutTables) text += "left-out " + table + "\n";
  for (const std::string& node : plan.emptied) text += "emptied " + node + "\n";
  if (plan.recorded) {
    for (const std::string& cause : plan.causes) text += "cause " + cause + "\n";
  }
  // Each write replaces the whole file, so the writes before the start, at the truncation and at
  // the end each carry the full plan.
  return CQiFile::ReplaceWholeFile(RestorePlanFile(home, jobId).c_str(), text);
}

bool ReadRestorePlan(const std::string& home, int64_t jobId, RestorePlan& plan) {
  std::ifstream in(RestorePlanFile(home, jobId));
  if (!in) return false;
  // Reset first so that keys absent from the file keep their default values.
  plan = RestorePlan();
  std::string line;
  while (std::getline(in, line)) {
    // The key runs up to the first space; a line without a space is all key with an empty value,
    // e.g. "truncate 1" gives key "truncate" and value "1".
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "backup") plan.backupJob = std::atoll(value.c_str());
    if (key == "mode") plan.mode = value;
    if (key == "stage") plan.stage = value;
    if (key == "truncate") plan.truncate = value == "1";
    if (key == "keyspace") plan.keyspaces.push_back(value);
    if (key == "totime") plan.toTime = std::atoll(value.c_str());
    if (key == "target") plan.targetCluster = value;
    std::pair<std::string, std::string> pair;
    // A map line is kept only when ParseNodePair returns an empty string; other map lines are
    // dropped.
    if (key == "map" && ParseNodePair(value, pair).empty()) plan.nodeMap.push_back(pair);
    if (key == "replace-dead-node") plan.replaceDeadNode = value == "1";
    if (key == "unmapped") plan.unmapped.push_back(value);
    if (key == "restored") {
      plan.recorded = true;
      std::istringstream counts(value);
      // Two counts separated by a space, e.g. "restored 12 4096" gives 12 files and 4096 bytes.
      counts >> plan.restoredFiles >> plan.restoredBytes;
    }
    if (key == "truncation") plan.truncation = value;
    if (key == "truncated") plan.truncatedTables.push_back(value);
    if (key == "not-truncated") {
      // "not-truncated ks.t timed out" gives the pair ("ks.t", "timed out"); a value without a
      // space gives an empty reason.
      const size_t end = value.find(' ');
      plan.untruncatedTables.emplace_back(value.substr(0, end),
                                          end == std::string::npos ? "" : value.substr(end + 1));
    }
    if (key == "left-out") plan.leftOutTables.push_back(value);
    if (key == "cause") plan.causes.push_back(value);
    if (key == "emptied") plan.emptied.push_back(value);
  }
  // atoll gives 0 for a missing or non-numeric value, so a file without a positive "backup" line
  // is not taken as a restore record.
  return plan.backupJob > 0;
}

}  // namespace TqCass
