// Target nodes whose Cassandra this controller stopped for a token takeover:
// each is recorded in memory and in a file of its work folder before the
// stop, and forgotten once Cassandra has started again. A restore that
// stops, fails or is asked to quit before the bring-up starts every such
// node again; a process killed outright leaves the files, from which the
// suite's next run starts the nodes.

#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXPath.h"
#include "platform/base/QiFile.h"
#include "platform/datamover/RestoreJournal.h"
#include "platform/json/TqJson.h"
#include "platform/log/EvEvent.h"
#include "platform/log/LogWriter.h"
#include "platform/priam/PriamUtil.h"
#include "restore/CassandraRestoresController.h"

namespace TQCassandra {

std::string CCassandraRestoreController::stoppedRecordOf(const std::string& targetKey) const {
  auto work = workDirByTarget.find(targetKey);
  if (work == workDirByTarget.end()) return std::string();
  return FXPath::Join(work->second, kStoppedRecordName);
}

CQiError CCassandraRestoreController::recordStopped(const std::string& targetKey,
                                                    const std::string& configDirectory) {
  stoppedTargets.insert(targetKey);
  const std::string record = stoppedRecordOf(targetKey);
  if (record.empty()) return CQiError::Success();
  // Written before the stop: a process killed at any later point leaves it.
  CQiError e = CQiFile::ReplaceWholeFile(record.c_str(), configDirectory + "\n", 0600);
  if (e.IsError()) return e.Push(FXLOC);
  return CQiError::Success();
}

void CCassandraRestoreController::forgetStopped(const std::string& targetKey) {
  if (stoppedTargets.erase(targetKey) == 0) return;
  TQLOG(0, "Cassandra runs again on %s", targetKey.c_str());
  const std::string record = stoppedRecordOf(targetKey);
  if (record.empty()) return;
  CQiError e = CQiFile::Delete(record.c_str());
  if (e.IsError()) {
    TQLOG(-1, "Failed to remove %s: %s", record.c_str(), e.AsString(2).c_str());
  }
}

void CCassandraRestoreController::startStoppedTargets() {
  if (stoppedTargets.empty()) return;
  std::string failed;
  // StartCassandra forgets the nodes it starts.
  const std::set<std::string> stopped = stoppedTargets;
  for (const std::string& targetKey : stopped) {
    TQLOG(0, "Starting Cassandra again on %s, stopped by this restore", targetKey.c_str());
    auto found = priamByTarget.find(targetKey);
    CQiError e;
    if (found == priamByTarget.end() || !found->second) {
      e = FXErrorUtil::ErrorWin32(FXLOC, 87, "No Priam for target %s", targetKey.c_str());
    } else if (!found->second->getIsConnected()) {
      e = found->second->startPriam();
    }
    // A start loads every SSTable in the node's folders. A note that cannot
    // be written does not keep the node down: the node starts, and the note
    // goes to its work folder, where the repair reads it as well.
    if (!e.IsError() && !noteLoading(targetKey)) noteLoadingInWorkFolder(targetKey);
    if (!e.IsError()) e = StartCassandra(targetKey);
    if (e.IsError()) {
      TQLOG(-1, "Cassandra could not be started again on %s: %s", targetKey.c_str(),
            e.AsString(2).c_str());
      failed += (failed.empty() ? "" : ", ") + targetKey;
    }
  }
  if (failed.empty()) return;
  TQLOG(-1, "Cassandra is still stopped on: %s", failed.c_str());
  EvEvent event;
  event << failed;
  event.MajorEvent(kEvNodeNotRestarted);
}

bool CCassandraRestoreController::noteLoading(const std::string& targetKey) {
  return noteLoadingIn(targetKey, restoreResultsDirectory());
}

void CCassandraRestoreController::noteLoadingInWorkFolder(const std::string& targetKey) {
  auto work = workDirByTarget.find(targetKey);
  const bool noted = work != workDirByTarget.end() && noteLoadingIn(targetKey, work->second);
  const std::string text =
      "The loading of the restored files of " + targetKey +
      " could not be noted in the job's result folder" +
      (noted ? std::string("; noted in its work folder instead. Cassandra is started; its "
                           "restored files are kept")
             : std::string(" nor in its work folder. Cassandra is started; a repair of this "
                           "job may remove its restored files"));
  // The log says where the note went; the job gets the cause of a table
  // reload that did not go as it should, without an argument.
  TQLOG(-1, "%s", text.c_str());
  raisePendingCause(kEvTableReloadFailed);
}

bool CCassandraRestoreController::noteLoadingIn(const std::string& targetKey,
                                                const std::string& folder) {
  auto dirs = dataDirsByTarget.find(targetKey);
  if (dirs == dataDirsByTarget.end()) return true;
  for (const std::string& directory : dirs->second) {
    CQiError e = TqDataMover::CRestoreJournal::NoteLoading(folder, directory);
    if (e.IsError()) {
      TQLOG(-1, "Failed to note the loading of %s in %s: %s", directory.c_str(), folder.c_str(),
            e.AsString(2).c_str());
      return false;
    }
  }
  return true;
}

void CCassandraRestoreController::noteGeneration(const std::string& targetKey,
                                                 const std::string& folder) {
  auto dirs = dataDirsByTarget.find(targetKey);
  if (dirs == dataDirsByTarget.end() || !generationNoted.insert(targetKey).second) return;
  uint64_t generation = 0;
  if (stoppedTargets.count(targetKey) == 0) {
    auto found = priamByTarget.find(targetKey);
    CQiString reply;
    CQiError e =
        found == priamByTarget.end() || !found->second
            ? FXErrorUtil::ErrorWin32(FXLOC, 87, "No Priam for target %s", targetKey.c_str())
            : found->second->get(0, CQiString("info"), reply, CQiString(""));
    if (!e.IsError()) {
      TqJson::Object info;
      TqJson::Value number;
      // Priam's info names the run "generation_no"; "GenerationNo" is read too.
      const bool parsed = TqJson::Unserialize(reply.str(), info);
      if (parsed &&
          (TqJson::FindValue(info, "generation_no", number) ||
           TqJson::FindValue(info, "GenerationNo", number)) &&
          number.isInt() && number.getInt64() > 0) {
        generation = static_cast<uint64_t>(number.getInt64());
      } else {
        // The node answered, so it runs, in a run its reply does not name
        // (a running Cassandra's generation is above 0): noted as no known
        // run, which a repair that finds it running in any run reads as
        // started since, keeping the files.
        TQLOG(1, "The info of %s names no run of Cassandra; no run is noted", targetKey.c_str());
      }
    }
    if (e.IsError()) {
      TQLOG(1, "The run of Cassandra on %s is not known (a repair goes by its loading notes): %s",
            targetKey.c_str(), e.AsString(2).c_str());
      return;
    }
  }
  for (const std::string& directory : dirs->second) {
    CQiError e = TqDataMover::CRestoreJournal::NoteGeneration(folder, directory, generation);
    if (e.IsError()) {
      TQLOG(-1, "Failed to note the run of Cassandra on %s in %s: %s", targetKey.c_str(),
            folder.c_str(), e.AsString(2).c_str());
    }
  }
}

}  // namespace TQCassandra
