#include "awards/engine/wpx.h"

#include <gtest/gtest.h>

namespace karvex::award {
namespace {

TEST(WPXPrefix, PlainAndPortableCalls) {
  struct Case {
    const char* call;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"q1abc", "Q1"},
      {" Q1ABC ", "Q1"},
      {"QA12XYZ", "QA12"},
      {"Q2A3B", "Q2A3"},    // the last digit anywhere in the call
      {"QABCD", "QA0"},     // no digit: two letters and 0
      {"Q", "Q0"},
      {"Q1ABC/P", "Q1"},    // condition markers say nothing about the place
      {"Q1ABC/QRP", "Q1"},
      {"Q1ABC/MM", "Q1"},
      {"q1abc/p", "Q1"},
      {"QA/Q1ABC", "QA0"},  // a country prefix without digit gets one
      {"QB3/Q1ABC", "QB3"},
      {"Q1ABC/QB3XYZ", "QB3"},  // the longer part is the base, the other is too long to decide
      {"Q1ABC/7", "Q7"},        // a call area replaces the base's digit
      {"QABC/12", "QA12"},
      {"Q1ABC/7/P", "Q7"},
      {"P/M", "M0"},  // markers only: all parts are used, the base is P
      {"Q1ABC//P", "Q1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wpxPrefix(c.call), c.want) << c.call;
  }
}

}  // namespace
}  // namespace karvex::award
