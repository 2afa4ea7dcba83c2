// The window's first size, chosen from the placement saved at the last close.
#pragma once

#include <optional>

#include "core/window/window_state.h"

namespace karvex::main {

struct FirstWindow {
  int width = 1400;
  int height = 900;
  bool maximised = true;

  bool operator==(const FirstWindow&) const = default;
};

// firstWindowSize: the saved size in the normal state when a placement was
// read, was not maximised and lies within 1100..8000 x 700..6000; otherwise
// 1400 x 900 maximised. The saved position is applied later, once the page
// has loaded.
FirstWindow firstWindowSize(const std::optional<window::windowState>& saved);

}  // namespace karvex::main
