// The ADIF file monitor: log files that other programs append to are
// watched, and every record appended since the last pass is logged as if it
// had arrived over a UDP link. Each file's offset says how much of it was
// consumed; a file new to the monitor starts at its end.
#include <sys/stat.h>

#include <map>
#include <string>
#include <tuple>

#include "adiffiles/service.h"
#include "applog/applog.h"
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
    if (size != start) std::tie(end, count) = importADIFAppend(path, start, size);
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

std::pair<std::int64_t, int> Service::importADIFAppend(const std::string& path, std::int64_t start, std::int64_t size) {
  AppendedPart part = ReadAppended(path, start, size);
  if (!part.ok) return {start, 0};
  const std::string_view bytes = part.bytes;
  int count = 0;
  std::size_t consumed = 0;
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
      return {start + static_cast<std::int64_t>(consumed), count};
    } else {
      applog::Printf("adif monitor: {}: skipped record: {}", fileName(path), logged.error().text);
    }
    consumed += text.size();
  }
  return {start + static_cast<std::int64_t>(consumed), count};
}

void Service::monitorTask() {
  if (!windowOpen() || !deps_.repo()) return;
  scanADIFMonitors();
}

}  // namespace karvex::adiffiles
