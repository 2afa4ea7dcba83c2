// Cabrillo 3.0 contest logs: the header lines from a Header record, one "QSO:"
// line per contact, each line ended by a single line feed. Numbers and dates
// are written the same whatever the locale; texts go out as the fields hold
// them (UTF-8).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "logbook/qso/qso.h"

namespace karvex::cabrillo {

// Header: an empty field takes its default (Contest "UNKNOWN", Operators the
// callsign, the categories SINGLE-OP, ALL, MIXED, HIGH); an empty
// GridLocator, Name, Email or Club leaves its line out.
struct Header {
  std::string callsign;
  std::string contest;
  std::string operators;
  std::string category_operator;
  std::string category_band;
  std::string category_mode;
  std::string category_power;
  std::string grid_locator;
  std::string name;
  std::string email;
  std::string club;
};

// def gives `text` when it is not blank after trimming, else `fallback`.
std::string def(std::string_view text, std::string_view fallback);

// bandNominalKHz: the band's usual frequency (case and blanks ignored: 20m
// gives 14000); 0 for a band outside the table.
std::int64_t bandNominalKHz(std::string_view band);

// freqKHz: the contact's frequency rounded to the nearest kHz, or its band's
// nominal one when it has none.
std::int64_t freqKHz(const qso::QSO& q);

// frequencyField: the first column of a QSO line. Below 50 MHz it is
// freqKHz; from 50 MHz up the format names the band instead ("50", "144",
// "1.2G", "10G", … "LIGHT"), taken from the frequency, or from the logged
// band when the frequency is missing or lies outside every band. A contact
// that gives neither falls back to freqKHz.
std::string frequencyField(const qso::QSO& q);

// cabrilloMode: CW, PH (AM, LSB, SSB, USB and no mode), FM, RY (RTTY) or DG.
std::string cabrilloMode(std::string_view mode);

// defaultRST: "599" for CW, RY and DG, else "59".
std::string defaultRST(std::string_view cabrilloMode);

// exchange: the text trimmed when not blank, else the number when above 0,
// else empty.
std::string exchange(std::optional<std::int64_t> number, std::string_view text);

// AppendHeader writes the lines from START-OF-LOG to the optional ones.
void AppendHeader(std::string& out, const Header& h);
// AppendQSOLine writes one contact's "QSO:" line with `ownCall` (the
// header's callsign, trimmed and upper case); false, and nothing written,
// for a contact whose callsign is blank.
bool AppendQSOLine(std::string& out, const qso::QSO& q, std::string_view ownCall);
// AppendFooter writes "END-OF-LOG:".
void AppendFooter(std::string& out);
// OwnCall is the header's callsign as the CALLSIGN line and every QSO line
// carry it.
std::string OwnCall(const Header& h);

// Generate writes a whole log and gives the number of QSO lines.
std::int64_t Generate(std::string& out, std::span<const qso::QSO> contacts, const Header& h);

}  // namespace karvex::cabrillo
