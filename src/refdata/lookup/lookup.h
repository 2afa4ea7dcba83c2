// The callsign lookup: what the program knows of another station (name,
// location, entity) for a callsign. Result is one answer, Provider one
// online service, DXCCResolver the country file's view of a call; the
// Manager (manager.h) chains the cache, the services and the country file.
//
// Thread rules: the routines here are pure; SetLogf and Logf may be called
// from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace karvex::lookup {

// Time is a UTC instant; kZeroTime (year 1) is "not set".
using Time = std::chrono::sys_time<std::chrono::microseconds>;
inline constexpr Time kZeroTime{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

// Result is one lookup answer. In JSON every member except callsign,
// source and fetched_at is left out when empty or zero.
struct Result {
  std::string Callsign{};  // as asked, trimmed and upper case
  std::string Name{};
  std::string QTH{};
  std::string Address{};
  std::string State{};
  std::string County{};   // JSON "cnty"
  std::string Country{};  // the country file's entity name whenever the call resolves
  std::string Grid{};
  double Lat = 0;
  double Lon = 0;
  std::int64_t DXCC = 0;
  std::int64_t CQZ = 0;
  std::int64_t ITUZ = 0;
  std::string Continent{};  // JSON "cont"
  std::string Email{};
  std::string QSLVia{};    // JSON "qsl_via"
  std::string ImageURL{};  // JSON "image_url"
  std::string Source{};    // "qrz", "hamqth", "cache" or "cty.dat"
  Time FetchedAt = kZeroTime;

  bool operator==(const Result&) const = default;
};

void to_json(nlohmann::ordered_json& j, const Result& r);
void to_json(nlohmann::json& j, const Result& r);

// CallContext travels with one lookup: its deadline and cancellation, which
// every network request of the chain honours, and the force flag that skips
// the cache read (the answer is still written to the cache).
struct CallContext {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::stop_token cancel;
  bool force = false;

  // WithTimeout: a context whose deadline is `d` from now.
  static CallContext WithTimeout(std::chrono::steady_clock::duration d, bool force = false) {
    CallContext c;
    c.deadline = std::chrono::steady_clock::now() + d;
    c.force = force;
    return c;
  }
  // Done: the deadline has passed or the lookup was cancelled.
  bool Done() const { return cancel.stop_requested() || std::chrono::steady_clock::now() >= deadline; }
};

// ErrNotFound is the one "callsign not found" error of the lookup: a
// service that does not know a call answers with it, and callers recognise
// it by IsNotFound, also once wrapped.
Error ErrNotFound();
bool IsNotFound(const Error& e);

// Provider is one online lookup service.
class Provider {
 public:
  virtual ~Provider() = default;
  // Lookup answers a callsign, or ErrNotFound for a call the service does
  // not know, or another error when the service failed.
  virtual std::expected<Result, Error> Lookup(const CallContext& ctx, std::string_view callsign) = 0;
  // Name: the service's short name ("qrz", "hamqth"), the Source of its
  // answers and the prefix of its errors.
  virtual std::string Name() const = 0;
};

// Resolution is the country file's answer for a call.
struct Resolution {
  std::int64_t dxcc = 0;  // 0 when the entity has no DXCC number
  std::string entity;
  std::string continent;
  std::int64_t cqz = 0;
  std::int64_t ituz = 0;
  double lat = 0;
  double lon = 0;  // east positive
};

// DXCCResolver is how the lookup sees the country file.
class DXCCResolver {
 public:
  virtual ~DXCCResolver() = default;
  // Resolve: nullopt when the call does not resolve.
  virtual std::optional<Resolution> Resolve(std::string_view callsign) = 0;
};

// ---- Routines of the chain. --------------------------------------------------

// stripOpSuffix: the base call, and whether the call is that base followed
// only by operating suffixes ("/M", "/MM", "/AM", "/P", "/QRP"), each after
// its own "/". The base must be longer than two characters and hold a digit.
std::pair<std::string, bool> stripOpSuffix(std::string_view callsign);

// homeCall: the home call of a portable call: the longest "/" piece that is
// longer than two characters and holds a digit (the first of equal
// lengths); a call without "/" is its own; "" when no piece qualifies.
std::string homeCall(std::string_view callsign);

// fillFromDXCC puts the country file's entity, continent, zones and DXCC
// number of r.Callsign into r, and its position where r has none; whether
// anything changed. A portable call whose entity has no DXCC number loses
// the number a service gave. Nothing without a resolver.
bool fillFromDXCC(Result& r, DXCCResolver* resolver);

// normalizeNames puts name, QTH and address in title case and the
// position to three decimals.
void normalizeNames(Result& r);

// titleCase: trimmed, lower case, and a letter upper-cased at the start of
// each word; a word starts after anything that is neither letter nor digit
// ("o'neil-smith" → "O'Neil-Smith", "4th ave" → "4th Ave").
std::string titleCase(std::string_view s);

// round3: to three decimals, halves away from zero.
double round3(double v);

// ---- Log. ------------------------------------------------------------------------

// SetLogf points the package's log lines at a function (start-up: the
// application log); while none is set nothing is logged.
void SetLogf(std::function<void(const std::string& line)> f);
void Logf(const std::string& line);

}  // namespace karvex::lookup
