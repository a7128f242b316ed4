/*
 * Carries out crash-tolerant removal of files in one folder through a single directory descriptor
 * opened at construction, which every later call addresses with the *at system calls. Identify and
 * List capture each file's inode, size and nanosecond modification time; WriteList saves them as a
 * text list that replaces the old one in one step, and Remove writes the list, runs the caller's
 * commit, unlinks, then drops the list. Finish replays a left-behind list, and a process-wide
 * counter can kill the process after a set number of unlinks.
 */
#include "sim/lib/SimFolderRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace TqSim {

namespace {

std::string Reason() { return std::strerror(errno); }

std::atomic<long long> g_killAfter{0};
std::atomic<long long> g_unlinked{0};

}  // namespace

SimFolderRemoval::SimFolderRemoval(const std::string& path, const char* listName)
    : path_(path), listName_(listName) {
  // Later calls resolve names against this descriptor, so they reach this same directory even if
  // path is renamed; O_DIRECTORY makes a non-directory fail here.
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    // Only ENOENT counts as missing; any other failure leaves ok() false and missing() false.
    missing_ = errno == ENOENT;
    openError_ = "Cannot open " + path + ": " + Reason();
  }
}

SimFolderRemoval::~SimFolderRemoval() {
  if (fd_ >= 0) ::close(fd_);
}

bool SimFolderRemoval::Identify(const std::string& name, Entry& entry) const {
  struct stat st;
  // Flags 0 follow a symbolic link, and anything that is not then a regular file is refused.
  if (::fstatat(fd_, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
  entry.name = name;
  entry.inode = static_cast<uint64_t>(st.st_ino);
  entry.size = static_cast<uint64_t>(st.st_size);
  entry.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

bool SimFolderRemoval::List(const std::function<bool(const std::string&)>& wanted,
                            std::vector<Entry>& out, std::string& error) const {
  out.clear();
  // fdopendir takes over the descriptor it gets and closedir closes it, so a duplicate keeps fd_
  // open.
  const int listing = ::dup(fd_);
  DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
  if (!dir) {
    error = "Cannot list " + path_ + ": " + Reason();
    if (listing >= 0) ::close(listing);
    return false;
  }
  // The descriptor may have been read before: list from the start.
  ::rewinddir(dir);
  // readdir returns null both at the end and on error; clearing errno before each call tells the
  // two apart.
  errno = 0;
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    Entry entry;
    if (d->d_type != DT_DIR && wanted(name) && Identify(name, entry)) out.push_back(entry);
    errno = 0;
  }
  const int failure = errno;
  ::closedir(dir);
  if (failure != 0) {
    error = "Cannot list " + path_ + ": " + std::strerror(failure);
    return false;
  }
  return true;
}

bool SimFolderRemoval::WriteList(const std::vector<Entry>& entries, std::string& error) const {
  std::ostringstream text;
  for (const Entry& e : entries) {
    // A name with a line break cannot be listed; a kill may leave that file.
    if (e.name.find('\n') != std::string::npos) continue;
    // One line per file, "inode size mtime name", e.g. "1234 10 5 a-Data.db"; Finish takes
    // everything after the third field's space as the name.
    text << e.inode << ' ' << e.size << ' ' << e.modifiedNs << ' ' << e.name << '\n';
  }
  const std::string body = text.str();
  // Written aside and renamed, so a reader never sees half a list.
  const std::string temporary = listName_ + ".tmp";
  const int fd =
      ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = "Cannot write " + path_ + "/" + temporary + ": " + Reason();
    return false;
  }
  size_t done = 0;
  // write may take only part of the buffer; the loop resumes at done, retries on EINTR and treats
  // a zero return as failure.
  while (done < body.size()) {
    const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "Cannot write " + path_ + "/" + temporary + ": " + Reason();
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // renameat replaces the old list in one step, so a reader sees either the old list or the new
  // one.
  if (::close(fd) != 0 || ::renameat(fd_, temporary.c_str(), fd_, listName_.c_str()) != 0) {
    error = "Cannot write " + path_ + "/" + listName_ + ": " + Reason();
    return false;
  }
  return true;
}

bool SimFolderRemoval::Unlink(const std::string& name, std::string& error) const {
  if (::unlinkat(fd_, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  error = "Cannot remove " + path_ + "/" + name + ": " + Reason();
  return false;
}

bool SimFolderRemoval::Remove(const std::vector<Entry>& entries,
                              const std::function<bool(std::string&)>& commit,
                              std::string& error) const {
  // With nothing to remove, no list is written and only commit runs.
  if (entries.empty()) return commit(error);
  if (!WriteList(entries, error) || !commit(error)) return false;
  for (const Entry& e : entries) {
    if (!Unlink(e.name, error)) return false;
    const long long limit = g_killAfter.load();
    if (limit > 0 && ++g_unlinked >= limit) ::kill(::getpid(), SIGKILL);
  }
  // The list goes only after every unlink, so a kill part-way leaves it for Finish.
  return Unlink(listName_, error);
}

bool SimFolderRemoval::HasList() const {
  struct stat st;
  return fd_ >= 0 && ::fstatat(fd_, listName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SimFolderRemoval::Finish(const std::function<bool(const std::string&)>& stillCounted,
                              std::string& error) const {
  const int fd = ::openat(fd_, listName_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = "Cannot read " + path_ + "/" + listName_ + ": " + Reason();
    return false;
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "Cannot read " + path_ + "/" + listName_ + ": " + Reason();
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Entry listed, now;
    // A line without three numbers followed by exactly one space is skipped; the rest of the line,
    // spaces included, becomes the name.
    if (!(fields >> listed.inode >> listed.size >> listed.modifiedNs) || fields.get() != ' ') {
      continue;
    }
    std::getline(fields, listed.name);
    // Names holding a slash are ignored, which keeps every unlink inside the folder, as are names
    // the caller still counts and names that are no longer a regular file.
    if (listed.name.empty() || listed.name.find('/') != std::string::npos ||
        stillCounted(listed.name) || !Identify(listed.name, now)) {
      continue;
    }
    // All three identity fields must match; a file placed under the name since the list was
    // written differs in inode or time and stays.
    if (now.inode == listed.inode && now.size == listed.size &&
        now.modifiedNs == listed.modifiedNs && !Unlink(listed.name, error)) {
      return false;
    }
  }
  // The list goes last, so a kill during Finish leaves it for another attempt, which again unlinks
  // only matching files.
  return Unlink(listName_, error);
}

void SimFolderRemoval::KillAfterUnlinks(long long files) {
  g_unlinked = 0;
  g_killAfter = files;
}

}  // namespace TqSim
