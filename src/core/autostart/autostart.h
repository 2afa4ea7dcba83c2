// Companion programs started with the logbook: the per-profile list, the
// splitting of an entry's argument text, and the launch of one entry, which
// skips a program already running.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace karvex::autostart {

// The profile setting holding the list as JSON.
inline constexpr std::string_view kProgramsKey = "autostart.programs";

struct Program {
  std::string id;
  std::string name;
  std::string path;
  std::string args;
  bool enabled = false;
};
void to_json(nlohmann::json& j, const Program& p);
void to_json(nlohmann::ordered_json& j, const Program& p);
void from_json(const nlohmann::json& j, Program& p);

struct LaunchResult {
  std::string id;
  std::string name;
  std::string status;  // "launched", "already_running", "missing", "error"
  std::string message;
};
void to_json(nlohmann::json& j, const LaunchResult& r);
void to_json(nlohmann::ordered_json& j, const LaunchResult& r);

// SplitArgs splits an argument text at spaces outside double quotes; the
// quotes are dropped, there is no escape character and no empty argument.
std::vector<std::string> SplitArgs(std::string_view text);

// ParseList reads the stored list; blank or unreadable text is no entries.
std::vector<Program> ParseList(std::string_view stored);
std::string EncodeList(const std::vector<Program>& list);

// Spawner starts a program with its arguments in a working folder; the
// error is the system's text.
using Spawner = std::function<Status(const std::string& path, const std::vector<std::string>& args,
                                     const std::string& dir)>;

// Launch starts one entry unless its path is empty or missing or a program
// of the same file name is in `running` (lower-case names).
LaunchResult Launch(const Program& p, const std::set<std::string>& running, const Spawner& spawn);

// LaunchEnabled launches every enabled entry in order against one snapshot.
std::vector<LaunchResult> LaunchEnabled(const std::vector<Program>& list, const std::set<std::string>& running,
                                        const Spawner& spawn);

}  // namespace karvex::autostart
