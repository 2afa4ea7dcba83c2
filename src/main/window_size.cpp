#include "main/window_size.h"

namespace karvex::main {

FirstWindow firstWindowSize(const std::optional<app::windowState>& saved) {
  if (!saved || saved->maximised || !app::sizeWithinBounds(saved->width, saved->height)) return {};
  return {saved->width, saved->height, false};
}

}  // namespace karvex::main
