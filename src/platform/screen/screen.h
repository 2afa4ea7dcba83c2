// The virtual screen: the rectangle that covers every monitor, which window
// placement uses to tell whether a saved position would still be visible.
#pragma once

#include <span>

namespace karvex::screen {

// Bounds of the virtual screen in pixels; x and y may be negative (a monitor
// left of or above the primary one). valid is false when no monitor is known.
struct Bounds {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool valid = false;

  bool operator==(const Bounds&) const = default;
};

// virtualScreenBounds gives the union of the monitors of the default display.
// Without an open display (no desktop, or the window shell not started) it
// gives not valid. Call it on the window shell's main thread.
Bounds virtualScreenBounds();

// spanOfMonitors gives the smallest rectangle holding every monitor; not
// valid when there is none or the union has no area.
Bounds spanOfMonitors(std::span<const Bounds> monitors);

}  // namespace karvex::screen
