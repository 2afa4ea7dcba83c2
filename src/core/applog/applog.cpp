#include "core/applog/applog.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/files/files.h"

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

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool missing(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// moveAside moves a log to the ".1" name, replacing the previous one; when it
// cannot be moved it is removed, so the run starts small. Only the name is
// moved: a link stays a link and what it points to is left alone.
void moveAside(const std::string& path) {
  std::string old = path + ".1";
  ::unlink(old.c_str());
  if (::rename(path.c_str(), old.c_str()) != 0) ::unlink(path.c_str());
}

// An oversized log from earlier runs, or anything at the log's name that is
// no plain file (a link planted to make the program write elsewhere), is
// moved aside.
void rotate(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISREG(st.st_mode) || st.st_size > kRotateAbove) moveAside(path);
}

// openPlain opens a log file at its end, creating it when missing, and never
// through a link or onto anything but a plain file: what is found there
// instead is moved aside and the open tried once more. Gives -1 with errno.
int openPlain(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_NONBLOCK keeps a planted pipe from stalling the open; plain files
    // ignore it.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0 && errno != ELOOP && errno != ENXIO) return -1;
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    if (fd >= 0) ::close(fd);
    moveAside(path);
  }
  errno = ELOOP;
  return -1;
}

long long fileSize(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

std::string repeatedLine(std::string_view message, long long repeats) {
  return fmt::format("{} … (repeated {} times)", message, repeats);
}

// The shape of a message keeps this many bytes: what follows its start
// rarely tells two kinds of line apart, and a peer's long text cannot make
// one source many.
constexpr std::size_t kShapeBytes = 96;
// An area is found among the first bytes of a message.
constexpr std::size_t kAreaScanBytes = 40;

constexpr std::string_view kCutMark = "… (";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// shapeOf keeps a message's fixed words: a quoted text (escapes inside it
// honoured) becomes "…" in its quotes and a word holding a digit "#", so
// "rx 27 bytes from 127.0.0.1:5000" and "rx 9 bytes from 127.0.0.1:6000"
// have one shape.
std::string shapeOf(std::string_view s, std::size_t maxBytes) {
  std::string out;
  for (std::size_t i = 0; i < s.size() && out.size() < maxBytes;) {
    if (s[i] == '"') {
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
      out += "\"…\"";
      i = j + 1;
      // A quoted text that was cut tells its length after it: part of the text.
      if (i < s.size() && s.substr(i).starts_with(kCutMark)) {
        const auto close = s.find(')', i);
        i = close == std::string_view::npos ? s.size() : close + 1;
      }
    } else if (isAlnum(s[i])) {
      std::size_t j = i;
      bool digit = false;
      for (; j < s.size() && isAlnum(s[j]); ++j) digit = digit || isDigit(s[j]);
      if (digit) {
        out.push_back('#');
      } else {
        out.append(s.substr(i, j - i));
      }
      i = j;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

std::string_view cutLine(std::string_view s) {
  if (s.size() <= kLineBytes) return s;
  std::size_t cut = kLineBytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

// oneLine is a message as the log writes it.
std::string oneLine(std::string_view message) {
  std::string line = OneLineText(trimLineEnds(message));
  if (line.size() > kLineBytes) line = fmt::format("{}… ({} bytes)", cutLine(line), line.size());
  return line;
}

using TimePoint = std::chrono::steady_clock::time_point;

void refill(double& tokens, TimePoint& refilled, TimePoint now, double burst, double perSecond) {
  const double seconds = std::chrono::duration<double>(now - refilled).count();
  if (seconds > 0) tokens = std::min(burst, tokens + seconds * perSecond);
  refilled = now;
}

}  // namespace

std::string SourceOf(std::string_view message) { return shapeOf(message, kShapeBytes); }

std::string AreaOf(std::string_view message) {
  std::string_view head = message.substr(0, kAreaScanBytes);
  head = head.substr(0, head.find('"'));
  const auto end = head.rfind(": ");
  return end == std::string_view::npos ? std::string() : shapeOf(head.substr(0, end), kAreaScanBytes);
}

namespace {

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

  int fd = openPlain(path);
  if (fd < 0) return std::unexpected(files::PathError("open", path, errno));

  int crash = openPlain(dir + "/" + std::string(kCrashName));
  if (crash >= 0) {
    crashFd_ = crash;
    if (routeCrashes_) RouteCrashOutput(crash);
  }

  fileFd_ = fd;
  fileSize_ = fileSize(fd);
  path_ = path;
  const std::string banner = fmt::format("\n────── Karvex start {} ──────\n", rfc3339(localNow()));
  writeFd(fileFd_, banner);
  fileSize_ += static_cast<long long>(banner.size());
  return path_;
}

void Log::writeAll(std::string_view line) {
  if (fileFd_ >= 0) {
    writeFd(fileFd_, line);
    fileSize_ += static_cast<long long>(line.size());
    if (fileSize_ > kRotateAbove) rotateWhileRunning();
  }
  writeFd(errFd_, line);
}

// rotateWhileRunning applies the start-up rule as soon as the log passes it:
// the full log becomes the ".1" file and a new one is opened.
void Log::rotateWhileRunning() {
  if (::rename(path_.c_str(), (path_ + ".1").c_str()) != 0) {
    // Left in place it would grow without end: start it over instead.
    if (::ftruncate(fileFd_, 0) == 0) fileSize_ = 0;
    return;
  }
  ::close(fileFd_);
  fileFd_ = openPlain(path_);
  fileSize_ = fileFd_ >= 0 ? fileSize(fileFd_) : 0;
}

void Log::writeStamped(std::string_view message) {
  writeAll(fmt::format("{} {}\n", clockStamp(localNow()), message));
}

void Log::reportRepeats(std::chrono::steady_clock::time_point now) {
  for (auto it = recent_.begin(); it != recent_.end();) {
    if (now - it->since < std::chrono::seconds(1)) {
      ++it;
    } else if (it->repeats == 0) {
      it = recent_.erase(it);  // not seen again within its second
    } else {
      writeStamped(repeatedLine(it->message, it->repeats));
      it->repeats = 0;
      it->since = now;
      ++it;
    }
  }
}

namespace {

// budgetOf finds or starts the budget of a name, refilled to now; nullptr
// when the table is full of budgets still in use.
template <class Budgets>
auto* budgetOf(Budgets& budgets, std::string name, std::size_t cap, double burst, double perSecond, TimePoint now) {
  auto it = budgets.find(name);
  if (it == budgets.end()) {
    if (budgets.size() >= cap) {
      // Budgets at rest (full again, nothing left to tell) make room.
      for (auto at = budgets.begin(); at != budgets.end();) {
        auto& b = at->second;
        refill(b.tokens, b.refilled, now, burst, perSecond);
        at = b.leftOut == 0 && b.tokens >= burst ? budgets.erase(at) : std::next(at);
      }
      if (budgets.size() >= cap) return static_cast<typename Budgets::mapped_type*>(nullptr);
    }
    it = budgets.emplace(std::move(name), typename Budgets::mapped_type{burst, now}).first;
  }
  refill(it->second.tokens, it->second.refilled, now, burst, perSecond);
  return &it->second;
}

}  // namespace

bool Log::admit(const std::string& line, TimePoint now) {
  Budget* area = budgetOf(areas_, AreaOf(line), kWatchedAreas, kAreaBurst, kAreaLinesPerSecond, now);
  Budget* source = budgetOf(sources_, SourceOf(line), kWatchedSources, kSourceBurst, kSourceLinesPerSecond, now);
  const bool sourceOver = source && source->tokens < 1;
  const bool areaOver = area && area->tokens < 1;
  if (!sourceOver && !areaOver) {
    if (source) source->tokens -= 1;
    if (area) area->tokens -= 1;
    return true;
  }
  // The lines are told under the source that ran out, else under its area.
  Budget& b = sourceOver ? *source : *area;
  if (b.leftOut++ == 0) {
    b.leftOutSince = now;
    ++withLeftOut_;
  }
  b.sample = ClipPeer(line);
  return false;
}

void Log::reportLeftOut(TimePoint now) {
  if (withLeftOut_ == 0) return;
  reportLeftOut(sources_, false, now);
  reportLeftOut(areas_, true, now);
}

void Log::reportLeftOut(Budgets& budgets, bool areas, TimePoint now) {
  for (auto& [name, b] : budgets) {
    if (b.leftOut == 0 || now - b.leftOutSince < std::chrono::seconds(1)) continue;
    writeStamped(areas ? fmt::format("{} … ({} lines of {} left out)", b.sample, b.leftOut, Quote(name))
                       : fmt::format("{} … ({} lines like this left out)", b.sample, b.leftOut));
    b.leftOut = 0;
    b.sample.clear();
    --withLeftOut_;
  }
}

void Log::Print(std::string_view message) {
  std::lock_guard lock(mu_);
  const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
  const std::string line = oneLine(message);
  reportRepeats(now);
  reportLeftOut(now);
  for (auto& r : recent_) {
    if (r.message == line) {
      ++r.repeats;
      return;
    }
  }
  if (!admit(line, now)) return;
  writeStamped(line);
  if (recent_.size() >= kFoldedMessages) {
    // The longest watched message makes room, its count told first.
    if (recent_.front().repeats > 0) writeStamped(repeatedLine(recent_.front().message, recent_.front().repeats));
    recent_.erase(recent_.begin());
  }
  recent_.push_back(Recent{line, now, 0});
}

void Log::SetClock(Clock clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
}

void Log::StdLog(std::string_view message) {
  std::lock_guard lock(mu_);
  // Whatever the library passed ends in one line feed and stays one line,
  // like the lines of Print.
  std::string line = fmt::format("{} {}\n", stdStamp(localNow()), OneLineText(trimLineEnds(message)));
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
