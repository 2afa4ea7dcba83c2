// The owner of the program's one country file: it keeps "cty.dat" in the
// data folder, downloads it from the country-file publisher when it is
// missing or when the user asks, parses it, and answers every callsign
// resolution of the program through the DB it installed.
//
// Thread rules: every operation may be called from any thread. The installed
// DB and the description of its file change together under one lock, held
// only long enough to copy or swap them, so lookups never wait for a load or
// a download; a DB in use stays alive until its last reader is done. One
// download runs at a time: a second one fails at once instead of waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "refdata/dxcc/cty.h"

namespace karvex::dxcc {

// The country-file publisher's web server; the file is "/cty/cty.dat" on it.
inline constexpr std::string_view kDefaultPublisher = "https://www.country-files.com";

// Where Debian's hamradio-files puts its country file: taken when the
// download fails and the data folder has none.
inline constexpr std::string_view kSystemCtyPath = "/usr/share/hamradio-files/cty.dat";

// CtySource describes the installed file.
struct CtySource {
  std::string Path;
  std::optional<std::chrono::system_clock::time_point> LoadedAt;
  std::optional<std::chrono::system_clock::time_point> FileModTime;
  int Entities = 0;
  // The system's copy the file was taken from in this run, else empty.
  std::string CopiedFrom;
};

struct ManagerOptions {
  // Scheme and host (and port) of the publisher, without a trailing "/".
  std::string publisher = std::string(kDefaultPublisher);
  // A PEM file of trusted CAs in place of the system's store (tests).
  std::filesystem::path caFile;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // A country file is a few hundred KiB; anything far beyond is not one.
  std::size_t maxBytes = 16u << 20;
  // The system's copy of the country file (kSystemCtyPath); empty: none.
  std::filesystem::path systemCopy{std::string(kSystemCtyPath)};
};

class Manager {
 public:
  explicit Manager(std::string cacheDir, ManagerOptions options = {});

  // Path: "cty.dat" in the cache folder.
  std::string Path() const;

  // EnsureLoaded downloads the file when it does not exist, then loads it.
  // When the download fails, the system's copy is copied in instead, once it
  // reads as a country file with entities; with none either, the error is
  // "download cty.dat: <cause>".
  Status EnsureLoaded(std::stop_token stop = {});
  // LoadFromDisk parses the file and installs it; a file that does not read
  // or holds no entity is refused ("read cty.dat: ..."), and the installed
  // file then stays as it was.
  Status LoadFromDisk();
  // Download fetches the file into the cache folder without loading it. The
  // old file stays until the whole new one is on disk and parses as a
  // country file with entities; otherwise the old file is kept and the
  // parse's error returned.
  Status Download(std::stop_token stop = {});
  // Refresh is Download, then LoadFromDisk.
  Status Refresh(std::stop_token stop = {});

  // Lookup resolves through the installed file; nullopt without one.
  std::optional<Match> Lookup(std::string_view callsign) const;
  // EntityNames: the distinct trimmed entity names of the installed file,
  // sorted; empty without one.
  std::vector<std::string> EntityNames() const;
  CtySource Info() const;

 private:
  std::shared_ptr<const DB> installed() const;
  // adoptSystemCopy copies the system's country file into the cache folder
  // (with its date), once it reads as one.
  Status adoptSystemCopy();

  const std::string cacheDir_;
  const ManagerOptions options_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<const DB> db_;
  CtySource src_;
  std::atomic<bool> loading_{false};
};

}  // namespace karvex::dxcc
