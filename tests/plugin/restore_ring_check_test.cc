// The coordinator's ring check in the restore preparation: once the index
// gave each source node's backed-up tokens, a restore whose node map leaves
// some of them held by no target (a source node the node list no longer
// names, a target that keeps other tokens, a dead node replaced that holds
// other tokens or by a node of another data centre) fails before anything of
// the destination changes; the schema it lacks is not even created.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RestorePrepareFixture.h"
#include "backup/CassandraBackupCoordinator.h"
#include "platform/base/FXErrorUtil.h"

namespace {

using restoreprep::PrepareTest;

App::CassandraNode Listed(const std::string& client, int64_t id, const std::string& tokens,
                          const std::string& dc = "dc1") {
  App::CassandraNode node;
  TqEntities::ClientEntity entity;
  entity.setClientId(id);
  entity.setClientName(client);
  node.setClient(entity);
  node.setTokens(tokens);
  node.setDataCenter(dc);
  return node;
}

App::CassandraDockerClientMap Entry(const std::string& source, int64_t sourceId,
                                    const std::string& target, int64_t targetId) {
  App::CassandraClientMapEntity s, t;
  TqEntities::ClientEntity sc, tc;
  sc.setClientId(sourceId);
  sc.setClientName(source);
  tc.setClientId(targetId);
  tc.setClientName(target);
  s.setClient(sc);
  t.setClient(tc);
  App::CassandraDockerClientMap entry;
  entry.setSource(s);
  entry.setTarget(t);
  return entry;
}

// Backed up: node1 on "t1", node2 on "t2", node3 on "t3".
TEST_F(PrepareTest, ARestoreWhoseBackedUpTokensNoTargetHoldsFailsBeforeAnyChange) {
  BackupIndex(960, {NodeEntry("node1", 300, "t1"), NodeEntry("node2", 300, "t2"),
                    NodeEntry("node3", 300, "t3"), KeyspaceEntry("ks1", "CREATE KEYSPACE ks1;")});
  const std::vector<App::CassandraNode> ring = {Listed("node1", 1, "t1"), Listed("node2", 2, "t2"),
                                                Listed("node3", 3, "t3")};
  // node3 replaced: node2 holds its tokens now, the node list names it no
  // more.
  const std::vector<App::CassandraNode> changed = {Listed("node1", 1, "t1"),
                                                   Listed("node2", 2, "t3")};
  const std::vector<App::CassandraNode> twoDcs = {
      Listed("node1", 1, "t1"), Listed("node2", 2, "t2"), Listed("node3", 3, "t3", "dc2")};
  // A node a backup no longer found in the ring stays listed without tokens.
  const std::vector<App::CassandraNode> stale = {Listed("node1", 1, "t1"),
                                                 Listed("node2", 2, "", "")};
  const std::vector<App::CassandraNode> other = {Listed("x1", 11, "x"), Listed("x2", 12, "y")};
  struct Case {
    const char* name;
    bool cross, replace, loader;
    std::vector<App::CassandraNode> source, dest;
    std::vector<App::CassandraDockerClientMap> map;
    std::string error;  // "" for none
  } cases[] = {
      {"in place, each node on its backed-up tokens",
       false,
       false,
       false,
       ring,
       ring,
       {Entry("node1", 1, "node1", 1), Entry("node2", 2, "node2", 2),
        Entry("node3", 3, "node3", 3)},
       ""},
      {"in place, a node that holds other tokens now",
       false,
       false,
       false,
       changed,
       changed,
       {Entry("node1", 1, "node1", 1), Entry("node2", 2, "node2", 2)},
       "Source node node2 was backed up with the tokens t2, but node2 holds the tokens t3: its "
       "data would be restored onto a node that does not own it"},
      {"a node mapped onto itself is no way around it",
       true,
       false,
       false,
       changed,
       changed,
       {Entry("node2", 2, "node2", 2)},
       "Source node node2 was backed up with the tokens t2, but node2 holds the tokens t3"},
      {"a source node the node list no longer names",
       true,
       false,
       false,
       changed,
       changed,
       {Entry("node3", 3, "node2", 2)},
       "Source node node3 is no longer in the cluster's node list: no target node would hold the "
       "tokens it was backed up with (t3), so its data would be restored nowhere"},
      {"onto another cluster a target takes over the backed-up tokens",
       true,
       false,
       false,
       changed,
       other,
       {Entry("node1", 1, "x1", 11), Entry("node2", 2, "x2", 12)},
       ""},
      {"onto another cluster, a source node no longer listed",
       true,
       false,
       false,
       changed,
       other,
       {Entry("node3", 3, "x1", 11)},
       "Source node node3 is no longer in the cluster's node list"},
      {"a dead node that held other tokens than backed up",
       true,
       true,
       false,
       changed,
       changed,
       {Entry("node2", 2, "node1", 1)},
       "Source node node2 was backed up with the tokens t2, but node1 would take the place of "
       "node2, which holds the tokens t3"},
      {"a dead node replaced by a node of another data centre",
       true,
       true,
       false,
       twoDcs,
       twoDcs,
       {Entry("node2", 2, "node3", 3)},
       "Node node3 of data centre dc2 cannot take the place of the dead node node2 of data "
       "centre dc1"},
      {"a dead node replaced in its data centre, on its backed-up tokens",
       true,
       true,
       false,
       ring,
       ring,
       {Entry("node2", 2, "node1", 1)},
       ""},
      {"a node listed without tokens says nothing of them",
       false,
       false,
       false,
       stale,
       stale,
       {Entry("node2", 2, "node2", 2)},
       ""},
      {"the loader streams rows to their owners, whatever the ring",
       true,
       false,
       true,
       changed,
       changed,
       {Entry("node2", 2, "node2", 2), Entry("node3", 3, "node2", 2)},
       ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    restoreprep::PrepareProbe& c = Coordinator();
    c.crossInstance = k.cross;
    c.replaceDeadNode = k.replace;
    c.useSSTableLoader = k.loader;
    c.sourceConfig.reset(new TQCassandra::CassandraCoordinatorClientConfig());
    c.sourceConfig->clusterNodes = k.source;
    c.destConfig.reset(new TQCassandra::CassandraCoordinatorClientConfig());
    c.destConfig->clusterNodes = k.dest;
    c.nodeMap = k.map;
    c.sourceClientNames.clear();
    for (const auto& entry : k.map) {
      c.sourceClientNames.insert(entry.getSource()->getClient()->getClientName());
    }
    Select({"/c/dc1/node1/ks1"});
    Keyspace("ks1", false);
    Scripted().SetReply("ExecuteCQL", "Success");
    const size_t sent = CqlBodies().size();
    CQiError e = Prepare();
    if (k.error.empty()) {
      EXPECT_FALSE(e.IsError()) << e.AsString(2);
      // The schema the destination lacks is created.
      EXPECT_EQ(CqlBodies().size(), sent + 1);
      continue;
    }
    ASSERT_TRUE(e.IsError());
    EXPECT_NE(e.GetMessage().find(k.error), std::string::npos) << e.GetMessage();
    // Nothing reached the destination: no schema, let alone data or a
    // truncation.
    EXPECT_EQ(CqlBodies().size(), sent);
  }
}

}  // namespace
