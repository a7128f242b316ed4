/*
 * Turns job event ids, error values and code-form error texts into sentences for a user. A table
 * gives each known event's text and advice. Event looks up the text and appends its arguments
 * through Readable, and two left-out events go to LeftOutSSTable and LeftOutItem, which shorten
 * reasons with ShortWhy. Readable replaces bracketed code markers in a text: event markers become
 * Event's text, errno markers append strerror to the rest of their line, and Win32 markers are
 * dropped. Describe picks the form from the error's facility.
 */
#include "tools/lib/ErrorText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <utility>

namespace TqHarness {

namespace {

// An empty advice means none, and Advice returns it as it is.
struct EventText {
  uint32_t id;
  const char* text;
  const char* advice;
};

// The job events of the plug-in.
const EventText kEvents[] = {
    {0x600001E, "The DSE configuration file cannot be read", ""},
    {0x60003D1, "The backup of a keyspace failed", ""},
    {0x60003D2, "A node's controller sent no details of its backup", ""},
    {0x60003D3, "A request to Priam failed", ""},
    {0x60003D4, "Priam could not be started", ""},
    {0x60003D7, "Not every incremental file backed up could be removed", ""},
    {0x60003D8, "Keyspaces were backed up in full", ""},
    {0x60003D9, "The incremental backup was converted to a full backup", ""},
    {0x60003DB, "A node was left out of the job", ""},
    {0x60003DC, "A keyspace named like a system keyspace was not truncated", ""},
    {0x60003E7, "Incremental backups are not enabled on the node", ""},
    {0x60003EC, "Commit-log archiving was configured on the node", ""},
    {0x60003ED, "A node was not restarted", ""},
    {0x60003F2, "A schema statement failed", ""},
    {0x6000469, "The job failed", ""},
    {0x600046A, "Commit-log archiving could not be configured", ""},
    {0x600046B, "The commit-log replay failed", ""},
    {0x600046C, "Commit log backup is not configured at the instance level",
     "enable it with \"register --commit-log\""},
    {0x600046D, "A share could not be deleted", ""},
    {0x600046E, "The subclient has no content to back up", ""},
    {0x600046F, "The DSE system key cannot be read", ""},
    {0x6000470, "A mount folder could not be deleted", ""},
    {0x6000471, "A folder could not be unmounted", ""},
    {0x6000472, "A table could not be reloaded", ""},
    {0x6000474, "A folder could not be mounted", ""},
    {0x6000475, "The media agent cannot stage data for this restore", ""},
    {0x6000478, "A password cannot be decrypted", ""},
    {0x6000479, "The subclient's settings cannot be read", ""},
    {0x6000485, "Priam refused access: check the JMX and CQL credentials", ""},
    {0x600048D, "The owner of restored files could not be set", ""},
    {0x0D000101, "An SSTable was left out of the restore", ""},
    {0x0D000102, "An item was left out of the restore", ""},
};

// The owner of restored files could not be set.
constexpr uint32_t kEvOwnerNotSet = 0x600048D;
// An SSTable was left out of the restore (folder, generation, reason).
constexpr uint32_t kEvSSTableLeftOut = 0x0D000101;
// An item that is no SSTable component was left out (path, reason).
constexpr uint32_t kEvItemLeftOut = 0x0D000102;

// Why a component failed, without the folders: the system's text of an
// error when it ends with one, a stored copy that does not match its
// checksum, else the text with every path cut to its file name.
std::string ShortWhy(const std::string& why) {
  // A mention of a checksum anywhere wins over every other form of the reason.
  if (why.find("checksum") != std::string::npos) {
    return "its stored copy does not match its checksum";
  }
  // Tries errno values 1 to 133 with a known text, in order. When why is longer than the text and
  // ends with it, only the text is returned: "open /d/x: Permission denied" gives "Permission
  // denied".
  for (int code = 1; code < 134; ++code) {
    const std::string text = std::strerror(code);
    if (text.rfind("Unknown error", 0) == 0 || text.size() >= why.size()) continue;
    if (why.compare(why.size() - text.size(), text.size(), text) == 0) return text;
  }
  // Otherwise every path with at least two slashes is cut to its last name: "cannot read
  // /a/b/c.db, retry" becomes "cannot read c.db, retry". A path like "/x" stays.
  static const std::regex kPath(R"(/[^ :,;\]]*/([^/ :,;\]]+))");
  return std::regex_replace(why, kPath, "$1");
}

// Linear scan of kEvents, nullptr when the id is absent.
const EventText* Find(uint32_t id) {
  for (const EventText& event : kEvents) {
    if (event.id == id) return &event;
  }
  return nullptr;
}

// Texts of the Win32 codes the platform and the harness use.
const char* Win32Text(uint32_t code) {
  // Any other code gives nullptr, and Describe then shows the bare number.
  switch (code) {
    case 2:
      return "not found";
    case 5:
      return "access denied";
    case 13:
      return "invalid data";
    case 29:
      return "write fault";
    case 32:
      return "in use";
    case 87:
      return "invalid parameter";
    case 112:
      return "not enough space on the disk";
    case 183:
      return "already exists";
  }
  return nullptr;
}

}  // namespace

std::string CErrorText::Event(uint32_t id, const std::vector<std::string>& args) {
  // These two events get sentences of their own only with exactly these argument counts. Any other
  // count falls through to the table text.
  if (id == kEvSSTableLeftOut && args.size() == 3) return LeftOutSSTable(args[0], args[1], args[2]);
  if (id == kEvItemLeftOut && args.size() == 2) return LeftOutItem(args[0], args[1]);
  std::string text;
  if (const EventText* event = Find(id)) {
    text = event->text;
  } else {
    char number[32];
    // An id missing from the table is printed in hex: id 0x1234 gives "event 0x1234".
    std::snprintf(number, sizeof number, "event 0x%X", id);
    text = number;
  }
  size_t shown = 0;
  for (const std::string& arg : args) {
    // The owner change names the command line it ran: the log keeps it, a
    // user reads the reason beside it.
    if (id == kEvOwnerNotSet && arg.find_first_not_of(' ') != std::string::npos &&
        arg.compare(arg.find_first_not_of(' '), 6, "chown ") == 0) {
      continue;
    }
    // An argument may be an error's code form ("[Win32 0x42B] Priam exited
    // ..."): the user reads its words, the log keeps the codes.
    text += (shown++ == 0 ? ": " : ", ") + Readable(arg);
  }
  return text;
}

std::string CErrorText::LeftOutItem(const std::string& path, const std::string& reason) {
  return "An item was left out of the restore: " + path + " (" + ShortWhy(reason) + ")";
}

std::string CErrorText::LeftOutSSTable(const std::string& folder, const std::string& generation,
                                       const std::string& reason) {
  // "<stored>-<component>: <why>" parts, and "no copy of <names> arrived".
  static const std::regex kPart(R"(([a-z]{2}-[0-9]+-big)-([^ :]+): (.*))");
  static const std::regex kMissing(R"(no copy of (.*) arrived)");
  std::string stored;
  std::vector<std::pair<std::string, std::string>> byWhy;  // why -> components
  // Groups components by shortened reason in first-seen order, joining the components of a
  // repeated reason with ", ".
  auto add = [&byWhy](const std::string& why, const std::string& component) {
    for (auto& entry : byWhy) {
      if (entry.first == why) {
        entry.second += ", " + component;
        return;
      }
    }
    byWhy.push_back({why, component});
  };
  size_t at = 0;
  // Splits on "; ". An empty reason or a trailing "; " yields an empty part, which adds nothing;
  // at then passes the size and ends the loop.
  while (at <= reason.size()) {
    const size_t end = std::min(reason.find("; ", at), reason.size());
    const std::string part = reason.substr(at, end - at);
    std::smatch match;
    if (std::regex_match(part, match, kPart)) {
      // The last part that names a stored generation decides stored.
      stored = match[1].str();
      add(ShortWhy(match[3].str()), match[2].str());
    } else if (std::regex_match(part, match, kMissing)) {
      // Each name is "<stored>-<component>".
      const std::string names = match[1].str();
      size_t from = 0;
      while (from <= names.size()) {
        const size_t comma = std::min(names.find(", ", from), names.size());
        const std::string name = names.substr(from, comma - from);
        std::smatch component;
        // Appending ": -" lets kPart split a bare name into stored and component. A name in
        // another form is added whole.
        const std::string asPart = name + ": -";
        if (std::regex_match(asPart, component, kPart)) {
          stored = component[1].str();
          add("no copy arrived", component[2].str());
        } else if (!name.empty()) {
          add("no copy arrived", name);
        }
        from = comma + 2;
      }
    } else if (!part.empty()) {
      // A part of neither form is a reason without components, shown alone.
      add(ShortWhy(part), "");
    }
    at = end + 2;
  }
  std::string text = "An SSTable was left out of the restore: ";
  // When the stored generation differs from the target's, both are named: stored mc-1-big, placed
  // as mc-3-big.
  text += stored.empty() || stored == generation
              ? generation + " in " + folder
              : "stored as " + stored + ", it would have been placed as " + generation + " in " +
                    folder;
  // "mc-1-big-Index.db: x; no copy of mc-1-big-TOC.txt arrived" with generation mc-3-big in /d
  // ends "(Index.db: x; TOC.txt: no copy arrived)".
  for (size_t i = 0; i < byWhy.size(); ++i) {
    text += (i == 0 ? " (" : "; ") +
            (byWhy[i].second.empty() ? byWhy[i].first : byWhy[i].second + ": " + byWhy[i].first);
  }
  if (!byWhy.empty()) text += ")";
  return text;
}

std::string CErrorText::Advice(uint32_t id) {
  const EventText* event = Find(id);
  return event ? event->advice : "";
}

std::string CErrorText::Describe(const CQiError& error) {
  // A value that is no error reads "success".
  if (!error.IsError()) return "success";
  std::string message = error.GetMessage();
  std::string detail;
  switch (error.GetFacility()) {
    case CQiError::kErrNo:
      detail = std::strerror(static_cast<int>(error.GetValue()));
      break;
    case CQiError::kEvent: {
      // The event's arguments are its text's; a message of its own comes
      // first.
      const std::string event = Event(error.GetValue(), error.GetEventArgs());
      if (message.empty()) return event;
      return message + ": " + event;
    }
    default:
      // Other facilities show the message alone when there is one. Otherwise they show the decimal
      // value with its Win32 words when known: value 5 gives "error 5, access denied".
      if (message.empty()) {
        const char* text = Win32Text(error.GetValue());
        char number[48];
        std::snprintf(number, sizeof number, "error %u%s%s", error.GetValue(), text ? ", " : "",
                      text ? text : "");
        return number;
      }
      return message;
  }
  if (message.empty()) return detail;
  return message + ": " + detail;
}

bool CErrorText::NotPermitted(const CQiError& error) {
  // Only errno-facility errors qualify, whatever a Win32 value might mean.
  return error.IsError() && error.GetFacility() == CQiError::kErrNo &&
         (error.GetValue() == EACCES || error.GetValue() == EPERM);
}

std::string CErrorText::Readable(const std::string& text, std::vector<uint32_t>* events) {
  // A marker is "[<kind> 0x<hex>]", and a single space after it is consumed with it.
  static const std::regex kCode(R"(\[(Win32|errno|event) 0x([0-9A-Fa-f]+)\] ?)");
  // Everything from the first "\n  at " on is dropped before scanning.
  std::string input = text.substr(0, text.find("\n  at "));
  std::string out;
  std::smatch match;
  while (std::regex_search(input, match, kCode)) {
    out += match.prefix().str();
    std::string rest = match.suffix().str();
    const uint32_t value = static_cast<uint32_t>(std::stoul(match[2].str(), nullptr, 16));
    if (match[1] == "event") {
      // The event's arguments follow as " [arg]" each.
      std::vector<std::string> args;
      size_t at = 0;
      // Collects consecutive " [arg]" groups starting at rest's first character. An argument
      // containing "]" ends at that bracket.
      while (at < rest.size() && rest[at] == ' ' && at + 1 < rest.size() && rest[at + 1] == '[') {
        const size_t end = rest.find(']', at);
        if (end == std::string::npos) break;
        args.push_back(rest.substr(at + 2, end - at - 2));
        at = end + 1;
      }
      // When no group was taken and rest starts with "[", one bracketed argument is taken. This is
      // the form left after the marker's pattern has consumed the space.
      if (at == 0 && !rest.empty() && rest[0] == '[') {
        const size_t end = rest.find(']');
        if (end != std::string::npos) {
          args.push_back(rest.substr(1, end - 1));
          at = end + 1;
        }
      }
      // The marker and its collected arguments are replaced by the event's text. Event runs
      // Readable on each argument.
      out += Event(value, args);
      if (events) events->push_back(value);
      rest = rest.substr(at);
    } else if (match[1] == "errno") {
      // "[errno 0x2] Cannot open x" reads "Cannot open x: No such file or directory".
      const size_t end = rest.find('\n');
      // The newline is left in rest, so later lines are scanned on the next pass.
      out += rest.substr(0, end) + ": " + std::strerror(static_cast<int>(value));
      rest = end == std::string::npos ? std::string() : rest.substr(end);
    }
    // A Win32 marker takes neither branch, so only the marker vanishes and the words after it
    // stay.
    input = rest;
  }
  return out + input;
}

}  // namespace TqHarness
