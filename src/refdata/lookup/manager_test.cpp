/*
 * Runs whole lookups through a Manager over a real cache database, with services and a country
 * file played by tables. Chain wires these together, gives cache and Manager one movable clock and
 * collects the log lines. The tests then check both sides of a lookup: the answer returned, and
 * what was asked, cached or logged on the way. Since the log hook is shared by the whole package,
 * one Chain at a time may be alive.
 */
#include "refdata/lookup/manager.h"

#include <gtest/gtest.h>

#include "core/db/db.h"
#include "refdata/lookup/testproviders.h"
#include "logbook/qso/qso.h"
#include "testsupport/testsupport.h"

namespace karvex::lookup {
namespace {

using namespace std::chrono_literals;
using testing::TableProvider;
using testing::TableResolver;
using SysTime = std::chrono::system_clock::time_point;

SysTime At(std::string_view rfc3339) { return SysTime(qso::ParseRFC3339(rfc3339).value()); }

// A chain over a real settings database, a resolver table and a clock of
// its own, with the package's log lines kept.
struct Chain {
  // Order matters: the database needs the folder, the cache needs the handle and the Manager needs
  // the cache.
  karvex::testing::TempDir dir;
  std::shared_ptr<db::DB> handle = db::Open((dir / "settings.db").string()).value();
  std::shared_ptr<Cache> cache = std::make_shared<Cache>(handle, 30 * 24h);
  Manager m{cache};
  std::shared_ptr<TableResolver> resolver = std::make_shared<TableResolver>();
  std::shared_ptr<TableProvider> qrz = std::make_shared<TableProvider>("qrz");
  std::shared_ptr<TableProvider> hamqth = std::make_shared<TableProvider>("hamqth");
  // Both clocks read this field, so moving it ages the cached rows and changes the time of new
  // answers together.
  SysTime now = At("2024-05-01T12:00:00Z");
  std::vector<std::string> log;

  // The clocks and the log hook capture this, so a Chain must stay where it was built and not be
  // copied or moved.
  Chain() {
    cache->SetClock([this] { return now; });
    m.SetClock([this] { return now; });
    m.SetDXCCResolver(resolver);
    resolver->table["Q1ABC"] = {291, "United States", "NA", 5, 8, 37.5, -91.7};
    resolver->table["Q1ABC/P"] = {291, "United States", "NA", 5, 8, 37.5, -91.7};
    resolver->table["DL/Q1ABC"] = {230, "Fed. Rep. of Germany", "EU", 14, 28, 51.0, 10.0};
    // Known to the country file, yet without entity, zones, position or number.
    resolver->table["Q1ABC/MM"] = {0, "", "", 0, 0, 0, 0};
    SetLogf([this](const std::string& line) { log.push_back(line); });
  }
  ~Chain() {
    // The hook writes into log, so it must be gone before that member is destroyed.
    SetLogf(nullptr);
    handle->Close();
  }

  // The deadline runs on the real steady clock and is not touched by moving now.
  std::expected<Result, Error> Lookup(std::string_view call, bool force = false) {
    CallContext ctx = CallContext::WithTimeout(2s, force);
    return m.Lookup(ctx, call);
  }
  // Reads the table directly, past the cache's lifetime check, and so shows what was stored rather
  // than what a lookup would return.
  std::string cachedName(const std::string& call) {
    auto row = handle->QueryRow("SELECT name FROM callsign_cache WHERE callsign = ?", {call});
    return row ? row->Text(0) : "<none>";
  }
};

// An answer whose values give away their origin: zones 4 and 7 differ from the table's 5 and 8,
// the capitals show whether the texts were normalized, and the odd Callsign must be replaced by
// the Manager.
Result Home(std::string name) {
  return Result{.Callsign = "whatever",
                .Name = std::move(name),
                .QTH = "SPRINGFIELD",
                .State = "IL",
                .County = "Sangamon",
                .Country = "United States",
                .Grid = "EN59",
                .Lat = 39.8,
                .Lon = -89.6,
                .DXCC = 291,
                .CQZ = 4,
                .ITUZ = 7,
                .Continent = "NA",
                .Email = "ann@example.org"};
}

TEST(LookupChain, AskedCachedAndAnsweredUpperCase) {
  Chain c;
  c.m.SetProviders({c.qrz});
  c.qrz->Answer("Q1ABC", Home("ANN SMITH"));

  // Blanks and lower case must be gone before the service and the cache see the call.
  auto first = c.Lookup(" q1abc ");
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->Callsign, "Q1ABC");
  EXPECT_EQ(first->Source, "qrz");
  EXPECT_EQ(first->Name, "Ann Smith");
  EXPECT_EQ(first->CQZ, 5);  // the country file's, not the service's
  EXPECT_EQ(SysTime(first->FetchedAt), c.now);
  EXPECT_EQ(c.cachedName("Q1ABC"), "Ann Smith");

  auto second = c.Lookup("Q1ABC");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Source, "cache");
  EXPECT_EQ(second->Name, "Ann Smith");
  // Two lookups, one request: the second was served by the cache.
  EXPECT_EQ(c.qrz->Asked(), std::vector<std::string>{"Q1ABC"});

  // A hit shows the country file of today.
  c.resolver->table["Q1ABC"].cqz = 4;
  // The row was stored with zone 5; the 4 can only come from laying the country file over the hit
  // again.
  EXPECT_EQ(c.Lookup("Q1ABC")->CQZ, 4);

  // Trimmed to nothing, the call fails before the cache or a service is reached.
  EXPECT_EQ(c.Lookup("  ").error().text, "empty callsign");
}

TEST(LookupChain, StaleRowReplacedAndForcedLookupSkipsTheRead) {
  Chain c;
  c.m.SetProviders({c.qrz});
  c.qrz->Answer("Q1ABC", Home("FIRST"));
  ASSERT_TRUE(c.Lookup("Q1ABC"));

  c.now += 30 * 24h;
  EXPECT_EQ(c.Lookup("Q1ABC")->Source, "cache");  // exactly the lifetime old
  // One second past the 30 days the row is stale, so the service is asked again and its answer
  // replaces the row.
  c.now += 1s;
  c.qrz->Answer("Q1ABC", Home("SECOND"));
  auto renewed = c.Lookup("Q1ABC");
  EXPECT_EQ(renewed->Source, "qrz");
  EXPECT_EQ(c.cachedName("Q1ABC"), "Second");

  c.qrz->Answer("Q1ABC", Home("THIRD"));
  // The row is fresh at this point, so only the force flag explains the new name.
  auto forced = c.Lookup("Q1ABC", /*force=*/true);
  EXPECT_EQ(forced->Source, "qrz");
  EXPECT_EQ(forced->Name, "Third");
  EXPECT_EQ(c.cachedName("Q1ABC"), "Third");
  // The first, the renewed and the forced lookup; the one at exactly the lifetime asked nobody.
  EXPECT_EQ(c.qrz->Asked().size(), 3u);
}

TEST(LookupChain, OperatingSuffixAsksTheBareCall) {
  Chain c;
  c.m.SetProviders({c.qrz, c.hamqth});
  c.qrz->Answer("Q1ABC", Home("ANN SMITH"));

  auto r = c.Lookup("q1abc/p");
  ASSERT_TRUE(r) << r.error().text;
  // The text with "/P" never reaches a service, and hamqth is not asked at all because qrz answers
  // for the home call.
  EXPECT_EQ(c.qrz->Asked(), std::vector<std::string>{"Q1ABC"});
  EXPECT_TRUE(c.hamqth->Asked().empty());
  EXPECT_EQ(r->Callsign, "Q1ABC/P");
  EXPECT_EQ(r->Source, "qrz");
  EXPECT_EQ(r->Name, "Ann Smith");
  EXPECT_EQ(r->QTH, "Springfield");
  EXPECT_EQ(r->Email, "ann@example.org");
  // The full call's entity, zones and centre; nothing of the home's place.
  EXPECT_EQ(r->Country, "United States");
  EXPECT_EQ(r->DXCC, 291);
  EXPECT_EQ(r->CQZ, 5);
  EXPECT_EQ(r->ITUZ, 8);
  // The home station's 39.8 and -89.6 were cleared, which let the table's centre in.
  EXPECT_DOUBLE_EQ(r->Lat, 37.5);
  EXPECT_DOUBLE_EQ(r->Lon, -91.7);
  // The country file has no state, county or grid to offer, so these stay empty once cleared.
  EXPECT_EQ(r->State, "");
  EXPECT_EQ(r->County, "");
  EXPECT_EQ(r->Grid, "");
  // Stored under the portable call, so a later lookup of it needs no request.
  EXPECT_EQ(c.cachedName("Q1ABC/P"), "Ann Smith");
  EXPECT_EQ(c.log, std::vector<std::string>{
                       "lookup: Q1ABC/P carries only an operational suffix — querying the bare call"});
}

TEST(LookupChain, PrefixedCallAskedAsWrittenFirst) {
  Chain c;
  c.m.SetProviders({c.qrz, c.hamqth});
  c.hamqth->Answer("Q1ABC", Home("ANN SMITH"));

  auto r = c.Lookup("DL/Q1ABC");
  ASSERT_TRUE(r) << r.error().text;
  // Both services are asked for the full call before either is asked for the home call.
  EXPECT_EQ(c.qrz->Asked(), (std::vector<std::string>{"DL/Q1ABC", "Q1ABC"}));
  EXPECT_EQ(c.hamqth->Asked(), (std::vector<std::string>{"DL/Q1ABC", "Q1ABC"}));
  EXPECT_EQ(r->Source, "hamqth");
  // The person comes from the home call's answer, the entity from the prefix in the full call.
  EXPECT_EQ(r->Country, "Fed. Rep. of Germany");
  EXPECT_EQ(r->DXCC, 230);
  // Failures on the full call are not logged, only those on the home call; hence one line, though
  // qrz failed twice.
  EXPECT_EQ(c.log, std::vector<std::string>{"lookup: DL/Q1ABC → home call Q1ABC failed on qrz: callsign not found"});

  // Answered as written when a service knows it.
  c.qrz->Answer("DL/Q1ABC", Home("ANN IN GERMANY"));
  // Forced, because the answer through the home call is by now cached under this same call.
  auto direct = c.Lookup("DL/Q1ABC", true);
  EXPECT_EQ(direct->Name, "Ann In Germany");
}

TEST(LookupChain, CountryFileAndErrors) {
  struct Case {
    std::string name;
    std::vector<std::string> providers;  // "qrz-down", "qrz-notfound", "hamqth-notfound"
    std::string call;
    std::string source;  // "" when the lookup fails
    std::string error;
  };
  // The last two rows hold the same pair of failures in opposite order, and the service asked last
  // decides the error each time.
  const Case cases[] = {
      {"no provider, known call", {}, "Q1ABC", "cty.dat", ""},
      {"no provider, unknown call", {}, "Q9ZZZ", "", "no lookup provider configured"},
      {"transport error, known call", {"qrz-down"}, "Q1ABC", "cty.dat", ""},
      {"transport error, unknown call", {"qrz-down"}, "Q9ZZZ", "", "qrz: connect: connection refused"},
      {"transport error then not found", {"qrz-down", "hamqth-notfound"}, "Q9ZZZ", "", "callsign not found"},
      {"not found then transport error", {"hamqth-notfound", "qrz-down"}, "Q9ZZZ", "",
       "qrz: connect: connection refused"},
  };
  for (const Case& tc : cases) {
    // A new Chain for each case, so no row or log line carries over.
    Chain c;
    std::vector<std::shared_ptr<Provider>> list;
    for (const std::string& p : tc.providers) {
      // The part before the dash becomes the service's name and so the prefix of its errors. A
      // "-notfound" service is simply left without answers.
      auto provider = std::make_shared<TableProvider>(p.substr(0, p.find('-')));
      if (p.ends_with("-down")) provider->FailEverything(Error{"connect: connection refused"});
      list.push_back(provider);
    }
    c.m.SetProviders(list);
    auto r = c.Lookup(tc.call);
    if (tc.source.empty()) {
      ASSERT_FALSE(r) << tc.name;
      EXPECT_EQ(r.error().text, tc.error) << tc.name;
      // Checks the kind as well as the words, since callers go by IsNotFound.
      EXPECT_EQ(IsNotFound(r.error()), tc.error == "callsign not found") << tc.name;
      continue;
    }
    ASSERT_TRUE(r) << tc.name << ": " << r.error().text;
    EXPECT_EQ(r->Source, tc.source) << tc.name;
    // Only what the country file knows, and it is not cached.
    Result want{.Callsign = "Q1ABC", .Country = "United States", .Lat = 37.5, .Lon = -91.7, .DXCC = 291,
                .CQZ = 5, .ITUZ = 8, .Continent = "NA", .Source = "cty.dat", .FetchedAt = r->FetchedAt};
    EXPECT_EQ(*r, want) << tc.name;
    // A cached country-file answer would hide the services for the whole lifetime once they work
    // again.
    EXPECT_EQ(c.cachedName("Q1ABC"), "<none>") << tc.name;
  }
}

TEST(LookupChain, PositionAndPortableNumber) {
  Chain c;
  c.m.SetProviders({c.qrz});
  // The service's own position must survive, merely rounded: 48.1458333 to 48.146 and 11.5804166
  // to 11.58.
  Result placed = Home("ANN");
  placed.Lat = 48.1458333;
  placed.Lon = 11.5804166;
  c.qrz->Answer("Q1ABC", placed);
  Result unplaced = Home("BOB");
  unplaced.Callsign = "Q1ABC/7";
  // Zero is "not set" here, which makes the table's -15.25 and 170.5 move in.
  unplaced.Lat = 0;
  unplaced.Lon = 0;
  c.qrz->Answer("Q1ABC/7", unplaced);
  // An entity with a name but no number; the 291 in the service's answer must give way to 0.
  c.resolver->table["Q1ABC/7"] = {0, "Nowhere Reef", "OC", 31, 61, -15.25, 170.5};

  auto kept = c.Lookup("Q1ABC");
  EXPECT_DOUBLE_EQ(kept->Lat, 48.146);
  EXPECT_DOUBLE_EQ(kept->Lon, 11.58);

  // No position from the service: the entity's centre; an entity without a
  // number: DXCC 0 whatever the service said.
  auto portable = c.Lookup("Q1ABC/7");
  EXPECT_DOUBLE_EQ(portable->Lat, -15.25);
  EXPECT_DOUBLE_EQ(portable->Lon, 170.5);
  EXPECT_EQ(portable->DXCC, 0);
  EXPECT_EQ(portable->Country, "Nowhere Reef");

  // The same through the home call of a maritime-mobile call.
  auto mm = c.Lookup("Q1ABC/MM");
  // The 291 was cleared with the rest of the home location, and the empty table entry puts nothing
  // in its place; the name still comes from the home call.
  EXPECT_EQ(mm->DXCC, 0);
  EXPECT_EQ(mm->Name, "Ann");
}

TEST(LookupChain, NoResolverNoCache) {
  // Neither cache nor resolver is set, so each step that would use them has to cope with null.
  Manager m(nullptr);
  auto provider = std::make_shared<TableProvider>("qrz");
  provider->Answer("Q1ABC", Home("ANN"));
  m.SetProviders({provider});
  // A default context has no deadline and cannot be cancelled.
  auto r = m.Lookup(CallContext{}, "Q1ABC");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->CQZ, 4);  // the service's own, with no country file to correct it
  // A service is configured, so the error is not-found and not the one for a missing provider.
  EXPECT_EQ(m.Lookup(CallContext{}, "Q9ZZZ").error().text, "callsign not found");
}

}  // namespace
}  // namespace karvex::lookup
