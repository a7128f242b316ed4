#include "platform/index/HeldItems.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Items of a table folder's walk come in their thousands: a block holds a
// couple of thousand. Blocks are mapped from the system, not taken from the
// heap: only the pages written take memory, and a block given back goes
// back to the system at once, where a heap (one per thread that walks)
// would keep the room of its largest folder for good.
constexpr size_t kBlock = 256 * 1024;
// How many of the newest kept folders a path's folder is looked for among.
constexpr size_t kFoldersLookedAt = 16;

// Numbers as base-128 varints (signed ones zigzagged), texts as their
// length and bytes, flags as one byte.
void PutNumber(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

void PutSigned(std::string& out, int64_t value) {
  PutNumber(out, (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
}

void PutText(std::string& out, std::string_view text) {
  PutNumber(out, text.size());
  out.append(text.data(), text.size());
}

void PutFlag(std::string& out, bool flag) { out += flag ? '\1' : '\0'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A SHA-256 in lower-case hex as its 32 bytes (after a byte 1); any other
// text as it is (after a byte 0).
void PutDigest(std::string& out, const std::string& digest) {
  bool hex = digest.size() == 64;
  for (size_t i = 0; hex && i < digest.size(); ++i) hex = HexValue(digest[i]) >= 0;
  if (!hex) {
    PutFlag(out, false);
    PutText(out, digest);
    return;
  }
  PutFlag(out, true);
  for (size_t i = 0; i < digest.size(); i += 2) {
    out += static_cast<char>(HexValue(digest[i]) * 16 + HexValue(digest[i + 1]));
  }
}

class CUnpacker {
 public:
  explicit CUnpacker(const char* at) : at_(at) {}

  uint64_t Number() {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(*at_++);
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if (byte < 0x80) return value;
    }
  }
  int64_t Signed() {
    const uint64_t value = Number();
    return static_cast<int64_t>((value >> 1) ^ (~(value & 1) + 1));
  }
  std::string_view Text() {
    const size_t length = Number();
    const std::string_view text(at_, length);
    at_ += length;
    return text;
  }
  void Text(std::string& into) {
    const std::string_view text = Text();
    into.assign(text.data(), text.size());
  }
  void Digest(std::string& into) {
    if (!Flag()) {
      Text(into);
      return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    into.resize(64);
    for (size_t i = 0; i < 32; ++i) {
      const auto byte = static_cast<unsigned char>(*at_++);
      into[2 * i] = kHex[byte >> 4];
      into[2 * i + 1] = kHex[byte & 0xf];
    }
  }
  // A path packed by CHeldItems::PutPath, its folder one of `folders`.
  void Path(const std::vector<std::string_view>& folders, std::string& into) {
    const size_t folder = Number();
    const std::string_view rest = Text();
    if (folder == 0) {
      into.assign(rest.data(), rest.size());
      return;
    }
    const std::string_view kept = folders[folder - 1];
    into.reserve(kept.size() + 1 + rest.size());
    into.assign(kept.data(), kept.size());
    into += '/';
    into.append(rest.data(), rest.size());
  }
  bool Flag() { return *at_++ != '\0'; }

 private:
  const char* at_;
};

}  // namespace

CHeldItems::~CHeldItems() { Unmap(0); }

void CHeldItems::Unmap(size_t from) {
  for (size_t i = from; i < blocks_.size(); ++i) munmap(blocks_[i].data, blocks_[i].size);
  blocks_.resize(std::min(from, blocks_.size()));
}

char* CHeldItems::Room(size_t length) {
  if (blocks_.empty() || blocks_.back().size - used_ < length) {
    // A block is used from its start; one item larger than a block gets
    // a block of its own.
    const size_t page = 4096;
    const size_t size = std::max(kBlock, (length + page - 1) / page * page);
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    blocks_.push_back({static_cast<char*>(data), size});
    used_ = 0;
  }
  char* room = blocks_.back().data + used_;
  used_ += length;
  return room;
}

CHeldItems::Handle CHeldItems::Add(const SStoredItem& item) {
  std::string& out = packed_;
  out.clear();
  // What a copy must agree on comes first, as one run of bytes.
  std::string& bytes = bytes_;
  bytes.clear();
  PutFlag(bytes, item.complete);
  if (!item.complete) PutNumber(bytes, ++incomplete_);
  PutNumber(bytes, item.size);
  PutNumber(bytes, item.pieces.size());
  for (const SFileRecord& piece : item.pieces) {
    PutNumber(bytes, piece.pieceLength);
    PutDigest(bytes, piece.sha256);
  }
  PutText(out, bytes);
  PutSigned(out, item.jobId);
  PutPath(out, item.headerPath);
  PutPath(out, item.storedPath);
  PutPath(out, item.sourcePath);
  PutFlag(out, item.isDirectory);
  PutSigned(out, item.backupTime);
  PutFlag(out, item.complete);
  PutText(out, item.problem);
  for (const SFileRecord& piece : item.pieces) {
    PutSigned(out, piece.recordId);
    PutSigned(out, piece.jobId);
    PutSigned(out, piece.archiveFileId);
    PutPath(out, piece.headerPath);
    PutPath(out, piece.sourcePath);
    PutText(out, piece.objectGuid);
    PutFlag(out, piece.isDirectory);
    PutFlag(out, piece.hasFileType);
    PutSigned(out, piece.fileType);
    PutNumber(out, piece.itemFlags);
    PutNumber(out, piece.objectFlags);
    PutNumber(out, piece.fileSize);
    PutNumber(out, piece.pieceOffset);
    PutSigned(out, piece.modifyTime);
    PutNumber(out, piece.mode);
    PutText(out, piece.metadata);
    PutText(out, piece.content);
    PutFlag(out, piece.packed);
    PutNumber(out, piece.contentOffset);
    PutSigned(out, piece.backupTime);
  }
  char* room = Room(out.size());
  std::memcpy(room, out.data(), out.size());
  return room;
}

std::string_view CHeldItems::Bytes(Handle handle) { return CUnpacker(handle).Text(); }

void CHeldItems::PutPath(std::string& out, std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    PutNumber(out, 0);
    PutText(out, path);
    return;
  }
  const std::string_view folder = path.substr(0, slash);
  // The items of a table folder share a few folders: those of their header
  // paths and of the paths they were read from.
  size_t found = folders_.size();
  for (size_t i = folders_.size(); i-- > 0 && folders_.size() - i <= kFoldersLookedAt;) {
    if (folders_[i] == folder) {
      found = i;
      break;
    }
  }
  if (found == folders_.size()) folders_.push_back(Keep(folder));
  PutNumber(out, found + 1);
  PutText(out, path.substr(slash + 1));
}

void CHeldItems::Get(Handle handle, SStoredItem& item) const {
  CUnpacker bytes(Bytes(handle).data());
  if (!bytes.Flag()) bytes.Number();  // which incomplete item
  CUnpacker in(handle);
  in.Text();  // the bytes, read through `bytes`
  item.size = bytes.Number();
  item.pieces.resize(bytes.Number());
  for (SFileRecord& piece : item.pieces) {
    piece.pieceLength = bytes.Number();
    bytes.Digest(piece.sha256);
  }
  item.jobId = in.Signed();
  in.Path(folders_, item.headerPath);
  in.Path(folders_, item.storedPath);
  in.Path(folders_, item.sourcePath);
  item.isDirectory = in.Flag();
  item.backupTime = in.Signed();
  item.complete = in.Flag();
  in.Text(item.problem);
  for (SFileRecord& piece : item.pieces) {
    piece.recordId = in.Signed();
    piece.jobId = in.Signed();
    piece.archiveFileId = in.Signed();
    in.Path(folders_, piece.headerPath);
    in.Path(folders_, piece.sourcePath);
    in.Text(piece.objectGuid);
    piece.isDirectory = in.Flag();
    piece.hasFileType = in.Flag();
    piece.fileType = in.Signed();
    piece.itemFlags = in.Number();
    piece.objectFlags = static_cast<uint32_t>(in.Number());
    piece.fileSize = in.Number();
    piece.pieceOffset = in.Number();
    piece.modifyTime = in.Signed();
    piece.mode = static_cast<uint32_t>(in.Number());
    in.Text(piece.metadata);
    in.Text(piece.content);
    piece.packed = in.Flag();
    piece.contentOffset = in.Number();
    piece.backupTime = in.Signed();
  }
}

std::string_view CHeldItems::Name(Handle handle) {
  CUnpacker in(handle);
  in.Text();
  in.Signed();
  in.Number();
  return in.Text();
}

std::string_view CHeldItems::Keep(std::string_view text) {
  char* room = Room(text.size());
  std::memcpy(room, text.data(), text.size());
  return std::string_view(room, text.size());
}

void CHeldItems::Clear() {
  // The first block is kept when it is of the usual size (its pages
  // written stay, ready for the next items).
  Unmap(!blocks_.empty() && blocks_.front().size == kBlock ? 1 : 0);
  used_ = 0;
  folders_.clear();
}
