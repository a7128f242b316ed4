/*
 * Holds the fixed list of keyspace names that Cassandra and DSE create, and two tests on a
 * keyspace name: exact membership in that list, and a broader prefix test.
 */
#include "common/ReservedKeyspaces.h"

#include <algorithm>

namespace TQCassandra {

const std::vector<std::string>& ReservedKeyspaces() {
  // A function-local static is built once, on the first call, and lives to program end, so the
  // returned reference stays valid for every caller.
  static const std::vector<std::string> kNames = {
      // Cassandra
      "system",
      "system_auth",
      "system_distributed",
      "system_schema",
      "system_traces",
      "system_views",
      "system_virtual_schema",
      // DSE
      "dse_analytics",
      "dse_auth",
      "dse_insights",
      "dse_insights_local",
      "dse_leases",
      "dse_perf",
      "dse_security",
      "dse_system",
      "dse_system_local",
      "dsefs",
  };
  return kNames;
}

bool IsReservedKeyspace(const std::string& keyspace) {
  const std::vector<std::string>& names = ReservedKeyspaces();
  return std::find(names.begin(), names.end(), keyspace) != names.end();
}

bool HasSystemKeyspacePrefix(const std::string& keyspace) {
  // compare(0, n, ...) looks at no more than the first n characters, so "sys" or an empty name
  // matches neither prefix, while "dsefs" or "dse_orders" matches "dse".
  return keyspace.compare(0, 6, "system") == 0 || keyspace.compare(0, 3, "dse") == 0;
}

}  // namespace TQCassandra
