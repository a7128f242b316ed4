#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/index/ArchiveStore.h"
#include "platform/index/IndexCatalogTypes.h"

namespace storetest {

// Overwrites the first bytes of one stored piece with `bytes` (no more than
// the piece holds), where the piece lies: at its offset in a pack, which the
// other pieces there share, or at the start of a file of its own, which is
// also cut to `bytes`. Returns false when the content file cannot be written.
inline bool DamageStoredPiece(const std::string& storeRoot, const SFileRecord& piece,
                              const std::string& bytes = "damaged") {
  const std::string path = storeRoot + "/" + piece.content;
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | (piece.packed ? 0 : O_TRUNC));
  if (fd < 0) return false;
  const size_t length =
      piece.packed ? std::min<size_t>(bytes.size(), piece.pieceLength) : bytes.size();
  const bool written = pwrite(fd, bytes.data(), length, static_cast<off_t>(piece.contentOffset)) ==
                       static_cast<ssize_t>(length);
  close(fd);
  return written;
}

// Flips the bits of the piece's first byte where it lies.
inline bool FlipStoredByte(const std::string& storeRoot, const SFileRecord& piece) {
  const std::string path = storeRoot + "/" + piece.content;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  char byte = 0;
  const off_t at = static_cast<off_t>(piece.contentOffset);
  bool done = pread(fd, &byte, 1, at) == 1;
  byte = static_cast<char>(byte ^ 0x55);
  done = done && pwrite(fd, &byte, 1, at) == 1;
  close(fd);
  return done;
}

}  // namespace storetest
