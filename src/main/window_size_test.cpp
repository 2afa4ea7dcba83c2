/*
 * Checks which saved placements give the first window size and which give the default.
 */
#include "main/window_size.h"

#include <gtest/gtest.h>

namespace karvex::main {
namespace {

TEST(FirstWindowSize, UsesTheSavedSizeOnlyWithinBounds) {
  // Written out in full, so that a change to FirstWindow's defaults fails here.
  const FirstWindow fallback{1400, 900, true};
  struct Case {
    const char* name;
    std::optional<window::windowState> saved;
    FirstWindow want;
  };
  // The limits are inclusive: 1100 x 700 and 8000 x 6000 pass, and each row outside them breaks
  // one limit by 1.
  const Case cases[] = {
      {"smallest allowed", window::windowState{10, 10, 1100, 700, false}, {1100, 700, false}},
      {"largest allowed", window::windowState{0, 0, 8000, 6000, false}, {8000, 6000, false}},
      {"too narrow", window::windowState{0, 0, 1099, 900, false}, fallback},
      {"too low", window::windowState{0, 0, 1200, 699, false}, fallback},
      {"too wide", window::windowState{0, 0, 8001, 900, false}, fallback},
      {"too high", window::windowState{0, 0, 1200, 6001, false}, fallback},
      {"maximised", window::windowState{0, 0, 1200, 800, true}, fallback},
      {"nothing saved", std::nullopt, fallback},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstWindowSize(c.saved), c.want) << c.name;
  }
}

}  // namespace
}  // namespace karvex::main
