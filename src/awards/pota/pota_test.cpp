/*
 * Exercises callsign reduction, time parsing, the activator cache and the hunter-log download
 * through their public functions. The first two are plain tables of input and expected value; the
 * other two talk to a stub HTTPS server, whose address reaches the code through an Endpoint. A
 * cache test sets the stub's answer, calls Run and then looks at both Lookup and the collected log
 * lines, since Run returns nothing. The download tests also read back the requests the stub
 * received, which shows how many pages were asked for and where the token went.
 */
#include "awards/pota/pota.h"

#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testsupport/http_stub.h"
#include "testsupport/log_lines.h"

namespace karvex::pota {
namespace {

using namespace std::chrono;
using karvex::testing::HttpStub;
using karvex::testing::LogLines;
using karvex::testing::StubAnswer;
using karvex::testing::StubRequest;
using nlohmann::json;

qso::Time utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return qso::Time{sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s}};
}

// Url("/") ends in a slash while apiBase must carry no path, so the slash is cut off. The CA file
// lets the client accept the stub's certificate, and the made-up web host is what the token
// messages are expected to name.
Endpoint at(const HttpStub& stub) {
  std::string base = stub.Url("/");
  base.pop_back();
  return Endpoint{base, "pota.example", stub.CaFile().string()};
}

TEST(BaseCall, ReducesToTheStationsOwnCall) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},           {"   ", ""},          {" k1abc ", "K1ABC"}, {"ve3/k1abc", "K1ABC"},
      {"K1ABC/P", "K1ABC"}, {"DL/K1ABC/M", "K1ABC"}, {"AB1C/XY2D", "AB1C"},  // equal parts: the first
  };
  // The quotes make empty and blank inputs visible in a failure message. In "DL/K1ABC/M" the parts
  // are 2, 5 and 1 characters long, so the middle one is taken.
  for (const auto& c : cases) EXPECT_EQ(baseCall(c.in), c.want) << '"' << c.in << '"';
}

TEST(HunterTime, EveryAcceptedFormAndNothingElse) {
  const qso::Time t = utc(2024, 7, 13, 8, 42, 5);
  const qso::Time noSec = utc(2024, 7, 13, 8, 42);
  struct Case {
    const char* in;
    qso::Time want;
  } cases[] = {
      {"2024-07-13T08:42:05.123456789Z", t + microseconds{123456}},
      {"2024-07-13T10:42:05+02:00", t},  // an offset is converted to UTC
      {"2024-07-13T03:42:05-05:00", t},
      {"2024-07-13T08:42:05.123Z", t + milliseconds{123}},
      {"2024-07-13T08:42:05Z", t},
      {"2024-07-13T08:42:05", t},
      {"2024-07-13T08:42:05.5", t + milliseconds{500}},  // a fraction where the form shows none
      {"2024-07-13 08:42:05.123", t + milliseconds{123}},
      {"2024-07-13 08:42:05", t},
      {"2024-07-13 08:42:05Z", t},
      {"2024-07-13T08:42Z", noSec},
      {"2024-07-13T08:42", noSec},
      {"2024-07-13 08:42", noSec},
      {" 2024-07-13 8:42 ", noSec},  // one-digit hour, surrounding blanks
      {"", qso::kZeroTime},
      {"13/07/2024 08:42", qso::kZeroTime},
      {"2024-07-13", qso::kZeroTime},
      {"2024-07-13 08:42Z", qso::kZeroTime},
      {"2024-07-13 08:42:05+02:00", qso::kZeroTime},
      {"2024-07-13T08:42+02:00", qso::kZeroTime},
      {"2024-02-30T08:42:05Z", qso::kZeroTime},
      {"2024-07-13T24:00:00Z", qso::kZeroTime},
      {"2024-07-13T08:42:05Zjunk", qso::kZeroTime},
      {"2024-07-13T08:42:05.Z", qso::kZeroTime},
      {"\xff\xfe", qso::kZeroTime},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHunterTime(c.in), c.want) << '"' << c.in << '"';
}

// ---- Activator cache. --------------------------------------------------------

struct CacheFixture : ::testing::Test {
  HttpStub stub{HttpStub::Scheme::Https};
  LogLines log;
  // Declared last because its callbacks use the stub and the log: members are destroyed in reverse
  // order, so the cache goes first.
  Cache cache{[this] { return at(stub); }, [this](const std::string& l) { log.Add(l); }};

  void serve(const json& spots) { stub.Answer("/spot/activator", StubAnswer::Ok(spots.dump(), "application/json")); }
};

// Four spots give two map entries: "k1abc/p" and "K1ABC" reduce to the same key, the blank
// activator is left out, and "VE3/W2XYZ" is stored as W2XYZ.
TEST_F(CacheFixture, BuildsTheMapFromTheSpots) {
  EXPECT_FALSE(cache.Lookup("K1ABC").second) << "nothing before the first refresh";
  serve(json::array({
      {{"activator", "k1abc/p"}, {"reference", "US-0001"}, {"name", " "}, {"parkName", " Acadia "},
       {"locationDesc", "US-ME"}},
      {{"activator", "K1ABC"}, {"reference", "US-0002"}, {"name", "Second"}},
      {{"activator", "  "}, {"reference", "US-0003"}, {"name", "Nobody"}},
      {{"activator", "VE3/W2XYZ"}, {"reference", "CA-0001"}, {"name", " Algonquin "}, {"parkName", "other"}},
  }));
  // A default stop_token has no stop state, so this refresh can never be asked to stop.
  cache.Run({});
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"pota: 2 active activators"});

  auto [info, ok] = cache.Lookup("K1ABC");
  ASSERT_TRUE(ok);
  EXPECT_EQ(info.Reference, "US-0001");  // the first spot of a station wins
  EXPECT_EQ(info.ParkName, "Acadia");    // a blank name takes the park name
  EXPECT_EQ(info.LocationDesc, "US-ME");
  EXPECT_EQ(cache.Lookup("k1abc/m").first.Reference, "US-0001");
  auto [ve, found] = cache.Lookup("W2XYZ/P");  // spotted with a prefix, asked with a suffix
  ASSERT_TRUE(found);
  // A name that is not blank wins over parkName, and it is trimmed.
  EXPECT_EQ(ve.ParkName, "Algonquin");
  EXPECT_FALSE(cache.Lookup("").second);
  EXPECT_FALSE(cache.Lookup("N0NE").second);
}

TEST_F(CacheFixture, AFailedRefreshKeepsTheOldMap) {
  serve(json::array({{{"activator", "K1ABC"}, {"reference", "US-0001"}, {"name", "Acadia"}}}));
  cache.Run({});
  ASSERT_TRUE(cache.Lookup("K1ABC").second);
  // Drops the line of the successful refresh, so that each case below can expect exactly one line.
  log.Take();

  // One bad status and three bodies that fail to decode: an object where an array is expected,
  // JSON cut short, and a byte that is not valid UTF-8.
  struct Case {
    StubAnswer answer;
    const char* logged;
  } cases[] = {
      {StubAnswer::Status(500, "oops"), "pota: http 500"},
      {StubAnswer::Ok("{\"activator\":\"K1ABC\"}"), "pota: decode: "},
      {StubAnswer::Ok("[{\"activator\":"), "pota: decode: "},
      {StubAnswer::Ok("[{\"activator\":\"\xff\"}]"), "pota: decode: "},
  };
  for (auto& c : cases) {
    stub.Answer("/spot/activator", c.answer);
    cache.Run({});
    auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(c.logged)) << lines[0];
    EXPECT_EQ(cache.Lookup("K1ABC").first.Reference, "US-0001");
  }

  // A refused connection.
  Cache gone{[] { return Endpoint{"https://127.0.0.1:1", "pota.example", ""}; },
             [this](const std::string& l) { log.Add(l); }};
  gone.Run({});
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("pota: fetch: ")) << lines[0];
}

// ---- Hunter log. -------------------------------------------------------------

json entry(std::string station, std::string worked, std::string when, std::string ref, std::string band = "20M") {
  // Band and mode are given in the opposite case to the one HunterQSO holds, so a test sees
  // whether they were normalised.
  return {{"station_callsign", station}, {"worked_callsign", worked}, {"qsoDateTime", when},
          {"band", band},                {"loggedMode", "ssb"},       {"reference", ref}};
}

// servePages answers each page from `pages` (page 1 first) with `count`.
void servePages(HttpStub& stub, long long count, std::vector<json> pages) {
  // The pages are captured by value because the handler runs after this function has returned.
  stub.Respond("/user/logbook", [count, pages](const StubRequest& r) {
    auto p = r.target.find("page=");
    // Skips the five characters of "page="; stoul then stops at the "&" before the size. Pages
    // count from 1, and one past the end answers with an empty list.
    std::size_t n = std::stoul(r.target.substr(p + 5));
    json page = n <= pages.size() ? pages[n - 1] : json::array();
    return StubAnswer::Ok(json{{"count", count}, {"entries", page}}.dump(), "application/json");
  });
}

// `from` keeps the callsigns of successive pages apart: entries(50, 100) gives K100 to K149.
json entries(int n, int from = 0) {
  json a = json::array();
  for (int i = 0; i < n; ++i) a.push_back(entry("K" + std::to_string(from + i), "N1HUN", "2024-07-13 08:42", "US-1"));
  return a;
}

TEST(HunterLog, ReadsEveryPageWithTheTokenAsPasted) {
  HttpStub stub{HttpStub::Scheme::Https};
  servePages(stub, 150, {entries(100), entries(50, 100)});
  LogLines progress;
  auto got = FetchHunterLog({}, "  Bearer abc.def  ", at(stub), [&](const std::string& l) { progress.Add(l); });
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->size(), 150u);
  // The last contact of page 2 comes last, so the pages are joined in order.
  EXPECT_EQ(got->back().Worked, "K149");
  auto reqs = stub.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/user/logbook?hunterOnly=1&page=1&size=100");
  EXPECT_EQ(reqs[1].target, "/user/logbook?hunterOnly=1&page=2&size=100");
  EXPECT_EQ(reqs[0].Header("authorization"), "Bearer abc.def");
  EXPECT_EQ(reqs[0].Header("accept"), "application/json");
  EXPECT_EQ(progress.Lines(), (std::vector<std::string>{"pota: hunter log page 1 (100/150)",
                                                        "pota: hunter log page 2 (150/150)"}));
  for (const auto& l : progress.Lines()) EXPECT_EQ(l.find("abc.def"), std::string::npos);

  HttpStub exact{HttpStub::Scheme::Https};
  servePages(exact, 100, {entries(100)});
  ASSERT_TRUE(FetchHunterLog({}, "t", at(exact)));
  // One full page already reaches the count of 100, so no second request is made to find the end.
  EXPECT_EQ(exact.Requests().size(), 1u);
}

TEST(HunterLog, EntriesAreNormalisedAndIncompleteOnesDropped) {
  HttpStub stub{HttpStub::Scheme::Https};
  json page = json::array({
      entry(" k1abc/p ", "n1hun", "2024-07-13T10:42:00+02:00", " us-0001 ", " 20M "),
      entry("K2NOREF", "N1HUN", "2024-07-13 08:42", "  "),
      entry("", " n1hun/m ", "2024-07-13 08:42", "US-0002"),
      entry("", "", "2024-07-13 08:42", "US-0003"),
      entry("K3ODD", "N1HUN", "13 July 2024", "US-0004"),
  });
  // Every dropped entry keeps the gathered number below "count": the log is
  // read until an empty page.
  servePages(stub, 5, {page});
  auto got = FetchHunterLog({}, "t", at(stub));
  ASSERT_TRUE(got) << got.error().text;
  // Two of the five are dropped: the one with a blank park and the one with neither callsign.
  ASSERT_EQ(got->size(), 3u);
  const HunterQSO& a = (*got)[0];
  // The suffix stays here; unlike the cache's keys, hunter-log calls are not reduced to their
  // base.
  EXPECT_EQ(a.Worked, "K1ABC/P");
  EXPECT_EQ(a.Hunter, "N1HUN");
  EXPECT_EQ(a.Date, utc(2024, 7, 13, 8, 42));
  EXPECT_EQ(a.Band, "20m");
  EXPECT_EQ(a.Mode, "SSB");
  EXPECT_EQ(a.Reference, "US-0001");
  // With no station callsign, the worked callsign fills both fields.
  EXPECT_EQ((*got)[1].Worked, "N1HUN/M");
  EXPECT_EQ((*got)[1].Hunter, "N1HUN/M");
  EXPECT_EQ((*got)[2].Date, qso::kZeroTime);  // kept with the zero instant
  // Three kept contacts stay below the count of 5, so page 2 is asked for, and its empty list ends
  // the reading.
  EXPECT_EQ(stub.Requests().size(), 2u);
}

TEST(HunterLog, FailuresDiscardEarlierPages) {
  struct Case {
    StubAnswer second;
    std::string want;
  } cases[] = {
      {StubAnswer::Status(401), "POTA rejected the token (HTTP 401) — it has likely expired; re-copy it from pota.example"},
      {StubAnswer::Status(403), "POTA rejected the token (HTTP 403) — it has likely expired; re-copy it from pota.example"},
      {StubAnswer::Status(500), "POTA HTTP 500"},
      {StubAnswer::Ok("{\"count\":150,\"entries\":[{\"reference\""), "POTA decode: "},
      {StubAnswer::Ok("{\"count\":\"many\"}"), "POTA decode: "},
  };
  for (auto& c : cases) {
    HttpStub stub{HttpStub::Scheme::Https};
    StubAnswer second = c.second;
    stub.Respond("/user/logbook", [second](const StubRequest& r) {
      // The "&" keeps this from matching page numbers that merely begin with 1, such as 10.
      if (r.target.find("page=1&") != std::string::npos) {
        // A count of 150 with 100 entries makes the download go on to page 2, where the case's
        // failure waits.
        return StubAnswer::Ok(json{{"count", 150}, {"entries", entries(100)}}.dump());
      }
      return second;
    });
    auto got = FetchHunterLog({}, "secret-token", at(stub));
    // The 100 good contacts of page 1 must not come back as a partial log.
    ASSERT_FALSE(got) << c.want;
    EXPECT_TRUE(got.error().text.starts_with(c.want)) << got.error().text;
    EXPECT_EQ(got.error().text.find("secret-token"), std::string::npos);
  }

  auto refused = FetchHunterLog({}, "t", Endpoint{"https://127.0.0.1:1", "pota.example", ""});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("POTA fetch: ")) << refused.error().text;
}

TEST(HunterLog, TheTokenStaysOnTheAPIServer) {
  HttpStub stub{HttpStub::Scheme::Https};
  auto noToken = FetchHunterLog({}, " \t ", at(stub));
  ASSERT_FALSE(noToken);
  EXPECT_EQ(noToken.error().text,
            "no POTA token — paste it from pota.example (DevTools → Network → Authorization header)");
  // Blanks and tabs trim to an empty token, which is refused before any connection is made.
  EXPECT_TRUE(stub.Requests().empty());

  // Plain HTTP would show the token to anyone on the path.
  HttpStub plain;
  auto http = FetchHunterLog({}, "t", at(plain));
  ASSERT_FALSE(http);
  EXPECT_TRUE(plain.Requests().empty());

  // A redirect to another server is not followed with the token.
  HttpStub other{HttpStub::Scheme::Https};
  // This would be a valid empty log, so following the redirect would show up as a success instead
  // of the 302 error.
  other.Answer("/user/logbook", StubAnswer::Ok("{\"count\":0,\"entries\":[]}"));
  stub.Answer("/user/logbook", StubAnswer::Redirect(other.Url("/user/logbook")));
  auto moved = FetchHunterLog({}, "secret-token", at(stub));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text, "POTA HTTP 302");
  EXPECT_TRUE(other.Requests().empty());

  // Within the same server it is.
  stub.Answer("/user/logbook", StubAnswer::Redirect(stub.Url("/v2/logbook")));
  stub.Answer("/v2/logbook", StubAnswer::Ok("{\"count\":0,\"entries\":[]}"));
  auto same = FetchHunterLog({}, "secret-token", at(stub));
  ASSERT_TRUE(same) << same.error().text;
  // The last request is the redirected one. The header equals the token exactly, so no "Bearer" is
  // put in front when the user pasted none.
  EXPECT_EQ(stub.Requests().back().Header("authorization"), "secret-token");
}

}  // namespace
}  // namespace karvex::pota
