/*
 * Tests the heartbeat in two layers: the pure helpers by their results, then whole runs of Send
 * against a local HTTPS stub. The Beat fixture stands in for the program around Send, with a map
 * as the settings, a clock the test can move, a switch that makes writes fail and a list of log
 * lines. A test changes that state, calls Send with a fresh Heartbeat and then looks at the
 * requests received, the settings and the log.
 */
#include "core/telemetry/telemetry.h"

#include <map>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::telemetry {
namespace {

using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using namespace std::chrono;

// 2026-07-30 14:25:00 UTC.
const system_clock::time_point kNoon = sys_days{year{2026} / 7 / 30} + hours{14} + minutes{25};

TEST(Telemetry, EventBodyMembersSortedWithUTCTime) {
  // The whole text is compared, so the order of the members and the lack of spaces are checked as
  // well as the values.
  EXPECT_EQ(EventBody("phc_key", "id-1", "0.22.6", kNoon),
            R"({"api_key":"phc_key","distinct_id":"id-1","event":"app_opened","properties":{"$lib":"karvex",)"
            R"("arch":"amd64","install_id":"id-1","os":"linux","version":"0.22.6"},"timestamp":"2026-07-30T14:25:00Z"})");
  // Outer spaces and the trailing slash go before the path is added, so no double slash appears.
  EXPECT_EQ(CaptureURL(" https://a.example/ "), "https://a.example/capture/");
}

TEST(Telemetry, SwitchKeyAndIdentifier) {
  // Only a zero, with or without spaces, turns the heartbeat off; the word "false" leaves it on.
  for (auto [stored, on] : {std::pair{"", true}, {"1", true}, {"0", false}, {" 0 ", false}, {"false", true}}) {
    EXPECT_EQ(Enabled(stored), on) << '"' << stored << '"';
  }
  for (auto [key, usable] : {std::pair{"", false}, {"   ", false}, {"phc_REPLACE_WITH_KEY", false}, {"phc_abc", true}}) {
    EXPECT_EQ(KeyUsable(key), usable) << '"' << key << '"';
  }
  // The fixed 4 and the [89ab] class check the version and variant bits that RandomUUID sets.
  std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string a = RandomUUID(), b = RandomUUID();
  EXPECT_TRUE(std::regex_match(a, v4)) << a;
  EXPECT_NE(a, b);
}

// A heartbeat against an HTTPS stub with its settings in a map.
struct Beat : ::testing::Test {
  HttpStub service{HttpStub::Scheme::Https};
  std::map<std::string, std::string, std::less<>> settings;
  // Makes each write fail while reads go on working.
  bool storeFails = false;
  std::vector<std::string> log;
  system_clock::time_point now = kNoon;

  // Starts from settings that pass all of Send's gates, so a test needs to change only the one it
  // is about.
  void SetUp() override {
    settings[std::string(kEndpointKey)] = service.Url("/");
    settings[std::string(kProjectKeyKey)] = "phc_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";
    service.Answer("/capture/", StubAnswer::Ok("{\"status\":1}", "application/json"));
  }

  // The callbacks point back into the fixture, so later changes to the clock, the map or
  // storeFails also reach a Heartbeat made earlier.
  Heartbeat Make() {
    Heartbeat h;
    h.globals.get = [this](std::string_view k) -> Result<std::string> {
      auto it = settings.find(k);
      // A missing key reads as an empty value, not as an error.
      return it == settings.end() ? std::string() : it->second;
    };
    h.globals.set = [this](std::string_view k, std::string_view v) -> Status {
      if (storeFails) return Fail("disk full");
      settings[std::string(k)] = v;
      return {};
    };
    h.version = "0.22.6";
    h.caFile = service.CaFile();
    h.now = [this] { return now; };
    h.log = [this](const std::string& l) { log.push_back(l); };
    return h;
  }

  std::size_t Sent() { return service.Requests().size(); }
  // Needs at least one received request, so check Sent first.
  nlohmann::json LastBody() { return nlohmann::json::parse(service.Requests().back().body); }
};

TEST_F(Beat, OncePerUTCDayAfterAcceptance) {
  // A callsign is present in the settings so that the test can show it does not reach the request
  // body.
  settings["station.callsign"] = "K1ABC";
  Send(Make());
  ASSERT_EQ(Sent(), 1u);
  auto req = service.Requests().back();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/capture/");
  EXPECT_EQ(req.Header("content-type"), "application/json");
  nlohmann::json body = LastBody();
  std::string id = settings[std::string(kInstallIDKey)];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(body["distinct_id"], id);  // never the callsign
  EXPECT_EQ(body["properties"]["install_id"], id);
  EXPECT_EQ(body["timestamp"], "2026-07-30T14:25:00Z");
  EXPECT_EQ(req.body.find("K1ABC"), std::string::npos);
  EXPECT_EQ(settings[std::string(kLastSentKey)], "2026-07-30");
  EXPECT_EQ(log, std::vector<std::string>{"telemetry: heartbeat ok (2026-07-30)"});

  Send(Make());  // the same day
  EXPECT_EQ(Sent(), 1u);
  // 14:25 plus ten hours is 00:25 on the 31st, so the stored day no longer matches, though far
  // less than 24 hours have passed.
  now += hours{10};  // 00:25 UTC the next day
  Send(Make());
  EXPECT_EQ(Sent(), 2u);
  // The identifier stored by the first run is used again.
  EXPECT_EQ(LastBody()["distinct_id"], id);
}

TEST_F(Beat, TheDayIsUTCsWhateverTheLocalZone) {
  karvex::testing::EnvScope env;
  env.Set("TZ", "Asia/Tokyo");
  // The C library takes up a changed TZ at this call; the second one below does the same after the
  // variable is reset.
  tzset();
  settings[std::string(kLastSentKey)] = "2026-07-30";
  // 15:30 UTC is still the stored day, the 30th. A date taken in local time would be the 31st and
  // would cause a request.
  now = sys_days{year{2026} / 7 / 30} + hours{15} + minutes{30};  // 00:30 on the 31st in Tokyo
  Send(Make());
  env.Set("TZ", nullptr);
  tzset();
  EXPECT_EQ(Sent(), 0u);
}

TEST_F(Beat, RefusedOrUnreachableIsTriedAgain) {
  service.Answer("/capture/", StubAnswer::Status(500));
  Send(Make());
  EXPECT_EQ(Sent(), 1u);
  EXPECT_FALSE(settings.contains(std::string(kLastSentKey)));
  Send(Make());
  // The second run on the same day sends again because the 500 answer left no accepted day behind.
  EXPECT_EQ(Sent(), 2u);
  EXPECT_EQ(log, (std::vector<std::string>{"telemetry: heartbeat HTTP 500", "telemetry: heartbeat HTTP 500"}));

  log.clear();
  // An address meant to fail without any HTTP answer, with a key in its query that must not turn
  // up in the log line.
  settings[std::string(kEndpointKey)] = "https://127.0.0.1:1/?api_key=s3cr3t";
  Send(Make());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("telemetry: heartbeat failed: ")) << log[0];
  EXPECT_EQ(log[0].find("s3cr3t"), std::string::npos);
  EXPECT_FALSE(settings.contains(std::string(kLastSentKey)));
}

TEST_F(Beat, NothingSentWhenOffOrUnconfigured) {
  struct Case {
    std::string_view key;
    std::string value;
  };
  for (const Case& c : std::vector<Case>{{kEnabledKey, " 0 "},
                                         {kProjectKeyKey, ""},
                                         {kProjectKeyKey, "  "},
                                         {kProjectKeyKey, "phc_REPLACE_ME"},
                                         {kEndpointKey, ""}}) {
    // Each case spoils one value and is then undone, so a missing request can be put down to that
    // value alone.
    auto saved = settings;
    settings[std::string(c.key)] = c.value;
    Send(Make());
    EXPECT_EQ(Sent(), 0u) << c.key << "=\"" << c.value << '"';
    settings = saved;
  }
  // The gates return silently: a heartbeat that is off or unconfigured is not logged as a failure.
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(settings.contains(std::string(kInstallIDKey)));
}

TEST_F(Beat, UnkeptIdentifierChangesEachTime) {
  storeFails = true;
  service.Answer("/capture/", StubAnswer::Status(500));
  Send(Make());
  Send(Make());
  auto reqs = service.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The first identifier could not be stored, so the second run found none and made another.
  EXPECT_NE(nlohmann::json::parse(reqs[0].body)["distinct_id"], nlohmann::json::parse(reqs[1].body)["distinct_id"]);
}

}  // namespace
}  // namespace karvex::telemetry
