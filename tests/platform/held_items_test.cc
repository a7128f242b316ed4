// Items packed into the held blocks come back field for field, and the
// bytes a copy is known by tell copies apart exactly.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/index/HeldItems.h"

namespace {

// Every field of an item and its pieces, in one text.
std::string Describe(const SStoredItem& item) {
  std::string text = std::to_string(item.jobId) + "|" + item.headerPath + "|" + item.storedPath +
                     "|" + item.sourcePath + "|" + std::to_string(item.isDirectory) + "|" +
                     std::to_string(item.size) + "|" + std::to_string(item.backupTime) + "|" +
                     std::to_string(item.complete) + "|" + item.problem;
  for (const SFileRecord& piece : item.pieces) {
    text += "\n" + std::to_string(piece.recordId) + "|" + std::to_string(piece.jobId) + "|" +
            std::to_string(piece.archiveFileId) + "|" + piece.headerPath + "|" + piece.sourcePath +
            "|" + piece.objectGuid + "|" + std::to_string(piece.isDirectory) + "|" +
            std::to_string(piece.hasFileType) + "|" + std::to_string(piece.fileType) + "|" +
            std::to_string(piece.itemFlags) + "|" + std::to_string(piece.objectFlags) + "|" +
            std::to_string(piece.fileSize) + "|" + std::to_string(piece.pieceOffset) + "|" +
            std::to_string(piece.pieceLength) + "|" + std::to_string(piece.modifyTime) + "|" +
            std::to_string(piece.mode) + "|" + piece.metadata + "|" + piece.content + "|" +
            std::to_string(piece.packed) + "|" + std::to_string(piece.contentOffset) + "|" +
            piece.sha256 + "|" + std::to_string(piece.backupTime);
  }
  return text;
}

// An item of two pieces with every field set, numbers at their limits
// among them.
SStoredItem Whole(int n) {
  SStoredItem item;
  item.jobId = 9000000000000LL + n;
  item.headerPath = "/c/dc/node1/ks/t/nb-" + std::to_string(n) + "-big-Data.db";
  item.storedPath = "/c/dc/node1/ks/t/nb-1-big-Data.db";
  // Paths in more folders than the newest few a path's folder is looked
  // for among.
  item.sourcePath = "/data/ks/t-0/snapshots/s" + std::to_string(n % 40) + "/nb-" +
                    std::to_string(n) + "-big-Data.db";
  item.isDirectory = false;
  item.size = 0xffffffffffffffffULL;
  item.backupTime = -5;
  item.complete = false;
  item.problem = "a piece is missing";
  for (int p = 0; p < 2; ++p) {
    SFileRecord piece;
    piece.recordId = 1LL << 62;
    piece.jobId = -1;
    piece.archiveFileId = 77 + p;
    piece.headerPath = item.headerPath;
    piece.sourcePath = item.sourcePath;
    piece.objectGuid = "4E0D-0000";
    piece.isDirectory = true;
    piece.hasFileType = true;
    piece.fileType = -3;
    piece.itemFlags = 1ULL << 63;
    piece.objectFlags = 0xffffffffu;
    piece.fileSize = 12345;
    piece.pieceOffset = 128u * p;
    piece.pieceLength = 128;
    piece.modifyTime = 1700000000 + p;
    piece.mode = 0100644;
    piece.metadata = std::string(300, 'm') + std::string(1, '\0') + "end";
    piece.content = "3/5/" + std::to_string(p + 1);
    piece.packed = p == 1;
    piece.contentOffset = 4096u * p;
    piece.sha256 = std::string(64, static_cast<char>('a' + p));
    piece.backupTime = 1700000100;
    item.pieces.push_back(piece);
  }
  return item;
}

TEST(HeldItems, GivesBackEveryField) {
  CHeldItems held;
  SStoredItem empty;
  SStoredItem whole = Whole(7);
  // Enough items for several blocks, and one larger than a block.
  SStoredItem large = Whole(8);
  large.pieces.front().metadata = std::string(200000, 'x');
  // Paths without a folder or at the root, digests that are not lower-case
  // hex SHA-256s: kept as they are.
  SStoredItem odd = Whole(9);
  odd.headerPath = "name-without-folder";
  odd.storedPath = "/at-the-root";
  odd.sourcePath = "/";
  odd.pieces[0].sha256 = std::string(64, 'A');
  odd.pieces[1].sha256 = "digest";
  std::vector<SStoredItem> items = {empty, whole, large, odd};
  for (int n = 0; n < 2000; ++n) items.push_back(Whole(n));
  std::vector<CHeldItems::Handle> handles;
  for (const SStoredItem& item : items) handles.push_back(held.Add(item));
  // Into an item that held other values: every field is replaced.
  SStoredItem got = Whole(99);
  for (size_t i = 0; i < items.size(); ++i) {
    held.Get(handles[i], got);
    ASSERT_EQ(Describe(got), Describe(items[i])) << "item " << i;
    const std::string& path = items[i].headerPath;
    EXPECT_EQ(CHeldItems::Name(handles[i]), path.substr(path.rfind('/') + 1));
  }
  // After a clear the blocks are used again.
  held.Clear();
  const CHeldItems::Handle again = held.Add(whole);
  held.Get(again, got);
  EXPECT_EQ(Describe(got), Describe(whole));
}

TEST(HeldItems, KeptTextsStayAsTheyWere) {
  CHeldItems held;
  std::vector<std::string_view> kept;
  for (int n = 0; n < 5000; ++n) {
    kept.push_back(held.Keep("text " + std::to_string(n)));
    held.Add(Whole(n));
  }
  for (int n = 0; n < 5000; ++n) EXPECT_EQ(kept[n], "text " + std::to_string(n));
}

// Copies agree on their bytes when the size and the pieces' lengths and
// digests agree, whatever else differs; any of those three tells them
// apart.
TEST(HeldItems, BytesAreTheSizeAndThePiecesDigests) {
  CHeldItems held;
  SStoredItem base = Whole(1);
  base.complete = true;
  SStoredItem elsewhere = base;
  elsewhere.headerPath = "/c/dc/node2/ks/t/nb-9-big-Data.db";
  elsewhere.jobId = 3;
  for (SFileRecord& piece : elsewhere.pieces) piece.recordId = 5;
  EXPECT_EQ(CHeldItems::Bytes(held.Add(base)), CHeldItems::Bytes(held.Add(elsewhere)));

  struct SCase {
    const char* what;
    void (*change)(SStoredItem&);
  };
  const SCase cases[] = {
      {"size", [](SStoredItem& item) { item.size = 1; }},
      {"a piece's length", [](SStoredItem& item) { item.pieces.back().pieceLength = 129; }},
      {"a piece's digest", [](SStoredItem& item) { item.pieces.back().sha256[63] = 'c'; }},
      {"a digest's case", [](SStoredItem& item) { item.pieces.back().sha256[0] = 'B'; }},
      {"the pieces split elsewhere",
       [](SStoredItem& item) {
         item.pieces.front().sha256 += item.pieces.back().sha256.substr(0, 1);
         item.pieces.back().sha256.erase(0, 1);
       }},
      {"a piece fewer", [](SStoredItem& item) { item.pieces.pop_back(); }},
      // An incomplete copy equals no other, not even an incomplete one.
      {"incomplete", [](SStoredItem& item) { item.complete = false; }},
  };
  for (const SCase& each : cases) {
    SStoredItem other = base;
    each.change(other);
    EXPECT_NE(CHeldItems::Bytes(held.Add(base)), CHeldItems::Bytes(held.Add(other))) << each.what;
  }
  SStoredItem incomplete = base;
  incomplete.complete = false;
  EXPECT_NE(CHeldItems::Bytes(held.Add(incomplete)), CHeldItems::Bytes(held.Add(incomplete)));
}

}  // namespace
