// Tokens and the run state of a target node's Cassandra, through the target's
// Priam: the source node's tokens handed over, Cassandra stopped and started,
// and the data directories cleared.

#include "common/PriamQuery.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXPath.h"
#include "platform/base/QiDirectory.h"
#include "platform/base/QiFile.h"
#include "platform/base/QiPath.h"
#include "platform/base/QiSleep.h"
#include "platform/json/TqJsonWriter.h"
#include "platform/log/LogWriter.h"
#include "platform/priam/PriamUtil.h"
#include "restore/CassandraRestoresController.h"
#include "restore/OwnTokensRecord.h"

namespace TQCassandra {

namespace {

// The body of a "ReplaceTokens" that hands the node at `configDirectory` the
// tokens `tokens`, written by the JSON library so that a path or token list
// holding a quote or a backslash arrives as it is.
CQiError ReplaceTokensBody(const std::string& configDirectory, const std::string& tokens,
                           std::string& text) {
  return PriamJsonBody("ReplaceTokens",
                       TqJson::ObjectWriter()
                           .Add("ConfPath", configDirectory)
                           .Add("Tokens", tokens)
                           .Add("Replace", "0"),
                       text);
}

}  // namespace

namespace {

// Sends a bodiless request to the target's Priam and pauses `seconds`
// whether or not it succeeded.
CQiError RequestAndPause(TqCassandra::PriamUtil* priam, const char* resource, uint64_t seconds) {
  CQiError e;
  if (!priam) {
    e = FXErrorUtil::ErrorWin32(FXLOC, 87, "No Priam for the target node");
  } else {
    CQiString reply;
    e = priam->get(0, CQiString(resource), reply, CQiString(""));
  }
  QISLEEP(static_cast<uint32_t>(seconds * 1000));
  return e;
}

}  // namespace

CQiError CCassandraRestoreController::CompareAndReplaceTokens(const std::string& targetKey,
                                                              const std::string& configDirectory,
                                                              const std::string& tokens) {
  TQ_DEBUG_FUNCTION();
  auto found = priamByTarget.find(targetKey);
  if (found == priamByTarget.end() || !found->second) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "No Priam for target %s", targetKey.c_str());
  }
  std::string text;
  CQiError refused = ReplaceTokensBody(configDirectory, tokens, text);
  if (refused.IsError()) return refused.Push(FXLOC);
  // The node's own tokens are recorded first: a process killed before its
  // data directories are emptied leaves the record, and the next run puts
  // them back before it starts the node (never new tokens over old data).
  // A configuration this machine cannot read (inside a container, say) or
  // without initial_token gives no record: nothing could be put back.
  std::string ownTokens;
  CQiError e = COwnTokensRecord::ReadOwnTokens(configDirectory, ownTokens);
  if (e.IsError()) {
    TQLOG(1, "The own tokens of %s are not known: %s", targetKey.c_str(), e.AsString(2).c_str());
    ownTokens.clear();
  }
  const std::string record = ownTokensRecordOf(targetKey);
  if (!record.empty() && !ownTokens.empty()) {
    e = COwnTokensRecord::Write(record, configDirectory, ownTokens);
    if (e.IsError()) return e.Push(FXLOC);
  }
  CQiString reply;
  e = found->second->get(1, CQiString("ReplaceTokens"), reply, CQiString(text.c_str()));
  if (e.IsError()) {
    TQLOG(-1, "ReplaceTokens failed for %s: %s", targetKey.c_str(), e.AsString(2).c_str());
    putBackOwnTokens(targetKey, configDirectory, ownTokens);
    return e.Push(FXLOC);
  }
  if (reply.str().find("NotRequired") != std::string::npos) {
    TQLOG(1, "The tokens of %s need no change", targetKey.c_str());
    forgetOwnTokens(targetKey);
    return CQiError::Success();
  }
  TQLOG(0,
        "The tokens of %s are replaced; its Cassandra stops and its data directories are emptied",
        targetKey.c_str());
  // Whatever happens from here on, the node is started again: by the
  // bring-up, by the end of a restore that stops or fails, or, after a
  // process killed outright, from the record.
  e = recordStopped(targetKey, configDirectory);
  if (!e.IsError()) e = StopCassandra(targetKey);
  if (e.IsError()) {
    // Nothing of its data is gone yet: the node keeps its own tokens.
    putBackOwnTokens(targetKey, configDirectory, ownTokens);
    return e.Push(FXLOC);
  }
  // Once the first removal begins, only the emptied state is whole: the
  // record says so, and a run killed before the end has the removal
  // finished by the next one, the new tokens kept.
  e = recordRemoval(targetKey, configDirectory);
  if (e.IsError()) {
    putBackOwnTokens(targetKey, configDirectory, ownTokens);
    return e.Push(FXLOC);
  }
  // From here on the node's own data goes: said as it begins, not before.
  TQLOG(0, "Emptying the data directories of %s for its token takeover", targetKey.c_str());
  e = CleanUpDataDir(targetKey);
  if (e.IsError()) {
    // Part of its data may be gone: started now, the node would serve what
    // is left of it. It stays stopped with its records, and the suite's
    // repair finishes the removal before it starts it.
    stoppedTargets.erase(targetKey);
    TQLOG(-1,
          "The data directories of %s are not all removed; its Cassandra stays stopped until "
          "they are",
          targetKey.c_str());
    return e.Push(FXLOC);
  }
  TQLOG(1, "Emptied the data directories of %s for its token takeover", targetKey.c_str());
  // Emptied: the new tokens are the node's from its next start on.
  forgetOwnTokens(targetKey);
  forgetRemoval(targetKey);
  // Said once its records are gone: from here on no repair has anything of
  // this node's takeover to finish or undo.
  TQLOG(1, "The tokens of %s are taken over: its data directories are empty, and it starts on them",
        targetKey.c_str());
  return CQiError::Success();
}

std::string CCassandraRestoreController::ownTokensRecordOf(const std::string& targetKey) const {
  auto work = workDirByTarget.find(targetKey);
  if (work == workDirByTarget.end()) return std::string();
  return FXPath::Join(work->second, COwnTokensRecord::kName);
}

void CCassandraRestoreController::forgetOwnTokens(const std::string& targetKey) {
  const std::string record = ownTokensRecordOf(targetKey);
  if (record.empty() || !CQiPath::IsFile(record.c_str())) return;
  CQiError e = CQiFile::Delete(record.c_str());
  if (e.IsError()) TQLOG(-1, "Failed to remove %s: %s", record.c_str(), e.AsString(2).c_str());
}

void CCassandraRestoreController::putBackOwnTokens(const std::string& targetKey,
                                                   const std::string& configDirectory,
                                                   const std::string& ownTokens) {
  auto found = priamByTarget.find(targetKey);
  if (ownTokens.empty() || found == priamByTarget.end() || !found->second) return;
  std::string text;
  CQiError refused = ReplaceTokensBody(configDirectory, ownTokens, text);
  if (refused.IsError()) {
    TQLOG(-1, "The tokens of %s cannot be put back: %s", targetKey.c_str(),
          refused.AsString(2).c_str());
    return;
  }
  CQiString reply;
  CQiError e = found->second->get(1, CQiString("ReplaceTokens"), reply, CQiString(text.c_str()));
  if (e.IsError()) {
    // The record stays: the next run puts them back.
    TQLOG(-1, "The tokens of %s could not be put back: %s", targetKey.c_str(),
          e.AsString(2).c_str());
    return;
  }
  TQLOG(0, "The tokens of %s are put back", targetKey.c_str());
  forgetOwnTokens(targetKey);
}

CQiError CCassandraRestoreController::recordRemoval(const std::string& targetKey,
                                                    const std::string& configDirectory) {
  auto work = workDirByTarget.find(targetKey);
  if (work == workDirByTarget.end()) return CQiError::Success();
  std::string text = configDirectory + "\n";
  auto dirs = dataDirsByTarget.find(targetKey);
  if (dirs != dataDirsByTarget.end()) {
    for (const std::string& directory : dirs->second) text += directory + "\n";
  }
  // One line each: a name holding a line break cannot be recorded.
  size_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  if (text.find('\r') != std::string::npos ||
      lines != 1 + (dirs == dataDirsByTarget.end() ? 0 : dirs->second.size())) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87,
                                   "The data directories of %s hold a line break; they are not "
                                   "removed",
                                   targetKey.c_str());
  }
  const std::string record = FXPath::Join(work->second, kRemovalRecordName);
  CQiError e = CQiFile::ReplaceWholeFile(record.c_str(), text, 0600);
  if (e.IsError()) return e.Push(FXLOC);
  return CQiError::Success();
}

void CCassandraRestoreController::forgetRemoval(const std::string& targetKey) {
  auto work = workDirByTarget.find(targetKey);
  if (work == workDirByTarget.end()) return;
  const std::string record = FXPath::Join(work->second, kRemovalRecordName);
  if (!CQiPath::IsFile(record.c_str())) return;
  CQiError e = CQiFile::Delete(record.c_str());
  if (e.IsError()) TQLOG(-1, "Failed to remove %s: %s", record.c_str(), e.AsString(2).c_str());
}

CQiError CCassandraRestoreController::StopCassandra(const std::string& targetKey) {
  TQ_DEBUG_FUNCTION();
  auto found = priamByTarget.find(targetKey);
  CQiError e = RequestAndPause(found == priamByTarget.end() ? nullptr : found->second.get(), "stop",
                               cassandraSleepTime);
  if (e.IsError()) return e.Push(FXLOC);
  return CQiError::Success();
}

CQiError CCassandraRestoreController::StartCassandra(const std::string& targetKey) {
  TQ_DEBUG_FUNCTION();
  auto found = priamByTarget.find(targetKey);
  ++startsAsked;
  CQiError e = RequestAndPause(found == priamByTarget.end() ? nullptr : found->second.get(),
                               "start", cassandraSleepTime);
  if (e.IsError()) return e.Push(FXLOC);
  forgetStopped(targetKey);
  return CQiError::Success();
}

CQiError CCassandraRestoreController::CleanUpDataDir(const std::string& targetKey) {
  TQ_DEBUG_FUNCTION();
  auto found = dataDirsByTarget.find(targetKey);
  if (found == dataDirsByTarget.end()) return CQiError::Success();
  for (const std::string& directory : found->second) {
    const CQiString path = CQiPath::Append(directory.c_str(), "");
    TQLOG(1, "Removing data directory %s", path.c_str());
    // A folder gone already (removed by an earlier takeover of the node cut
    // short, say) is removed: what the takeover needs is no data left.
    CQiError e = CQiDirectory::Remove(path.c_str(), true, true);
    if (e.IsError()) return e.Push(FXLOC);
  }
  return CQiError::Success();
}

}  // namespace TQCassandra
