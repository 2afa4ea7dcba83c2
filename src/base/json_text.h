// Writing JSON text directly, without building a JSON tree first: for answers
// large enough that the tree would cost more than the data (pages of
// contacts). The text is what nlohmann::json's dump writes for the same
// values (compact, non-ASCII left as it is), and always valid UTF-8: bytes of
// a text that are not UTF-8 are replaced by U+FFFD, as dump does with
// error_handler_t::replace.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace karvex {

// AppendJSONString appends `s` as a JSON string, quotes included.
void AppendJSONString(std::string& out, std::string_view s);

// AppendJSONNumber appends an integer, or a double in the shortest form that
// reads back to the same value ("100.0", "14.074", "1e+21"); a double that is
// not finite is written as null.
void AppendJSONNumber(std::string& out, std::int64_t v);
void AppendJSONNumber(std::string& out, double v);

// AppendJSONKey appends `"key":`. Keys are the program's own member names,
// written as they are.
inline void AppendJSONKey(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

// EscapeMarkupInJSON replaces "<", ">" and "&" in JSON text by \u003c,
// \u003e and \u0026. In dumped JSON they stand only inside strings (keys
// included), so the text means the same, and a page that pastes it into
// markup never meets them raw.
std::string EscapeMarkupInJSON(std::string_view json);

}  // namespace karvex
