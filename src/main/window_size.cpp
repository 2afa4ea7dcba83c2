/*
 * Picks the window's first size, with empty braces standing for FirstWindow's own default values.
 */
#include "main/window_size.h"

namespace karvex::main {

FirstWindow firstWindowSize(const std::optional<window::windowState>& saved) {
  if (!saved || saved->maximised || !window::sizeWithinBounds(saved->width, saved->height)) return {};
  return {saved->width, saved->height, false};
}

}  // namespace karvex::main
