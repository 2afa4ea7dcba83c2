// The page's side of the FlexRadio operations in tests: the rig-control
// service with its operation table, the application log's lines of the
// topic and, when asked, a settings store; and a command queue held full.
#pragma once

#include <algorithm>
#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rig/cat/cattest.h"
#include "rig/cat/flex/flex_recording.h"
#include "rig/cat/service.h"
#include "core/db/db.h"
#include "core/db/migrate.h"
#include "core/settings/store.h"

namespace karvex::cat::testing {

using namespace std::chrono_literals;

// ErrorOf: the error text of a reply, "" for a success.
inline std::string ErrorOf(const std::expected<nlohmann::json, std::string>& r) { return r ? "" : r.error(); }

// The rig-control service as the program holds it.
struct Page {
  std::mutex mu;
  std::vector<std::string> lines;
  std::shared_ptr<settings::Store> store;
  Service service;
  bridge::OperationTable table;

  explicit Page(bool withStore = false) : store(withStore ? makeStore() : nullptr), service(context()) {
    service.RegisterOperations(table);
  }
  ~Page() { service.Stop(); }
  std::vector<std::string> AppLog() {
    std::lock_guard lock(mu);
    return lines;
  }
  void Start(std::shared_ptr<Backend> driver) {
    service.Start();
    if (!driver) return;
    service.manager()->SetPollInterval(50ms);
    service.manager()->Start(std::move(driver));
  }
  std::expected<nlohmann::json, std::string> Call(const std::string& op,
                                               const nlohmann::json& args = nlohmann::json::array()) {
    return table.Call(op, args);
  }

 private:
  static std::shared_ptr<settings::Store> makeStore() {
    auto handle = db::OpenSQLiteTemp();
    if (!handle) {
      ADD_FAILURE() << handle.error().text;
      return nullptr;
    }
    auto migrated = db::Migrate(**handle, {});
    if (!migrated) ADD_FAILURE() << migrated.error().text;
    return std::make_shared<settings::Store>(*handle);
  }
  Service::Context context() {
    Service::Context c;
    // The application log's lines of this topic (rig control also writes
    // its state changes there).
    c.log = [this](const std::string& line) {
      std::lock_guard lock(mu);
      if (line.starts_with("flex")) lines.push_back(line);
    };
    c.settings = [this] { return store; };
    return c;
  }
};

// Four callers fill the queue behind a read that holds the poll thread: five
// offer a command, and the one refused after its wait shows that the other
// four are in the queue.
struct FullQueue {
  std::vector<std::future<std::expected<nlohmann::json, std::string>>> callers;

  FullQueue(Page& page, RecordingFlex& rig) {
    rig.Hold();
    EXPECT_TRUE(WaitUntil([&] { return rig.Held(); }, 10s));
    for (int i = 0; i < 5; ++i) {
      callers.push_back(std::async(std::launch::async, [&page, i] { return page.Call("FlexSetMic", {i}); }));
    }
    auto ready = [](auto& c) { return c.wait_for(0s) == std::future_status::ready; };
    EXPECT_TRUE(WaitUntil([&] { return std::any_of(callers.begin(), callers.end(), ready); }, 20s));
    auto refused = std::find_if(callers.begin(), callers.end(), ready);
    if (refused == callers.end()) return;
    EXPECT_EQ(ErrorOf(refused->get()), "cat busy");
    callers.erase(refused);
  }
};

}  // namespace karvex::cat::testing
