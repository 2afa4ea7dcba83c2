/*
 * Keeps the window's placement as one JSON object in the data folder and judges whether a saved
 * rectangle can still be reached. Reading is all or nothing for members that are present but
 * unusable, while absent ones keep the zeros of windowState. Callers therefore still have to check
 * the size they get, and ask onSomeMonitor before moving the window.
 */
#include "core/window/window_state.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/files/files.h"

namespace karvex::window {

namespace {

constexpr std::string_view kWindowName = "window.json";

std::string windowPath(const std::string& dataDir) {
  return (std::filesystem::path(dataDir) / kWindowName).string();
}

}  // namespace

std::optional<windowState> readWindowState(const std::string& dataDir) {
  auto text = files::ReadFile(windowPath(dataDir));
  if (!text) return std::nullopt;
  // With exceptions off, broken text gives a discarded value, which is not an object and so ends
  // at the next check.
  auto j = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  windowState s;
  // A member of the wrong type makes the whole record unreadable: a
  // half-read placement would put the window somewhere nobody saved.
  auto take = [&j](const char* key, auto& out) {
    auto it = j.find(key);
    if (it == j.end()) return true;
    using T = std::decay_t<decltype(out)>;
    if constexpr (std::is_same_v<T, bool>) {
      if (!it->is_boolean()) return false;
      out = it->template get<bool>();
    } else {
      // A fraction such as 1.5 is refused here rather than cut to 1.
      if (!it->is_number_integer()) return false;
      auto v = it->template get<long long>();
      if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
      out = static_cast<int>(v);
    }
    return true;
  };
  if (!take("x", s.x) || !take("y", s.y) || !take("width", s.width) || !take("height", s.height) ||
      !take("maximised", s.maximised)) {
    return std::nullopt;
  }
  return s;
}

void writeWindowState(const std::string& dataDir, const windowState& state) {
  // The ordered type keeps the members in the order they are assigned; the plain one would sort
  // them by name.
  nlohmann::ordered_json j;
  j["x"] = state.x;
  j["y"] = state.y;
  j["width"] = state.width;
  j["height"] = state.height;
  j["maximised"] = state.maximised;
  (void)files::WriteFile(windowPath(dataDir), j.dump(2), 0644);
}

bool onSomeMonitor(int x, int y, int width, int height, const ScreenBounds& bounds) {
  screen::Bounds s = bounds ? bounds() : screen::Bounds{};
  if (!s.valid) return true;
  // 64-bit sums: saved values come from a file and may be anything.
  long long visibleW = std::min<long long>(1LL * s.x + s.width, 1LL * x + width) - std::max<long long>(x, s.x);
  long long visibleH = std::min<long long>(1LL * s.y + s.height, 1LL * y + height) - std::max<long long>(y, s.y);
  // A negative overlap means the rectangles are apart. On a 1920 wide screen starting at 0, x 1760
  // with width 1200 leaves 1920 - 1760 = 160, just enough.
  return visibleW >= 160 && visibleH >= 32;
}

}  // namespace karvex::window
