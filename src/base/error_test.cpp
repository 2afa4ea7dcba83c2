/*
 * Checks the texts that errors and log lines are built from against fixed strings. Wrapping must
 * also carry kind and code through; the other tests run tables of input and expected output.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace karvex {

TEST(Error, WrapKeepsKindAndCode) {
  Error cause{"connection reset", ErrorKind::ConnLost, 2013};
  Error e = Wrap("insert qso", Wrap("exec", cause));
  EXPECT_EQ(e.text, "insert qso: exec: connection reset");
  EXPECT_TRUE(e.Is(ErrorKind::ConnLost));
  EXPECT_EQ(e.code, 2013);
}

// In the rows that are not UTF-8 each stray byte gets its own escape, and the semicolon after \xc3
// survives because it cannot continue that character.
TEST(Error, QuoteEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"qsl_sent", "\"qsl_sent\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nbreak\t", "\"line\\nbreak\\t\""},
      {std::string("\x01", 1), "\"\\x01\""},
      {"Grüße", "\"Grüße\""},
      {std::string("FA\xff\xc3;", 5), "\"FA\\xff\\xc3;\""},
      {std::string("\xe2\x82", 2), "\"\\xe2\\x82\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// Rows sit on both sides of each notation switch: 999999 and 0.0001 stay plain, 1e6 and 0.00001 do
// not.
TEST(Error, ShortestGWritesMessageNumbers) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {1689.5, "1689.5"}, {-40, "-40"},      {100, "100"},         {0, "0"},
      {0.1, "0.1"},       {999999, "999999"}, {1e6, "1e+06"},      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"}, {0.00001, "1e-05"}, {0.000015, "1.5e-05"}, {-0.25, "-0.25"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortestG(c.in), c.want) << c.in;
}

// Exactly 256 bytes pass whole. The straddling text has 255 + 2 + 3 = 260 bytes; keeping 256 would
// split its letter, so 255 remain.
TEST(Error, QuotePeerCutsLongTextsOnCharacterBoundaries) {
  const std::string fits(kPeerTextLogBytes, 'x');
  // 255 bytes then a two-byte letter that would straddle the cut.
  const std::string straddles = std::string(kPeerTextLogBytes - 1, 'y') + "é" + "zzz";
  const std::string megabyte(1 << 20, 'F');
  struct Case {
    std::string in, want;
  } cases[] = {
      {"FA00014074000;", "\"FA00014074000;\""},
      {fits, "\"" + fits + "\""},
      {fits + ";", "\"" + fits + "\"… (257 bytes)"},
      {straddles, "\"" + std::string(kPeerTextLogBytes - 1, 'y') + "\"… (260 bytes)"},
      {megabyte, "\"" + std::string(kPeerTextLogBytes, 'F') + "\"… (1048576 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuotePeer(c.in), c.want) << c.in.size();
}

}  // namespace karvex
