#include "platform/datamover/SSTableName.h"

#include <string_view>

namespace TqDataMover {

namespace {

bool IsVersion(std::string_view part) {
  return part.size() == 2 && part[0] >= 'a' && part[0] <= 'z' && part[1] >= 'a' && part[1] <= 'z';
}

// A decimal number of at most 18 digits (so it fits an int64_t).
bool IsNumber(std::string_view part, int64_t& value) {
  if (part.empty() || part.size() > 18) return false;
  int64_t parsed = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    parsed = parsed * 10 + (c - '0');
  }
  value = parsed;
  return true;
}

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Where the generation of an SSTable name lies: the "-" before it and the
// "-" after it; false for a name of another shape. Names are split on every
// "-" (empty parts kept): "<version>-<generation>-..." with at least four
// parts, or "<keyspace>-<table>-<version>-<generation>-..." with at least
// five, and the last part not empty. Called for every file of a table
// folder, so it allocates nothing.
bool FindGeneration(std::string_view name, size_t& dashBefore, size_t& dashAfter,
                    int64_t& generation) {
  size_t dash[5];
  size_t count = 0;
  for (size_t at = name.find('-'); at != std::string_view::npos && count < 5;
       at = name.find('-', at + 1)) {
    dash[count++] = at;
  }
  if (name.empty() || name.back() == '-') return false;
  auto part = [&](size_t i) {
    const size_t from = i == 0 ? 0 : dash[i - 1] + 1;
    return name.substr(from, dash[i] - from);
  };
  if (count >= 3 && IsVersion(part(0)) && IsNumber(part(1), generation)) {
    dashBefore = dash[0];
    dashAfter = dash[1];
    return true;
  }
  if (count >= 4 && IsVersion(part(2)) && IsNumber(part(3), generation)) {
    dashBefore = dash[2];
    dashAfter = dash[3];
    return true;
  }
  return false;
}

}  // namespace

const char* const SSSTableName::kKnownComponents[kKnownComponentCount] = {
    "CRC.db",        "CompressionInfo.db", "Data.db",  "Digest.adler32", "Digest.crc32",
    "Digest.sha1",   "Filter.db",          "Index.db", "Partitions.db",  "Rows.db",
    "Statistics.db", "Summary.db",         "TOC.txt",
};

bool SSSTableName::IsComponentFile(const std::string& name) {
  size_t dashBefore = 0;
  size_t dashAfter = 0;
  int64_t generation = 0;
  if (!FindGeneration(name, dashBefore, dashAfter, generation)) return false;
  const std::string_view component = std::string_view(name).substr(name.rfind('-') + 1);
  for (const char* known : kKnownComponents) {
    if (component == known) return true;
  }
  return (StartsWith(component, "SAI+") || StartsWith(component, "SI_")) &&
         EndsWith(component, ".db") && component.find('/') == std::string_view::npos;
}

bool SSSTableName::Locate(std::string_view name, size_t& dashBefore, size_t& dashAfter,
                          int64_t& generation) {
  return FindGeneration(name, dashBefore, dashAfter, generation);
}

bool SSSTableName::Parse(const std::string& name, SSSTableName& parsed) {
  size_t dashBefore = 0;
  size_t dashAfter = 0;
  int64_t generation = 0;
  if (!FindGeneration(name, dashBefore, dashAfter, generation)) return false;
  parsed.before.assign(name, 0, dashBefore + 1);
  parsed.generation = generation;
  parsed.after.assign(name, dashAfter, std::string::npos);
  return true;
}

std::string SSSTableName::WithGeneration(int64_t value) const {
  return before + std::to_string(value) + after;
}

}  // namespace TqDataMover
