/*
 * Reads a job's Cassandra restore options. It gets the job's XML options through EvTask,
 * unserializes them into a TMMsg::JobOption, then steps down through the restore options and the
 * distributed-apps options to the Cassandra record. Each failed step returns error 1627. The
 * Cassandra record being absent is the only missing piece that is not an error.
 */
#include "restore/JobRestoreOptions.h"

#include <optional>
#include <string>

#include "platform/base/FXErrorUtil.h"
#include "platform/suite/EvTask.h"

namespace TQCassandra {

CQiError ReadJobRestoreOptions(int64_t jobId, App::CassandraRestoreOptions& options) {
  std::string xml;
  EvTask task(jobId);
  if (task.getXMLOptions(xml).IsError()) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to get the xml options");
  }
  TMMsg::JobOption jobOption;
  if (jobOption.unserialize(xml) != 0) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to unserialize restore job options [%s]",
                                   xml.c_str());
  }
  std::optional<TMMsg::RestoreOptions> restoreOptions = jobOption.getRestoreOptions();
  if (!restoreOptions) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to get restore Options");
  }
  std::optional<App::DistributedAppsRestoreOptions> distributed =
      restoreOptions->getDistributedAppsRestoreOptions();
  if (!distributed) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to get distributedAppsRestoreOptions");
  }
  // Options that are not set read as 0 (and an absent record as no option).
  std::optional<App::CassandraRestoreOptions> cassandra = distributed->getCassandraRestoreOptions();
  // Assigning a default-constructed record when there is none means nothing the caller left in
  // `options` survives.
  options = cassandra ? *cassandra : App::CassandraRestoreOptions();
  return CQiError::Success();
}

}  // namespace TQCassandra
