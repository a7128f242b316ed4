// What a restore's own end, or the next locking run, removes after a restore
// killed, stopped or failed, read from the journals in the job's result
// folder: hidden temporaries in the journaled folders and the files the job
// placed and never loaded; never a file the job did not place, one below a
// data directory it began to load (whatever the load's answer), nor one
// outside a table folder of the data directories and keyspaces the job
// noted or reached through a link; a result folder put right is settled and
// not looked at again.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/datamover/RestoreJournal.h"
#include "support/PlacedFilesTest.h"
#include "support/SimTestSupport.h"
#include "tools/lib/RestoreRecovery.h"

namespace {

using TqDataMover::CRestoreJournal;
using TqHarness::CRestoreRecovery;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class RestoreRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    results_ = dir_.Sub("results");
    loadedTable_ = dir_.Sub("data1/ks1/t1-0a");
    unloadedTable_ = dir_.Sub("data2/ks1/t1-0a");
    std::filesystem::create_directories(loadedTable_);
    std::filesystem::create_directories(unloadedTable_);
    journal_.Open(results_, 1);
    NoteScope(results_);
  }

  // What the node's controller notes before anything is placed: the data
  // directories of its nodes and the keyspaces restored.
  void NoteScope(const std::string& results) {
    for (const char* data : {"data1", "data2"}) {
      ASSERT_FALSE(CRestoreJournal::NoteDataDirectory(results, dir_.Sub(data)).IsError());
    }
    ASSERT_FALSE(CRestoreJournal::NoteKeyspace(results, "ks1").IsError());
  }

  // Writes `path` and journals it as placed (as the data mover does before
  // the rename).
  void Placed(const std::string& path) {
    simtest::WriteFile(path, "sstable");
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    ASSERT_FALSE(journal_.NotePlaced({Identity(st, path)}).IsError());
  }

  static CRestoreJournal::SPlaced Identity(const struct stat& st, const std::string& path) {
    return journaltest::EntryOf(st, path);
  }

  static std::string IdOf(const struct stat& st) {
    const CRestoreJournal::SPlaced placed = Identity(st, "");
    return std::to_string(placed.device) + ":" + std::to_string(placed.inode) + ":" +
           std::to_string(placed.size) + ":" + std::to_string(placed.mtimeNs);
  }

  simtest::TempDir dir_;
  std::string results_, loadedTable_, unloadedTable_;
  CRestoreJournal journal_;
};

TEST(RestoreRecoveryNames, OnlyTheDataMoversTemporariesAreTemporaries) {
  struct Case {
    const char* name;
    bool temporary;
  };
  for (const Case& c :
       {Case{".nb-1-big-Data.db.tqrestore-Ab3dE9", true}, Case{"nb-1-big-Data.db", false},
        Case{".nb-1-big-Data.db.tqrestore-", false},
        Case{"nb-1-big-Data.db.tqrestore-Ab3dE9", false}, Case{".tqsim-live", false}}) {
    EXPECT_EQ(CRestoreRecovery::IsTemporary(c.name), c.temporary) << c.name;
  }
}

TEST_F(RestoreRecovery, TemporariesAndPlacedFilesNeverLoadedGoEverythingElseStays) {
  ASSERT_FALSE(journal_.NoteFolder(unloadedTable_).IsError());
  ASSERT_FALSE(journal_.NoteFolder(loadedTable_).IsError());
  const std::string temporary = unloadedTable_ + "/.nb-3-big-Index.db.tqrestore-Xy12Ab";
  simtest::WriteFile(temporary, "half");
  // Placed and never loaded: goes.
  Placed(unloadedTable_ + "/nb-2-big-Data.db");
  Placed(unloadedTable_ + "/nb-2-big-Index.db");
  // Placed below a data directory the node began to load: stays.
  Placed(loadedTable_ + "/nb-2-big-Data.db");
  ASSERT_FALSE(CRestoreJournal::NoteLoading(results_, dir_.Sub("data1")).IsError());
  // Journaled, then replaced by a file the job did not place (the file
  // system may give it the same inode): stays.
  Placed(unloadedTable_ + "/nb-4-big-Data.db");
  ASSERT_EQ(unlink((unloadedTable_ + "/nb-4-big-Data.db").c_str()), 0);
  simtest::WriteFile(unloadedTable_ + "/nb-4-big-Data.db", "someone else's");
  // Live SSTables the job never journaled: stay.
  const std::string live = unloadedTable_ + "/nb-1-big-Data.db";
  simtest::WriteFile(live, "live");
  struct stat liveStat {};
  ASSERT_EQ(lstat(live.c_str(), &liveStat), 0);
  // A temporary's name in a folder the job never journaled: stays.
  const std::string elsewhere = dir_.Sub("other/.nb-1-big-Data.db.tqrestore-Qw34Er");
  simtest::WriteFile(elsewhere, "not ours");
  journal_.Close();
  // A last line cut short by the kill is not read (its path may be cut too).
  {
    std::ofstream out(results_ + "/" + CRestoreJournal::PlacedName(2));
    out << "P\t" << IdOf(liveStat) << "\t" << live;
  }

  CRestoreRecovery::SRemoved removed;
  CRestoreRecovery::Recover({dir_.path()}, removed);
  EXPECT_EQ(removed.temporaries, 1);
  EXPECT_EQ(removed.placed, 2);
  EXPECT_FALSE(Exists(temporary));
  EXPECT_FALSE(Exists(unloadedTable_ + "/nb-2-big-Data.db"));
  EXPECT_FALSE(Exists(unloadedTable_ + "/nb-2-big-Index.db"));
  EXPECT_TRUE(Exists(loadedTable_ + "/nb-2-big-Data.db"));
  EXPECT_TRUE(Exists(unloadedTable_ + "/nb-4-big-Data.db"));
  EXPECT_TRUE(Exists(live));
  EXPECT_TRUE(Exists(elsewhere));

  // A second run finds nothing more to remove.
  CRestoreRecovery::Recover({dir_.path()}, removed);
  EXPECT_EQ(removed.temporaries, 1);
  EXPECT_EQ(removed.placed, 2);
}

// Journal lines that are not of the journal's shapes, or whose paths are not
// plain absolute ones, remove nothing.
TEST_F(RestoreRecovery, LinesOfOtherShapesRemoveNothing) {
  Placed(unloadedTable_ + "/nb-2-big-Data.db");
  journal_.Close();
  struct stat st {};
  ASSERT_EQ(lstat((unloadedTable_ + "/nb-2-big-Data.db").c_str(), &st), 0);
  const std::string id = IdOf(st);
  {
    std::ofstream out(results_ + "/" + CRestoreJournal::PlacedName(1), std::ios::trunc);
    out << "P\t" << id << "\t" << unloadedTable_ << "/../t1-0a/nb-2-big-Data.db\n"
        << "P\t" << id << "\tdata2/ks1/t1-0a/nb-2-big-Data.db\n"
        << "P " << id << " " << unloadedTable_ << "/nb-2-big-Data.db\n"
        << "P\tx:1:2:3\t" << unloadedTable_ << "/nb-2-big-Data.db\n"
        << "P\t" << std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) << "\t"
        << unloadedTable_ << "/nb-2-big-Data.db\n";
  }
  CRestoreRecovery::SRemoved removed;
  CRestoreRecovery::Recover({dir_.path()}, removed);
  EXPECT_EQ(removed.placed, 0);
  EXPECT_TRUE(Exists(unloadedTable_ + "/nb-2-big-Data.db"));
}

// A load noted keeps the files below its data directory whatever follows:
// the "U" line older runs wrote after a refused refresh (which may have
// loaded some tables before it failed) takes nothing back.
TEST_F(RestoreRecovery, ALoadNotedKeepsItsFilesARefusalTakesNothingBack) {
  struct Case {
    const char* name;
    std::vector<char> marks;  // in the order noted for data1
    bool kept;
  };
  for (const Case& c : {Case{"never loaded", {}, false}, Case{"loading", {'L'}, true},
                        Case{"refused", {'L', 'U'}, true},
                        Case{"refused, then loaded again", {'L', 'U', 'L'}, true},
                        Case{"a refusal alone", {'U'}, false}}) {
    simtest::TempDir dir;
    const std::string results = dir.Sub("results");
    const std::string table = dir.Sub("data1/ks1/t1-0a");
    std::filesystem::create_directories(table);
    CRestoreJournal journal;
    journal.Open(results, 1);
    ASSERT_FALSE(CRestoreJournal::NoteDataDirectory(results, dir.Sub("data1")).IsError());
    ASSERT_FALSE(CRestoreJournal::NoteKeyspace(results, "ks1").IsError());
    const std::string file = table + "/nb-2-big-Data.db";
    simtest::WriteFile(file, "sstable");
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    ASSERT_FALSE(journal.NotePlaced({Identity(st, file)}).IsError());
    journal.Close();
    {
      std::ofstream out(results + "/" + CRestoreJournal::kLoadingName, std::ios::app);
      for (char mark : c.marks) out << mark << "\t" << dir.Sub("data1") << "\n";
    }
    CRestoreRecovery::SRemoved removed;
    CRestoreRecovery::Recover({dir.path()}, removed);
    EXPECT_EQ(Exists(file), c.kept) << c.name;
    EXPECT_EQ(removed.placed, c.kept ? 0 : 1) << c.name;
  }
}

// A path is compared in its plain form: a data directory noted as ".../data1/"
// (or with "//", "/./") and the placed file's own spelling name the same
// folder, so the loading mark keeps the file and the scope lets it go.
TEST_F(RestoreRecovery, DataDirectoriesAndPathsAreComparedInTheirPlainForm) {
  struct Case {
    const char* name;
    std::string data;    // as the controller noted it (scope and, if loaded, "L")
    std::string placed;  // as the data mover journaled the file
    bool loaded;
    bool kept;
  };
  for (const Case& c :
       {Case{"trailing slash, loaded", "data1/", "data1/ks1/t1-0a/nb-2-big-Data.db", true, true},
        Case{"double slash, loaded", "data1//", "data1//ks1/t1-0a/nb-2-big-Data.db", true, true},
        Case{"dot, loaded", "./data1", "data1/./ks1/t1-0a/nb-2-big-Data.db", true, true},
        Case{"trailing slash, never loaded", "data1/", "data1//ks1/t1-0a/nb-2-big-Data.db", false,
             false}}) {
    simtest::TempDir dir;
    const std::string results = dir.Sub("results");
    const std::string file = dir.Sub("data1/ks1/t1-0a/nb-2-big-Data.db");
    std::filesystem::create_directories(dir.Sub("data1/ks1/t1-0a"));
    simtest::WriteFile(file, "sstable");
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    const std::string data = dir.path() + "/" + c.data;
    ASSERT_FALSE(CRestoreJournal::NoteDataDirectory(results, data).IsError());
    ASSERT_FALSE(CRestoreJournal::NoteKeyspace(results, "ks1").IsError());
    CRestoreJournal journal;
    journal.Open(results, 1);
    ASSERT_FALSE(journal.NotePlaced({Identity(st, dir.path() + "/" + c.placed)}).IsError());
    journal.Close();
    if (c.loaded) {
      ASSERT_FALSE(CRestoreJournal::NoteLoading(results, data).IsError());
    }
    CRestoreRecovery::SRemoved removed;
    CRestoreRecovery::Recover({dir.path()}, removed);
    EXPECT_EQ(Exists(file), c.kept) << c.name;
  }
}

// A repair removes only in a table folder "<data dir>/<keyspace>/<table>" of
// a data directory and a keyspace the job noted, reached through no link:
// crafted "P" and "T" lines naming anything else remove nothing.
TEST_F(RestoreRecovery, OnlyTableFoldersTheJobNotedAreRepaired) {
  struct Case {
    const char* name;
    std::string folder;  // below the test folder
    std::string link;    // made a link to "elsewhere/t1-0a" when set
  };
  for (const Case& c : {Case{"no data directory noted", "other/ks1/t1-0a", ""},
                        Case{"a keyspace not restored", "data2/ks2/t1-0a", ""},
                        Case{"the keyspace folder itself", "data2/ks1", ""},
                        Case{"below a table folder", "data2/ks1/t1-0a/backups", ""},
                        Case{"the data directory itself", "data2", ""},
                        Case{"a linked table folder", "data2/ks1/t9-0a", "data2/ks1/t9-0a"},
                        Case{"a linked keyspace folder", "data2/ks3/t1-0a", "data2/ks3"}}) {
    simtest::TempDir dir;
    const std::string results = dir.Sub("results");
    ASSERT_FALSE(CRestoreJournal::NoteDataDirectory(results, dir.Sub("data2")).IsError());
    for (const char* keyspace : {"ks1", "ks3"}) {
      ASSERT_FALSE(CRestoreJournal::NoteKeyspace(results, keyspace).IsError());
    }
    std::filesystem::create_directories(dir.Sub("elsewhere/t1-0a"));
    if (!c.link.empty()) {
      std::filesystem::create_directories(std::filesystem::path(dir.Sub(c.link)).parent_path());
      std::filesystem::create_directory_symlink(
          dir.Sub(c.link == "data2/ks3" ? "elsewhere" : "elsewhere/t1-0a"), dir.Sub(c.link));
    }
    std::filesystem::create_directories(dir.Sub(c.folder));
    const std::string file = dir.Sub(c.folder) + "/nb-1-big-Data.db";
    const std::string temporary = dir.Sub(c.folder) + "/.nb-2-big-Data.db.tqrestore-Ab12Cd";
    simtest::WriteFile(file, "live");
    simtest::WriteFile(temporary, "half");
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    {
      std::ofstream out(results + "/" + CRestoreJournal::PlacedName(1));
      out << "T\t" << dir.Sub(c.folder) << "\n"
          << "P\t" << IdOf(st) << "\t" << file << "\n";
    }
    CRestoreRecovery::SRemoved removed;
    CRestoreRecovery::Recover({dir.path()}, removed);
    EXPECT_TRUE(Exists(file)) << c.name;
    EXPECT_TRUE(Exists(temporary)) << c.name;
    EXPECT_EQ(removed.placed + removed.temporaries, 0) << c.name;
  }
}

// An older run's journals name no data directory or keyspace: nothing they
// name is removed, since nothing confines it.
TEST(RestoreRecoveryScope, AJournalWithoutItsScopeRemovesNothing) {
  simtest::TempDir dir;
  const std::string results = dir.Sub("results");
  std::filesystem::create_directories(dir.Sub("data1/ks1/t1-0a"));
  const std::string file = dir.Sub("data1/ks1/t1-0a/nb-1-big-Data.db");
  const std::string temporary = dir.Sub("data1/ks1/t1-0a/.nb-2-big-Data.db.tqrestore-Ab12Cd");
  simtest::WriteFile(file, "sstable");
  simtest::WriteFile(temporary, "half");
  CRestoreJournal journal;
  journal.Open(results, 1);
  ASSERT_FALSE(journal.NoteFolder(dir.Sub("data1/ks1/t1-0a")).IsError());
  CRestoreJournal::SPlaced placed;
  ASSERT_TRUE(journaltest::PlacedEntryOf(file, placed));
  ASSERT_FALSE(journal.NotePlaced({placed}).IsError());
  journal.Close();
  CRestoreRecovery::SRemoved removed;
  CRestoreRecovery::Recover({dir.path()}, removed);
  EXPECT_TRUE(Exists(file));
  EXPECT_TRUE(Exists(temporary));
}

// Once put right, a result folder is settled: what its journals name is not
// looked at again, whatever later lies under those names; a folder whose
// journals appear later is still put right, and the loading marks of a
// settled folder still keep the files below their data directories.
TEST_F(RestoreRecovery, APutRightFolderIsSettledAndNotLookedAtAgain) {
  ASSERT_FALSE(journal_.NoteFolder(unloadedTable_).IsError());
  Placed(unloadedTable_ + "/nb-2-big-Data.db");
  ASSERT_FALSE(CRestoreJournal::NoteLoading(results_, dir_.Sub("data1")).IsError());
  journal_.Close();

  CRestoreRecovery::SRemoved removed;
  CRestoreRecovery::Recover({dir_.path()}, removed);
  EXPECT_EQ(removed.placed, 1);
  EXPECT_TRUE(Exists(results_ + "/" + CRestoreRecovery::kSettledName));

  // A later temporary in the journaled folder is not the settled job's.
  const std::string temporary = unloadedTable_ + "/.nb-5-big-Data.db.tqrestore-Zz99Yy";
  simtest::WriteFile(temporary, "another job's");
  // The journals of another result folder of the job, found later.
  const std::string other = dir_.Sub("results2");
  CRestoreJournal second;
  second.Open(other, 1);
  NoteScope(other);
  const std::string below = loadedTable_ + "/nb-3-big-Data.db";
  const std::string unloaded = unloadedTable_ + "/nb-3-big-Data.db";
  for (const std::string& path : {below, unloaded}) {
    simtest::WriteFile(path, "sstable");
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    ASSERT_FALSE(second.NotePlaced({Identity(st, path)}).IsError());
  }
  second.Close();

  removed = CRestoreRecovery::SRemoved();
  CRestoreRecovery::Recover({dir_.path()}, removed);
  EXPECT_EQ(removed.temporaries, 0);
  EXPECT_EQ(removed.placed, 1);
  EXPECT_TRUE(Exists(temporary));
  EXPECT_TRUE(Exists(below));
  EXPECT_FALSE(Exists(unloaded));
  EXPECT_TRUE(Exists(other + "/" + CRestoreRecovery::kSettledName));
}

// Journal lines naming a file of a restored table folder that is no SSTable
// component, or a component older than the job (one the node serves), never
// remove it; a component the job wrote since it started goes.
TEST_F(RestoreRecovery, OnlySSTableComponentsWrittenSinceTheJobStartedAreRemoved) {
  const int64_t start = static_cast<int64_t>(time(nullptr)) - 60;
  struct Case {
    const char* name;
    const char* file;
    int secondsBeforeStart;  // its modification time; 0: written now
    bool removed;
  };
  const Case cases[] = {
      {"a component the job wrote", "nb-2-big-Data.db", 0, true},
      {"its TOC", "nb-2-big-TOC.txt", 0, true},
      {"its digest", "nb-2-big-Digest.crc32", 0, true},
      {"a note", "notes.txt", 0, false},
      {"the snapshot's manifest", "manifest.json", 0, false},
      {"an SSTable's name with no component's", "nb-2-big-notes.txt", 0, false},
      {"the stand-in's live record", ".tqsim-live", 0, false},
      {"a live component, a day old", "nb-1-big-Data.db", 86400, false},
      {"a live TOC, a second older than the job", "nb-1-big-TOC.txt", 1, false},
  };
  ASSERT_FALSE(journal_.NoteFolder(unloadedTable_).IsError());
  for (const Case& c : cases) {
    const std::string path = unloadedTable_ + "/" + c.file;
    simtest::WriteFile(path, "content");
    if (c.secondsBeforeStart != 0) {
      struct timespec times[2] = {};
      times[0].tv_sec = times[1].tv_sec = start - c.secondsBeforeStart;
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << c.name;
    }
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << c.name;
    ASSERT_FALSE(journal_.NotePlaced({Identity(st, path)}).IsError()) << c.name;
  }
  journal_.Close();

  CRestoreRecovery::SRemoved removed;
  CRestoreRecovery::Recover({dir_.path()}, removed, start);
  int expected = 0;
  for (const Case& c : cases) {
    expected += c.removed ? 1 : 0;
    EXPECT_EQ(Exists(unloadedTable_ + "/" + c.file), !c.removed) << c.name;
  }
  EXPECT_EQ(removed.placed, expected);
}

// The run of Cassandra each data directory's node was in when the files were
// placed ("G"): a node in another run now (started since, by anyone) may
// have loaded them, so they stay and are counted by the check's reason, but
// for an SSTable without its Data.db, which no start loads; a node still in
// that run has them removed. The check gets each data directory with its
// noted generation.
TEST_F(RestoreRecovery, FilesOfANodeStartedSinceThePlacementStayAndAreCounted) {
  ASSERT_FALSE(CRestoreJournal::NoteGeneration(results_, dir_.Sub("data1"), 0).IsError());
  ASSERT_FALSE(CRestoreJournal::NoteGeneration(results_, dir_.Sub("data2") + "/", 17).IsError());
  // Unreadable generations are not read.
  {
    std::ofstream out(results_ + "/" + CRestoreJournal::kLoadingName, std::ios::app);
    out << "G\t-3\t" << dir_.Sub("data3") << "\nG\t12\n";
  }
  const std::string sameRun = loadedTable_ + "/nb-2-big-Data.db";
  const std::string started = unloadedTable_ + "/nb-2-big-Data.db";
  Placed(sameRun);
  Placed(started);
  Placed(unloadedTable_ + "/nb-2-big-TOC.txt");
  const std::vector<std::string> part{unloadedTable_ + "/nb-3-big-TOC.txt",
                                      unloadedTable_ + "/nb-3-big-Index.db"};
  for (const std::string& file : part) Placed(file);
  journal_.Close();

  std::map<std::string, uint64_t> asked;
  CRestoreRecovery::SRemoved removed;
  CRestoreRecovery::Recover(
      {dir_.path()}, removed, 0, [&](const std::string& directory, uint64_t generation) {
        asked[directory] = generation;
        return directory == dir_.Sub("data2") ? std::string("node2: started") : std::string();
      });
  EXPECT_EQ(asked,
            (std::map<std::string, uint64_t>{{dir_.Sub("data1"), 0}, {dir_.Sub("data2"), 17}}));
  EXPECT_EQ(removed.placed, 3);
  EXPECT_FALSE(Exists(sameRun));
  EXPECT_TRUE(Exists(started));
  EXPECT_TRUE(Exists(unloadedTable_ + "/nb-2-big-TOC.txt"));
  for (const std::string& file : part) EXPECT_FALSE(Exists(file)) << file;
  EXPECT_EQ(removed.keptStarted, (std::map<std::string, int>{{"node2: started", 2}}));
  EXPECT_TRUE(Exists(results_ + "/" + CRestoreRecovery::kSettledName));
}

// A journal damaged in its middle is said. A lost "P" line may have named
// another component of an SSTable the journal names, so each such SSTable
// goes whole (only its files written since the job started); a line that
// may have been an "L" line (its kind unreadable, or an "L") keeps the whole
// SSTables of every data directory as a start since would, and removes the
// parts without their Data.db.
TEST_F(RestoreRecovery, ADamagedJournalIsSaidAndLeavesNoPartOfAnSSTable) {
  struct Case {
    const char* name;
    const char* loadingLine;  // appended to loading.journal, or nullptr
    bool wholeKept;           // the whole SSTable stays
  };
  for (const Case& c :
       {Case{"PlacedLineLost", nullptr, false}, Case{"LoadingLineLost", "L\t\n", true},
        Case{"LineOfUnknownKindLost", "#garbled\n", true},
        Case{"GenerationLineLostWithAGenerationNoted", "G\tx\tdata9\n", false}}) {
    SCOPED_TRACE(c.name);
    journal_.Close();
    for (const char* folder : {"results", "data1", "data2"}) {
      std::filesystem::remove_all(dir_.Sub(folder));
    }
    SetUp();
    for (const char* data : {"data1", "data2"}) {
      ASSERT_FALSE(CRestoreJournal::NoteGeneration(results_, dir_.Sub(data), 0).IsError());
    }
    // An SSTable older than the job with another generation, and a file of
    // the damaged SSTable's name the job never wrote (older than the job).
    const std::string older = unloadedTable_ + "/nb-1-big-Data.db";
    simtest::WriteFile(older, "live");
    const std::string olderOfTheName = unloadedTable_ + "/nb-2-big-CRC.db";
    simtest::WriteFile(olderOfTheName, "old");
    const struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, older.c_str(), old, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, olderOfTheName.c_str(), old, 0), 0);
    const int64_t jobStart = static_cast<int64_t>(std::time(nullptr)) - 1;

    const std::vector<std::string> whole{unloadedTable_ + "/nb-2-big-TOC.txt",
                                         unloadedTable_ + "/nb-2-big-Data.db",
                                         unloadedTable_ + "/nb-2-big-Index.db"};
    for (const std::string& file : whole) Placed(file);
    const std::string part = unloadedTable_ + "/nb-3-big-TOC.txt";
    Placed(part);
    journal_.Close();
    // The Data.db's line (the journal's second) made unreadable.
    const std::string placed = results_ + "/" + CRestoreJournal::PlacedName(1);
    std::string text = simtest::ReadFile(placed);
    const size_t data = text.find("nb-2-big-Data.db");
    ASSERT_NE(data, std::string::npos);
    const size_t lineStart = text.rfind('\n', data) + 1;
    // Its identity unreadable; still a "P" line by its kind.
    ASSERT_EQ(text.compare(lineStart, 2, "P\t"), 0);
    text.replace(lineStart + 2, text.find('\t', lineStart + 2) - lineStart - 2, "damaged");
    {
      std::ofstream out(placed, std::ios::trunc);
      out << text;
    }
    const std::string loading = results_ + "/" + CRestoreJournal::kLoadingName;
    std::vector<std::string> expected{
        placed + ": line " +
        std::to_string(std::count(text.begin(), text.begin() + lineStart, '\n') + 1)};
    if (c.loadingLine) {
      const std::string before = simtest::ReadFile(loading);
      expected.push_back(loading + ": line " +
                         std::to_string(std::count(before.begin(), before.end(), '\n') + 1));
      std::ofstream out(loading, std::ios::app);
      out << c.loadingLine;
    }

    CRestoreRecovery::SRemoved removed;
    CRestoreRecovery::Recover({dir_.path()}, removed, jobStart,
                              [](const std::string&, uint64_t) { return std::string(); });
    EXPECT_EQ(removed.damaged, expected);
    for (const std::string& file : whole) EXPECT_EQ(Exists(file), c.wholeKept) << file;
    EXPECT_FALSE(Exists(part));
    EXPECT_TRUE(Exists(older));
    EXPECT_TRUE(Exists(olderOfTheName));
    EXPECT_EQ(removed.placed, c.wholeKept ? 1 : 4);
    EXPECT_EQ(removed.keptStarted.size(), c.wholeKept ? 1u : 0u);
  }
}

}  // namespace
