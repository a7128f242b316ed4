#pragma once

#include <string>

#include "platform/base/QiError.h"

namespace TQCassandra {

// The record a token takeover leaves in a target's work folder from just
// before it hands the node other tokens until the node's data directories
// are emptied: the node's configuration directory on its first line, the
// node's own tokens (its configuration's initial_token, "," between them) on
// the second. A process killed in between leaves it, and the next run puts
// those tokens back before it starts the node, so that the node never runs
// with the new tokens over its old data.
class COwnTokensRecord {
 public:
  static constexpr const char* kName = "CassandraTokens";

  // The tokens the configuration at `configLocation` (a folder, a file or
  // "<folder>:<anything>") sets in initial_token; "" when it sets none.
  static CQiError ReadOwnTokens(const std::string& configLocation, std::string& tokens);
  // Writes the record `path`, durable on return.
  static CQiError Write(const std::string& path, const std::string& configDirectory,
                        const std::string& tokens);
};

}  // namespace TQCassandra
