#pragma once

#include <string>
#include <vector>

namespace TQCassandra {

// The keyspaces Cassandra and DSE make for themselves, by exact name.
const std::vector<std::string>& ReservedKeyspaces();

// Whether `keyspace` is one of ReservedKeyspaces(). A user keyspace whose
// name merely begins like one ("system_app", "dse_orders") is not.
bool IsReservedKeyspace(const std::string& keyspace);

// Whether `keyspace`'s name begins with "system" or "dse": the rule by
// which the data restore leaves a keyspace's tables untruncated. Every
// reserved keyspace is such a keyspace; a user keyspace may be one too.
bool HasSystemKeyspacePrefix(const std::string& keyspace);

}  // namespace TQCassandra
