// The release notes built into the program, and which of them the user is
// shown: the whole log up to the running version, or only what is new since
// the version last seen.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace karvex::changelog {

struct Entry {
  std::string version;
  std::string date;  // "YYYY-MM-DD" or empty
  std::vector<std::string> en;
  std::vector<std::string> fr;  // line for line the same changes
};
void to_json(nlohmann::ordered_json& j, const Entry& e);
void to_json(nlohmann::json& j, const Entry& e);

struct Decoded {
  std::vector<Entry> entries;
  std::optional<std::string> error;  // why part or all of the text was not read
};

// Decode reads the change log's JSON text: an array of entries, newest
// first. A member of the wrong type is left empty and reported; text that
// is not well-formed JSON gives no entries.
Decoded Decode(std::string_view text);

// BuiltIn gives the change log text built into the program.
std::string_view BuiltIn();

// Visible: the entries with a version that are not above `running`, in
// stored order.
std::vector<Entry> Visible(const std::vector<Entry>& log, std::string_view running);

// WhatsNew: the visible entries above `lastSeen`; on a first run (lastSeen
// empty) only the entry of the running version itself.
std::vector<Entry> WhatsNew(const std::vector<Entry>& log, std::string_view lastSeen, std::string_view running);

}  // namespace karvex::changelog
