/*
 * Converts server settings, the page's save request and session status between their structs and
 * JSON. Writing builds an ordered object, so the members come out in the order of the assignments.
 * Reading resets the target and fills it member by member, and a ServerSave reads its server from
 * the same object as its own flag.
 */
#include "cluster/nodes/config.h"

#include "base/json_members.h"
#include "base/local_time.h"

namespace karvex::cluster {

void to_json(nlohmann::ordered_json& j, const ServerConfig& c) {
  j = nlohmann::ordered_json::object();
  j["id"] = c.ID;
  j["name"] = c.Name;
  j["host"] = c.Host;
  j["port"] = c.Port;
  j["login_override"] = c.LoginOverride;
  if (!c.Password.empty()) j["password"] = c.Password;
  j["init_commands"] = c.InitCommands;
  j["enabled"] = c.Enabled;
  j["sort_order"] = c.SortOrder;
}

void from_json(const nlohmann::json& j, ServerConfig& c) {
  MustBeObject(j, "cluster server");
  // Clears what the target held before. PasswordWaiting is not among the members read below, so a
  // value sent by the page has no effect on it.
  c = ServerConfig{};
  // The numbers go through the checked reads: a sort order of 1e30 cast
  // as it comes would make the server the first (the one typed commands
  // go to), an id of 10.9 would edit server 10.
  ReadMember(j, "id", c.ID);
  ReadMember(j, "name", c.Name);
  ReadMember(j, "host", c.Host);
  ReadMember(j, "port", c.Port);
  ReadMember(j, "login_override", c.LoginOverride);
  ReadMember(j, "password", c.Password);
  ReadMember(j, "init_commands", c.InitCommands);
  ReadMember(j, "enabled", c.Enabled);
  ReadMember(j, "sort_order", c.SortOrder);
}

// The conversion to plain json picks the other overload; passing j as it is would make this
// function call itself.
void from_json(const nlohmann::ordered_json& j, ServerConfig& c) { from_json(nlohmann::json(j), c); }

void from_json(const nlohmann::json& j, ServerSave& s) {
  from_json(j, s.server);
  ReadMember(j, "password_clear", s.clearPassword);
}

const char* StateText(State s) {
  switch (s) {
    case State::Connected:
      return "connected";
    case State::Reconnecting:
      return "reconnecting";
    // Leaves the switch for the final return, which also gives a value outside the enum a text.
    case State::Connecting:
      break;
  }
  return "connecting";
}

void to_json(nlohmann::ordered_json& j, const ServerStatus& s) {
  j = nlohmann::ordered_json::object();
  j["server_id"] = s.ServerID;
  j["name"] = s.Name;
  j["host"] = s.Host;
  j["port"] = s.Port;
  j["state"] = StateText(s.State);
  if (!s.Login.empty()) j["login"] = s.Login;
  if (!s.Error.empty()) j["error"] = s.Error;
  j["connected_at"] = FormatLocalRFC3339(s.ConnectedAt);
  if (s.SpotsCount != 0) j["spots_count"] = s.SpotsCount;
  if (s.Retries != 0) j["retries"] = s.Retries;
}

}  // namespace karvex::cluster
