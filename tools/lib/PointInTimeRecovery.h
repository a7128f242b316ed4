#pragma once

#include <string>
#include <vector>

#include "tools/lib/HarnessState.h"
#include "tools/lib/HarnessTypes.h"

namespace TqHarness {

// What a point-in-time restore that did not finish leaves on its nodes,
// put right by the job's own end (stopped, failed, with errors) and by the
// next run that holds the home's lock, whether the job ended or was killed:
//
// - the commit-log segments its replay had copied into a node's commit-log
//   folder and not yet replayed (the node's journal of restored segments,
//   TqSim::SimLogReplay): they go, or a later replay would skip every
//   segment of that name and report their mutations replayed;
// - the restore settings left live (CRestoreSettingsRecovery), so that no
//   later start of the node replays old commit logs.
//
// The nodes looked at are the ones the job's records name: its settings
// records and the records of nodes it stopped ("CassandraStopped", the
// rolling restart's among them). Starting the stopped nodes comes after
// this, once nothing of the restore is left to load or replay.
class CPointInTimeRecovery {
 public:
  // `folders`: the job's result folders on every client.
  static void Recover(const std::vector<std::string>& folders, const CHarnessState& state,
                      InterruptedJob& job);

 private:
  static void RemoveRestoredSegments(const std::vector<std::string>& folders,
                                     const CHarnessState& state, InterruptedJob& job);
};

}  // namespace TqHarness
