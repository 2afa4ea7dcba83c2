/*
 * Orders dotted versions, turns a feed's answer into a Release, and swaps the running executable
 * for a verified download. CheckFeed fetches the record and ParseRelease picks the asset; the
 * address, digest and https flag found there are what an InstallRequest carries into
 * DownloadAndInstall. The install refuses unfit requests first, then downloads, hashes, unpacks if
 * needed, copies the mode and renames twice, and this order keeps the old program in place until
 * the hash has matched. Its working files lie beside the executable, so the renames stay within
 * one folder. Nothing is remembered between calls except what is on disk.
 */
#include "core/update/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <openssl/evp.h>
#include <zip.h>

#include "base/text.h"
#include "core/files/atomic.h"
#include "core/httpc/httpc.h"

namespace karvex::update {

namespace fs = std::filesystem;

namespace {

// LeadingNumber gives a part's leading run of digits without its leading
// zeros ("" for 0), so numbers of any length compare exactly.
std::string_view LeadingNumber(std::string_view part) {
  // Trimmed per part, so the " 7" of "0.22. 7" counts as 7.
  part = TrimSpace(part);
  std::size_t n = 0;
  while (n < part.size() && IsDigitASCII(part[n])) ++n;
  std::string_view digits = part.substr(0, n);
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  // The view points into the caller's text and is valid only as long as that is. "007" gives "7",
  // "8x" gives "8", and both "0" and "beta" give "".
  return digits;
}

// Gives at least one part: "" yields one empty part, and "1." yields "1" and an empty one. The
// parts are views into `s`, not copies.
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// Only `s` is folded, so `suffix` must be given in lower case.
bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && ToLowerASCII(s.substr(s.size() - suffix.size())) == suffix;
}

// A missing member, null or another type gives "", where a direct get<std::string>() would throw
// on the wrong type.
std::string StringMember(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The error_code overload does not throw on failure, and a missing file is no error to it. A
// folder with content stays where it is.
void RemoveQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Reads errno at once, so call it directly after the failed call, before any cleanup that may
// overwrite the value.
Error Errno(std::string_view what) { return Error{fmt::format("{}: {}", what, std::strerror(errno))}; }

// Sha256Hex gives the lower-case hex SHA-256 of a file, read in pieces.
Result<std::string> Sha256Hex(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return Fail("cannot read the downloaded file");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return Fail("sha256 unavailable");
  std::vector<char> buf(1 << 16);
  // The last, short read sets the end-of-file and fail bits but still delivers bytes. They are
  // hashed through gcount() before the loop condition ends the loop.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Separates a read error from the normal end of the file, so the hash of a partly read file is
  // not returned as a result.
  if (in.bad()) return Fail("cannot read the downloaded file");
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// ExpectedSha256 reads the release's "sha256:<hex>" digest; empty when the
// release gives none usable.
std::string ExpectedSha256(std::string_view digest) {
  digest = TrimSpace(digest);
  if (!StartsWithNoCaseASCII(digest, "sha256:")) return {};
  std::string hex = ToLowerASCII(digest.substr(7));
  // SHA-256 is 32 bytes, hence 64 digits. Lower case matches what Sha256Hex writes, so the two can
  // be compared as plain strings.
  if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) return {};
  return hex;
}

// UnpackFirstExe copies the first entry of the archive, in archive order,
// whose name ends in ".exe" (any folder) to `out`, flushed to disk.
Status UnpackFirstExe(const fs::path& archive, const fs::path& out) {
  int zerr = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &zerr);
  if (z == nullptr) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return Fail("open archive: " + text);
  }
  // Closes the archive on each return path without writing to it. `entry` below is declared later
  // and is therefore closed first, while the archive is still open.
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(z, zip_discard);
  zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    // The first matching name decides: the branch below returns in each case, so a later .exe is
    // not tried when this one cannot be read.
    if (name == nullptr || !EndsWithNoCase(name, ".exe")) continue;
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0), zip_fclose);
    if (!entry) return Fail(std::string("read entry: ") + zip_strerror(z));
    auto file = files::AtomicFile::Create(out.string(), 0666);
    if (!file) return std::unexpected(file.error());
    std::vector<char> buf(1 << 16);
    for (;;) {
      // Negative means a read error, 0 the end of the entry.
      zip_int64_t n = zip_fread(entry.get(), buf.data(), buf.size());
      if (n < 0) return Fail(std::string("read entry: ") + zip_file_strerror(entry.get()));
      if (n == 0) break;
      if (Status put = file->Write({buf.data(), static_cast<std::size_t>(n)}); !put) return put;
    }
    if (Status done = file->Commit(); !done) return done;
    return {};
  }
  return Fail("no .exe inside the archive");
}

}  // namespace

// Without leading zeros the longer run of digits is the larger number, and runs of equal length
// order as text. For 0.22.9 and 0.22.10 the third parts are "9" and "10", and size 1 < 2 gives
// true. Equal versions give false in both directions.
bool versionLess(std::string_view a, std::string_view b) {
  auto pa = SplitDots(a), pb = SplitDots(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    std::string_view x = i < pa.size() ? LeadingNumber(pa[i]) : std::string_view();
    std::string_view y = i < pb.size() ? LeadingNumber(pb[i]) : std::string_view();
    if (x.size() != y.size()) return x.size() < y.size();
    if (x != y) return x < y;
  }
  return false;
}

void to_json(nlohmann::ordered_json& j, const UpdateInfo& u) {
  j = nlohmann::ordered_json{{"current", u.current}, {"latest", u.latest}, {"available", u.available},
                             {"url", u.url}, {"download_url", u.download_url}, {"feed_configured", u.feed_configured}};
}

// Goes through the ordered form so that the fields are listed in one place. nlohmann::json sorts
// its keys, so the order itself is not kept.
void to_json(nlohmann::json& j, const UpdateInfo& u) {
  nlohmann::ordered_json o;
  to_json(o, u);
  j = nlohmann::json::parse(o.dump());
}

Result<Release> ParseRelease(std::string_view body) {
  // The false turns parse exceptions off; a body that is not JSON, an empty one included, comes
  // back as discarded.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail("not a release record");
  // Missing or null is accepted and read as "" below; a number or an object rejects the whole
  // record.
  for (const char* name : {"tag_name", "html_url"}) {
    if (doc.contains(name) && !doc[name].is_string() && !doc[name].is_null()) return Fail("not a release record");
  }
  Release r;
  std::string tagName = StringMember(doc, "tag_name");
  std::string_view tag = TrimSpace(tagName);
  if (tag.starts_with('v')) tag.remove_prefix(1);  // "v0.23.0"; an upper-case V stays
  r.latest = std::string(tag);
  r.url = StringMember(doc, "html_url");

  auto assets = doc.find("assets");
  if (assets == doc.end() || assets->is_null()) return r;
  if (!assets->is_array()) return Fail("not a release record");
  const nlohmann::json* chosen = nullptr;
  // The suffix is the outer loop, so an .exe anywhere in the list wins over a .zip that stands
  // before it.
  for (const char* suffix : {".exe", ".zip"}) {
    for (const auto& a : *assets) {
      if (a.is_object() && EndsWithNoCase(StringMember(a, "name"), suffix)) {
        chosen = &a;
        break;
      }
    }
    if (chosen != nullptr) break;
  }
  if (chosen != nullptr) {
    // An asset without a digest is still reported; DownloadAndInstall then refuses it.
    r.downloadURL = StringMember(*chosen, "browser_download_url");
    r.digest = StringMember(*chosen, "digest");
  }
  return r;
}

Result<Release> CheckFeed(const FeedConfig& config) {
  if (TrimSpace(config.feedURL).empty()) return Fail("no release feed address set");
  httpc::Request req;
  req.headers = {{"Accept", "application/vnd.github+json"}};
  req.timeout = config.timeout;
  req.caFile = config.caFile;
  // Limits the record to 4 MiB.
  req.maxBody = 4u << 20;
  auto resp = httpc::Get(Trimmed(config.feedURL), req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status != 200) return Release{};
  auto parsed = ParseRelease(resp->body);
  if (!parsed) return Release{};
  // Judged by the address of the response, not by the configured one, since a redirect may change
  // the scheme.
  parsed->viaHttps = StartsWithNoCaseASCII(resp->url, "https://");
  return *parsed;
}

Status DownloadAndInstall(const InstallRequest& req) {
  fs::path exe = req.exePath;
  fs::path dir = exe.parent_path();
  fs::path downloaded = dir / kDownloadName;
  RemoveQuietly(downloaded);  // a leftover of an earlier attempt

  if (!StartsWithNoCaseASCII(TrimSpace(req.url), "https://")) return Fail("download: the address is not https");
  // A digest read in the clear could have been swapped with the asset.
  if (!req.digestViaHttps) return Fail("update failed verification: the release check was not made over https");
  // Worked out before the download, so a release without a usable digest costs no transfer.
  std::string expected = ExpectedSha256(req.digest);
  if (expected.empty()) return Fail("update failed verification: the release publishes no digest for this asset");

  // -1 is no percent, so the first 0 is passed on.
  int last = -1;
  auto emit = [&](int percent) {
    if (percent == last) return;
    last = percent;
    if (req.progress) req.progress(percent);
  };
  httpc::Request get;
  get.url = Trimmed(req.url);
  get.timeout = req.timeout;
  get.caFile = req.caFile;
  get.maxBody = std::size_t{2} << 30;
  get.progress = [&](std::uint64_t got, std::optional<std::uint64_t> total) {
    // The start is reported even when the length is unknown. With one, 150000 of 300000 bytes give
    // 50, and the cap holds at 100 if more arrives than was announced.
    if (got == 0) return emit(0);
    if (total && *total > 0) emit(static_cast<int>(std::min<std::uint64_t>(got * 100 / *total, 100)));
  };
  if (auto r = httpc::Download(get, downloaded); !r) {
    RemoveQuietly(downloaded);
    return FailWrap("download", r.error());
  }
  // Without a length this is the only report after 0; if 100 was already sent, `last` drops it.
  emit(100);

  // Nothing on disk but the downloaded file changes until it is verified.
  auto actual = Sha256Hex(downloaded);
  if (!actual || *actual != expected) {
    RemoveQuietly(downloaded);
    return Fail(actual ? "update failed verification: the file does not match the published digest"
                       : "update failed verification: " + actual.error().text);
  }

  fs::path fresh = downloaded;
  // The address decides, not the content. One that ends in a query, such as "/karvex.zip?dl=1", is
  // installed as it is.
  if (EndsWithNoCase(TrimSpace(req.url), ".zip")) {
    fresh = dir / kUnpackedName;
    Status unpacked = UnpackFirstExe(downloaded, fresh);
    RemoveQuietly(downloaded);
    if (!unpacked) {
      RemoveQuietly(fresh);
      return FailWrap("unpack", unpacked.error());
    }
  }

  // The new program keeps the permission bits of the one it replaces, so
  // that it can be run.
  struct stat st {};
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. This
  // must be read before the first rename takes the file away from this path.
  mode_t mode = ::stat(exe.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  ::chmod(fresh.c_str(), mode);

  fs::path old = exe;
  old += ".old";
  // A file cannot be renamed onto a folder. An empty folder is removed here; a filled one stays
  // and makes the rename below fail.
  RemoveQuietly(old);
  if (::rename(exe.c_str(), old.c_str()) != 0) {
    Error e = Errno("rename");
    RemoveQuietly(fresh);
    return FailWrap("stage current exe", e);
  }
  // At this point nothing stands at the executable's path. On failure the error text is taken
  // first, because moving the old program back could change errno.
  if (::rename(fresh.c_str(), exe.c_str()) != 0) {
    Error e = Errno("rename");
    ::rename(old.c_str(), exe.c_str());
    RemoveQuietly(fresh);
    return FailWrap("install new exe", e);
  }
  return {};
}

}  // namespace karvex::update
