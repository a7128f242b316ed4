/*
 * Supplies the simulation's file helpers: path string arithmetic, stat checks, whole-file reads
 * and writes, seeded fixture bytes, links, copies and tree removal, each reporting failure as
 * false plus a message. WriteSeededFile draws its bytes from SimRandom, and ForEachAtOnce runs
 * independent per-index work on a few threads that share one index counter and one first-error
 * slot.
 */
#include "sim/lib/SimFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace TqSim {

std::string SimRandom::Uuid() {
  uint64_t hi = Next(), lo = Next();
  // Forces the version nibble to 4 (top of the third group) and the top two bits of lo to binary
  // 10, the standard variant; the other 122 bits come from two Next() calls.
  hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
  lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  char buf[40];
  // Groups of 8-4-4-4-12 hex digits: hi's top 32 bits, its next 16, its low 16, lo's top 16 and
  // lo's low 48; the 36 characters fit the 40-byte buffer.
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return buf;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (name.empty()) return dir;
  // A slash is added only when dir lacks one: ("/a/", "b") and ("/a", "b") both give "/a/b"; an
  // empty side yields the other unchanged.
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string ParentPath(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Trailing slashes are dropped first, so "/a/b/" gives "/a"; "/a" gives "/", "a" gives "." and
  // "/" stays "/".
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.find_last_of('/');
  // After trailing slashes go, "/a/b/" gives "b", a path with no slash comes back whole, and "/"
  // gives an empty name.
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool MakeDirs(const std::string& path, std::string& error) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // An error counts only when the directory still does not exist afterwards, so one that another
  // thread created at the same moment is success.
  if (ec && !IsDir(path)) {
    error = "Cannot create directory " + path + ": " + ec.message();
    return false;
  }
  return true;
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  // A read error ends the loop quietly and the names found so far are returned; the iterator
  // yields no "." or ".." entries.
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool ReadTextFile(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "Cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::stringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

bool WriteTextFile(const std::string& path, const std::string& text, std::string& error) {
  if (!MakeDirs(ParentPath(path), error)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out || !(out << text) || !out.flush()) {
    error = "Cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool WriteSeededFile(const std::string& path, uint64_t size, uint64_t seed, std::string& error) {
  if (!MakeDirs(ParentPath(path), error)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "Cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  SimRandom random(seed);
  std::vector<char> block(64 * 1024);
  uint64_t left = size;
  while (left > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    // Each 8-byte slot takes one Next(); since 64 KiB is a multiple of 8, only the final block can
    // end mid-value, so the value sequence does not depend on block boundaries. Example: size 10
    // writes one full value and the first 2 bytes of a second.
    for (size_t i = 0; i < n; i += 8) {
      uint64_t v = random.Next();
      std::memcpy(&block[i], &v, std::min<size_t>(8, n - i));
    }
    if (!out.write(block.data(), static_cast<std::streamsize>(n))) break;
    left -= n;
  }
  if (!out.flush()) {
    error = "Cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool HardLink(const std::string& from, const std::string& to, std::string& error) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    error = "Cannot link " + from + " to " + to + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool CopyFile(const std::string& from, const std::string& to, std::string& error) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    error = "Cannot copy " + from + " to " + to + ": " + ec.message();
    return false;
  }
  return true;
}

bool RemoveTree(const std::string& path, std::string& error) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) {
    error = "Cannot remove " + path + ": " + ec.message();
    return false;
  }
  return true;
}

bool ForEachAtOnce(size_t count, const std::function<bool(size_t, std::string&)>& work,
                   std::string& error) {
  constexpr size_t kThreads = 8;
  std::atomic<size_t> next{0};
  std::mutex failureLock;
  std::string failure;
  bool failed = false;
  auto run = [&] {
    // Each fetch of the atomic counter hands out a distinct index, so every index runs once; a
    // failure does not stop the others, and only the first failure taken under the lock keeps its
    // message.
    for (size_t i = next++; i < count; i = next++) {
      std::string e;
      if (work(i, e)) continue;
      std::lock_guard<std::mutex> hold(failureLock);
      if (!failed) failure = e;
      failed = true;
    }
  };
  std::vector<std::thread> threads;
  // The caller is itself one worker, so min(8, count) - 1 extra threads start: count 3 gives two
  // threads, and count 0 gives none and runs no work.
  for (size_t t = 1; t < std::min(kThreads, count); ++t) threads.emplace_back(run);
  run();
  for (auto& t : threads) t.join();
  if (failed) error = failure;
  return !failed;
}

std::vector<std::string> SplitList(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  // Example: "a, b,,\t c " split at ',' yields "a", "b" and "c".
  while (std::getline(in, part, separator)) {
    size_t b = part.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) continue;
    size_t e = part.find_last_not_of(" \t\r\n");
    parts.push_back(part.substr(b, e - b + 1));
  }
  return parts;
}

}  // namespace TqSim
