#include "tools/tqcass/VerifyProblems.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/datamover/RestoreJournal.h"
#include "tools/lib/JobHarness.h"

namespace TqCass {

void CVerifyProblems::Add(const std::string& where, const std::string& kind) {
  auto& places = byKind_[kind];
  if (places.empty()) order_.push_back(kind);
  places.push_back(where);
  ++count_;
}

void CVerifyProblems::Print() const {
  for (const std::string& kind : order_) {
    const std::vector<std::string>& places = byKind_.at(kind);
    // A problem of the whole job has no place.
    if (places.size() == 1 && places.front().empty()) {
      std::printf("  %s\n", kind.c_str());
      continue;
    }
    std::printf("  %s: %zu\n", kind.c_str(), places.size());
    for (size_t i = 0; i < places.size() && i < kShown; ++i) {
      std::printf("    %s\n", places[i].c_str());
    }
    if (places.size() > kShown) std::printf("    (%zu more)\n", places.size() - kShown);
  }
}

std::set<std::string> PlacedFiles(const TqHarness::CJobHarness& harness, long long jobId) {
  std::set<std::string> placed;
  for (const auto& node : harness.State().nodes) {
    for (const std::string& file : PlacedFilesOn(harness, node.name, jobId)) placed.insert(file);
  }
  return placed;
}

std::set<std::string> PlacedFilesOn(const TqHarness::CJobHarness& harness, const std::string& node,
                                    long long jobId) {
  static const std::string kMark = "  DATA  ";
  std::set<std::string> placed;
  const std::string folder =
      harness.JobResultsOf(node, jobId) + "/TQ_JobResults/2/0/" + std::to_string(jobId);
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.rfind("restore.", 0) != 0 || entry.path().extension() != ".out") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      const size_t mark = line.rfind(kMark);
      if (mark != std::string::npos && mark > 0) placed.insert(line.substr(0, mark));
    }
  }
  return placed;
}

std::map<std::string, uint64_t> RemovedByStop(const TqHarness::CJobHarness& harness,
                                              long long jobId) {
  namespace fs = std::filesystem;
  using TqDataMover::CRestoreJournal;
  CRestoreJournal::SContent all;
  const std::string id = std::to_string(jobId);
  for (const auto& node : harness.State().nodes) {
    const std::string folder = harness.JobResultsOf(node.name, jobId) + "/TQ_JobResults/2/0/" + id;
    // The journals lie in the result folder or below it; links are not
    // followed.
    std::set<std::string> folders;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const bool journal = name == CRestoreJournal::kLoadingName ||
                           (name.rfind("placed.", 0) == 0 && name.size() > 8 &&
                            name.compare(name.size() - 8, 8, ".journal") == 0);
      std::error_code e;
      if (journal && it->symlink_status(e).type() == fs::file_type::regular) {
        folders.insert(it->path().parent_path().string());
      }
    }
    for (const std::string& one : folders) {
      CRestoreJournal::SContent content;
      CRestoreJournal::Read(one, content);
      all.loaded.insert(content.loaded.begin(), content.loaded.end());
      all.placed.insert(all.placed.end(), content.placed.begin(), content.placed.end());
    }
  }
  std::map<std::string, uint64_t> removed;
  for (const auto& placed : all.placed) {
    bool loaded = false;
    for (const std::string& directory : all.loaded) {
      loaded |= placed.path.size() > directory.size() + 1 &&
                placed.path.compare(0, directory.size(), directory) == 0 &&
                placed.path[directory.size()] == '/';
    }
    std::error_code ec;
    if (!loaded && fs::symlink_status(placed.path, ec).type() == fs::file_type::not_found) {
      removed[placed.path] = placed.size;
    }
  }
  return removed;
}

}  // namespace TqCass
