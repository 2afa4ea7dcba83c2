// The ADIF file monitor: log files that other programs append to are
// watched, and every record appended since the last pass is logged as if it
// had arrived over a UDP link. Each file's offset says how much of it was
// consumed; a file new to the monitor starts at its end.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

#include "interchange/adiffiles/service.h"
#include "core/applog/applog.h"
#include "base/text.h"

namespace karvex::adiffiles {

namespace {

constexpr std::string_view kConfigKey = "adifmon.config";

ADIFMonitorConfig loadConfig(settings::Store* store) {
  if (!store) return {};
  auto text = store->GetGlobal(kConfigKey);
  if (!text) return {};
  return ParseADIFMonitorConfig(*text);
}

// The unfinished tail is searched in blocks of this size.
constexpr std::int64_t kScanBlock = 1 << 20;

std::string fileName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ADIFMonitorConfig Service::GetADIFMonitor() {
  std::lock_guard lock(adifMonMu_);
  return loadConfig(deps_.settings().get());
}

Status Service::SaveADIFMonitor(ADIFMonitorConfig config) {
  std::lock_guard lock(adifMonMu_);
  // Offsets belong to the monitor, never to the page: a file keeps where it
  // was read up to, and a new one starts at its end.
  // The file's identity goes with its offset.
  std::map<std::string, ADIFWatchFile> stored;
  for (const auto& f : loadConfig(deps_.settings().get()).files) stored[Trimmed(f.path)] = f;
  for (auto& f : config.files) {
    f.path = Trimmed(f.path);
    auto it = stored.find(f.path);
    f.offset = it == stored.end() ? -1 : it->second.offset;
    f.device = it == stored.end() ? 0 : it->second.device;
    f.inode = it == stored.end() ? 0 : it->second.inode;
  }
  deps_.setSettingGlobal(std::string(kConfigKey), nlohmann::json(config).dump());
  return {};
}

Result<std::string> Service::PickADIFMonitorFile() {
  if (!windowOpen()) return Fail("no app context");
  auto dialogs = deps_.dialogs();
  if (!dialogs) return Fail("no file dialog available");
  return dialogs->OpenFile({"Choose an ADIF file to monitor", "", "",
                            {{"ADIF (*.adi;*.adif)", {"*.adi", "*.adif"}}, {"All files (*.*)", {"*.*"}}}});
}

void Service::scanADIFMonitors() {
  ADIFMonitorConfig config = GetADIFMonitor();
  if (!config.enabled || config.files.empty()) return;

  // Path to the file's new offset and identity.
  std::map<std::string, ADIFWatchFile> moved;
  for (const auto& f : config.files) {
    const std::string path = Trimmed(f.path);
    if (!f.enabled || path.empty()) continue;
    struct stat st {};
    // Missing or out of reach: passed over, its offset kept.
    if (::stat(path.c_str(), &st) != 0) continue;
    const std::int64_t size = st.st_size;
    ADIFWatchFile now{path, f.enabled, f.offset, static_cast<std::uint64_t>(st.st_dev),
                      static_cast<std::uint64_t>(st.st_ino)};
    const bool sameIdentity = now.device == f.device && now.inode == f.inode;
    if (f.offset < 0) {
      now.offset = size;
      moved[path] = now;
      continue;
    }
    // A program that rotates its log puts a new file in the old one's place,
    // and the new one may already be longer than the old offset: only its
    // identity tells it from the old file grown. Settings that do not know
    // the identity yet keep to the size.
    const bool replaced = f.inode != 0 && !sameIdentity;
    const std::int64_t start = replaced || size < f.offset ? 0 : f.offset;
    std::int64_t end = start;
    int count = 0;
    if (size != start) std::tie(end, count) = importADIFAppend(path, start, size, now.device, now.inode);
    // The offset moves when a record was consumed. A new file's offset is
    // where it was read up to even when nothing was: the old file's offset
    // must not pass for it.
    if (end != start || replaced) now.offset = end;
    if (now.offset != f.offset || !sameIdentity) moved[path] = now;
    if (count > 0) {
      applog::Printf("adif monitor: imported {} QSO(s) from {}", count, path);
      emit("adifmon:imported", {{"file", path}, {"count", count}});
    }
  }
  if (moved.empty()) return;

  // The page may have edited the list meanwhile: only the offsets and the
  // identities change, and only for the files still listed.
  std::lock_guard lock(adifMonMu_);
  ADIFMonitorConfig now = loadConfig(deps_.settings().get());
  for (auto& f : now.files) {
    if (auto it = moved.find(Trimmed(f.path)); it != moved.end()) {
      f.offset = it->second.offset;
      f.device = it->second.device;
      f.inode = it->second.inode;
    }
  }
  deps_.setSettingGlobal(std::string(kConfigKey), nlohmann::json(now).dump());
}

bool Service::logRecords(const std::string& path, std::string_view bytes, std::size_t& consumed, int& count) {
  for (std::string_view text : SplitADIFRecords(bytes)) {
    if (Trimmed(text).empty()) {
      consumed += text.size();
      continue;
    }
    auto logged = LogUDPLoggedADIF(std::string(text));
    if (logged) {
      ++count;
    } else if (logged.error().text.starts_with("insert qso:") || logged.error().text == "db not initialized") {
      // A storage failure (a locked logbook, a full disk, a logbook closed
      // by a switch under the pass) is not the record's fault: the pass ends just before it, so the next pass
      // tries it again instead of losing it.
      applog::Printf("adif monitor: {}: {} (will retry)", fileName(path), logged.error().text);
      return false;
    } else {
      applog::Printf("adif monitor: {}: skipped record: {}", fileName(path), logged.error().text);
    }
    consumed += text.size();
  }
  return true;
}

std::optional<std::int64_t> Service::tailEnd(const std::string& path, std::int64_t start, std::int64_t size,
                                             std::uint64_t device, std::uint64_t inode) {
  std::lock_guard lock(tailsMu_);
  UnfinishedTail& tail = tails_[path];
  if (tail.device != device || tail.inode != inode || tail.start != start || tail.searched > size) {
    tail = UnfinishedTail{device, inode, start, start, false};
  }
  // A tag may straddle the end of what was searched before.
  constexpr std::int64_t kTagOverlap = 4;
  for (std::int64_t from = std::max(start, tail.searched - kTagOverlap); from < size;) {
    const std::int64_t to = std::min(size, from + kScanBlock);
    AppendedPart part = ReadAppended(path, from, to);
    if (!part.ok) return std::nullopt;
    if (auto tags = EORPositions(part.bytes); !tags.empty()) {
      tails_.erase(path);
      return from + static_cast<std::int64_t>(tags.front());
    }
    tail.searched = to;
    if (static_cast<std::int64_t>(part.bytes.size()) < to - from) break;  // the file ended sooner
    from = to;
  }
  if (tail.searched - start > kMaxADIFTail && !tail.givenUp) {
    tail.givenUp = true;
    applog::Printf("adif monitor: {}: {} bytes without an end-of-record tag after byte {} — not read until the "
                   "file changes",
                   fileName(path), tail.searched - start, start);
  }
  return std::nullopt;
}

std::pair<std::int64_t, int> Service::importADIFAppend(const std::string& path, std::int64_t start, std::int64_t size,
                                                       std::uint64_t device, std::uint64_t inode) {
  // Only the bytes up to the first end tag are known to be a record; the
  // search for it goes on where the last pass stopped.
  auto first = tailEnd(path, start, size, device, inode);
  if (!first) return {start, 0};
  if (*first - start > kMaxADIFTail) {
    // The record given up ends here: the next ones are read again.
    applog::Printf("adif monitor: {}: a record of {} bytes skipped", fileName(path), *first - start);
    return {*first, 0};
  }
  int count = 0;
  std::int64_t at = start;
  while (at < size) {
    AppendedPart part = ReadAppended(path, at, std::min(size, at + kMaxADIFTail));
    if (!part.ok) break;
    std::size_t consumed = 0;
    const bool goOn = logRecords(path, part.bytes, consumed, count);
    at += static_cast<std::int64_t>(consumed);
    // No tag in a whole piece: the tail's search takes it from here.
    if (!goOn || consumed == 0) break;
  }
  return {at, count};
}

void Service::monitorTask() {
  if (!windowOpen() || !deps_.repo()) return;
  scanADIFMonitors();
}

}  // namespace karvex::adiffiles
