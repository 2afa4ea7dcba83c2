#include "base/json_text.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace karvex {
namespace {

// The direct writer must give exactly the text nlohmann::json's dump gives
// (with U+FFFD for bytes that are not UTF-8): the page cannot tell which of
// the two wrote an answer.
std::string Dumped(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

TEST(JSONText, StringsAsTheLibraryWritesThem) {
  const std::vector<std::string> cases = {
      "",
      "Q1AB",
      "Jo <b>bold</b> / \"quoted\" \\ back",
      std::string("controls \x01\x1f\b\f\n\r\t\x7f end"),
      std::string("nul \0 inside", 12),
      "Köln Café € 𝄞",
      // Not UTF-8: stray bytes, a character cut by the end or by another
      // byte, overlong forms, surrogates, code points past U+10FFFF.
      "Caf\x81.",
      "\xC3",
      "ab\xE2\x82",
      "\xC3(",
      "\xE2\x28\xA1",
      "\xC0\xAF \xE0\x80\xAF",
      "\xED\xA0\x80x",
      "\xF4\x90\x80\x80",
      "\xF8\x88\x80\x80\x80",
      "\xFF\xFE ok \x80\x80",
  };
  for (const auto& s : cases) {
    std::string out;
    AppendJSONString(out, s);
    EXPECT_EQ(out, Dumped(s)) << testing::PrintToString(s);
    EXPECT_TRUE(nlohmann::json::accept(out)) << out;
  }
}

TEST(JSONText, NumbersAsTheLibraryWritesThem) {
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{-7}, std::int64_t{14'074'000},
                         std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    std::string out;
    AppendJSONNumber(out, v);
    EXPECT_EQ(out, Dumped(v));
  }
  for (double v : {0.0, -0.0, 100.0, 14.074, 48.8566, -122.4194, 0.1, 1e-5, 1e21, 123456789012345678.0, 5e-324,
                   std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    std::string out;
    AppendJSONNumber(out, v);
    EXPECT_EQ(out, Dumped(v)) << v;
  }
}

}  // namespace
}  // namespace karvex
