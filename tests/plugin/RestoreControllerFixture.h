#pragma once

// The restore node controller on a node machine of its own: a client context
// ("host1", its job results folder), the scripted Priam, no Docker engine
// unless a test installs one, sleeps recorded instead of slept, Cassandra
// configuration folders made on demand, and the node start message built
// from mappings and table metadata.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/BackupRecords.h"
#include "common/RestoreRecords.h"
#include "platform/base/SleepRecorder.h"
#include "platform/framework/ProgramArguments.h"
#include "platform/log/EventJournal.h"
#include "platform/log/LogWriter.h"
#include "platform/msg/FrameworkRecords.h"
#include "platform/priam/PriamUtil.h"
#include "platform/priam/ScriptedPriam.h"
#include "platform/suite/ClientContextScope.h"
#include "platform/suite/PlatformInfo.h"
#include "restore/CassandraRestoresController.h"
#include "support/DockerTestSupport.h"
#include "support/SimTestSupport.h"

namespace rctest {

namespace fs = std::filesystem;

// The job number appears in the argument line and in ResultsDir. The literals "/stage/77" and
// "_77.tqf" below repeat it by hand, so changing it means changing those as well.
constexpr int64_t kJob = 77;
// Used as the client name of the context installed in SetUp.
const char* const kClient = "host1";

// The controller with its members open to the tests.
class Controller : public TQCassandra::CCassandraRestoreController {
 public:
  using CCassandraRestoreController::authConfigXml;
  using CCassandraRestoreController::cassandraFlavor;
  using CCassandraRestoreController::cassandraSleepTime;
  using CCassandraRestoreController::containerByTarget;
  using CCassandraRestoreController::dataDirBySource;
  using CCassandraRestoreController::dataDirsByTarget;
  using CCassandraRestoreController::destInstanceId;
  using CCassandraRestoreController::hostStagingPath;
  using CCassandraRestoreController::priamByTarget;
  using CCassandraRestoreController::recover;
  using CCassandraRestoreController::replaceDeadNode;
  using CCassandraRestoreController::rstJobClient;
  using CCassandraRestoreController::runDR;
  using CCassandraRestoreController::sourceInstanceId;
  using CCassandraRestoreController::stageFreeFinished;
  using CCassandraRestoreController::stageFreeRestore;
  using CCassandraRestoreController::stagePath;
  using CCassandraRestoreController::stagingBySource;
  using CCassandraRestoreController::stoppedTargets;
  using CCassandraRestoreController::tableMetadata;
  using CCassandraRestoreController::tablesByKeyspace;
  using CCassandraRestoreController::useSSTableLoader;
};

// The restore node arguments of a controller's line.
struct Arguments {
  // By default recover is on and every other switch is off; each int is printed with
  // std::to_string, so tests pass 0 or 1.
  int recover = 1;
  int loader = 0;
  int replaceDeadNode = 0;
  int runDR = 0;
  int stageFree = 0;
  // Goes through CProgramArguments::Quote before joining, unlike the instance strings below, which
  // are inserted as they are.
  std::string stagePath = "/stage/77";
  std::string sourceInstance = "5";
  std::string destInstance = "6";

  // With the defaults this gives "-j 77 -CassInst 5 -DestInstance 6 -ReplaceDeadNode 0
  // -CrossInstance 0 -UseSSTableLaoder 0 -Recover 1 -runDR 0 -stagePath " followed by the quoted
  // "/stage/77" and " -StageFreeRestore 0". CrossInstance is always 0 here.
  std::string Line() const {
    return "-j " + std::to_string(kJob) + " -CassInst " + sourceInstance + " -DestInstance " +
           destInstance + " -ReplaceDeadNode " + std::to_string(replaceDeadNode) +
           " -CrossInstance 0 -UseSSTableLaoder " + std::to_string(loader) + " -Recover " +
           std::to_string(recover) + " -runDR " + std::to_string(runDR) + " -stagePath " +
           CProgramArguments::Quote(stagePath) + " -StageFreeRestore " + std::to_string(stageFree);
  }
};

// A node record as the coordinator sends it.
inline App::CassandraNode Node(const std::string& clientName, int64_t clientId,
                               const std::string& configField, const std::string& dataField,
                               const std::string& tokens = "",
                               const std::optional<std::string>& agentInstance = std::nullopt) {
  // Client id and name are set on a ClientEntity that is then attached. Tokens are always set,
  // even when empty, while the agent instance name is set only when given, so "unset" and "empty"
  // stay distinct cases.
  App::CassandraNode node;
  TqEntities::ClientEntity client;
  client.setClientId(clientId);
  client.setClientName(clientName);
  node.setClient(client);
  node.setConfigDirectory(configField);
  node.setDataDirectories(dataField);
  node.setTokens(tokens);
  if (agentInstance) node.setAgentInstanceName(*agentInstance);
  return node;
}

inline DistributedQEL::CassandraSourceTargetMapping Mapping(const App::CassandraNode& source,
                                                            const App::CassandraNode& target) {
  DistributedQEL::CassandraSourceTargetMapping mapping;
  mapping.setSource(source);
  mapping.setTarget(target);
  return mapping;
}

// "TableMetadata": keyspace ks1 with t1 (id 0a1b) and t2 (id 0c2d), ks2
// without tables, and the given connection properties.
inline DistributedQEL::CassandraCreateCollectFiles TableMetadata(
    const std::vector<std::pair<std::string, std::string>>& properties) {
  // The ids 0a1b and 0c2d match the "t1-0a1b" folder that DataDir creates. ks2 is given no tables
  // so the empty keyspace case is present, and everything sits under a single node keyspace entry.
  DistributedQEL::CassandraTable t1, t2;
  t1.setTableName("t1");
  t1.setTableId("0a1b");
  t2.setTableName("t2");
  t2.setTableId("0c2d");
  DistributedQEL::CassandraKeyspace ks1, ks2;
  ks1.setKeyspaceName("ks1");
  ks1.setTables({t1, t2});
  ks2.setKeyspaceName("ks2");
  DistributedQEL::CassandraNodeKeyspace node;
  node.setKeyspaces({ks1, ks2});
  DistributedQEL::CassandraCreateCollectFiles record;
  record.setNodeKeyspaces({node});
  std::vector<DistributedQEL::DINameValue> options;
  // Each property becomes one DINameValue option, in the order given; duplicates are kept.
  for (const auto& p : properties) options.emplace_back(p.first, p.second);
  record.setOptions(options);
  return record;
}

inline std::string Xml(const CNMessageBase& record) {
  std::string xml;
  // Checked with EXPECT, not ASSERT, so on a serialization failure the test goes on with whatever
  // the string holds.
  EXPECT_EQ(record.serialize(xml), 0);
  return xml;
}

class RestoreControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both registry values set here are removed in TearDown, dBASEHOME directly and the sleep time
    // through kRegistryValues.
    CRegistry::Instance().Set("Base", "dBASEHOME", dir_.Sub("base"));
    CRegistry::Instance().Set("Cassandra", "nCassandraSleepTime", "3");
    // Cleared so that events from an earlier test are not counted in this one.
    CEventJournal::Instance().Clear();
    jobResults_ = dir_.Sub("jr");
    // The folder exists before the client context that names it is installed.
    fs::create_directories(jobResults_);
    SClientIdentity identity;
    identity.clientName = kClient;
    identity.clientId = 3;
    identity.hostName = "host1.example";
    identity.jobResultsDirectory = jobResults_;
    context_.reset(new CClientContextScope(identity));
    // priam_ is shared so the fixture can still read its sessions after the controller is gone.
    // Only Priams created after the factory is installed go through this script.
    priam_ = std::make_shared<TqCassandra::ScriptedPriam>();
    transport_.reset(new TqCassandra::ScopedPriamTransportFactory(priam_->Factory()));
    // Constructed with nullopt, so there is no engine; a test that needs one replaces docker_.
    docker_.reset(new dockertest::ScopedDockerStandIn(std::nullopt));
  }

  void TearDown() override {
    controller_.reset();
    transport_.reset();
    docker_.reset();
    context_.reset();
    // Every listed name is removed whether or not the test set it.
    for (const char* name : kRegistryValues) CRegistry::Instance().Remove("Cassandra", name);
    CRegistry::Instance().Remove("Base", "dBASEHOME");
  }

  // Cassandra registry values that tests may set. A test that sets another value must add it here,
  // or the value leaks into later tests.
  static constexpr const char* kRegistryValues[] = {
      "nCassandraSleepTime",     "nUseSSTableLoader",       "sCassSystemKeyFilePath",
      "sCassKeystorePassword",   "sCassTrustStorePassword", "nCassandraCqlSslDisabled",
      "nCassandraJmxSslDisabled"};

  // A fresh script for the Priams made from now on (the earlier factory goes
  // first, so that it does not put the real transport back).
  void Rescript() {
    // The controller is dropped too, so the test must call Make or Init again. Sessions recorded
    // before this stay in the old ScriptedPriam and are no longer seen by SessionsOf.
    controller_.reset();
    transport_.reset();
    priam_ = std::make_shared<TqCassandra::ScriptedPriam>();
    transport_.reset(new TqCassandra::ScopedPriamTransportFactory(priam_->Factory()));
  }

  // A Cassandra configuration folder: cassandra.yaml (or scylla.yaml) with
  // its data directories and CQL endpoint, cassandra-env.sh with the JMX port.
  std::string ConfDir(const std::string& name, const std::vector<std::string>& dataDirs,
                      const std::string& jmxPort = "7199", const std::string& cqlPort = "9042",
                      const std::string& file = "cassandra.yaml") {
    const std::string dir = dir_.Sub(name);
    fs::create_directories(dir);
    std::ofstream yaml(dir + "/" + file);
    yaml << "cluster_name: 'c1'\n";
    // With no data directories the key is left out entirely rather than written as an empty list.
    if (!dataDirs.empty()) {
      yaml << "data_file_directories:\n";
      for (const auto& d : dataDirs) yaml << "  - " << d << "\n";
    }
    // An empty CQL port drops both the address line and the port line.
    if (!cqlPort.empty())
      yaml << "rpc_address: 10.0.0.1\nnative_transport_port: " << cqlPort << "\n";
    std::ofstream env(dir + "/cassandra-env.sh");
    // The env file is created even when jmxPort is empty; it is then left empty.
    if (!jmxPort.empty()) env << "JMX_PORT=\"" << jmxPort << "\"\n";
    return dir;
  }

  // A data directory with a file in it.
  std::string DataDir(const std::string& name) {
    const std::string dir = dir_.Sub(name);
    // The table folder name pairs t1 with id 0a1b, matching TableMetadata, and the one Data.db
    // file makes the folder non-empty.
    fs::create_directories(dir + "/ks1/t1-0a1b");
    std::ofstream(dir + "/ks1/t1-0a1b/mc-1-big-Data.db") << "data";
    return dir;
  }

  // The node start message.
  static DistributedQEL::NodeInit Payload(
      const std::vector<DistributedQEL::CassandraSourceTargetMapping>& mappings,
      const std::optional<DistributedQEL::CassandraCreateCollectFiles>& metadata) {
    // The values are added in a fixed order. TableMetadata is added only when metadata is given,
    // so tests can cover a start message without it.
    std::vector<DistributedQEL::DINameValue> values;
    values.emplace_back("MasterNodeName", "cluster1");
    values.emplace_back("DistributedQELStateFile", "/jr/DistributedQELState_77.tqf");
    DistributedQEL::CassandraSourceTargetMappingList list;
    list.setMappings(mappings);
    values.emplace_back("SourceTargetMappingList", Xml(list));
    if (metadata) values.emplace_back("TableMetadata", Xml(*metadata));
    DistributedQEL::NodeInit init;
    init.setValues(values);
    return init;
  }

  // A new controller with the argument line.
  Controller& Make(const Arguments& arguments) {
    // Replaces any earlier controller. A parse failure is only reported, and the result is still
    // passed to setProgramArguments.
    controller_.reset(new Controller());
    CProgramArgumentsPtr parsed;
    EXPECT_FALSE(CProgramArguments::Parse(arguments.Line(), parsed).IsError());
    controller_->setProgramArguments(parsed);
    return *controller_;
  }

  CQiError Init(const Arguments& arguments, const DistributedQEL::NodeInit& init) {
    Controller& controller = Make(arguments);
    // processNodeInit takes a non-const pointer, so it is handed a copy and the caller's message
    // stays unchanged.
    DistributedQEL::NodeInit copy = init;
    return controller.processNodeInit(&copy);
  }

  // The restore results folder of the job on this machine.
  std::string ResultsDir() const {
    // For example jobResults_ + "/TQ_JobResults/2/0/77/", with a trailing slash, so file names are
    // appended directly.
    return jobResults_ + "/TQ_JobResults/2/0/" + std::to_string(kJob) + "/";
  }

  // The scripted Priam session whose configuration location is `conf`.
  std::vector<TqCassandra::ScriptedPriam::Session> SessionsOf(const std::string& conf) const {
    // Collects every session recorded by the current script whose confLocation matches; an empty
    // vector means there was no match.
    std::vector<TqCassandra::ScriptedPriam::Session> found;
    for (const auto& s : priam_->Sessions()) {
      if (s.context.confLocation == conf) found.push_back(s);
    }
    return found;
  }

  simtest::TempDir dir_;
  std::string jobResults_;
  std::unique_ptr<CClientContextScope> context_;
  std::shared_ptr<TqCassandra::ScriptedPriam> priam_;
  std::unique_ptr<TqCassandra::ScopedPriamTransportFactory> transport_;
  std::unique_ptr<dockertest::ScopedDockerStandIn> docker_;
  // Lives as long as the fixture, so every sleep made during the test is recorded.
  CSleepRecorder sleeps_;
  // Declared last, so it is destroyed first even if TearDown does not run.
  std::unique_ptr<Controller> controller_;
};

}  // namespace rctest
