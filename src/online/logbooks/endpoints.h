// Where the online logbooks are reached, and what the program tells them
// about itself.
//
// Each service's base address ("https://host[:port]", no trailing "/") is a
// global setting of the installation, read at start-up; an empty or
// non-https value means the service's public address. The clients add their
// own paths ("/api", "/realtime.php"...).
//
// The Club Log application key identifies the program to Club Log. It is a
// deployment value: built in with `cmake -DKARVEX_CLUBLOG_APP_KEY=...` or set
// as the global setting below, which wins. It is never kept in the
// repository, logged or shown on the page.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace karvex::extsvc {

struct Endpoints {
  std::string qrz;      // QRZ logbook API
  std::string clublog;  // Club Log
  std::string eqsl;     // eQSL
  std::string hrdlog;   // HRDLog
  std::string lotw;     // LoTW website
};

struct EndpointSetting {
  std::string_view key;          // the global setting
  std::string_view publicBase;   // used when the setting is empty or not https
  std::string Endpoints::*field;
};

inline constexpr std::array<EndpointSetting, 5> kEndpointSettings{{
    {"extsvc.base.qrz", "https://logbook.qrz.com", &Endpoints::qrz},
    {"extsvc.base.clublog", "https://clublog.org", &Endpoints::clublog},
    {"extsvc.base.eqsl", "https://www.eqsl.cc", &Endpoints::eqsl},
    {"extsvc.base.hrdlog", "https://robot.hrdlog.net", &Endpoints::hrdlog},
    {"extsvc.base.lotw", "https://lotw.arrl.org", &Endpoints::lotw},
}};

inline constexpr std::string_view kClublogAppKeySetting = "extsvc.clublog_app_key";

// Sent with every request of the online logbooks.
extern const std::string kUserAgent;

// Reads a global setting; an error counts as an empty value.
using GlobalReader = std::function<Result<std::string>(std::string_view key)>;

// PublicEndpoints: every service at its public address.
Endpoints PublicEndpoints();
// LoadEndpoints: the table read through `read` (none: the public addresses),
// each value trimmed and stripped of trailing "/".
Endpoints LoadEndpoints(const GlobalReader& read);
// ClublogAppKey: the global setting, trimmed, else the built-in key ("" when
// the build has none).
std::string ClublogAppKey(const GlobalReader& read);

// JoinURL: base + path, with exactly one "/" between them.
std::string JoinURL(std::string_view base, std::string_view path);

}  // namespace karvex::extsvc
