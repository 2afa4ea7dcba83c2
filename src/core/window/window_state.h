// The window's placement across runs: "window.json" in the data folder,
// written at the first close request and read at the next start (for the
// first size, then for the position once the page has loaded).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/screen/screen.h"

namespace karvex::window {

// windowState: the content of "window.json".
struct windowState {
  int x = 0;  // top-left corner in screen pixels; may be negative
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximised = false;

  bool operator==(const windowState&) const = default;
};

// readWindowState gives the saved placement, or nothing when "window.json"
// is missing or does not parse.
std::optional<windowState> readWindowState(const std::string& dataDir);

// writeWindowState replaces "window.json"; a failed write is ignored (the
// next run then opens at the default placement).
void writeWindowState(const std::string& dataDir, const windowState& state);

// A saved size is used only inside these bounds.
inline bool sizeWithinBounds(int width, int height) {
  return width >= 1100 && width <= 8000 && height >= 700 && height <= 6000;
}

using ScreenBounds = std::function<screen::Bounds()>;

// onSomeMonitor tells whether enough of the rectangle (160 px wide and 32 px
// high) lies on the virtual screen to grab it; true when the screen is unknown.
bool onSomeMonitor(int x, int y, int width, int height, const ScreenBounds& bounds = screen::virtualScreenBounds);

}  // namespace karvex::window
