// What the coordinator's NodeStop tells a restore node controller, the
// removal of what earlier restores placed into the truncated tables, and of
// what this one placed into the tables left as they were.

#include "platform/base/FXString.h"
#include "platform/framework/RestoreClientConfig.h"
#include "platform/log/LogWriter.h"
#include "platform/msg/FrameworkRecords.h"
#include "platform/suite/TQPI_CommClient.h"
#include "platform/suite/TQPI_Focus.h"
#include "restore/CassandraRestoresController.h"
#include "restore/EarlierRestoreFiles.h"
#include "restore/LeftOutTableFiles.h"

namespace TQCassandra {

// Fills truncatedTables and leftOutTables from the NodeStop values before the base controller
// handles the message, so removeEarlierRestoreFiles and removeLeftOutTableFiles can read them
// later.
CQiError CCassandraRestoreController::OnMessage(const CNMessageBase& message) {
  {
    for (const DistributedQEL::DINameValue& value : DistributedQEL::NodeStop::ValuesOf(message)) {
      const bool truncated = value.getName() == CEarlierRestoreFiles::kTruncatedTableValue;
      // Only the two value names matter. A value with any other name adds nothing.
      if (!truncated && value.getName() != CLeftOutTableFiles::kLeftOutTableValue) continue;
      const std::string text = value.getValue();
      const size_t dot = text.find('.');
      // The value is split at its first dot into keyspace and table, and each side must be
      // non-empty. For example, "ks.t" gives ("ks", "t") and "ks.a.b" gives ("ks", "a.b"), while
      // ".t", "ks." and "kst" are skipped.
      if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) continue;
      (truncated ? truncatedTables : leftOutTables)
          .emplace(text.substr(0, dot), text.substr(dot + 1));
    }
  }
  return TQDC_FileSystem::CFSRestoreController::OnMessage(message);
}

void CCassandraRestoreController::removeEarlierRestoreFiles(const std::string& targetKey) {
  // If no table was truncated there is nothing to remove. A target with no known data directories
  // is skipped as well.
  if (truncatedTables.empty()) return;
  auto dirs = dataDirsByTarget.find(targetKey);
  if (dirs == dataDirsByTarget.end()) return;
  const CQiString client = TQPI_Focus::getFocusClientName(true);
  const std::string jobResults = TQPI_CommClient::getJobResultsDirectory(client.c_str()).str();
  // These are the same defaults, and read the same way, as in restoreResultsDirectory. That keeps
  // the earlier folders in step with this job's own folder.
  unsigned number = 2;
  long long jobId = 0;
  if (const DistributedQEL::CClientConfigPtr& config = getClientConfig()) {
    jobId = config->getJobId();
    if (auto* restoreConfig = dynamic_cast<TQDC_FileSystem::CRestoreClientConfig*>(config.get())) {
      number = restoreConfig->getRestoreResultsNumber();
    }
  }
  // The removal carries this job's own results folder, the earlier folders, the target's data
  // directories and the truncated tables. All of these go to CEarlierRestoreFiles::Remove.
  CEarlierRestoreFiles::SRemoval removal;
  removal.ownFolder = restoreResultsDirectory();
  removal.earlierFolders =
      CEarlierRestoreFiles::EarlierFolders(jobResults, number, std::to_string(jobId));
  removal.dataDirectories.assign(dirs->second.begin(), dirs->second.end());
  removal.tables = truncatedTables;
  const size_t removed = CEarlierRestoreFiles::Remove(removal);
  // A zero count logs nothing here, unlike removeLeftOutTableFiles, which logs every time.
  if (removed != 0) {
    TQLOG(0, "Removed %lu files of %s that earlier restores placed and the truncation left",
          static_cast<unsigned long>(removed), targetKey.c_str());
  }
}

void CCassandraRestoreController::removeLeftOutTableFiles(const std::string& targetKey) {
  if (leftOutTables.empty()) return;
  auto dirs = dataDirsByTarget.find(targetKey);
  if (dirs == dataDirsByTarget.end()) return;
  // The data directory list is copied into a vector for the call.
  const size_t removed = CLeftOutTableFiles::Remove(
      restoreResultsDirectory(), std::vector<std::string>(dirs->second.begin(), dirs->second.end()),
      leftOutTables);
  TQLOG(0, "Removed %lu files of %s that this restore placed in the tables left as they were",
        static_cast<unsigned long>(removed), targetKey.c_str());
}

}  // namespace TQCassandra
