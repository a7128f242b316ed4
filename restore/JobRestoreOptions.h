#pragma once

#include <cstdint>

#include "common/RestoreOptionRecords.h"
#include "platform/base/QiError.h"

namespace TQCassandra {

// The Cassandra restore options of job `jobId`, read from the job's XML
// options. Options that are not set read as 0, and a job without Cassandra
// restore options as one with none set; error 1627 when the job's options
// cannot be read.
CQiError ReadJobRestoreOptions(int64_t jobId, App::CassandraRestoreOptions& options);

}  // namespace TQCassandra
