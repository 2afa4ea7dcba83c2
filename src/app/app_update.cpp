// Program update: the release check the page asks for, and the install of
// the release that check found, followed by the restart on the new program.
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "app/app.h"
#include "app/app_ops.h"
#include "app/paths.h"
#include "app/version.h"
#include "applog/applog.h"
#include "base/text.h"
#include "platform/process/process.h"

#ifndef KARVEX_UPDATE_FEED_URL
#define KARVEX_UPDATE_FEED_URL ""
#endif

namespace karvex::app {

namespace {
constexpr std::string_view kFeedKey = "update.feed_url";
}  // namespace

std::string App::programSetting(std::string_view key, std::string_view builtDefault) {
  std::shared_ptr<settings::Store> store = settings;
  if (store) {
    if (auto v = store->GetGlobal(key); v && !TrimSpace(*v).empty()) return Trimmed(*v);
  }
  return Trimmed(builtDefault);
}

update::UpdateInfo App::CheckForUpdate() {
  update::UpdateInfo info;
  info.current = std::string(kVersion);
  std::string feed = programSetting(kFeedKey, KARVEX_UPDATE_FEED_URL);
  if (feed.empty()) return info;  // no feed configured: nothing to ask

  auto release = update::CheckFeed({feed, httpCaFile});
  if (!release) {
    applog::Printf("update: check failed: {}", release.error().text);
    return info;
  }
  {
    std::lock_guard lock(releaseMu_);
    lastRelease_ = *release;
  }
  info.latest = release->latest;
  info.url = release->url;
  info.download_url = release->downloadURL;
  info.available = update::versionLess(info.current, info.latest);
  if (info.available) {
    applog::Printf("update: newer version available — current={} latest={} asset={}", info.current, info.latest,
                   Quote(info.download_url));
  }
  return info;
}

Status App::DownloadAndApplyUpdate(const std::string& address) {
  std::string url = Trimmed(address);
  if (url.empty()) return Fail("no download URL");
  update::Release release;
  {
    std::lock_guard lock(releaseMu_);
    release = lastRelease_;
  }
  // The page only names the release it was shown; what is fetched is what
  // the core's own check found, never an address handed in from outside.
  if (release.downloadURL.empty() || url != Trimmed(release.downloadURL)) {
    return Fail("download address does not come from the last release check");
  }
  Result<std::string> exe = locateExecutable ? locateExecutable() : executablePath();
  if (!exe) return FailWrap("locate executable", exe.error());

  update::InstallRequest req;
  req.exePath = *exe;
  req.url = url;
  req.digest = release.digest;
  req.digestViaHttps = release.viaHttps;
  req.caFile = httpCaFile;
  req.progress = [this](int percent) { Emit("update:progress", percent); };
  if (Status installed = update::DownloadAndInstall(req); !installed) return installed;
  applog::Print("update: installed new exe, scheduling relaunch");

  // The new program is started directly, never through a shell; it waits
  // for this one to let go of the single-instance guard before it goes on.
  std::vector<std::string> args{"--post-update"};
  args.insert(args.end(), restartArgs.begin(), restartArgs.end());
  process::SpawnOptions detached;
  detached.newSession = true;
  Status started = relaunch ? relaunch(*exe, args) : process::Spawn(*exe, args, detached);
  if (!started) return FailWrap("schedule relaunch", started.error());

  if (ctx.load() != nullptr) {
    QuitApp();
  } else if (exitProcess) {
    exitProcess();
  } else {
    std::fflush(nullptr);
    ::_exit(0);
  }
  return {};
}

void registerUpdateOperations(App& app, bridge::OperationTable& table) {
  table.Add("CheckForUpdate", [&app] { return app.CheckForUpdate(); });
  table.Add("DownloadAndApplyUpdate", [&app](std::string address) { return app.DownloadAndApplyUpdate(address); });
}

}  // namespace karvex::app
