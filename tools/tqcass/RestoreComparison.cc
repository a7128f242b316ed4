#include "tools/tqcass/RestoreComparison.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXPath.h"
#include "tools/lib/ProgressReporter.h"

namespace TqCass {

std::vector<std::string> NormalDataDirs(const std::vector<std::string>& dataDirs) {
  std::vector<std::string> normal;
  for (const std::string& dir : dataDirs) {
    const std::string plain = FXPath::Normal(dir);
    normal.push_back(plain.empty() ? dir : plain);
  }
  return normal;
}

namespace fs = std::filesystem;

CQiError CRestoreComparison::Collect(const RestorePlan& plan,
                                     const std::vector<TqHarness::HarnessNode>& nodes,
                                     const TargetOf& targetOf, bool skipSystem) {
  // The backups the restore read: those of the backup job's cycle up to its
  // end (or the point in time), as the restore's browse takes them.
  const RestoreScope scope = RestoreScopeOf(store_.Catalog(), plan.backupJob, plan.toTime);
  if (!scope.found) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1168, "Backup job %lld is not in the index catalog",
                                   static_cast<long long>(plan.backupJob));
  }
  CQiError error;
  for (const int64_t jobId : scope.jobs) {
    std::vector<SStoredItem> items;
    error = store_.ListItems(jobId, items);
    if (error.IsError()) return error;
    for (const SStoredItem& item : items) {
      if (item.isDirectory) continue;
      for (const TqHarness::HarnessNode& node : nodes) {
        const std::string target = targetOf(node.name);
        if (target.empty()) continue;
        for (const std::string& dataDir : NormalDataDirs(node.dataDirs)) {
          const fs::path relative = fs::path(item.sourcePath).lexically_relative(dataDir);
          std::vector<std::string> parts(relative.begin(), relative.end());
          // <keyspace>/<table>-<id>/[snapshots/<name>/ or backups/]<file>
          if (parts.size() < 3 || parts[0] == ".." || (skipSystem && parts[0] == "system")) {
            continue;
          }
          const std::string name = parts.back();
          const std::string table = parts[1].substr(0, parts[1].rfind('-'));
          if (SSTableComponentOf(name).empty() || !PlanSelects(plan, parts[0], table)) continue;
          expected_[node.name + "/" + parts[0] + "/" + parts[1] + "/" + name] =
              SExpectedCopy{target, parts[0], parts[1], table, name, item};
        }
      }
    }
  }
  return CQiError();
}

void CRestoreComparison::Compare(const Candidates& candidates) {
  for (const auto& entry : expected_) {
    const SExpectedCopy& copy = entry.second;
    if (!MatchRestoredCopy(store_, copy.item, SSTableComponentOf(copy.name), candidates(copy),
                           matched_)) {
      unmatched_.push_back(&copy);
      continue;
    }
    ++files_;
    bytes_ += copy.item.size;
  }
}

bool CRestoreComparison::PrintVerdict(int64_t jobId, const RestorePlan& plan,
                                      const std::string& onto,
                                      const CVerifyProblems& problems) const {
  const bool verified = problems.Empty() && files_ > 0;
  std::printf("job %lld: %d files (%s) restored from backup job %lld%s checked: %s\n",
              static_cast<long long>(jobId), files_,
              TqHarness::CProgressReporter::FormatBytes(static_cast<double>(bytes_)).c_str(),
              static_cast<long long>(plan.backupJob), onto.empty() ? "" : (" onto " + onto).c_str(),
              verified ? "verified" : "NOT verified");
  if (files_ == 0 && problems.Empty()) std::printf("  no file of the backup was selected\n");
  problems.Print();
  return verified;
}

}  // namespace TqCass
