// The stand-in's answers to the restore's requests: schema checks and
// creation, keys, truncation, tokens, dead-node replacement, stop and start,
// refresh and the SSTable loader.

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/lib/ClusterFixture.h"
#include "sim/lib/PriamRequestHandler.h"
#include "sim/lib/SimClusterFile.h"
#include "sim/lib/SimFiles.h"
#include "sim/lib/SimNodeConfig.h"
#include "sim/lib/SimTableDir.h"
#include "support/SimTestSupport.h"

namespace {

using nlohmann::json;
using TqSim::PriamRequestHandler;
using TqSim::SimCluster;
using TqSim::SimReply;

class SimRestoreRequestsTest : public ::testing::Test {
 protected:
  // Each test gets a fresh three-node cluster under its own temporary folder, with two SSTables
  // per table. That is why the tests can expect generations 1 and 2 in every table folder. A
  // failed ASSERT here stops the test before its body runs.
  void SetUp() override {
    TqSim::FixtureOptions options;
    options.nodes = 3;
    options.sstablesPerTable = 2;
    options.sstableSize = 64;
    std::string error;
    ASSERT_TRUE(TqSim::ClusterFixture::Generate(dir_.Sub("c"), options, cluster_, error)) << error;
  }

  // Builds a new handler on each call for the chosen node's address and sends request kind 0 with
  // an empty body. Because the handler is new each time, properties set on one handler never reach
  // these requests.
  SimReply Get(const std::string& target, int node = 0) {
    return PriamRequestHandler(cluster_.clusterFile, cluster_.nodes[node].address)
        .Handle(0, target, "");
  }
  // Sends request kind 1 with the JSON body serialised by dump(). The handler is built the same
  // way as in Get.
  SimReply Post(const std::string& target, const json& body, int node = 0) {
    return PriamRequestHandler(cluster_.clusterFile, cluster_.nodes[node].address)
        .Handle(1, target, body.dump());
  }
  // Reads the cluster file as it stands after the earlier requests. It uses EXPECT because gtest's
  // fatal assertions only work in functions returning void. On a load failure it returns an empty
  // SimCluster.
  SimCluster Cluster() {
    SimCluster c;
    std::string error;
    EXPECT_TRUE(TqSim::SimClusterFile(cluster_.clusterFile).Load(c, error)) << error;
    return c;
  }
  // Rewrites the cluster file through a load, change and save. Tests use it to set state that no
  // request sets, such as marking a node stopped or adding unflushed rows. The ASSERT inside only
  // returns from this helper, not from the calling test.
  void Change(const std::function<void(SimCluster&)>& change) {
    SimCluster c = Cluster();
    change(c);
    std::string error;
    ASSERT_TRUE(TqSim::SimClusterFile(cluster_.clusterFile).Save(c, error)) << error;
  }
  // Builds the path as the node's first data directory, then the keyspace, then the folder name
  // the table record gives. It dereferences FindTable's result, so the table must already be in
  // the cluster file.
  std::string TableDir(int node, const std::string& ks, const std::string& table) {
    SimCluster c = Cluster();
    return cluster_.nodes[node].dataDirs[0] + "/" + ks + "/" +
           TqSim::TableDirName(*c.FindTable(ks, table));
  }

  // Generation numbers of the table directory's live and placed SSTables.
  static std::vector<int> Generations(const std::vector<TqSim::SimSSTable>& tables) {
    std::vector<int> out;
    for (const auto& t : tables) out.push_back(t.generation);
    return out;
  }
  // Lists the generations the simulated Cassandra serves from this table folder, read as
  // "mc"-format SSTables.
  std::vector<int> Live(int node, const std::string& ks, const std::string& table) {
    return Generations(TqSim::SimTableDir(TableDir(node, ks, table), "mc").LiveSSTables());
  }
  // Lists the generations whose files lie in the folder but are not served. Restored files sit in
  // this state until a refresh or a start.
  std::vector<int> Placed(int node, const std::string& ks, const std::string& table) {
    return Generations(TqSim::SimTableDir(TableDir(node, ks, table), "mc").PlacedSSTables());
  }
  // Places a copy of SSTable `from` of the folder as generation `to`, as a
  // restore leaves it there.
  static void Place(const std::string& dir, int from, int to) {
    std::string error;
    // The prefix matches every component file of one SSTable. For example, from 1 to 7 copies
    // mc-1-big-Data.db to mc-7-big-Data.db and keeps the suffix after the prefix.
    const std::string prefix = "mc-" + std::to_string(from) + "-big-";
    for (const auto& name : TqSim::ListDir(dir)) {
      // rfind with position 0 only matches at the start, so this is a prefix test. It would not
      // match names such as mc-11-big-, whose digits differ from the prefix's.
      if (name.rfind(prefix, 0) != 0) continue;
      ASSERT_TRUE(TqSim::CopyFile(
          dir + "/" + name,
          dir + "/mc-" + std::to_string(to) + "-big-" + name.substr(prefix.size()), error))
          << error;
    }
  }

  // dir_ owns the temporary folder. cluster_ holds the cluster file path and each node's address,
  // configuration folder and data directories.
  simtest::TempDir dir_;
  TqSim::FixtureResult cluster_;
};

// The route is spelled as the handler knows it. Every case answers status 200. The text is "0"
// when the keyspace, and the table if one is named, exist in the fixture, and "1" otherwise.
TEST_F(SimRestoreRequestsTest, CheckExistanceAnswersZeroForWhatExists) {
  struct Case {
    const char* target;
    const char* reply;
  } cases[] = {
      {"/checkExistance?keyspace=ks1", "0"},
      {"/checkExistance?keyspace=ks1&table=t2", "0"},
      {"/checkExistance?keyspace=ks1&table=t9", "1"},
      {"/checkExistance?keyspace=nope", "1"},
      {"/checkExistance?keyspace=nope&table=t1", "1"},
  };
  // SCOPED_TRACE tags any failure with the case's target, so a failing case is easy to identify.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    SimReply r = Get(c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.text, c.reply);
  }
}

// The second Schema holds several statements with empty ones between them (";;"). It also holds a
// ';' inside the quoted comment 'a;b', which must not split a statement. The quoted name "Orders"
// keeps its case.
TEST_F(SimRestoreRequestsTest, ExecuteCqlCreatesKeyspacesAndTablesOnEveryNode) {
  SimReply r = Post("/ExecuteCQL",
                    {{"Schema",
                      "CREATE KEYSPACE shop WITH replication = {'class': "
                      "'org.apache.cassandra.locator.SimpleStrategy', 'replication_factor': '2'}  "
                      "AND durable_writes = true;"}});
  ASSERT_EQ(r.status, 200) << r.text;
  r = Post("/ExecuteCQL", {{"Schema",
                            "CREATE TABLE shop.\"Orders\" (id uuid PRIMARY KEY, item text) WITH "
                            "comment = 'a;b';;CREATE TYPE shop.address (street text);;"}});
  ASSERT_EQ(r.status, 200) << r.text;

  // The new keyspace and table are in the cluster file, and the table has a folder on all three
  // nodes. getMeta lists the keyspace last, with the table under COLUMNSPACE.
  SimCluster c = Cluster();
  ASSERT_NE(c.FindKeyspace("shop"), nullptr);
  EXPECT_EQ(c.FindKeyspace("shop")->replication["replication_factor"], "2");
  const TqSim::SimTable* orders = c.FindTable("shop", "Orders");
  ASSERT_NE(orders, nullptr);
  for (const auto& n : cluster_.nodes) {
    EXPECT_TRUE(TqSim::IsDir(n.dataDirs[0] + "/shop/" + TqSim::TableDirName(*orders))) << n.name;
  }
  EXPECT_EQ(Get("/checkExistance?keyspace=shop&table=Orders").text, "0");
  json meta = json::parse(Get("/getMeta").text);
  EXPECT_EQ(meta.back()["KEYSPACE"], "shop");
  EXPECT_EQ(meta.back()["Tables"][0]["COLUMNSPACE"], "Orders");
}

// A ReplicationString replaces the statement's own map for keyspace a. The body is reused for b,
// so b's request still carries the ReplicationString, but Maintainreplication set to 1 keeps the
// statement's map. The string's leading space is accepted.
TEST_F(SimRestoreRequestsTest, ExecuteCqlReplicationStringReplacesTheStatementsReplication) {
  json body = {{"Schema",
                "CREATE KEYSPACE a WITH replication = {'class': 'SimpleStrategy', "
                "'replication_factor': '3'};"},
               {"ReplicationString", " {'class': 'NetworkTopologyStrategy', 'dc1': '1'}"}};
  ASSERT_EQ(Post("/ExecuteCQL", body).status, 200);
  body["Schema"] =
      "CREATE KEYSPACE b WITH replication = {'class': 'SimpleStrategy', "
      "'replication_factor': '3'};";
  body["Maintainreplication"] = 1;
  ASSERT_EQ(Post("/ExecuteCQL", body).status, 200);
  SimCluster c = Cluster();
  EXPECT_EQ(c.FindKeyspace("a")->replication,
            json({{"class", "NetworkTopologyStrategy"}, {"dc1", "1"}}));
  EXPECT_EQ(c.FindKeyspace("b")->replication,
            json({{"class", "SimpleStrategy"}, {"replication_factor", "3"}}));
}

// Each case must fail with status 500, and its reply text must contain the given fragment.
TEST_F(SimRestoreRequestsTest, ExecuteCqlRejectsWhatCassandraWouldReject) {
  struct Case {
    const char* schema;
    const char* text;
  } cases[] = {
      {"CREATE KEYSPACE ks1 WITH replication = {'class': 'SimpleStrategy', "
       "'replication_factor': '1'}",
       "already exists"},
      {"CREATE TABLE ks1.t1 (id int PRIMARY KEY)", "already exists"},
      {"CREATE TABLE nowhere.t (id int PRIMARY KEY)", "does not exist"},
      {"CREATE TABLE t (id int PRIMARY KEY)", "names no keyspace"},
      {"INSERT INTO ks1.t1 (id) VALUES (1)", "unsupported"},
      {"CREATE KEYSPACE x WITH durable_writes = true", "No replication"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    SimReply r = Post("/ExecuteCQL", {{"Schema", c.schema}});
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.text.find(c.text), std::string::npos) << r.text;
  }
  // IF NOT EXISTS turns the duplicate table from the cases above into a success that changes
  // nothing.
  EXPECT_EQ(
      Post("/ExecuteCQL", {{"Schema", "CREATE TABLE IF NOT EXISTS ks1.t1 (id int PRIMARY KEY)"}})
          .status,
      200);
  // A body without Schema and a body that is not JSON both answer 400, not 500.
  EXPECT_EQ(Post("/ExecuteCQL", {{"NoSchema", "x"}}).status, 400);
  EXPECT_EQ(PriamRequestHandler(cluster_.clusterFile, cluster_.nodes[0].address)
                .Handle(1, "/ExecuteCQL", "not json")
                .status,
            400);
  EXPECT_EQ(Get("/ExecuteCQL").status, 400);  // kind 0 carries no body
  // Only the fixture's ks1 and ks2 remain, so no rejected statement left a keyspace behind, the
  // failed CREATE KEYSPACE x included.
  EXPECT_EQ(Cluster().keyspaces.size(), 2u);
}

// insertKey stores the JSON row as given in encryptedEntries.
TEST_F(SimRestoreRequestsTest, InsertKeyRecordsTheRow) {
  json row = {{"key_file", "system_key"},
              {"key", "abc"},
              {"cipher", "AES"},
              {"strength", "128"},
              {"key_id", "k-1"}};
  ASSERT_EQ(Post("/insertKey", row).status, 200);
  ASSERT_EQ(Post("/insertKey", row).status, 200);  // the same key again replaces it
  // After two posts of the same row the list holds it once.
  EXPECT_EQ(Cluster().encryptedEntries, json::array({row}));
  row.erase("key_id");
  // A row without key_id is refused with 400.
  EXPECT_EQ(Post("/insertKey", row).status, 400);
}

TEST_F(SimRestoreRequestsTest, TruncateTableEmptiesTheTableOnEveryNodeButKeepsSnapshots) {
  // The snapshot is taken on node 0 before the truncation, so its copies must survive it.
  ASSERT_EQ(Get("/snapshot?SnapID=keep").status, 200);
  SimReply r = Post("/TruncateTable", {{"keyspace", "ks1"}, {"table", "t1"}});
  ASSERT_EQ(r.status, 200) << r.text;
  // The truncation removes ks1.t1's generation-1 data file on all three nodes and leaves the
  // neighbouring table ks1.t2 as it was.
  for (int n = 0; n < 3; ++n) {
    std::string dir = TableDir(n, "ks1", "t1");
    EXPECT_FALSE(TqSim::IsFile(dir + "/mc-1-big-Data.db"));
    EXPECT_TRUE(TqSim::IsFile(TableDir(n, "ks1", "t2") + "/mc-1-big-Data.db"));
  }
  EXPECT_TRUE(TqSim::IsFile(TableDir(0, "ks1", "t1") + "/snapshots/keep/mc-1-big-Data.db"));

  SimReply missing = Post("/TruncateTable", {{"keyspace", "ks1"}, {"table", "gone"}});
  EXPECT_EQ(missing.status, 500);
  EXPECT_NE(missing.text.find("does not exist"), std::string::npos);
  // With node 2 marked not running, truncating t2 fails. Node 0's t2 data is still on disk
  // afterwards.
  Change([](SimCluster& c) { c.nodes[2].running = false; });
  EXPECT_EQ(Post("/TruncateTable", {{"keyspace", "ks1"}, {"table", "t2"}}).status, 500);
  EXPECT_TRUE(TqSim::IsFile(TableDir(0, "ks1", "t2") + "/mc-1-big-Data.db"));
}

TEST_F(SimRestoreRequestsTest, ReplaceTokensTakesEffectAtTheNextStart) {
  SimCluster c = Cluster();
  // Later the test expects tokens to equal {own}, which shows each fixture node has exactly one
  // token.
  const std::string own = c.nodes[0].tokens[0];
  json same = {{"ConfPath", cluster_.nodes[0].confDir}, {"Tokens", own}, {"Replace", "0"}};
  SimReply r = Post("/ReplaceTokens", same);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.text, "NotRequired");

  // ConfPath may name the configuration folder or the cassandra.yaml inside it.
  json other = {{"ConfPath", cluster_.nodes[0].confDir + "/cassandra.yaml"},
                {"Tokens", "11,-22"},
                {"Replace", "0"}};
  r = Post("/ReplaceTokens", other);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.text.find("NotRequired"), std::string::npos);
  // The new tokens reach the node's configuration at once as its initial tokens. The cluster's
  // token record keeps the old token until the node starts.
  TqSim::SimNodeSettings settings;
  std::string error;
  ASSERT_TRUE(TqSim::SimNodeConfig(cluster_.nodes[0].confDir).Read(settings, error)) << error;
  EXPECT_EQ(settings.initialTokens, (std::vector<std::string>{"11", "-22"}));
  EXPECT_EQ(Cluster().nodes[0].tokens, std::vector<std::string>{own});

  // A stop sets status Down and running false. Another node, asked for /status, reports node 0 as
  // Down in the first entry.
  ASSERT_EQ(Get("/stop").status, 200);
  EXPECT_EQ(Cluster().nodes[0].status, "Down");
  EXPECT_FALSE(Cluster().nodes[0].running);
  EXPECT_EQ(json::parse(Get("/status", 1).text)[0]["nodestatus"], "Down");
  // Only the start applies the configured tokens, 11 and -22, to the cluster record.
  ASSERT_EQ(Get("/start").status, 200);
  EXPECT_EQ(Cluster().nodes[0].tokens, (std::vector<std::string>{"11", "-22"}));
  EXPECT_EQ(Cluster().nodes[0].status, "Up");
}

TEST_F(SimRestoreRequestsTest, ReplaceDeadNodeTakesOverTheDeadNodesTokens) {
  // Node 0 is asked to replace node 2. Before node 2 is marked Down, the request fails with 500.
  const std::string dead = cluster_.nodes[2].address;
  std::string target =
      "/replaceDeadNode?confpath=" + cluster_.nodes[0].confDir + "&nodename=" + dead;
  EXPECT_EQ(Get(target).status, 500);  // the node is not down
  Change([](SimCluster& c) {
    c.nodes[2].status = "Down";
    c.nodes[2].running = false;
  });
  const std::vector<std::string> deadTokens = Cluster().nodes[2].tokens;
  // Once node 2 is Down and stopped, the request writes the replace_address option for the dead
  // address into cassandra-env.sh in the given confpath.
  ASSERT_EQ(Get(target).status, 200);
  std::string env = simtest::ReadFile(cluster_.nodes[0].confDir + "/cassandra-env.sh");
  EXPECT_NE(env.find("-Dcassandra.replace_address=" + dead), std::string::npos);

  // Node 0's start completes the replacement. The dead node leaves the cluster, so three nodes
  // become two. Node 0 takes the dead node's tokens, and the option is removed from
  // cassandra-env.sh.
  ASSERT_EQ(Get("/start").status, 200);
  SimCluster c = Cluster();
  EXPECT_EQ(c.nodes.size(), 2u);
  EXPECT_EQ(c.FindNode(dead), nullptr);
  EXPECT_EQ(c.FindNode(cluster_.nodes[0].address)->tokens, deadTokens);
  env = simtest::ReadFile(cluster_.nodes[0].confDir + "/cassandra-env.sh");
  EXPECT_EQ(env.find("replace_address"), std::string::npos);
  // An unknown address without a confpath fails.
  EXPECT_EQ(Get("/replaceDeadNode?nodename=10.9.9.9").status, 500);
}

TEST_F(SimRestoreRequestsTest, RefreshChecksTheKeyspaces) {
  // A refresh without keyspaces succeeds. With a list, every named keyspace must exist, so one
  // unknown name makes it fail with 500.
  EXPECT_EQ(Get("/refresh").status, 200);
  EXPECT_EQ(Get("/refresh?keyspaces=ks1,ks2").status, 200);
  EXPECT_EQ(Get("/refresh?keyspaces=ks1,nope").status, 500);
}

TEST_F(SimRestoreRequestsTest, PlacedFilesStayApartFromTheLiveOnesUntilARefresh) {
  const std::string dir = TableDir(0, "ks1", "t1");
  // A copy of generation 1 is placed as generation 7. It sits beside the served 1 and 2 but is not
  // served.
  Place(dir, 1, 7);
  EXPECT_EQ(Live(0, "ks1", "t1"), (std::vector<int>{1, 2}));
  EXPECT_EQ(Placed(0, "ks1", "t1"), std::vector<int>{7});

  // Truncation removes the live SSTables by name and leaves the placed one.
  ASSERT_EQ(Post("/TruncateTable", {{"keyspace", "ks1"}, {"table", "t1"}}).status, 200);
  EXPECT_FALSE(TqSim::IsFile(dir + "/mc-1-big-Data.db"));
  EXPECT_FALSE(TqSim::IsFile(dir + "/mc-2-big-Index.db"));
  EXPECT_TRUE(TqSim::IsFile(dir + "/mc-7-big-Data.db"));
  EXPECT_TRUE(Live(0, "ks1", "t1").empty());

  // A snapshot now takes nothing; a refresh of another keyspace changes
  // nothing; a refresh of the keyspace makes the file live on this node.
  ASSERT_EQ(Get("/refresh?keyspaces=ks2").status, 200);
  EXPECT_TRUE(Live(0, "ks1", "t1").empty());
  ASSERT_EQ(Get("/refresh?keyspaces=ks1").status, 200);
  EXPECT_EQ(Live(0, "ks1", "t1"), std::vector<int>{7});
  EXPECT_TRUE(Placed(0, "ks1", "t1").empty());
  ASSERT_EQ(Get("/snapshot?SnapID=after").status, 200);
  EXPECT_TRUE(TqSim::IsFile(dir + "/snapshots/after/mc-7-big-Data.db"));

  // The truncation took the table's unflushed rows: a flush writes nothing.
  ASSERT_EQ(Get("/flush").status, 200);
  EXPECT_EQ(Live(0, "ks1", "t1"), std::vector<int>{7});

  // Rows written since: a flush writes them above every generation the
  // folder holds, live at once.
  Change([](SimCluster& c) { c.nodes[0].unflushed.push_back("ks1.t1"); });
  Place(dir, 7, 9);
  ASSERT_EQ(Get("/flush").status, 200);
  EXPECT_EQ(Live(0, "ks1", "t1"), (std::vector<int>{7, 10}));
  EXPECT_EQ(Placed(0, "ks1", "t1"), std::vector<int>{9});
}

TEST_F(SimRestoreRequestsTest, ARefreshOrAStartLoadsOnlyItsOwnNode) {
  // The same generation 5 is placed on all three nodes. A refresh asked of node 0 serves it only
  // there, so node 1 still has 5 placed.
  Place(TableDir(0, "ks2", "t2"), 2, 5);
  Place(TableDir(1, "ks2", "t2"), 2, 5);
  Place(TableDir(2, "ks2", "t2"), 2, 5);
  ASSERT_EQ(Get("/refresh", 0).status, 200);
  EXPECT_EQ(Live(0, "ks2", "t2"), (std::vector<int>{1, 2, 5}));
  EXPECT_EQ(Placed(1, "ks2", "t2"), std::vector<int>{5});

  // Cassandra loads every SSTable of its directories when it starts.
  ASSERT_EQ(Get("/stop", 1).status, 200);
  ASSERT_EQ(Get("/start", 1).status, 200);
  EXPECT_EQ(Live(1, "ks2", "t2"), (std::vector<int>{1, 2, 5}));
  EXPECT_EQ(Placed(2, "ks2", "t2"), std::vector<int>{5});
}

// A restore's hidden temporary (".mc-9-big-Data.db.tqrestore-XXXXXX") is no
// SSTable name to Cassandra: neither a refresh nor a start loads it.
TEST_F(SimRestoreRequestsTest, AHiddenTemporaryIsNeverLoaded) {
  const std::string dir = TableDir(1, "ks2", "t2");
  std::string error;
  // The hidden temporary counts neither as served nor as placed. After a refresh and after a
  // restart, only 1 and 2 are served, and the placed list stays empty.
  ASSERT_TRUE(TqSim::WriteTextFile(dir + "/.mc-9-big-Data.db.tqrestore-Ab12Cd", "half", error))
      << error;
  ASSERT_EQ(Get("/refresh", 1).status, 200);
  EXPECT_EQ(Live(1, "ks2", "t2"), (std::vector<int>{1, 2}));
  ASSERT_EQ(Get("/stop", 1).status, 200);
  ASSERT_EQ(Get("/start", 1).status, 200);
  EXPECT_EQ(Live(1, "ks2", "t2"), (std::vector<int>{1, 2}));
  EXPECT_TRUE(Placed(1, "ks2", "t2").empty());
}

// Part of an SSTable without its Data.db (a restore places Data.db last) is
// no SSTable Cassandra opens: neither a refresh nor a start loads it, and it
// stays placed beside what they load.
TEST_F(SimRestoreRequestsTest, AnSSTableWithoutItsDataIsNeverLoaded) {
  const std::string dir = TableDir(1, "ks2", "t2");
  // Generation 5 is placed complete. Generation 6 gets only an Index.db and a TOC.txt.
  Place(dir, 2, 5);
  std::string error;
  for (const char* c : {"Index.db", "TOC.txt"}) {
    ASSERT_TRUE(TqSim::WriteTextFile(dir + "/mc-6-big-" + c, "x", error)) << error;
  }
  // The refresh serves 5 and leaves 6 placed. The restart does the same, so a generation without
  // Data.db is still listed as placed but is never served.
  ASSERT_EQ(Get("/refresh", 1).status, 200);
  EXPECT_EQ(Live(1, "ks2", "t2"), (std::vector<int>{1, 2, 5}));
  EXPECT_EQ(Placed(1, "ks2", "t2"), std::vector<int>{6});
  ASSERT_EQ(Get("/stop", 1).status, 200);
  ASSERT_EQ(Get("/start", 1).status, 200);
  EXPECT_EQ(Live(1, "ks2", "t2"), (std::vector<int>{1, 2, 5}));
  EXPECT_EQ(Placed(1, "ks2", "t2"), std::vector<int>{6});
}

TEST_F(SimRestoreRequestsTest, ANewTableServesNothingPlacedInIt) {
  // The table is created while the nodes run, so the files written into its new folder on node 1
  // are only placed. A refresh of ks2 on that node serves them.
  ASSERT_EQ(Post("/ExecuteCQL", {{"Schema", "CREATE TABLE ks2.fresh (id int PRIMARY KEY)"}}).status,
            200);
  const std::string dir = TableDir(1, "ks2", "fresh");
  std::string error;
  for (const char* c : {"Data.db", "Index.db", "TOC.txt"}) {
    ASSERT_TRUE(TqSim::WriteTextFile(dir + "/mc-1-big-" + c, "x", error)) << error;
  }
  EXPECT_TRUE(Live(1, "ks2", "fresh").empty());
  EXPECT_EQ(Placed(1, "ks2", "fresh"), std::vector<int>{1});
  ASSERT_EQ(Get("/refresh?keyspaces=ks2", 1).status, 200);
  EXPECT_EQ(Live(1, "ks2", "fresh"), std::vector<int>{1});
}

TEST_F(SimRestoreRequestsTest, PropertiesAreReadAsPriamWritesThem) {
  const std::string file = dir_.Sub("priam.properties");
  std::string error;
  // The file covers a '#' comment line and a key whose value holds an escaped '='. It also covers
  // an escaped space in a key, an escaped tab in a value, and a line without '='.
  ASSERT_TRUE(TqSim::WriteTextFile(file,
                                   "# Priam properties\n"
                                   "priam.ignore.nodes=true\n"
                                   "priam.jmx.user=a\\=b\n"
                                   "odd\\ key=x\\ty\n"
                                   "no separator\n",
                                   error));
  std::map<std::string, std::string> properties;
  ASSERT_TRUE(PriamRequestHandler::ReadProperties(file, properties, error)) << error;
  EXPECT_EQ(properties,
            (std::map<std::string, std::string>{
                {"priam.ignore.nodes", "true"}, {"priam.jmx.user", "a=b"}, {"odd key", "x\ty"}}));
  // Reading a file that does not exist returns false.
  EXPECT_FALSE(PriamRequestHandler::ReadProperties(dir_.Sub("none"), properties, error));
}

TEST_F(SimRestoreRequestsTest, ExecuteBatchLoadsStagedSSTablesIntoRunningNodes) {
  // A staged copy of ks2.t1 as the data movers leave it: <stage>/ks2/t1-<id>/.
  std::string stage = dir_.Sub("stage/ks2/") + TqSim::BaseName(TableDir(0, "ks2", "t1"));
  std::string error;
  ASSERT_TRUE(TqSim::MakeDirs(stage, error));
  // Only node 1's generation-1 components are copied into the stage folder, so the stage holds one
  // SSTable.
  for (const auto& name : TqSim::ListDir(TableDir(1, "ks2", "t1"))) {
    if (name.rfind("mc-1-big-", 0) == 0) {
      ASSERT_TRUE(
          TqSim::CopyFile(TableDir(1, "ks2", "t1") + "/" + name, stage + "/" + name, error));
    }
  }
  // Node 2 is marked not running, so the load must skip it.
  Change([](SimCluster& c) { c.nodes[2].running = false; });
  SimReply r =
      Post("/ExecuteBatch", {{"directory", stage}, {"Connections", "2"}, {"Progress", "1"}});
  ASSERT_EQ(r.status, 200) << r.text;
  // The reply reports how many SSTables were loaded and into how many nodes. Only the two running
  // nodes count here.
  EXPECT_NE(r.text.find("Loaded 2 SSTables"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("into 2 nodes"), std::string::npos) << r.text;
  // Nodes 0 and 1 already hold generations 1 and 2, so the loaded copy becomes generation 3 with
  // the staged Data.db's content. Node 2 gets no file.
  for (int n = 0; n < 2; ++n) {
    EXPECT_EQ(simtest::ReadFile(TableDir(n, "ks2", "t1") + "/mc-3-big-Data.db"),
              simtest::ReadFile(stage + "/mc-1-big-Data.db"));
  }
  EXPECT_FALSE(TqSim::IsFile(TableDir(2, "ks2", "t1") + "/mc-3-big-Data.db"));

  // A stage folder naming no table of ks2 fails with 500, whether the folder is absent or exists
  // but is empty.
  EXPECT_EQ(Post("/ExecuteBatch", {{"directory", dir_.Sub("stage/ks2/unknown")}}).status, 500);
  ASSERT_TRUE(TqSim::MakeDirs(dir_.Sub("stage/ks2/unknown"), error));
  EXPECT_EQ(Post("/ExecuteBatch", {{"directory", dir_.Sub("stage/ks2/unknown")}}).status, 500);
}

// Loads into a cluster of two data centres: who holds the keyspace, and
// the local data centre only with "priam.ignore.nodes".
TEST(SimTableLoaderTest, ExecuteBatchLoadsIntoTheNodesThatHoldTheKeyspace) {
  simtest::TempDir dir;
  TqSim::FixtureOptions options;
  // There are four nodes in two data centres. The test asserts nodes 0 and 2 as dc1 and dc2, and
  // the results below treat nodes 0 and 1 as dc1 and nodes 2 and 3 as dc2.
  options.nodes = 4;
  options.dataCenters = 2;
  options.sstablesPerTable = 1;
  options.sstableSize = 64;
  TqSim::FixtureResult cluster;
  std::string error;
  ASSERT_TRUE(TqSim::ClusterFixture::Generate(dir.Sub("c"), options, cluster, error)) << error;
  // ks1 kept in dc1 only; ks2 (SimpleStrategy) on every node.
  {
    SimCluster c;
    TqSim::SimClusterFile file(cluster.clusterFile);
    ASSERT_TRUE(file.Load(c, error)) << error;
    // ks1 is changed to NetworkTopologyStrategy with two copies in dc1 and none in dc2, and the
    // change is saved before any load.
    c.FindKeyspace("ks1")->replication =
        json({{"class", "org.apache.cassandra.locator.NetworkTopologyStrategy"},
              {"dc1", "2"},
              {"dc2", "0"}});
    ASSERT_TRUE(file.Save(c, error)) << error;
  }
  // The lambda reloads the cluster file on each call to resolve the table folder name of ks.t1 on
  // the given node.
  auto tableDir = [&](int node, const std::string& ks) {
    SimCluster c;
    EXPECT_TRUE(TqSim::SimClusterFile(cluster.clusterFile).Load(c, error));
    return cluster.nodes[node].dataDirs[0] + "/" + ks + "/" +
           TqSim::TableDirName(*c.FindTable(ks, "t1"));
  };
  // A staged folder per keyspace, holding one SSTable.
  auto stage = [&](const std::string& ks) {
    // Unlike the fixture test's stage, this one names the table folder plain t1, without the
    // folder's suffix.
    std::string staged = dir.Sub("stage/" + ks + "/t1");
    EXPECT_TRUE(TqSim::MakeDirs(staged, error));
    for (const auto& name : TqSim::ListDir(tableDir(0, ks))) {
      if (name.rfind("mc-1-big-", 0) == 0) {
        EXPECT_TRUE(TqSim::CopyFile(tableDir(0, ks) + "/" + name, staged + "/" + name, error));
      }
    }
    return staged;
  };
  auto liveGenerations = [&](int node, const std::string& ks) {
    std::vector<int> out;
    for (const auto& t : TqSim::SimTableDir(tableDir(node, ks), "mc").LiveSSTables()) {
      out.push_back(t.generation);
    }
    return out;
  };
  ASSERT_EQ(cluster.nodes[0].dataCenter, "dc1");
  ASSERT_EQ(cluster.nodes[2].dataCenter, "dc2");

  // From a node of dc2, without ignoring nodes: ks1 goes to dc1's nodes only.
  PriamRequestHandler fromDc2(cluster.clusterFile, cluster.nodes[2].address);
  SimReply r = fromDc2.Handle(1, "/ExecuteBatch", json({{"directory", stage("ks1")}}).dump());
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_NE(r.text.find("into 2 nodes"), std::string::npos) << r.text;
  // Each node holds one SSTable of its own, so the loaded one becomes generation 2 on the ks1
  // holders 0 and 1. Nodes 2 and 3 keep only 1.
  for (int n : {0, 1}) EXPECT_EQ(liveGenerations(n, "ks1"), (std::vector<int>{1, 2})) << n;
  for (int n : {2, 3}) EXPECT_EQ(liveGenerations(n, "ks1"), std::vector<int>{1}) << n;
  EXPECT_EQ(simtest::ReadFile(tableDir(1, "ks1") + "/mc-2-big-Data.db"),
            simtest::ReadFile(dir.Sub("stage/ks1/t1") + "/mc-1-big-Data.db"));

  // ks2 from dc2 with "priam.ignore.nodes": dc2's nodes only.
  fromDc2.SetProperties({{"priam.ignore.nodes", "true"}});
  r = fromDc2.Handle(1, "/ExecuteBatch", json({{"directory", stage("ks2")}}).dump());
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_NE(r.text.find("into 2 nodes"), std::string::npos) << r.text;
  for (int n : {2, 3}) EXPECT_EQ(liveGenerations(n, "ks2"), (std::vector<int>{1, 2})) << n;
  for (int n : {0, 1}) EXPECT_EQ(liveGenerations(n, "ks2"), std::vector<int>{1}) << n;

  // The same load again takes the next generation.
  r = fromDc2.Handle(1, "/ExecuteBatch", json({{"directory", dir.Sub("stage/ks2/t1")}}).dump());
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(liveGenerations(3, "ks2"), (std::vector<int>{1, 2, 3}));
}

}  // namespace

namespace {

// DSE creates an encrypted table only once its system key is in place: the
// key file in the serving node's key folder and the key's row inserted.
TEST(SimEncryptedTableTest, AnEncryptedTableNeedsItsKeyFileAndItsKeyRowFirst) {
  simtest::TempDir dir;
  TqSim::FixtureOptions options;
  options.nodes = 2;
  // The fixture is built as DSE with one keyspace of one table. It writes a system key file for
  // node 0, which the test reads and then deletes.
  options.flavour = "dse";
  options.version = "6.8.25";
  options.keyspaces = 1;
  options.tablesPerKeyspace = 1;
  TqSim::FixtureResult cluster;
  std::string error;
  ASSERT_TRUE(TqSim::ClusterFixture::Generate(dir.Sub("c"), options, cluster, error)) << error;
  const std::string keyFile = cluster.nodes[0].systemKeyDir + "/system_key";
  const std::string key = simtest::ReadFile(keyFile);
  ASSERT_FALSE(key.empty());
  ASSERT_EQ(std::remove(keyFile.c_str()), 0);
  // All posts go to node 0, whose key folder is the one checked.
  auto post = [&](const std::string& target, const json& body) {
    return PriamRequestHandler(cluster.clusterFile, cluster.nodes[0].address)
        .Handle(1, target, body.dump());
  };
  // The compression options name the encrypting compressor and the key file "system_key". The
  // lambda only varies the table name.
  auto create = [&](const std::string& table) {
    return post("/ExecuteCQL",
                {{"Schema", "CREATE TABLE ks1." + table +
                                " (id uuid PRIMARY KEY) WITH compression = {'class': "
                                "'com.datastax.bdp.cassandra.crypto.EncryptingLZ4Compressor', "
                                "'system_key_file': 'system_key'};"}});
  };
  const json row = {{"key_file", "system_key"},
                    {"key", "k"},
                    {"cipher", "AES"},
                    {"strength", "128"},
                    {"key_id", "id-1"}};

  // Neither the file nor the row: refused, nothing created.
  SimReply r = create("a");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.text.find("no system key system_key"), std::string::npos) << r.text;
  // The row alone is not enough.
  ASSERT_EQ(post("/insertKey", row).status, 200);
  EXPECT_EQ(create("a").status, 500);
  // The file alone is not enough either.
  SimCluster c;
  TqSim::SimClusterFile file(cluster.clusterFile);
  ASSERT_TRUE(file.Load(c, error)) << error;
  c.encryptedEntries = json::array();
  ASSERT_TRUE(file.Save(c, error)) << error;
  ASSERT_TRUE(TqSim::WriteTextFile(keyFile, key, error)) << error;
  r = create("a");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.text.find("among the encrypted keys"), std::string::npos) << r.text;
  // The failed creation left no table a in the cluster file.
  ASSERT_TRUE(file.Load(c, error)) << error;
  EXPECT_EQ(c.FindTable("ks1", "a"), nullptr);
  // Both: created, and kept as encrypted with that key file.
  ASSERT_EQ(post("/insertKey", row).status, 200);
  ASSERT_EQ(create("a").status, 200);
  ASSERT_TRUE(file.Load(c, error)) << error;
  ASSERT_NE(c.FindTable("ks1", "a"), nullptr);
  EXPECT_TRUE(c.FindTable("ks1", "a")->encrypted);
  EXPECT_EQ(c.FindTable("ks1", "a")->encryption.keyFile, "system_key");
  // A table without encryption needs no key.
  EXPECT_EQ(
      post("/ExecuteCQL", {{"Schema", "CREATE TABLE ks1.plain (id uuid PRIMARY KEY);"}}).status,
      200);
}

}  // namespace

// A takeover empties a node's data directories; the restore then makes the
// table folders anew and places its files there. Cassandra has loaded none
// of them: a truncation leaves them, a refresh or a start loads them.
TEST_F(SimRestoreRequestsTest, AFolderMadeAfterTheStartHoldsNothingLiveUntilARefreshOrAStart) {
  // The case runs once as a refresh of t1 and once as a start serving t2. The two use different
  // tables so the first run leaves the second's folder as the fixture made it.
  struct Case {
    const char* name;
    const char* load;  // the request that loads the placed files
    const char* table;
  };
  for (const Case& c :
       {Case{"refresh", "/refresh?keyspaces=ks1", "t1"}, Case{"start", "/start", "t2"}}) {
    // The folder's SSTable files are copied aside, the folder is removed, and the copy is renamed
    // into its place. The result is a folder made after the start: both generations are only
    // placed.
    const std::string dir = TableDir(0, "ks1", c.table);
    const std::string copy = dir + ".placed";
    std::string error;
    ASSERT_TRUE(TqSim::MakeDirs(copy, error)) << error;
    for (const auto& name : TqSim::ListDir(dir)) {
      if (name.find("-big-") == std::string::npos) continue;
      ASSERT_TRUE(TqSim::CopyFile(dir + "/" + name, copy + "/" + name, error)) << error;
    }
    ASSERT_TRUE(TqSim::RemoveTree(dir, error)) << error;
    ASSERT_EQ(std::rename(copy.c_str(), dir.c_str()), 0);
    EXPECT_TRUE(Live(0, "ks1", c.table).empty()) << c.name;
    EXPECT_EQ(Placed(0, "ks1", c.table), (std::vector<int>{1, 2})) << c.name;

    // The truncation removes nothing here, because no SSTable of this folder is served.
    ASSERT_EQ(Post("/TruncateTable", {{"keyspace", "ks1"}, {"table", c.table}}).status, 200);
    EXPECT_TRUE(TqSim::IsFile(dir + "/mc-1-big-Data.db")) << c.name;
    EXPECT_TRUE(TqSim::IsFile(dir + "/mc-2-big-Data.db")) << c.name;
    // Damage removes live SSTables only: there are none.
    ASSERT_TRUE(TqSim::SimTableDir(dir, "mc").RemoveLive(error)) << error;
    EXPECT_TRUE(TqSim::IsFile(dir + "/mc-2-big-Data.db")) << c.name;

    // The start case stops node 0 first, so its placed files are served by a full stop and start.
    if (std::string(c.load) == "/start") {
      ASSERT_EQ(Get("/stop").status, 200);
    }
    ASSERT_EQ(Get(c.load).status, 200) << c.name;
    EXPECT_EQ(Live(0, "ks1", c.table), (std::vector<int>{1, 2})) << c.name;
    EXPECT_TRUE(Placed(0, "ks1", c.table).empty()) << c.name;
    // Loaded now: the truncation removes them.
    ASSERT_EQ(Post("/TruncateTable", {{"keyspace", "ks1"}, {"table", c.table}}).status, 200);
    EXPECT_FALSE(TqSim::IsFile(dir + "/mc-1-big-Data.db")) << c.name;
  }
}

// A token change asked and not started with yet is taken back by asking for
// the node's own tokens: the configuration holds them again and the next
// start keeps them.
TEST_F(SimRestoreRequestsTest, ReplaceTokensWithTheOwnTokensTakesBackAChangeNotStartedWith) {
  // The own tokens are joined with commas into the form the Tokens field takes.
  const std::vector<std::string> own = Cluster().nodes[0].tokens;
  std::string ownList;
  for (const auto& t : own) ownList += (ownList.empty() ? "" : ",") + t;
  const std::string confDir = cluster_.nodes[0].confDir;
  // A different token list answers "Tokens replaced" and is only pending while the node has not
  // started with it.
  ASSERT_EQ(
      Post("/ReplaceTokens", {{"ConfPath", confDir}, {"Tokens", "11,-22"}, {"Replace", "0"}}).text,
      "Tokens replaced");
  ASSERT_EQ(Get("/stop").status, 200);
  // Asking for the own tokens while stopped answers "NotRequired". It still writes them back into
  // the configuration and clears the pending tokens, so the next start keeps them.
  SimReply r =
      Post("/ReplaceTokens", {{"ConfPath", confDir}, {"Tokens", ownList}, {"Replace", "0"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.text, "NotRequired");
  TqSim::SimNodeSettings settings;
  std::string error;
  ASSERT_TRUE(TqSim::SimNodeConfig(confDir).Read(settings, error)) << error;
  EXPECT_EQ(settings.initialTokens, own);
  EXPECT_TRUE(Cluster().nodes[0].pendingTokens.empty());
  ASSERT_EQ(Get("/start").status, 200);
  EXPECT_EQ(Cluster().nodes[0].tokens, own);
}

// Each start begins a run of the node's Cassandra with a gossip generation
// above every earlier one (its start second, or one more when that is not
// later), which "info" reports; a stop keeps it, and a stopped node answers
// no "info".
TEST_F(SimRestoreRequestsTest, EveryStartBeginsARunWithAHigherGenerationThatInfoReports) {
  // The lambda asks node 1 for info; the target has no leading slash. If the reply lacks
  // generation_no, the lambda returns -1.
  auto generation = [&]() {
    const SimReply info = Get("info", 1);
    EXPECT_EQ(info.status, 200) << info.text;
    return json::parse(info.text).value("generation_no", int64_t{-1});
  };
  // The fixture's start has already given node 1 a positive generation, and info reports the one
  // the cluster file holds.
  const int64_t made = generation();
  EXPECT_GT(made, 0);
  EXPECT_EQ(Cluster().nodes[1].generation, made);
  // One far ahead of the clock: the next start is one more.
  Change([](SimCluster& c) { c.nodes[1].generation = int64_t{1} << 40; });
  // A stop keeps the generation in the cluster file, but info then answers 503.
  ASSERT_EQ(Get("stop", 1).status, 200);
  EXPECT_EQ(Get("info", 1).status, 503);
  EXPECT_EQ(Cluster().nodes[1].generation, int64_t{1} << 40);
  ASSERT_EQ(Get("start", 1).status, 200);
  EXPECT_EQ(generation(), (int64_t{1} << 40) + 1);
  // A start of a running node loads what is placed: a run of its own.
  ASSERT_EQ(Get("start", 1).status, 200);
  EXPECT_EQ(generation(), (int64_t{1} << 40) + 2);
  // Another node's runs are its own.
  EXPECT_EQ(Cluster().nodes[0].generation, made);
}
