#include "logbook/qso/qso.h"

#include <array>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "base/error.h"
#include "base/json_members.h"
#include "base/json_text.h"
#include "logbook/qso/fields.h"

namespace karvex::qso {

using detail::kFields;

// ---- Time texts. ------------------------------------------------------------

namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::seconds;

struct Clock {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<microseconds> time;
};

Clock SplitTime(Time t) {
  auto day = std::chrono::floor<days>(t);
  return Clock{std::chrono::year_month_day{day}, std::chrono::hh_mm_ss<microseconds>{t - day}};
}

// TimeScanner reads the fixed-width pieces shared by every accepted form:
// "YYYY-MM-DD", a separator, "HH:MM:SS" and an optional fraction of any
// length (cut to microseconds).
class TimeScanner {
 public:
  explicit TimeScanner(std::string_view s) : s_(s) {}

  bool AtEnd() const { return pos_ == s_.size(); }

  // Takes one character if it is one of `set`, and reports which it was.
  bool Take(std::string_view set, char* got = nullptr) {
    if (AtEnd() || set.find(s_[pos_]) == std::string_view::npos) return false;
    if (got != nullptr) *got = s_[pos_];
    ++pos_;
    return true;
  }

  bool Number(int width, int& out) {
    if (s_.size() - pos_ < static_cast<std::size_t>(width)) return false;
    out = 0;
    for (int i = 0; i < width; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos_ += width;
    return true;
  }

  // DateTime reads the date, one of `separators`, the clock time and the
  // fraction; the result is that clock time taken as UTC.
  std::optional<Time> DateTime(std::string_view separators) {
    int y, mo, d, h, mi, sec;
    if (!Number(4, y) || !Take("-") || !Number(2, mo) || !Take("-") || !Number(2, d)) return std::nullopt;
    if (!Take(separators)) return std::nullopt;
    if (!Number(2, h) || !Take(":") || !Number(2, mi) || !Take(":") || !Number(2, sec)) return std::nullopt;
    std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month(mo), std::chrono::day(d)};
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    auto frac = Fraction();
    if (!frac) return std::nullopt;
    return Time{std::chrono::sys_days{ymd}} + hours{h} + minutes{mi} + seconds{sec} + *frac;
  }

 private:
  // A "." must be followed by at least one digit; digits past the sixth are
  // dropped (the instant is cut, not rounded).
  std::optional<microseconds> Fraction() {
    if (!Take(".")) return microseconds{0};
    std::int64_t us = 0;
    int n = 0;
    while (!AtEnd() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      if (n < 6) us = us * 10 + (s_[pos_] - '0');
      ++n;
      ++pos_;
    }
    if (n == 0) return std::nullopt;
    for (int i = n; i < 6; ++i) us *= 10;
    return microseconds{us};
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

// Digits writes v as exactly `width` decimal digits.
void Digits(char* out, int width, unsigned v) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

namespace {

// DateTimeDigits writes "YYYY-MM-DDTHH:MM:SS" (19 characters) for a year of
// four digits.
void DateTimeDigits(char* p, const Clock& c) {
  Digits(p, 4, static_cast<unsigned>(static_cast<int>(c.date.year())));
  p[4] = '-';
  Digits(p + 5, 2, static_cast<unsigned>(c.date.month()));
  p[7] = '-';
  Digits(p + 8, 2, static_cast<unsigned>(c.date.day()));
  p[10] = 'T';
  Digits(p + 11, 2, static_cast<unsigned>(c.time.hours().count()));
  p[13] = ':';
  Digits(p + 14, 2, static_cast<unsigned>(c.time.minutes().count()));
  p[16] = ':';
  Digits(p + 17, 2, static_cast<unsigned>(c.time.seconds().count()));
}

}  // namespace

std::string_view TimestampChars(Time t, std::array<char, kTimestampSize>& buf) {
  Clock c = SplitTime(t);
  int year = static_cast<int>(c.date.year());
  if (year < 0 || year > 9999) {
    // Outside the four-digit years there is no fixed-width form; write what there is.
    auto end = fmt::format_to_n(buf.data(), buf.size(), "{:04d}", year);
    return {buf.data(), end.size};
  }
  // Written by hand rather than through fmt: batch inserts format two or
  // three of these for every record.
  char* p = buf.data();
  DateTimeDigits(p, c);
  p[19] = '.';
  Digits(p + 20, 3, static_cast<unsigned>(c.time.subseconds().count() / 1000));
  p[23] = 'Z';
  return {buf.data(), kTimestampSize};
}

std::string FormatTimestamp(Time t) {
  std::array<char, kTimestampSize> buf;
  return std::string(TimestampChars(t, buf));
}

namespace {

// RFC3339Chars writes the JSON form of an instant into `buf` and gives a view
// of it (no allocation: a page of contacts writes four for each).
std::string_view RFC3339Chars(Time t, std::array<char, 40>& buf) {
  Clock c = SplitTime(t);
  int year = static_cast<int>(c.date.year());
  char* p = buf.data();
  std::size_t n = 19;
  if (year < 0 || year > 9999) {  // no fixed width; never from a stored row
    n = fmt::format_to_n(p, 24, "{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", year, static_cast<unsigned>(c.date.month()),
                         static_cast<unsigned>(c.date.day()), c.time.hours().count(), c.time.minutes().count(),
                         c.time.seconds().count())
            .size;
  } else {
    DateTimeDigits(p, c);
  }
  if (auto us = c.time.subseconds().count(); us != 0) {
    // The fraction cut after its last non-zero digit.
    p[n++] = '.';
    Digits(p + n, 6, static_cast<unsigned>(us));
    n += 6;
    while (p[n - 1] == '0') --n;
  }
  p[n++] = 'Z';
  return {p, n};
}

}  // namespace

std::string FormatRFC3339(Time t) {
  std::array<char, 40> buf;
  return std::string(RFC3339Chars(t, buf));
}

Time parseTimeLoose(std::string_view text) {
  if (text.empty()) return kZeroTime;
  // The stored form and the same with any fraction: date "T" time "Z".
  TimeScanner zulu(text);
  if (auto t = zulu.DateTime("T"); t && zulu.Take("Z") && zulu.AtEnd()) return *t;
  // Date and time separated by a blank, no zone.
  TimeScanner blank(text);
  if (auto t = blank.DateTime(" "); t && blank.AtEnd()) return *t;
  return kZeroTime;
}

std::optional<Time> ParseRFC3339(std::string_view text) {
  TimeScanner s(text);
  auto t = s.DateTime("Tt");
  if (!t) return std::nullopt;
  char sign = 0;
  if (s.Take("Zz")) return s.AtEnd() ? t : std::nullopt;
  if (!s.Take("+-", &sign)) return std::nullopt;
  int oh, om;
  if (!s.Number(2, oh) || !s.Take(":") || !s.Number(2, om) || !s.AtEnd() || oh > 23 || om > 59) return std::nullopt;
  auto offset = hours{oh} + minutes{om};
  // Local clock time minus its offset east of UTC is the UTC instant.
  return sign == '+' ? *t - offset : *t + offset;
}

// ---- Extras. ----------------------------------------------------------------

std::optional<std::string> encodeExtras(const std::optional<Extras>& extras) {
  if (!extras || extras->empty()) return std::nullopt;
  // nlohmann's object keeps keys in std::map order (ascending bytes); bad
  // UTF-8 in a value is replaced rather than failing the whole write.
  nlohmann::json obj(*extras);
  return obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Extras> decodeExtras(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  auto obj = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!obj.is_object()) return std::nullopt;
  Extras out;
  for (const auto& [key, value] : obj.items()) {
    if (!value.is_string()) return std::nullopt;
    out.emplace(key, value.get<std::string>());
  }
  return out;
}

// ---- MergeNonZero. ----------------------------------------------------------

void MergeNonZero(QSO& dst, const QSO& src) {
  for (const auto& field : kFields) {
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(src.*member)>;
          const T& from = src.*member;
          T& to = dst.*member;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            if (from != 0) to = from;
          } else if constexpr (std::is_same_v<T, std::string>) {
            if (!from.empty()) to = from;
          } else if constexpr (std::is_same_v<T, Time>) {
            if (!IsZero(from)) to = from;
          } else if constexpr (std::is_same_v<T, std::optional<Extras>>) {
            if (!from) return;
            if (!to) to.emplace();
            for (const auto& [key, value] : *from) (*to)[key] = value;
          } else {
            if (from) to = from;
          }
        },
        field.member);
  }
}

// ---- JSON form. -------------------------------------------------------------

namespace {

template <class J>
void ToJSON(J& j, const QSO& q) {
  j = J::object();
  for (const auto& field : kFields) {
    const std::string key(field.json);
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(q.*member)>;
          const T& v = q.*member;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            j[key] = v;
          } else if constexpr (std::is_same_v<T, std::string>) {
            if (field.required || !v.empty()) j[key] = v;
          } else if constexpr (std::is_same_v<T, Time>) {
            j[key] = FormatRFC3339(v);
          } else if constexpr (std::is_same_v<T, std::optional<Extras>>) {
            if (v && !v->empty()) j[key] = J(*v);
          } else {
            if (v) j[key] = *v;
          }
        },
        field.member);
  }
}

template <class J>
[[noreturn]] void BadMember(const J& value, std::string_view key, std::string_view what) {
  throw J::type_error::create(302, fmt::format("{}: {}", key, what), &value);
}

template <class J>
void FromJSON(const J& j, QSO& q) {
  if (!j.is_object()) BadMember(j, "qso", "must be an object");
  q = QSO{};
  for (const auto& field : kFields) {
    const std::string key(field.json);
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    const J& v = *it;
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(q.*member)>;
          T& to = q.*member;
          if constexpr (std::is_same_v<T, Time>) {
            if (!v.is_string()) BadMember(v, key, "time must be RFC 3339 text");
            const auto& text = v.template get_ref<const std::string&>();
            if (text.empty()) return;  // an empty time is an unset one
            auto t = ParseRFC3339(text);
            if (!t) BadMember(v, key, fmt::format("invalid time {}", Quote(text)));
            to = *t;
          } else if constexpr (std::is_same_v<T, std::optional<Extras>>) {
            if (!v.is_object()) BadMember(v, key, "must be an object of strings");
            Extras extras;
            for (const auto& [k, value] : v.items()) {
              if (!value.is_string()) BadMember(value, key, "must be an object of strings");
              extras.emplace(k, value.template get<std::string>());
            }
            to = std::move(extras);
          } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>> || std::is_same_v<T, std::int64_t>) {
            // A frequency of 14.074e6 Hz is fine; 6.5 or 1e30 is refused.
            to = ReadWholeNumber<std::int64_t>(v, JsonPlace{key});
          } else if constexpr (std::is_same_v<T, std::optional<double>>) {
            if (!v.is_number()) BadMember(v, key, "must be a number");
            to = v.template get<double>();
          } else {
            if (!v.is_string()) BadMember(v, key, "must be text");
            to = v.template get<std::string>();
          }
        },
        field.member);
  }
}

}  // namespace

void AppendJSON(std::string& out, const QSO& q) {
  out += '{';
  bool first = true;
  auto key = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    AppendJSONKey(out, name);
  };
  std::array<char, 40> time_buf;
  for (const auto& field : kFields) {
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(q.*member)>;
          const T& v = q.*member;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            key(field.json);
            AppendJSONNumber(out, v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            if (!field.required && v.empty()) return;
            key(field.json);
            AppendJSONString(out, v);
          } else if constexpr (std::is_same_v<T, Time>) {
            key(field.json);
            out += '"';
            out += RFC3339Chars(v, time_buf);
            out += '"';
          } else if constexpr (std::is_same_v<T, std::optional<Extras>>) {
            if (!v || v->empty()) return;
            key(field.json);
            char sep = '{';
            for (const auto& [k, value] : *v) {
              out += sep;
              sep = ',';
              AppendJSONString(out, k);
              out += ':';
              AppendJSONString(out, value);
            }
            out += '}';
          } else {
            if (!v) return;
            key(field.json);
            AppendJSONNumber(out, *v);
          }
        },
        field.member);
  }
  out += '}';
}

void to_json(nlohmann::json& j, const QSO& q) { ToJSON(j, q); }
void to_json(nlohmann::ordered_json& j, const QSO& q) { ToJSON(j, q); }
void from_json(const nlohmann::json& j, QSO& q) { FromJSON(j, q); }
void from_json(const nlohmann::ordered_json& j, QSO& q) { FromJSON(j, q); }

}  // namespace karvex::qso
