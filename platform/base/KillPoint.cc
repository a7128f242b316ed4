#include "platform/base/KillPoint.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/base/FXString.h"

namespace {

struct SSettings {
  bool active = false;  // this program is the one named
  long long afterPlacedFiles = 0;
  long long afterStoredPieces = 0;
  std::string logText;
  long long logCount = 1;
  int signal = SIGKILL;
};

const SSettings& Settings() {
  static const SSettings settings = [] {
    SSettings s;
    const char* program = std::getenv("TQ_KILL_PROGRAM");
    const std::string wanted = program != nullptr && *program != '\0' ? program : "tqcass";
    s.active = wanted == program_invocation_short_name;
    if (!s.active) return s;
    long long value = 0;
    if (const char* text = std::getenv("TQ_KILL_AFTER_PLACED_FILES")) {
      if (FXString::ParseDecimal(text, 1, 1LL << 40, value)) s.afterPlacedFiles = value;
    }
    if (const char* text = std::getenv("TQ_KILL_AFTER_STORED_PIECES")) {
      if (FXString::ParseDecimal(text, 1, 1LL << 40, value)) s.afterStoredPieces = value;
    }
    if (const char* text = std::getenv("TQ_KILL_AT_LOG")) {
      s.logText = text;
      const size_t at = s.logText.rfind('@');
      if (at != std::string::npos &&
          FXString::ParseDecimal(s.logText.substr(at + 1), 1, 1LL << 40, value)) {
        s.logCount = value;
        s.logText.erase(at);
      }
    }
    if (const char* text = std::getenv("TQ_KILL_SIGNAL")) {
      if (FXString::ParseDecimal(text, 1, 64, value)) s.signal = static_cast<int>(value);
    }
    s.active = s.afterPlacedFiles > 0 || s.afterStoredPieces > 0 || !s.logText.empty();
    return s;
  }();
  return settings;
}

// Sends the signal once `count` reaches `limit` (SIGKILL: at every count past
// it too, should the first be held back).
void Reached(long long count, long long limit) {
  const int signal = Settings().signal;
  if (signal == SIGKILL ? count >= limit : count == limit) ::kill(::getpid(), signal);
}

}  // namespace

void CKillPoint::PlacedFile() {
  const SSettings& settings = Settings();
  if (!settings.active || settings.afterPlacedFiles <= 0) return;
  static std::atomic<long long> renamed{0};
  Reached(++renamed, settings.afterPlacedFiles);
}

void CKillPoint::StoredPiece() {
  const SSettings& settings = Settings();
  if (!settings.active || settings.afterStoredPieces <= 0) return;
  static std::atomic<long long> stored{0};
  Reached(++stored, settings.afterStoredPieces);
}

void CKillPoint::LogLine(const std::string& text) {
  const SSettings& settings = Settings();
  if (!settings.active || settings.logText.empty()) return;
  if (text.find(settings.logText) == std::string::npos) return;
  static std::atomic<long long> seen{0};
  Reached(++seen, settings.logCount);
}
