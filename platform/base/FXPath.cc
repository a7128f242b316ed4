/*
 * String-level path helpers: joining with exactly one slash, splitting at the last slash, and a
 * normal form that rejects relative paths, line breaks and "..". Only DoesPathExist touches the
 * file system.
 */
#include "platform/base/FXPath.h"

#include <sys/stat.h>

#include "platform/base/FXErrorUtil.h"

// Examples: ("/a//", "/b") gives "/a/b"; ("///", "b") gives "/b"; ("/a", "") gives "/a/"; ("",
// "x") gives "x" unchanged.
std::string FXPath::Join(const std::string& path, const std::string& component) {
  if (path.empty()) return component;
  size_t end = path.find_last_not_of('/');
  std::string head = end == std::string::npos ? "/" : path.substr(0, end + 1);
  if (component.empty()) return head.back() == '/' ? head : head + "/";
  size_t begin = component.find_first_not_of('/');
  std::string tail = begin == std::string::npos ? std::string() : component.substr(begin);
  if (head.back() != '/') head += '/';
  return head + tail;
}

CQiError FXPath::Append(CQiString& path, const char* component, int) {
  if (!component) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Null path component");
  path = Join(path.str(), component);
  return CQiError::Success();
}

CQiError FXPath::Append(std::string& path, const std::string& component, int) {
  path = Join(path, component);
  return CQiError::Success();
}

// The parent keeps its trailing slash: "/x/y" gives "/x/" and "y", "y" gives "" and "y", and "/x/"
// gives "/x/" and "".
CQiError FXPath::SplitParentPath(const char* path, CQiString& parent, CQiString& name) {
  if (!path) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Null path");
  std::string p(path);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) {
    parent = "";
    name = p;
  } else {
    parent = p.substr(0, slash + 1);
    name = p.substr(slash + 1);
  }
  return CQiError::Success();
}

// Empty and "." parts are dropped and the root stays "/". Example: "//a/./b/" gives "/a/b". An
// empty, relative or line-broken path, or any ".." part, gives "".
std::string FXPath::Normal(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find_first_of("\n\r") != std::string::npos) {
    return std::string();
  }
  std::string normal;
  size_t at = 0;
  while (at < path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::string();
    normal += "/" + part;
  }
  return normal.empty() ? "/" : normal;
}

bool FXPath::DoesPathExist(const char* path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing; a null or empty
  // path is false.
  return path && *path && lstat(path, &st) == 0;
}
