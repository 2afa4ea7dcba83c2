// Program update: the release check the page asks for, and the install of
// the release that check found, followed by the restart on the new program.
#include "core/update/service.h"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/process/process.h"

#ifndef KARVEX_UPDATE_FEED_URL
#define KARVEX_UPDATE_FEED_URL ""
#endif

namespace karvex::update {

namespace {
constexpr std::string_view kFeedKey = "update.feed_url";
}  // namespace

Service::Service(Deps deps) : deps_(std::move(deps)) {}

void Service::log(const std::string& line) const {
  if (deps_.log) deps_.log(line);
}

UpdateInfo Service::CheckForUpdate() {
  UpdateInfo info;
  info.current = deps_.version;
  std::string feed = deps_.programSetting ? deps_.programSetting(kFeedKey, KARVEX_UPDATE_FEED_URL)
                                          : Trimmed(KARVEX_UPDATE_FEED_URL);
  if (feed.empty()) return info;  // no feed configured: nothing to ask
  info.feed_configured = true;

  auto release = CheckFeed({feed, deps_.caFile ? deps_.caFile() : std::filesystem::path()});
  if (!release) {
    log(fmt::format("update: check failed: {}", release.error().text));
    return info;
  }
  {
    std::lock_guard lock(releaseMu_);
    lastRelease_ = *release;
  }
  info.latest = release->latest;
  info.url = release->url;
  info.download_url = release->downloadURL;
  info.available = versionLess(info.current, info.latest);
  if (info.available) {
    log(fmt::format("update: newer version available — current={} latest={} asset={}", info.current, info.latest,
                    Quote(info.download_url)));
  }
  return info;
}

Status Service::DownloadAndApplyUpdate(const std::string& address) {
  std::string url = Trimmed(address);
  if (url.empty()) return Fail("no download URL");
  Release release;
  {
    std::lock_guard lock(releaseMu_);
    release = lastRelease_;
  }
  // The page only names the release it was shown; what is fetched is what
  // the core's own check found, never an address handed in from outside.
  if (release.downloadURL.empty() || url != Trimmed(release.downloadURL)) {
    return Fail("download address does not come from the last release check");
  }
  if (!deps_.locateExecutable) return Fail("locate executable: no executable to replace");
  Result<std::string> exe = deps_.locateExecutable();
  if (!exe) return FailWrap("locate executable", exe.error());

  InstallRequest req;
  req.exePath = *exe;
  req.url = url;
  req.digest = release.digest;
  req.digestViaHttps = release.viaHttps;
  req.caFile = deps_.caFile ? deps_.caFile() : std::filesystem::path();
  req.progress = [this](int percent) {
    if (deps_.emit) deps_.emit("update:progress", percent);
  };
  if (Status installed = DownloadAndInstall(req); !installed) return installed;
  log("update: installed new exe, scheduling relaunch");

  // The new program is started directly, never through a shell; it waits
  // for this one to let go of the single-instance guard before it goes on.
  std::vector<std::string> args{"--post-update"};
  if (deps_.restartArgs) {
    auto more = deps_.restartArgs();
    args.insert(args.end(), more.begin(), more.end());
  }
  process::SpawnOptions detached;
  detached.newSession = true;
  Status started = relaunch ? relaunch(*exe, args) : process::Spawn(*exe, args, detached);
  if (!started) return FailWrap("schedule relaunch", started.error());

  if (deps_.quitWindow && deps_.quitWindow()) {
    // The window's close sequence ends the program.
  } else if (exitProcess) {
    exitProcess();
  } else {
    std::fflush(nullptr);
    ::_exit(0);
  }
  return {};
}

void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("CheckForUpdate", [this] { return CheckForUpdate(); });
  table.Add("DownloadAndApplyUpdate", [this](std::string address) { return DownloadAndApplyUpdate(address); });
}

}  // namespace karvex::update
