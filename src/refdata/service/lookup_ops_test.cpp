/*
 * Runs the lookup operations and the bulk refreshes against a real settings database and two fake
 * lookup services on loopback. Fixture wires these to one Service and records what it reports
 * through its callbacks: progress, rewritten contacts and opened addresses. A test stores
 * settings, rebuilds the provider chain where it needs one, then acts either on the Service
 * directly or through the operation table, which also covers the JSON conversion. Writing a
 * setting straight to the store does not rebuild the chain; saving through the operation does.
 * Results are checked in the answer, in the store, in the cache and in the fakes' counters.
 */
#include <future>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "refdata/lookup/testservices.h"
#include "logbook/qso/repo.h"
#include "logbook/qso/testdata.h"
#include "refdata/service/service.h"
#include "refdata/service/testdata.h"
#include "core/userkey/sealed.h"
#include "core/secret/keyring.h"
#include "core/secret/sensitive.h"
#include "testsupport/strict_numbers.h"
#include "testsupport/testsupport.h"

namespace karvex::refdata {
namespace {

using lookup::testing::FakeService;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The characters ; & + and % have a meaning of their own in a query string, so a login that sent
// them unescaped would not match the password the fakes were given.
constexpr char kPass[] = "s3cr;et&+%";

// A service over a real settings database (profile 1) that is also the
// logbook, with both lookup services standing by on loopback HTTPS.
struct Fixture {
  // The order of the members matters. The directory comes before the database in it, the stub
  // before the two services that use it, and everything the callbacks touch before svc, so that
  // svc is built after them and destroyed before them.
  karvex::testing::TempDir dir;
  std::shared_ptr<db::DB> handle = db::Open((dir / "settings.db").string()).value();
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(handle);
  std::shared_ptr<qso::Repo> repo = std::make_shared<qso::Repo>(handle);
  karvex::testing::HttpStub stub{karvex::testing::HttpStub::Scheme::Https};
  FakeService qrz{FakeService::Kind::QRZ, "quser", kPass, &stub};
  FakeService hamqth{FakeService::Kind::HamQTH, "huser", kPass, &stub};
  std::mutex mu;
  std::vector<Json> progress;
  std::vector<std::pair<std::vector<std::int64_t>, bool>> rewritten;
  std::vector<std::string> opened;
  std::string profileCall;
  std::function<void(lookup::Result&, std::string_view)> uls;
  // The callbacks capture the fixture itself, so a test can set profileCall or uls at any time and
  // the next call sees the new value.
  Service svc{Service::Context{
      [this] { return store; },
      nullptr,
      [this] { return profileCall; },
      [this] { return repo; },
      [this](const std::string& name, const Json& payload) {
        std::lock_guard lock(mu);
        if (name == "bulkupdate:progress") progress.push_back(payload);
      },
      [this](std::span<const std::int64_t> ids, bool relabel) {
        rewritten.emplace_back(std::vector<std::int64_t>(ids.begin(), ids.end()), relabel);
      },
      [this](const std::string& url) -> Status {
        opened.push_back(url);
        return {};
      },
      [this](lookup::Result& r, std::string_view asked) {
        if (uls) uls(r, asked);
      },
      [this] { return stub.CaFile(); },
  }};
  bridge::OperationTable table;

  // The base URLs have to be stored before a provider is built, because makeProvider copies them.
  // No account is stored here, so a fresh fixture has no usable service until accounts() and a
  // reload.
  Fixture() {
    store->SetProfile(1);
    store->SetSensitivePredicate(secret::IsSensitiveSetting);
    EXPECT_TRUE(store->SetGlobal(kQRZBaseURLKey, qrz.BaseURL()));
    EXPECT_TRUE(store->SetGlobal(kHamQTHBaseURLKey, hamqth.BaseURL()));
    svc.StartLookup(handle);
    svc.SetCountryFile(testdata::TestCty());
    svc.RegisterOperations(table);
  }
  ~Fixture() { handle->Close(); }

  // Writes past the service, so the chain keeps its old accounts until reloadLookupProviders runs.
  // The assertion ends only this helper, not the test that called it.
  void set(std::string_view key, std::string_view value) { ASSERT_TRUE(store->Set(key, value)); }
  void accounts() {
    set("lookup.qrz.user", "quser");
    set("lookup.qrz.password", kPass);
    set("lookup.hamqth.user", "huser");
    set("lookup.hamqth.password", kPass);
  }
  // For operations that are expected to succeed: a failure is reported with its text, and the test
  // goes on with a null value.
  Json call(const std::string& op, const Json& args = Json::array()) {
    auto r = table.Call(op, args);
    EXPECT_TRUE(r) << op << ": " << r.error();
    return r ? *r : Json();
  }
  // The marker text makes an unexpected success show up as a readable mismatch in the comparison.
  std::string callError(const std::string& op, const Json& args = Json::array()) {
    auto r = table.Call(op, args);
    return r ? "<no error>" : r.error();
  }
  // Goes straight to the repository with no country or DXCC number, so whatever a refresh fills in
  // can be told from what was there.
  std::int64_t add(std::string call) {
    qso::QSO q;
    q.callsign = std::move(call);
    q.qso_date = qso::testdata::At(2024, 3, 1, 12);
    q.band = "20m";
    q.mode = "CW";
    return repo->Add(q).value();
  }
};

// Checks the list by its effect: which fake was asked, and which of them first.
TEST(LookupOperations, ProviderListFromTheSettings) {
  struct Case {
    std::string name;
    std::string primary, failsafe;
    bool hamqthPassword;
    int qrzAsked, hamqthAsked;
  };
  // The password column matters only in the second case, where an incomplete primary must give way
  // to the failsafe and not stop the lookup.
  const Case cases[] = {
      {"both accounts, no order: QRZ then HamQTH", "", "", true, 1, 1},
      {"primary hamqth without password: only the QRZ failsafe", "hamqth", "qrz", false, 1, 0},
      {"both qrz: QRZ once", "qrz", "qrz", true, 1, 0},
      {"primary hamqth, failsafe qrz", "hamqth", "qrz", true, 1, 1},
      {"unknown name: nobody", "x", "", true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.accounts();
    if (!c.hamqthPassword) f.set("lookup.hamqth.password", "");
    f.set("lookup.primary", c.primary);
    f.set("lookup.failsafe", c.failsafe);
    f.svc.reloadLookupProviders();
    (void)f.svc.Lookup()->Lookup({}, "Q9ZZZ");
    // Neither fake has a record of Q9ZZZ, so a not-found from the first service sends the lookup
    // on to the next. Each counter thus tells whether its service was on the list at all.
    EXPECT_EQ(f.qrz.Lookups(), c.qrzAsked);
    EXPECT_EQ(f.hamqth.Lookups(), c.hamqthAsked);
    if (c.qrzAsked && c.hamqthAsked) {
      // In the order of the list: the first request went to the primary.
      auto all = f.stub.Requests();
      ASSERT_FALSE(all.empty());
      // Both fakes share one stub, so its request log gives the order between them; the path tells
      // which service a request was meant for.
      EXPECT_TRUE(all.front().target.starts_with(c.primary == "hamqth" ? "/xml.php" : "/xml/current/"));
    }
  }
}

// The two readers treat an unusable lifetime differently: the reload keeps the ten days already
// set, while the page is shown the default of 30.
TEST(LookupOperations, CacheLifetimeSetting) {
  Fixture f;
  auto cache = f.svc.LookupCache();
  f.set("lookup.cache.ttl_days", "10");
  f.svc.reloadLookupProviders();
  EXPECT_EQ(cache->TTL(), std::chrono::days(10));
  // The last value reads as a number but is beyond the clock's range in days, so it takes the
  // range check and not the parser to refuse it.
  for (const char* bad : {"0", "abc", "-3", "99999999999999"}) {
    SCOPED_TRACE(bad);
    f.set("lookup.cache.ttl_days", bad);
    f.svc.reloadLookupProviders();
    EXPECT_EQ(cache->TTL(), std::chrono::days(10));  // kept
  }
  for (const char* bad : {"0", "abc", "-3"}) {
    f.set("lookup.cache.ttl_days", bad);
    EXPECT_EQ(f.call("GetLookupSettings")["cache_ttl_days"], 30) << bad;
  }
  // A zero from the page is replaced before it is stored, so the store never holds it.
  f.call("SaveLookupSettings", Json::array({Json{{"cache_ttl_days", 0}}}));
  EXPECT_EQ(f.store->Get("lookup.cache.ttl_days").value(), "30");
}

TEST(LookupOperations, CacheLifetimeFromThePageIsReadStrictly) {
  karvex::testing::ExpectNumbersReadStrictly<LookupSettings>({{"primary", "qrz"}}, {"cache_ttl_days"});
  Fixture f;
  f.call("SaveLookupSettings", Json::array({Json{{"cache_ttl_days", 12}}}));
  // Cut to a whole number, 10.9 would pass for 10, and 1e30 does not fit the field at all. Both
  // must fail the whole call, which the untouched 12 proves.
  for (double bad : {1e30, 10.9}) {
    SCOPED_TRACE(bad);
    // Called on the table directly, because the fixture's call() would report the expected failure
    // as an error of the test.
    auto r = f.table.Call("SaveLookupSettings", Json::array({Json{{"cache_ttl_days", bad}}}));
    EXPECT_FALSE(r);
    EXPECT_EQ(f.store->Get("lookup.cache.ttl_days").value(), "12");
  }
}

// Sealing protects the store's secrets as the program does: at rest under a
// key of the user's own, or under a passphrase once one is set.
struct Sealing {
  // The sealer is built on the path of this directory and the keyring on the sealer, so the three
  // must stay in this order.
  karvex::testing::TempDir keys;
  std::shared_ptr<sealed::Sealer> sealer = std::make_shared<sealed::Sealer>(keys.path());
  secret::Keyring keyring;

  // The two functions hold their own share of the sealer instead of a pointer to this object.
  explicit Sealing(std::shared_ptr<settings::Store> store)
      : keyring(std::move(store),
                secret::Sealer{[s = sealer](std::string_view c) { return s->Seal(c, secret::kAtRestPrefix); },
                               [s = sealer](std::string_view v) { return s->Open(v, secret::kAtRestPrefix); }},
                secret::Keyring::Options{{}, 1000}) {}
};

// The passwords are write-only for the page, sealed by the store, and an
// empty field keeps them: with and without a passphrase.
TEST(LookupOperations, PasswordsAreWriteOnlyAndKept) {
  for (bool passphrase : {false, true}) {
    SCOPED_TRACE(passphrase ? "passphrase set" : "no passphrase");
    Fixture f;
    // Declared after the fixture, so it is destroyed first, while the store it was given still
    // exists.
    Sealing sealing(f.store);
    if (passphrase) {
      ASSERT_TRUE(sealing.keyring.SetPassphrase("long enough"));
    }
    f.qrz.Record("Q1ABC", {{"call", "Q1ABC"}, {"fname", "Ann"}});

    // The failsafe repeats the primary on purpose: the save must store it as empty.
    Json saved{{"qrz_user", "quser"},      {"qrz_password", kPass}, {"hamqth_user", "huser"},
               {"hamqth_password", kPass}, {"primary", "qrz"},      {"failsafe", "qrz"},
               {"download_images", true},  {"cache_ttl_days", 7}};
    f.call("SaveLookupSettings", Json::array({saved}));
    // Stored sealed, never in the clear.
    auto raw = f.store->GetRaw("lookup.qrz.password").value();
    EXPECT_THAT(raw, Not(HasSubstr("s3cr")));
    EXPECT_EQ(f.store->Get("lookup.failsafe").value(), "");  // the same as the primary

    Json got = f.call("GetLookupSettings");
    // The members come in alphabetical order because Json sorts its keys, unlike the ordered_json
    // the settings are written to. Both passwords are present but empty, and the clear flags do
    // not appear.
    EXPECT_EQ(got.dump(), R"({"cache_ttl_days":7,"download_images":true,"failsafe":"","hamqth_password":"","hamqth_user":"huser","primary":"qrz","qrz_password":"","qrz_user":"quser"})");

    // Saved again as the page sends it back: empty password fields.
    f.call("SaveLookupSettings", Json::array({got}));
    EXPECT_EQ(f.store->Get("lookup.qrz.password").value(), kPass);
    EXPECT_EQ(f.store->Get("lookup.hamqth.password").value(), kPass);
    auto r = f.svc.LookupCallsign("Q1ABC");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->Name, "Ann");
    // Two saves built the provider twice, yet only the lookup logged in: building a provider sends
    // no login.
    EXPECT_EQ(f.qrz.Logins(), 1);
  }
}

// A password field's Clear removes that stored password, and only it; an
// empty field beside it still keeps its own.
TEST(LookupOperations, AClearedPasswordIsGone) {
  for (bool passphrase : {false, true}) {
    SCOPED_TRACE(passphrase ? "passphrase set" : "no passphrase");
    Fixture f;
    Sealing sealing(f.store);
    if (passphrase) {
      ASSERT_TRUE(sealing.keyring.SetPassphrase("long enough"));
    }
    f.call("SaveLookupSettings", Json::array({{{"qrz_user", "quser"},
                                               {"qrz_password", kPass},
                                               {"hamqth_user", "huser"},
                                               {"hamqth_password", kPass}}}));
    // Kept to show below that the stored bytes change, and not only what Get makes of them.
    const std::string sealedBefore = f.store->GetRaw("lookup.qrz.password").value();

    Json page = f.call("GetLookupSettings");
    // The page's copy has empty password fields, so the flag is the only difference between
    // dropping the QRZ password and keeping the HamQTH one.
    page["qrz_password_clear"] = true;
    f.call("SaveLookupSettings", Json::array({page}));
    EXPECT_EQ(f.store->Get("lookup.qrz.password").value(), "");
    EXPECT_NE(f.store->GetRaw("lookup.qrz.password").value(), sealedBefore);
    EXPECT_EQ(f.store->Get("lookup.hamqth.password").value(), kPass);
    // With no password typed the test falls back to the stored one. Since that is now empty too,
    // the call stops before any service is asked.
    EXPECT_EQ(f.callError("TestLookupProvider", Json::array({"qrz", "", "quser", ""})), "user and password required");

    // A password typed beside the flag is stored.
    page["hamqth_password_clear"] = true;
    // The QRZ flag is still set from the step before, so this save carries both the flag and a new
    // password, and the password must win. HamQTH has the flag with an empty field and is cleared.
    page["qrz_password"] = "n3w-pass";
    f.call("SaveLookupSettings", Json::array({page}));
    EXPECT_EQ(f.store->Get("lookup.qrz.password").value(), "n3w-pass");
    EXPECT_EQ(f.store->Get("lookup.hamqth.password").value(), "");
  }
}

// No account is stored at first, so a case without a user or a password has nothing to fall back
// on.
TEST(LookupOperations, CredentialsTest) {
  Fixture f;
  f.qrz.Record("Q1ME", {{"call", "Q1ME"}, {"fname", "Me"}});
  struct Case {
    std::string name, provider, call, user, password;
    std::string want;  // the error, or the answer's name
    bool fails;
  };
  // An unknown callsign counts as success because the service had to accept the login to say so.
  // The lower-case "q1abc" comes back as Q1ABC, the form that was asked.
  const std::vector<Case> cases{
      {"nothing stored", "qrz", "", "quser", "", "user and password required", true},
      {"no user", "qrz", "", "", kPass, "user and password required", true},
      {"unknown call", "qrz", "q1abc", "quser", kPass, "credentials OK — Q1ABC not in qrz", false},
      {"wrong password", "hamqth", "Q1ABC", "huser", "bad", "hamqth login: Username/password incorrect", true},
      {"other name", "x", "Q1ABC", "u", "p", "unknown provider \"x\"", true},
      {"profile callsign", "qrz", "", "quser", kPass, "Me", false},
  };
  // In lower case, to show that the profile's callsign is upper-cased as well: only Q1ME has a
  // record, and its name is "Me".
  f.profileCall = "q1me";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = f.svc.TestLookupProvider(c.provider, c.call, c.user, c.password);
    if (c.fails) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.want);
    } else {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(r->Name, c.want);
      EXPECT_EQ(r->Source, c.provider);
    }
  }
  // An empty password field takes the stored one.
  f.set("lookup.hamqth.password", kPass);
  // The password is now in the store but no reload has run: the credentials test reads the store
  // itself and does not depend on the chain.
  auto stored = f.svc.TestLookupProvider("hamqth", "Q1ABC", "huser", "");
  ASSERT_TRUE(stored) << stored.error().text;
  EXPECT_EQ(stored->Name, "credentials OK — Q1ABC not in hamqth");
}

TEST(LookupOperations, AnswerFinishing) {
  Fixture f;
  f.accounts();
  f.set("lookup.primary", "qrz");
  f.svc.reloadLookupProviders();
  // The values are picked to differ from the Club Log exception's, so each checked field shows
  // where it came from: CQ zone 3 against 36, and a country that does not exist.
  f.qrz.Record("Q1AB", {{"call", "Q1AB"}, {"ituzone", "52"}, {"cqzone", "3"}, {"country", "Nowhere"},
                        {"image", "https://example.org/q1ab.jpg"}});

  // The picture only when asked for.
  auto r = f.svc.LookupCallsign("Q1AB");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->ImageURL, "");
  // No reload is needed, as each lookup that has a picture reads this setting afresh.
  f.set("lookup.download_images", "1");
  // The lookup before this one cleared the address only in the answer it returned, so the address
  // is still there to be handed out.
  EXPECT_EQ(f.svc.LookupCallsign("Q1AB")->ImageURL, "https://example.org/q1ab.jpg");

  // The Club Log exception valid today, with the chain's ITU zone.
  f.svc.StartClublog(testdata::LoadedClublog(f.dir.path()));
  f.set("clublog.cty_exceptions", "1");
  // Country, DXCC number, continent and CQ zone come from the exception; the ITU zone 52 is still
  // the one the fake sent.
  auto ex = f.call("LookupCallsign", Json::array({"Q1AB"}));
  EXPECT_EQ(ex["country"], "Dem. Rep. Of The Congo");
  EXPECT_EQ(ex["dxcc"], 414);
  EXPECT_EQ(ex["cont"], "AF");
  EXPECT_EQ(ex["cqz"], 36);
  EXPECT_EQ(ex["ituz"], 52);
  // The county table's fill, with the call as the page asked it.
  std::string asked;
  f.uls = [&](lookup::Result& r, std::string_view call) {
    asked = call;
    r.County = "NY,Kings";
  };
  // The lower case and the trailing space are deliberate: the lookup must still find Q1AB, while
  // the callback has to receive the text unchanged.
  EXPECT_EQ(f.call("LookupCallsign", Json::array({"q1ab "}))["cnty"], "NY,Kings");
  EXPECT_EQ(asked, "q1ab ");
  // The cache keeps what the chain wrote.
  auto cached = f.svc.LookupCache()->Get("Q1AB");
  EXPECT_EQ(cached->Country, "Nowhere");
  EXPECT_EQ(cached->County, "");

  // Nobody knows the call: "callsign not found".
  EXPECT_EQ(f.callError("LookupCallsign", Json::array({"Q9ZZZ"})), "callsign not found");
}

// A slow service: the strip gets the country file's answer at its
// deadline, a "/" call at its longer one, and a fresh lookup says so in the
// log and waits longer. The deadlines are shortened here; the service's
// answer and its time-out are an hour away, so each lookup ends only by its
// deadline.
TEST(LookupOperations, DeadlinesOfThePageLookups) {
  Fixture f;
  f.accounts();
  f.set("lookup.primary", "qrz");
  // Set before the reload because the provider copies its timeout when it is built; changed later,
  // it would have no effect on this chain.
  f.svc.providerTimeout = std::chrono::hours(1);
  f.svc.reloadLookupProviders();
  f.qrz.Record("DL1ABC", {{"call", "DL1ABC"}, {"fname", "Hans"}});
  // The login has to happen before the delay is set. Another callsign is used so that DL1ABC is
  // not yet in the cache when the timed lookups begin.
  ASSERT_TRUE(f.svc.LookupCallsign("DL1XYZ").has_value());  // logs in
  f.qrz.Delay(std::chrono::hours(1));
  f.svc.lookupDeadline = 200ms;
  f.svc.portableDeadline = 600ms;
  f.svc.freshDeadline = 1500ms;

  // Runs the lookup on a thread of its own, so a lookup that ignores its deadline can be given up
  // after 60 seconds. The future's destructor waits for that thread, which is why the lookups are
  // stopped before the early return.
  auto timed = [&](const std::string& call) -> std::optional<std::pair<Result<lookup::Result>, std::chrono::nanoseconds>> {
    const auto start = std::chrono::steady_clock::now();
    auto running = std::async(std::launch::async, [&] { return f.svc.LookupCallsign(call); });
    if (running.wait_for(60s) != std::future_status::ready) {
      f.svc.StopLookups();  // so the failing test does not wait the hour
      return std::nullopt;
    }
    return std::pair{running.get(), std::chrono::steady_clock::now() - start};
  };
  auto strip = timed("DL1ABC");
  ASSERT_TRUE(strip) << "the strip's lookup outlived its deadline";
  ASSERT_TRUE(strip->first) << strip->first.error().text;
  // The fake holds a record for this call but cannot deliver it in time, so the country file's
  // answer shows that the deadline cut the service off.
  EXPECT_EQ(strip->first->Source, "cty.dat");
  EXPECT_EQ(strip->first->Country, "Fed. Rep. of Germany");

  auto portable = timed("DL1ABC/P");
  ASSERT_TRUE(portable) << "the portable call's lookup outlived its deadline";
  ASSERT_TRUE(portable->first) << portable->first.error().text;
  EXPECT_EQ(portable->first->Source, "cty.dat");
  // A little under the 600 ms deadline to leave room for timer differences, yet well above the 200
  // ms of a plain call, so the wait can only come from the portable deadline.
  EXPECT_GE(portable->second, 550ms);

  std::vector<std::string> lines;
  std::mutex mu;
  lookup::SetLogf([&](const std::string& l) {
    std::lock_guard lock(mu);
    lines.push_back(l);
  });
  // The fake answers at once again, so the fresh lookup can return the service's own record. Only
  // the log line and the answer are checked here, not the longer wait.
  f.qrz.Delay(0ms);
  auto fresh = f.svc.LookupCallsignFresh(" dl1abc ");
  // Taken out before the assertions, because the hook refers to locals of this test and a failed
  // ASSERT would leave it in place after they are gone.
  lookup::SetLogf(nullptr);
  ASSERT_TRUE(fresh) << fresh.error().text;
  EXPECT_EQ(fresh->Name, "Hans");
  EXPECT_THAT(lines, ::testing::Contains("lookup: FORCED (cache bypassed) for DL1ABC"));
}

TEST(LookupOperations, OpenExternalURL) {
  Fixture f;
  const std::pair<const char*, const char*> refused[] = {
      {"ftp://x", "only http(s) URLs allowed, got \"ftp://x\""},
      {"example.org", "only http(s) URLs allowed, got \"example.org\""},
      {"HTTP://x", "only http(s) URLs allowed, got \"HTTP://x\""},
      {"file:///etc/passwd", "only http(s) URLs allowed, got \"file:///etc/passwd\""},
      {"   ", "empty URL"},
  };
  for (const auto& [url, want] : refused) EXPECT_EQ(f.callError("OpenExternalURL", Json::array({url})), want);
  f.call("OpenExternalURL", Json::array({" https://example.org/a?b=1;c "}));
  // One entry shows that none of the refused addresses reached the browser callback; the query
  // with its semicolon arrives unchanged.
  EXPECT_THAT(f.opened, ElementsAre("https://example.org/a?b=1;c"));
}

TEST(LookupOperations, ClearCache) {
  Fixture f;
  lookup::Result r;
  r.Callsign = "Q1ABC";
  ASSERT_TRUE(f.svc.LookupCache()->Put(r));
  f.call("ClearLookupCache");
  EXPECT_FALSE(f.svc.LookupCache()->Get("Q1ABC").has_value());
  // A service with no callbacks and no started lookup must answer with an error that names what it
  // lacks, instead of reaching through a null pointer.
  Service bare{Service::Context{}};
  EXPECT_EQ(bare.ClearLookupCache().error().text, "cache not initialized");
  EXPECT_EQ(bare.LookupCallsign("Q1ABC").error().text, "lookup not initialized");
  EXPECT_EQ(bare.GetLookupSettings().error().text, "db not initialized");
  EXPECT_EQ(bare.UpdateQSOsFromQRZ({1}).error().text, "not initialized");
  EXPECT_EQ(bare.UpdateQSOsFromCty({1}).error().text, "db not initialized");
}

// ---- Bulk refresh. -------------------------------------------------------------

std::vector<std::string> events(const std::vector<Json>& progress) {
  std::vector<std::string> out;
  for (const auto& p : progress) {
    EXPECT_EQ(p["op"], "qrz");
    out.push_back(fmt::format("{}/{} {}", p["processed"].get<int>(), p["total"].get<int>(), p["call"].get<std::string>()));
  }
  return out;
}

TEST(BulkRefresh, FromTheLookupServices) {
  Fixture f;
  f.accounts();
  f.set("lookup.primary", "qrz");
  f.svc.reloadLookupProviders();
  f.qrz.Record("DL1ABC", {{"call", "DL1ABC"}, {"fname", "Hans"}, {"grid", "jo31"}, {"lat", "51.1"}, {"lon", "7.2"}});
  // A call the country file does not place: its answer keeps 0/0.
  f.qrz.Record("Q1KEEP", {{"call", "Q1KEEP"}, {"name", ""}, {"lat", "0"}, {"lon", "0"}, {"email", "k@x.org"}});

  std::int64_t a = f.add("DL1ABC"), b = f.add("Q1NOCALL"), c = f.add("Q1KEEP");
  // Emptied after the contact was added, which gives the refresh a contact it has no callsign to
  // look up.
  ASSERT_TRUE(f.handle->Exec("UPDATE qso SET callsign = '' WHERE id = ?", {b}));
  qso::QSO kept = f.repo->GetByID(c).value();
  // Values the fake does not supply: its record has an empty name and a 0/0 position, so these
  // must survive while the e-mail address is still taken over.
  kept.name = "Kept Name";
  kept.lat = 42.5;
  kept.lon = -71.25;
  ASSERT_TRUE(f.repo->Update(kept));

  auto n = f.svc.UpdateQSOsFromQRZ({a, b, c});
  ASSERT_TRUE(n) << n.error().text;
  // The contact without a callsign is passed over and does not count, though it still moves the
  // progress on.
  EXPECT_EQ(*n, 2);
  // The run opens with "0/3 ". Each contact with a callsign is announced before its lookup and
  // counted after it, the blank one gives only "2/3 ", and a closing report repeats "3/3 ".
  EXPECT_THAT(events(f.progress),
              ElementsAre("0/3 ", "0/3 DL1ABC", "1/3 ", "2/3 ", "2/3 Q1KEEP", "3/3 ", "3/3 "));
  auto dl = f.repo->GetByID(a).value();
  EXPECT_EQ(dl.name, "Hans");
  EXPECT_EQ(dl.grid, "JO31");
  EXPECT_EQ(dl.country, "Fed. Rep. of Germany");
  EXPECT_EQ(dl.lat, 51.1);
  auto k = f.repo->GetByID(c).value();
  EXPECT_EQ(k.name, "Kept Name");  // an empty name keeps the contact's
  EXPECT_EQ(k.lat, 42.5);          // so does a 0/0 position
  EXPECT_EQ(k.lon, -71.25);
  EXPECT_EQ(k.email, "k@x.org");
  // The whole run tells of its rewritten contacts once, not contact by contact, and with the flag
  // that asks for new labels.
  ASSERT_EQ(f.rewritten.size(), 1u);
  EXPECT_TRUE(f.rewritten[0].second);

  f.progress.clear();
  // An empty selection still sends the opening and the closing report, so a listener gets both
  // ends of the run.
  EXPECT_EQ(f.svc.UpdateQSOsFromQRZ({}).value(), 0);
  EXPECT_THAT(events(f.progress), ElementsAre("0/0 ", "0/0 "));
}

TEST(BulkRefresh, FromTheCountryFileAndClublog) {
  Fixture f;
  std::int64_t dl = f.add("DL1ABC"), congo = f.add("Q1AB");
  EXPECT_EQ(f.svc.UpdateQSOsFromCty({dl, 999999, congo}).value(), 1);  // Q1AB does not resolve; 999999 is no id
  auto q = f.repo->GetByID(dl).value();
  EXPECT_EQ(q.country, "Fed. Rep. of Germany");
  EXPECT_EQ(q.dxcc, 230);
  ASSERT_EQ(f.rewritten.size(), 1u);
  EXPECT_TRUE(f.rewritten[0].second);

  // Already what the country file says: nothing written, nothing told.
  auto before = f.repo->GetByID(dl).value();
  EXPECT_EQ(f.svc.UpdateQSOsFromCty({dl}).value(), 0);
  // An unchanged time stamp shows that the contact was not written at all, which the count of 0
  // alone would not prove.
  EXPECT_EQ(f.repo->GetByID(dl).value().updated_at, before.updated_at);
  EXPECT_EQ(f.rewritten.size(), 1u);

  EXPECT_EQ(f.callError("UpdateQSOsFromClublog", Json::array({Json::array({dl})})),
            "ClubLog data not loaded — download it first");
  f.svc.StartClublog(testdata::LoadedClublog(f.dir.path()));
  // Only Q1AB has an exception in the loaded data; DL1ABC and the unknown id are passed over
  // without failing the call.
  EXPECT_EQ(f.svc.UpdateQSOsFromClublog({dl, congo, 999999}).value(), 1);
  EXPECT_EQ(f.repo->GetByID(congo).value().dxcc, 414);
  ASSERT_EQ(f.rewritten.size(), 2u);
  EXPECT_FALSE(f.rewritten[1].second);  // labels not recomputed
}

// A refresh larger than one write batch changes each contact whole or not
// at all: a contact the store refuses stays as it was, every other one is
// refreshed, and the count says so.
TEST(BulkRefresh, FromTheCountryFileAcrossBatchesWithOneContactRefused) {
  Fixture f;
  // The callsigns alternate, even places Italian and odd ones German, so an answer given to the
  // wrong contact would show as the wrong country.
  std::vector<qso::QSO> contacts(2'500);
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    contacts[i].callsign = i % 2 ? "DL1ABC" : "I1XYZ";
    // One minute apart, so no two contacts share both callsign and time.
    contacts[i].qso_date = qso::testdata::At(2024, 3, 1, 12) + std::chrono::minutes(i);
    contacts[i].band = "20m";
    contacts[i].mode = "CW";
    contacts[i].name = "Name " + std::to_string(i);
  }
  ASSERT_EQ(f.repo->AddBatch(contacts).value(), 2'500);
  std::vector<std::int64_t> ids;
  ASSERT_TRUE(f.handle->Query("SELECT id FROM qso ORDER BY id", {}, [&](const db::Row& row) -> Status {
    ids.push_back(row.Int(0));
    return {};
  }));
  // Well inside the list, so there are contacts both before and after the refused one that have to
  // come through.
  const std::int64_t refused = ids[1'700];
  // The database itself refuses every update of this one row, so the failure comes in the middle
  // of the writing and not from a check made beforehand.
  ASSERT_TRUE(f.handle->ExecScript(fmt::format(
      "CREATE TRIGGER refuse_one BEFORE UPDATE ON qso WHEN OLD.id = {} BEGIN SELECT RAISE(ABORT, 'refused'); END",
      refused)));

  EXPECT_EQ(f.svc.UpdateQSOsFromCty(ids).value(), 2'499);
  std::int64_t refreshed = 0;
  ASSERT_TRUE(f.repo->IterateAll([&](const qso::QSO& q) -> Status {
    const bool german = q.callsign == "DL1ABC";
    if (q.id == refused) {
      EXPECT_EQ(q.country, "");
      EXPECT_EQ(q.dxcc, std::nullopt);
    } else {
      EXPECT_EQ(q.country, german ? "Fed. Rep. of Germany" : "Italy") << q.id;
      EXPECT_EQ(q.dxcc, german ? 230 : 248) << q.id;
      ++refreshed;
    }
    // Ties each contact to its place in the list: the ids run on without a gap from the first, so
    // the contact with id ids[0] + 5 must still be called "Name 5".
    EXPECT_EQ(q.name, "Name " + std::to_string(q.id - ids[0])) << q.id;  // the rest of the contact kept
    return {};
  }));
  EXPECT_EQ(refreshed, 2'499);
  ASSERT_EQ(f.rewritten.size(), 1u);
  // The report names 2500 contacts, one more than were refreshed: the refused one is among them
  // too.
  EXPECT_EQ(f.rewritten[0].first.size(), 2'500u);
}

}  // namespace
}  // namespace karvex::refdata
