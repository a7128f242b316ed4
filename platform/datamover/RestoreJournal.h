#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/base/QiError.h"

namespace TqDataMover {

// What a restore job put into live table folders, written in its result
// folder (CRestoreResultFile::FolderOf) so that a run killed at any point can
// be put right by the next one:
//
//   placed.<stream>.journal   one line per fact, made durable before the fact:
//     "K\t<keyspace>"          the keyspace of a table folder the stream is
//                              about to write into, in place (written with
//                              the folder's "T" line, before it, once)
//     "T\t<folder>"            hidden ".tqrestore-" temporaries may lie in
//                              <folder> (written before the first one there)
//     "P\t<dev>:<ino>:<size>:<mtime ns>\t<path>"
//                              the file of that device, inode, size and
//                              modification time is about to get the name
//                              <path> (written before the rename)
//   loading.journal            written by the node's restore controller
//     "D\t<data dir>"          a data directory of a node of this result
//                              folder the job may place into (written when
//                              the node is set up, before anything is placed)
//     "K\t<keyspace>"          a keyspace the job restores, as a task's source
//                              paths name it (written before the task that
//                              brings it is placed)
//     "L\t<data dir>"          the node is about to load what was placed below
//                              <data dir> (written before anything loads it:
//                              a refresh, whatever its answer, or a start)
//     "G\t<generation>\t<data dir>"
//                              the gossip generation of the run of the node's
//                              Cassandra that the files placed below <data
//                              dir> meet, 0 when it is not running or its
//                              Priam's reply names no run (written before
//                              anything is placed); a repair that finds the
//                              node in another run, or cannot tell its run,
//                              keeps them
//
// Every path is compared in its plain form (FXPath::Normal). A file named by
// a "P" line may be removed by a repair only when it is still that file (all
// four match), lies in a table folder "<D>/<K>/<table folder>/" of the same
// result folder and below no "L" folder of the job, whichever journal of
// that folder notes the keyspace: the data mover notes the keyspace of every
// table folder it writes into, so a restore of everything (whose tasks name
// no keyspace) is confined like a narrowed one. A journal without "D" and
// "K" lines (an older run's) lets nothing be removed. Older runs also wrote
// "U\t<data dir>" after a refused refresh; it is read as nothing, since a
// refresh refused part-way has loaded some tables.
class CRestoreJournal {
 public:
  static constexpr const char* kLoadingName = "loading.journal";
  static std::string PlacedName(int streamNumber);

  CRestoreJournal() = default;
  ~CRestoreJournal();
  CRestoreJournal(const CRestoreJournal&) = delete;
  CRestoreJournal& operator=(const CRestoreJournal&) = delete;

  // Names the placed journal of stream `streamNumber` in the result folder
  // `folder`; it is made (or appended to) with its first line.
  void Open(const std::string& folder, int streamNumber);
  bool IsOpen() const { return !path_.empty(); }
  void Close();

  // Notes, once per folder, that temporaries may be made in `folder`, and
  // with it, once per keyspace, `keyspace`, the keyspace of that table
  // folder ("" notes none), in one durable write.
  CQiError NoteFolder(const std::string& folder, const std::string& keyspace = "");
  struct SPlaced {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    uint64_t mtimeNs = 0;
    std::string path;
  };
  // Notes the files about to be renamed into place, durable on return.
  CQiError NotePlaced(const std::vector<SPlaced>& files);

  // Notes in the result folder `folder` that what was placed below
  // `dataDirectory` is about to be loaded.
  static CQiError NoteLoading(const std::string& folder, const std::string& dataDirectory);
  // Notes in the result folder `folder` that the job may place into
  // `dataDirectory`, and that it restores `keyspace` (a name of letters,
  // digits and "_").
  static CQiError NoteDataDirectory(const std::string& folder, const std::string& dataDirectory);
  static CQiError NoteKeyspace(const std::string& folder, const std::string& keyspace);
  // Notes in the result folder `folder` the generation of the run of
  // Cassandra on the node of `dataDirectory` (0: not running).
  static CQiError NoteGeneration(const std::string& folder, const std::string& dataDirectory,
                                 uint64_t generation);

  struct SContent {
    std::set<std::string> folders;          // "T"
    std::vector<SPlaced> placed;            // "P"
    std::set<std::string> loaded;           // "L"
    std::set<std::string> dataDirectories;  // "D"
    std::set<std::string> keyspaces;        // "K"
    // "G": the generation noted for each data directory (the last noted).
    std::map<std::string, uint64_t> generations;
    // Each line that could not be read but for a last one cut short (not of
    // these shapes, a path holding ".."), "<journal>: line <n>": the journal
    // is damaged and may have named more than was read.
    std::vector<std::string> damaged;
    // Whether a damaged line may have been an "L" line (an "L" line, or one
    // whose kind cannot be read), or a "G" line.
    bool loadsUnknown = false;
    bool runsUnknown = false;
    bool Empty() const { return folders.empty() && placed.empty() && loaded.empty(); }
  };
  // Every journal of the result folder `folder`, each path in its plain
  // form; lines that cannot be read are left out: a last line cut short by
  // a kill silently, any other in `damaged`.
  static void Read(const std::string& folder, SContent& content);
  // The same, handing each "P" line to `onPlaced` as it is read instead of
  // keeping it in `content.placed`: a journal of a large restore names
  // every file it placed.
  using PlacedFn = std::function<void(const SPlaced&)>;
  static void Read(const std::string& folder, SContent& content, const PlacedFn& onPlaced);

 private:
  CQiError Append(const std::string& text);
  static CQiError AppendLoading(const std::string& folder, const std::string& line);

  int fd_ = -1;
  std::string folder_;
  std::string path_;
  std::set<std::string> notedFolders_;
  std::set<std::string> notedKeyspaces_;
};

}  // namespace TqDataMover
