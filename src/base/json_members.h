// Reading and writing the members of the page's JSON objects. A member that
// is missing or null leaves the field as it was (the caller's default); a
// member of the wrong type throws nlohmann::json::type_error, which the
// operation that parses the object turns into its error.
#pragma once

#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace karvex {

// ReadMember reads member `key` into `to` when present and not null.
template <class T>
void ReadMember(const nlohmann::json& j, const char* key, T& to) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  to = it->get<T>();
}

// ReadOptional is ReadMember for a field that may stay unset.
template <class T>
void ReadOptional(const nlohmann::json& j, const char* key, std::optional<T>& to) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  to = it->get<T>();
}

// WriteOptional writes member `key` only when `v` holds a value.
template <class T>
void WriteOptional(nlohmann::json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

// MustBeObject refuses anything but an object: "<what> must be an object".
inline void MustBeObject(const nlohmann::json& j, std::string_view what) {
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, fmt::format("{} must be an object", what), &j);
}

}  // namespace karvex
