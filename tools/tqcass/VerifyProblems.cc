/*
 * Collects the problems a verify found, grouped by kind, and prints them as counts with a few
 * examples. It also lists the files a restore job placed on one node, read from its result files.
 * Add keeps each kind's first-seen order in order_ and its places in byKind_. Print walks order_
 * in that order.
 */
#include "tools/tqcass/VerifyProblems.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/lib/JobHarness.h"

namespace TqCass {

void CVerifyProblems::Add(const std::string& where, const std::string& kind) {
  auto& places = byKind_[kind];
  // A kind enters order_ when its first place is added.
  if (places.empty()) order_.push_back(kind);
  places.push_back(where);
  ++count_;
}

void CVerifyProblems::AddJobState(const std::string& kind) {
  // A job-state problem has an empty place, which Print shows as a bare kind line only when it is
  // the kind's sole entry.
  Add("", kind);
  ++jobStates_;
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
    // For 5 places with kShown 3, the first 3 are printed, then "(2 more)".
    for (size_t i = 0; i < places.size() && i < kShown; ++i) {
      std::printf("    %s\n", places[i].c_str());
    }
    if (places.size() > kShown) std::printf("    (%zu more)\n", places.size() - kShown);
  }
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
    // Only files named "restore.*.out" are read. A missing folder gives an empty set.
    if (name.rfind("restore.", 0) != 0 || entry.path().extension() != ".out") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      // The search runs from the end, so a path that itself contains "  DATA  " stays whole. mark
      // > 0 skips lines with an empty path. For example, "/a/b  DATA  12" gives "/a/b".
      const size_t mark = line.rfind(kMark);
      if (mark != std::string::npos && mark > 0) placed.insert(line.substr(0, mark));
    }
  }
  return placed;
}

}  // namespace TqCass
