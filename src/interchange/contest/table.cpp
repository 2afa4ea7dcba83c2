/*
 * Holds the fixed table of known contests and hands it out as a fresh list sorted by name. Each
 * constant row is copied into a Def that owns its strings, so a caller may change its list without
 * touching the table. A Def can be written to both of the JSON library's object types through one
 * shared template.
 */
#include "interchange/contest/table.h"

#include <algorithm>
#include <array>

namespace karvex::contest {

namespace {

// The exchange text is a kind as Stats understands it: "state", "grid" or "cq-zone" choose a
// multiplier rule directly, while "serial", "rst" and "class-section" leave the choice to the
// contest id. The array's size has to equal the number of rows, since a row left out would hold
// null pointers that List turns into strings.
struct Row {
  const char* code;
  const char* name;
  const char* exchange;
};

// Kept in no particular order; List sorts a copy.
constexpr std::array<Row, 43> kContests = {{
    {"ARI-EME", "ARI EME Contest", "rst"},
    {"ARRL-10", "ARRL 10-Meter Contest", "state"},
    {"ARRL-160", "ARRL 160-Meter Contest", "state"},
    {"ARRL-UHF-AUG", "ARRL August UHF Contest", "grid"},
    {"ARRL-DIGI", "ARRL Digital Contest", "grid"},
    {"ARRL-EME", "ARRL EME Contest", "rst"},
    {"ARRL-FIELD-DAY", "ARRL Field Day", "class-section"},
    {"ARRL-DX-CW", "ARRL International DX Contest (CW)", "state"},
    {"ARRL-DX-SSB", "ARRL International DX Contest (SSB)", "state"},
    {"ARRL-VHF-JAN", "ARRL January VHF Contest", "grid"},
    {"ARRL-VHF-JUN", "ARRL June VHF Contest", "grid"},
    {"ARRL-RTTY", "ARRL RTTY Roundup", "state"},
    {"ARRL-VHF-SEP", "ARRL September VHF Contest", "grid"},
    {"ARRL-SS-CW", "ARRL Sweepstakes (CW)", "serial"},
    {"ARRL-SS-SSB", "ARRL Sweepstakes (SSB)", "serial"},
    {"CQ-160-CW", "CQ 160-Meter Contest (CW)", "state"},
    {"CQ-160-SSB", "CQ 160-Meter Contest (SSB)", "state"},
    {"CQ-WPX-CW", "CQ WPX Contest (CW)", "serial"},
    {"CQ-WPX-SSB", "CQ WPX Contest (SSB)", "serial"},
    {"CQ-WPX-RTTY", "CQ WPX RTTY Contest", "serial"},
    {"CQ-WW-CW", "CQ WW DX Contest (CW)", "cq-zone"},
    {"CQ-WW-SSB", "CQ WW DX Contest (SSB)", "cq-zone"},
    {"CQ-WW-RTTY", "CQ WW DX RTTY Contest", "cq-zone"},
    {"CQ-VHF", "CQ WW VHF Contest", "grid"},
    {"DUBUS-REF-EME", "Dubus & REF EME Contest", "rst"},
    {"EU-HF-C", "EU HF Championship", "serial"},
    {"HELVETIA", "Helvetia Contest", "serial"},
    {"IARU-HF", "IARU HF World Championship", "itu-zone"},
    {"NAQP-CW", "North American QSO Party (CW)", "name"},
    {"NAQP-RTTY", "North American QSO Party (RTTY)", "name"},
    {"NAQP-SSB", "North American QSO Party (SSB)", "name"},
    {"OCEANIA-DX-CW", "Oceania DX Contest (CW)", "serial"},
    {"OCEANIA-DX-SSB", "Oceania DX Contest (SSB)", "serial"},
    {"REF-160M", "REF 160m Contest", "dept"},
    {"REF-CW", "REF Contest (CW)", "dept"},
    {"REF-SSB", "REF Contest (SSB)", "dept"},
    {"STEW-PERRY", "Stew Perry Topband Challenge", "grid"},
    {"UKRAINIAN-DX", "Ukrainian DX Contest", "serial"},
    {"WAE-DX-CW", "WAE DX Contest (CW)", "serial"},
    {"WAE-DX-RTTY", "WAE DX Contest (RTTY)", "serial"},
    {"WAE-DX-SSB", "WAE DX Contest (SSB)", "serial"},
    {"DARC-WAEDC", "WAEDC", "serial"},
    {"WW-DIGI", "World Wide Digi DX Contest", "grid"},
}};

// The two JSON types are distinct, so each needs its own to_json. The ordered one keeps code,
// name, exchange; the plain one sorts its keys to code, exchange, name.
template <class J>
void write(J& j, const Def& d) {
  j = J{{"code", d.code}, {"name", d.name}, {"exchange", d.exchange}};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Def& d) { write(j, d); }
void to_json(nlohmann::json& j, const Def& d) { write(j, d); }

std::vector<Def> List() {
  std::vector<Def> out;
  out.reserve(kContests.size());
  for (const auto& r : kContests) out.push_back({r.code, r.name, r.exchange});
  // Compares names byte by byte, so the code plays no part: DARC-WAEDC, named "WAEDC", lands after
  // the "WAE DX" contests because a blank sorts before a letter. Equal names would keep their
  // table order.
  std::stable_sort(out.begin(), out.end(), [](const Def& a, const Def& b) { return a.name < b.name; });
  return out;
}

}  // namespace karvex::contest
