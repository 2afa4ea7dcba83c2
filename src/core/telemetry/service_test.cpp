// The heartbeat service over a settings store of its own: the page's switch
// and the day's run against a capture service on this machine.
#include "core/telemetry/service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "testsupport/http_stub.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"

namespace karvex::telemetry {
namespace {

using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using Json = nlohmann::json;

// StoredSetting gives a setting as it stands in the settings table, "<none>"
// when there is no such row.
std::string StoredSetting(db::DB& handle, const std::string& key) {
  auto row = handle.QueryRow("SELECT value FROM settings WHERE key = ?", {key});
  return row ? row->Text(0) : "<none>";
}

TEST(HeartbeatService, SwitchAndEvent) {
  karvex::testing::TempDir dir;
  HttpStub web{HttpStub::Scheme::Https};
  std::shared_ptr<db::DB> handle = db::Open((dir / "settings.db").string()).value();
  auto store = std::make_shared<settings::Store>(handle);
  karvex::testing::LogLines log;
  Service service({
      .settings = [&] { return store; },
      // Unset program settings fall back to the build's (empty) defaults.
      .programSetting = [&](std::string_view key, std::string_view builtDefault) -> std::string {
        auto v = store->GetGlobal(key);
        return v && !v->empty() ? *v : std::string(builtDefault);
      },
      .version = "0.22.6",
      .caFile = [&] { return web.CaFile(); },
      .log = [&](const std::string& line) { log.Add(line); },
  });
  bridge::OperationTable table;
  service.RegisterOperations(table);
  auto call = [&](const std::string& name, const Json& args = Json::array()) {
    auto r = table.Call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : Json();
  };

  EXPECT_EQ(call("GetTelemetryEnabled"), true);
  call("SetTelemetryEnabled", Json::array({false}));
  EXPECT_EQ(StoredSetting(*handle, "telemetry.enabled"), "0");
  EXPECT_EQ(call("GetTelemetryEnabled"), false);
  ASSERT_TRUE(store->SetGlobal("telemetry.enabled", " 0 "));
  EXPECT_EQ(call("GetTelemetryEnabled"), false);

  web.Answer("/capture/", StubAnswer::Ok("{}"));
  ASSERT_TRUE(store->SetGlobal("telemetry.endpoint", web.Url("")));
  service.SendHeartbeat();
  EXPECT_TRUE(web.Requests().empty());  // switched off

  call("SetTelemetryEnabled", Json::array({true}));
  ASSERT_TRUE(store->SetGlobal("telemetry.project_key", "phc_REPLACE_ME"));
  service.SendHeartbeat();
  EXPECT_TRUE(web.Requests().empty());  // placeholder key

  ASSERT_TRUE(store->SetGlobal("telemetry.project_key", "phc_test"));
  log.Take();
  service.SendHeartbeat();
  ASSERT_EQ(web.Requests().size(), 1u);
  Json body = Json::parse(web.Requests()[0].body);
  EXPECT_EQ(body["distinct_id"], StoredSetting(*handle, "telemetry.install_id"));
  EXPECT_EQ(body["event"], "app_opened");
  EXPECT_EQ(StoredSetting(*handle, "telemetry.last_sent").size(), 10u);
  EXPECT_EQ(log.Lines().size(), 1u);
  service.SendHeartbeat();  // accepted today already
  EXPECT_EQ(web.Requests().size(), 1u);

  // Without a settings store the switch reads on and cannot be changed.
  store = nullptr;
  EXPECT_EQ(call("GetTelemetryEnabled"), true);
  EXPECT_EQ(service.SetTelemetryEnabled(false).error().text, "db not initialized");
}

}  // namespace
}  // namespace karvex::telemetry
