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
//                                   holding <text> was written (a text that
//                                   holds "@" ends with "@<n>")
//   TQ_KILL_SIGNAL=<signal>         the signal, a number or a name ("TERM",
//                                   "SIGTERM"; default SIGKILL, sent at every
//                                   point reached from then on); any other
//                                   signal is sent once
//   TQ_KILL_PROGRAM=<name>          the program that kills itself (default
//                                   "tqcass"), so that the programs it starts,
//                                   which inherit the environment, do not
//
// An empty value counts as unset. A value the seam cannot read (a count that
// is no number from 1, a signal it does not know, "@" without a count) is
// refused, never guessed at: Problem() says why, and the named program, at
// the first point it reaches, writes that to stderr and exits with status 2.
// The signal goes to the process itself; a log line is written in full first.
class CKillPoint {
 public:
  // A table file was renamed into place.
  static void PlacedFile();
  // An item piece was written into the archive store.
  static void StoredPiece();
  // A log line with this text was written.
  static void LogLine(const std::string& text);
  // Why this program's kill point cannot be read ("" when it can, when no
  // point is named, or when another program is named).
  static std::string Problem();
  // The signal a name ("TERM", "SIGTERM", "term") or a number from 1 to 64
  // stands for; 0 when it stands for none.
  static int SignalOf(const std::string& text);
};
