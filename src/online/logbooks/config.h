// The accounts of the six online logbooks and the switches of their automatic
// uploads, as one record exchanged whole with the page and held by the upload
// manager.
//
// Every decision about automatic uploads works on a normalised copy of an
// entry (Normalised): the page and the settings keep what the user typed, so
// a stray blank or a lower-case letter must not change whether a service is
// armed or which callsign it is compared with.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace karvex::extsvc {

// The six services, in the order every walk over them uses (the record, the
// scheduling after a contact is logged, the arming line, the close-time
// uploads).
enum class Service { QRZ, Clublog, LoTW, HRDLog, EQSL, Cloudlog };
inline constexpr std::array<Service, 6> kServices = {Service::QRZ,    Service::Clublog, Service::LoTW,
                                                     Service::HRDLog, Service::EQSL,    Service::Cloudlog};

// ServiceName: "qrz", "clublog", "lotw", "hrdlog", "eqsl", "cloudlog".
std::string_view ServiceName(Service s);
// ParseService: the service of a name, or none for any other text.
std::optional<Service> ParseService(std::string_view name);

// When a contact is uploaded automatically.
inline constexpr std::string_view kModeImmediate = "immediate";
inline constexpr std::string_view kModeDelayed = "delayed";
inline constexpr std::string_view kModeOnClose = "on_close";

// ServiceConfig is one flat entry shared by the six services; each uses only
// some of the fields and leaves the rest empty.
struct ServiceConfig {
  std::string api_key;
  std::string url;
  std::string station_id;
  std::string email;
  std::string username;
  std::string password;
  std::string callsign;
  std::string code;
  std::string qth_nickname;
  std::string force_station_callsign;
  std::string tqsl_path;
  std::string station_location;
  std::string key_password;
  std::vector<std::string> upload_flags;
  bool write_log = false;
  bool auto_upload = false;
  std::string upload_mode;

  // Normalised gives a cleaned copy: texts trimmed, callsigns upper-cased,
  // passwords exactly as typed (a blank may be part of one), upload flags
  // reduced to the distinct "N"/"R" in their order, and any mode but the
  // exact "delayed" or "on_close" made "immediate".
  ServiceConfig Normalised() const;
  bool operator==(const ServiceConfig&) const = default;
};

// NormaliseMode: "delayed" and "on_close" as they are, anything else "immediate".
std::string NormaliseMode(std::string_view mode);
// NormaliseFlags: each item trimmed and upper-cased, kept once when it is "N"
// or "R", in the order of first appearance; may be empty.
std::vector<std::string> NormaliseFlags(const std::vector<std::string>& flags);

// ExternalServices is the whole record: one entry per service and the switch
// that also deletes remote copies when a contact is deleted.
struct ExternalServices {
  ServiceConfig qrz;
  ServiceConfig clublog;
  ServiceConfig lotw;
  ServiceConfig hrdlog;
  ServiceConfig eqsl;
  ServiceConfig cloudlog;
  bool delete_remote = false;

  ServiceConfig& Entry(Service s);
  const ServiceConfig& Entry(Service s) const;
  bool operator==(const ExternalServices&) const = default;
};

// Armed: the entry, already normalised, has automatic upload on and every
// field its service needs before it can send anything.
bool Armed(Service s, const ServiceConfig& normalised);
// MissingFields: the names of the required fields that are empty, in table
// order ("station_id"), for the line that tells why a service sent nothing.
std::vector<std::string_view> MissingFields(Service s, const ServiceConfig& normalised);

// JSON: every member is always written; a missing or null member keeps the
// field's default, a member of the wrong type throws json::type_error.
void to_json(nlohmann::json& j, const ServiceConfig& c);
void from_json(const nlohmann::json& j, ServiceConfig& c);
void to_json(nlohmann::json& j, const ExternalServices& e);
void from_json(const nlohmann::json& j, ExternalServices& e);

}  // namespace karvex::extsvc
