// What a restore of a backup cycle brings back of a table folder: every
// distinct SSTable once, the same bytes under two names once, two SSTables
// under one name both.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/index/CycleItems.h"

namespace {

// Every test item sits directly in this folder, and Given strips kFolder.size() + 1 characters
// from each path to get its name, so "/c/dc/node1/ks/t/mc-1-big-Data.db" becomes
// "mc-1-big-Data.db".
const std::string kFolder = "/c/dc/node1/ks/t";

// One stored component: job, name in the folder, content tag (the bytes'
// digest), the record that committed it.
struct SStored {
  int64_t job;
  std::string name;
  // Serves as the piece's sha256 and, by its length, as the item's size, so two stored components
  // count as the same bytes exactly when these strings are equal.
  std::string bytes;
  // Becomes the recordId of the item's single piece.
  int64_t record;
};

// Builds a complete item of one piece covering the whole file (fileSize and pieceLength both equal
// the size), with its header path in kFolder and its source path under a data folder of the same
// name.
SStoredItem Item(const SStored& stored) {
  SStoredItem item;
  item.jobId = stored.job;
  item.headerPath = kFolder + "/" + stored.name;
  item.sourcePath = "/data/ks/t-0/" + stored.name;
  item.size = stored.bytes.size();
  item.complete = true;
  SFileRecord piece;
  piece.jobId = stored.job;
  piece.recordId = stored.record;
  piece.fileSize = item.size;
  piece.pieceLength = item.size;
  piece.sha256 = stored.bytes;
  item.pieces.push_back(piece);
  return item;
}

// The items handed on: path given -> "<job>:<path stored under>".
// With `slim`, every item is slimmed before it is added, as a walk that
// holds its items slimmed does.
std::map<std::string, std::string> Given(const std::vector<SStored>& stored,
                                         const std::map<std::string, int64_t>& starts = {},
                                         bool slim = false) {
  // A std::map groups every version of a path into one vector, so AddPath sees the paths in sorted
  // order and each path's versions in the order the case lists them.
  std::map<std::string, std::vector<SStoredItem>> byPath;
  for (const SStored& each : stored) {
    byPath[kFolder + "/" + each.name].push_back(Item(each));
    // back() is the item just pushed, so each item is slimmed as it lands, before any later push.
    if (slim) CCycleItems::Slim(byPath[kFolder + "/" + each.name].back());
  }
  std::map<std::string, std::string> given;
  // Records each handed-on item under the name it is given. When storedPath is set, it names the
  // file whose bytes are used; for example, "mc-3-big-Data.db" given from job 1's
  // "mc-1-big-Data.db" is recorded as "1:mc-1-big-Data.db".
  CCycleItems cycle([&](const SStoredItem& item) {
    const std::string name = item.headerPath.substr(kFolder.size() + 1);
    const std::string from = item.storedPath.empty() ? item.headerPath : item.storedPath;
    // A name handed on twice fails here, so an equal map also proves each name came once.
    EXPECT_EQ(given.count(name), 0u) << name << " given twice";
    given[name] = std::to_string(item.jobId) + ":" + from.substr(kFolder.size() + 1);
    return CQiError::Success();
  });
  // Starts are set before the first AddPath. A start maps a table folder to the job its items
  // begin at.
  cycle.SetTableStarts(starts);
  for (auto& path : byPath) EXPECT_FALSE(cycle.AddPath(path.second).IsError());
  // Items may still be held until Finish, so the map is only complete after it.
  EXPECT_FALSE(cycle.Finish().IsError());
  return given;
}

// A full (job 1), an incremental (job 2), a restore (job 3) that truncated
// the table and brought it back to job 1, and the incremental after it (job
// 4), which took the keyspace full from a snapshot: the restored SSTable
// again (mc-5, the bytes of mc-1), a new one and the snapshot's manifest.
const std::vector<SStored> kTakenFull = {
    {1, "mc-1-big-Data.db", "a", 1}, {1, "manifest.json", "m1", 2},
    {2, "mc-2-big-Data.db", "b", 3}, {2, "mc-2-big-TOC.txt", "t", 4},
    {4, "mc-5-big-Data.db", "a", 5}, {4, "mc-6-big-Data.db", "n", 6},
    {4, "manifest.json", "m4", 7}};

// One table case: what names it in failure output, the stored components, the expected map of name
// to "<job>:<stored name>", and the optional table starts.
struct SCase {
  const char* what;
  std::vector<SStored> stored;
  std::map<std::string, std::string> given;
  std::map<std::string, int64_t> starts = {};
};

class CycleItemsTest : public ::testing::TestWithParam<SCase> {};

// Each case runs twice, once with whole items and once with slimmed ones, and both runs must give
// the same map.
TEST_P(CycleItemsTest, GivesEveryDistinctSSTableOnce) {
  EXPECT_EQ(Given(GetParam().stored, GetParam().starts), GetParam().given) << GetParam().what;
  // Slimmed items are told apart by the same bytes.
  EXPECT_EQ(Given(GetParam().stored, GetParam().starts, true), GetParam().given)
      << GetParam().what << " (slimmed)";
}

// In the reused-name case, job 1's and job 3's "mc-1-big-Data.db" hold different bytes ("a" and
// "n"). Job 3 keeps the name, and job 1's SSTable is expected as mc-3, one past the folder's
// highest generation 2. In the kTakenFull cases, job 4's mc-5 repeats job 1's bytes, so mc-1 never
// comes back on its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, CycleItemsTest,
    ::testing::Values(
        SCase{"a full alone: every SSTable under its own name",
              {{1, "mc-1-big-Data.db", "a", 1},
               {1, "mc-1-big-TOC.txt", "t", 2},
               {1, "mc-2-big-Data.db", "b", 3},
               {1, "mc-2-big-TOC.txt", "t", 4}},
              {{"mc-1-big-Data.db", "1:mc-1-big-Data.db"},
               {"mc-1-big-TOC.txt", "1:mc-1-big-TOC.txt"},
               {"mc-2-big-Data.db", "1:mc-2-big-Data.db"},
               {"mc-2-big-TOC.txt", "1:mc-2-big-TOC.txt"}}},
        SCase{"a name used again with other bytes: the older SSTable under the next generation",
              {{1, "mc-1-big-Data.db", "a", 1},
               {1, "mc-1-big-TOC.txt", "t", 2},
               {1, "mc-2-big-Data.db", "b", 3},
               {1, "mc-2-big-TOC.txt", "t", 4},
               {3, "mc-1-big-Data.db", "n", 5},
               {3, "mc-1-big-TOC.txt", "t", 6}},
              {{"mc-1-big-Data.db", "3:mc-1-big-Data.db"},
               {"mc-1-big-TOC.txt", "3:mc-1-big-TOC.txt"},
               {"mc-2-big-Data.db", "1:mc-2-big-Data.db"},
               {"mc-2-big-TOC.txt", "1:mc-2-big-TOC.txt"},
               {"mc-3-big-Data.db", "1:mc-1-big-Data.db"},
               {"mc-3-big-TOC.txt", "1:mc-1-big-TOC.txt"}}},
        SCase{"the same bytes under another name (a restored SSTable stored again): once",
              {{1, "mc-1-big-Data.db", "a", 1},
               {1, "mc-1-big-TOC.txt", "t", 2},
               {3, "mc-7-big-Data.db", "a", 5},
               {3, "mc-7-big-TOC.txt", "t", 6}},
              {{"mc-7-big-Data.db", "3:mc-7-big-Data.db"},
               {"mc-7-big-TOC.txt", "3:mc-7-big-TOC.txt"}}},
        SCase{"the same SSTable stored by two jobs: once, the newer copy",
              {{1, "mc-1-big-Data.db", "a", 1}, {2, "mc-1-big-Data.db", "a", 5}},
              {{"mc-1-big-Data.db", "2:mc-1-big-Data.db"}}},
        SCase{"a component only the older copy holds joins the newer copy",
              {{1, "mc-1-big-Data.db", "a", 1},
               {1, "mc-1-big-Index.db", "i", 2},
               {2, "mc-1-big-Data.db", "a", 5}},
              {{"mc-1-big-Data.db", "2:mc-1-big-Data.db"},
               {"mc-1-big-Index.db", "1:mc-1-big-Index.db"}}},
        SCase{"an older part of the same name without Data.db joins the newer copy",
              {{1, "mc-1-big-Index.db", "i", 1},
               {1, "mc-1-big-TOC.txt", "t", 2},
               {2, "mc-1-big-Data.db", "a", 5},
               {2, "mc-1-big-TOC.txt", "t", 6}},
              {{"mc-1-big-Data.db", "2:mc-1-big-Data.db"},
               {"mc-1-big-TOC.txt", "2:mc-1-big-TOC.txt"},
               {"mc-1-big-Index.db", "1:mc-1-big-Index.db"}}},
        SCase{"equal small components alone make no SSTable the same",
              {{1, "mc-1-big-Data.db", "a", 1},
               {1, "mc-1-big-TOC.txt", "t", 2},
               {2, "mc-2-big-Data.db", "b", 5},
               {2, "mc-2-big-TOC.txt", "t", 6}},
              {{"mc-1-big-Data.db", "1:mc-1-big-Data.db"},
               {"mc-1-big-TOC.txt", "1:mc-1-big-TOC.txt"},
               {"mc-2-big-Data.db", "2:mc-2-big-Data.db"},
               {"mc-2-big-TOC.txt", "2:mc-2-big-TOC.txt"}}},
        SCase{"other files: the newest job's version only",
              {{1, "manifest.json", "m1", 1}, {3, "manifest.json", "m3", 5}},
              {{"manifest.json", "3:manifest.json"}}},
        SCase{"a folder that a later job took from a snapshot starts there: nothing earlier "
              "jobs stored of it comes back",
              kTakenFull,
              {{"mc-5-big-Data.db", "4:mc-5-big-Data.db"},
               {"mc-6-big-Data.db", "4:mc-6-big-Data.db"},
               {"manifest.json", "4:manifest.json"}},
              {{kFolder, 4}}},
        SCase{"a start at a job between leaves out only the jobs before it",
              kTakenFull,
              {{"mc-2-big-Data.db", "2:mc-2-big-Data.db"},
               {"mc-2-big-TOC.txt", "2:mc-2-big-TOC.txt"},
               {"mc-5-big-Data.db", "4:mc-5-big-Data.db"},
               {"mc-6-big-Data.db", "4:mc-6-big-Data.db"},
               {"manifest.json", "4:manifest.json"}},
              {{kFolder, 2}}},
        SCase{"a start of another table, node, keyspace or cluster, of the keyspace's folder, "
              "or at the cycle's first job leaves the folder whole",
              kTakenFull,
              {{"mc-2-big-Data.db", "2:mc-2-big-Data.db"},
               {"mc-2-big-TOC.txt", "2:mc-2-big-TOC.txt"},
               {"mc-5-big-Data.db", "4:mc-5-big-Data.db"},
               {"mc-6-big-Data.db", "4:mc-6-big-Data.db"},
               {"manifest.json", "4:manifest.json"}},
              {{kFolder, 1},
               {"/c/dc/node1/ks/u", 4},
               {"/c/dc/node1/ks/t2", 4},
               {"/c/dc/node2/ks/t", 4},
               {"/c/dc/node1/kt/t", 4},
               {"/d/dc/node1/ks/t", 4},
               {"/c/dc/node1/ks", 4}}}));

// The folders of other tables are told apart: the same bytes in another
// table are another SSTable, and a folder's SSTables are handed on before
// the next folder's items.
TEST(CycleItems, FoldersAreApart) {
  // Records header paths in the order the callback receives them.
  std::vector<std::string> order;
  CCycleItems cycle([&](const SStoredItem& item) {
    order.push_back(item.headerPath);
    return CQiError::Success();
  });
  SStoredItem a = Item({1, "mc-1-big-Data.db", "a", 1});
  // Same bytes "a" as a, but moved into folder u below. Both are expected in the output, so equal
  // content in another table is not merged.
  SStoredItem b = Item({1, "mc-1-big-Data.db", "a", 2});
  b.headerPath = "/c/dc/node1/ks/u/mc-1-big-Data.db";
  // A directory item of folder u, added between the two files, which must come out between them.
  SStoredItem folder;
  folder.jobId = 1;
  folder.headerPath = "/c/dc/node1/ks/u";
  folder.isDirectory = true;
  folder.complete = true;
  // Each AddPath call takes every version of one path, here a single item.
  EXPECT_FALSE(cycle.AddPath({a}).IsError());
  EXPECT_FALSE(cycle.AddPath({folder}).IsError());
  EXPECT_FALSE(cycle.AddPath({b}).IsError());
  EXPECT_FALSE(cycle.Finish().IsError());
  EXPECT_EQ(order, (std::vector<std::string>{kFolder + "/mc-1-big-Data.db", "/c/dc/node1/ks/u",
                                             "/c/dc/node1/ks/u/mc-1-big-Data.db"}));
}

// Slimming drops the texts of the pieces and keeps what the choice and a
// browse entry read.
TEST(CycleItems, SlimKeepsWhatTheChoiceAndTheEntryRead) {
  // Record 7 and digest "digest" are what the check below expects to survive slimming.
  SStoredItem item = Item({3, "mc-1-big-Data.db", "digest", 7});
  // The archive file id is kept through Slim, unlike the texts set below.
  item.pieces.front().archiveFileId = 5;
  item.pieces.front().headerPath = item.headerPath;
  item.pieces.front().sourcePath = item.sourcePath;
  // These text fields of the piece are all filled so that the checks after Slim can show each one
  // emptied.
  item.pieces.front().objectGuid = "4E0D-0000-0000-0000-0E2AFA60";
  item.pieces.front().metadata = std::string(200, 'm');
  item.pieces.front().content = "3/5/1";
  // A stored path differing from the header path, as for an SSTable handed on under another
  // generation, which must survive slimming.
  item.storedPath = kFolder + "/mc-2-big-Data.db";
  // An unslimmed copy to compare against, since Slim changes item in place.
  const SStoredItem whole = item;
  CCycleItems::Slim(item);
  EXPECT_EQ(item.headerPath, whole.headerPath);
  EXPECT_EQ(item.storedPath, whole.storedPath);
  EXPECT_EQ(item.sourcePath, whole.sourcePath);
  EXPECT_EQ(item.jobId, 3);
  EXPECT_EQ(item.size, whole.size);
  // complete was set by Item and must stay set.
  EXPECT_TRUE(item.complete);
  // The piece list keeps its length; only the texts inside the piece are dropped.
  ASSERT_EQ(item.pieces.size(), 1u);
  const SFileRecord& piece = item.pieces.front();
  EXPECT_EQ(piece.recordId, 7);
  EXPECT_EQ(piece.archiveFileId, 5);
  // pieceLength is compared to the copy's value because Item derived it from the size.
  EXPECT_EQ(piece.pieceLength, whole.pieces.front().pieceLength);
  // The digest is kept because it is the value items are compared by.
  EXPECT_EQ(piece.sha256, "digest");
  // The piece's own paths go, while the item-level headerPath, storedPath and sourcePath checked
  // above stay.
  EXPECT_TRUE(piece.headerPath.empty());
  EXPECT_TRUE(piece.sourcePath.empty());
  EXPECT_TRUE(piece.objectGuid.empty());
  EXPECT_TRUE(piece.metadata.empty());
  EXPECT_TRUE(piece.content.empty());
}

}  // namespace
