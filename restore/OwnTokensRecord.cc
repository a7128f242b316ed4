#include "restore/OwnTokensRecord.h"

#include "platform/base/FXErrorUtil.h"
#include "platform/base/QiFile.h"
#include "platform/priam/CassandraConfig.h"

namespace TQCassandra {

CQiError COwnTokensRecord::ReadOwnTokens(const std::string& configLocation, std::string& tokens) {
  tokens.clear();
  std::string confDir, confFile;
  TqCassandra::CassandraConfig::ResolveLocation(configLocation, confDir, confFile);
  std::string text;
  CQiError e = CQiFile::ReadWholeFile(confFile.c_str(), text);
  if (e.IsError()) return e.Push(FXLOC);
  // The top-level line "initial_token: <tokens>" (the value may be quoted);
  // the last one wins, as in a YAML map read by Cassandra.
  static const std::string kKey = "initial_token:";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    std::string value = line.substr(kKey.size());
    const size_t first = value.find_first_not_of(" \t");
    const size_t last = value.find_last_not_of(" \t\r");
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    tokens = value;
  }
  if (tokens.find_first_of("\r\n") != std::string::npos) {
    return FXErrorUtil::ErrorWin32(FXLOC, 13, "The tokens of %s hold a line break",
                                   confFile.c_str());
  }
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
