// The one-line text fields of a contact: every text field but those ADIF
// types as multi-line (an address, notes, the card's messages, the rig's
// description). A line break inside a one-line field ends the line of every
// text the field is written into (a mail header, a cluster spot, a form
// sent to an online logbook), so every road that stores a contact refuses
// control characters there.
#pragma once

#include <string_view>
#include <variant>

#include "base/error.h"
#include "logbook/qso/fields.h"
#include "logbook/qso/qso.h"

namespace karvex::qso {

// IsMultiLineColumn: the columns whose values may hold line breaks.
constexpr bool IsMultiLineColumn(std::string_view column) {
  return column == "address" || column == "notes" || column == "qsl_msg" || column == "qslmsg_rcvd" ||
         column == "rig" || column == "award_refs";
}

// CheckOneLineValue refuses a control character in the value of one field,
// named as the page names it. Error as CheckOneLineFields's.
inline Status CheckOneLineValue(std::string_view name, std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return Failf("{} holds a control character (0x{:02X}); one-line fields take none", name, byte);
    }
  }
  return {};
}

// CheckOneLineFields refuses a contact one of whose one-line text fields
// holds a control character (a byte below 0x20, or 0x7F). The callsign is
// checked as the store keeps it, trimmed of blanks and control characters
// at either end. Error, naming the field as the page does:
// "callsign holds a control character (0x0D); one-line fields take none".
inline Status CheckOneLineFields(const QSO& q) {
  for (const detail::Field& f : detail::kFields) {
    const auto* member = std::get_if<std::string QSO::*>(&f.member);
    if (member == nullptr || IsMultiLineColumn(f.column)) continue;
    std::string_view value = q.*(*member);
    if (f.column == "callsign") {
      while (!value.empty() && static_cast<unsigned char>(value.front()) <= ' ') value.remove_prefix(1);
      while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') value.remove_suffix(1);
    }
    if (auto st = CheckOneLineValue(f.json, value); !st) return st;
  }
  return {};
}

}  // namespace karvex::qso
