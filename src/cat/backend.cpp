/*
 * Compares rig states and writes them as JSON, with the time of the last update as local time plus
 * its UTC offset. Both JSON types share one template, so they carry the same members under the
 * same conditions.
 */
#include "cat/backend.h"

#include <ctime>

#include <fmt/format.h>

namespace karvex::cat {

// UpdatedAt is left out, so states that differ only in their time count as the same.
bool RigState::SameFields(const RigState& o) const {
  return Enabled == o.Enabled && Connected == o.Connected && Backend == o.Backend && RigNum == o.RigNum &&
         Rig == o.Rig && FreqHz == o.FreqHz && RxFreqHz == o.RxFreqHz && Split == o.Split && Mode == o.Mode &&
         Vfo == o.Vfo && Band == o.Band && Error == o.Error;
}

std::string FormatUpdatedAt(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // The clock's default value stands for a time not set and gets a fixed text instead of 1970.
  if (t == system_clock::time_point{}) return "0001-01-01T00:00:00Z";
  // Rounding down keeps the fraction from being negative even before 1970: -0.5 s becomes second
  // -1 plus 500000000 ns.
  auto secs = floor<seconds>(t);
  auto nanos = duration_cast<nanoseconds>(t - secs).count();
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos > 0) {
    std::string frac = fmt::format("{:09}", nanos);
    // Trailing zeros go, so 120000000 ns ends as ".12"; nanos > 0 ensures that a digit is left.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off before dividing: -12600 s gives 3 hours and 210 % 60 = 30 minutes,
  // "-03:30".
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, off / 60 % 60);
}

namespace {

// Empty texts, zero numbers and a false split are left out; enabled, connected and updated_at are
// written every time.
template <class J>
void WriteState(J& j, const RigState& s) {
  j = J::object();
  j["enabled"] = s.Enabled;
  j["connected"] = s.Connected;
  if (!s.Backend.empty()) j["backend"] = s.Backend;
  if (s.RigNum != 0) j["rig_num"] = s.RigNum;
  if (!s.Rig.empty()) j["rig"] = s.Rig;
  if (s.FreqHz != 0) j["freq_hz"] = s.FreqHz;
  if (s.RxFreqHz != 0) j["freq_rx_hz"] = s.RxFreqHz;
  if (s.Split) j["split"] = true;
  if (!s.Mode.empty()) j["mode"] = s.Mode;
  if (!s.Band.empty()) j["band"] = s.Band;
  if (!s.Vfo.empty()) j["vfo"] = s.Vfo;
  if (!s.Error.empty()) j["error"] = s.Error;
  j["updated_at"] = FormatUpdatedAt(s.UpdatedAt);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const RigState& s) { WriteState(j, s); }
void to_json(nlohmann::json& j, const RigState& s) { WriteState(j, s); }

}  // namespace karvex::cat
