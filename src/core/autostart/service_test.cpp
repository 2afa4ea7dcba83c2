// The companion-program service over a settings store of its own: the list,
// the manual launch and the launch of the enabled entries.
#include "core/autostart/service.h"

#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "testsupport/testsupport.h"

namespace karvex::autostart {
namespace {

namespace fs = std::filesystem;
using karvex::testing::WriteFile;
using Json = nlohmann::json;

TEST(CompanionService, ListAndManualLaunch) {
  karvex::testing::TempDir tmp;
  std::shared_ptr<db::DB> handle = db::Open((tmp / "settings.db").string()).value();
  auto store = std::make_shared<settings::Store>(handle);
  store->SetProfile(1);
  // No dialogs and no log: neither is asked here.
  Service service({.settings = [&] { return store; }, .dialogs = {}, .log = {}});
  bridge::OperationTable table;
  service.RegisterOperations(table);
  // A failed call is reported with its name and gives a null value, so the test runs on; calls
  // meant to fail go to the table directly.
  auto call = [&](const std::string& name, const Json& args = Json::array()) {
    auto r = table.Call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : Json();
  };

  EXPECT_EQ(call("GetAutostartPrograms"), Json::array());
  fs::path prog = tmp / "Decoder";
  WriteFile(prog, "#!/bin/sh\n");
  // A program named like one running now (this test program) is not started again.
  fs::path running = tmp / "KARVEX_AUTOSTART_TEST";
  // The file must exist, because Launch looks for it before it compares the running names.
  WriteFile(running, "");
  // The first entry is disabled on purpose: the manual launch must start it all the same, while
  // the launch of the whole list must skip it.
  Json list = Json::array({
      {{"id", "a"}, {"name", "Decoder"}, {"path", prog.string()}, {"args", R"(-x "y z")"}, {"enabled", false}},
      {{"id", "b"}, {"name", "Gone"}, {"path", (tmp / "gone").string()}, {"args", ""}, {"enabled", true}},
      {{"id", "c"}, {"name", "Twin"}, {"path", running.string()}, {"args", ""}, {"enabled", true}},
  });
  // The outer array holds the call's arguments; the list is the single one.
  call("SaveAutostartPrograms", Json::array({list}));
  EXPECT_EQ(call("GetAutostartPrograms"), list);

  std::vector<std::string> spawned;
  // Set after the operations were registered, which works because the service reads this field at
  // each launch.
  service.spawnProgram = [&](const std::string& path, const std::vector<std::string>& args, const std::string&) -> Status {
    // Joining with a bar shows that "y z" arrived as one argument.
    spawned.push_back(path + " " + fmt::format("{}", fmt::join(args, "|")));
    return {};
  };
  EXPECT_EQ(call("LaunchAutostartProgram", Json::array({"a"})),
            Json({{"id", "a"}, {"name", "Decoder"}, {"status", "launched"}, {"message", "started decoder"}}));
  EXPECT_EQ(spawned, std::vector<std::string>{prog.string() + " -x|y z"});
  // Ids are case-sensitive, so "A" doesn't find "a".
  auto missing = table.Call("LaunchAutostartProgram", Json::array({"A"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "program \"A\" not found");

  Json started = call("LaunchAutostartPrograms");
  // Results only for "b" and "c", in list order.
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0]["status"], "missing");
  EXPECT_EQ(started[0]["message"], "executable not found: " + (tmp / "gone").string());
  EXPECT_EQ(started[1]["status"], "already_running");
  // Still the one manual start: both enabled entries stopped before the spawner.
  EXPECT_EQ(spawned.size(), 1u);

  // Written straight to the store, past EncodeList, to put unreadable text under the key.
  ASSERT_TRUE(store->Set("autostart.programs", "{not a list"));
  EXPECT_EQ(call("GetAutostartPrograms"), Json::array());
}

}  // namespace
}  // namespace karvex::autostart
