#include "base/text.h"

#include <gtest/gtest.h>

namespace karvex {

TEST(Text, TrimAndCaseAreASCIIOnly) {
  struct Case {
    std::string_view in, trimmed, upper, lower;
  } cases[] = {
      {"  dl1abc \t", "dl1abc", "  DL1ABC \t", "  dl1abc \t"},
      {"\v\f\r\n20M\n", "20M", "\v\f\r\n20M\n", "\v\f\r\n20m\n"},
      {" \t\n ", "", " \t\n ", " \t\n "},
      {"", "", "", ""},
      // A no-break space (UTF-8 C2 A0) is a letter's part, never trimmed;
      // the bytes of "ä" keep their case.
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0X\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {"Grüße", "Grüße", "GRüßE", "grüße"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.trimmed) << c.in;
    EXPECT_EQ(Trimmed(c.in), c.trimmed) << c.in;
    EXPECT_EQ(ToUpperASCII(c.in), c.upper) << c.in;
    EXPECT_EQ(ToLowerASCII(c.in), c.lower) << c.in;
  }
}

TEST(Text, BareDateIsTheShapeYYYYMMDD) {
  struct Case {
    std::string_view in;
    bool want;
  } cases[] = {
      {"2024-05-01", true},   {"2024-13-45", true},  // the shape only
      {"2024-5-01", false},   {"2024-05-01Z", false}, {"2024/05/01", false},
      {"２024-05-01", false}, {"2024-0a-01", false},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBareDate(c.in), c.want) << c.in;
}

}  // namespace karvex
