// "tqcass cluster": generates the simulated cluster of a home.

#include <cstdio>

#include "tools/tqcass/CommandContext.h"
#include "tools/tqcass/CommandTable.h"

namespace TqCass {

namespace {

// The cluster command: Define reads its options, CheckOptions checks them against each other,
// CheckHome checks them against the home, and Options turns them into one FixtureOptions that Run
// hands to the harness.
class CClusterCommand : public CTqcassCommand {
 public:
  // Bounds a machine running the simulated cluster can hold.
  static constexpr long long kMaxNodes = 64;
  // Caps the product nodes x keyspaces x tables x sstables that CheckOptions computes. The
  // defaults make 3 x 2 x 2 x 1 = 12 SSTables, while 64 x 100 x 100 x 1000 = 640,000,000 is
  // refused.
  static constexpr long long kMaxSSTables = 1000000;  // over every node and table
  // The upper bound of --size: 2^30 = 1,073,741,824 bytes for each SSTable.
  static constexpr long long kMaxSSTableSize = 1ll << 30;

  const char* Name() const override { return "cluster"; }
  const char* Summary() const override {
    return "Make a simulated cluster (incremental backups on)";
  }
  void Define(CLI::App& command) override {
    // Each number is held to its range as it is parsed. --dcs gets only its own upper bound here;
    // its comparison with --nodes waits for CheckOptions, when both values are known.
    AddNumber(command, "--nodes", nodes_, 1, kMaxNodes, "Nodes of the cluster")
        ->capture_default_str();
    AddNumber(command, "--dcs", dcs_, 1, kMaxNodes, "Data centres the nodes are spread over")
        ->capture_default_str();
    AddNumber(command, "--keyspaces", keyspaces_, 1, 100, "Keyspaces")->capture_default_str();
    AddNumber(command, "--tables", tables_, 1, 100, "Tables of each keyspace")
        ->capture_default_str();
    AddNumber(command, "--sstables", sstables_, 1, 1000, "SSTables of each table on each node")
        ->capture_default_str();
    AddNumber(command, "--size", size_, 1, kMaxSSTableSize, "Bytes of each SSTable's data")
        ->capture_default_str();
    command.add_option("--flavour", flavour_, "cassandra or dse")
        ->check(CLI::IsMember({"cassandra", "dse"}))
        ->capture_default_str();
    command.add_flag("--docker", docker_, "Every node in a container of the docker stand-in");
    command.add_option("--name", name_,
                       "Make a further cluster of this name beside the home's first one (its own "
                       "node names and addresses)");
  }
  // Returns an empty string when the options fit together, else the first message that applies, in
  // this order: --name with --docker, then more data centres than nodes, then too many SSTables.
  std::string CheckOptions() const override {
    if (!name_.empty() && docker_) return "--docker: a cluster made with --name runs without";
    if (dcs_ > nodes_) {
      return "--dcs " + std::to_string(dcs_) + " is more than the " + std::to_string(nodes_) +
             " node" + (nodes_ == 1 ? "" : "s");
    }
    // Define bounds every factor, so the product is at most 640,000,000 and fits a long long.
    if (nodes_ * keyspaces_ * tables_ * sstables_ > kMaxSSTables) {
      return "--nodes x --keyspaces x --tables x --sstables makes " +
             std::to_string(nodes_ * keyspaces_ * tables_ * sstables_) + " SSTables, more than " +
             std::to_string(kMaxSSTables);
    }
    return std::string();
  }
  // Returns kOk, or kFailed after a message. A named cluster needs a home that already has its
  // first cluster. Only a first cluster has its disk room checked, against the bytes the Options
  // would occupy.
  int CheckHome(const std::string& home) override {
    // The first cluster makes the home; a further one joins a home that has
    // its first.
    if (!name_.empty() && !HomeHasCluster(home)) {
      CCommandContext::Fail(home +
                            " has no cluster yet; make its first one with \"tqcass cluster\"");
      return kFailed;
    }
    // A first cluster the disk has no room for is refused before the home,
    // its lock or its log is made.
    if (name_.empty() && !HomeHasCluster(home) &&
        !CCommandContext::Check(TqHarness::CJobHarness::CheckFreeSpaceAt(
            home, TqHarness::CJobHarness::ClusterBytes(Options()), "the cluster"))) {
      return kFailed;
    }
    return kOk;
  }
  // A named cluster is looked up by name in the state for its listing; the first cluster is listed
  // from the state's own fields. The reclaimed folder is reported before the success check, so it
  // is mentioned even when creation fails.
  int Run(CCommandContext& context) override {
    const TqSim::FixtureOptions options = Options();
    TqHarness::CJobHarness& harness = context.Harness();
    if (!name_.empty()) {
      const bool made = CCommandContext::Check(harness.CreateCluster(options, name_));
      PrintReclaimed(harness);
      if (!made) return kFailed;
      TqHarness::HarnessCluster cluster;
      harness.State().FindCluster(name_, cluster);
      std::printf("cluster %s: %zu node%s under %s\n", cluster.name.c_str(), cluster.nodes.size(),
                  cluster.nodes.size() == 1 ? "" : "s", cluster.clusterRoot.c_str());
      for (const auto& node : cluster.nodes) {
        std::printf("  %s %s %s\n", node.name.c_str(), node.address.c_str(),
                    node.dataCenter.c_str());
      }
      return kOk;
    }
    const bool made = CCommandContext::Check(harness.CreateCluster(options));
    PrintReclaimed(harness);
    if (!made) return kFailed;
    const size_t count = harness.State().nodes.size();
    std::printf("cluster %s: %zu node%s under %s\n", harness.State().clusterName.c_str(), count,
                count == 1 ? "" : "s", harness.State().clusterRoot.c_str());
    for (const auto& node : harness.State().nodes) {
      std::printf("  %s %s %s\n", node.name.c_str(), node.address.c_str(), node.dataCenter.c_str());
    }
    return kOk;
  }

 private:
  // The cluster the options describe.
  TqSim::FixtureOptions Options() const {
    TqSim::FixtureOptions options;
    // Each long long fits an int, because Define caps these fields at 1000 or below.
    options.nodes = static_cast<int>(nodes_);
    options.dataCenters = static_cast<int>(dcs_);
    options.keyspaces = static_cast<int>(keyspaces_);
    options.tablesPerKeyspace = static_cast<int>(tables_);
    options.sstablesPerTable = static_cast<int>(sstables_);
    options.sstableSize = static_cast<uint64_t>(size_);
    options.flavour = flavour_;
    // Incremental backups are on for every cluster made here; no option turns them off.
    options.incrementalBackups = true;
    options.docker = docker_;
    return options;
  }

  static void PrintReclaimed(const TqHarness::CJobHarness& harness) {
    // An empty folder name means nothing was removed, and then nothing is printed.
    if (harness.ReclaimedFolder().empty()) return;
    std::printf("removed %s: left by a cluster run that was stopped\n",
                harness.ReclaimedFolder().c_str());
  }

  // The defaults, shown in the help through capture_default_str: 3 nodes in 1 data centre, 2
  // keyspaces of 2 tables each, and 1 SSTable of 4096 bytes for each table on each node.
  long long nodes_ = 3;
  long long dcs_ = 1;
  long long keyspaces_ = 2;
  long long tables_ = 2;
  long long sstables_ = 1;
  long long size_ = 4096;
  std::string flavour_ = "cassandra";
  bool docker_ = false;
  // Empty for the home's first cluster. Any other value makes a further cluster of that name,
  // which CheckOptions refuses together with --docker.
  std::string name_;
};

}  // namespace

// Returns a new command object that the caller owns.
std::unique_ptr<CTqcassCommand> MakeClusterCommand() {
  return std::unique_ptr<CTqcassCommand>(new CClusterCommand());
}

}  // namespace TqCass
