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

}  // namespace karvex
