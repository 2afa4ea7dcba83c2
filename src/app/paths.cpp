#include "app/paths.h"

#include <cerrno>
#include <cstdlib>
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

// A program under a "usr" tree (/usr/bin, /usr/local/bin, or such a tree
// unpacked elsewhere) is a system installation: its folder is the system's,
// even where the user could write to it, as root can.
bool isSystemInstall(const fs::path& exeDir) {
  for (const auto& part : clean(exeDir)) {
    if (part == "usr") return true;
  }
  return false;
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
  return chooseDataDir(dataDirFacts(fs::path(*exe).parent_path().string()));
}

DataDirFacts dataDirFacts(const std::string& exeDir) {
  DataDirFacts f;
  f.exeDir = exeDir;
  std::error_code ec;
  f.dataExists = fs::is_directory(fs::path(exeDir) / "data", ec);
  f.exeDirWritable = ::access(exeDir.c_str(), W_OK) == 0;
  if (const char* xdg = std::getenv("XDG_DATA_HOME")) f.xdgDataHome = xdg;
  if (const char* home = std::getenv("HOME")) f.home = home;
  return f;
}

std::string chooseDataDir(const DataDirFacts& f) {
  fs::path portable = fs::path(f.exeDir) / "data";
  if (f.dataExists) return portable.string();
  if (f.exeDirWritable && !isSystemInstall(f.exeDir)) return portable.string();
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (isAbsolute(f.xdgDataHome)) return (clean(f.xdgDataHome) / "karvex").string();
  if (isAbsolute(f.home)) return (clean(f.home) / ".local" / "share" / "karvex").string();
  return portable.string();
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
