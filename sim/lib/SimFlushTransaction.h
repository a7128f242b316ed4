#pragma once

#include <functional>
#include <string>
#include <vector>

namespace TqSim {

// Writes new SSTables into a table folder as one transaction, the way
// Cassandra writes a flush or a stream: nothing of them is live, or loaded
// by a later refresh or start, until the whole set is written and committed.
//
// The folder's flush log ".tqsim-flushing" exists from before the first
// file is written until after the commit. Each component is written under a
// hidden temporary name (".<name>.tqsim-flush", no SSTable to Cassandra);
// once all are written the log names each under its temporary and its final
// name with the identity it has (inode, size, modification time); the
// temporaries are renamed to their final names, every Data.db last; the
// caller's commit makes the SSTables live; the log goes.
//
// A process killed part-way leaves the log. RemoveUnfinished(), which the
// next flush into the folder, refresh or start runs first, removes what the
// log's flush wrote unless the commit made it live: every temporary, and
// each final name that still holds the very file the log names (a file
// placed under that name since stays). So a refresh or start never loads
// half an SSTable, or a whole one whose flush did not commit.
class SimFlushTransaction {
 public:
  static constexpr const char* kLogName = ".tqsim-flushing";

  // One file to write: its final name in the folder and what writes its
  // content at a path.
  struct Component {
    std::string name;
    std::function<bool(const std::string& path, std::string& error)> write;
  };

  // Writes `components` into `folder` and calls `commit` once all are in
  // place under their final names. The folder must exist.
  static bool Write(const std::string& folder, const std::vector<Component>& components,
                    const std::function<bool(std::string&)>& commit, std::string& error);

  // Removes what a flush killed part-way left in `folder`; `live` tells
  // whether a file name belongs to a live SSTable (the flush committed). No
  // log: nothing to do.
  static bool RemoveUnfinished(const std::string& folder,
                               const std::function<bool(const std::string&)>& live,
                               std::string& error);

  // The temporary name a component is written under.
  static std::string TemporaryName(const std::string& name);

  // A fault switch: this process kills itself (SIGKILL) once `steps` steps
  // of flushes were taken from now on (the log written, a file written, the
  // log naming the files, a file renamed, the commit, the log removed); 0
  // turns it off.
  static void KillAfterSteps(long long steps);
};

}  // namespace TqSim
