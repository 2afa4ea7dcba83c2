// The hunter log's start times come in several shapes, depending on how the
// activator's log reached the service. Each accepted shape is one of:
//   date "T" h:mm:ss [fraction] [zone]      zone: "Z" or an offset +hh:mm
//   date "T" h:mm [Z]
//   date " " h:mm:ss [fraction] [Z]
//   date " " h:mm
// with a four-digit year, two-digit month, day, minutes and seconds and a
// one- or two-digit hour. Anything else is unreadable.
#include <chrono>
#include <optional>

#include "base/text.h"
#include "awards/pota/pota.h"

namespace karvex::pota {

namespace {

// Reader walks the text; each read either consumes what it asked for or
// reports that it is not there.
struct Reader {
  std::string_view s;
  std::size_t at = 0;

  bool done() const { return at == s.size(); }
  bool eat(char c) {
    if (at < s.size() && s[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  // digits reads between min and max digits.
  std::optional<int> digits(int min, int max) {
    int n = 0;
    int value = 0;
    while (n < max && at < s.size() && IsDigitASCII(s[at])) {
      value = value * 10 + (s[at] - '0');
      ++at;
      ++n;
    }
    if (n < min) return std::nullopt;
    return value;
  }
};

}  // namespace

qso::Time parseHunterTime(std::string_view text) {
  using namespace std::chrono;
  Reader r{TrimSpace(text)};
  if (r.s.empty()) return qso::kZeroTime;

  auto y = r.digits(4, 4);
  if (!y || !r.eat('-')) return qso::kZeroTime;
  auto mo = r.digits(2, 2);
  if (!mo || !r.eat('-')) return qso::kZeroTime;
  auto d = r.digits(2, 2);
  if (!d) return qso::kZeroTime;
  bool withT = r.eat('T');
  if (!withT && !r.eat(' ')) return qso::kZeroTime;
  auto h = r.digits(1, 2);
  if (!h || !r.eat(':')) return qso::kZeroTime;
  auto mi = r.digits(2, 2);
  if (!mi) return qso::kZeroTime;

  int sec = 0;
  microseconds frac{0};
  bool withSeconds = r.eat(':');
  if (withSeconds) {
    auto s = r.digits(2, 2);
    if (!s) return qso::kZeroTime;
    sec = *s;
    if (r.eat('.')) {
      // Up to nine digits; what lies below a microsecond is cut off.
      std::size_t from = r.at;
      auto f = r.digits(1, 9);
      if (!f) return qso::kZeroTime;
      std::size_t n = r.at - from;
      long long v = *f;
      for (std::size_t i = n; i < 6; ++i) v *= 10;
      for (std::size_t i = 6; i < n; ++i) v /= 10;
      frac = microseconds{v};
    }
  }

  minutes offset{0};
  if (r.eat('Z')) {
    // UTC, allowed in every form except the blank one without seconds.
    if (!withT && !withSeconds) return qso::kZeroTime;
  } else if (!r.done()) {
    // An offset only after "T" and seconds.
    if (!withT || !withSeconds) return qso::kZeroTime;
    int sign = r.eat('+') ? 1 : (r.eat('-') ? -1 : 0);
    if (sign == 0) return qso::kZeroTime;
    auto oh = r.digits(2, 2);
    if (!oh || !r.eat(':')) return qso::kZeroTime;
    auto om = r.digits(2, 2);
    if (!om || *oh > 23 || *om > 59) return qso::kZeroTime;
    offset = minutes{sign * (*oh * 60 + *om)};
  }
  if (!r.done()) return qso::kZeroTime;

  year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  if (!ymd.ok() || *h > 23 || *mi > 59 || sec > 59) return qso::kZeroTime;
  auto local = sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{sec} + frac;
  return qso::Time{local - offset};
}

}  // namespace karvex::pota
