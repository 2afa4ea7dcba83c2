// Program update: the version order, the release check against the release
// feed, and the download, verification and swap of the new executable.
//
// The core downloads only the address it got from its own release check,
// over HTTPS, and verifies the file against the SHA-256 digest that the
// release publishes for that asset before anything on disk is replaced.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace karvex::update {

// versionLess: whether dotted version a is lower than b, part by part by
// each part's leading decimal digits (a missing or non-numeric part is 0),
// so 0.22.9 < 0.22.10 and 1.2 equals 1.2.0.
bool versionLess(std::string_view a, std::string_view b);

// UpdateInfo is the page's answer to a release check.
struct UpdateInfo {
  std::string current;
  std::string latest;
  bool available = false;
  std::string url;
  std::string download_url;
  // Whether a release feed is set at all: without one "latest" stays empty
  // and the page must not call the program up to date.
  bool feed_configured = false;
};
void to_json(nlohmann::ordered_json& j, const UpdateInfo& u);
void to_json(nlohmann::json& j, const UpdateInfo& u);

// Release is what a check learnt from the feed, the asset's digest included
// ("sha256:<hex>" as the feed gives it; empty when it gives none).
struct Release {
  std::string latest;
  std::string url;
  std::string downloadURL;
  std::string digest;
  // The record came over https (after any redirect): only then does its
  // digest vouch for the asset.
  bool viaHttps = false;
};

// ParseRelease reads the feed's latest-release record: tag, page and the
// first ".exe" asset, else the first ".zip" one (names compared without
// case). An unusable body is an error.
Result<Release> ParseRelease(std::string_view body);

struct FeedConfig {
  std::string feedURL;
  std::filesystem::path caFile;  // tests: the trusted CA in place of the system's
  std::chrono::milliseconds timeout{8000};
};

// CheckFeed asks the feed for its latest release. A transport failure is
// returned as an error (the caller logs it); a status other than 200 or a
// body that is not a valid record gives an empty Release.
Result<Release> CheckFeed(const FeedConfig& config);

// The files the swap uses, beside the running executable.
inline constexpr std::string_view kDownloadName = ".karvex-update.download";
inline constexpr std::string_view kUnpackedName = ".karvex-update.exe";

struct InstallRequest {
  std::string exePath;
  std::string url;     // the asset's address from the release check
  std::string digest;  // its published digest, "sha256:<64 hex digits>"
  bool digestViaHttps = false;  // the release record carrying it came over https
  std::filesystem::path caFile;
  std::chrono::milliseconds timeout{600000};
  // Whole percents 0 to 100, each change once; without a length only 0 and 100.
  std::function<void(int percent)> progress;
};

// DownloadAndInstall downloads the asset beside the executable, verifies it,
// unpacks it when it is a ZIP archive, keeps the running executable as
// "<exe>.old" and moves the new one into its place. Each step undoes what
// it must on failure, so the executable is replaced only by a verified file.
// Errors: "download: …", "update failed verification: …", "unpack: …",
// "stage current exe: …", "install new exe: …".
Status DownloadAndInstall(const InstallRequest& req);

}  // namespace karvex::update
