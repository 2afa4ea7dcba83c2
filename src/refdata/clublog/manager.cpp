#include "refdata/clublog/manager.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"
#include "core/files/files.h"
#include "core/httpc/httpc.h"

namespace karvex::clublog {

Manager::Manager(std::string apiKey, std::string cacheDir, DownloadOptions options)
    : apiKey_(std::move(apiKey)), cacheDir_(std::move(cacheDir)), options_(std::move(options)) {}

std::string Manager::Path() const { return (std::filesystem::path(cacheDir_) / kFileName).string(); }

std::shared_ptr<const DB> Manager::current() const {
  std::shared_lock lock(mu_);
  return db_;
}

void Manager::install(std::shared_ptr<const DB> db) {
  std::unique_lock lock(mu_);
  db_ = std::move(db);
}

bool Manager::Loaded() const { return current() != nullptr; }

Info Manager::Info() const {
  auto db = current();
  if (!db) return {};
  return {db->Date(), db->Count()};
}

bool Manager::NeedsRefresh(std::chrono::system_clock::duration maxAge) const {
  std::error_code ec;
  auto written = std::filesystem::last_write_time(Path(), ec);
  if (ec) return true;
  auto age = std::chrono::file_clock::now() - written;
  return age > maxAge;
}

Status Manager::EnsureLoaded() {
  if (Loaded()) return {};
  return LoadFromDisk();
}

Status Manager::LoadFromDisk() {
  auto bytes = files::ReadFile(Path());
  if (!bytes) return std::unexpected(bytes.error());
  auto db = LoadGzip(*bytes);
  if (!db) return std::unexpected(db.error());
  install(std::move(*db));
  return {};
}

Status Manager::Download(std::stop_token stop) {
  if (apiKey_.empty()) return Fail("clublog api key not set");
  // The key is a secret of the application: it never travels in the clear.
  if (!StartsWithNoCaseASCII(options_.baseURL, "https://")) return Fail("clublog download address is not https");
  if (auto made = files::MkdirAll(cacheDir_, 0755); !made) return made;

  files::StagedFile tmp;
  if (auto reserved = tmp.Reserve(cacheDir_, "clublog-"); !reserved) return reserved;

  httpc::Request req;
  // The key travels only here; the download layer's errors never carry the
  // address, so nothing below can leak it into a log line.
  req.url = options_.baseURL + "/cty.php?" + httpc::FormEncode({{"api", apiKey_}});
  req.timeout = options_.timeout;
  req.caFile = options_.caFile;
  req.cancel = stop;
  if (auto got = httpc::Download(req, tmp.path()); !got) {
    if (int status = httpc::StatusOf(got.error()); status > 0) return Failf("clublog HTTP {}", status);
    if (httpc::FailureOf(got.error()) == httpc::Failure::File) return std::unexpected(got.error());
    return FailWrap("download", got.error());
  }

  // The body is checked before it replaces the file in place: a server
  // error page or a cut transfer must not take the place of a good file.
  auto bytes = files::ReadFile(tmp.path());
  if (!bytes) return std::unexpected(bytes.error());
  auto db = LoadGzip(*bytes);
  if (!db) return std::unexpected(db.error());
  // A well-formed answer may still hold nothing: Club Log answers a key it
  // refuses with a short XML error, which would otherwise replace every
  // exception with none and pass for a successful refresh.
  if ((*db)->Count() == 0 && (*db)->PrefixCount() == 0) {
    return Fail("clublog answer holds no exception or prefix records; the previous file is kept");
  }
  if (auto renamed = tmp.RenameTo(Path()); !renamed) return renamed;
  install(std::move(*db));
  return {};
}

std::optional<Exception> Manager::Resolve(std::string_view callsign, Time moment) const {
  auto db = current();
  return db ? db->Resolve(callsign, moment) : std::nullopt;
}

std::optional<Exception> Manager::ResolvePrefix(std::string_view callsign, Time moment) const {
  auto db = current();
  return db ? db->ResolvePrefix(callsign, moment) : std::nullopt;
}

bool Manager::HasException(std::string_view callsign) const {
  auto db = current();
  return db && db->HasException(callsign);
}

}  // namespace karvex::clublog
