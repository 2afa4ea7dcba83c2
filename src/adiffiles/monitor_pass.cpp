// The ADIF file monitor: log files that other programs append to are
// watched, and every record appended since the last pass is logged as if it
// had arrived over a UDP link. Each file's offset says how much of it was
// consumed; a file new to the monitor starts at its end.
#include <sys/stat.h>

#include <map>
#include <string>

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
  std::map<std::string, std::int64_t> offsets;
  for (const auto& f : loadConfig(deps_.settings().get()).files) offsets[Trimmed(f.path)] = f.offset;
  for (auto& f : config.files) {
    f.path = Trimmed(f.path);
    auto it = offsets.find(f.path);
    f.offset = it == offsets.end() ? -1 : it->second;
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

  std::map<std::string, std::int64_t> moved;
  for (const auto& f : config.files) {
    const std::string path = Trimmed(f.path);
    if (!f.enabled || path.empty()) continue;
    struct stat st {};
    // Missing or out of reach: passed over, its offset kept.
    if (::stat(path.c_str(), &st) != 0) continue;
    const std::int64_t size = st.st_size;
    if (f.offset < 0) {
      moved[path] = size;
      continue;
    }
    const std::int64_t start = size < f.offset ? 0 : f.offset;
    if (size == start) continue;
    auto [end, count] = importADIFAppend(path, start, size);
    if (end != start) moved[path] = end;
    if (count > 0) {
      applog::Printf("adif monitor: imported {} QSO(s) from {}", count, path);
      emit("adifmon:imported", {{"file", path}, {"count", count}});
    }
  }
  if (moved.empty()) return;

  // The page may have edited the list meanwhile: only the offsets change,
  // and only for the files still listed.
  std::lock_guard lock(adifMonMu_);
  ADIFMonitorConfig now = loadConfig(deps_.settings().get());
  for (auto& f : now.files) {
    if (auto it = moved.find(Trimmed(f.path)); it != moved.end()) f.offset = it->second;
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
