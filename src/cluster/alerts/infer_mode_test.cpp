#include <gtest/gtest.h>

#include "cluster/alerts/alerts.h"

namespace karvex::alerts {
namespace {

TEST(InferMode, CommentFirstThenFrequency) {
  struct Case {
    const char* comment;
    std::int64_t hz;
    const char* mode;
  };
  const Case cases[] = {
      {"ft8 -12 dB", 7025000, "FT8"},     // the comment wins on any frequency
      {"ft4", 0, "FT4"},
      {"rtty contest", 14200000, "RTTY"},
      {"PSK31", 0, "PSK"},
      {"js8call", 0, "JS8"},
      {"QRV CWT", 14200000, "CW"},       // "CW" inside a longer word
      {"phone", 7025000, "SSB"},         // holds "PH"
      {"lsb up 5", 0, "SSB"},
      {"FT8 CW", 0, "FT8"},              // first in the table's order
      {"", 14075500, "FT8"},
      {"", 14073000, "FT8"},             // window ends included
      {"", 14077000, "FT8"},
      {"", 14077001, "SSB"},             // just above the window
      {"", 7025000, "CW"},
      {"", 1839500, "FT8"},              // FT8 windows before CW segments
      {"", 1840000, "FT8"},
      {"", 1835000, "CW"},
      {"", 14200000, "SSB"},
      {"", 50090000, "SSB"},             // no CW segment on 6 m
      {"", 50313000, "FT8"},
      {"", 0, "SSB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InferMode(c.comment, c.hz), c.mode) << '"' << c.comment << "\" " << c.hz;
  }
}

}  // namespace
}  // namespace karvex::alerts
