/*
 * Checks case mapping, character classes and trimming on accented and Greek letters, Unicode
 * spaces and a stray byte.
 */
#include "base/unicase.h"

#include <gtest/gtest.h>

namespace karvex {
namespace {

TEST(Unicase, MapsBeyondASCII) {
  EXPECT_EQ(ToLowerUnicode("MÜLLER ÅSA ΣΩ"), "müller åsa σω");
  EXPECT_EQ(ToUpperUnicode("müller åsa σω"), "MÜLLER ÅSA ΣΩ");
  // A stray byte is kept as it is.
  EXPECT_EQ(ToLowerUnicode("A\xff" "B"), "a\xff" "b");
}

TEST(Unicase, Classes) {
  std::vector<long> codes;
  ForEachRune("aÜ1 \xe2\x80\x83-\xff", [&](const Rune& r) { codes.push_back(r.code); });
  // Ten bytes make seven characters; the assertion ends the test before a shorter list is indexed.
  ASSERT_EQ(codes.size(), 7u);
  EXPECT_TRUE(IsLetterRune(codes[0]));
  EXPECT_TRUE(IsLetterRune(codes[1]));
  EXPECT_TRUE(IsDigitRune(codes[2]));
  EXPECT_TRUE(IsSpaceRune(codes[3]));
  EXPECT_TRUE(IsSpaceRune(codes[4]));  // em space
  EXPECT_FALSE(IsLetterRune(codes[5]));
  EXPECT_EQ(codes[6], -1);
  EXPECT_FALSE(IsLetterRune(-1));
}

TEST(Unicase, TrimUnicodeSpace) {
  EXPECT_EQ(TrimUnicodeSpace("\xc2\xa0 Italy\t\xe2\x80\x83"), "Italy");
  EXPECT_EQ(TrimUnicodeSpace(" \n "), "");
  EXPECT_EQ(TrimUnicodeSpace("a b"), "a b");
}

}  // namespace
}  // namespace karvex
