/*
 * Runs one table of modes through modeClass and GroupDigitalMode, so that each mode's class and
 * group are checked side by side.
 */
#include "logbook/qso/modes.h"

#include <gtest/gtest.h>

namespace karvex::qso {
namespace {

TEST(Modes, ClassAndGroupOfEachMode) {
  struct Case {
    std::string_view mode, cls, group;
  };
  const Case cases[] = {
      {"SSB", "PH", "SSB"},        {"usb", "PH", "USB"},   {"LSB", "PH", "LSB"},
      {"AM", "PH", "AM"},          {"fm", "PH", "FM"},     {"PHONE", "PH", "PHONE"},
      {"DigitalVoice", "PH", "DIGITALVOICE"},              {"CW", "CW", "CW"},
      {"cw", "CW", "CW"},          {"FT8", "DIG", "DIG"},  {"RTTY", "DIG", "DIG"},
      {"PSK31", "DIG", "DIG"},     {"", "DIG", "DIG"},
      // Not trimmed: a blank before the mode makes it another mode.
      {" SSB", "DIG", "DIG"},      {"CW ", "DIG", "DIG"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch; the brackets make an empty mode or a
    // stray blank visible in the message.
    EXPECT_EQ(modeClass(c.mode), c.cls) << "[" << c.mode << "]";
    EXPECT_EQ(GroupDigitalMode(c.mode), c.group) << "[" << c.mode << "]";
  }
}

}  // namespace
}  // namespace karvex::qso
