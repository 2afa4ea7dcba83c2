/*
 * Measures the rectangle around all monitors of GDK's default display. virtualScreenBounds
 * collects the monitors' geometry and leaves the arithmetic to spanOfMonitors, which needs no
 * display and so can be checked alone.
 */
#include "platform/screen/screen.h"

#include <algorithm>
#include <vector>

#include <gdk/gdk.h>

namespace karvex::screen {

Bounds spanOfMonitors(std::span<const Bounds> monitors) {
  if (monitors.empty()) return {};
  int left = monitors[0].x, top = monitors[0].y;
  // Right and bottom are exclusive edges: monitors at x 0 and x -1920, both 1920 wide, give left
  // -1920, right 1920 and so width 3840.
  int right = left + monitors[0].width, bottom = top + monitors[0].height;
  for (const auto& m : monitors.subspan(1)) {
    left = std::min(left, m.x);
    top = std::min(top, m.y);
    right = std::max(right, m.x + m.width);
    bottom = std::max(bottom, m.y + m.height);
  }
  Bounds b{left, top, right - left, bottom - top, false};
  b.valid = b.width > 0 && b.height > 0;
  if (!b.valid) return {};
  return b;
}

Bounds virtualScreenBounds() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return {};
  std::vector<Bounds> monitors;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    monitors.push_back({r.x, r.y, r.width, r.height, true});
  }
  return spanOfMonitors(monitors);
}

}  // namespace karvex::screen
