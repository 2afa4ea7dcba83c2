/*
 * Settles the base address of each logbook service and the Club Log application key from global
 * settings, falling back to built-in values, and joins base addresses to paths. Settings are read
 * through ReadTrimmed, which turns a missing reader, a failed read and a blank value into the same
 * empty string, so one fallback covers them.
 */
#include "online/logbooks/endpoints.h"

#include "base/text.h"

#ifndef KARVEX_CLUBLOG_APP_KEY
#define KARVEX_CLUBLOG_APP_KEY ""
#endif
#ifndef KARVEX_PROJECT_PAGE
#define KARVEX_PROJECT_PAGE "https://karvex.example"
#endif

namespace karvex::extsvc {

const std::string kUserAgent = "Karvex/1.0 (+" KARVEX_PROJECT_PAGE ")";

namespace {

std::string ReadTrimmed(const GlobalReader& read, std::string_view key) {
  // Calling an empty std::function throws, and PublicEndpoints passes nullptr on purpose.
  if (!read) return {};
  auto v = read(key);
  return v ? Trimmed(*v) : std::string();
}

}  // namespace

Endpoints PublicEndpoints() { return LoadEndpoints(nullptr); }

Endpoints LoadEndpoints(const GlobalReader& read) {
  Endpoints e;
  for (const auto& s : kEndpointSettings) {
    std::string base = ReadTrimmed(read, s.key);
    // Keys and passwords travel to these addresses: a value in the clear is
    // no address to use.
    if (!StartsWithNoCaseASCII(base, "https://")) base = std::string(s.publicBase);
    while (base.ends_with('/')) base.pop_back();
    // The member pointer in the table row picks which address is filled.
    e.*s.field = std::move(base);
  }
  return e;
}

std::string ClublogAppKey(const GlobalReader& read) {
  std::string key = ReadTrimmed(read, kClublogAppKeySetting);
  return key.empty() ? Trimmed(KARVEX_CLUBLOG_APP_KEY) : key;
}

std::string JoinURL(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);
  return std::string(base) + "/" + std::string(path);
}

}  // namespace karvex::extsvc
