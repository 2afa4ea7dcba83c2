#include "app/paths.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "core/applog/applog.h"
#include "base/text.h"
#include "core/files/files.h"

namespace karvex::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

bool isAbsolute(std::string_view p) { return !p.empty() && p.front() == '/'; }

// A clean form of a path without a trailing separator ("/a/b/../c/" -> "/a/c").
fs::path clean(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

}  // namespace

Result<std::string> executablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return std::unexpected(files::PathError("readlink", "/proc/self/exe", errno));
  buf.resize(static_cast<size_t>(n));
  // A program replaced on disk while running (an update) is reported with
  // this suffix; its folder is still the installation's.
  if (buf.ends_with(kDeletedSuffix)) buf.resize(buf.size() - kDeletedSuffix.size());
  return buf;
}

std::string appDir() {
  auto exe = executablePath();
  if (!exe) return {};
  return fs::path(*exe).parent_path().string();
}

Result<std::string> userDataDir() {
  auto exe = executablePath();
  if (!exe) return FailWrap("cannot locate executable", exe.error());
  return (fs::path(*exe).parent_path() / "data").string();
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string portablePath(std::string_view path) { return portablePathFrom(appDir(), path); }

std::string portablePathFrom(const std::string& programDir, std::string_view path) {
  std::string trimmed = Trimmed(path);
  if (trimmed.empty() || programDir.empty() || !isAbsolute(trimmed)) return trimmed;
  std::string rel = clean(trimmed).lexically_relative(clean(programDir)).string();
  if (rel.empty() || rel.starts_with("..")) return trimmed;  // outside the installation
  return rel;
}

std::string resolvePath(const std::string& baseDir, std::string_view stored) {
  return resolvePathFrom(appDir(), baseDir, stored);
}

std::string resolvePathFrom(const std::string& programDir, const std::string& baseDir, std::string_view stored) {
  std::string path = Trimmed(stored);
  if (path.empty()) return {};
  if (isAbsolute(path)) {
    if (fileExists(path) || baseDir.empty()) return path;
    std::string moved = (fs::path(baseDir) / clean(path).filename()).string();
    if (!fileExists(moved)) return path;
    applog::Printf("path: {} not found — using {} from this install (folder moved?)", Quote(path), Quote(moved));
    return moved;
  }
  if (programDir.empty()) return path;
  return clean(fs::path(programDir) / path).string();
}

}  // namespace karvex::app
