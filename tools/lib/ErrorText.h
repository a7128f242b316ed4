#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/QiError.h"

namespace TqHarness {

// Words for what the plug-in and the platform report as numbers: the texts of
// the job events the plug-in raises, with their arguments, and errors as a
// user reads them (the message, the system's text of an errno, an event's
// text; no code locations).
class CErrorText {
 public:
  // "Commit log backup is not configured at the instance level"; an id the
  // catalogue does not know gives "event 0x<id>". Arguments follow after
  // ": ", separated by ", ", each in words (Readable).
  static std::string Event(uint32_t id, const std::vector<std::string>& args = {});
  // What a user can do about the event, "" when nothing in particular
  // ("register the instance again with --commit-log").
  static std::string Advice(uint32_t id);
  // The error in words: its message, then the system's text for an errno
  // ("Cannot open x: No such file or directory") or the event's text.
  static std::string Describe(const CQiError& error);
  // Whether `error` is a file this process may not read (EACCES, EPERM): the
  // file is there, and nothing can be said of its bytes.
  static bool NotPermitted(const CQiError& error);
  // A text made from an error's code form (a phase's message: "The
  // coordinator did not start: [event 0x600046C]") in words: events by their
  // text and arguments, errno values by the system's text, Win32 codes and
  // code locations left out. `events` gets the ids of the events named.
  static std::string Readable(const std::string& text, std::vector<uint32_t>* events = nullptr);
  // An SSTable left out of a restore in one sentence: the generation it was
  // stored as, the one it would have been placed as in `folder` (the
  // restore renumbers), and per reason the components it holds back
  // ("Data.db, Index.db: Permission denied"), without their folders.
  // `generation` is the target's ("mc-3-big"); `reason` the data mover's
  // ("mc-1-big-Index.db: <why>; no copy of mc-1-big-TOC.txt arrived").
  static std::string LeftOutSSTable(const std::string& folder, const std::string& generation,
                                    const std::string& reason);
  // An item that is no SSTable component (a snapshot's manifest.json) left
  // out of a restore: the path it would have been placed as, and why in
  // short ("its stored copy does not match its checksum").
  static std::string LeftOutItem(const std::string& path, const std::string& reason);
};

}  // namespace TqHarness
