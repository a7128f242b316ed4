#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TqSim {

// Removes many files of one folder through a descriptor of the folder (one
// listing, one unlinkat a file), so that a process killed part-way leaves
// nothing that a later step could mistake for live data.
//
// Before the first file goes, the folder's removal list ".tqsim-removing"
// names each file with the identity it has now (inode, size, modification
// time); the caller's commit (a record that stops naming the files) follows,
// then the unlinks, then the list goes. Finish() completes a list left by a
// killed process: it removes a listed file only when the caller no longer
// counts it (the commit was made) and the name still holds the very file
// that was listed, never a file placed under that name since.
//
// A flush (SimFlushTransaction) keeps its own list under another name: the
// files it is writing, which a killed flush leaves to be removed the same way.
class SimFolderRemoval {
 public:
  static constexpr const char* kListName = ".tqsim-removing";

  // A file of the folder and its identity.
  struct Entry {
    std::string name;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
  };

  // Opens the folder; a missing folder is no error (`missing` is set).
  // `listName` names the list in the folder.
  explicit SimFolderRemoval(const std::string& path, const char* listName = kListName);
  ~SimFolderRemoval();
  SimFolderRemoval(const SimFolderRemoval&) = delete;
  SimFolderRemoval& operator=(const SimFolderRemoval&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool missing() const { return missing_; }
  const std::string& openError() const { return openError_; }

  // The regular files of the folder whose names `wanted` accepts, listed
  // once (a symbolic link counts as the file it leads to, as stat sees it).
  bool List(const std::function<bool(const std::string&)>& wanted, std::vector<Entry>& out,
            std::string& error) const;

  // Writes the removal list, calls `commit`, unlinks every entry (one
  // already gone is no error), then removes the list.
  bool Remove(const std::vector<Entry>& entries, const std::function<bool(std::string&)>& commit,
              std::string& error) const;

  // Writes the list naming `entries` (aside, then renamed over the old one).
  bool WriteList(const std::vector<Entry>& entries, std::string& error) const;
  // Removes the list (none is no error).
  bool RemoveList(std::string& error) const { return Unlink(listName_, error); }
  // Whether the folder has a list.
  bool HasList() const;
  // Unlinks one file of the folder (one already gone is no error).
  bool Unlink(const std::string& name, std::string& error) const;
  // The identity `name` has now; false when it is no regular file.
  bool Identify(const std::string& name, Entry& entry) const;

  // Completes a removal that a killed process left: unlinks each listed
  // file that `stillCounted` rejects and that is still the listed file, then
  // removes the list. No list: nothing to do.
  bool Finish(const std::function<bool(const std::string&)>& stillCounted,
              std::string& error) const;

  // A fault switch: this process kills itself (SIGKILL) once `files` files
  // were unlinked by removals from now on; 0 turns it off.
  static void KillAfterUnlinks(long long files);

 private:
  std::string path_;
  std::string listName_;
  int fd_ = -1;
  bool missing_ = false;
  std::string openError_;
};

}  // namespace TqSim
