/*
 * Turns an instant into local-time text by way of localtime_r, with the fraction and zone offset
 * added by hand.
 */
#include "base/local_time.h"

#include <ctime>

#include <fmt/format.h>

namespace karvex {

namespace {

std::tm LocalTm(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  return tm;
}

}  // namespace

std::string FormatLocalRFC3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  if (t == system_clock::time_point{}) return "0001-01-01T00:00:00Z";
  auto secs = floor<seconds>(t);
  // floor rounds down, so the rest is never negative: half a second before 1970 gives second -1
  // and 500000000 ns.
  auto nanos = duration_cast<nanoseconds>(t - secs).count();
  std::tm tm = LocalTm(secs);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos > 0) {
    // Padding to nine digits keeps leading zeros: 50 ms gives "050000000", trimmed to "05".
    std::string frac = fmt::format("{:09}", nanos);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is taken first so the divisions work on a positive number: -12600 gives "-03:30".
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, off / 60 % 60);
}

std::string FormatLocalClock(std::chrono::system_clock::time_point t) {
  std::tm tm = LocalTm(t);
  return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace karvex
