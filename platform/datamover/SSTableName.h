#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace TqDataMover {

// The name of one component of a Cassandra SSTable, split around its
// generation number:
//   "<version>-<generation>-<format>-<component>"       ("nb-7-big-Data.db")
//   "<keyspace>-<table>-<version>-<generation>-<component>"  ("ks-t-ka-7-Data.db")
// where the version is two lower-case letters and the generation a decimal
// number. Names of other shapes (and generations that are not numbers) are
// not SSTable names here.
struct SSSTableName {
  std::string before;  // up to and including the "-" before the generation
  int64_t generation = 0;
  std::string after;  // from the "-" after the generation

  static bool Parse(const std::string& name, SSSTableName& parsed);
  // Where the generation of `name` lies, without copying: the "-" before it
  // and the "-" after it; false for a name that is no SSTable name.
  static bool Locate(std::string_view name, size_t& dashBefore, size_t& dashAfter,
                     int64_t& generation);
  // Whether `name` is the file of one SSTable component: an SSTable name
  // whose component is one an SSTable of any version is made of
  // ("Data.db", "TOC.txt", "Digest.crc32", ...) or a secondary index's
  // ("SAI+...db", "SI_...db"). "nb-1-big-notes.txt" is not.
  static bool IsComponentFile(const std::string& name);
  // The components an SSTable of any version is made of, secondary indexes'
  // aside.
  static constexpr size_t kKnownComponentCount = 13;
  static const char* const kKnownComponents[kKnownComponentCount];
  std::string WithGeneration(int64_t generation) const;
};

}  // namespace TqDataMover
