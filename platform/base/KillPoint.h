#pragma once

#include <string>

// A seam for tests of a job killed or stopped at a chosen point, as a power
// loss, kill -9 or a user's Ctrl-C would stop it. It does nothing unless the
// environment names a point:
//
//   TQ_KILL_AFTER_PLACED_FILES=<n>  once <n> table files were renamed into
//                                   place by the restore's data mover
//   TQ_KILL_AFTER_STORED_PIECES=<n> once <n> item pieces were written into
//                                   the archive store (a piece of a commit
//                                   batch before the batch is confirmed)
//   TQ_KILL_AT_LOG=<text>[@<n>]     once the <n>th (default first) log line
//                                   holding <text> was written
//   TQ_KILL_SIGNAL=<number>         the signal (default SIGKILL, sent at every
//                                   point reached from then on); any other
//                                   signal is sent once
//   TQ_KILL_PROGRAM=<name>          the program that kills itself (default
//                                   "tqcass"), so that the programs it starts,
//                                   which inherit the environment, do not
//
// The signal goes to the process itself; a log line is written in full first.
class CKillPoint {
 public:
  // A table file was renamed into place.
  static void PlacedFile();
  // An item piece was written into the archive store.
  static void StoredPiece();
  // A log line with this text was written.
  static void LogLine(const std::string& text);
};
