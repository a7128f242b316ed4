#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace TqDataMover {

// One restored SSTable component written under a hidden temporary name in
// its table folder, waiting for the other components of its generation.
struct SHeldComponent {
  std::string headerPath;  // the item it came from
  std::string temp;        // the temporary, beside `path`
  std::string path;        // the name it gets in the folder
  uint64_t size = 0;
  // Of the temporary as written (a rename keeps them).
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t mtimeNs = 0;
};

// The SSTable generations a restore places into table folders, shared by
// every stream of the process: a generation becomes visible in a live table
// folder only whole, and only when every component came out of the store
// intact. Cassandra would load an SSTable whose other components were
// placed without the damaged one, or serve a partial one.
//
// A generation is known by its item folder and the name up to its component
// ("/c/dc/node/ks/t" and "nb-3-big-"). Each stream tells what its browse of
// the index found (Expect), so the components of a generation are known
// before any arrives, whichever archive file, task or stream holds them.
// Arrive holds a written component until the last one of its generation has
// arrived, then hands the whole generation over to be renamed into place
// (Data.db last). A component that fails (Fail: a checksum that does not
// match, a write that failed) keeps its generation from being placed; a
// retry of its task that brings it intact still completes it. When the last
// stream of a node ends (Detach), every generation of it still missing a
// component is left out whole: its temporaries are removed, and the major
// event 0x0D000101 names the table folder, the generation and why (the
// failures of its components, or which never arrived; of a job asked to
// stop, one that only lacks components is no damage and raises none).
class CRestoreGenerations {
 public:
  static constexpr uint32_t kEvSSTableLeftOut = 0x0D000101;
  // An item that is no SSTable component left out (its path, why).
  static constexpr uint32_t kEvItemLeftOut = 0x0D000102;

  static CRestoreGenerations& Instance();

  // The item folder and generation prefix of an SSTable component's item
  // path; false for any other name.
  static bool GenerationOf(const std::string& headerPath, std::string& folder, std::string& prefix);

  // The browse of job `jobId` found the item `headerPath`.
  void Expect(int64_t jobId, const std::string& headerPath);

  // A stream of `owner` (its node's job results folder) starts / ends.
  // `stopped`: the job was asked to stop, so a generation whose components
  // merely did not all arrive is no damage: it is left out all the same,
  // said in the log only, with no event.
  void Attach(int64_t jobId, const std::string& owner);
  void Detach(int64_t jobId, const std::string& owner, bool stopped = false);

  enum Outcome {
    kUngrouped,  // not a component of an expected generation: place it alone
    kHeld,       // held until its generation is whole
    kPlaceNow,   // the generation is whole: `ready` holds it, Data.db last
    kLeftOut,    // its generation is left out; the temporary was removed
  };
  Outcome Arrive(int64_t jobId, const std::string& owner, const SHeldComponent& component,
                 std::vector<SHeldComponent>& ready);
  // The item `headerPath`, restored by a stream of `owner`, could not be
  // restored because of `reason`; `path` is the name it would have had (""
  // when not known).
  void Fail(int64_t jobId, const std::string& owner, const std::string& headerPath,
            const std::string& path, const std::string& reason);
  // The item `headerPath`, an SSTable component restored by a stream of
  // `owner`, holds a stored piece that is damaged (`reason`): the backup
  // itself is damaged, and every try fails alike, so its generation is left
  // out now (its held temporaries removed, the event raised) rather than
  // when the node's streams end, and the restore goes on without it.
  // `dropped` gets how many of its components that had arrived were dropped
  // with it; a component of it that arrives later is refused (kLeftOut).
  // False, with nothing done, when its generation was placed whole already
  // from another copy.
  bool LeaveOutDamaged(int64_t jobId, const std::string& owner, const std::string& headerPath,
                       const std::string& path, const std::string& reason, size_t& dropped);
  // A generation handed over by Arrive could not be placed whole: the
  // caller removed what it had placed; it is reported as left out.
  void PlacementFailed(int64_t jobId, const SHeldComponent& any, const std::string& reason);

  // An item of job `jobId` that is no SSTable component (a snapshot's
  // manifest.json or schema.cql), which would have been placed as `path`,
  // is left out because its stored copy is damaged (`reason`): it holds no
  // rows, so the rest of the restore goes on without it. Logged in one line
  // and raised as the major event kEvItemLeftOut; counted as left out.
  void LeaveOutItem(int64_t jobId, const std::string& path, const std::string& reason);

  // How many generations and other items of the job were left out.
  int LeftOut(int64_t jobId) const;
  void ForgetJob(int64_t jobId);

 private:
  CRestoreGenerations() = default;

  // The components of one generation by the rest of their names after the
  // generation ("Data.db"), held compactly: every SSTable of a restore is
  // expected at its start, before any is placed. The usual components are
  // bits; any other name is kept as it is.
  class CComponents {
   public:
    void Insert(const std::string& component);
    bool Empty() const { return known_ == 0 && others_.empty(); }
    size_t Size() const;
    // In the order of their names.
    std::vector<std::string> Names() const;
    void Clear();

   private:
    uint16_t known_ = 0;
    std::vector<std::string> others_;
  };
  // What a generation holds only while it is being restored: a restore
  // expects every SSTable at its start, and most wait with nothing of this.
  struct SRestoring {
    // By component, each of them expected.
    std::map<std::string, SHeldComponent> held;
    std::map<std::string, std::string> failures;  // component -> why
    std::string owner;
    std::string targetPath;  // the name of a component in its folder, once known
  };
  struct SGeneration {
    CComponents expected;
    std::unique_ptr<SRestoring> restoring;
    bool placed = false;
    bool leftOut = false;
    SRestoring& Restoring() {
      if (!restoring) restoring = std::make_unique<SRestoring>();
      return *restoring;
    }
  };
  // (job, item folder's number in folders_, generation prefix)
  using Key = std::tuple<int64_t, uint32_t, std::string>;
  // The key of `folder` and `prefix` (mutex held); adds the folder when
  // `add`, else false when the folder is not known.
  bool KeyOf(int64_t jobId, const std::string& folder, const std::string& prefix, bool add,
             Key& key);

  // Leaves `generation` out (mutex held): removes its temporaries and
  // raises the event (after the lock is released, by the caller, from
  // `events`).
  struct SLeftOut {
    std::string folder;
    std::string generation;
    std::string reason;
    bool stopped = false;  // only what a stop kept from arriving is missing
  };
  // The components an SSTable whose every expected component arrived still
  // lacks, as "<prefix><component>" joined by ", ": Data.db when no job
  // stored it, every component its arrived TOC.txt lists that no job
  // stored, and TOC.txt itself when `tocExpected` (another SSTable of its
  // folder and shape has one) and no job stored it; "" when none.
  static std::string MissingComponents(const SGeneration& generation, const std::string& prefix,
                                       bool tocExpected);
  // The shape of an SSTable's name prefix, its generation left out:
  // "nb-#-big-" of "nb-7-big-", "ks-t-ka-#-" of "ks-t-ka-7-".
  static std::string ShapeOf(const std::string& prefix);
  void LeaveOutLocked(const Key& key, SGeneration& generation, const std::string& reason,
                      std::vector<SLeftOut>& events);
  static void Raise(const std::vector<SLeftOut>& events);

  mutable std::mutex mutex_;
  std::map<Key, SGeneration> generations_;
  // The item folders of the generations, each kept once; dropped when no
  // generation is left.
  std::vector<std::string> folders_;
  std::map<std::string, uint32_t> folderNumbers_;
  std::map<std::pair<int64_t, std::string>, int> streams_;
  std::map<int64_t, int> leftOut_;
  // (job, item folder's number, shape) of the SSTables expected with a
  // TOC.txt: Cassandra writes one for every SSTable of a version that has
  // it, so a generation of that folder and shape without one was stored
  // only in part. SSTables of a version without TOC.txt (and folders where
  // none has one) are placed as they are.
  std::set<std::tuple<int64_t, uint32_t, std::string>> tocShapes_;
};

}  // namespace TqDataMover
