/*
 * Holds the rules for the settings of the six logbook services: their names, clean-up, required
 * fields and JSON form. Reading JSON stores values as they come, so Normalised has to run before
 * MissingFields or Armed, which test for plain emptiness. The service names serve both as lookup
 * names and as JSON keys, and Entry links a Service to its settings.
 */
#include "online/logbooks/config.h"

#include <algorithm>

#include "base/json_members.h"
#include "base/text.h"

namespace karvex::extsvc {

namespace {

// The order must follow the Service enumerators, because ServiceName uses the enumerator's value
// as the index. Renaming an entry also changes the JSON key under which that service is stored and
// looked up.
constexpr std::array<std::string_view, 6> kNames = {"qrz", "clublog", "lotw", "hrdlog", "eqsl", "cloudlog"};

// A required field: its label in the missing-fields line and where it lives.
struct Required {
  // Views a string literal, so MissingFields can return labels that outlive the table built for
  // the call.
  std::string_view label;
  // A pointer to member: the table names the field, and MissingFields applies it to the
  // configuration at hand.
  std::string ServiceConfig::*field;
};

// The order within a list is the order in which missing fields are reported.
std::vector<Required> requiredFields(Service s) {
  using C = ServiceConfig;
  switch (s) {
    case Service::QRZ: return {{"API key", &C::api_key}};
    case Service::Clublog: return {{"email", &C::email}, {"password", &C::password}};
    case Service::LoTW: return {{"TQSL path", &C::tqsl_path}, {"station location", &C::station_location}};
    case Service::HRDLog: return {{"callsign", &C::callsign}, {"code", &C::code}};
    case Service::EQSL: return {{"username", &C::username}, {"password", &C::password}};
    case Service::Cloudlog: return {{"URL", &C::url}, {"API key", &C::api_key}, {"station ID", &C::station_id}};
  }
  return {};
}

std::string upperTrimmed(std::string_view s) { return ToUpperASCII(TrimSpace(s)); }

}  // namespace

std::string_view ServiceName(Service s) { return kNames[static_cast<std::size_t>(s)]; }

// The match is exact: "qrz" is found, "QRZ" gives nullopt.
std::optional<Service> ParseService(std::string_view name) {
  for (Service s : kServices) {
    if (ServiceName(s) == name) return s;
  }
  return std::nullopt;
}

// An empty or unknown mode, or one in other letter case, becomes immediate.
std::string NormaliseMode(std::string_view mode) {
  if (mode == kModeDelayed || mode == kModeOnClose) return std::string(mode);
  return std::string(kModeImmediate);
}

std::vector<std::string> NormaliseFlags(const std::vector<std::string>& flags) {
  std::vector<std::string> out;
  for (const auto& f : flags) {
    std::string v = upperTrimmed(f);
    // Keeps the first of equal flags, in input order: {" r", "N", "R", "x"} becomes {"R", "N"}.
    if ((v == "N" || v == "R") && std::ranges::find(out, v) == out.end()) out.push_back(std::move(v));
  }
  return out;
}

ServiceConfig ServiceConfig::Normalised() const {
  ServiceConfig c = *this;
  // The passwords are left out because blanks in them may count. A new text field stays untrimmed
  // until it is added here.
  for (auto field : {&ServiceConfig::api_key, &ServiceConfig::url, &ServiceConfig::station_id, &ServiceConfig::email,
                     &ServiceConfig::username, &ServiceConfig::code, &ServiceConfig::qth_nickname,
                     &ServiceConfig::tqsl_path, &ServiceConfig::station_location}) {
    c.*field = Trimmed(c.*field);
  }
  c.callsign = upperTrimmed(callsign);
  c.force_station_callsign = upperTrimmed(force_station_callsign);
  c.upload_flags = NormaliseFlags(upload_flags);
  c.upload_mode = NormaliseMode(upload_mode);
  return c;
}

ServiceConfig& ExternalServices::Entry(Service s) {
  // Borrows the switch of the const overload. Casting const away is allowed because this overload
  // is called on an object that is not const. The reference points into this object and lives no
  // longer than it does.
  return const_cast<ServiceConfig&>(std::as_const(*this).Entry(s));
}

const ServiceConfig& ExternalServices::Entry(Service s) const {
  switch (s) {
    case Service::QRZ: return qrz;
    case Service::Clublog: return clublog;
    case Service::LoTW: return lotw;
    case Service::HRDLog: return hrdlog;
    case Service::EQSL: return eqsl;
    case Service::Cloudlog: return cloudlog;
  }
  return qrz;
}

// Expects the result of Normalised: a URL of blanks would otherwise pass as filled in.
std::vector<std::string_view> MissingFields(Service s, const ServiceConfig& normalised) {
  std::vector<std::string_view> out;
  for (const auto& r : requiredFields(s)) {
    if ((normalised.*r.field).empty()) out.push_back(r.label);
  }
  return out;
}

// Automatic upload takes both the user's switch and a full set of required fields; with just one
// of them the service stays idle.
bool Armed(Service s, const ServiceConfig& normalised) {
  return normalised.auto_upload && MissingFields(s, normalised).empty();
}

void to_json(nlohmann::json& j, const ServiceConfig& c) {
  // The keys must match those in from_json below; a field added on one side only would not survive
  // saving and loading.
  j = nlohmann::json{{"api_key", c.api_key},
                     {"url", c.url},
                     {"station_id", c.station_id},
                     {"email", c.email},
                     {"username", c.username},
                     {"password", c.password},
                     {"callsign", c.callsign},
                     {"code", c.code},
                     {"qth_nickname", c.qth_nickname},
                     {"force_station_callsign", c.force_station_callsign},
                     {"tqsl_path", c.tqsl_path},
                     {"station_location", c.station_location},
                     {"key_password", c.key_password},
                     {"upload_flags", c.upload_flags},
                     {"write_log", c.write_log},
                     {"auto_upload", c.auto_upload},
                     {"upload_mode", c.upload_mode}};
}

void from_json(const nlohmann::json& j, ServiceConfig& c) {
  MustBeObject(j, "service settings");
  ReadMember(j, "api_key", c.api_key);
  ReadMember(j, "url", c.url);
  ReadMember(j, "station_id", c.station_id);
  ReadMember(j, "email", c.email);
  ReadMember(j, "username", c.username);
  ReadMember(j, "password", c.password);
  ReadMember(j, "callsign", c.callsign);
  ReadMember(j, "code", c.code);
  ReadMember(j, "qth_nickname", c.qth_nickname);
  ReadMember(j, "force_station_callsign", c.force_station_callsign);
  ReadMember(j, "tqsl_path", c.tqsl_path);
  ReadMember(j, "station_location", c.station_location);
  ReadMember(j, "key_password", c.key_password);
  ReadMember(j, "upload_flags", c.upload_flags);
  ReadMember(j, "write_log", c.write_log);
  ReadMember(j, "auto_upload", c.auto_upload);
  ReadMember(j, "upload_mode", c.upload_mode);
}

void to_json(nlohmann::json& j, const ExternalServices& e) {
  j = nlohmann::json::object();
  // Services sit under their names beside "delete_remote", so no service may take that name.
  for (Service s : kServices) j[std::string(ServiceName(s))] = e.Entry(s);
  j["delete_remote"] = e.delete_remote;
}

void from_json(const nlohmann::json& j, ExternalServices& e) {
  MustBeObject(j, "external services");
  // The temporary string lasts until the call ends, long enough for the pointer from c_str().
  // Entry picks the non-const overload here, so the values land in e itself.
  for (Service s : kServices) ReadMember(j, std::string(ServiceName(s)).c_str(), e.Entry(s));
  ReadMember(j, "delete_remote", e.delete_remote);
}

}  // namespace karvex::extsvc
