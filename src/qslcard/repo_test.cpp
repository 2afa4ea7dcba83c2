// The template store on a migrated scratch settings database.
#include "qslcard/repo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/migrate.h"

namespace karvex::qslcard {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Each Store has a database of its own and a clock that stands still until a test moves it. The
// Repo reads that clock through this, so a Store must stay where it was built.
struct Store {
  std::shared_ptr<db::DB> db;
  std::chrono::system_clock::time_point clock =
      std::chrono::sys_days(std::chrono::year(2026) / 5 / 17) + 14h + 2min + 7s + 250ms;
  std::unique_ptr<Repo> repo;

  Store() {
    auto opened = db::OpenSQLiteTemp();
    // Checks here use EXPECT because an ASSERT returns from its function, which GoogleTest does
    // not allow in a constructor.
    EXPECT_TRUE(opened) << opened.error().text;
    db = *opened;
    auto migrated = db::Migrate(*db, {});
    EXPECT_TRUE(migrated) << migrated.error().text;
    // These two profiles are the owners the tests refer to.
    for (int id : {3, 4}) {
      auto made = db->Exec("INSERT INTO station_profiles (id, name) VALUES (?, ?)",
                           {std::int64_t{id}, "profile " + std::to_string(id)});
      EXPECT_TRUE(made) << made.error().text;
    }
    repo = std::make_unique<Repo>(db, [this] { return clock; });
  }

  // Puts a row with a chosen id, owner and flag straight into the table.
  void put(std::int64_t id, std::optional<std::int64_t> profile, bool isDefault) {
    // Going around Save lets a test choose the id and set up flags freely, such as two shared
    // defaults. The times are left to the column defaults.
    auto r = db->Exec("INSERT INTO qsl_templates (id, name, profile_id, json, is_default) VALUES (?, ?, ?, '{}', ?)",
                      {id, "t" + std::to_string(id), db::Opt(profile), std::int64_t{isDefault ? 1 : 0}});
    // A failure here ends only put; the calling test carries on.
    ASSERT_TRUE(r) << r.error().text;
  }

  // Sorted by id, so the expected lists do not depend on the order of insertion.
  std::vector<std::int64_t> defaults() const {
    std::vector<std::int64_t> ids;
    auto s = db->Query("SELECT id FROM qsl_templates WHERE is_default = 1 ORDER BY id", {}, [&](const db::Row& r) {
      ids.push_back(r.Int(0));
      return Status{};
    });
    EXPECT_TRUE(s) << s.error().text;
    return ids;
  }

  std::int64_t defaultFor(std::int64_t profile) const {
    auto r = repo->DefaultFor(profile);
    EXPECT_TRUE(r) << r.error().text;
    // The -1 stands for a failed lookup, so the caller's comparison fails too and the test goes
    // on.
    return r ? r->ID : -1;
  }
};

// Keeps the order of the rows, which the list tests compare. A failed query is reported and then
// treated as an empty list.
std::vector<std::int64_t> ids(const Result<std::vector<Record>>& rows) {
  EXPECT_TRUE(rows) << rows.error().text;
  std::vector<std::int64_t> out;
  for (const auto& r : rows.value_or(std::vector<Record>{})) out.push_back(r.ID);
  return out;
}

// In the first store each new row for profile 3 outranks the one before it, so every step checks
// one more rule. The second store starts without defaults, to reach the two lowest ranks.
TEST(TemplateRepo, DefaultForPicksProfileDefaultThenSharedDefaultThenNewest) {
  Store s;
  auto none = s.repo->DefaultFor(3);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrorKind::NoRows));

  s.put(5, 3, false);
  EXPECT_EQ(s.defaultFor(3), 5) << "the profile's only template";
  s.put(7, std::nullopt, true);
  EXPECT_EQ(s.defaultFor(3), 7) << "the shared default before the profile's other templates";
  s.put(9, 3, true);
  EXPECT_EQ(s.defaultFor(3), 9) << "the profile's default first";
  s.put(2, 4, true);
  EXPECT_EQ(s.defaultFor(3), 9) << "another profile's templates never count";
  // Profile 4's own default wins although its id 2 is lower than the shared default's 7: rank
  // comes before id.
  EXPECT_EQ(s.defaultFor(4), 2);

  Store plain;
  plain.put(5, 3, false);
  plain.put(6, std::nullopt, false);
  plain.put(8, std::nullopt, false);
  // The shared rows 6 and 8 are newer than 5, so picking by id alone would fail here.
  EXPECT_EQ(plain.defaultFor(3), 5) << "the profile's own before any shared row";
  EXPECT_EQ(plain.defaultFor(4), 8) << "the newest shared row";
  // Two shared defaults (a deleted profile's kept its flag): the newest.
  plain.put(10, std::nullopt, true);
  plain.put(11, std::nullopt, true);
  EXPECT_EQ(plain.defaultFor(4), 11);
}

// The defaults 8 and 6 come first by falling id, then 7 and 5. The list for profile 3 leaves out
// 7, which belongs to profile 4, and the unknown profile 99 sees only the shared row.
TEST(TemplateRepo, ListsDefaultsFirstThenNewest) {
  Store s;
  s.put(5, 3, false);
  s.put(6, std::nullopt, true);
  s.put(7, 4, false);
  s.put(8, 3, true);
  EXPECT_THAT(ids(s.repo->List()), ElementsAre(8, 6, 7, 5));
  EXPECT_THAT(ids(s.repo->ListFor(3)), ElementsAre(8, 6, 5));
  EXPECT_THAT(ids(s.repo->ListFor(99)), ElementsAre(6));
}

// Starts with one default in each of three groups: 1 among the shared rows, 3 for profile 3 and 5
// for profile 4. Each call may move one of them only.
TEST(TemplateRepo, SetDefaultClearsOnlyItsOwnGroup) {
  Store s;
  s.put(1, std::nullopt, true);
  s.put(2, std::nullopt, false);
  s.put(3, 3, true);
  s.put(4, 3, false);
  s.put(5, 4, true);

  ASSERT_TRUE(s.repo->SetDefault(2));
  EXPECT_THAT(s.defaults(), ElementsAre(2, 3, 5)) << "shared default moved; profiles untouched";
  ASSERT_TRUE(s.repo->SetDefault(4));
  EXPECT_THAT(s.defaults(), ElementsAre(2, 4, 5)) << "only profile 3's default moved";

  // The list after this call shows that the failure came before any default was cleared.
  auto unknown = s.repo->SetDefault(42);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(ErrorKind::NoRows));
  EXPECT_THAT(s.defaults(), ElementsAre(2, 4, 5)) << "nothing changed";
}

TEST(TemplateRepo, SaveInsertsAndUpdatesWithStoreTimes) {
  Store s;
  Record r{.Name = "Summer", .ProfileID = 3, .JSON = R"({"schema":1})", .IsDefault = true};
  ASSERT_TRUE(s.repo->Save(r));
  ASSERT_NE(r.ID, 0);
  // Reads the raw columns, so the stored text is checked without going through ParseStoredTime.
  auto raw = s.db->QueryRow("SELECT created_at, updated_at, is_default FROM qsl_templates WHERE id = ?", {r.ID});
  ASSERT_TRUE(raw) << raw.error().text;
  EXPECT_EQ(raw->Text(0), "2026-05-17T14:02:07.250Z");
  EXPECT_EQ(raw->Text(1), "2026-05-17T14:02:07.250Z");
  EXPECT_EQ(raw->Int(2), 1);

  // Adding 90 seconds to 14:02:07.250 gives 14:03:37.250, which only updated_at may show;
  // created_at must keep the first time.
  s.clock += 90s;
  r.Name = "Summer 2";
  r.ProfileID.reset();
  r.JSON = R"({"schema":1,"name":"x"})";
  r.IsDefault = false;  // left alone by an update
  ASSERT_TRUE(s.repo->Save(r));
  auto got = s.repo->Get(r.ID);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->Name, "Summer 2");
  EXPECT_FALSE(got->ProfileID);
  EXPECT_EQ(got->JSON, R"({"schema":1,"name":"x"})");
  EXPECT_TRUE(got->IsDefault);
  ASSERT_TRUE(got->CreatedAt && got->UpdatedAt);
  EXPECT_EQ(FormatStoredTime(*got->CreatedAt), "2026-05-17T14:02:07.250Z");
  EXPECT_EQ(FormatStoredTime(*got->UpdatedAt), "2026-05-17T14:03:37.250Z");
}

// The third record has a name and a document, so it passes both checks and fails only because no
// row has id 12.
TEST(TemplateRepo, SaveRefusesWhatWouldBeLost) {
  Store s;
  struct Case {
    Record r;
    std::string want;
  } cases[] = {
      {Record{.Name = "", .JSON = "{}"}, "template name required"},
      {Record{.Name = "x", .JSON = ""}, "template json required"},
      {Record{.ID = 12, .Name = "x", .JSON = "{}"}, "update template: no template with id 12"},
  };
  for (auto& c : cases) {
    auto saved = s.repo->Save(c.r);
    ASSERT_FALSE(saved) << c.want;
    EXPECT_EQ(saved.error().text, c.want);
  }
  // A refused update must not fall back to inserting the record.
  EXPECT_THAT(ids(s.repo->List()), ElementsAre()) << "nothing written";
}

TEST(TemplateRepo, DeleteAndProfileRemoval) {
  Store s;
  s.put(5, 3, true);
  ASSERT_TRUE(s.repo->Delete(42)) << "an unknown id is no failure";
  // The Repo takes no part in this: the schema itself clears the owner when the profile's row is
  // deleted. The template keeps its default flag and so joins the shared defaults.
  ASSERT_TRUE(s.db->Exec("DELETE FROM station_profiles WHERE id = 3"));
  auto shared = s.repo->Get(5);
  ASSERT_TRUE(shared) << shared.error().text;
  EXPECT_FALSE(shared->ProfileID) << "a deleted profile's template becomes shared";
  EXPECT_TRUE(shared->IsDefault);
  ASSERT_TRUE(s.repo->Delete(5));
  auto gone = s.repo->Get(5);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(ErrorKind::NoRows));
}

// The +02:00 case checks the shift to UTC and the cut to milliseconds together. The refused texts
// have a blank instead of T, a day that does not exist, a dot without digits, or nothing at all.
TEST(TemplateRepo, StoredTimesReadAsRFC3339OrNothing) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: unreadable
  } cases[] = {
      {"2026-05-17T14:02:07.250Z", "2026-05-17T14:02:07.250Z"},
      {"2026-05-17T14:02:07Z", "2026-05-17T14:02:07.000Z"},
      {"2026-05-17T16:02:07.123456789+02:00", "2026-05-17T14:02:07.123Z"},
      {"2026-05-17 14:02:07", nullptr},
      {"2026-02-30T00:00:00Z", nullptr},
      {"2026-05-17T14:02:07.Z", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto t = ParseStoredTime(c.in);
    if (c.want == nullptr) {
      EXPECT_FALSE(t) << c.in;
    } else {
      ASSERT_TRUE(t) << c.in;
      // Compares through FormatStoredTime, so a time given without a fraction comes back with
      // .000.
      EXPECT_EQ(FormatStoredTime(*t), c.want) << c.in;
    }
  }
  Store s;
  // Only created_at is unreadable; updated_at is left to its column default. Get must still return
  // the row, with just the bad time absent.
  ASSERT_TRUE(s.db->Exec("INSERT INTO qsl_templates (id, name, json, created_at) VALUES (1, 'x', '{}', 'garbage')"));
  auto r = s.repo->Get(1);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(r->CreatedAt);
  EXPECT_TRUE(r->UpdatedAt) << "the column default is a readable time";
}

}  // namespace
}  // namespace karvex::qslcard
