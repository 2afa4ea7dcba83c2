/*
 * Classes a mode by exact match on its upper-cased text; the grouping asks the classing first, so
 * both agree on what is digital.
 */
#include "logbook/qso/modes.h"

#include <array>

#include "logbook/qso/text.h"

namespace karvex::qso {

namespace {

// Entries must be upper case, since modeClass compares them with upper-cased input.
constexpr std::array<std::string_view, 7> kPhoneModes = {"AM", "FM", "LSB", "SSB", "USB", "PHONE", "DIGITALVOICE"};

}  // namespace

std::string_view modeClass(std::string_view mode) {
  const std::string upper = detail::ToUpperASCII(mode);
  if (upper == "CW") return kClassCW;
  for (std::string_view phone : kPhoneModes) {
    if (upper == phone) return kClassPhone;
  }
  return kClassDigital;
}

std::string GroupDigitalMode(std::string_view mode) {
  if (modeClass(mode) == kClassDigital) return std::string(kClassDigital);
  return detail::ToUpperASCII(mode);
}

}  // namespace karvex::qso
