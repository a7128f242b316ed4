#include "sim/lib/SimDockerWorld.h"

#include <nlohmann/json.hpp>

#include "sim/lib/SimFiles.h"

namespace TqSim {

namespace {

// Mode and Propagation are fixed values that Load never reads back.
nlohmann::json MountsToJson(const std::vector<SimDockerMount>& mounts) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& m : mounts) {
    list.push_back({{"Type", m.type},
                    {"Source", m.source},
                    {"Destination", m.destination},
                    {"Mode", ""},
                    {"RW", m.readWrite},
                    {"Propagation", "rprivate"}});
  }
  return list;
}

// Whether `path` is `dir` or lies below it; `rest` gets what follows.
bool Under(const std::string& path, const std::string& dir, std::string& rest) {
  // A prefix counts only at a path boundary: "/data/x" is under "/data" with rest "x", while
  // "/database" is not, because the character after the prefix must be a slash.
  if (path == dir) {
    rest.clear();
    return true;
  }
  if (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
      path[dir.size()] == '/') {
    rest = path.substr(dir.size() + 1);
    return true;
  }
  return false;
}

}  // namespace

const SimDockerContainer* SimDockerWorld::Find(const std::string& name) const {
  for (const SimDockerContainer& c : containers) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const SimDockerContainer* SimDockerWorld::Mounting(const std::string& hostFolder) const {
  for (const SimDockerContainer& c : containers) {
    for (const SimDockerMount& m : c.mounts) {
      std::string rest;
      // The first container in order wins, even when a later one mounts the folder more narrowly.
      if (Under(hostFolder, m.source, rest)) return &c;
    }
  }
  return nullptr;
}

bool SimDockerWorld::HostPath(const SimDockerContainer& container, const std::string& path,
                              std::string& host) {
  for (const SimDockerMount& m : container.mounts) {
    std::string rest;
    // Mounts are tried in order and the first whose destination holds the path is used, not the
    // longest. Example: destination "/etc/cassandra" with source "/srv/n1/conf" maps
    // "/etc/cassandra/cassandra.yaml" to "/srv/n1/conf/cassandra.yaml", and "/etc/cassandra"
    // itself to the source.
    if (Under(path, m.destination, rest)) {
      host = rest.empty() ? m.source : JoinPath(m.source, rest);
      return true;
    }
  }
  return false;
}

std::string SimDockerWorld::MountsJson(const SimDockerContainer& container) {
  return MountsToJson(container.mounts).dump();
}

bool SimDockerWorld::Load(const std::string& path, std::string& error) {
  std::string text;
  if (!ReadTextFile(path, text, error)) return false;
  // Parsed without exceptions: malformed text gives a discarded value, which is not an object, so
  // the file is reported as no docker world.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) {
    error = path + " is not a docker world";
    return false;
  }
  // A missing name or command (at) or a field of the wrong type throws and is reported with the
  // path; fields already replaced by then keep their new values.
  try {
    engineRunning = doc.value("engineRunning", true);
    containers.clear();
    for (const auto& c : doc.value("containers", nlohmann::json::array())) {
      SimDockerContainer container;
      container.name = c.at("name").get<std::string>();
      container.image = c.value("image", "");
      container.running = c.value("running", true);
      for (const auto& m : c.value("mounts", nlohmann::json::array())) {
        SimDockerMount mount;
        mount.type = m.value("Type", "bind");
        mount.source = m.value("Source", "");
        mount.destination = m.value("Destination", "");
        mount.readWrite = m.value("RW", true);
        container.mounts.push_back(mount);
      }
      containers.push_back(container);
    }
    failures.clear();
    for (const auto& f : doc.value("failures", nlohmann::json::array())) {
      SimDockerFailure failure;
      failure.command = f.at("command").get<std::string>();
      failure.format = f.value("format", "");
      failure.container = f.value("container", "");
      failure.exitCode = f.value("exitCode", 1);
      failure.standardError = f.value("stderr", "");
      failures.push_back(failure);
    }
  } catch (const std::exception& e) {
    error = path + ": " + e.what();
    return false;
  }
  return true;
}

bool SimDockerWorld::Save(const std::string& path, std::string& error) const {
  nlohmann::json doc;
  doc["engineRunning"] = engineRunning;
  doc["containers"] = nlohmann::json::array();
  for (const auto& c : containers) {
    doc["containers"].push_back({{"name", c.name},
                                 {"image", c.image},
                                 {"running", c.running},
                                 {"mounts", MountsToJson(c.mounts)}});
  }
  doc["failures"] = nlohmann::json::array();
  for (const auto& f : failures) {
    doc["failures"].push_back({{"command", f.command},
                               {"format", f.format},
                               {"container", f.container},
                               {"exitCode", f.exitCode},
                               {"stderr", f.standardError}});
  }
  // Indented by two with a trailing newline, in the same keys Load reads, so a saved world loads
  // back.
  return WriteTextFile(path, doc.dump(2) + "\n", error);
}

}  // namespace TqSim
