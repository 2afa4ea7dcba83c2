// Reading and writing the members of the page's JSON objects. A member that
// is missing or null leaves the field as it was (the caller's default); a
// member of the wrong type throws nlohmann::json::type_error, which the
// operation that parses the object turns into its error.
//
// Whole numbers are read strictly: nlohmann's own conversion truncates 6.99
// to 6 and turns 1e30 into whatever the cast gives (undefined behaviour), so
// a fractional or out-of-range number for an integer is refused with an error
// that names the argument or member. Every typed read of what the page sends
// (the bridge's positional arguments, ReadMember, ReadOptional) goes through
// DecodeJson, so the rule holds for every operation at once.
#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace karvex {

// JsonPlace names where a value stands, for error texts: a member
// ("freq_hz"), a numbered argument ("argument 2": name "argument", number
// 2), or an item of a list inside one ("argument 1[3]"). The text is only
// put together when there is an error to report.
struct JsonPlace {
  std::string_view name;
  std::size_t number = 0;            // 0: the name alone
  const JsonPlace* outer = nullptr;  // set for an item of the list at `outer`

  std::string Text() const {
    if (outer != nullptr) return fmt::format("{}[{}]", outer->Text(), number);
    if (number == 0) return std::string(name);
    return fmt::format("{} {}", name, number);
  }
};

namespace json_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
concept WholeNumber = std::integral<T> && !std::same_as<T, bool>;

template <class J>
[[noreturn]] void Refuse(const J& v, const JsonPlace& place, std::string_view what) {
  throw J::type_error::create(302, fmt::format("{}: {}", place.Text(), what), &v);
}

}  // namespace json_detail

// ReadWholeNumber gives a JSON number as T when it is a whole number within
// T's range (1e3 is 1000; 6.99, 1e30 and true are refused).
template <json_detail::WholeNumber T, class J>
T ReadWholeNumber(const J& v, const JsonPlace& place) {
  using Limits = std::numeric_limits<T>;
  switch (v.type()) {
    case J::value_t::number_integer:
      if (auto n = v.template get<std::int64_t>(); std::in_range<T>(n)) return static_cast<T>(n);
      break;
    case J::value_t::number_unsigned:
      if (auto n = v.template get<std::uint64_t>(); std::in_range<T>(n)) return static_cast<T>(n);
      break;
    case J::value_t::number_float: {
      const double d = v.template get<double>();
      if (std::trunc(d) != d) json_detail::Refuse(v, place, fmt::format("{} is not a whole number", v.dump()));
      // T's range as doubles, both exact: [min, 2^digits).
      const double below = Limits::is_signed ? -std::ldexp(1.0, Limits::digits) : 0.0;
      const double above = std::ldexp(1.0, Limits::digits);
      if (d >= below && d < above) return static_cast<T>(d);
      break;
    }
    default:
      json_detail::Refuse(v, place, "must be a number");
  }
  json_detail::Refuse(v, place, fmt::format("{} is out of range", v.dump()));
}

// DecodeJson reads a value of type T: whole numbers by ReadWholeNumber,
// optionals (null is none) and lists item by item, flags, other numbers and
// texts of their own JSON type only (the refusal names the place), everything
// else by the type's own from_json (whose members come back here through
// ReadMember).
template <class T, class J>
T DecodeJson(const J& v, const JsonPlace& place) {
  if constexpr (json_detail::WholeNumber<T>) {
    return ReadWholeNumber<T>(v, place);
  } else if constexpr (json_detail::IsOptional<T>::value) {
    if (v.is_null()) return std::nullopt;
    return DecodeJson<typename T::value_type>(v, place);
  } else if constexpr (json_detail::IsVector<T>::value) {
    if (!v.is_array()) json_detail::Refuse(v, place, "must be a list");
    T out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      out.push_back(DecodeJson<typename T::value_type>(v[i], JsonPlace{{}, i, &place}));
    }
    return out;
  } else if constexpr (std::same_as<T, bool>) {
    if (!v.is_boolean()) json_detail::Refuse(v, place, "must be true or false");
    return v.template get<bool>();
  } else if constexpr (std::floating_point<T>) {
    // nlohmann would take true for 1.0.
    if (!v.is_number()) json_detail::Refuse(v, place, "must be a number");
    return v.template get<T>();
  } else if constexpr (std::same_as<T, std::string>) {
    if (!v.is_string()) json_detail::Refuse(v, place, "must be a text");
    return v.template get<std::string>();
  } else {
    return v.template get<T>();
  }
}

// ReadMember reads member `key` into `to` when present and not null.
template <class T>
void ReadMember(const nlohmann::json& j, const char* key, T& to) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  to = DecodeJson<T>(*it, JsonPlace{key});
}

// ReadOptional is ReadMember for a field that may stay unset.
template <class T>
void ReadOptional(const nlohmann::json& j, const char* key, std::optional<T>& to) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  to = DecodeJson<T>(*it, JsonPlace{key});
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
