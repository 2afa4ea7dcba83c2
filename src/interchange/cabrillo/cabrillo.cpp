#include "interchange/cabrillo/cabrillo.h"

#include <array>
#include <chrono>
#include <iterator>

#include <fmt/format.h>

#include "base/text.h"

namespace karvex::cabrillo {

namespace {

// Code points in a UTF-8 text: the columns a padded field fills are counted
// in characters, so a name with accents lines up like a plain one.
std::size_t runes(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// appendPadded writes the text and blanks up to `width` characters; a
// longer text is never cut.
void appendPadded(std::string& out, std::string_view s, std::size_t width) {
  out.append(s);
  if (std::size_t n = runes(s); n < width) out.append(width - n, ' ');
}

void appendLine(std::string& out, std::string_view key, std::string_view value) {
  out.append(key);
  out.append(": ");
  out.append(value);
  out.push_back('\n');
}

}  // namespace

std::string def(std::string_view text, std::string_view fallback) {
  return std::string(TrimSpace(text).empty() ? fallback : text);
}

std::int64_t bandNominalKHz(std::string_view band) {
  struct Nominal {
    std::string_view band;
    std::int64_t khz;
  };
  static constexpr Nominal kTable[] = {
      {"160m", 1800},  {"80m", 3500},   {"60m", 5350},   {"40m", 7000},     {"30m", 10100},
      {"20m", 14000},  {"17m", 18068},  {"15m", 21000},  {"12m", 24890},    {"10m", 28000},
      {"6m", 50000},   {"2m", 144000},  {"70cm", 432000},
  };
  std::string b = ToLowerASCII(TrimSpace(band));
  for (const auto& n : kTable) {
    if (n.band == b) return n.khz;
  }
  return 0;
}

namespace {

// The bands a Cabrillo log names by designator instead of by kHz: 50 MHz and
// up. Limits are those of the ADIF band list, so that a frequency and the
// band name logged with it agree on the row.
struct Designated {
  std::string_view designator;
  std::string_view band;
  std::int64_t lowHz;
  std::int64_t highHz;
};
constexpr std::int64_t kMHz = 1'000'000;
constexpr Designated kDesignated[] = {
    {"50", "6m", 50 * kMHz, 54 * kMHz},
    {"70", "4m", 70 * kMHz, 71 * kMHz},
    {"144", "2m", 144 * kMHz, 148 * kMHz},
    {"222", "1.25m", 222 * kMHz, 225 * kMHz},
    {"432", "70cm", 420 * kMHz, 450 * kMHz},
    {"902", "33cm", 902 * kMHz, 928 * kMHz},
    {"1.2G", "23cm", 1240 * kMHz, 1300 * kMHz},
    {"2.3G", "13cm", 2300 * kMHz, 2450 * kMHz},
    {"3.4G", "9cm", 3300 * kMHz, 3500 * kMHz},
    {"5.7G", "6cm", 5650 * kMHz, 5925 * kMHz},
    {"10G", "3cm", 10'000 * kMHz, 10'500 * kMHz},
    {"24G", "1.25cm", 24'000 * kMHz, 24'250 * kMHz},
    {"47G", "6mm", 47'000 * kMHz, 47'200 * kMHz},
    {"75G", "4mm", 75'500 * kMHz, 81'000 * kMHz},
    {"123G", "2.5mm", 119'980 * kMHz, 123'000 * kMHz},
    {"134G", "2mm", 134'000 * kMHz, 149'000 * kMHz},
    {"241G", "1mm", 241'000 * kMHz, 250'000 * kMHz},
};
// Everything above the last millimetre band has a single designator; the
// ADIF name for it is "submm".
constexpr std::string_view kLight = "LIGHT";
constexpr std::int64_t kLightFromHz = 300'000 * kMHz;
constexpr std::int64_t kDesignatedFromHz = 50 * kMHz;

std::optional<std::string_view> designatorOfHz(std::int64_t hz) {
  if (hz >= kLightFromHz) return kLight;
  for (const auto& d : kDesignated) {
    if (hz >= d.lowHz && hz <= d.highHz) return d.designator;
  }
  return std::nullopt;
}

std::optional<std::string_view> designatorOfBand(std::string_view band) {
  const std::string b = ToLowerASCII(TrimSpace(band));
  if (b == "submm") return kLight;
  for (const auto& d : kDesignated) {
    if (d.band == b) return d.designator;
  }
  return std::nullopt;
}

}  // namespace

std::int64_t freqKHz(const qso::QSO& q) {
  if (q.freq_hz && *q.freq_hz > 0) return (*q.freq_hz + 500) / 1000;
  return bandNominalKHz(q.band);
}

std::string frequencyField(const qso::QSO& q) {
  const bool hasFreq = q.freq_hz && *q.freq_hz > 0;
  if (hasFreq && *q.freq_hz < kDesignatedFromHz) return std::to_string(freqKHz(q));
  if (hasFreq) {
    if (auto d = designatorOfHz(*q.freq_hz)) return std::string(*d);
  }
  // A frequency outside every band (or none) leaves the logged band to say
  // which designator the contact belongs to.
  if (auto d = designatorOfBand(q.band)) return std::string(*d);
  return std::to_string(freqKHz(q));
}

std::string cabrilloMode(std::string_view mode) {
  std::string m = ToUpperASCII(TrimSpace(mode));
  if (m == "CW") return "CW";
  if (m.empty() || m == "AM" || m == "LSB" || m == "SSB" || m == "USB") return "PH";
  if (m == "FM") return "FM";
  if (m == "RTTY") return "RY";
  return "DG";
}

std::string defaultRST(std::string_view cabrilloMode) {
  return cabrilloMode == "CW" || cabrilloMode == "RY" || cabrilloMode == "DG" ? "599" : "59";
}

std::string exchange(std::optional<std::int64_t> number, std::string_view text) {
  auto t = TrimSpace(text);
  if (!t.empty()) return std::string(t);
  if (number && *number > 0) return std::to_string(*number);
  return {};
}

std::string OwnCall(const Header& h) { return ToUpperASCII(TrimSpace(h.callsign)); }

void AppendHeader(std::string& out, const Header& h) {
  std::string call = OwnCall(h);
  appendLine(out, "START-OF-LOG", "3.0");
  appendLine(out, "CREATED-BY", "Karvex");
  appendLine(out, "CONTEST", ToUpperASCII(def(h.contest, "UNKNOWN")));
  appendLine(out, "CALLSIGN", call);
  appendLine(out, "CATEGORY-OPERATOR", ToUpperASCII(def(h.category_operator, "SINGLE-OP")));
  appendLine(out, "CATEGORY-BAND", ToUpperASCII(def(h.category_band, "ALL")));
  appendLine(out, "CATEGORY-MODE", ToUpperASCII(def(h.category_mode, "MIXED")));
  appendLine(out, "CATEGORY-POWER", ToUpperASCII(def(h.category_power, "HIGH")));
  appendLine(out, "CLAIMED-SCORE", "0");
  appendLine(out, "OPERATORS", ToUpperASCII(def(h.operators, call)));
  if (!h.grid_locator.empty()) appendLine(out, "GRID-LOCATOR", ToUpperASCII(h.grid_locator));
  if (!h.name.empty()) appendLine(out, "NAME", h.name);
  if (!h.club.empty()) appendLine(out, "CLUB", h.club);
  if (!h.email.empty()) appendLine(out, "EMAIL", h.email);
}

bool AppendQSOLine(std::string& out, const qso::QSO& q, std::string_view ownCall) {
  std::string call = ToUpperASCII(TrimSpace(q.callsign));
  if (call.empty()) return false;
  std::string mode = cabrilloMode(q.mode);
  auto rst = [&](std::string_view given) {
    return TrimSpace(given).empty() ? defaultRST(mode) : std::string(given);
  };

  using namespace std::chrono;
  auto day = floor<days>(q.qso_date);
  year_month_day ymd{day};
  hh_mm_ss hms{floor<minutes>(q.qso_date - day)};

  // fmt writes numbers without regard to the locale (no "L" flag).
  // fmt writes numbers without regard to the locale (no "L" flag). The
  // fields go through a buffer on the stack: a million lines formatted
  // straight into the text spent more time in fmt's appending than in it.
  std::array<char, 64> buf;
  auto text = [&](auto* end) { out.append(buf.data(), static_cast<std::size_t>(end - buf.data())); };
  text(fmt::format_to_n(buf.data(), buf.size(), "QSO: {:>5} ", frequencyField(q)).out);
  appendPadded(out, mode, 2);
  text(fmt::format_to_n(buf.data(), buf.size(), " {:04}-{:02}-{:02} {:02}{:02} ", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                        hms.minutes().count())
           .out);
  appendPadded(out, ownCall, 13);
  out.push_back(' ');
  appendPadded(out, rst(q.rst_sent), 3);
  out.push_back(' ');
  appendPadded(out, cabrillo::exchange(q.stx, q.stx_string), 6);
  out.push_back(' ');
  appendPadded(out, call, 13);
  out.push_back(' ');
  appendPadded(out, rst(q.rst_rcvd), 3);
  out.push_back(' ');
  appendPadded(out, cabrillo::exchange(q.srx, q.srx_string), 6);
  out.push_back('\n');
  return true;
}

void AppendFooter(std::string& out) { out.append("END-OF-LOG:\n"); }

std::int64_t Generate(std::string& out, std::span<const qso::QSO> contacts, const Header& h) {
  AppendHeader(out, h);
  std::string own = OwnCall(h);
  std::int64_t count = 0;
  for (const auto& q : contacts) count += AppendQSOLine(out, q, own) ? 1 : 0;
  AppendFooter(out);
  return count;
}

}  // namespace karvex::cabrillo
