#include "station/service/antenna.h"

#include <array>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/db/db.h"
#include "station/link/line_server.h"
#include "station/service/genius_fakes.h"
#include "core/secret/at_rest.h"
#include "core/secret/cipher.h"
#include "core/secret/sensitive.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"
#include "testsupport/threads.h"

namespace karvex::station {
namespace {

using namespace std::chrono_literals;
using devlink::testing::LineServer;
using karvex::testing::ThreadCount;
using karvex::testing::WaitUntil;
using station::testing::FakeSwitch;
using station::testing::FakeTuner;
using Json = nlohmann::json;

// The antenna switch and tuner over a real settings database, with the
// sensitive keys known to the store.
struct Station {
  karvex::testing::TempDir tmp;
  std::shared_ptr<db::DB> handle = db::Open((tmp / "settings.db").string()).value();
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(handle);
  bool noStore = false;
  karvex::testing::LogLines log;
  std::mutex tasksMu;
  std::vector<std::jthread> tasks;  // the task pool: joined before the log goes
  std::unique_ptr<AntennaTuner> part;
  bridge::OperationTable table;

  Station() {
    store->SetProfile(1);
    store->SetSensitivePredicate(secret::IsSensitiveSetting);
    AntennaTuner::Options o;
    o.antgenius.log = [this](std::string_view line) { log.Add(line); };
    o.tunergenius.log = [this](std::string_view line) { log.Add(line); };
    part = std::make_unique<AntennaTuner>(
        Deps{.settings = [this] { return noStore ? nullptr : store; },
             .log = [this](const std::string& l) { log.Add(l); },
             .spawn =
                 [this](std::function<void()> work) {
                   std::lock_guard lock(tasksMu);
                   tasks.emplace_back(std::move(work));
                 }},
        o);
    part->RegisterOperations(table);
  }
  ~Station() {
    part.reset();
    std::lock_guard lock(tasksMu);
    tasks.clear();
  }

  Result<Json> call(std::string_view name, Json args = Json::array()) {
    auto r = table.Call(name, args);
    if (!r) return Fail(r.error());
    return *r;
  }
  std::string error(std::string_view name, Json args = Json::array()) {
    auto r = table.Call(name, args);
    return r ? "<no error>" : r.error();
  }
  std::string stored(const std::string& key) {
    auto row = handle->QueryRow("SELECT value FROM settings WHERE key = ?", {"p1." + key});
    return row ? row->Text(0) : "<none>";
  }
};

TEST(AntennaTunerSettings, StoredValuesAndWhatASaveWrites) {
  Station st;
  // Only the exact "1" is on.
  for (const char* on : {"true", "01", "1"}) {
    ASSERT_TRUE(st.store->Set("tunergenius.enabled", on));
    ASSERT_TRUE(st.store->Set("antgenius.enabled", on));
    EXPECT_EQ((*st.call("GetTunerGeniusSettings"))["enabled"], std::string(on) == "1") << on;
    EXPECT_EQ((*st.call("GetAntGeniusSettings"))["enabled"], std::string(on) == "1") << on;
  }

  // A host of blanks is stored empty and runs no client.
  ASSERT_TRUE(st.call("SaveTunerGeniusSettings", Json::array({{{"enabled", true}, {"host", "   "}, {"password", ""}}})));
  ASSERT_TRUE(st.call("SaveAntGeniusSettings", Json::array({{{"enabled", true}, {"host", " \t "}, {"password", ""}}})));
  EXPECT_EQ(st.stored("tunergenius.host"), "");
  EXPECT_EQ(st.stored("tunergenius.enabled"), "1");
  EXPECT_EQ(*st.call("GetTunerGeniusStatus"), Json(tunergenius::ToJSON(tunergenius::Status{})));
  EXPECT_EQ((*st.call("GetAntGeniusStatus"))["connected"], false);
  EXPECT_EQ((*st.call("GetAntGeniusStatus"))["antennas"], nullptr);

  // Without a client every command names the section to enable.
  const std::pair<const char*, Json> refused[] = {
      {"TunerGeniusAutotune", Json::array()}, {"TunerGeniusSetBypass", Json::array({true})},
      {"TunerGeniusSetOperate", Json::array({true})}, {"TunerGeniusActivate", Json::array({1})},
      {"AntGeniusActivate", Json::array({1, 2})}, {"AntGeniusDeselect", Json::array({1})},
  };
  const char* texts[] = {"Tuner Genius not connected — enable it in Settings → Tuner Genius",
                         "Tuner Genius not connected", "Tuner Genius not connected", "Tuner Genius not connected",
                         "Antenna Genius not connected — enable it in Settings → Antenna Genius",
                         "Antenna Genius not connected"};
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    EXPECT_EQ(st.error(refused[i].first, refused[i].second), texts[i]) << refused[i].first;
  }

  // The host and the remote code go into line commands: a control
  // character or a bar is refused before anything is written.
  const struct {
    const char* op;
    Json record;
    const char* error;
  } unsafe[] = {
      {"SaveTunerGeniusSettings", {{"enabled", true}, {"host", "tgxl|x"}, {"password", ""}}, "invalid host"},
      {"SaveTunerGeniusSettings", {{"enabled", true}, {"host", "tgxl"}, {"password", "ab\ncd"}}, "invalid remote code"},
      {"SaveAntGeniusSettings", {{"enabled", true}, {"host", "ag"}, {"password", "a|b"}}, "invalid remote code"},
      {"SaveAntGeniusSettings", {{"enabled", true}, {"host", "a\x01g"}, {"password", ""}}, "invalid host"},
  };
  for (const auto& c : unsafe) EXPECT_EQ(st.error(c.op, Json::array({c.record})), c.error) << c.record.dump();
  EXPECT_EQ(st.stored("tunergenius.host"), "");

  st.noStore = true;
  for (const char* op : {"GetTunerGeniusSettings", "GetAntGeniusSettings"}) EXPECT_EQ(st.error(op), "db not initialized");
  EXPECT_EQ(st.error("SaveAntGeniusSettings", Json::array({Json::object()})), "db not initialized");
}

TEST(AntennaTunerSettings, PasswordsAreSealedUnlockedAndKeptWhileLocked) {
  Station st;
  std::array<unsigned char, 32> key{};
  key.fill(7);
  auto cipher = secret::New(key).value();
  st.store->Unlock(cipher);
  const Json record = {{"enabled", false}, {"host", " tgxl.local "}, {"password", "s3cret"}};
  ASSERT_TRUE(st.call("SaveTunerGeniusSettings", Json::array({record})));
  ASSERT_TRUE(st.call("SaveAntGeniusSettings", Json::array({record})));
  for (const char* key : {"tunergenius.password", "antgenius.password"}) {
    EXPECT_TRUE(st.stored(key).starts_with("enc:v1:")) << st.stored(key);
  }
  EXPECT_EQ(st.stored("tunergenius.host"), "tgxl.local");
  EXPECT_EQ(st.part->GetTunerGeniusSettings()->Password, "s3cret");
  // The page learns only that a password is stored, and sending its empty
  // field back keeps it.
  for (const char* op : {"GetTunerGeniusSettings", "GetAntGeniusSettings"}) {
    auto shown = *st.call(op);
    EXPECT_EQ(shown["password"], "") << op;
    EXPECT_EQ(shown["password_set"], true) << op;
  }
  ASSERT_TRUE(st.call("SaveAntGeniusSettings", Json::array({*st.call("GetAntGeniusSettings")})));
  EXPECT_EQ(st.part->GetAntGeniusSettings()->Password, "s3cret");

  // Locked, with a passphrase set: the field reads empty, a save that
  // sends it back empty leaves the sealed value alone, a new one is refused.
  st.store->Lock();
  st.store->SetAtRest(std::make_shared<secret::AtRest>(
      secret::Sealer{[](std::string_view c) { return Result<std::string>(std::string(c)); },
                     [](std::string_view s) { return Result<std::string>(std::string(s)); }},
      [] { return true; }));
  const std::string sealed = st.stored("tunergenius.password");
  auto locked = *st.call("GetTunerGeniusSettings");
  EXPECT_EQ(locked["password"], "");
  EXPECT_EQ(locked["password_set"], true);
  locked["host"] = "tgxl2";
  ASSERT_TRUE(st.call("SaveTunerGeniusSettings", Json::array({locked})));
  EXPECT_EQ(st.stored("tunergenius.password"), sealed);
  EXPECT_EQ(st.stored("tunergenius.host"), "tgxl2");
  locked["password"] = "new";
  EXPECT_EQ(st.error("SaveTunerGeniusSettings", Json::array({locked})),
            "set tunergenius.password: unlock saved passwords first");
  EXPECT_EQ(st.stored("tunergenius.password"), sealed);

  // Clearing needs no key: it works while locked too.
  locked["password"] = "";
  locked["password_clear"] = true;
  ASSERT_TRUE(st.call("SaveTunerGeniusSettings", Json::array({locked})));
  EXPECT_EQ(st.stored("tunergenius.password"), "");
  EXPECT_EQ((*st.call("GetTunerGeniusSettings"))["password_set"], false);
  EXPECT_EQ(st.log.CountContaining("s3cret"), 0);
}

// A device whose password is sealed under a passphrase not given yet is not
// logged in to with the empty text it reads as: it waits, says so once in
// the log and in its status, and the unlock starts it with the password,
// which the device then sees once.
TEST(AntennaTunerClients, ADeviceWaitsForTheUnlockThenLogsInWithItsPassword) {
  FakeSwitch sw("127.0.0.86");
  sw.server.SetGreeting("V4.0.22 AG AUTH\r\n");
  FakeTuner tuner("127.0.0.87");
  tuner.server.SetGreeting("V1.1.9 TGXL AUTH\n");
  Station st;
  std::array<unsigned char, 32> key{};
  key.fill(9);
  auto cipher = secret::New(key).value();
  const struct {
    const char* group;
    const char* host;
    LineServer& server;
    std::function<void()> start;
    const char* statusOp;
    const char* authLine;
  } devices[] = {
      {"antgenius", "127.0.0.86", sw.server, [&] { st.part->startAntGenius(); }, "GetAntGeniusStatus",
       "auth code=s3cret"},
      {"tunergenius", "127.0.0.87", tuner.server, [&] { st.part->startTunerGenius(); }, "GetTunerGeniusStatus",
       "auth s3cret"},
  };
  st.store->Unlock(cipher);
  for (const auto& d : devices) {
    ASSERT_TRUE(st.store->Set(std::string(d.group) + ".host", d.host));
    ASSERT_TRUE(st.store->Set(std::string(d.group) + ".password", "s3cret"));
    ASSERT_TRUE(st.store->Set(std::string(d.group) + ".enabled", "1"));
  }
  // The next start: locked, a passphrase set.
  st.store->Lock();
  st.store->SetAtRest(std::make_shared<secret::AtRest>(
      secret::Sealer{[](std::string_view c) { return Result<std::string>(std::string(c)); },
                     [](std::string_view s) { return Result<std::string>(std::string(s)); }},
      [] { return true; }));
  for (const auto& d : devices) {
    d.start();
    d.start();  // a second start step while it waits says nothing new
    EXPECT_EQ((*st.call(d.statusOp))["last_error"], "waiting for the saved passwords to be unlocked") << d.group;
    EXPECT_EQ(st.log.CountContaining(std::string(d.group) + ": waiting for the saved passwords to be unlocked"), 1)
        << d.group;
    EXPECT_EQ(d.server.Connections(), 0) << d.group;
  }

  st.store->Unlock(cipher);
  st.part->RestartWaiting();
  for (const auto& d : devices) {
    auto auths = [&] {
      int n = 0;
      for (const auto& l : d.server.Lines()) n += l.find("auth") != std::string::npos;
      return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return auths() == 1; })) << d.group;
    int right = 0;
    for (const auto& l : d.server.Lines()) right += l.ends_with(d.authLine);
    EXPECT_EQ(right, 1) << d.group;
  }
  // Unlocked, a restart of the waiting ones starts nothing more.
  st.part->RestartWaiting();
  for (const auto& d : devices) EXPECT_EQ(d.server.Connections(), 1) << d.group;
  EXPECT_EQ(st.log.CountContaining("s3cret"), 0);
}

TEST(AntennaTunerClients, TheTunerRunsFromItsSettingsAndStopsWhenDisabled) {
  FakeTuner tuner("127.0.0.82");
  Station st;
  const Json on = {{"enabled", true}, {"host", "127.0.0.82"}, {"password", ""}};
  ASSERT_TRUE(st.store->Set("tunergenius.enabled", "1"));
  ASSERT_TRUE(st.store->Set("tunergenius.host", "127.0.0.82"));
  st.part->startTunerGenius();  // the start-up slot
  ASSERT_TRUE(WaitUntil([&] { return (*st.call("GetTunerGeniusStatus"))["freq_mhz"] == 14.074; }));
  auto status = *st.call("GetTunerGeniusStatus");
  EXPECT_EQ(status["host"], "127.0.0.82");
  EXPECT_EQ(status["connected"], true);

  // Only channels below 1 are refused here; 3 reaches the tuner.
  ASSERT_TRUE(st.call("TunerGeniusActivate", Json::array({3})));
  EXPECT_EQ(tuner.Count("activate ch=3"), 1);
  EXPECT_EQ(st.error("TunerGeniusActivate", Json::array({0})), "tunergenius: invalid channel 0");
  ASSERT_TRUE(st.call("TunerGeniusAutotune"));
  ASSERT_TRUE(st.call("TunerGeniusSetBypass", Json::array({true})));
  ASSERT_TRUE(st.call("TunerGeniusSetOperate", Json::array({false})));
  EXPECT_EQ(tuner.Count("autotune") + tuner.Count("bypass set=1") + tuner.Count("operate set=0"), 3);

  // A save always makes a new client; disabled, none runs and the old one
  // lets go of the tuner.
  ASSERT_TRUE(st.call("SaveTunerGeniusSettings", Json::array({on})));
  ASSERT_TRUE(tuner.server.WaitConnections(2));
  auto off = on;
  off["enabled"] = false;
  ASSERT_TRUE(st.call("SaveTunerGeniusSettings", Json::array({off})));
  EXPECT_EQ(*st.call("GetTunerGeniusStatus"), Json(tunergenius::ToJSON(tunergenius::Status{})));
  EXPECT_EQ(st.error("TunerGeniusAutotune"), "Tuner Genius not connected — enable it in Settings → Tuner Genius");
  ASSERT_TRUE(tuner.server.WaitHangup());
}

TEST(AntennaTunerClients, DeselectClearsTheSwitchPort) {
  FakeSwitch sw("127.0.0.83");
  Station st;
  ASSERT_TRUE(st.call("SaveAntGeniusSettings",
                      Json::array({{{"enabled", true}, {"host", "127.0.0.83"}, {"password", ""}}})));
  ASSERT_TRUE(WaitUntil([&] {
    auto s = *st.call("GetAntGeniusStatus");
    return s["connected"] == true && s["port_b"] == 2 && s["antennas"].size() == 2;
  }));
  EXPECT_EQ((*st.call("GetAntGeniusStatus"))["antennas"][0]["name"], "Beam");
  ASSERT_TRUE(st.call("AntGeniusDeselect", Json::array({2})));
  ASSERT_TRUE(sw.WaitSelection("port set 2 rxant=0"));
  ASSERT_TRUE(st.call("AntGeniusActivate", Json::array({1, 2})));
  ASSERT_TRUE(sw.WaitSelection("port set 1 rxant=2"));
  EXPECT_EQ(st.error("AntGeniusActivate", Json::array({3, 1})), "antgenius: invalid port 3 (1=A, 2=B)");
}

// A write that fails part way leaves the keys before it and the running
// client as they were.
TEST(AntennaTunerClients, AFailedSaveKeepsTheOldClient) {
  FakeTuner tuner("127.0.0.84");
  Station st;
  ASSERT_TRUE(st.call("SaveTunerGeniusSettings",
                      Json::array({{{"enabled", true}, {"host", "127.0.0.84"}, {"password", ""}}})));
  ASSERT_TRUE(WaitUntil([&] { return (*st.call("GetTunerGeniusStatus"))["connected"] == true; }));
  for (const char* when : {"INSERT", "UPDATE"}) {
    ASSERT_TRUE(st.handle->Exec(fmt::format("CREATE TRIGGER no_host_{0} BEFORE {0} ON settings "
                                            "WHEN NEW.key = 'p1.tunergenius.host' BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                                            when),
                                {}));
  }
  auto failed = st.error("SaveTunerGeniusSettings", Json::array({{{"enabled", false}, {"host", "other"}, {"password", ""}}}));
  EXPECT_NE(failed.find("set tunergenius.host: "), std::string::npos) << failed;
  EXPECT_EQ(st.stored("tunergenius.enabled"), "0");  // written before the failure
  EXPECT_EQ(st.stored("tunergenius.host"), "127.0.0.84");
  EXPECT_EQ((*st.call("GetTunerGeniusStatus"))["connected"], true);
  EXPECT_EQ(tuner.server.Connections(), 1);
}

// Saves that overlap leave exactly one client: after a last save with the
// tuner disabled, nothing dials it any more.
TEST(AntennaTunerClients, OverlappingSavesLeaveNoClientBehind) {
  FakeTuner tuner("127.0.0.85");
  Station st;
  const std::size_t withoutClient = ThreadCount();
  const Json on = {{"enabled", true}, {"host", "127.0.0.85"}, {"password", ""}};
  {
    std::vector<std::jthread> savers;
    for (int i = 0; i < 8; ++i) {
      savers.emplace_back([&] { EXPECT_TRUE(st.part->SaveTunerGeniusSettings(on.get<TunerGeniusSettings>())); });
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return (*st.call("GetTunerGeniusStatus"))["connected"] == true; }));
  auto off = on;
  off["enabled"] = false;
  ASSERT_TRUE(st.call("SaveTunerGeniusSettings", Json::array({off})));
  ASSERT_TRUE(tuner.server.WaitHangup());
  const int dialled = tuner.server.Connections();
  // A client left running would keep its task: once the threads are back
  // to those before the saves, nothing is left to dial.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == withoutClient; })) << ThreadCount() << " threads, "
                                                                           << withoutClient << " before";
  EXPECT_EQ(tuner.server.Connections(), dialled);
  EXPECT_LE(dialled, 8);
}

}  // namespace
}  // namespace karvex::station
