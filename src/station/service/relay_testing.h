// What the relay tests share: a settings store over a scratch database, the
// dependencies of the station parts over it (the task pool played by
// threads of their own, events and log lines recorded), and recording
// boards that stand behind driverFor.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rig/cat/cattest.h"
#include "core/db/db.h"
#include "core/db/migrate.h"
#include "station/relay/relaydev.h"
#include "core/settings/store.h"
#include "station/service/relays.h"
#include "station/service/service.h"
#include "testsupport/log_lines.h"

namespace karvex::station::testing {

using cat::testing::WaitUntil;

// A board the tests look into: its relays, what was asked of it, and a gate
// that holds every switch while shut.
struct Board {
  explicit Board(int count) : on(static_cast<std::size_t>(count), false) {}

  std::vector<bool> States() {
    std::lock_guard lock(mu);
    return on;
  }
  void Put(int relay, bool state) {
    std::lock_guard lock(mu);
    on[static_cast<std::size_t>(relay - 1)] = state;
  }
  std::vector<std::string> Commands() {
    std::lock_guard lock(mu);
    return commands;
  }
  int Reads() {
    std::lock_guard lock(mu);
    return reads;
  }
  void Shut() {
    std::lock_guard lock(mu);
    shut = true;
  }
  void Open() {
    {
      std::lock_guard lock(mu);
      shut = false;
    }
    opened.notify_all();
  }
  // Waiting: switches held at the gate now.
  int Waiting() {
    std::lock_guard lock(mu);
    return waiting;
  }

  std::mutex mu;
  std::condition_variable_any opened;
  std::vector<bool> on;
  std::vector<std::string> commands;  // "3=on", "1=off"
  int reads = 0;
  int waiting = 0;
  bool shut = false;
  std::string readError;  // set: every read fails with it
};

// The driver over a Board, as driverFor hands it out.
class BoardDriver final : public relaydev::Device {
 public:
  BoardDriver(std::shared_ptr<Board> b, std::shared_ptr<karvex::testing::LogLines> made, std::string name)
      : b_(std::move(b)), made_(std::move(made)), name_(std::move(name)) {}
  karvex::Status Close() override {
    made_->Add("close " + name_);
    return {};
  }
  int Count() const override { return static_cast<int>(b_->on.size()); }
  karvex::Status Set(const relaydev::Context& ctx, int relay, bool on) override {
    if (auto ok = relaydev::checkRelay(relay, Count()); !ok) return ok;
    std::unique_lock lock(b_->mu);
    ++b_->waiting;
    b_->opened.wait_until(lock, ctx.cancel, ctx.deadline, [&] { return !b_->shut; });
    --b_->waiting;
    if (b_->shut) return Fail("timed out");
    b_->commands.push_back(fmt::format("{}={}", relay, on ? "on" : "off"));
    b_->on[static_cast<std::size_t>(relay - 1)] = on;
    return {};
  }
  Result<std::vector<bool>> Status(const relaydev::Context&) override {
    std::lock_guard lock(b_->mu);
    ++b_->reads;
    if (!b_->readError.empty()) return Fail(b_->readError);
    return b_->on;
  }

 private:
  std::shared_ptr<Board> b_;
  std::shared_ptr<karvex::testing::LogLines> made_;
  std::string name_;
};

// Boards by device id, and the log of drivers made and closed ("make a
// good", "close a good": the id and the password they were made with).
class Boards {
 public:
  std::shared_ptr<Board> Add(const std::string& id, int count) {
    std::lock_guard lock(mu_);
    return boards_[id] = std::make_shared<Board>(count);
  }
  RelayBoards::DriverFactory Factory() {
    return [this](const StationDevice& d) -> std::unique_ptr<relaydev::Device> {
      std::lock_guard lock(mu_);
      auto& board = boards_[d.id];
      if (!board) board = std::make_shared<Board>(relayCount(d));
      std::string name = fmt::format("{} {}", d.id, d.pass);
      made_->Add("make " + name);
      return std::make_unique<BoardDriver>(board, made_, name);
    };
  }
  std::vector<std::string> Made() { return made_->Lines(); }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Board>> boards_;
  std::shared_ptr<karvex::testing::LogLines> made_ = std::make_shared<karvex::testing::LogLines>();
};

// Station is a settings store and the Deps over it.
class Station : public ::testing::Test {
 protected:
  void SetUp() override {
    auto handle = db::OpenSQLiteTemp();
    ASSERT_TRUE(handle) << handle.error().text;
    db_ = *handle;
    ASSERT_TRUE(db::Migrate(*db_, {}));
    store_ = std::make_shared<settings::Store>(db_);
    store_->SetProfile(1);
  }

  Deps deps() {
    return Deps{
        .settings = [this] { return store_; },
        .emit = [this](const std::string& name, const nlohmann::json& payload) {
          events_.Add(name + " " + payload.dump());
        },
        .log = [this](const std::string& line) { log_.Add(line); },
        .spawn = [](std::function<void()> work) { std::thread(std::move(work)).detach(); },
        .restart = [](const std::string&, std::function<void()> restart) { restart(); },
        .rig = [this] { return rig_; },
    };
  }

  std::string stored(const std::string& key) {
    auto row = db_->QueryRow("SELECT value FROM settings WHERE key = ?", {key});
    return row ? row->Text(0) : "<none>";
  }

  std::shared_ptr<db::DB> db_;
  std::shared_ptr<settings::Store> store_;
  std::shared_ptr<cat::Manager> rig_;
  karvex::testing::LogLines events_;
  karvex::testing::LogLines log_;
};

}  // namespace karvex::station::testing
