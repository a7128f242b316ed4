// The restore node controller's preparation of its target nodes from the
// node start message: Priam per target (constructor, properties, JVM options,
// start), data directories, work folders, the staging path of a node in a
// Docker container, and the token rule with Cassandra's stop and the cleared
// data directories.

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "RestoreControllerFixture.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/suite/Base64.h"
#include "platform/suite/TQPassword.h"

namespace rctest {
namespace {

// The requests other than the read of Cassandra's run ("info"), which a
// restore makes of every target node that keeps running.
std::vector<TqCassandra::ScriptedPriam::Request> TokenRequests(
    const std::vector<TqCassandra::ScriptedPriam::Request>& requests) {
  // Copies every request except "info" reads and keeps their order, so a test can compare the
  // token traffic alone or check that there was none.
  std::vector<TqCassandra::ScriptedPriam::Request> kept;
  for (const auto& r : requests) {
    if (r.resource != "info") kept.push_back(r);
  }
  return kept;
}

using Props = std::map<std::string, std::string>;

// Encrypts through TQPassword into a 1024-byte buffer. length goes in as the buffer's size and
// afterwards gives the size of the returned string. A zero return marks the current test as failed
// but does not stop it.
std::string Encrypt(const std::string& plain) {
  char buffer[1024];
  unsigned int length = sizeof buffer;
  EXPECT_NE(TQPassword().encrypt(plain.c_str(), buffer, length), 0);
  return std::string(buffer, length);
}

// Builds the SSL part of an auth configuration with fixed keystore and truststore paths. The
// default passwords are encrypted here, so a test can expect base64 of their plain text in Priam's
// properties. A value that is not encrypted output, such as "xx", makes decryption fail.
std::string AuthXml(bool ssl, const std::string& keystorePassword = Encrypt("k-secret"),
                    const std::string& truststorePassword = Encrypt("t-secret")) {
  App::CassandraSSLConfig config;
  config.setSslEnabled(ssl ? 1 : 0);
  config.setKeystorePath("/ks/k.jks");
  config.setKeystorePassword(keystorePassword);
  config.setTruststorePath("/ts/t.jks");
  config.setTruststorePassword(truststorePassword);
  App::AuthConfig auth;
  auth.setSsl(config);
  return Xml(auth);
}

// Fixture whose helper maps this machine's node onto itself, the case in which no token request is
// made.
class TargetPrep : public RestoreControllerTest {
 protected:
  // The in-place mapping of this machine's node onto itself.
  DistributedQEL::CassandraSourceTargetMapping Self(const std::string& conf,
                                                    const std::string& data) {
    // The fifth argument is the node's token list. With the same node as source and target, the
    // token rule never uses it.
    App::CassandraNode node = Node(kClient, 3, conf, data, "100,200");
    return Mapping(node, node);
  }
};

TEST_F(TargetPrep, PriamOfATargetGetsItsArgumentsPropertiesAndJvmOptions) {
  const std::string d1 = DataDir("d1"), d2 = DataDir("d2");
  // Configuration without a CQL endpoint: the coordinator's fallbacks count.
  const std::string conf = ConfDir("conf", {d1}, "7299", "");
  const std::string hostConf = ConfDir("hostconf", {});
  // This registry value wins over the metadata's "tsp": the expected truststore property is base64
  // of "reg-ts", not of "ts-plain".
  CRegistry::Instance().Set("Cassandra", "sCassTrustStorePassword", "reg-ts");
  // Several values are not passed through as given. The configuration's JMX port 7299 replaces
  // "jmxport" 1111, and "false" for nativeSSTableLoader and ignoreOtherDC still yields "true"
  // properties. "configEncrypted" yields both an encrypted flag and the key path. "addparam" goes
  // to the front of the JVM options, not into the properties.
  const auto metadata = TableMetadata({{"cqlusername", "cu"},
                                       {"cqlp", "Y3A="},
                                       {"jmxport", "1111"},
                                       {"jmxuser", "ju"},
                                       {"jmxtoken", "anQ="},
                                       {"addparam", " -Dpriam.jmx.host=h"},
                                       {"cqlhost", "10.9.9.9"},
                                       {"cqlport", "9142"},
                                       {"configEncrypted", "/etc/dse/key"},
                                       {"ksp", "ks-plain"},
                                       {"tsp", "ts-plain"},
                                       {"nativeSSTableLoader", "false"},
                                       {"ignoreOtherDC", "false"},
                                       {"sstableloaderpath", "/opt/loader"}});
  Arguments arguments;
  arguments.runDR = 1;
  // The configuration field holds two directories joined by ':'. The first becomes the
  // configuration location and the rackdc file's folder, and the second supplies cassandra.yaml.
  // The data field "d1;d2" is split in order.
  CQiError error = Init(arguments, Payload({Self(conf + ":" + hostConf, d1 + ";" + d2)}, metadata));
  ASSERT_FALSE(error.IsError()) << error.AsString(2);

  ASSERT_EQ(priam_->Sessions().size(), 1u);
  const auto session = priam_->LastSession();
  EXPECT_EQ(session.context.mode, 0);
  EXPECT_EQ(session.context.javaPath, "");
  EXPECT_EQ(session.context.baseDir, dir_.Sub("base"));
  // The work folder is the results directory plus the target's name, and it is created during
  // Init.
  EXPECT_EQ(session.context.workingDir, ResultsDir() + kClient);
  EXPECT_TRUE(fs::is_directory(ResultsDir() + kClient));
  EXPECT_EQ(session.context.confLocation, conf);
  EXPECT_TRUE(session.context.restoreMode);  // runDR
  // The cqlp and jmxtoken values reach the properties unchanged, while the keystore and registry
  // truststore passwords are base64-encoded.
  EXPECT_EQ(session.properties, (Props{{"priam.cqlusername", "cu"},
                                       {"priam.cqluserpassword", "Y3A="},
                                       {"priam.jmx.port", "7299"},
                                       {"priam.jmx.user", "ju"},
                                       {"priam.jmx.token", "anQ="},
                                       {"priam.cqlhost", "10.9.9.9"},
                                       {"priam.cqlport", "9142"},
                                       {"priam.config.encrypted", "true"},
                                       {"priam.system.key", "/etc/dse/key"},
                                       {"priam.server.kspasswd", base64Encode("ks-plain")},
                                       {"priam.server.tspasswd", base64Encode("reg-ts")},
                                       {"priam.use.native.sstableloader", "true"},
                                       {"priam.ignore.nodes", "true"},
                                       {"priam.sstableloader.path", "/opt/loader"}}));
  ASSERT_EQ(session.starts.size(), 1u);
  // The options start with addparam as given (its own leading space), then a space, then each
  // option with a leading space. Storage uses only the first data directory, and the JVM options
  // end with a trailing space.
  EXPECT_EQ(session.starts[0].jvmOptions,
            " -Dpriam.jmx.host=h  -Dcassandra.storagedir=" + d1 +
                " -Dcassandra-rackdc.properties=file://" + conf +
                "/cassandra-rackdc.properties -Dcassandra.config=file://" + hostConf +
                "/cassandra.yaml ");
  // The properties hold passwords: readable by their owner only.
  struct stat st;
  ASSERT_EQ(::stat(session.propertiesFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Controller& c = *controller_;
  // The target keeps every data directory in record order, while its source is mapped to the first
  // one only.
  EXPECT_EQ(c.dataDirsByTarget[kClient], (std::list<std::string>{d1, d2}));
  EXPECT_EQ(c.dataDirBySource, (std::unordered_map<std::string, std::string>{{kClient, d1}}));
  // Without a container, the host staging path is the same as the staging path recorded for the
  // source.
  EXPECT_EQ(c.stagingBySource,
            (std::unordered_map<std::string, std::string>{{kClient, "/stage/77"}}));
  EXPECT_EQ(c.hostStagingPath[kClient], "/stage/77");
  EXPECT_EQ(c.cassandraFlavor, "cassandra");
  // The keyspaces and tables come from the fixture's table metadata. A keyspace without tables is
  // kept with an empty set.
  EXPECT_EQ(c.tablesByKeyspace,
            (std::map<std::string, std::set<std::string>>{{"ks1", {"t1", "t2"}}, {"ks2", {}}}));
  EXPECT_TRUE(c.containerByTarget.empty());
  // The same target: no token request.
  EXPECT_TRUE(TokenRequests(session.requests).empty());
}

TEST_F(TargetPrep, SslSettingsReachTheJvmOptionsUnlessSwitchedOff) {
  // Each case lists the switch properties it adds and the SSL options expected before the storage
  // option.
  struct Case {
    const char* name;
    bool ssl;
    std::vector<std::pair<std::string, std::string>> switches;
    std::string sslOptions;
  } cases[] = {
      {"ssl on",
       true,
       {},
       " -Dssl.enable=true  -Dcql.ssl.enable=true  -Djavax.net.ssl.keyStore=/ks/k.jks "
       "-Djavax.net.ssl.trustStore=/ts/t.jks"},
      {"both switched off",
       true,
       {{"CQLsslDisabled", "true"}, {"JMXsslDisabled", "true"}},
       " -Djavax.net.ssl.keyStore=/ks/k.jks -Djavax.net.ssl.trustStore=/ts/t.jks"},
      {"ssl off", false, {}, ""},
  };
  // Appended after the case's options whenever SSL is on, even when both switches are off.
  const std::string client =
      " -Dcom.sun.management.jmxremote.ssl.need.client.auth=true"
      " -Dcom.sun.management.jmxremote.registry.ssl=true";
  const std::string d1 = DataDir("d1");
  const std::string conf = ConfDir("conf", {d1});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Resets the scripted Priam so each case sees only its own sessions.
    Rescript();
    auto properties = k.switches;
    properties.emplace_back("authConfig", AuthXml(k.ssl));
    CQiError error = Init(Arguments(), Payload({Self(conf, d1)}, TableMetadata(properties)));
    ASSERT_FALSE(error.IsError()) << error.AsString(2);
    const auto session = priam_->LastSession();
    ASSERT_EQ(session.starts.size(), 1u);
    // Everything before this tail is the SSL part. If the tail were not found, substr would
    // compare the whole string.
    const std::string tail = "  -Dcassandra.storagedir=" + d1;
    EXPECT_EQ(session.starts[0].jvmOptions.substr(0, session.starts[0].jvmOptions.find(tail)),
              k.ssl ? k.sslOptions + client : "");
    if (k.ssl) {
      // The stored passwords are decrypted and then base64-encoded into the properties.
      EXPECT_EQ(session.properties.at("priam.keystore.password"), base64Encode("k-secret"));
      EXPECT_EQ(session.properties.at("priam.truststore.password"), base64Encode("t-secret"));
    } else {
      EXPECT_EQ(session.properties.count("priam.keystore.password"), 0u);
      EXPECT_EQ(session.properties.count("priam.truststore.password"), 0u);
    }
  }

  // A keystore password that does not decrypt sets up no target.
  Rescript();
  // "xx" is not encrypted output, so decryption fails before any Priam session is created.
  CQiError error = Init(
      Arguments(), Payload({Self(conf, d1)}, TableMetadata({{"authConfig", AuthXml(true, "xx")}})));
  ASSERT_TRUE(error.IsError());
  EXPECT_TRUE(FXErrorUtil::IsWin32(error, 13));
  EXPECT_NE(error.AsString(2).find("Failed to decrypt the keystore password"), std::string::npos);
  EXPECT_TRUE(priam_->Sessions().empty());
}

TEST_F(TargetPrep, DataDirectoriesComeFromTheNodeRecordOrFromPriam) {
  const std::string d1 = DataDir("d1"), d2 = DataDir("d2");
  // Priam's list is given in reverse so the fallback case shows that Priam's order is kept rather
  // than sorted.
  const std::string conf = ConfDir("conf", {d2, d1});
  struct Case {
    const char* name;
    std::string field;
    std::list<std::string> expected;
  } cases[] = {
      {"two in the record", d1 + ";" + d2, {d1, d2}},
      {"one in the record", d1, {d1}},
      {"none in the record: Priam's", "", {d2, d1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A capture per case, so the log check sees only this case's Init.
    CLogCapture log;
    ASSERT_FALSE(Init(Arguments(), Payload({Self(conf, k.field)}, TableMetadata({}))).IsError());
    EXPECT_EQ(controller_->dataDirsByTarget[kClient], k.expected);
    EXPECT_EQ(controller_->dataDirBySource[kClient], k.expected.front());
    // The fallback to the configuration files is logged only when the record names no data
    // directory.
    EXPECT_EQ(log.Contains("Using data directory from Cassandra config files"), k.field.empty());
  }
}

TEST_F(TargetPrep, WithoutRecoverPriamOnlyWritesItsEndpointsAndDoesNotStart) {
  // The data directory is never looked at without recover, so a path that does not exist causes no
  // error.
  const std::string conf = ConfDir("conf", {"/nowhere"});
  Arguments arguments;
  arguments.recover = 0;
  const auto metadata = TableMetadata({{"cqlusername", "cu"}});
  ASSERT_FALSE(Init(arguments, Payload({Self(conf, "")}, metadata)).IsError());
  const auto session = priam_->LastSession();
  // Only the endpoints are written: the JMX port and CQL endpoint come from the configuration
  // directory, and the metadata's CQL user is dropped.
  EXPECT_EQ(session.properties, (Props{{"priam.jmx.port", "7199"},
                                       {"priam.cqlhost", "10.0.0.1"},
                                       {"priam.cqlport", "9042"}}));
  EXPECT_TRUE(session.starts.empty());
  EXPECT_TRUE(controller_->dataDirsByTarget.empty());
  EXPECT_TRUE(controller_->tablesByKeyspace.empty());
  // The staging path is still recorded for the source even though Priam does not start.
  EXPECT_EQ(controller_->stagingBySource[kClient], "/stage/77");
}

TEST_F(TargetPrep, TwoSourcesOnOneTargetShareItsPriamAndPaths) {
  const std::string d1 = DataDir("d1");
  const std::string conf = ConfDir("conf", {d1});
  App::CassandraNode target = Node(kClient, 3, conf, d1);
  App::CassandraNode a = Node("nodeA", 11, "/a", "/a/data", "1");
  App::CassandraNode b = Node("nodeB", 12, "/b", "/b/data", "2");
  Arguments arguments;
  // The loader is on, so neither source asks for the target's tokens.
  arguments.loader = 1;
  ASSERT_FALSE(Init(arguments, Payload({Mapping(a, target), Mapping(b, target)}, TableMetadata({})))
                   .IsError());
  // One target gives one Priam session and one start, however many sources map onto it.
  EXPECT_EQ(priam_->Sessions().size(), 1u);
  EXPECT_EQ(priam_->LastSession().starts.size(), 1u);
  EXPECT_TRUE(TokenRequests(priam_->LastSession().requests).empty());  // the loader: no tokens
  // Both sources share the target's first data directory and its staging path.
  EXPECT_EQ(controller_->dataDirBySource,
            (std::unordered_map<std::string, std::string>{{"nodeA", d1}, {"nodeB", d1}}));
  EXPECT_EQ(controller_->stagingBySource, (std::unordered_map<std::string, std::string>{
                                              {"nodeA", "/stage/77"}, {"nodeB", "/stage/77"}}));
}

TEST_F(TargetPrep, TheTokenRuleAppliesToInPlaceRestoresOfAnotherNodeOnly) {
  struct Case {
    // Each row gives recover, dead-node replacement, loader, whether the source has the target's
    // name, and whether a token request is expected. Only the first row, an in-place restore of
    // another node, sends one.
    int recover, dead, loader;
    bool sameName;
    bool request;
  } cases[] = {
      {1, 0, 0, false, true},  {1, 0, 0, true, false},  {1, 1, 0, false, false},
      {1, 0, 1, false, false}, {0, 0, 0, false, false},
  };
  const std::string d1 = DataDir("d1");
  const std::string conf = ConfDir("conf", {d1});
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "recover " << k.recover << " dead " << k.dead << " loader "
                                    << k.loader << " same " << k.sameName);
    Rescript();
    // "NotRequired" keeps Cassandra running and the data in place, so each case's only effect is
    // whether the request was made.
    priam_->SetReply("ReplaceTokens", "NotRequired");
    App::CassandraNode target = Node(kClient, 3, conf, d1);
    // The source tokens "5,6" are what the request must carry.
    App::CassandraNode source = Node(k.sameName ? kClient : "node9", 9, "/c9", "/d9", "5,6");
    Arguments arguments;
    arguments.recover = k.recover;
    arguments.replaceDeadNode = k.dead;
    arguments.loader = k.loader;
    if (!k.recover) {
      // Without recover Priam does not run: a request would fail.
      ASSERT_FALSE(Init(arguments, Payload({Mapping(source, target)}, std::nullopt)).IsError());
    } else {
      CQiError error = Init(arguments, Payload({Mapping(source, target)}, TableMetadata({})));
      ASSERT_FALSE(error.IsError()) << error.AsString(2);
    }
    // Requests from every session count, not only those of the last one.
    const auto requests = TokenRequests(priam_->AllRequests());
    ASSERT_EQ(requests.size(), k.request ? 1u : 0u);
    if (k.request) {
      EXPECT_EQ(requests[0].kind, 1);
      EXPECT_EQ(requests[0].resource, "ReplaceTokens");
      // ConfPath is the target's configuration, Tokens are the source's tokens as given, and
      // Replace is "0" because dead-node replacement is off.
      EXPECT_EQ(requests[0].body,
                "{\"ConfPath\":\"" + conf + "\",\"Tokens\":\"5,6\",\"Replace\":\"0\"}");
    }
  }
}

// Tokens or a path that are not UTF-8 text are not sent under another name:
// the token request is refused and nothing reaches Priam.
TEST_F(TargetPrep, ATokenRequestThatIsNotUtf8IsNotSent) {
  const std::string d1 = DataDir("d1");
  const std::string conf = ConfDir("conf", {d1});
  Rescript();
  App::CassandraNode target = Node(kClient, 3, conf, d1);
  // The 0xff byte makes the token text invalid UTF-8.
  App::CassandraNode source = Node("node9", 9, "/c9", "/d9", "5,\xff");
  Arguments arguments;
  arguments.recover = true;
  CQiError error = Init(arguments, Payload({Mapping(source, target)}, TableMetadata({})));
  EXPECT_TRUE(error.IsError());
  EXPECT_NE(error.AsString(2).find(
                "The ReplaceTokens request is not sent: a name or path in it is not UTF-8 text"),
            std::string::npos)
      << error.AsString(2);
  // Nothing reaches Priam, not even a token request that would have been refused there.
  EXPECT_TRUE(priam_->AllRequests().empty());
}

TEST_F(TargetPrep, TheTokenReplyDecidesWhetherCassandraStopsAndTheDataGoes) {
  struct Case {
    const char* name;
    // Each row sets the token reply (or a failure), whether the stop fails, the resources expected
    // in order, and whether the data directories are removed and Init fails.
    std::optional<std::string> reply;  // none: the request fails
    bool stopFails;
    std::vector<std::string> resources;
    bool removed;
    bool fails;
  } cases[] = {
      // Cassandra keeps running: its run (gossip generation) is read for the
      // loading journal.
      {"not required",
       std::string("Tokens NotRequired"),
       false,
       {"ReplaceTokens", "info"},
       false,
       false},
      {"replaced", std::string("Tokens replaced"), false, {"ReplaceTokens", "stop"}, true, false},
      {"empty reply", std::string(""), false, {"ReplaceTokens", "stop"}, true, false},
      {"request fails", std::nullopt, false, {"ReplaceTokens"}, false, true},
      {"stop fails", std::string("Tokens replaced"), true, {"ReplaceTokens", "stop"}, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Rescript();
    if (k.reply) {
      priam_->SetReply("ReplaceTokens", *k.reply);
    } else {
      priam_->SetError("ReplaceTokens", FXErrorUtil::ErrorWin32(FXLOC, 774, "refused"), "");
    }
    if (k.stopFails) {
      priam_->SetError("stop", FXErrorUtil::ErrorWin32(FXLOC, 774, "no stop"), "");
    } else {
      priam_->SetReply("stop", "Success");
    }
    const std::string d1 = DataDir("d1"), d2 = DataDir("d2");
    const std::string conf = ConfDir("conf", {d1});
    // Cleared per case so only this case's pauses are counted.
    sleeps_.Clear();
    CQiError error = Init(
        Arguments(),
        Payload({Mapping(Node("node9", 9, "/c9", "", "5"), Node(kClient, 3, conf, d1 + ";" + d2))},
                TableMetadata({})));
    EXPECT_EQ(error.IsError(), k.fails) << error.AsString(2);
    std::vector<std::string> resources;
    for (const auto& r : priam_->AllRequests()) resources.push_back(r.resource);
    EXPECT_EQ(resources, k.resources);
    EXPECT_EQ(fs::exists(d1), !k.removed);
    EXPECT_EQ(fs::exists(d2), !k.removed);
    // Every stop costs the configured pause (3 s), failed or not.
    const bool stopped = std::find(resources.begin(), resources.end(), "stop") != resources.end();
    EXPECT_EQ(sleeps_.Sleeps(), stopped ? std::vector<uint32_t>{3000} : std::vector<uint32_t>{});
  }
}

TEST_F(TargetPrep, TokenRequestBodyKeepsQuotesAndBackslashes) {
  const std::string d1 = DataDir("d1");
  // The folder name contains a quote and a backslash, so the body is correct only if both are
  // escaped.
  const std::string conf = ConfDir("conf \"q\" \\b", {d1});
  priam_->SetReply("ReplaceTokens", "NotRequired");
  ASSERT_FALSE(Init(Arguments(), Payload({Mapping(Node("node9", 9, "/c9", "", "1,\"2\\"),
                                                  Node(kClient, 3, conf, d1))},
                                         TableMetadata({})))
                   .IsError());
  const auto requests = TokenRequests(priam_->AllRequests());
  ASSERT_EQ(requests.size(), 1u);
  // Parsing the body with a JSON library and getting the original strings back shows the escaping
  // is correct.
  const nlohmann::json body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["ConfPath"], conf);
  EXPECT_EQ(body["Tokens"], "1,\"2\\");
  EXPECT_EQ(body["Replace"], "0");
}

TEST_F(TargetPrep, ATargetTakesTheTokensOfOneSourceOnly) {
  const std::string d1 = DataDir("d1");
  const std::string conf = ConfDir("conf", {d1});
  priam_->SetReply("ReplaceTokens", "Tokens replaced");
  priam_->SetReply("stop", "Success");
  App::CassandraNode target = Node(kClient, 3, conf, d1);
  // Two differently named sources on one target, both taking part in the token rule.
  CQiError error = Init(Arguments(), Payload({Mapping(Node("nodeA", 11, "/a", "", "1"), target),
                                              Mapping(Node("nodeB", 12, "/b", "", "2"), target)},
                                             TableMetadata({})));
  ASSERT_TRUE(error.IsError());
  // The error message lists the source names in mapping order.
  EXPECT_TRUE(FXErrorUtil::IsWin32(error, 87));
  EXPECT_NE(error.AsString(2).find("more than one source node (nodeA, nodeB)"), std::string::npos);
  // Refused before anything started, stopped or removed.
  EXPECT_TRUE(priam_->Sessions().empty());
  // A file the fixture's data directory holds is still there, so nothing was removed.
  EXPECT_TRUE(fs::exists(d1 + "/ks1/t1-0a1b/mc-1-big-Data.db"));
}

// From just before the first data directory is removed until all are gone,
// the target's work folder holds the removal's record (configuration
// directory, then each data directory): a removal cut short leaves it, and
// the node is no longer one this restore starts again at its end, since it
// would serve what is left; its stop's record stays for the repair.
TEST_F(TargetPrep, ARemovalCutShortKeepsItsRecordAndTheNodeStopped) {
  struct Case {
    const char* name;
    bool cutShort;
  };
  for (const Case& c : {Case{"every directory removed", false}, Case{"cut short", true}}) {
    SCOPED_TRACE(c.name);
    Rescript();
    priam_->SetReply("ReplaceTokens", "Tokens replaced");
    priam_->SetReply("stop", "Success");
    // The names differ per case so the first case's directories and records cannot affect the
    // second.
    const std::string d1 = DataDir(std::string("r1-") + (c.cutShort ? "cut" : "whole"));
    // A file in the place of a data directory cannot be removed as one.
    const std::string d2 = c.cutShort ? dir_.Sub("not-a-folder") : DataDir("r2-whole");
    // Writes a plain file where a data directory is expected.
    if (c.cutShort) std::ofstream(d2) << "x";
    // A configuration folder per case keeps each case's removal record distinct.
    const std::string conf = ConfDir(std::string("conf-") + c.name, {d1});
    CQiError error = Init(
        Arguments(),
        Payload({Mapping(Node("node9", 9, "/c9", "", "5"), Node(kClient, 3, conf, d1 + ";" + d2))},
                TableMetadata({})));
    // Only a removal that is cut short fails Init. The first directory is gone in both cases,
    // since it is removed before the file is reached.
    EXPECT_EQ(error.IsError(), c.cutShort) << error.AsString(2);
    EXPECT_FALSE(fs::exists(d1));
    std::vector<std::string> records;
    std::error_code ec;
    // The error_code overloads end the walk on an error instead of throwing.
    for (auto it = fs::recursive_directory_iterator(ResultsDir(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name == "CassandraDataRemoval" || name == "CassandraStopped") records.push_back(name);
      if (name != "CassandraDataRemoval") continue;
      std::ifstream in(it->path());
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      // The record holds the configuration directory and then each data directory, one per line,
      // each line ended by a newline.
      EXPECT_EQ(text, conf + "\n" + d1 + "\n" + d2 + "\n");
    }
    // Sorted because the directory walk's order is unspecified.
    std::sort(records.begin(), records.end());
    const std::vector<std::string> expected =
        c.cutShort ? std::vector<std::string>{"CassandraDataRemoval", "CassandraStopped"}
                   : std::vector<std::string>{"CassandraStopped"};
    EXPECT_EQ(records, expected);
    // A target whose removal was cut short is dropped from the targets restarted at the end.
    EXPECT_EQ(controller_->stoppedTargets.empty(), c.cutShort);
  }
}

// A data directory gone already (an earlier takeover of the node removed it
// and was cut short) is removed, and the next one goes too; a file in the
// place of one stops the removal there.
TEST_F(TargetPrep, CleanUpTakesAGoneDirectoryAsRemovedAndStopsAtOneThatCannotGo) {
  // The controller is built without Init, so its data directories can be set directly.
  Controller& c = Make(Arguments());
  const std::string file = dir_.Sub("not-a-folder");
  std::ofstream(file) << "x";
  struct Case {
    const char* name;
    std::string first;
    bool fails;
  };
  for (const Case& one : {Case{"gone", dir_.Sub("missing"), false}, Case{"a file", file, true}}) {
    SCOPED_TRACE(one.name);
    const std::string d2 = DataDir(std::string("d2-") + one.name);
    // The same controller is reused, so each case replaces the target's list.
    c.dataDirsByTarget["t"] = {one.first, d2};
    CQiError error = c.CleanUpDataDir("t");
    EXPECT_EQ(error.IsError(), one.fails) << error.AsString(2);
    // After a directory that is already gone, the next one is removed too. After a file, the next
    // one stays.
    EXPECT_EQ(fs::exists(d2), one.fails);
  }
  // The file that stopped the removal is itself left in place.
  EXPECT_TRUE(fs::exists(file));
  // A target with no entry or with an empty list has nothing to remove, and that is not an error.
  EXPECT_FALSE(c.CleanUpDataDir("unknown").IsError());
  c.dataDirsByTarget["empty"] = {};
  EXPECT_FALSE(c.CleanUpDataDir("empty").IsError());
}

TEST_F(TargetPrep, StartCassandraPausesThroughTheSleepHook) {
  const std::string d1 = DataDir("d1");
  const std::string conf = ConfDir("conf", {d1});
  ASSERT_FALSE(Init(Arguments(), Payload({Self(conf, d1)}, TableMetadata({}))).IsError());
  priam_->SetReply("start", "Success");
  // The pause is recorded in milliseconds. A zero pause still makes one recorded call of 0.
  for (uint64_t seconds : {3u, 0u}) {
    controller_->cassandraSleepTime = seconds;
    sleeps_.Clear();
    EXPECT_FALSE(controller_->StartCassandra(kClient).IsError());
    EXPECT_EQ(sleeps_.Sleeps(), std::vector<uint32_t>{static_cast<uint32_t>(seconds * 1000)});
  }
  // A failed start returns its error, and the start request was still the last one made.
  priam_->SetError("start", FXErrorUtil::ErrorWin32(FXLOC, 774, "no"), "");
  EXPECT_TRUE(controller_->StartCassandra(kClient).IsError());
  EXPECT_EQ(priam_->AllRequests().back().resource, "start");
}

TEST_F(TargetPrep, DockerTargetsStageThroughTheContainersMounts) {
  const std::string d1 = DataDir("d1");
  const std::string conf = ConfDir("conf", {d1});
  const std::string stageHost = dir_.Sub("stagehost");
  TqSim::SimDockerWorld world;
  // This container's image does not match, so it never counts as the target's container.
  world.containers.push_back(dockertest::Container("web", "nginx", {{"/srv", "/srv"}}));
  world.containers.push_back(dockertest::Container(
      "cass1", "cassandra:4.0", {{conf, "/etc/cassandra"}, {stageHost, "/stage"}}));
  std::string problem;
  ASSERT_TRUE(world.Save(dir_.Sub("docker.json"), problem)) << problem;
  docker_.reset();  // first, so that it does not put its environment back over the new one
  docker_.reset(new dockertest::ScopedDockerStandIn(dir_.Sub("docker.json")));

  CLogCapture log;
  ASSERT_FALSE(Init(Arguments(), Payload({Self(conf, d1)}, TableMetadata({}))).IsError());
  EXPECT_EQ(controller_->containerByTarget[kClient], "cass1");
  // /stage/77 in the container becomes stageHost plus "/77" on the host by replacing the mount's
  // prefix.
  EXPECT_EQ(controller_->hostStagingPath[kClient], stageHost + "/77");
  EXPECT_EQ(controller_->stagingBySource[kClient], stageHost + "/77");
  EXPECT_TRUE(log.Contains("Commit log restore location /stage/77 on container maps to " +
                           stageHost + "/77 on host"));

  // A staging path no mount covers is an error for that target.
  Arguments outside;
  outside.stagePath = "/elsewhere/77";
  // No mount covers /elsewhere, so the container path has no host path, and the failure is logged
  // as part of the Docker check.
  CQiError error = Init(outside, Payload({Self(conf, d1)}, TableMetadata({})));
  ASSERT_TRUE(error.IsError());
  EXPECT_NE(error.AsString(2).find("No mapping found for destination path /elsewhere/77"),
            std::string::npos);
  EXPECT_TRUE(log.Contains("Failed to check if it is a docker configuration: "));

  // A Cassandra image whose container does not mount this node: not Docker.
  const std::string other = ConfDir("other", {d1});
  // A folder that no container mounts makes the target an ordinary one, and its staging path stays
  // as given.
  ASSERT_FALSE(Init(Arguments(), Payload({Self(other, d1)}, TableMetadata({}))).IsError());
  EXPECT_TRUE(controller_->containerByTarget.empty());
  EXPECT_EQ(controller_->hostStagingPath[kClient], "/stage/77");
}

TEST_F(TargetPrep, PayloadFailures) {
  const std::string d1 = DataDir("d1");
  const std::string conf = ConfDir("conf", {d1});
  struct Case {
    const char* name;
    std::vector<DistributedQEL::DINameValue> values;
    uint32_t code;
    std::string text;
  };
  DistributedQEL::CassandraSourceTargetMappingList list;
  list.setMappings({Self(conf, d1)});
  const DistributedQEL::DINameValue mappings("SourceTargetMappingList", Xml(list));
  // Options without table data, which Init does not accept as table metadata.
  DistributedQEL::CassandraCreateCollectFiles noNodes;
  noNodes.setOptions({DistributedQEL::DINameValue("cqlhost", "h")});
  // Each case must fail with the given code and text, and must start no Priam session.
  const Case cases[] = {
      {"no mapping list", {}, 13, "Failed to fetch source and target mapping"},
      {"unreadable table metadata",
       {mappings, DistributedQEL::DINameValue("TableMetadata", "<not xml")},
       13,
       "Failed to read the table metadata"},
      {"table metadata without tables",
       {mappings, DistributedQEL::DINameValue("TableMetadata", Xml(noNodes))},
       13,
       "Failed to read the table metadata"},
      {"in place without table metadata", {mappings}, 13, "Failed to read the table metadata"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The node start message is built directly so that values can be left out or made unreadable.
    DistributedQEL::NodeInit init;
    init.setValues(k.values);
    CQiError error = Init(Arguments(), init);
    ASSERT_TRUE(error.IsError());
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, k.code)) << error.AsString(2);
    EXPECT_NE(error.AsString(2).find(k.text), std::string::npos) << error.AsString(2);
    EXPECT_TRUE(priam_->Sessions().empty());
  }

  // An empty list sets up nothing and succeeds.
  ASSERT_FALSE(Init(Arguments(), Payload({}, TableMetadata({}))).IsError());
  EXPECT_TRUE(priam_->Sessions().empty());

  // Without the base directory nothing is set up.
  CRegistry::Instance().Remove("Base", "dBASEHOME");
  CQiError error = Init(Arguments(), Payload({Self(conf, d1)}, TableMetadata({})));
  ASSERT_TRUE(error.IsError());
  EXPECT_NE(error.AsString(2).find("Failed to get Torvanell Base directory"), std::string::npos);
}

TEST_F(TargetPrep, APriamThatDoesNotStartRaisesItsEventAndEarlierPriamsStopAtTheEnd) {
  const std::string d1 = DataDir("d1"), d2 = DataDir("d2");
  const std::string good = ConfDir("good", {d1});
  const std::string bad = ConfDir("bad", {d2});
  struct Case {
    const char* name;
    bool accessDenied;
    uint32_t event;
  } cases[] = {{"refused", false, 0x60003D4}, {"access denied", true, 0x6000485}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CEventJournal::Instance().Clear();
    Rescript();
    if (k.accessDenied) {
      // Only the second target's Priam fails to start.
      priam_->SetAccessDeniedAtStart(bad);
    } else {
      priam_->SetStartError(FXErrorUtil::ErrorWin32(FXLOC, 1062, "Priam exited"), bad);
    }
    // Two targets in containers of their own names on this machine.
    App::CassandraNode first = Node(kClient, 3, good, d1, "", std::string("inst1"));
    App::CassandraNode second = Node(kClient, 3, bad, d2, "", std::string("inst2"));
    CQiError error = Init(
        Arguments(), Payload({Mapping(first, first), Mapping(second, second)}, TableMetadata({})));
    ASSERT_TRUE(error.IsError());
    const auto events = CEventJournal::Instance().Find(k.event);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].severity, CEventJournal::kMajor);
    if (k.accessDenied) {
      // The access-denied event carries no arguments, while the other event carries the error
      // text.
      EXPECT_TRUE(events[0].args.empty());
    } else {
      ASSERT_EQ(events[0].args.size(), 1u);
      EXPECT_NE(events[0].args[0].find("Priam exited"), std::string::npos);
    }
    ASSERT_EQ(SessionsOf(good).size(), 1u);
    // The first Priam keeps running after the later one fails.
    EXPECT_TRUE(SessionsOf(good)[0].running);
    EXPECT_TRUE(fs::is_directory(ResultsDir() + "inst1"));
    // The controller ends: the Priam it started stops with it.
    controller_.reset();
    EXPECT_FALSE(SessionsOf(good)[0].running);
    EXPECT_EQ(SessionsOf(good)[0].stops, 1);
  }
}

TEST_F(TargetPrep, ATargetNameThatIsNotOneFolderNameIsRefused) {
  const std::string d1 = DataDir("d1");
  const std::string conf = ConfDir("conf", {d1});
  // Both names contain "..", and "../up" also contains a separator, so neither is a single folder
  // name under the results directory.
  for (const std::string name : {"../up", ".."}) {
    SCOPED_TRACE(name);
    App::CassandraNode node = Node(kClient, 3, conf, d1, "", name);
    CQiError error = Init(Arguments(), Payload({Mapping(node, node)}, TableMetadata({})));
    ASSERT_TRUE(error.IsError());
    // The name is refused before any Priam session starts.
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, 87));
    EXPECT_TRUE(priam_->Sessions().empty());
  }
}

}  // namespace
}  // namespace rctest
