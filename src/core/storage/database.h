// Page records of the Database section of the preferences: where the
// settings database is, which logbook the active profile uses and whether
// connecting it failed.
#pragma once

#include <string>

#include <nlohmann/json.hpp>


namespace karvex::storage {

// MySQLSettings: a profile's logbook connection as the page edits it, and a
// MySQL logbook connection as older versions kept it in "config.json".
struct MySQLSettings {
  bool enabled = false;
  std::string host;
  int port = 0;
  std::string user;
  // Held in the clear in memory. In "config.json" it is sealed under the
  // user's at-rest key (package sealed); older files may hold it in the
  // clear, which is read as it stands and never written back so.
  std::string password;
  std::string database;
  std::string sqlite_path;  // left out of the file when empty

  bool operator==(const MySQLSettings&) const = default;
};

// The page form of a logbook connection is MySQLSettings:
// "enabled", "host", "port", "user", "password", "database" and
// "sqlite_path", the last left out when empty. The password reaches the page
// only to fill the masked field of the server form.
void to_json(nlohmann::json& j, const MySQLSettings& m);
// Missing or null members keep their empty value; a member of the wrong type
// throws nlohmann's exception (the bridge turns it into an error text).
void from_json(const nlohmann::json& j, MySQLSettings& m);

// DatabaseSettings: the settings database in use and where it is by default.
struct DatabaseSettings {
  std::string path;
  std::string default_path;
  bool is_custom = false;            // path differs from default_path, byte for byte
  std::string logbook_default_path;  // the default logbook, or path when the settings database serves

  bool operator==(const DatabaseSettings&) const = default;
};
void to_json(nlohmann::json& j, const DatabaseSettings& s);

// DBBackendStatus: the backend of the logbook in use, and the last failure
// to connect a profile's logbook (fallback: there is one).
struct DBBackendStatus {
  std::string active;
  bool fallback = false;
  std::string error;

  bool operator==(const DBBackendStatus&) const = default;
};
void to_json(nlohmann::json& j, const DBBackendStatus& s);

// DBConnectionInfo: the logbook shown beside the main window's title.
struct DBConnectionInfo {
  std::string backend;  // "sqlite" or "mysql"
  std::string label;    // a file path, "host:port/database" or "MySQL"

  bool operator==(const DBConnectionInfo&) const = default;
};
void to_json(nlohmann::json& j, const DBConnectionInfo& i);

}  // namespace karvex::storage
