// The restore worker's extended options: where the framework's restore puts
// the files of each source node.

#include "restore/CassandraRestoreWorker.h"

#include "platform/base/ExtendedOptions.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/log/LogWriter.h"

namespace TQCassandra {

CCassandraRestoreWorker::CCassandraRestoreWorker(
    DistributedQEL::CRestoreController* controller, unsigned long destInstanceId, bool recover,
    const std::unordered_map<std::string, std::string>& dataDirBySource,
    const std::unordered_map<std::string, std::string>& stagingBySource, bool crossNode,
    bool useSSTableLoader,
    boost::shared_ptr<DistributedQEL::CassandraCreateCollectFiles>* tableMetadata)
    : TQDC_FileSystem::CFSRestoreWorker(controller),
      destInstanceId(destInstanceId),
      recover(recover),
      crossNode(crossNode),
      useSSTableLoader(useSSTableLoader),
      dataDirBySource(dataDirBySource),
      stagingBySource(stagingBySource) {
  // A null pointer leaves tableMetadata empty, so TableMetaText later gets null and the in-place
  // options carry an empty CassandraMeta.
  if (tableMetadata) this->tableMetadata = *tableMetadata;
}

CCassandraRestoreWorker::~CCassandraRestoreWorker() = default;

std::string CCassandraRestoreWorker::NodePathList(
    const std::unordered_map<std::string, std::string>& paths) {
  std::string text;
  // Each entry ends in "##", including the last: {"n1": "/var/lib/data"} gives
  // "n1:/var/lib/data##". An empty map gives "". With several entries, the order is the
  // unordered_map's iteration order and not the insertion order.
  for (const auto& entry : paths) text += entry.first + ":" + entry.second + "##";
  return text;
}

std::string CCassandraRestoreWorker::TableMetaText(
    const DistributedQEL::CassandraCreateCollectFiles* metadata) {
  if (!metadata) return std::string();
  const std::vector<DistributedQEL::CassandraNodeKeyspace> nodes = metadata->getNodeKeyspaces();
  if (nodes.empty()) return std::string();
  std::string text;
  // Only the first node entry's keyspaces are written. A keyspace "ks" with table "t" of id "a1"
  // gives "~KEYSPACE~ks~BEGIN~~TABLEMETA~t~TABLEID~a1". No marker closes a keyspace; the next
  // "~KEYSPACE~" starts the next one.
  for (const DistributedQEL::CassandraKeyspace& keyspace : nodes.front().getKeyspaces()) {
    TQLOG(3, "  Keyspace [%s] ", keyspace.getKeyspaceName().c_str());
    text += "~KEYSPACE~" + keyspace.getKeyspaceName() + "~BEGIN~";
    for (const DistributedQEL::CassandraTable& table : keyspace.getTables()) {
      TQLOG(3, " Table [%s] id [%s] ", table.getTableName().c_str(), table.getTableId().c_str());
      text += "~TABLEMETA~" + table.getTableName() + "~TABLEID~" + table.getTableId();
    }
  }
  return text;
}

CQiError CCassandraRestoreWorker::GetExtendedOptions(std::string& options) {
  // The base class fills `options` first, and the Cassandra keys are added to that text. When the
  // base fails, its error is returned with this location and `options` is left as the base left
  // it.
  CQiError e = TQDC_FileSystem::CFSRestoreWorker::GetExtendedOptions(options);
  if (e.IsError()) return e.Push(FXLOC);
  CExtendedOptions codec(options);
  // The in-place branch needs both Recover and no sstableloader. Every other case, including a run
  // without Recover, gets the staging options.
  if (recover && !useSSTableLoader) {
    TQLOG(0, " Setting extended options for cassandra ");
    codec.setOption("CassandraRestore", 1);
    codec.setOption("CassandraRestoreDataDirectory", NodePathList(dataDirBySource));
    codec.setOption("CassandraMeta", TableMetaText(tableMetadata.get()));
    // The no-truncate flag is only ever set in the in-place branch; a staged restore ignores
    // keepsTables.
    if (keepsTables) codec.setOption("CassandraRestoreNoTruncate", 1);
  } else {
    TQLOG(0, " Setting extended options for cassandra staging location restore");
    codec.setOption("CassandraStagedRestore", 1);
    codec.setOption("CassandraStagedRestoreStagingLoc", NodePathList(stagingBySource));
  }
  // Writes the merged options back into the caller's string, replacing what the base wrote.
  codec.getOptions(options);
  return CQiError::Success();
}

void CCassandraRestoreWorker::SetRestoreOptions(DistributedQEL::RestoreTaskInfoPtr task,
                                                long& size) {
  TQDC_FileSystem::CFSRestoreWorker::SetRestoreOptions(task, size);
}

}  // namespace TQCassandra
