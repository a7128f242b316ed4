#include "sim/lib/SimFlushTransaction.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/lib/SimFiles.h"
#include "sim/lib/SimFolderRemoval.h"

namespace TqSim {

namespace {

constexpr const char* kTemporarySuffix = ".tqsim-flush";

std::atomic<long long> g_killAfter{0};
std::atomic<long long> g_steps{0};

void Step() {
  const long long limit = g_killAfter.load();
  if (limit > 0 && ++g_steps >= limit) ::kill(::getpid(), SIGKILL);
}

bool IsTemporary(const std::string& name) {
  const size_t suffix = std::strlen(kTemporarySuffix);
  return name.size() > suffix + 1 && name[0] == '.' &&
         name.compare(name.size() - suffix, suffix, kTemporarySuffix) == 0;
}

bool IsData(const std::string& name) {
  static const std::string kData = "-Data.db";
  return name.size() >= kData.size() &&
         name.compare(name.size() - kData.size(), kData.size(), kData) == 0;
}

bool Opened(const SimFolderRemoval& folder, std::string& error) {
  if (folder.ok()) return true;
  error = folder.openError();
  return false;
}

}  // namespace

std::string SimFlushTransaction::TemporaryName(const std::string& name) {
  return "." + name + kTemporarySuffix;
}

bool SimFlushTransaction::Write(const std::string& folder, const std::vector<Component>& components,
                                const std::function<bool(std::string&)>& commit,
                                std::string& error) {
  SimFolderRemoval log(folder, kLogName);
  if (!Opened(log, error)) return false;
  // The log exists before the first temporary: a kill from here on leaves
  // it, and with it the cue to look for what this flush wrote.
  if (!log.WriteList({}, error)) return false;
  Step();
  for (const Component& c : components) {
    if (!c.write(JoinPath(folder, TemporaryName(c.name)), error)) return false;
    Step();
  }
  // Each file under both its names, with the identity it keeps through the
  // rename: a later cleanup removes only these very files.
  std::vector<SimFolderRemoval::Entry> entries;
  for (const Component& c : components) {
    SimFolderRemoval::Entry entry;
    if (!log.Identify(TemporaryName(c.name), entry)) {
      error =
          "Cannot find " + JoinPath(folder, TemporaryName(c.name)) + ": " + std::strerror(errno);
      return false;
    }
    entries.push_back(entry);
    entry.name = c.name;
    entries.push_back(entry);
  }
  if (!log.WriteList(entries, error)) return false;
  Step();
  // Every Data.db last: a folder never shows a Data.db whose other
  // components are still to come.
  for (bool data : {false, true}) {
    for (const Component& c : components) {
      if (IsData(c.name) != data) continue;
      const std::string from = JoinPath(folder, TemporaryName(c.name));
      const std::string to = JoinPath(folder, c.name);
      if (std::rename(from.c_str(), to.c_str()) != 0) {
        error = "Cannot rename " + from + " to " + to + ": " + std::strerror(errno);
        return false;
      }
      Step();
    }
  }
  if (!commit(error)) return false;
  Step();
  if (!log.RemoveList(error)) return false;
  Step();
  return true;
}

bool SimFlushTransaction::RemoveUnfinished(const std::string& folder,
                                           const std::function<bool(const std::string&)>& live,
                                           std::string& error) {
  SimFolderRemoval log(folder, kLogName);
  if (!log.ok()) {
    if (log.missing()) return true;
    error = log.openError();
    return false;
  }
  if (!log.HasList()) return true;
  // The temporaries of a flush are never live: every one goes.
  std::vector<SimFolderRemoval::Entry> temporaries;
  if (!log.List(IsTemporary, temporaries, error)) return false;
  for (const auto& t : temporaries) {
    if (!log.Unlink(t.name, error)) return false;
  }
  // As is a log the flush was writing aside when it was killed.
  if (!log.Unlink(std::string(kLogName) + ".tmp", error)) return false;
  // The files under their final names go unless the commit made them live,
  // and only while the name still holds the file the flush wrote; the log
  // goes last.
  return log.Finish(live, error);
}

void SimFlushTransaction::KillAfterSteps(long long steps) {
  g_steps = 0;
  g_killAfter = steps;
}

}  // namespace TqSim
