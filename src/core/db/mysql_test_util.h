// For tests that need the MariaDB server of the test run: its address, and a
// database of the test's own that is dropped when the test ends.
#pragma once

#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include <fmt/format.h>

#include "core/db/mysql.h"

namespace karvex::db::testing {

// TestServer reads KARVEX_TEST_MYSQL ("user:password@host:port/database",
// exported by scripts/test-services); nullopt when it is unset or malformed.
inline std::optional<MySQLConfig> TestServer() {
  const char* env = std::getenv("KARVEX_TEST_MYSQL");
  if (env == nullptr || *env == '\0') return std::nullopt;
  std::string s = env;
  auto at = s.rfind('@');
  auto slash = s.find('/', at == std::string::npos ? 0 : at);
  if (at == std::string::npos || slash == std::string::npos) return std::nullopt;
  std::string cred = s.substr(0, at), addr = s.substr(at + 1, slash - at - 1);
  auto colon = cred.find(':');
  auto port_colon = addr.rfind(':');
  if (colon == std::string::npos || port_colon == std::string::npos) return std::nullopt;
  MySQLConfig cfg;
  cfg.user = cred.substr(0, colon);
  cfg.password = cred.substr(colon + 1);
  cfg.host = addr.substr(0, port_colon);
  cfg.port = std::atoi(addr.substr(port_colon + 1).c_str());
  cfg.database = s.substr(slash + 1);
  return cfg;
}

// RandomSuffix gives 12 hex digits for names that must not collide between
// tests running at the same time.
inline std::string RandomSuffix() {
  std::random_device rd;
  return fmt::format("{:06x}{:06x}", rd() & 0xffffff, rd() & 0xffffff);
}

// ServerPool gives a pool on the server without a default database.
inline std::shared_ptr<DB> ServerPool(MySQLConfig cfg) {
  cfg.database.clear();
  return *ConnectMySQL(cfg);
}

// TestDatabase names a database of its own ("karvex_t_<random>"), not yet
// created, and drops it (if it was made) when destroyed.
class TestDatabase {
 public:
  explicit TestDatabase(const MySQLConfig& server) : cfg_(server) { cfg_.database = "karvex_t_" + RandomSuffix(); }
  ~TestDatabase() {
    auto pool = ServerPool(cfg_);
    (void)pool->ExecScript(fmt::format("DROP DATABASE IF EXISTS `{}`", cfg_.database));
    pool->Close();
  }
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const MySQLConfig& config() const { return cfg_; }
  const std::string& name() const { return cfg_.database; }

  // Create makes it empty, as an administrator would.
  Status Create() {
    auto pool = ServerPool(cfg_);
    auto s = pool->ExecScript(fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4", cfg_.database));
    pool->Close();
    return s;
  }

 private:
  MySQLConfig cfg_;
};

}  // namespace karvex::db::testing
