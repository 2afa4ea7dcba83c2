/*
 * Pins down how long a cached row lives and what a read makes of odd rows, against a real settings
 * database. Each test opens a database of its own, builds a Cache on the shared handle and goes
 * through Put and Get. Where a case needs a state Put would not write, or a look at the stored
 * columns, it runs SQL on the same handle. Age is steered by replacing the cache's clock, so no
 * test waits.
 */
#include "refdata/lookup/cache.h"

#include <gtest/gtest.h>

#include "core/db/db.h"
#include "logbook/qso/qso.h"
#include "testsupport/testsupport.h"

namespace karvex::lookup {
namespace {

using namespace std::chrono_literals;
using SysTime = std::chrono::system_clock::time_point;

SysTime At(std::string_view rfc3339) { return SysTime(qso::ParseRFC3339(rfc3339).value()); }

// A real, migrated settings database in a folder of its own.
struct SettingsDB {
  // Members are built in this order, so the folder exists before the database is opened in it.
  karvex::testing::TempDir dir;
  std::shared_ptr<db::DB> handle = db::Open((dir / "settings.db").string()).value();
  // Closes while dir is still alive, since members are destroyed after this body.
  // DatabaseErrorIsAMiss has closed the handle before, so this may be the second Close.
  ~SettingsDB() { handle->Close(); }
};

TEST(LookupCache, RowLifetimeBoundary) {
  SettingsDB s;
  Cache cache(s.handle, 30 * 24h);
  SysTime now = At("2024-05-01T12:00:00.125Z");
  // Captured by reference: each later change of now moves the cache's clock too.
  cache.SetClock([&] { return now; });
  ASSERT_TRUE(cache.Put(Result{.Callsign = "Q1ABC", .Name = "Ann", .Source = "qrz"}));

  now += 30 * 24h;  // exactly the lifetime
  auto hit = cache.Get("Q1ABC");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->Name, "Ann");
  EXPECT_EQ(hit->Source, "qrz");
  EXPECT_EQ(SysTime(hit->FetchedAt), At("2024-05-01T12:00:00.125Z"));

  now += 1ms;  // a moment older
  EXPECT_FALSE(cache.Get("Q1ABC"));

  // A shorter lifetime applies at once; zero or less is ignored.
  now = At("2024-05-02T12:00:00.125Z");
  // The row is one day old here, well inside the 30 days.
  EXPECT_TRUE(cache.Get("Q1ABC"));
  cache.SetTTL(0s);
  cache.SetTTL(-5s);
  EXPECT_EQ(cache.TTL(), 30 * 24h);
  // The row written 24 hours ago turns stale without being rewritten: age is judged when it is
  // read, not when it is stored.
  cache.SetTTL(1h);
  EXPECT_FALSE(cache.Get("Q1ABC"));
}

TEST(LookupCache, WriteTimeForms) {
  SettingsDB s;
  Cache cache(s.handle, 30 * 24h);
  // Fixed some eleven hours after the readable rows, so age cannot cause a miss here.
  cache.SetClock([] { return At("2024-05-02T00:00:00Z"); });
  // Stored text and the instant it must read as; 15:07:09 at +02:00 is 13:07:09 UTC. nullopt
  // stands for a miss.
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"2024-05-01T13:07:09.250Z", "2024-05-01T13:07:09.250Z"},
      {"2024-05-01T15:07:09+02:00", "2024-05-01T13:07:09Z"},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [stored, read] : rows) {
    ASSERT_TRUE(s.handle->Exec("DELETE FROM callsign_cache"));
    ASSERT_TRUE(s.handle->Exec("INSERT INTO callsign_cache (callsign, source, fetched_at) VALUES ('Q1ABC', 'qrz', ?)",
                               {stored}));
    auto got = cache.Get("Q1ABC");
    EXPECT_EQ(got.has_value(), read.has_value()) << stored;
    if (got && read) {
      EXPECT_EQ(SysTime(got->FetchedAt), At(*read)) << stored;
    }
  }
}

TEST(LookupCache, EmptyFieldsAreNull) {
  SettingsDB s;
  Cache cache(s.handle, 30 * 24h);
  ASSERT_TRUE(cache.Put(Result{.Callsign = "Q1ABC", .Source = "hamqth"}));
  // The AND chain gives 1 only when all the listed columns are NULL.
  auto row = s.handle->QueryRow(
      "SELECT name IS NULL AND qth IS NULL AND address IS NULL AND state IS NULL AND cnty IS NULL AND "
      "country IS NULL AND grid IS NULL AND lat IS NULL AND lon IS NULL AND dxcc IS NULL AND cqz IS NULL AND "
      "ituz IS NULL AND cont IS NULL AND email IS NULL AND qsl_via IS NULL AND image_url IS NULL, source "
      "FROM callsign_cache WHERE callsign = 'Q1ABC'");
  ASSERT_TRUE(row) << row.error().text;
  EXPECT_EQ(row->Int(0), 1);
  EXPECT_EQ(row->Text(1), "hamqth");

  auto back = cache.Get("Q1ABC");
  ASSERT_TRUE(back);
  // The write time is Put's own stamp, so it is copied from the answer before the whole results
  // are compared.
  Result want{.Callsign = "Q1ABC", .Source = "hamqth", .FetchedAt = back->FetchedAt};
  EXPECT_EQ(*back, want);

  // Every field round-trips, and a second write replaces the first.
  Result full{"Q1ABC", "N", "Q", "A", "ST", "ST,County", "C", "FN31", 1.5, -2.25, 291, 5, 8, "NA",
              "e@x",   "V", "http://i", "qrz", kZeroTime};
  // full carries the year 1 as FetchedAt and is still a hit below, because Put stamps the present
  // time instead.
  ASSERT_TRUE(cache.Put(full));
  back = cache.Get("Q1ABC");
  ASSERT_TRUE(back);
  full.FetchedAt = back->FetchedAt;
  EXPECT_EQ(*back, full);

  ASSERT_TRUE(cache.Clear());
  EXPECT_FALSE(cache.Get("Q1ABC"));
}

TEST(LookupCache, DatabaseErrorIsAMiss) {
  SettingsDB s;
  Cache cache(s.handle, 30 * 24h);
  // A row is there before the close, so the miss below comes from the database and not from an
  // absent row.
  ASSERT_TRUE(cache.Put(Result{.Callsign = "Q1ABC", .Source = "qrz"}));
  s.handle->Close();
  EXPECT_FALSE(cache.Get("Q1ABC"));
  EXPECT_FALSE(cache.Put(Result{.Callsign = "Q1ABC", .Source = "qrz"}));
}

}  // namespace
}  // namespace karvex::lookup
