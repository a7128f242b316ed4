#include "platform/datamover/SSTableName.h"

#include <vector>

#include "platform/base/FXString.h"

namespace TqDataMover {

namespace {

bool IsVersion(const std::string& part) {
  return part.size() == 2 && part[0] >= 'a' && part[0] <= 'z' && part[1] >= 'a' && part[1] <= 'z';
}

bool IsNumber(const std::string& part, int64_t& value) {
  long long parsed = 0;
  if (part.empty() || part.size() > 18 || part.find_first_not_of("0123456789") != std::string::npos)
    return false;
  if (!FXString::ParseDecimal(part, 0, INT64_MAX, parsed)) return false;
  value = parsed;
  return true;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

const char* const SSSTableName::kKnownComponents[kKnownComponentCount] = {
    "CRC.db",        "CompressionInfo.db", "Data.db",  "Digest.adler32", "Digest.crc32",
    "Digest.sha1",   "Filter.db",          "Index.db", "Partitions.db",  "Rows.db",
    "Statistics.db", "Summary.db",         "TOC.txt",
};

bool SSSTableName::IsComponentFile(const std::string& name) {
  SSSTableName parsed;
  if (!Parse(name, parsed)) return false;
  const std::string component = parsed.after.substr(parsed.after.rfind('-') + 1);
  for (const char* known : kKnownComponents) {
    if (component == known) return true;
  }
  return (StartsWith(component, "SAI+") || StartsWith(component, "SI_")) &&
         EndsWith(component, ".db") && component.find('/') == std::string::npos;
}

bool SSSTableName::Parse(const std::string& name, SSSTableName& parsed) {
  std::vector<std::string> parts;
  FXString::Split(name, "-", parts, FXString::kKeepEmpty);
  size_t at = 0;
  int64_t generation = 0;
  if (parts.size() >= 4 && IsVersion(parts[0]) && IsNumber(parts[1], generation)) {
    at = 1;
  } else if (parts.size() >= 5 && IsVersion(parts[2]) && IsNumber(parts[3], generation)) {
    at = 3;
  } else {
    return false;
  }
  if (parts.back().empty()) return false;
  parsed.before.clear();
  for (size_t i = 0; i < at; ++i) parsed.before += parts[i] + "-";
  parsed.generation = generation;
  parsed.after.clear();
  for (size_t i = at + 1; i < parts.size(); ++i) parsed.after += "-" + parts[i];
  return true;
}

std::string SSSTableName::WithGeneration(int64_t value) const {
  return before + std::to_string(value) + after;
}

}  // namespace TqDataMover
