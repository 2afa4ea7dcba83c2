// The pieces of the county table's import: reading the ZIP-code crosswalk,
// finding the FCC's weekly archive (which sometimes moves to a dated
// directory) and downloading with the redirect rules of the FCC's service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "refdata/uls/store.h"

namespace karvex::uls {

// parseFloat reads the leading decimal real of the trimmed text; 0 when it
// does not start with one.
double parseFloat(std::string_view text);

// parseGeoNames reads "US.txt" of the ZIP-code archive: ZIP code, state,
// county and centre of each code; the first line of a code wins. A read
// error comes back with the rows read so far.
struct CrosswalkRead {
  Crosswalk zips;
  std::optional<Error> err;
};
Result<CrosswalkRead> parseGeoNames(const std::filesystem::path& zipPath);

// snapshotDate reads the first 8-digit run of a directory name as MMDDYYYY,
// giving YYYYMMDD as a number; 0 (the oldest) when there is none or it is no
// date.
std::int64_t snapshotDate(std::string_view name);

// parseCompleteDirs takes the "complete…/" directories linked from the FCC's
// download listing, newest snapshot first, without "complete/" itself and
// without repeats.
std::vector<std::string> parseCompleteDirs(std::string_view listing);

// RemoveWorkingFiles deletes the downloads an import leaves in its working
// folder while it runs. An import ended by a kill leaves them behind (some
// hundred megabytes), so they are removed at the next start.
void RemoveWorkingFiles(const std::filesystem::path& folder);

// Transport of the import: requests with their cancel token and CA file.
struct Fetcher {
  std::stop_token stop;
  const Sources* sources = nullptr;

  // servesFile: a HEAD (no redirects followed) answered 200 with a body that
  // is not HTML.
  bool servesFile(const std::string& url) const;
  // listing: the FCC download directory's page (at most 1 MiB).
  Result<std::string> listing(const std::string& url) const;
  // download streams `url` to `dest` (owner-only file, written under a
  // temporary name), following at most 10 requests and stopping at once at a
  // redirect to the maintenance page.
  Status download(const std::string& url, const std::filesystem::path& dest, std::uint64_t maxBytes,
                  const std::function<void(int pct)>& percent) const;
  // resolveFCCAmateurURL finds the address that serves the weekly archive.
  Result<std::string> resolveFCCAmateurURL() const;
};

}  // namespace karvex::uls
