/*
 * Runs the QRZ and HamQTH providers against a FakeService that answers as either of them. A test
 * loads the fake with records, error texts, raw answers or delays, builds a provider through make
 * or directly, and compares what Lookup returns with what the fake counted and received. The
 * services differ in parameter and element names, session lifetime and error wording, so shared
 * rules run over both from one table. A provider logs in on its first lookup and keeps the
 * session, so the order of calls decides the expected login counts.
 */
#include "refdata/lookup/xml_providers.h"

#include <future>
#include <stop_token>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "refdata/lookup/manager.h"
#include "refdata/lookup/testservices.h"

namespace karvex::lookup {
namespace {

using testing::FakeService;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr char kUser[] = "q1user";
// The blank and the signs ; & + % have a meaning inside a query string: sent unescaped, & would
// end the parameter and + could arrive as a blank.
constexpr char kPassword[] = "pa;ss&w+o%rd 1";

// A manual clock for the session lifetime.
struct Clock {
  std::chrono::system_clock::time_point t = std::chrono::system_clock::now();
  // The returned function points to this Clock and reads t when called: a test moves time by
  // changing t, and the Clock must outlive the provider that uses it.
  std::function<std::chrono::system_clock::time_point()> fn() {
    return [this] { return t; };
  }
};

std::shared_ptr<Provider> make(FakeService::Kind kind, const FakeService& svc, Clock* clock = nullptr,
                               std::string password = kPassword) {
  ProviderOptions o = svc.Options();
  if (clock) o.now = clock->fn();
  if (kind == FakeService::Kind::QRZ) return std::make_shared<QRZ>(kUser, std::move(password), o);
  return std::make_shared<HamQTH>(kUser, std::move(password), o);
}

struct Dialect {
  FakeService::Kind kind;
  const char* name;
  std::chrono::minutes lifetime;
  const char* callElement;
};
const Dialect kDialects[] = {{FakeService::Kind::QRZ, "qrz", std::chrono::hours(12), "call"},
                             {FakeService::Kind::HamQTH, "hamqth", std::chrono::minutes(30), "callsign"}};

TEST(XMLProviders, OneLoginPerSessionLifetimeAndTheAccountSentIntact) {
  for (const auto& d : kDialects) {
    SCOPED_TRACE(d.name);
    FakeService svc(d.kind, kUser, kPassword);
    svc.Record("Q1ABC", {{d.callElement, "q1abc"}});
    Clock clock;
    auto p = make(d.kind, svc, &clock);
    EXPECT_EQ(p->Name(), d.name);

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(p->Lookup({}, "Q1ABC")) << i;
    // 719 minutes after the login for QRZ and 29 for HamQTH, so the session still serves. This
    // lookup must not prolong it: two minutes later its age is 721 or 31 minutes and a new login
    // is due, however recent the last use.
    clock.t += d.lifetime - 1min;
    ASSERT_TRUE(p->Lookup({}, "Q1ABC"));
    EXPECT_EQ(svc.Logins(), 1);
    clock.t += 2min;  // past the lifetime: a new login
    ASSERT_TRUE(p->Lookup({}, "Q1ABC"));
    EXPECT_EQ(svc.Logins(), 2);

    // The password with ";", "&", "+", "%" and a blank reached the service
    // as it is, and the program named itself.
    auto params = svc.Params();
    // Entry 0 holds the parameters of the first login, entry 1 those of the lookup after it. The
    // assertion stops the test before an empty list is indexed.
    ASSERT_FALSE(params.empty());
    const bool qrz = d.kind == FakeService::Kind::QRZ;
    EXPECT_EQ(params[0][qrz ? "password" : "p"], kPassword);
    EXPECT_EQ(params[0][qrz ? "username" : "u"], kUser);
    // QRZ gets the program's name with the login, HamQTH with the lookup.
    if (qrz) {
      EXPECT_EQ(params[0]["agent"], "Sorvak");
    } else {
      EXPECT_EQ(params[1]["prg"], "Sorvak");
    }
    EXPECT_EQ(params[1]["callsign"], "Q1ABC");
  }
}

TEST(XMLProviders, ExpiredKeyLeadsToOneLoginAndOneRepeat) {
  struct Case {
    FakeService::Kind kind;
    std::string text;
  };
  // The texts vary in wording and letter case: "SESSION gone" says nothing of expiry and "key
  // invalid" names no session. They must still lead to a new login and not be passed on as
  // ordinary service errors.
  const Case cases[] = {{FakeService::Kind::QRZ, "Session Timeout"},
                        {FakeService::Kind::QRZ, "SESSION gone"},
                        {FakeService::Kind::QRZ, "Invalid session key"},
                        {FakeService::Kind::QRZ, "key invalid"},
                        {FakeService::Kind::HamQTH, "Session does not exist or expired"},
                        {FakeService::Kind::HamQTH, "Expired"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FakeService svc(c.kind, kUser, kPassword);
    const bool qrz = c.kind == FakeService::Kind::QRZ;
    svc.Record("Q1ABC", {{qrz ? "call" : "callsign", "Q1ABC"}});
    auto p = make(c.kind, svc);
    ASSERT_TRUE(p->Lookup({}, "Q1ABC"));

    // The provider still holds the key of its first login. That key is refused, so it logs in and
    // repeats the lookup: two logins in total and 1 + 2 = 3 lookups.
    svc.ExpireNext(1, c.text);
    auto again = p->Lookup({}, "Q1ABC");
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(svc.Logins(), 2);
    EXPECT_EQ(svc.Lookups(), 3);

    // Called expired twice in one lookup: one login only, then the error.
    svc.ExpireNext(2, c.text);
    // The second login's key is refused, a third login follows, and its key is refused too.
    // Stopping there keeps a service that refuses every key from causing an endless run of logins.
    auto twice = p->Lookup({}, "Q1ABC");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text, std::string(qrz ? "qrz" : "hamqth") + ": session expired");
    EXPECT_EQ(svc.Logins(), 3);
  }
}

TEST(XMLProviders, ErrorsOfTheServiceAndOfTheExchange) {
  struct Case {
    FakeService::Kind kind;
    std::string serviceError;  // the lookup's error text
    int status = 0;            // a raw answer instead
    std::string rawBody;
    std::string want;  // "" : not found
  };
  const Case cases[] = {
      {FakeService::Kind::QRZ, "Not found: Q1ZZZ", 0, "", ""},
      {FakeService::Kind::HamQTH, "Callsign not found", 0, "", ""},
      {FakeService::Kind::HamQTH, "Wrong callsign", 0, "", ""},
      {FakeService::Kind::QRZ, "Subscription required", 0, "", "qrz: Subscription required"},
      {FakeService::Kind::HamQTH, "Database down", 0, "", "hamqth: Database down"},
      {FakeService::Kind::QRZ, "", 500, "oops", "qrz http 500"},
      {FakeService::Kind::HamQTH, "", 403, "", "hamqth http 403"},
      {FakeService::Kind::QRZ, "", 200, "<html>busy</html>", "qrz: parse session: expected element <QRZDatabase>, got <html>"},
      {FakeService::Kind::HamQTH, "", 200, "not xml <", "hamqth: parse session: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serviceError + c.rawBody);
    FakeService svc(c.kind, kUser, kPassword);
    // The raw answer is in force before the first request. The provider made below has no session
    // yet, so its login meets the answer, which is why the expected texts speak of parsing the
    // session.
    if (c.status) svc.Raw(c.status, c.rawBody);
    if (!c.serviceError.empty()) svc.ErrorText(c.serviceError);
    auto got = make(c.kind, svc)->Lookup({}, "Q1ZZZ");
    ASSERT_FALSE(got);
    if (c.want.empty()) {
      EXPECT_TRUE(IsNotFound(got.error())) << got.error().text;
    } else {
      // Comparing the start is enough: the cause that follows "hamqth: parse session: " is left
      // open by the table.
      EXPECT_THAT(got.error().text, ::testing::StartsWith(c.want));
    }
  }

  // A wrong password is the service's login text; a record without a call
  // is not found.
  for (const auto& d : kDialects) {
    FakeService svc(d.kind, kUser, "other");
    auto got = make(d.kind, svc)->Lookup({}, "Q1ABC");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, std::string(d.name) + " login: Username/password incorrect");
    FakeService empty(d.kind, kUser, kPassword);
    // The service does answer with a record here, but an email address without the call element
    // must not count as a hit.
    empty.Record("Q1ABC", {{"email", "x@example.org"}});
    auto none = make(d.kind, empty)->Lookup({}, "Q1ABC");
    ASSERT_FALSE(none);
    EXPECT_TRUE(IsNotFound(none.error()));
  }
}

TEST(XMLProviders, MissingCredentialsOrPlainHTTPSendNothing) {
  for (const auto& d : kDialects) {
    FakeService svc(d.kind, kUser, kPassword);
    auto got = make(d.kind, svc, nullptr, "")->Lookup({}, "Q1ABC");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, std::string(d.name) + ": credentials not set");

    ProviderOptions plain;
    // The scheme has to be checked before connecting: otherwise this address would give a
    // connection error in place of the https text expected below.
    plain.baseURL = "http://127.0.0.1:1";
    std::shared_ptr<Provider> p = d.kind == FakeService::Kind::QRZ
                                      ? std::shared_ptr<Provider>(std::make_shared<QRZ>(kUser, kPassword, plain))
                                      : std::make_shared<HamQTH>(kUser, kPassword, plain);
    auto refused = p->Lookup({}, "Q1ABC");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, std::string(d.name) + ": service address must be https");
    EXPECT_TRUE(svc.Targets().empty());
  }
}

TEST(XMLProviders, QRZRecordMapping) {
  FakeService svc(FakeService::Kind::QRZ, kUser, kPassword);
  svc.Record("Q1ABC", {{"call", "q1abc"},
                       {"fname", " Jörg "},
                       {"name", "Müller"},
                       {"addr1", "MAIN STREET 1"},
                       {"addr2", "Main Street 1"},
                       {"zip", "12345"},
                       {"state", "ny"},
                       {"county", "Kings"},
                       {"country", "Utopia"},
                       {"grid", "fn31pr"},
                       {"lat", "40.5"},
                       {"lon", "-73.25"},
                       {"dxcc", "291"},
                       {"cqzone", "5"},
                       {"ituzone", "8"},
                       {"cont", "na"},
                       {"email", "a@b.c"},
                       {"qslmgr", "VIA BUREAU"},
                       {"image", " https://example.org/p.jpg "}});
  // "x1", an empty zone and "north" are no numbers: the lookup must still succeed and leave those
  // fields at 0.
  svc.Record("Q1FN", {{"call", "Q1FN"}, {"fname", "Ann"}, {"dxcc", "x1"}, {"cqzone", ""}, {"lat", "north"}});
  svc.Record("Q1NM", {{"call", "Q1NM"}, {"name", "Smith"}});
  auto p = make(FakeService::Kind::QRZ, svc);

  auto r = p->Lookup({}, "Q1ABC").value();
  EXPECT_EQ(r.Callsign, "Q1ABC");
  EXPECT_EQ(r.Name, "Jörg Müller");
  // Both this field and the address keep the spelling of addr2. The repeat is found although addr1
  // is in capitals, and the state stays out of the address.
  EXPECT_EQ(r.QTH, "Main Street 1");
  EXPECT_EQ(r.Address, "Main Street 1, 12345, Utopia");  // addr1 repeated addr2
  EXPECT_EQ(r.State, "NY");
  EXPECT_EQ(r.County, "Kings");
  EXPECT_EQ(r.Country, "Utopia");
  EXPECT_EQ(r.Grid, "FN31PR");
  EXPECT_EQ(r.Lat, 40.5);
  EXPECT_EQ(r.Lon, -73.25);
  EXPECT_EQ(r.DXCC, 291);
  EXPECT_EQ(r.CQZ, 5);
  EXPECT_EQ(r.ITUZ, 8);
  EXPECT_EQ(r.Continent, "NA");
  EXPECT_EQ(r.Email, "a@b.c");
  EXPECT_EQ(r.QSLVia, "VIA BUREAU");
  EXPECT_EQ(r.ImageURL, "https://example.org/p.jpg");

  auto fn = p->Lookup({}, "Q1FN").value();
  EXPECT_EQ(fn.Name, "Ann");
  EXPECT_EQ(fn.DXCC, 0);
  EXPECT_EQ(fn.CQZ, 0);
  EXPECT_EQ(fn.Lat, 0);
  EXPECT_EQ(p->Lookup({}, "Q1NM").value().Name, "Smith");
  // The empty part leaves no doubled comma, and the blanks around UK are trimmed before joining.
  EXPECT_EQ(composeQRZAddress("1 High St", "Leeds", "", " UK "), "1 High St, Leeds, UK");
}

TEST(XMLProviders, HamQTHRecordMapping) {
  FakeService svc(FakeService::Kind::HamQTH, kUser, kPassword);
  // Two pairs of elements compete for one field: qth wins over adr_city and gives Brno,
  // adr_country wins over country and gives Czechia.
  svc.Record("Q1ABC", {{"callsign", "q1abc"},
                       {"nick", "Jan"},
                       {"name", "Novák"},
                       {"qth", " Brno "},
                       {"adr_city", "Praha"},
                       {"adr_street1", "Hlavní 1"},
                       {"country", "Czech Republic"},
                       {"adr_country", "Czechia"},
                       {"us_state", "ca"},
                       {"us_county", "Orange"},
                       {"grid", "jn89hf"},
                       {"latitude", "49.2"},
                       {"longitude", "16.6"},
                       {"adif", "503"},
                       {"cq", "15"},
                       {"itu", "28"},
                       {"continent", "eu"},
                       {"email", "ok@x.cz"},
                       {"qsl_via", "OK1XYZ"}});
  // Shows the fallbacks: a qth of blanks gives way to adr_city, country serves when adr_country is
  // absent, and a name without nick stands alone with no leading blank.
  svc.Record("Q1CT", {{"callsign", "Q1CT"}, {"name", "Eva"}, {"qth", "  "}, {"adr_city", "Plzen"},
                      {"country", "Czech Republic"}, {"adif", "abc"}});
  auto p = make(FakeService::Kind::HamQTH, svc);

  auto r = p->Lookup({}, "Q1ABC").value();
  EXPECT_EQ(r.Callsign, "Q1ABC");
  EXPECT_EQ(r.Name, "Jan Novák");
  EXPECT_EQ(r.QTH, "Brno");
  EXPECT_EQ(r.Address, "Hlavní 1");
  EXPECT_EQ(r.Country, "Czechia");
  EXPECT_EQ(r.State, "CA");
  EXPECT_EQ(r.County, "Orange");
  EXPECT_EQ(r.Grid, "JN89HF");
  // 49.2 has no exact binary form, so this equality needs the text to be read to the same nearest
  // double as the literal.
  EXPECT_EQ(r.Lat, 49.2);
  EXPECT_EQ(r.Lon, 16.6);
  EXPECT_EQ(r.DXCC, 503);
  EXPECT_EQ(r.CQZ, 15);
  EXPECT_EQ(r.ITUZ, 28);
  EXPECT_EQ(r.Continent, "EU");
  EXPECT_EQ(r.Email, "ok@x.cz");
  EXPECT_EQ(r.QSLVia, "OK1XYZ");
  EXPECT_EQ(r.ImageURL, "");

  auto ct = p->Lookup({}, "Q1CT").value();
  EXPECT_EQ(ct.Name, "Eva");
  EXPECT_EQ(ct.QTH, "Plzen");
  EXPECT_EQ(ct.Country, "Czech Republic");
  EXPECT_EQ(ct.DXCC, 0);
}

TEST(XMLProviders, SlowAnswerEndsAtTheCallersDeadline) {
  FakeService svc(FakeService::Kind::QRZ, kUser, kPassword);
  svc.Record("Q1ABC", {{"call", "Q1ABC"}});
  // The answer and the provider's own time-out are an hour away: the lookup
  // ends only by the caller's deadline.
  ProviderOptions o = svc.Options();
  o.timeout = std::chrono::hours(1);
  QRZ p(kUser, kPassword, o);
  // Logs in while the fake still answers at once, so that the delayed request is the lookup and
  // not the login.
  ASSERT_TRUE(p.Lookup({}, "Q1ABC"));
  svc.Delay(std::chrono::hours(1));
  // Must be declared before the future: a future from std::async waits for its task when
  // destroyed, and the task uses this source by reference.
  std::stop_source release;
  auto lookup = std::async(std::launch::async, [&] {
    CallContext ctx = CallContext::WithTimeout(200ms);
    ctx.cancel = release.get_token();
    return p.Lookup(ctx, "Q1ABC");
  });
  if (lookup.wait_for(60s) != std::future_status::ready) {
    release.request_stop();  // so the failing test does not wait the hour
    FAIL() << "the lookup outlived the caller's deadline";
  }
  auto got = lookup.get();
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().text, ::testing::StartsWith("qrz http: "));
}

// The password and the session key travel in the request's query: no
// error of a provider and no log line of the chain may show them, whatever
// failed.
TEST(XMLProviders, NeitherPasswordNorKeyInErrorsOrLogLines) {
  std::vector<std::string> lines;
  std::mutex mu;
  SetLogf([&](const std::string& l) {
    std::lock_guard lock(mu);
    lines.push_back(l);
  });
  std::vector<std::string> errors;
  for (const auto& d : kDialects) {
    FakeService svc(d.kind, kUser, kPassword);
    auto p = make(d.kind, svc);
    Manager m(nullptr);
    m.SetProviders({p});
    // A found login, then lookups that fail in every way: the service's
    // text, a status, a broken answer, a deadline, an untrusted peer.
    (void)m.Lookup({}, "Q1ABC/7");
    svc.ErrorText("Bad thing happened");
    if (auto e = m.Lookup({}, "Q1ABC"); !e) errors.push_back(e.error().text);
    svc.ErrorText("");
    svc.Delay(2000ms);
    if (auto e = m.Lookup(CallContext::WithTimeout(100ms), "Q1ABC/P"); !e) errors.push_back(e.error().text);
    svc.Delay(0ms);
    svc.Raw(502, "");
    if (auto e = m.Lookup({}, "Q1ABC"); !e) errors.push_back(e.error().text);
    // Just the address is taken over from the fake, not the rest of svc.Options(), and the
    // provider is asked directly rather than through the Manager.
    ProviderOptions untrusted;
    untrusted.baseURL = svc.BaseURL();
    auto stranger = d.kind == FakeService::Kind::QRZ
                        ? std::shared_ptr<Provider>(std::make_shared<QRZ>(kUser, kPassword, untrusted))
                        : std::make_shared<HamQTH>(kUser, kPassword, untrusted);
    if (auto e = stranger->Lookup({}, "Q1ABC"); !e) errors.push_back(e.error().text);
  }
  // Comes before the assertion, which may leave the test early: the hook refers to lines and mu
  // and must not outlive them.
  SetLogf(nullptr);
  // Up to eight errors can come in, four for each service. Without a lower limit the checks below
  // would also pass when nothing had failed.
  ASSERT_GE(errors.size(), 6u);
  for (const auto& text : errors) lines.push_back(text);
  for (const auto& l : lines) {
    // The password is searched by its beginning, as it is and in query form, where ; becomes %3B,
    // so a leak cut short after those characters is found too.
    EXPECT_THAT(l, Not(HasSubstr("pa;ss"))) << l;
    EXPECT_THAT(l, Not(HasSubstr("pa%3Bss"))) << l;
    EXPECT_THAT(l, Not(HasSubstr("KEY1"))) << l;
    EXPECT_THAT(l, Not(HasSubstr("127.0.0.1"))) << l;
  }
}

TEST(XMLProviders, QueryEscape) {
  // A blank becomes %20 and not +, é goes out as its two UTF-8 bytes C3 A9, and ~ stays, being an
  // unreserved character in a URL.
  EXPECT_EQ(queryEscape("a;b&c+d%e f/é~"), "a%3Bb%26c%2Bd%25e%20f%2F%C3%A9~");
}

}  // namespace
}  // namespace karvex::lookup
