/*
 * Removes the previous executable by name beside the running one, doing nothing when no path is
 * known.
 */
#include "main/update_cleanup.h"

#include <unistd.h>

#include "app/paths.h"

namespace karvex::main {

void cleanupOldUpdateBinary() {
  if (auto exe = app::executablePath()) cleanupOldUpdateBinaryAt(*exe);
}

void cleanupOldUpdateBinaryAt(const std::string& exePath) {
  if (exePath.empty()) return;
  ::unlink((exePath + ".old").c_str());
}

}  // namespace karvex::main
