// Helpers shared by the tests of every package.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace karvex::testing {

// TempDir is a fresh folder removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// True when the test run is CI's: a test whose peer (a MariaDB server, a
// browser) is missing then fails instead of skipping.
inline bool InCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// WaitUntil asks `done` every few milliseconds until it holds, for at most
// `limit`: false when it never held. Generous by default, because a loaded
// machine running the sanitizers can be slow to deliver what a peer sent.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& content);

// ModeOf gives the permission bits (0777) of what is at `p`, following links.
unsigned ModeOf(const std::filesystem::path& p);

// EnvScope sets environment variables (nullptr unsets one) for one scope and
// puts back what they were when it ends.
class EnvScope {
 public:
  EnvScope() = default;
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;
  ~EnvScope();

  void Set(const char* name, const char* value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// KeyFolder points the at-rest key (KARVEX_CONFIG_DIR) at another folder
// for one scope.
class KeyFolder {
 public:
  explicit KeyFolder(const std::filesystem::path& dir) { env_.Set("KARVEX_CONFIG_DIR", dir.c_str()); }

 private:
  EnvScope env_;
};

}  // namespace karvex::testing

// Skips the current test locally, fails it on CI, when a required peer is missing.
#define KARVEX_REQUIRE_PEER(available, what)                                          \
  do {                                                                                \
    if (!(available)) {                                                               \
      if (::karvex::testing::InCI()) FAIL() << "required test peer missing: " << what; \
      GTEST_SKIP() << "test peer missing: " << what;                                  \
    }                                                                                 \
  } while (0)
