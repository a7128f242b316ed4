#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "StoreTestSupport.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/index/ArchiveItemWriter.h"
#include "platform/index/ArchiveStore.h"
#include "platform/index/SqliteDb.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> Names(const std::string& directory) {
  CQiDirectory listing;
  std::set<std::string> names;
  if (listing.Open(directory.c_str()).IsError()) return names;
  SQiDirEntry entry;
  bool done = false;
  while (!listing.GetEntry(entry, done).IsError() && !done) names.insert(entry.name.str());
  return names;
}

class ArchiveItemWriterTest : public StoreTest {};

TEST_F(ArchiveItemWriterTest, PlaceNeverReplacesAnotherFile) {
  const std::string directory = Home() + "/afile";
  ASSERT_FALSE(CQiDirectory::Create(directory.c_str(), true).IsError());
  std::ofstream(directory + "/1") << "committed";

  CArchiveItemWriter writer(directory, true);
  ASSERT_FALSE(writer.Begin(0, 5).IsError());
  ASSERT_FALSE(writer.Write(0, "fresh", 5).IsError());
  std::string sha;
  ASSERT_FALSE(writer.Finish(sha).IsError());
  CQiError error = writer.Place("1");
  EXPECT_TRUE(FXErrorUtil::IsErrNo(error, EEXIST)) << error.AsString();
  EXPECT_EQ(ReadAll(directory + "/1"), "committed");

  // The piece is still there to be placed under a free name.
  ASSERT_FALSE(writer.Place("2").IsError());
  EXPECT_EQ(ReadAll(directory + "/2"), "fresh");
  EXPECT_EQ(Names(directory), (std::set<std::string>{"1", "2"}));
}

TEST_F(ArchiveItemWriterTest, StepsOutOfOrderAreRefused) {
  const std::string directory = Home() + "/afile";
  ASSERT_FALSE(CQiDirectory::Create(directory.c_str(), true).IsError());
  struct Case {
    const char* name;
    bool finish;  // Finish before the step
    bool place;   // the step: Place, else Write
  };
  const Case cases[] = {
      {"place before finish", false, true},
      {"write after finish", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CArchiveItemWriter writer(directory, false);
    ASSERT_FALSE(writer.Begin(0, 3).IsError());
    ASSERT_FALSE(writer.Write(0, "abc", 3).IsError());
    std::string sha;
    if (c.finish) {
      ASSERT_FALSE(writer.Finish(sha).IsError());
    }
    CQiError error = c.place ? writer.Place("x") : writer.Write(0, "xyz", 3);
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, 87)) << error.AsString();
  }
  EXPECT_TRUE(Names(directory).empty()) << "nothing placed, no temporary left";
}

class StorePieceNamesTest : public StoreTest {};

TEST_F(StorePieceNamesTest, EachStreamNumbersThePiecesOfItsOwnArchiveFile) {
  int64_t firstFile = 0, secondFile = 0;
  {
    CStoreDataStream first(Job(7, 1));
    CStoreDataStream second(Job(7, 2));
    ASSERT_FALSE(Store(first, "/a", "first a").IsError());
    ASSERT_FALSE(Store(second, "/b", "second b").IsError());
    ASSERT_FALSE(Store(first, "/c", "first c").IsError());
    firstFile = first.GetArchiveFileId();
    secondFile = second.GetArchiveFileId();
  }
  ASSERT_NE(firstFile, secondFile);
  CArchiveStore store;
  std::vector<SStoredItem> items;
  ASSERT_FALSE(store.ListItems(7, items).IsError());
  std::map<std::string, std::string> contentOf;
  for (const auto& item : items) contentOf[item.headerPath] = item.pieces.at(0).content;
  const std::string first = "7/" + std::to_string(firstFile) + "/";
  const std::string second = "7/" + std::to_string(secondFile) + "/";
  EXPECT_EQ(contentOf, (std::map<std::string, std::string>{
                           {"/a", first + "1"}, {"/b", second + "1"}, {"/c", first + "2"}}));
  std::string back;
  ASSERT_FALSE(store.ReadItem(7, "/c", back).IsError());
  EXPECT_EQ(back, "first c");
}

// With a commit batch, committed items are handed to the batch: no reader
// sees them (nor their rows) until the batch is full or flushed, then every
// item of the batch is there, whole; the stream's end confirms what is left.
TEST_F(StorePieceNamesTest, ABatchIsConfirmedWholeWhenFullOrFlushed) {
  auto headers = [] {
    CArchiveStore store;
    std::vector<SStoredItem> items;
    EXPECT_FALSE(store.ListItems(8, items).IsError());
    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(item.headerPath);
    return paths;
  };
  {
    SStreamJob job = Job(8, 1);
    job.commitBatch = 3;
    CStoreDataStream stream(job);
    ASSERT_FALSE(Store(stream, "/a", "content a").IsError());
    ASSERT_FALSE(Store(stream, "/b", "content b").IsError());
    EXPECT_EQ(stream.PendingItems(), 2u);
    EXPECT_EQ(stream.ItemsCommitted(), 0u);
    EXPECT_TRUE(headers().empty());
    ASSERT_FALSE(Store(stream, "/c", "content c").IsError());  // the batch is full
    EXPECT_EQ(stream.PendingItems(), 0u);
    EXPECT_EQ(stream.ItemsCommitted(), 3u);
    EXPECT_EQ(headers(), (std::vector<std::string>{"/a", "/b", "/c"}));
    ASSERT_FALSE(Store(stream, "/d", "content d").IsError());
    EXPECT_EQ(headers().size(), 3u);
    ASSERT_FALSE(stream.Flush().IsError());
    EXPECT_EQ(headers().size(), 4u);
    ASSERT_FALSE(stream.Flush().IsError());  // nothing pending: nothing to do
    ASSERT_FALSE(Store(stream, "/e", "content e").IsError());
  }
  EXPECT_EQ(headers(), (std::vector<std::string>{"/a", "/b", "/c", "/d", "/e"}));
  CArchiveStore store;
  std::string back;
  ASSERT_FALSE(store.ReadItem(8, "/e", back).IsError());
  EXPECT_EQ(back, "content e");
}

// A batch that cannot be confirmed leaves no row; the Flush that meets it
// fails (its items had been handed over), and the next one has nothing left.
TEST_F(StorePieceNamesTest, ALostBatchIsToldByTheNextFlush) {
  SStreamJob job = Job(9, 1);
  job.commitBatch = 3;
  CStoreDataStream stream(job);
  ASSERT_FALSE(Store(stream, "/a", "content a").IsError());
  ASSERT_FALSE(Store(stream, "/b", "content b").IsError());
  // The archive file's folder goes: the batch's flush cannot flush it, and
  // the item that filled the batch fails with it.
  std::filesystem::remove_all(CArchiveStore::RootUnder(Home()) + "/9/" +
                              std::to_string(stream.GetArchiveFileId()));
  EXPECT_TRUE(Store(stream, "/c", "content c").IsError());
  EXPECT_EQ(stream.PendingItems(), 0u);
  EXPECT_TRUE(stream.Flush().IsError());
  EXPECT_EQ(stream.PendingItems(), 0u);
  EXPECT_FALSE(stream.Flush().IsError());
  CArchiveStore store;
  std::vector<SStoredItem> items;
  ASSERT_FALSE(store.ListItems(9, items).IsError());
  EXPECT_TRUE(items.empty());
}

// The pieces of a batch lie one after the other in one pack file, created
// under the stream's next number; the rows name the pack and each piece's
// offset in it. A piece written out of order, an aborted item's bytes and a
// directory between them change nothing for the others; the next batch has a
// pack of its own.
TEST_F(StorePieceNamesTest, ABatchIsOnePackFileThatItsRowsShare) {
  const std::string a = Pattern(1000, 1), b = Pattern(300, 2), c = Pattern(7, 3);
  int64_t afile = 0;
  {
    SStreamJob job = Job(10, 1);
    job.commitBatch = 4;
    CStoreDataStream stream(job);
    ASSERT_FALSE(Store(stream, "/a", a).IsError());
    OBJECTOPSAPI::StreamItemHeader header;
    header.headerPath = "/b";
    header.sourcePath = "/src/b";
    header.fileSize = header.pieceLength = b.size();
    ASSERT_FALSE(stream.BeginItem(header).IsError());
    ASSERT_FALSE(stream.WriteExtent(100, b.data() + 100, 200).IsError());
    ASSERT_FALSE(stream.WriteExtent(0, b.data(), 100).IsError());
    ASSERT_FALSE(stream.CommitItem().IsError());
    header.headerPath = "/aborted";
    header.fileSize = header.pieceLength = 50;
    ASSERT_FALSE(stream.BeginItem(header).IsError());
    ASSERT_FALSE(stream.WriteExtent(0, Pattern(50, 9).data(), 50).IsError());
    stream.AbortItem();
    OBJECTOPSAPI::StreamItemHeader folder;
    folder.headerPath = "/d";
    folder.isDirectory = true;
    ASSERT_FALSE(stream.BeginItem(folder).IsError());
    ASSERT_FALSE(stream.CommitItem().IsError());
    ASSERT_FALSE(Store(stream, "/c", c).IsError());  // the batch is full
    ASSERT_FALSE(Store(stream, "/e", "next batch").IsError());
    afile = stream.GetArchiveFileId();
  }
  const std::string folder = "10/" + std::to_string(afile);
  EXPECT_EQ(Names(CArchiveStore::RootUnder(Home()) + "/" + folder),
            (std::set<std::string>{"1", "2"}));
  CArchiveStore store;
  std::vector<SStoredItem> items;
  ASSERT_FALSE(store.ListItems(10, items).IsError());
  std::map<std::string, std::tuple<std::string, bool, uint64_t>> where;
  for (const auto& item : items) {
    const SFileRecord& piece = item.pieces.at(0);
    where[item.headerPath] = std::make_tuple(piece.content, piece.packed, piece.contentOffset);
  }
  using W = std::tuple<std::string, bool, uint64_t>;
  EXPECT_EQ(where, (std::map<std::string, W>{{"/a", W{folder + "/1", true, 0}},
                                             {"/b", W{folder + "/1", true, 1000}},
                                             {"/c", W{folder + "/1", true, 1350}},
                                             {"/d", W{"", false, 0}},
                                             {"/e", W{folder + "/2", true, 0}}}));
  for (const auto& expected :
       std::map<std::string, std::string>{{"/a", a}, {"/b", b}, {"/c", c}, {"/e", "next batch"}}) {
    std::string back;
    ASSERT_FALSE(store.ReadItem(10, expected.first, back).IsError()) << expected.first;
    EXPECT_EQ(back, expected.second) << expected.first;
  }
}

// A pack's piece is read as its region: damage to a neighbour in the same pack
// or a pack cut short before the piece's end is found for that piece alone.
TEST_F(StorePieceNamesTest, APieceInAPackIsCheckedAsItsOwnRegion) {
  {
    SStreamJob job = Job(11, 1);
    job.commitBatch = 8;
    CStoreDataStream stream(job);
    for (const char* path : {"/a", "/b", "/c"}) {
      ASSERT_FALSE(Store(stream, path, std::string(path) + " content").IsError());
    }
  }
  CArchiveStore store;
  SStoredItem b, c;
  ASSERT_FALSE(store.FindItem(11, "/b", b).IsError());
  ASSERT_FALSE(store.FindItem(11, "/c", c).IsError());
  ASSERT_EQ(b.pieces.at(0).content, c.pieces.at(0).content);
  const std::string pack = store.Root() + "/" + b.pieces[0].content;
  {
    std::fstream file(pack, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(b.pieces[0].contentOffset));
    file.put('X');
  }
  std::string back;
  CQiError error = store.ReadItem(11, "/b", back);
  EXPECT_TRUE(FXErrorUtil::IsWin32(error, 23)) << error.AsString();
  for (const char* path : {"/a", "/c"}) {
    EXPECT_FALSE(store.ReadItem(11, path, back).IsError()) << path;
    EXPECT_EQ(back, std::string(path) + " content");
  }
  std::filesystem::resize_file(pack, c.pieces[0].contentOffset + 3);
  error = store.ReadItem(11, "/c", back);
  EXPECT_TRUE(FXErrorUtil::IsWin32(error, 23)) << error.AsString();
  EXPECT_FALSE(store.ReadItem(11, "/a", back).IsError());
}

// A catalog written before packs existed (no content_offset column, schema
// version 1) opens without losing a row: its pieces read as whole files, and
// a batch stored into it afterwards reads from its pack beside them.
TEST_F(StorePieceNamesTest, ACatalogOfTheEarlierLayoutStillReadsAndTakesPacks) {
  {
    CStoreDataStream stream(Job(12, 1));  // a piece of its own, as all were
    ASSERT_FALSE(Store(stream, "/old", "stored before packs").IsError());
  }
  {
    CSqliteDb db;
    ASSERT_FALSE(db.Open(CIndexCatalog::PathUnder(Home())).IsError());
    ASSERT_FALSE(db.Exec("ALTER TABLE file_records DROP COLUMN content_offset").IsError());
    ASSERT_FALSE(db.Exec("PRAGMA user_version=1").IsError());
  }
  {
    SStreamJob job = Job(13, 1);
    job.commitBatch = 2;
    CStoreDataStream stream(job);
    ASSERT_FALSE(Store(stream, "/new", "stored in a pack").IsError());
  }
  CArchiveStore store;
  SStoredItem old;
  ASSERT_FALSE(store.FindItem(12, "/old", old).IsError());
  EXPECT_FALSE(old.pieces.at(0).packed);
  std::string back;
  ASSERT_FALSE(store.ReadItem(12, "/old", back).IsError());
  EXPECT_EQ(back, "stored before packs");
  // Bytes past a whole-file piece's length are still found.
  std::ofstream(store.Root() + "/" + old.pieces[0].content, std::ios::app) << "!";
  EXPECT_TRUE(FXErrorUtil::IsWin32(store.ReadItem(12, "/old", back), 23));
  SStoredItem fresh;
  ASSERT_FALSE(store.FindItem(13, "/new", fresh).IsError());
  EXPECT_TRUE(fresh.pieces.at(0).packed);
  ASSERT_FALSE(store.ReadItem(13, "/new", back).IsError());
  EXPECT_EQ(back, "stored in a pack");
}

// Ends a write transaction of one connection in `end`, then starts one on a
// second connection of the same file from the same thread: the second must
// not wait for the first.
class CatalogWriterTest : public StoreTest {};

TEST_F(CatalogWriterTest, EveryEndOfAWriteTransactionLetsTheNextWriterIn) {
  const std::string path = Home() + "/gate.db";
  struct Case {
    const char* name;
    std::function<void(CSqliteDb&)> end;
  };
  const Case cases[] = {
      {"commit", [](CSqliteDb& db) { EXPECT_FALSE(db.Commit().IsError()); }},
      {"rollback", [](CSqliteDb& db) { db.Rollback(); }},
      {"close", [](CSqliteDb& db) { db.Close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([path, c, done] {
      CSqliteDb first, second;
      bool ok = !first.Open(path).IsError() && !second.Open(path).IsError() &&
                !first.BeginImmediate().IsError();
      if (ok) c.end(first);
      ok = ok && !second.BeginImmediate().IsError() && !second.Commit().IsError();
      done->set_value(ok);
    }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the second writer still waits";
    EXPECT_TRUE(result.get());
  }
}

// Writers copy the write-ahead log into the file once it is long (after they
// release the writer mutex, not inside their commit): 12 MB written in
// transactions leave a log of about SQLite's default length, not all of them.
TEST_F(CatalogWriterTest, WritersKeepTheWriteAheadLogShort) {
  const std::string path = Home() + "/log.db";
  CSqliteDb db;
  ASSERT_FALSE(db.Open(path).IsError());
  ASSERT_FALSE(db.Exec("CREATE TABLE t(x BLOB)").IsError());
  const std::string blob = Pattern(100 * 1000);
  for (int i = 0; i < 120; ++i) {
    ASSERT_FALSE(db.InTransaction([&] {
                     return db.Execute("INSERT INTO t VALUES(?1)",
                                       [&](CSqliteStatement& s) { s.Bind(1, blob); });
                   }).IsError());
  }
  const uintmax_t log = std::filesystem::file_size(path + "-wal");
  EXPECT_LT(log, 8u * 1000 * 1000) << "the log was not checkpointed";
  EXPECT_GT(std::filesystem::file_size(path), 10u * 1000 * 1000) << "the rows are in the file";
}

}  // namespace
