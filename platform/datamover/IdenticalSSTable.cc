/*
 * Matches a just-written SSTable against the generations already in its folder. Find checks that
 * the held components form one SSTable, then lists the folder for names of the same version and
 * format, grouped by generation. Lowest generation first, it compares each candidate with exactly
 * the same component set file by file, size first and then bytes through SameBytes, before asking
 * take. Reads use pread, so no file offset is moved.
 */
#include "platform/datamover/IdenticalSSTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "platform/datamover/NoFollowPath.h"
#include "platform/datamover/SSTableName.h"

namespace TqDataMover {

namespace {

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "/x" gives "/" rather than ""; a name without "/" gives "".
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// Reads up to `length` bytes at `offset`; the count read, 0 at the end, -1
// on an error.
ssize_t ReadFully(int fd, char* data, size_t length, off_t offset) {
  size_t done = 0;
  while (done < length) {
    ssize_t got = pread(fd, data + done, length - done, offset + static_cast<off_t>(done));
    // An interrupted read is retried and a short read is continued, so only the end of the file
    // returns fewer than length bytes.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// The component files of generation `generation` in the open folder
// `folderFd` are those of `files`, byte for byte.
bool SameSSTable(int folderFd, const std::vector<SHeldComponent>& files,
                 const std::vector<SSSTableName>& names, int64_t generation) {
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = names[i].WithGeneration(generation);
    int existing = openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (existing < 0) return false;
    struct stat st {};
    // The size is checked first, so a file of another length is rejected without reading it;
    // O_NOFOLLOW makes a symbolic link fail to open.
    bool same = fstat(existing, &st) == 0 && S_ISREG(st.st_mode) &&
                static_cast<uint64_t>(st.st_size) == files[i].size;
    if (same) {
      int written = open(files[i].temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      same = written >= 0 && CIdenticalSSTable::SameBytes(existing, written);
      if (written >= 0) close(written);
    }
    close(existing);
    if (!same) return false;
  }
  return true;
}

}  // namespace

bool CIdenticalSSTable::SameBytes(int a, int b) {
  constexpr size_t kChunk = 256 * 1024;
  std::vector<char> left(kChunk), right(kChunk);
  for (off_t offset = 0;;) {
    const ssize_t gotLeft = ReadFully(a, left.data(), kChunk, offset);
    const ssize_t gotRight = ReadFully(b, right.data(), kChunk, offset);
    // Both files are read at the same offset. Unequal counts mean one file ended first, so they
    // differ; both ending together (0 and 0) means they are equal.
    if (gotLeft < 0 || gotRight < 0 || gotLeft != gotRight) return false;
    if (gotLeft == 0) return true;
    if (std::memcmp(left.data(), right.data(), static_cast<size_t>(gotLeft)) != 0) return false;
    offset += gotLeft;
  }
}

void CIdenticalSSTable::Find(
    const std::vector<SHeldComponent>& files, const std::string& root,
    const std::function<bool(const std::string& folder, int64_t generation)>& take,
    std::vector<std::string>& existing) {
  existing.clear();
  if (files.empty()) return;
  const std::string folder = FolderOf(files.front().path);
  // The components by the rest of their names after the generation.
  std::vector<SSSTableName> names(files.size());
  std::set<std::string> components;
  for (size_t i = 0; i < files.size(); ++i) {
    // Each name must parse, share the first name's version-and-format part, lie in the same folder
    // and have a distinct remaining part; any failure returns with existing empty.
    if (!SSSTableName::Parse(NameOf(files[i].path), names[i]) ||
        names[i].before != names.front().before || FolderOf(files[i].path) != folder ||
        !components.insert(names[i].after).second) {
      return;
    }
  }
  int folderFd = -1;
  if (CNoFollowPath::OpenFolder(root, false, folder, 0, folderFd).IsError()) return;
  // Every generation of the same version and format in the folder, with
  // the components it has there.
  std::map<int64_t, std::set<std::string>> found;
  // closedir closes the descriptor fdopendir was given, so a duplicate is listed and folderFd
  // stays open for openat in SameSSTable.
  int listFd = dup(folderFd);
  DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (!dir && listFd >= 0) close(listFd);
  while (dir) {
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (!entry) break;
    const std::string name = entry->d_name;
    SSSTableName parsed;
    // Names starting with "." are skipped, among them "." and ".." and the hidden temporaries the
    // restore writes.
    if (name.empty() || name[0] == '.' || !SSSTableName::Parse(name, parsed)) continue;
    if (parsed.before != names.front().before) continue;
    found[parsed.generation].insert(parsed.after);
  }
  if (dir) closedir(dir);
  // std::map iterates generations in ascending order, so take sees the lowest first.
  for (const auto& generation : found) {
    // The files' own generation is skipped, and a candidate needs exactly the same set of
    // components, none more and none fewer.
    if (generation.first == names.front().generation || generation.second != components) continue;
    if (!SameSSTable(folderFd, files, names, generation.first)) continue;
    if (!take(folder, generation.first)) continue;
    for (const SSSTableName& name : names) {
      existing.push_back(folder + "/" + name.WithGeneration(generation.first));
    }
    // Only the first candidate that take accepts fills existing.
    break;
  }
  close(folderFd);
}

}  // namespace TqDataMover
