/*
 * Reads a Cassandra or Scylla node's configuration. ResolveLocation turns a location into a
 * configuration directory and YAML file. Load resets the parsed fields and takes the JMX port from
 * cassandra-env.sh in that directory. It then parses the YAML for data directories, seeds, the CQL
 * host and port, and the initial token. loaded becomes true only when every step succeeds.
 */
#include "platform/priam/CassandraConfig.h"

#include <yaml-cpp/yaml.h>

#include <fstream>
#include <sstream>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXPath.h"
#include "platform/base/QiFile.h"
#include "platform/base/QiPath.h"

namespace TqCassandra {

namespace {

// Text that is all blanks gives "".
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A missing, null, sequence or map node gives "".
std::string ScalarText(const YAML::Node& node) {
  if (!node || !node.IsScalar()) return std::string();
  return node.Scalar();
}

// The port of one line that sets JMX_PORT: blanks, JMX_PORT=, the digits,
// optionally inside one pair of quotes, blanks. Read by hand, not with a
// regular expression, whose recursive matcher overflows the stack on a very
// long line. Any other line gives "".
std::string JmxPortOf(const std::string& line) {
  // Example: the line `  JMX_PORT="7199"` is trimmed to `JMX_PORT="7199"`, the key is removed, and
  // the quotes are dropped, giving "7199". A line like `export JMX_PORT=7199`, or a value such as
  // `$PORT`, gives "".
  static const char kBlanks[] = " \t\r\n\v\f";
  const size_t begin = line.find_first_not_of(kBlanks);
  if (begin == std::string::npos) return std::string();
  const size_t last = line.find_last_not_of(kBlanks);
  std::string text = line.substr(begin, last - begin + 1);
  static const std::string kKey = "JMX_PORT=";
  if (text.compare(0, kKey.size(), kKey) != 0) return std::string();
  text.erase(0, kKey.size());
  if (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.erase(0, 1);
  if (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.pop_back();
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::string();
  }
  return text;
}

// The JMX port as cassandra-env.sh sets it: JMX_PORT="7199".
std::string ReadJmxPort(const std::string& confDir) {
  // A missing or unreadable file gives "".
  std::ifstream in(FXPath::Join(confDir, "cassandra-env.sh"));
  if (!in) return std::string();
  std::string line, port;
  while (std::getline(in, line)) {
    std::string found = JmxPortOf(line);
    if (!found.empty()) port = found;  // the last setting wins
  }
  return port;
}

}  // namespace

void CassandraConfig::ResolveLocation(const std::string& location, std::string& confDir,
                                      std::string& confFile) {
  std::string path = location;
  // Text after a single colon is dropped, so "/etc/cassandra:9042" becomes "/etc/cassandra". A
  // location with two or more colons is kept whole.
  size_t colon = location.find(':');
  if (colon != std::string::npos && location.find(':', colon + 1) == std::string::npos) {
    path = location.substr(0, colon);
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (CQiPath::IsDirectory(path.c_str())) {
    confDir = path;
    confFile = FXPath::Join(path, "cassandra.yaml");
    // Falls back to scylla.yaml only when cassandra.yaml is absent and scylla.yaml exists.
    if (!CQiPath::IsFile(confFile.c_str()) &&
        CQiPath::IsFile(FXPath::Join(path, "scylla.yaml").c_str()))
      confFile = FXPath::Join(path, "scylla.yaml");
    return;
  }
  confFile = path;
  size_t slash = path.find_last_of('/');
  // "node.yaml" gets the directory "."; "/node.yaml" gets "/".
  if (slash == std::string::npos) {
    confDir = ".";
  } else {
    confDir = slash == 0 ? "/" : path.substr(0, slash);
  }
}

CQiError CassandraConfig::Load(const std::string& location) {
  loaded = false;
  dataDirs.clear();
  seeds.clear();
  cqlHost.clear();
  cqlPort.clear();
  jmxPort.clear();
  ResolveLocation(location, confDir, confFile);
  size_t slash = confFile.find_last_of('/');
  std::string base = slash == std::string::npos ? confFile : confFile.substr(slash + 1);
  // The flavour follows the file name alone: "scylla.yaml" gives "scylla", and any other name
  // gives "cassandra".
  flavour = base.find("scylla") != std::string::npos ? "scylla" : "cassandra";
  jmxPort = ReadJmxPort(confDir);

  // An empty location fails with code 87 and loaded stays false.
  if (location.empty()) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "No Cassandra configuration location given");
  }
  std::string text;
  if (CQiFile::ReadWholeFile(confFile.c_str(), text).IsError()) {
    return FXErrorUtil::ErrorWin32(FXLOC, 2, "Cannot read the Cassandra configuration file %s",
                                   confFile.c_str());
  }
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return FXErrorUtil::ErrorWin32(FXLOC, 13,
                                   "Cassandra configuration file %s is not valid YAML: %s",
                                   confFile.c_str(), e.what());
  }
  // An empty file or a bare scalar is not a map and fails with code 13.
  if (!root.IsMap()) {
    return FXErrorUtil::ErrorWin32(FXLOC, 13, "Cassandra configuration file %s holds no settings",
                                   confFile.c_str());
  }
  // Any YAML exception raised while reading nodes of an unexpected shape also becomes code 13,
  // with loaded false.
  try {
    const YAML::Node dirs = root["data_file_directories"];
    // data_file_directories may be a list or a single scalar. Entries that are blank after
    // trimming are skipped.
    if (dirs && dirs.IsSequence()) {
      for (const auto& d : dirs) {
        std::string dir = Trim(ScalarText(d));
        if (!dir.empty()) dataDirs.push_back(dir);
      }
    } else if (dirs && dirs.IsScalar() && !Trim(dirs.Scalar()).empty()) {
      dataDirs.push_back(Trim(dirs.Scalar()));
    }
    // seed_provider: - class_name: ...  parameters: - seeds: "a,b"
    const YAML::Node providers = root["seed_provider"];
    if (providers && providers.IsSequence()) {
      for (const auto& provider : providers) {
        const YAML::Node params = provider["parameters"];
        if (!params || !params.IsSequence()) continue;
        for (const auto& p : params) {
          std::stringstream list(ScalarText(p["seeds"]));
          std::string seed;
          while (std::getline(list, seed, ',')) {
            seed = Trim(seed);
            if (!seed.empty()) seeds.push_back(seed);
          }
        }
      }
    }
    std::string rpc = Trim(ScalarText(root["rpc_address"]));
    std::string broadcastRpc = Trim(ScalarText(root["broadcast_rpc_address"]));
    std::string listen = Trim(ScalarText(root["listen_address"]));
    if (!rpc.empty() && rpc != "0.0.0.0") {
      cqlHost = rpc;
    } else if (!broadcastRpc.empty()) {
      cqlHost = broadcastRpc;
    } else {
      cqlHost = listen;
    }
    // Kept as text; "" when the setting is absent.
    cqlPort = Trim(ScalarText(root["native_transport_port"]));
    initialToken = Trim(ScalarText(root["initial_token"]));
  } catch (const YAML::Exception& e) {
    return FXErrorUtil::ErrorWin32(FXLOC, 13, "Cannot read Cassandra configuration file %s: %s",
                                   confFile.c_str(), e.what());
  }
  loaded = true;
  return CQiError::Success();
}

}  // namespace TqCassandra
