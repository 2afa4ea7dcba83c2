#include "applog/applog.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

#include "files/files.h"

namespace karvex::applog {

namespace {

constexpr std::string_view kLogName = "karvex.log";
constexpr std::string_view kOlderLogName = "sorvak.log";
constexpr std::string_view kCrashName = "karvex-crash.log";

void writeFd(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a log that cannot be written is dropped, never reported
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

struct LocalTime {
  std::tm tm{};
  long micros = 0;
};

LocalTime localNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  LocalTime t;
  ::localtime_r(&ts.tv_sec, &t.tm);
  t.micros = ts.tv_nsec / 1000;
  return t;
}

// "21:04:05.123": the milliseconds are cut, not rounded.
std::string clockStamp(const LocalTime& t) {
  return fmt::format("{:02}:{:02}:{:02}.{:03}", t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.micros / 1000);
}

// "2024/05/01 21:04:05.123456", the standard logger's head.
std::string stdStamp(const LocalTime& t) {
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:06}", t.tm.tm_year + 1900, t.tm.tm_mon + 1, t.tm.tm_mday,
                     t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.micros);
}

// "2024-05-01T21:04:05+02:00", or with "Z" when local time is UTC.
std::string rfc3339(const LocalTime& t) {
  auto date = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.tm.tm_year + 1900, t.tm.tm_mon + 1, t.tm.tm_mday,
                          t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec);
  long off = t.tm.tm_gmtoff;
  if (off == 0) return date + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}{}{:02}:{:02}", date, sign, off / 3600, (off % 3600) / 60);
}

std::string_view trimLineEnds(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool exists(const std::string& path, struct stat* st = nullptr) {
  struct stat local {};
  return ::stat(path.c_str(), st ? st : &local) == 0;
}

bool missing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

int openAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// An oversized log from earlier runs moves to the ".1" name, replacing the
// previous one; when it cannot be moved it is dropped so the run starts small.
void rotate(const std::string& path) {
  struct stat st {};
  if (!exists(path, &st) || st.st_size <= kRotateAbove) return;
  std::string old = path + ".1";
  ::unlink(old.c_str());
  if (::rename(path.c_str(), old.c_str()) != 0) ::unlink(path.c_str());
}

}  // namespace

Log::Log(int errFd, bool routeCrashes) : errFd_(errFd), routeCrashes_(routeCrashes) {}

Log::~Log() {
  if (fileFd_ >= 0) ::close(fileFd_);
  if (crashFd_ >= 0 && !routeCrashes_) ::close(crashFd_);
}

Result<std::string> Log::Init(std::string_view dataDir) {
  std::lock_guard lock(mu_);
  if (fileFd_ >= 0) return path_;
  if (dataDir.empty()) return Fail("empty data dir");
  std::string dir(dataDir);
  if (auto st = files::MkdirAll(dir, 0755); !st) return std::unexpected(st.error());

  std::string path = dir + "/" + std::string(kLogName);
  std::string older = dir + "/" + std::string(kOlderLogName);
  if (missing(path) && exists(older)) ::rename(older.c_str(), path.c_str());
  rotate(path);

  int fd = openAppend(path);
  if (fd < 0) return std::unexpected(files::PathError("open", path, errno));

  int crash = openAppend(dir + "/" + std::string(kCrashName));
  if (crash >= 0) {
    crashFd_ = crash;
    if (routeCrashes_) RouteCrashOutput(crash);
  }

  fileFd_ = fd;
  path_ = path;
  writeFd(fileFd_, fmt::format("\n────── Karvex start {} ──────\n", rfc3339(localNow())));
  return path_;
}

void Log::writeAll(std::string_view line) {
  if (fileFd_ >= 0) writeFd(fileFd_, line);
  writeFd(errFd_, line);
}

void Log::Print(std::string_view message) {
  std::lock_guard lock(mu_);
  writeAll(fmt::format("{} {}\n", clockStamp(localNow()), trimLineEnds(message)));
}

void Log::StdLog(std::string_view message) {
  std::lock_guard lock(mu_);
  // Like the standard logger, add a line feed only when the message lacks one.
  std::string line = fmt::format("{} {}", stdStamp(localNow()), message);
  if (line.back() != '\n') line.push_back('\n');
  writeAll(line);
}

std::string Log::Path() const {
  std::lock_guard lock(mu_);
  return path_;
}

namespace {

// Never destroyed: threads may still log while the process exits, and the
// crash output must stay open to the very end.
Log& processLog() {
  static Log* log = new Log(STDERR_FILENO, /*routeCrashes=*/true);
  return *log;
}

}  // namespace

Result<std::string> Init(std::string_view dataDir) { return processLog().Init(dataDir); }
void Print(std::string_view message) { processLog().Print(message); }
std::string Path() { return processLog().Path(); }
void StdLog(std::string_view message) { processLog().StdLog(message); }

}  // namespace karvex::applog
