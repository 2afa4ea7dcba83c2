#include "core/outbox/offlineq.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <spanstream>

#include <fmt/format.h>

#include "interchange/adif/reader.h"
#include "interchange/adif/record_to_qso.h"
#include "interchange/adif/writer.h"
#include "base/text.h"
#include "core/files/files.h"

namespace karvex::offlineq {

namespace {

constexpr mode_t kDirMode = 0755;
constexpr mode_t kFileMode = 0644;
// Archive names tried within one minute before giving up.
constexpr int kArchiveNames = 10000;

// osError is the error of a failed system call: the system's reason in lower
// case, with its number kept.
Error osError(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error{std::move(reason), err == ENOENT ? ErrorKind::NotFound : ErrorKind::Generic, err};
}

std::unexpected<Error> failOS(std::string_view prefix, int err) { return FailWrap(prefix, osError(err)); }

bool isBlank(std::string_view s) { return TrimSpace(s).empty(); }

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// syncDir makes a new or renamed directory entry durable. A failure loses
// nothing already written, so it is not reported.
void syncDir(const std::string& dir) {
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// tornCut finds where an append cut off half-way begins, in a file whose
// last byte is not a line feed: just after the last end of a record (or of
// the header) and the line feeds that follow it; 0 when the file holds
// neither. What lies beyond was never acknowledged and, left in place, would
// swallow the start of the next record, whose value lengths the reader trusts.
std::size_t tornCut(std::string_view content) {
  std::string lower = ToLowerASCII(content);  // ADIF markers in any case
  std::size_t eor = lower.rfind("<eor>");
  std::size_t eoh = lower.rfind("<eoh>");
  std::size_t mark = std::string::npos;
  if (eor != std::string::npos) mark = eor;
  if (eoh != std::string::npos && (mark == std::string::npos || eoh > mark)) mark = eoh;
  if (mark == std::string::npos) return 0;
  std::size_t cut = mark + 5;
  while (cut < content.size() && content[cut] == '\n') ++cut;
  return cut;
}

// readAll reads a whole descriptor from its start.
Result<std::string> readAll(int fd) {
  std::string out;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(osError(errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

// parseContacts reads ADIF text into contacts; records that are no contact
// are counted, not taken. A record carrying a queue id was parked by this
// program from a contact the logbook accepted, which needs no band, mode or
// date: it is that contact, whatever it lacks, or it would never be replayed.
Status parseContacts(std::string_view text, std::vector<qso::QSO>& out, std::size_t& skipped) {
  std::ispanstream in(std::span<const char>(text.data(), text.size()));
  return adif::Parse(in, [&](const adif::Record& r) -> Status {
    const bool parked = !r.Get("app_karvex_queueid").empty();
    if (auto q = adif::RecordToQSO(r, nullptr, parked ? adif::Require::Nothing : adif::Require::CallBandModeDate)) {
      out.push_back(std::move(*q));
    } else {
      ++skipped;
    }
    return {};
  });
}

std::string withRecords(std::span<const qso::QSO> qsos) {
  std::string content(kHeader);
  for (const auto& q : qsos) content += RecordLine(q);
  return content;
}

}  // namespace

void to_json(nlohmann::json& j, const OfflineStatus& s) {
  j = nlohmann::json{{"offline", s.Offline}, {"pending", s.Pending}, {"path", s.Path}, {"error", s.Error}};
}

std::string QueueID(const qso::QSO& q) {
  if (!q.extras) return {};
  auto it = q.extras->find(std::string(kQueueIDKey));
  return it == q.extras->end() ? std::string() : it->second;
}

std::string EnsureQueueID(qso::QSO& q) {
  std::string id(TrimSpace(QueueID(q)));
  if (!id.empty()) return id;
  return GiveQueueID(q);
}

std::string GiveQueueID(qso::QSO& q) {
  std::string id = NewQueueID();
  if (!q.extras) q.extras.emplace();
  (*q.extras)[std::string(kQueueIDKey)] = id;
  return id;
}

qso::QSO ForLogbook(qso::QSO q, std::string_view logbook) {
  if (!q.extras) q.extras.emplace();
  (*q.extras)[std::string(kLogbookKey)] = std::string(logbook);
  return q;
}

bool WaitsFor(const qso::QSO& q, std::string_view logbook) {
  if (logbook.empty()) return false;
  if (!q.extras) return true;
  auto it = q.extras->find(std::string(kLogbookKey));
  return it == q.extras->end() || TrimSpace(it->second).empty() || TrimSpace(it->second) == logbook;
}

qso::QSO ToStore(qso::QSO q) {
  if (q.extras) q.extras->erase(std::string(kLogbookKey));
  return q;
}

std::string NewQueueID() {
  unsigned char bytes[12];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof bytes) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return fmt::format("t{}", ns.count());
  }
  std::string id;
  id.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) id += fmt::format("{:02x}", b);
  return id;
}

std::string RecordLine(const qso::QSO& q) {
  std::string line = adif::FullRecordADIF(q);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  line += '\n';
  return line;
}

Queue::Queue(std::string dir) : dir_(std::move(dir)) {}

std::string Queue::Path() const { return (std::filesystem::path(dir_) / kFileName).string(); }

std::string Queue::ArchiveName(std::chrono::system_clock::time_point t, int n) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  ::localtime_r(&secs, &local);
  std::string name = fmt::format("karvex-pending-{:04}-{:02}-{:02}-{:02}{:02}", local.tm_year + 1900,
                                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
  if (n > 1) name += fmt::format("-{}", n);
  return name + ".adi";
}

Result<std::string> Queue::Append(const qso::QSO& q) {
  std::lock_guard lock(mu_);
  qso::QSO parked = q;
  const std::string id = EnsureQueueID(parked);

  if (auto made = files::MkdirAll(dir_, kDirMode); !made) return FailWrap("offlineq: create dir", made.error());
  const std::string path = Path();
  struct stat before {};
  const bool existed = ::stat(path.c_str(), &before) == 0;
  // Never through a link: a planted one would send the contacts outside the
  // data folder.
  Fd file{::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode)};
  if (file.fd < 0) return failOS(fmt::format("offlineq: open {}", path), errno);

  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return failOS(fmt::format("offlineq: open {}", path), errno);
  off_t size = st.st_size;
  std::string text;
  if (size > 0) {
    char last = 0;
    ssize_t n = ::pread(file.fd, &last, 1, size - 1);
    if (n != 1) return failOS("offlineq: write", n < 0 ? errno : EIO);
    if (last != '\n') {
      // A crash cut an earlier append short: cut its remains away first.
      auto content = readAll(file.fd);
      if (!content) return FailWrap("offlineq: write", content.error());
      std::size_t cut = tornCut(*content);
      if (::ftruncate(file.fd, static_cast<off_t>(cut)) != 0) return failOS("offlineq: write", errno);
      size = static_cast<off_t>(cut);
      if (cut > 0 && (*content)[cut - 1] != '\n') text += '\n';
    }
  }
  // A file that is empty lost its header in a crash just after it was made.
  if (size == 0) text = kHeader;
  text += RecordLine(parked);

  // On a failure the record must not half-stay: the caller reports the
  // contact as not parked.
  if (int err = writeAll(file.fd, text); err != 0) {
    (void)::ftruncate(file.fd, size);
    return failOS("offlineq: write", err);
  }
  if (::fsync(file.fd) != 0) {
    int err = errno;
    (void)::ftruncate(file.fd, size);
    return failOS("offlineq: sync", err);
  }
  if (!existed) syncDir(dir_);
  return id;
}

Status Queue::readLocked(Snapshot& out) const {
  out = Snapshot{};
  auto bytes = files::ReadFile(Path());
  if (!bytes) {
    if (bytes.error().Is(ErrorKind::NotFound)) return {};
    return std::unexpected(bytes.error());
  }
  out.bytes = std::move(*bytes);
  if (auto st = parseContacts(out.bytes, out.qsos, out.skipped); !st) {
    return FailWrap(fmt::format("offlineq: parse {}", Path()), st.error());
  }
  return {};
}

Status Queue::Read(Snapshot& out) const {
  std::lock_guard lock(mu_);
  return readLocked(out);
}

Result<std::vector<qso::QSO>> Queue::Pending(std::vector<qso::QSO>* readSoFar) const {
  Snapshot snap;
  auto st = Read(snap);
  if (!st) {
    if (readSoFar != nullptr) *readSoFar = std::move(snap.qsos);
    return std::unexpected(st.error());
  }
  return std::move(snap.qsos);
}

std::size_t Queue::Count() const {
  auto pending = Pending();
  return pending ? pending->size() : 0;
}

Status Queue::replaceLocked(std::string_view content) {
  // The temporary file gets a fresh name made with O_EXCL, so a link planted
  // beside the outbox is never written through, and the rename installs a
  // plain file.
  auto st = files::WriteFile(Path(), content, kFileMode);
  if (!st) return failOS(st.error().text.starts_with("rename ") ? "offlineq: replace" : "offlineq: write temp",
                         st.error().code);
  return {};
}

namespace {

Status removeOutbox(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failOS("offlineq: remove", errno);
  return {};
}

}  // namespace

Status Queue::Rewrite(std::span<const qso::QSO> qsos) {
  std::lock_guard lock(mu_);
  if (qsos.empty()) {
    auto st = removeOutbox(Path());
    if (st) syncDir(dir_);
    return st;
  }
  return replaceLocked(withRecords(qsos));
}

Result<std::size_t> Queue::RewriteSince(const Snapshot& read, std::span<const qso::QSO> kept) {
  std::lock_guard lock(mu_);
  std::string current;
  if (auto bytes = files::ReadFile(Path()); bytes) {
    current = std::move(*bytes);
  } else if (!bytes.error().Is(ErrorKind::NotFound)) {
    return std::unexpected(bytes.error());
  }
  if (!std::string_view(current).starts_with(read.bytes)) return Fail("offlineq: outbox changed since it was read");

  // What was appended since the reading is kept as written, records that
  // are no contact included: only what this replay read is its to drop.
  std::string_view since = std::string_view(current).substr(read.bytes.size());
  if (read.bytes.empty() && since.starts_with(kHeader)) since.remove_prefix(kHeader.size());
  std::vector<qso::QSO> arrived;
  std::size_t unreadable = 0;
  (void)parseContacts(since, arrived, unreadable);

  if (kept.empty() && isBlank(since)) {
    if (auto st = removeOutbox(Path()); !st) return std::unexpected(st.error());
    syncDir(dir_);
    return 0;
  }
  std::string content = withRecords(kept);
  content += since;
  if (auto st = replaceLocked(content); !st) return std::unexpected(st.error());
  return kept.size() + arrived.size();
}

Result<std::string> Queue::Archive() {
  std::lock_guard lock(mu_);
  auto bytes = files::ReadFile(Path());
  if (!bytes) {
    if (bytes.error().Is(ErrorKind::NotFound)) return std::string();
    return std::unexpected(bytes.error());
  }
  auto now = Now ? Now() : std::chrono::system_clock::now();
  // Each copy gets a file of its own: made with O_EXCL, a name already taken
  // moves on to the next alternative instead of replacing that archive.
  for (int n = 1; n <= kArchiveNames; ++n) {
    std::string archive = (std::filesystem::path(dir_) / ArchiveName(now, n)).string();
    Fd file{::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode)};
    if (file.fd < 0) {
      if (errno == EEXIST) continue;
      return failOS("offlineq: archive", errno);
    }
    int err = writeAll(file.fd, *bytes);
    if (err == 0 && ::fsync(file.fd) != 0) err = errno;
    if (err != 0) {
      ::unlink(archive.c_str());  // a partial copy is no archive
      return failOS("offlineq: archive", err);
    }
    syncDir(dir_);
    return archive;
  }
  return Failf("offlineq: archive: {} archives of this minute exist already", kArchiveNames);
}

}  // namespace karvex::offlineq
