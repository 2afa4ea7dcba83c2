// A saved cluster server and the status of its running session.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace karvex::cluster {

// ServerConfig is one saved cluster server, as stored and as exchanged with
// the page.
struct ServerConfig {
  std::int64_t ID = 0;  // 0 for a server not yet saved
  std::string Name;
  std::string Host;  // a name, an IPv4 or a bare IPv6 address
  int Port = 0;
  std::string LoginOverride;  // empty: the active profile's callsign
  std::string Password;       // for nodes that ask for one
  std::string InitCommands;   // sent after each login, one per line
  bool Enabled = false;       // a disabled server gets no session
  int SortOrder = 0;
  // Read, never stored or sent: the saved password is sealed under a
  // passphrase not given since the start, so a session must wait.
  bool PasswordWaiting = false;

  bool operator==(const ServerConfig&) const = default;
};

// JSON members in field order; "password" left out when empty.
void to_json(nlohmann::ordered_json& j, const ServerConfig& c);
void from_json(const nlohmann::ordered_json& j, ServerConfig& c);
// The same from the page's arguments.
void from_json(const nlohmann::json& j, ServerConfig& c);

// ServerSave is what the page's Save of a server sends: the server, and
// beside its members "password_clear", which asks for the stored password to
// be removed (an empty password otherwise keeps it).
struct ServerSave {
  ServerConfig server;
  bool clearPassword = false;
};
void from_json(const nlohmann::json& j, ServerSave& s);

// State is the session state as the page reads it. A stopped session has
// none: it is no longer listed.
enum class State { Connecting, Connected, Reconnecting };
const char* StateText(State s);

// ServerStatus is the status of one running session. It never holds the
// password.
struct ServerStatus {
  std::int64_t ServerID = 0;
  std::string Name;
  std::string Host;
  int Port = 0;
  cluster::State State = cluster::State::Connecting;
  std::string Login;
  std::string Error;  // what ended the last attempt; cleared on connecting
  std::chrono::system_clock::time_point ConnectedAt;  // zero before the first connection
  int SpotsCount = 0;  // live spots over the session's life
  int Retries = 0;     // failed connections in a row since the back-off reset

  bool operator==(const ServerStatus&) const = default;
};

// JSON members in field order; "login", "error", "spots_count" and
// "retries" left out when empty or 0; "connected_at" always written.
void to_json(nlohmann::ordered_json& j, const ServerStatus& s);

}  // namespace karvex::cluster
