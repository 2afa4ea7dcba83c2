// For the tests of the awards service: the service over a settings database
// of its own in a temporary data folder, started as the program starts it
// (the reference store opened, the definitions upgraded, the lists seeded
// and mirrored), its page operations, file dialogs that answer from a queue,
// the process log read back, and the stored definition list read and
// written as the editor's operations see it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/applog/applog.h"
#include "core/applog/log_tail.h"
#include "awards/engine/catalog.h"
#include "base/text.h"
#include "awards/service/service.h"
#include "core/db/db.h"
#include "platform/dialogs/dialogs.h"
#include "core/settings/store.h"
#include "core/tasks/tasks.h"
#include "testsupport/testsupport.h"

namespace karvex::awards::awardtest {

using applog::testing::LogPath;
using applog::testing::LogTail;

// PageOps: the operation table the service registers into, called as the
// page calls it.
struct PageOps {
  bridge::OperationTable table;

  // call expects success and gives the result (null on failure).
  nlohmann::json call(const std::string& name, const nlohmann::json& args = nlohmann::json::array()) {
    auto r = table.Call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : nlohmann::json();
  }
  // callError gives the error text, "<no error>" when the call succeeded.
  std::string callError(const std::string& name, const nlohmann::json& args = nlohmann::json::array()) {
    auto r = table.Call(name, args);
    return r ? "<no error>" : r.error();
  }
};

// Station: the service started on a data folder of its own. `prepare` runs
// on the settings database before the start-up steps.
struct Station {
  karvex::testing::TempDir tmp;
  std::filesystem::path data = tmp / "data";
  std::shared_ptr<db::DB> db;
  std::shared_ptr<settings::Store> settings;
  std::shared_ptr<dialogs::QueueDialogs> dialogs = std::make_shared<dialogs::QueueDialogs>();
  // The folders the file manager was asked to show.
  std::vector<std::string> shownFolders;
  // The time of an export; empty: the system clock.
  std::function<std::chrono::system_clock::time_point()> exportClock;
  // The logbook and the country file's manager; none unless a test sets them.
  std::atomic<std::shared_ptr<qso::Repo>> logbook;
  std::atomic<std::shared_ptr<dxcc::Manager>> country;
  // The page events sent, in order.
  std::mutex eventsMu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  // The CA bundle of the downloads; empty: the system's.
  std::filesystem::path caFile;
  tasks::TaskPool pool;
  // While set, the service's tasks wait in `held` until runHeld runs them.
  std::atomic<bool> holdTasks{false};
  std::mutex heldMu;
  std::vector<std::function<void()>> held;
  std::shared_ptr<Service> svc;
  PageOps ops;

  // runHeld runs the held tasks on the caller's thread, those they hold in
  // turn included, until none is left.
  void runHeld() {
    for (;;) {
      std::vector<std::function<void()>> work;
      {
        std::lock_guard lock(heldMu);
        work.swap(held);
      }
      if (work.empty()) return;
      for (auto& w : work) w();
    }
  }

  explicit Station(const std::string& prepare = {}) {
    LogPath();
    std::filesystem::create_directories(data);
    auto opened = db::Open((data / "settings.db").string());
    EXPECT_TRUE(opened) << opened.error().text;
    db = opened.value_or(nullptr);
    if (!db) return;
    if (!prepare.empty()) {
      EXPECT_TRUE(db->ExecScript(prepare)) << prepare;
    }
    settings = std::make_shared<settings::Store>(db);
    settings->SetProfile(1);
    svc = std::make_shared<Service>(Service::Deps{
        .settings = [this] { return settings; },
        .logbook = [this] { return logbook.load(); },
        .countryFile = [this] { return country.load(); },
        .emit =
            [this](const std::string& name, const nlohmann::json& payload) {
              std::lock_guard lock(eventsMu);
              events.emplace_back(name, payload);
            },
        .spawn =
            [this](std::function<void()> work) {
              if (holdTasks) {
                std::lock_guard lock(heldMu);
                held.push_back(std::move(work));
                return true;
              }
              return pool.Submit(std::move(work));
            },
        .dataDir = [this] { return data.string(); },
        .dialogs = [this] { return dialogs; },
        .openFolder =
            [this](const std::string& folder) -> Status {
          shownFolders.push_back(folder);
          return {};
        },
        .windowOpen = [] { return true; },
        .exportNow = [this] { return exportClock ? exportClock() : std::chrono::system_clock::now(); },
        .programSetting =
            [this](std::string_view key, std::string_view builtDefault) {
              auto v = settings->GetGlobal(key);
              return v && !TrimSpace(*v).empty() ? Trimmed(*v) : Trimmed(builtDefault);
            },
        .caFile = [this] { return caFile; },
        .invalidateAwardStats = {},
    });
    svc->OpenReferences(db);
    svc->StartDefinitions();
    pool.Drain();
    svc->RegisterOperations(ops.table);
  }
  ~Station() { pool.Drain(); }

  void storeDefs(const std::vector<award::Def>& defs) {
    ASSERT_TRUE(settings->SetGlobal("awards.defs", award::EncodeDefs(defs)));
  }
  // storedDefs: the list as stored, neither migrated nor merged.
  std::vector<award::Def> storedDefs() {
    auto text = settings->GetGlobal("awards.defs");
    if (!text) return {};
    return award::DecodeDefs(*text).value_or(std::vector<award::Def>{});
  }
  std::string global(const std::string& key) { return settings->GetGlobal(key).value_or("<error>"); }
  std::int64_t refCount(const std::string& award) { return svc->awardRefs()->Count(award).value_or(-1); }
  // stored gives a setting as it stands in the settings table, "<none>"
  // when there is no such row.
  std::string stored(const std::string& key) {
    auto row = db->QueryRow("SELECT value FROM settings WHERE key = ?", {key});
    return row ? row->Text(0) : "<none>";
  }
};

// Bare: the service before start-up, without a settings store or data folder.
struct Bare {
  Service svc{Service::Deps{}};
};

// Catalog gives a copy of the catalog's award of that code.
inline award::Def Catalog(std::string_view code) { return award::DefByCode(award::Defaults(), code); }

// Row: a reference row with a code and a name.
inline awardref::Ref Row(std::string code, std::string name) {
  awardref::Ref r;
  r.Code = std::move(code);
  r.Name = std::move(name);
  return r;
}

// Own builds a user's award that the catalog lacks.
inline award::Def Own(std::string code, std::string name = "Mine") {
  award::Def d;
  d.Code = std::move(code);
  d.Name = std::move(name);
  d.Valid = true;
  d.Type = "QSOFIELDS";
  d.Field = "qth";
  return d;
}

}  // namespace karvex::awards::awardtest
