// What may stand as a field name in an ADIF record. Extras keys become field
// names when a contact is written as ADIF (exports, uploads, the outbox file
// of a shared logbook), so every way a key enters a contact checks it here:
// a key such as "EOR" or "A:B" would end or break the record, and a contact
// parked in the outbox under it could not be read back.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "logbook/qso/qso.h"

namespace karvex::qso {

// IsADIFFieldName: one or more ASCII letters (either case), digits, "_" and
// "-", and not EOH or EOR in any case (a reader takes those for the end of
// the header or of the record). Other programs name fields of their own with
// hyphens ("APP-X"); a hyphen is safe in a tag and in the quoted member of a
// JSON path, where an extras key also stands.
constexpr bool IsADIFFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  if (name.size() != 3 || (name[0] != 'E' && name[0] != 'e') || (name[1] != 'O' && name[1] != 'o')) return true;
  const char last = name[2];
  return last != 'H' && last != 'h' && last != 'R' && last != 'r';
}

// CheckExtrasKeys refuses a contact whose extras hold a key that is not an
// ADIF field name: "invalid extras key \"A:B\": not an ADIF field name".
inline Status CheckExtrasKeys(const std::optional<Extras>& extras) {
  if (!extras) return {};
  for (const auto& [key, value] : *extras) {
    if (!IsADIFFieldName(key)) return Failf("invalid extras key {}: not an ADIF field name", Quote(key));
  }
  return {};
}

}  // namespace karvex::qso
