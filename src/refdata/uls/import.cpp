/*
 * Brings in the two downloads the county table is built from and hands them to the store's
 * rebuild. The import first fetches the postal-code archive and turns it into an in-memory
 * crosswalk, then finds where the FCC currently serves its weekly archive, downloads it and
 * rebuilds from both. The order matters: a missing, damaged or empty crosswalk ends the import
 * before the far larger FCC download begins. Each step returns its error at once, and guard
 * objects delete the working files on every return. The stop token and CA file travel with the
 * fetcher into each request.
 */
#include "refdata/uls/import.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"
#include "core/httpc/httpc.h"
#include "refdata/uls/zipentry.h"

namespace karvex::uls {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kGeoNamesPath = "/export/zip/US.zip";
constexpr const char* kFCCDirPath = "/download/pub/uls/";
constexpr const char* kFCCFile = "l_amat.zip";
constexpr const char* kGeoNamesLocal = "karvex_geonames_us.zip";
constexpr const char* kFCCLocal = "karvex_l_amat.zip";

constexpr std::size_t kUSMaxLine = 256 << 10;
// The US postal-code file is a few megabytes; anything far larger is not it.
constexpr std::uint64_t kUSMaxBytes = 512ull << 20;
constexpr std::uint64_t kGeoNamesMaxDownload = 256ull << 20;
constexpr std::uint64_t kFCCMaxDownload = 4ull << 30;
constexpr std::size_t kListingMax = 1 << 20;
// Counts requests, the first one included, so at most nine redirects are followed.
constexpr int kMaxRequests = 10;
// Only a reservation to spare the map repeated rehashing; more codes than this still fit.
constexpr std::size_t kCrosswalkRoom = 45'000;

// A download has no overall deadline of its own (the archive is large and
// lines may be slow); the application's end still stops it.
constexpr auto kDownloadDeadline = std::chrono::hours(24);

// RemoveOnExit deletes a working file when the import ends, whatever the
// outcome.
struct RemoveOnExit {
  // The error code overload keeps the destructor from throwing and makes a file that was never
  // created no problem.
  fs::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

void report(const Progress& progress, std::string_view stage, int pct) {
  if (progress) progress(stage, pct);
}

}  // namespace

// Scans by hand for the longest prefix that is a decimal number, then converts just that prefix.
// "-71.1x" gives -71.1, and "0x10" gives 0 because the scan ends at the x. Words such as "inf"
// have no digits and give 0.
double parseFloat(std::string_view text) {
  text = TrimSpace(text);
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && IsDigitASCII(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigitASCII(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t k = j;
    while (k < text.size() && IsDigitASCII(text[k])) ++k;
    // The exponent belongs to the number only if it has digits: "1e2" is 100, while "1e" is read
    // as 1.
    if (k > j) i = k;
  }
  std::string_view num = text.substr(0, i);
  bool negative = num.front() == '-';
  // from_chars does not accept a leading plus, so the sign is taken off here and applied at the
  // end.
  if (num.front() == '+' || num.front() == '-') num.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
  // Too large or too small for a double, as "1e999" is, counts as 0 like unreadable text.
  if (ec == std::errc::result_out_of_range) return 0;
  (void)ptr;
  return negative ? -v : v;
}

// Streams the entry line by line, so the unpacked file is not held in memory. Failing to open the
// archive or to find the entry is an error of the call itself; a failure while reading lines goes
// into err, which the caller has to check before it trusts the rows to be complete.
Result<CrosswalkRead> parseGeoNames(const fs::path& zipPath) {
  auto archive = ZipArchive::Open(zipPath);
  if (!archive) return std::unexpected(archive.error());
  auto index = archive->Find("US.txt");
  if (!index) return Fail("US.txt not found");
  auto lines = archive->Lines(*index, kUSMaxLine, kUSMaxBytes);
  if (!lines) return std::unexpected(lines.error());
  CrosswalkRead out;
  out.zips.reserve(kCrosswalkRoom);
  std::vector<std::string_view> f;
  std::string_view line;
  while (lines->Next(line)) {
    f.clear();
    std::size_t start = 0;
    // Splits at tabs and keeps empty fields, so column numbers stay fixed. The pieces are views
    // into the current line, which is why f is cleared for each line and the values kept are
    // copied.
    for (;;) {
      std::size_t tab = line.find('\t', start);
      f.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    // Column index 10 is the last one read, so a line needs at least 11 fields; shorter ones are
    // skipped without an error.
    if (f.size() < 11) continue;
    std::string code(TrimSpace(f[1]));
    if (code.empty() || out.zips.contains(code)) continue;
    out.zips.emplace(std::move(code),
                     ZipRow{ToUpperASCII(TrimSpace(f[4])), std::string(TrimSpace(f[5])), parseFloat(f[9]), parseFloat(f[10])});
  }
  out.err = lines->Err();
  return out;
}

std::int64_t snapshotDate(std::string_view name) {
  for (std::size_t i = 0; i + 8 <= name.size(); ++i) {
    // i only moves on while no run is found, so the first run decides alone. In a run of nine
    // digits the first eight are taken.
    bool run = std::all_of(name.begin() + i, name.begin() + i + 8, IsDigitASCII);
    if (!run) continue;
    auto num = [&](std::size_t at, std::size_t n) {
      int v = 0;
      for (std::size_t k = 0; k < n; ++k) v = v * 10 + (name[i + at + k] - '0');
      return v;
    };
    int month = num(0, 2), day = num(2, 2), year = num(4, 4);
    // For 12012026 month is 12, day 1 and year 2026, giving 20261201, so that comparing numbers
    // compares dates. 02292025 is no calendar day and gives 0.
    std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                    std::chrono::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return 0;
    return static_cast<std::int64_t>(year) * 10000 + month * 100 + day;
  }
  return 0;
}

std::vector<std::string> parseCompleteDirs(std::string_view listing) {
  // The search runs on a lower-case copy of equal length, so its offsets also fit the original.
  // Names are cut from the original because the server may tell upper from lower case in a path.
  std::string lower = ToLowerASCII(listing);
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (std::size_t at = lower.find("href=\""); at != std::string::npos; at = lower.find("href=\"", at + 1)) {
    std::size_t start = at + 6;
    std::size_t end = lower.find('"', start);
    if (end == std::string::npos) break;
    std::string_view name = listing.substr(start, end - start);
    std::string_view lowerName = std::string_view(lower).substr(start, end - start);
    // The only slash allowed is the last character: "complete/x/" and a link without a closing
    // slash are both passed over.
    if (!lowerName.starts_with("complete") || name.find('/') != name.size() - 1) continue;
    if (name == "complete/") continue;
    if (seen.insert(std::string(name)).second) names.emplace_back(name);
  }
  // A stable sort keeps the page's order among equal dates, and so among all undated names, which
  // come last with 0.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return snapshotDate(a) > snapshotDate(b); });
  return names;
}

// Asks for the headers alone, so probing several addresses does not download the archive. A failed
// request, a redirect or any status but 200 means no; so does an HTML type, since an error page
// can arrive with status 200.
bool Fetcher::servesFile(const std::string& url) const {
  httpc::Request req;
  req.method = "HEAD";
  req.url = url;
  req.timeout = 30s;
  req.redirects = httpc::Redirects::None;
  req.cancel = stop;
  req.caFile = sources->caFile;
  auto resp = httpc::Do(req);
  if (!resp || resp->status != 200) return false;
  return ToLowerASCII(resp->Header("content-type")).find("html") == std::string::npos;
}

Result<std::string> Fetcher::listing(const std::string& url) const {
  httpc::Request req;
  req.url = url;
  req.timeout = 30s;
  req.maxBody = kListingMax;
  req.cancel = stop;
  req.caFile = sources->caFile;
  auto resp = httpc::Do(req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status != 200) return Failf("HTTP {}", resp->status);
  return std::move(resp->body);
}

Status Fetcher::download(const std::string& url, const fs::path& dest, std::uint64_t maxBytes,
                         const std::function<void(int pct)>& percent) const {
  bool maintenance = false;
  bool tooMany = false;
  int redirects = 0;
  httpc::Request req;
  req.url = url;
  req.timeout = kDownloadDeadline;
  req.maxBody = maxBytes;
  req.cancel = stop;
  req.caFile = sources->caFile;
  req.fileMode = 0600;
  req.redirects = httpc::Redirects::Ask;
  // Each hop is a redirect answering one more request: the one answering
  // the tenth ends the download, and the maintenance page is never fetched.
  req.allowRedirect = [&](const std::string&, const std::string& to) {
    if (to.find("system-maintenance") != std::string::npos) {
      maintenance = true;
      return false;
    }
    // The tenth redirect is refused: nine were followed, so ten requests have been sent by then.
    if (++redirects >= kMaxRequests) {
      tooMany = true;
      return false;
    }
    return true;
  };
  int last = 0;
  if (percent) {
    req.progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
      // Without a known, non-zero total there is no percentage to work out, and nothing is
      // reported.
      if (!total || *total == 0) return;
      int pct = static_cast<int>(received * 100 / *total);
      // Whole percentages only, each once: 1500 of 100000 bytes is 1. As last starts at 0, a 0 is
      // not passed on; Import reports that itself.
      if (pct != last) {
        last = pct;
        percent(pct);
      }
    };
  }
  auto resp = httpc::Download(req, dest);
  // The flags come before the general error handling, because a refused redirect would otherwise
  // surface as a less helpful error. The text test catches a failure that names the maintenance
  // page without the callback having set its flag.
  if (maintenance || (!resp && resp.error().text.find("system-maintenance") != std::string::npos)) {
    return Failf("the FCC ULS download service is under maintenance ({} redirected to its maintenance page) — please "
                 "try again later",
                 sources->fccSite);
  }
  if (tooMany) return Failf("stopped after {} redirects", kMaxRequests);
  if (!resp) {
    if (int status = httpc::StatusOf(resp.error()); status != 0) return Failf("{}: HTTP {}", url, status);
    return std::unexpected(resp.error());
  }
  return {};
}

// Tries the usual address first and reads the directory page only if that fails. The candidates
// come newest first, so the first one that serves the file is the latest available. The two errors
// tell an unreadable listing from one in which no directory has the file.
Result<std::string> Fetcher::resolveFCCAmateurURL() const {
  std::string dir = sources->fccBase + kFCCDirPath;
  std::string usual = dir + "complete/" + kFCCFile;
  if (servesFile(usual)) return usual;
  auto page = listing(dir);
  if (!page) {
    return Failf("the FCC weekly download moved and the directory listing could not be read ({}) — try again later, "
                 "or check {}",
                 page.error().text, dir);
  }
  for (const auto& name : parseCompleteDirs(*page)) {
    std::string candidate = dir + name + kFCCFile;
    if (servesFile(candidate)) return candidate;
  }
  return Failf("the FCC no longer serves {} at its usual address, and no alternate directory under {} has it "
               "either — the FCC has changed its downloads; please report this",
               kFCCFile, dir);
}

// Both services are reached over verified HTTPS only; a setting naming a
// plain-http host is refused rather than followed.
Status requireHTTPS(const std::string& base) {
  if (StartsWithNoCaseASCII(base, "https://")) return {};
  return Failf("{} is not an https address", base);
}

void RemoveWorkingFiles(const fs::path& folder) {
  // remove takes a link itself away, never what it points to.
  for (const char* name : {kGeoNamesLocal, kFCCLocal}) {
    // Errors are dropped: usually there is nothing to remove, and a leftover file is no reason to
    // fail.
    std::error_code ec;
    fs::remove(folder / name, ec);
  }
}

Status Store::Import(std::stop_token stop, const fs::path& folder, const Progress& progress, const Sources& sources) {
  // Both addresses are checked before the first request, so a bad FCC setting does not cost a
  // GeoNames download.
  if (auto st = requireHTTPS(sources.geonamesBase); !st) return FailWrap("download GeoNames", st.error());
  if (auto st = requireHTTPS(sources.fccBase); !st) return FailWrap("download FCC ULS", st.error());
  fs::path work = folder.empty() ? fs::temp_directory_path() : folder;
  Fetcher fetch{stop, &sources};

  report(progress, "Downloading ZIP crosswalk", 0);
  // The guard exists before the download starts, so a file left by a failed one is removed too.
  RemoveOnExit geoFile{work / kGeoNamesLocal};
  if (auto st = fetch.download(sources.geonamesBase + kGeoNamesPath, geoFile.path, kGeoNamesMaxDownload, {}); !st) {
    return FailWrap("download GeoNames", st.error());
  }

  report(progress, "Parsing ZIP crosswalk", 50);
  auto read = parseGeoNames(geoFile.path);
  if (!read) return FailWrap("parse GeoNames", read.error());
  // Rows read before an error are not used: a partial crosswalk would silently leave counties
  // unresolved.
  if (read->err) return FailWrap("parse GeoNames", *read->err);
  if (read->zips.empty()) return Fail("GeoNames crosswalk is empty");

  report(progress, "Locating FCC ULS database", 0);
  auto url = fetch.resolveFCCAmateurURL();
  if (!url) return std::unexpected(url.error());
  if (*url != sources.fccBase + kFCCDirPath + "complete/" + kFCCFile && sources.logf) {
    sources.logf(fmt::format("uls: FCC weekly file not at its usual address, using {}", *url));
  }

  report(progress, "Downloading FCC ULS database", 0);
  RemoveOnExit fccFile{work / kFCCLocal};
  auto percent = [&](int pct) { report(progress, "Downloading FCC ULS database", pct); };
  if (auto st = fetch.download(*url, fccFile.path, kFCCMaxDownload, percent); !st) {
    return FailWrap("download FCC ULS", st.error());
  }

  report(progress, "Building county database", 0);
  // Both guards are still alive here, so the archive stays in place until Rebuild has returned.
  return Rebuild(stop, fccFile.path, read->zips, progress);
}

}  // namespace karvex::uls
