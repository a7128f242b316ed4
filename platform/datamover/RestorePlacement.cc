/*
 * Maps each restored item to its place on disk under the rules read from a job's extended options.
 * FromOptions resets the placement, chooses in-place, staged or file-system mode, and parses the
 * per-node folder list and, in place, the keyspace-to-table-id metadata. TargetOf then splits the
 * item's header path, checks every component, and hands the parts to the builder for the mode,
 * which fills an SItemTarget. After FromOptions the parsed maps are only read, so TargetOf is
 * const and may be called for any number of items.
 */
#include "platform/datamover/RestorePlacement.h"

#include <algorithm>

#include "platform/base/ExtendedOptions.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/FXPath.h"
#include "platform/base/FXString.h"

namespace TqDataMover {

namespace {

// Option names FromOptions reads; in-place mode is checked first, so it wins when both mode
// options are set.
constexpr const char* kInPlaceOption = "CassandraRestore";
constexpr const char* kDataDirectoryOption = "CassandraRestoreDataDirectory";
constexpr const char* kTableMetaOption = "CassandraMeta";
constexpr const char* kNoTruncateOption = "CassandraRestoreNoTruncate";
constexpr const char* kStagedOption = "CassandraStagedRestore";
constexpr const char* kStagingOption = "CassandraStagedRestoreStagingLoc";
// The keyspace-level component that marks a node's commit-log items rather than a keyspace.
constexpr const char* kCommitLogComponent = "#COMMITLOG#";

// Header path components: "", cluster, data centre, node, keyspace, table,
// file.
constexpr size_t kNodeLevel = 4;
// Each level is the part count of a header path ending at that level, so its component is
// parts[level - 1]: "/c/d/n/ks/t/f" splits into 7 parts, "" first, with the node at parts[3] and
// the file at parts[6].
constexpr size_t kKeyspaceLevel = 5;
constexpr size_t kTableLevel = 6;
constexpr size_t kFileLevel = 7;

// An option counts as set only when present and neither empty nor "0"; any other value sets it.
bool IsSet(const CExtendedOptions& options, const char* name) {
  std::string value;
  return options.getOption(name, value) && value != "" && value != "0";
}

// A component that stays inside the folder it is joined to.
bool SafeComponent(const std::string& part) {
  // Besides "", "." and "..", a "/" would reach into another folder; a NUL would cut the name
  // short once it is handed on as a C string.
  return !part.empty() && part != "." && part != ".." &&
         part.find_first_of("/\n\r", 0) == std::string::npos &&
         part.find('\0') == std::string::npos;
}

// Every refusal is error 87, naming the offending path and then the reason.
CQiError Refuse(const char* what, const std::string& path) {
  return FXErrorUtil::ErrorWin32(FXLOC, 87, "Refusing to restore %s: %s", path.c_str(), what);
}

std::string Under(const std::string& folder, const std::string& relative) {
  return FXPath::Join(folder, relative);
}

}  // namespace

// Entries are split at "##" and each at its first ":", so a path may hold colons: "n1:/a##n2:/b:c"
// gives n1 -> "/a" and n2 -> "/b:c". Empty entries, such as after a trailing "##", are skipped,
// and a later entry for a node replaces an earlier one. An empty path is accepted here;
// FromOptions refuses it as not absolute.
CQiError CRestorePlacement::ParseNodePathList(const std::string& text,
                                              std::map<std::string, std::string>& paths) {
  paths.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("##", start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    // At the last entry end is text.size(), so start passes the end and the loop stops.
    start = end + 2;
    if (entry.empty()) continue;
    const size_t colon = entry.find(':');
    if (colon == std::string::npos || colon == 0) {
      return FXErrorUtil::ErrorWin32(FXLOC, 87, "Node path entry [%s] names no node and path",
                                     entry.c_str());
    }
    paths[entry.substr(0, colon)] = entry.substr(colon + 1);
  }
  return CQiError::Success();
}

// "~KEYSPACE~ks~BEGIN~~TABLEMETA~t~TABLEID~ab-12" gives ks -> t -> "ab-12". The text must consist
// only of these markers in this order; any other text at the cursor, including a table before any
// keyspace, is an error.
CQiError CRestorePlacement::ParseTableMeta(
    const std::string& text, std::map<std::string, std::map<std::string, std::string>>& meta) {
  static const std::string kKeyspace = "~KEYSPACE~", kBegin = "~BEGIN~", kTable = "~TABLEMETA~",
                           kId = "~TABLEID~";
  meta.clear();
  size_t at = 0;
  std::map<std::string, std::string>* keyspace = nullptr;
  while (at < text.size()) {
    if (text.compare(at, kKeyspace.size(), kKeyspace) == 0) {
      at += kKeyspace.size();
      size_t begin = text.find(kBegin, at);
      if (begin == std::string::npos) {
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Table metadata: keyspace without ~BEGIN~");
      }
      // A repeated keyspace reuses its map and adds to it; the pointer stays valid because
      // inserting into a std::map does not move its elements.
      keyspace = &meta[text.substr(at, begin - at)];
      at = begin + kBegin.size();
    } else if (text.compare(at, kTable.size(), kTable) == 0 && keyspace != nullptr) {
      at += kTable.size();
      size_t id = text.find(kId, at);
      if (id == std::string::npos) {
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Table metadata: table without ~TABLEID~");
      }
      const std::string table = text.substr(at, id - at);
      at = id + kId.size();
      // A table id runs to the next "~" or to the end, so it cannot hold "~".
      size_t next = text.find('~', at);
      if (next == std::string::npos) next = text.size();
      (*keyspace)[table] = text.substr(at, next - at);
      at = next;
    } else {
      return FXErrorUtil::ErrorWin32(FXLOC, 87, "Table metadata not readable at offset %zu", at);
    }
  }
  return CQiError::Success();
}

// Mode and folders start from a fresh placement, so nothing from an earlier call survives. A
// missing node option parses as an empty map, and every node is then refused by the target
// builders. File-system mode reads no folder list, so the absolute-path check has nothing to
// check.
CQiError CRestorePlacement::FromOptions(const std::string& extendedOptions,
                                        const std::string& destination,
                                        CRestorePlacement& placement) {
  CExtendedOptions options(extendedOptions);
  placement = CRestorePlacement();
  placement.destination_ = destination;
  std::string value;
  if (IsSet(options, kInPlaceOption)) {
    placement.mode_ = kInPlace;
    placement.keepsIdentical_ = IsSet(options, kNoTruncateOption);
    options.getOption(kDataDirectoryOption, value);
    CQiError error = ParseNodePathList(value, placement.folderByNode_);
    if (error.IsError()) return error.Push(FXLOC);
    // Cleared so that only the table-metadata option's own text, if any, reaches ParseTableMeta.
    value.clear();
    options.getOption(kTableMetaOption, value);
    error = ParseTableMeta(value, placement.tableIds_);
    if (error.IsError()) return error.Push(FXLOC);
  } else if (IsSet(options, kStagedOption)) {
    placement.mode_ = kStaged;
    options.getOption(kStagingOption, value);
    CQiError error = ParseNodePathList(value, placement.folderByNode_);
    if (error.IsError()) return error.Push(FXLOC);
  }
  // A relative folder would place items relative to the process's working directory.
  for (const auto& folder : placement.folderByNode_) {
    if (folder.second.empty() || folder.second[0] != '/') {
      return FXErrorUtil::ErrorWin32(FXLOC, 87,
                                     "The folder of node %s is not an absolute path: [%s]",
                                     folder.first.c_str(), folder.second.c_str());
    }
  }
  return CQiError::Success();
}

// File-system mode goes by the source path alone; the others by the header path, which must begin
// with "/". Every component is checked before any is used, so "//" or a trailing "/" is refused. A
// path of fewer than 5 parts (cluster, data centre or node) leaves the target kNothing, and more
// than 7 parts is refused for every mode.
CQiError CRestorePlacement::TargetOf(const std::string& headerPath, const std::string& sourcePath,
                                     bool isDirectory, SItemTarget& target) const {
  target = SItemTarget();
  if (mode_ == kFileSystem) return FileSystemTarget(sourcePath, isDirectory, target);
  std::vector<std::string> parts;
  FXString::Split(headerPath, "/", parts, FXString::kKeepEmpty);
  if (parts.size() < 2 || !parts[0].empty()) return Refuse("not an index path", headerPath);
  for (size_t i = 1; i < parts.size(); ++i) {
    if (!SafeComponent(parts[i])) return Refuse("a path component is not a plain name", headerPath);
  }
  if (parts.size() < kKeyspaceLevel) return CQiError::Success();  // nothing to place
  if (parts.size() > kFileLevel) return Refuse("deeper than a table file", headerPath);
  CQiError error = mode_ == kInPlace ? InPlaceTarget(parts, isDirectory, target)
                                     : StagedTarget(parts, isDirectory, target);
  if (error.IsError()) return error.Push(FXLOC);
  return CQiError::Success();
}

// With node n's data directory "/d" and table t's id "ab-12", "/c/dc/n/ks/t/f" goes to
// "/d/ks/t-ab12/f", "/c/dc/n/ks/t" to the folder "/d/ks/t-ab12" and "/c/dc/n/ks" to "/d/ks". The
// keyspace must be in the metadata even for its own folder item.
CQiError CRestorePlacement::InPlaceTarget(const std::vector<std::string>& parts, bool isDirectory,
                                          SItemTarget& target) const {
  const std::string& node = parts[kNodeLevel - 1];
  const std::string& keyspace = parts[kKeyspaceLevel - 1];
  auto folder = folderByNode_.find(node);
  if (folder == folderByNode_.end()) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "Node %s has no data directory in %s", node.c_str(),
                                   kDataDirectoryOption);
  }
  if (keyspace == kCommitLogComponent) {
    return FXErrorUtil::ErrorWin32(
        FXLOC, 87, "Commit log items of node %s are not restored in place", node.c_str());
  }
  auto tables = tableIds_.find(keyspace);
  if (tables == tableIds_.end()) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "Keyspace %s is not in %s", keyspace.c_str(),
                                   kTableMetaOption);
  }
  target.root = folder->second;
  std::string path = Under(folder->second, keyspace);
  if (parts.size() == kKeyspaceLevel) {
    target.kind = SItemTarget::kDirectory;
    target.path = path;
    return CQiError::Success();
  }
  const std::string& table = parts[kTableLevel - 1];
  auto id = tables->second.find(table);
  if (id == tables->second.end()) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "Table %s.%s is not in %s", keyspace.c_str(),
                                   table.c_str(), kTableMetaOption);
  }
  std::string tableId = id->second;
  // Dashes are dropped as in Cassandra's folder names: "ab-12" becomes "ab12".
  tableId.erase(std::remove(tableId.begin(), tableId.end(), '-'), tableId.end());
  // The id comes from the options, so the joined folder name is checked like any header component.
  if (!SafeComponent(table + "-" + tableId)) {
    return Refuse("the table id is not a plain name", tableId);
  }
  path = Under(path, table + "-" + tableId);
  if (parts.size() == kTableLevel) {
    target.kind = SItemTarget::kDirectory;
    target.path = path;
    return CQiError::Success();
  }
  // Only files may lie inside a table folder; nested folders are refused.
  if (isDirectory) return Refuse("a folder inside a table folder", parts.back());
  target.kind = SItemTarget::kFile;
  target.path = Under(path, parts.back());
  // Only table files carry the keyspace, which is what the journal notes for their folder.
  target.tableFile = true;
  target.keyspace = keyspace;
  return CQiError::Success();
}

// Keyspaces and tables are not checked against metadata here. A commit-log segment sits at table
// depth: "/c/dc/n/#COMMITLOG#/seg" goes to "<staging>/n/#COMMITLOG#/seg", while "/c/dc/n/ks/t/f"
// goes to "<staging>/n/ks/t/f".
CQiError CRestorePlacement::StagedTarget(const std::vector<std::string>& parts, bool isDirectory,
                                         SItemTarget& target) const {
  const std::string& node = parts[kNodeLevel - 1];
  auto folder = folderByNode_.find(node);
  if (folder == folderByNode_.end()) {
    return FXErrorUtil::ErrorWin32(FXLOC, 87, "Node %s has no staging folder in %s", node.c_str(),
                                   kStagingOption);
  }
  target.root = folder->second;
  std::string path = folder->second;
  const bool commitLog = parts[kKeyspaceLevel - 1] == kCommitLogComponent;
  const size_t last = commitLog ? kTableLevel : kFileLevel;
  // Paths deeper than a file were refused in TargetOf, so this refuses only a commit log with a
  // 7th part.
  if (parts.size() > last) return Refuse("deeper than a commit log", parts.back());
  // Tables and commit logs are staged below a folder of their node: nodes
  // that share one staging folder (on one machine, or several sources
  // mapped onto one target) keep their files apart, a load of one node's
  // table folder never takes, or removes, another node's files, and one
  // node's segment never takes the place of another's of the same name.
  path = Under(path, node);
  // Copies the header components from the keyspace level on, node already joined.
  for (size_t i = kKeyspaceLevel - 1; i < parts.size(); ++i) path = Under(path, parts[i]);
  target.path = path;
  // Shallower items are folders: a keyspace, a table, or the commit-log folder itself.
  if (parts.size() < last) {
    target.kind = SItemTarget::kDirectory;
    return CQiError::Success();
  }
  // An item at file depth that is a folder is refused.
  if (isDirectory) return Refuse("a folder where a file belongs", parts.back());
  target.kind = SItemTarget::kFile;
  target.tableFile = !commitLog;
  target.commitLog = commitLog;
  return CQiError::Success();
}

// "/a/b/" with destination "/r" goes to "/r/a/b"; with no destination it goes to "/a/b". Only a
// final empty component is skipped; an inner one, as in "/a//b", is refused.
CQiError CRestorePlacement::FileSystemTarget(const std::string& sourcePath, bool isDirectory,
                                             SItemTarget& target) const {
  if (sourcePath.empty() || sourcePath[0] != '/') {
    return Refuse("the source path is not absolute", sourcePath);
  }
  std::vector<std::string> parts;
  FXString::Split(sourcePath, "/", parts, FXString::kKeepEmpty);
  std::string relative;
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].empty() && i + 1 == parts.size()) break;  // a final "/"
    if (!SafeComponent(parts[i])) {
      return Refuse("a path component is not a plain name", sourcePath);
    }
    relative += (relative.empty() ? "" : "/") + parts[i];
  }
  target.root = destination_.empty() ? "/" : destination_;
  target.path = Under(target.root, relative);
  target.kind = isDirectory ? SItemTarget::kDirectory : SItemTarget::kFile;
  return CQiError::Success();
}

}  // namespace TqDataMover
