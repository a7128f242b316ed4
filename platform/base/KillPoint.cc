/*
 * Reads the kill-point environment once, into one settings record shared by every hook.
 * PlacedFile, StoredPiece and LogLine each check that record, count their own events in a static
 * atomic counter and signal the process when the count meets the limit that was read. A value that
 * cannot be read leaves a problem behind, and the first hook the named program reaches prints it
 * and exits.
 */
#include "platform/base/KillPoint.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/FXString.h"

namespace {

// The largest count any variable accepts; ParseDecimal refuses a count above it, as it refuses one
// below 1.
constexpr long long kMostPoints = 1LL << 40;

struct SSettings {
  bool active = false;  // this program is the one named
  long long afterPlacedFiles = 0;
  long long afterStoredPieces = 0;
  std::string logText;
  long long logCount = 1;
  int signal = SIGKILL;
  std::string problem;  // why a value cannot be read
};

// The variable's value; null when unset or empty.
const char* ValueOf(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? text : nullptr;
}

// Reads a count of points from 1; a value that is none is the problem.
void ReadCount(const char* name, long long& count, std::string& problem) {
  const char* text = ValueOf(name);
  // Only the first problem is kept: once one is recorded, later counts are not read, so the
  // message names the first bad value.
  if (text == nullptr || !problem.empty()) return;
  if (!FXString::ParseDecimal(text, 1, kMostPoints, count)) {
    problem = std::string(name) + "=" + text + ": not a count from 1";
  }
}

const SSettings& Settings() {
  // A function-local static: the environment is read on first use only, and C++ runs that
  // initialisation once even when several threads reach it together.
  static const SSettings settings = [] {
    SSettings s;
    const char* program = std::getenv("TQ_KILL_PROGRAM");
    const std::string wanted = program != nullptr && *program != '\0' ? program : "tqcass";
    // Compared with the short name the C library records for this process. Any other program
    // returns here with active false and no problem, so its hooks do nothing and Problem() gives
    // "".
    s.active = wanted == program_invocation_short_name;
    if (!s.active) return s;
    ReadCount("TQ_KILL_AFTER_PLACED_FILES", s.afterPlacedFiles, s.problem);
    ReadCount("TQ_KILL_AFTER_STORED_PIECES", s.afterStoredPieces, s.problem);
    if (const char* text = ValueOf("TQ_KILL_AT_LOG")) {
      s.logText = text;
      // The last "@" splits text from count, so "a@b@3" looks for "a@b" three times. A text
      // without "@" is kept whole with the count 1, and "@3" (nothing before the "@") is a
      // problem.
      const size_t at = s.logText.rfind('@');
      if (at != std::string::npos && s.problem.empty()) {
        long long count = 0;
        if (at == 0 || !FXString::ParseDecimal(s.logText.substr(at + 1), 1, kMostPoints, count)) {
          s.problem = std::string("TQ_KILL_AT_LOG=") + text +
                      ": a text before \"@\" and a count from 1 after it are needed";
        } else {
          s.logCount = count;
          s.logText.erase(at);
        }
      }
    }
    if (const char* text = ValueOf("TQ_KILL_SIGNAL")) {
      s.signal = CKillPoint::SignalOf(text);
      if (s.signal == 0 && s.problem.empty()) {
        s.problem = std::string("TQ_KILL_SIGNAL=") + text +
                    ": not a signal (a number from 1 to 64 or a name such as TERM)";
      }
    }
    // Active only with no problem and at least one point named, so TQ_KILL_SIGNAL or
    // TQ_KILL_PROGRAM set alone does nothing.
    s.active = s.problem.empty() &&
               (s.afterPlacedFiles > 0 || s.afterStoredPieces > 0 || !s.logText.empty());
    return s;
  }();
  return settings;
}

// Whether the seam acts; a refused one ends the process here.
bool Acting(const SSettings& settings) {
  // Checked before active, because a problem leaves active false; this is where the named program
  // reports it. _Exit skips atexit handlers and stream flushing, and stderr is unbuffered, so the
  // message still appears.
  if (!settings.problem.empty()) {
    std::fprintf(stderr, "%s: kill point refused: %s\n", program_invocation_short_name,
                 settings.problem.c_str());
    std::_Exit(2);
  }
  return settings.active;
}

// Sends the signal once `count` reaches `limit` (SIGKILL: at every count past
// it too, should the first be held back).
void Reached(long long count, long long limit) {
  const int signal = Settings().signal;
  // Example with a limit of 3: TERM is sent only at the third event; SIGKILL is sent at the third
  // and again at the fourth, fifth and so on.
  if (signal == SIGKILL ? count >= limit : count == limit) ::kill(::getpid(), signal);
}

}  // namespace

int CKillPoint::SignalOf(const std::string& text) {
  long long number = 0;
  // A number from 1 to 64 is taken as it stands, without checking that the system names it.
  if (FXString::ParseDecimal(text, 1, 64, number)) return static_cast<int>(number);
  std::string name;
  for (char c : text) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "sigterm" becomes "TERM"; "SIG" alone becomes empty and stands for no signal.
  if (name.compare(0, 3, "SIG") == 0) name.erase(0, 3);
  if (name.empty()) return 0;
  for (int signal = 1; signal < NSIG; ++signal) {
    // sigabbrev_np gives a signal's name without the "SIG" prefix, or null for a number that has
    // no name.
    const char* abbreviation = ::sigabbrev_np(signal);
    if (abbreviation != nullptr && name == abbreviation) return signal;
  }
  return 0;
}

std::string CKillPoint::Problem() { return Settings().problem; }

void CKillPoint::PlacedFile() {
  const SSettings& settings = Settings();
  if (!Acting(settings) || settings.afterPlacedFiles <= 0) return;
  // Each hook has its own counter. The atomic increment gives every concurrent event its own
  // count, so exactly one caller sees the limit itself.
  static std::atomic<long long> renamed{0};
  Reached(++renamed, settings.afterPlacedFiles);
}

void CKillPoint::StoredPiece() {
  const SSettings& settings = Settings();
  if (!Acting(settings) || settings.afterStoredPieces <= 0) return;
  static std::atomic<long long> stored{0};
  Reached(++stored, settings.afterStoredPieces);
}

void CKillPoint::LogLine(const std::string& text) {
  const SSettings& settings = Settings();
  if (!Acting(settings) || settings.logText.empty()) return;
  // Only lines that hold the text count towards the limit.
  if (text.find(settings.logText) == std::string::npos) return;
  static std::atomic<long long> seen{0};
  Reached(++seen, settings.logCount);
}
