// Built into every test executable: tests never touch the user's own
// configuration folder (where the at-rest key lives), whatever they run.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

// The downloaded reference lists are asked for at a closed port of this
// machine, never at their public servers.
const bool kNoPublicLists = [] {
  setenv("KARVEX_REFLISTS_ORIGIN", "https://127.0.0.1:1", 0);
  return true;
}();

const bool kPrivateConfigDir = [] {
  if (std::getenv("KARVEX_CONFIG_DIR") == nullptr) {
    auto dir = std::filesystem::temp_directory_path() / ("karvex-test-config-" + std::to_string(getuid()));
    setenv("KARVEX_CONFIG_DIR", dir.c_str(), 0);
  }
  return true;
}();

}  // namespace
