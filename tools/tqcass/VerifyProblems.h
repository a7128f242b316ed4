#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace TqHarness {
class CJobHarness;
}

namespace TqCass {

// The differences a verify found, by kind ("no restored file holds its
// bytes"), each with where it was found. Printed as a count per kind and a
// few examples, so that a restore that failed wholesale reads in a screen.
class CVerifyProblems {
 public:
  // Examples printed per kind.
  static constexpr size_t kShown = 3;

  void Add(const std::string& where, const std::string& kind);
  // A line about the job as a whole (how it ended), not about a file.
  void AddJobState(const std::string& kind);
  bool Empty() const { return count_ == 0; }
  // Whether no file was found wrong: at most the job's state was said.
  bool OnlyJobStates() const { return count_ == jobStates_; }
  size_t Count() const { return count_; }
  // "  <kind>: N" with the first examples ("    <where>") and
  // "    (M more)", kinds in the order first met.
  void Print() const;

 private:
  size_t count_ = 0;
  size_t jobStates_ = 0;
  std::vector<std::string> order_;
  std::map<std::string, std::vector<std::string>> byKind_;
};

// The files a restore job placed on one node (a client of the home, of any
// of its clusters), as its data movers' result files list them
// (<node job results>/TQ_JobResults/2/0/<job>/restore.<stream>[.<n>].out,
// "<path>  DATA  <size>" lines). CRestoreHolders reads them for verify.
std::set<std::string> PlacedFilesOn(const TqHarness::CJobHarness& harness, const std::string& node,
                                    long long jobId);

}  // namespace TqCass
