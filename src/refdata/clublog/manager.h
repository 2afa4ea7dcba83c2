// Manager keeps Club Log's exceptions file "clublog_cty.xml.gz" in the data
// folder: loads it, downloads it with the application's Club Log API key,
// and answers from the DB last installed.
//
// Thread rules: every operation may be called from any thread. mu_ guards
// only the reference to the installed DB, which never changes: readers copy
// the reference and work on the DB without the lock. Two downloads may run
// at once; each has its own temporary file and the last rename wins.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "refdata/clublog/clublog.h"

namespace karvex::clublog {

// The file's name in the data folder.
inline constexpr std::string_view kFileName = "clublog_cty.xml.gz";

// Info is the installed file's date stamp and exception count.
struct Info {
  std::string date;
  std::int64_t count = 0;
};

// DownloadOptions says where the file comes from.
struct DownloadOptions {
  // Club Log's download server, without a trailing "/": "https://host".
  std::string baseURL;
  // A CA bundle to trust instead of the system's (tests); empty: the system's.
  std::string caFile;
  std::chrono::seconds timeout{60};
};

class Manager {
 public:
  // apiKey: the application's Club Log API key (40 hexadecimal digits); it
  // travels only in the download's address and is never logged or put in
  // an error text. cacheDir: the data folder.
  Manager(std::string apiKey, std::string cacheDir, DownloadOptions options = {});

  // Path: the full path of the file.
  std::string Path() const;
  bool Loaded() const;
  // Info: empty and 0 while nothing is installed.
  clublog::Info Info() const;

  // NeedsRefresh: the file is missing or older than maxAge.
  bool NeedsRefresh(std::chrono::system_clock::duration maxAge) const;
  // EnsureLoaded: nothing when loaded, else LoadFromDisk.
  Status EnsureLoaded();
  // LoadFromDisk reads the file and installs it. Errors: the open's, and
  // LoadGzip's; the installed DB then stays.
  Status LoadFromDisk();
  // Download fetches the file from Club Log and installs it; `stop` cancels
  // it. Errors: "clublog api key not set", "clublog download address is not
  // https" (the key is never sent in the clear), "download: <cause>" (never with
  // the address), "clublog HTTP <status>", the temporary file's and the
  // rename's, LoadGzip's, and "clublog answer holds no exception or prefix
  // records; the previous file is kept" for an answer without records. A failure leaves the previous file and the
  // installed DB as they were, and no temporary file.
  Status Download(std::stop_token stop = {});

  // The answers of the installed DB; nothing is found without one.
  std::optional<Exception> Resolve(std::string_view callsign, Time moment) const;
  std::optional<Exception> ResolvePrefix(std::string_view callsign, Time moment) const;
  bool HasException(std::string_view callsign) const;

 private:
  std::shared_ptr<const DB> current() const;
  void install(std::shared_ptr<const DB> db);

  const std::string apiKey_;
  const std::string cacheDir_;
  const DownloadOptions options_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<const DB> db_;
};

}  // namespace karvex::clublog
