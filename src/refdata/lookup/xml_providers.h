// The two online callsign services of the lookup chain: QRZ and HamQTH,
// both XML interfaces over HTTPS. Each logs in with the user's account for a
// session key, keeps the key in memory (QRZ 12 hours, HamQTH 30 minutes),
// looks calls up with it, and logs in once more when the service calls the
// key expired.
//
// The account password and the session key travel in the query of the
// request address, so neither may reach a log line or an error text: the
// errors here are built from the HTTP client's texts, which never carry the
// address, and from the service's own words.
//
// Thread rules: Lookup may run on many threads at once. The session lock is
// held over a login, network request included, so concurrent lookups wait
// for one login; the lookup requests themselves run without it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "refdata/lookup/lookup.h"

namespace karvex::lookup {

// The services' published XML interfaces.
inline constexpr std::string_view kQRZDefaultBaseURL = "https://xmldata.qrz.com";
inline constexpr std::string_view kHamQTHDefaultBaseURL = "https://www.hamqth.com";
// The program's identifier sent to both services.
inline constexpr std::string_view kAgent = "Sorvak";
// The overall time-out of one request; the caller's deadline usually ends it first.
inline constexpr std::chrono::seconds kProviderTimeout{12};

struct ProviderOptions {
  // Scheme and host (and port) of the service; empty: the published one.
  // Only an https address is used.
  std::string baseURL;
  // A PEM file of trusted CAs in place of the system's store (tests).
  std::filesystem::path caFile;
  std::chrono::milliseconds timeout = kProviderTimeout;
  // The clock of the session lifetime; empty: the system clock.
  std::function<std::chrono::system_clock::time_point()> now;
};

// What sets the two services apart.
struct ServiceDialect {
  std::string_view name;           // "qrz", "hamqth": Name, and the prefix of errors
  std::chrono::minutes lifetime;   // of a session key
  std::string_view path;           // "/xml/current/", "/xml.php"
  std::string_view missingKey;     // the error of a login answer with neither key nor error
};

// sessionProvider is the common work of the two services; QRZ and HamQTH
// give it their addresses, words and mapping.
class sessionProvider : public Provider {
 public:
  std::expected<Result, Error> Lookup(const CallContext& ctx, std::string_view callsign) override;
  std::string Name() const override { return std::string(dialect_.name); }

 protected:
  sessionProvider(ServiceDialect dialect, std::string user, std::string password, ProviderOptions opts);

  // The login query (without "?") and the lookup query for a key and a call.
  virtual std::string loginQuery() const = 0;
  virtual std::string lookupQuery(std::string_view key, std::string_view callsign) const = 0;
  // parseSession: the key or the service's error text of a login answer.
  struct SessionAnswer {
    std::string key;
    std::string error;
  };
  virtual karvex::Result<SessionAnswer> parseSession(std::string_view body) const = 0;
  // parseRecord: the session error text and the record of a lookup answer.
  struct RecordAnswer {
    std::string error;
    Result record;
  };
  virtual karvex::Result<RecordAnswer> parseRecord(std::string_view body) const = 0;
  // isExpired and isNotFound read the lower-cased error text of an answer.
  virtual bool isExpired(std::string_view lowered) const = 0;
  virtual bool isNotFound(std::string_view lowered) const = 0;

  std::string user_;
  std::string password_;

 private:
  // sessionKey: the current key, logging in when there is none or it is too old.
  karvex::Result<std::string> sessionKey(const CallContext& ctx);
  std::expected<Result, Error> fetch(const CallContext& ctx, const std::string& key, std::string_view callsign,
                                     bool& expired);
  karvex::Result<std::string> get(const CallContext& ctx, const std::string& query);
  Error fail(std::string_view what) const;
  std::chrono::system_clock::time_point now() const;

  ServiceDialect dialect_;
  ProviderOptions opts_;
  std::mutex mu_;
  std::string session_;
  std::chrono::system_clock::time_point loggedAt_{};
};

class QRZ : public sessionProvider {
 public:
  QRZ(std::string user, std::string password, ProviderOptions opts = {});

 protected:
  std::string loginQuery() const override;
  std::string lookupQuery(std::string_view key, std::string_view callsign) const override;
  karvex::Result<SessionAnswer> parseSession(std::string_view body) const override;
  karvex::Result<RecordAnswer> parseRecord(std::string_view body) const override;
  bool isExpired(std::string_view lowered) const override;
  bool isNotFound(std::string_view lowered) const override;
};

class HamQTH : public sessionProvider {
 public:
  HamQTH(std::string user, std::string password, ProviderOptions opts = {});

 protected:
  std::string loginQuery() const override;
  std::string lookupQuery(std::string_view key, std::string_view callsign) const override;
  karvex::Result<SessionAnswer> parseSession(std::string_view body) const override;
  karvex::Result<RecordAnswer> parseRecord(std::string_view body) const override;
  bool isExpired(std::string_view lowered) const override;
  bool isNotFound(std::string_view lowered) const override;
};

// joinName: first name and name, each trimmed, joined by one blank; either
// alone when the other is empty.
std::string joinName(std::string_view first, std::string_view last);
// composeQRZAddress: the non-empty parts of street, city, postcode and
// country, each trimmed, joined by ", "; the street is left out when it
// only repeats the city (the service often sends both alike).
std::string composeQRZAddress(std::string_view addr1, std::string_view addr2, std::string_view zip,
                              std::string_view country);
// queryEscape escapes a value for a URL query component.
std::string queryEscape(std::string_view s);

}  // namespace karvex::lookup
