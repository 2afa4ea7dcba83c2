/*
 * Checks the feed's path from XML to contact, and the manager's behaviour over time against a
 * local HTTPS stub. The parsing and stamping tests work on a feed text built in memory, with no
 * network. The manager tests change the stub's answer between refreshes to see which values
 * survive a failure, then let the poller thread run with a long and a very short period.
 */
#include "refdata/solar/solar.h"

#include <atomic>

#include <gtest/gtest.h>

#include "testsupport/http_stub.h"

namespace karvex::solar {
namespace {

using namespace std::chrono_literals;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;

// Builds a feed whose flux, sunspot number and K index the caller picks; the A index is fixed at
// 7. It has no aurora or muf element and one unknown element, so each parse also covers missing
// and surplus input. The padded update time shows the trimming.
std::string feed(std::string_view sfi, std::string_view ssn = "88", std::string_view k = "2") {
  return "<?xml version=\"1.0\"?><solar><solardata><source url=\"x\">Feed</source>"
         "<updated> 01 Jun 2024 1200 GMT</updated><solarflux>" + std::string(sfi) +
         "</solarflux><aindex>7</aindex><kindex>" + std::string(k) + "</kindex><xray>B5.2</xray>"
         "<sunspots>" + std::string(ssn) + "</sunspots><geomagfield>QUIET</geomagfield>"
         "<other>ignored</other></solardata></solar>";
}

TEST(Solar, ParseFeed) {
  const Time now = qso::ParseRFC3339("2024-06-01T12:00:00.5Z").value();
  auto d = parseSolar(feed(" 142 "), now);
  ASSERT_TRUE(d) << d.error().text;
  EXPECT_EQ(d->SFI, "142");
  EXPECT_EQ(d->SSN, "88");
  EXPECT_EQ(d->Updated, "01 Jun 2024 1200 GMT");
  EXPECT_EQ(d->Source, "Feed");
  EXPECT_EQ(d->MUF, "");  // missing element
  EXPECT_TRUE(d->OK);
  EXPECT_EQ(nlohmann::ordered_json(*d).dump(),
            R"({"sfi":"142","ssn":"88","a_index":"7","k_index":"2","xray":"B5.2","geomag_field":"QUIET",)"
            R"("aurora":"","muf":"","updated":"01 Jun 2024 1200 GMT","source":"Feed","ok":true,)"
            R"("fetched_at":"2024-06-01T12:00:00.5Z"})");
  EXPECT_EQ(nlohmann::ordered_json(Data{}).dump(),
            R"({"sfi":"","ssn":"","a_index":"","k_index":"","xray":"","geomag_field":"","aurora":"","muf":"",)"
            R"("updated":"","source":"","ok":false,"fetched_at":"0001-01-01T00:00:00Z"})");

  // A wrong root, an unclosed document, plain text and bytes that are not UTF-8 must all fail with
  // the same prefix. The last one is well-formed as markup and is caught by the check on the
  // values.
  for (std::string bad : {std::string("<weather><solardata/></weather>"), std::string("<solar><solardata>"),
                          std::string("not xml"), feed("\xff\xfe")}) {
    auto e = parseSolar(bad, now);
    ASSERT_FALSE(e) << bad;
    EXPECT_TRUE(e.error().text.starts_with("solar: parse: ")) << e.error().text;
  }
}

TEST(Solar, StampFillsOnlyWhatIsMissing) {
  Data d = parseSolar(feed(" 142 "), Time{}).value();
  qso::QSO q;
  Stamp(q, d);
  EXPECT_EQ(q.sfi, 142.0);
  EXPECT_EQ(q.a_index, 7.0);
  EXPECT_EQ(q.k_index, 2.0);
  ASSERT_TRUE(q.extras);
  EXPECT_EQ(q.extras->at("APP_KARVEX_SSN"), "88");

  // Fields already set are kept.
  qso::QSO set;
  set.k_index = 5;
  set.extras = qso::Extras{{"APP_KARVEX_SSN", "12"}};
  Stamp(set, d);
  EXPECT_EQ(set.k_index, 5.0);
  EXPECT_EQ(set.extras->at("APP_KARVEX_SSN"), "12");

  // A value that is no number gives no field; an empty SSN no extras table.
  qso::QSO odd;
  // The comma in "1,5" makes the K index unreadable, yet the A index of the same feed is still
  // stamped: each field is judged alone.
  Stamp(odd, parseSolar(feed("n/a", "", "1,5"), Time{}).value());
  EXPECT_FALSE(odd.sfi);
  EXPECT_FALSE(odd.k_index);
  EXPECT_EQ(odd.a_index, 7.0);
  EXPECT_FALSE(odd.extras);
  // "inf" reads as a floating-point value, so this holds the rule that only finite numbers reach a
  // contact.
  qso::QSO inf;
  Stamp(inf, parseSolar(feed("inf"), Time{}).value());
  EXPECT_FALSE(inf.sfi);

  // Data no longer valid stamp nothing.
  d.OK = false;
  qso::QSO none;
  Stamp(none, d);
  EXPECT_FALSE(none.sfi);
  EXPECT_FALSE(none.extras);
}

TEST(Solar, RefreshKeepsGoodValuesOnFailure) {
  HttpStub stub(HttpStub::Scheme::Https);
  stub.Answer("/solarxml.php", StubAnswer::Ok(feed("142"), "text/xml"));
  std::atomic<int> changes{0};
  FetchOptions o;
  o.url = stub.Url("/solarxml.php");
  o.caFile = stub.CaFile().string();
  o.timeout = 1s;
  Manager m(o, [&] { ++changes; });
  EXPECT_FALSE(m.Get().OK);
  m.Refresh();
  EXPECT_TRUE(m.Get().OK);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(stub.Requests().at(0).Header("user-agent"), "Karvex");
  const Time fetched = m.Get().FetchedAt;

  // A time-out: old values, ok false, the error; the callback still runs.
  stub.Answer("/solarxml.php", StubAnswer::Slow(3s, feed("150")));
  // The stub waits 3 s against a time-out of 1 s, so this refresh fails on time. FetchedAt must
  // stay that of the last good fetch.
  m.Refresh();
  Data d = m.Get();
  EXPECT_FALSE(d.OK);
  EXPECT_EQ(d.SFI, "142");
  EXPECT_EQ(d.FetchedAt, fetched);
  EXPECT_TRUE(d.Error.starts_with("solar: request failed: ")) << d.Error;
  EXPECT_EQ(changes, 2);
  qso::QSO q;
  Stamp(q, d);
  EXPECT_FALSE(q.sfi);

  // A 500 is named though its body was read.
  stub.Answer("/solarxml.php", StubAnswer::Status(500, feed("150")));
  m.Refresh();
  EXPECT_EQ(m.Get().Error, "solar: http 500");
  EXPECT_EQ(m.Get().SFI, "142");

  // Success again clears the error.
  stub.Answer("/solarxml.php", StubAnswer::Ok(feed("151")));
  m.Refresh();
  EXPECT_TRUE(m.Get().OK);
  EXPECT_EQ(m.Get().Error, "");
  EXPECT_EQ(m.Get().SFI, "151");
}

TEST(Solar, PollerRefreshesAtOnceAndStopsTwiceHarmlessly) {
  HttpStub stub(HttpStub::Scheme::Https);
  stub.Answer("/solarxml.php", StubAnswer::Ok(feed("142")));
  FetchOptions o;
  o.url = stub.Url("/solarxml.php");
  o.caFile = stub.CaFile().string();
  std::mutex mu;
  std::condition_variable cv;
  int changes = 0;
  // mu, cv and changes are declared before the manager and so outlive it; its poller thread uses
  // them through the callback.
  Manager m(o, [&] {
    std::lock_guard lock(mu);
    ++changes;
    cv.notify_all();
  });
  m.Start();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return changes >= 1; }));
  }
  // Stop before the hourly tick ends the poller after its first refresh.
  m.Stop();
  m.Stop();
  // Stop has joined the poller, so changes can be read here without the mutex.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(stub.Requests().size(), 1u);
  EXPECT_EQ(m.Get().SFI, "142");

  // A short period polls again until stopped.
  Manager fast(o, {}, 10ms);
  fast.Start();
  // Waits for three requests in all, the first manager's one included, and gives up after about 5
  // s (500 times 10 ms), so a stuck poller fails the test instead of hanging it.
  for (int i = 0; i < 500 && stub.Requests().size() < 3; ++i) std::this_thread::sleep_for(10ms);
  fast.Stop();
  EXPECT_GE(stub.Requests().size(), 3u);
}

}  // namespace
}  // namespace karvex::solar
