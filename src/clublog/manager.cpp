/*
 * Keeps one parsed exception database in memory and answers lookups from it. Loading reads the
 * gzip file in the cache folder, parses it and only then swaps the shared pointer, so a failed
 * read or parse leaves the earlier data in use. Each lookup takes its own copy of that pointer
 * first; with nothing loaded it gives an empty answer.
 */
#include "clublog/manager.h"

#include <mutex>
#include <system_error>

#include "files/files.h"

namespace karvex::clublog {

Manager::Manager(std::string apiKey, std::string cacheDir, DownloadOptions options)
    : apiKey_(std::move(apiKey)), cacheDir_(std::move(cacheDir)), options_(std::move(options)) {}

std::string Manager::Path() const { return (std::filesystem::path(cacheDir_) / kFileName).string(); }

// The returned copy keeps its database alive, so a reader can finish on it after install has put
// in another.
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

// A file whose time cannot be read, a missing one included, is due; an age of exactly maxAge is
// not.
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
