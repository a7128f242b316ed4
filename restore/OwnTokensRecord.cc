/*
 * Reads a node's own initial_token from its Cassandra configuration and writes the two-line record
 * of configuration directory and tokens. Both functions refuse a line break in a value that
 * becomes a line of the record, since a break would shift the tokens off the second line.
 */
#include "restore/OwnTokensRecord.h"

#include "platform/base/FXErrorUtil.h"
#include "platform/base/QiFile.h"
#include "platform/priam/CassandraConfig.h"

namespace TQCassandra {

CQiError COwnTokensRecord::ReadOwnTokens(const std::string& configLocation, std::string& tokens) {
  tokens.clear();
  TqCassandra::CassandraConfig config;
  CQiError e = config.Load(configLocation);
  if (e.IsError()) return e.Push(FXLOC);
  if (config.initialToken.find_first_of("\r\n") != std::string::npos) {
    return FXErrorUtil::ErrorWin32(FXLOC, 13, "The tokens of %s hold a line break",
                                   config.confFile.c_str());
  }
  tokens = config.initialToken;
  return CQiError::Success();
}

CQiError COwnTokensRecord::Write(const std::string& path, const std::string& configDirectory,
                                 const std::string& tokens) {
  if (configDirectory.find_first_of("\r\n") != std::string::npos) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "The configuration directory holds a line break");
  }
  CQiError e =
      CQiFile::ReplaceWholeFile(path.c_str(), configDirectory + "\n" + tokens + "\n", 0600);
  if (e.IsError()) return e.Push(FXLOC);
  return CQiError::Success();
}

}  // namespace TQCassandra
