#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/datamover/RestoreGenerations.h"

namespace TqDataMover {

// Finds, in a table folder, an SSTable identical to one a restore has just
// written under hidden temporaries: the same components (the same version
// and format, and no other component), each of the same size and the same
// bytes as the temporary written for it, whose content was checked against
// the store's checksums as it was read. A restore that keeps the tables'
// rows takes such an SSTable as restored instead of placing a second copy
// that Cassandra would load beside it (a rerun after a stop before the
// refresh finds the earlier run's files, loaded or not).
//
// Files are opened below the folder without following a symbolic link; one
// that is not a regular file, cannot be read or differs makes its SSTable
// no match.
class CIdenticalSSTable {
 public:
  // `files`: the components of one SSTable, each with its temporary and the
  // name it would get (all in one folder below `root`). `take` is asked for
  // the generation of each identical SSTable found, lowest first, and may
  // refuse it (the restore took it for another SSTable, or placed it
  // itself). `existing` gets the paths of the components of the one taken,
  // in the order of `files`; it stays empty when none is.
  static void Find(const std::vector<SHeldComponent>& files, const std::string& root,
                   const std::function<bool(const std::string& folder, int64_t generation)>& take,
                   std::vector<std::string>& existing);

  // Whether the open files `a` and `b` hold the same bytes.
  static bool SameBytes(int a, int b);
};

}  // namespace TqDataMover
