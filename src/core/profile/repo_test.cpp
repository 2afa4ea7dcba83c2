// The profile store on a migrated scratch database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/migrate.h"
#include "core/profile/profile.h"

namespace karvex::profile {
namespace {

using ::testing::ElementsAre;

// Older settings as a map; GetMany fails when told to.
class FakeSettings : public SettingsReader {
 public:
  std::map<std::string, std::string> values;
  // Collects the names over all calls, in order, so a test can check both what was asked and how
  // often.
  std::vector<std::string> asked;
  bool fail = false;

  Result<std::map<std::string, std::string>> GetMany(std::span<const std::string> names) override {
    if (fail) return Fail("settings unreadable");
    std::map<std::string, std::string> out;
    for (const auto& n : names) {
      asked.push_back(n);
      // Follows the SettingsReader rule of one entry per name, empty when never written.
      out[n] = values.count(n) ? values[n] : "";
    }
    return out;
  }
};

// The position decides which profile field a value seeds, so this order has to match
// seedFromSettings.
const std::vector<std::string> kOlderNames = {"station.callsign",   "station.operator",    "station.my_grid",
                                              "station.my_country", "station.my_sota_ref", "station.my_pota_ref"};

// Gives each test its own migrated temporary database, with helpers that go around Repo where a
// test needs a state Repo would not write or a raw view of the table.
struct Scratch {
  std::shared_ptr<db::DB> db;
  std::unique_ptr<Repo> repo;

  Scratch() {
    auto opened = db::OpenSQLiteTemp();
    EXPECT_TRUE(opened) << opened.error().text;
    db = *opened;
    auto migrated = db::Migrate(*db, {});
    EXPECT_TRUE(migrated) << migrated.error().text;
    repo = std::make_unique<Repo>(db);
  }

  // Adds a profile row directly, as another version might have left it.
  std::int64_t row(const std::string& name, int sort_order, bool active = false, const std::string& db_config = "") {
    // Skips what Save does: no normalising, no clearing of other active marks and no times
    // supplied.
    auto r = db->Exec("INSERT INTO station_profiles (name, sort_order, is_active, db_config) VALUES (?, ?, ?, ?)",
                      {name, static_cast<std::int64_t>(sort_order), static_cast<std::int64_t>(active), db_config});
    EXPECT_TRUE(r) << r.error().text;
    return r ? r->last_insert_id : 0;
  }

  // Reads the marks straight from the table. Repo::Active returns a single row and would hide a
  // second active one.
  std::vector<std::string> activeNames() {
    std::vector<std::string> out;
    (void)db->Query("SELECT name FROM station_profiles WHERE is_active = 1 ORDER BY id", {},
                    [&](const db::Row& r) -> Status {
                      out.push_back(r.Text(0));
                      return {};
                    });
    return out;
  }

  std::string dbConfig(std::int64_t id) {
    auto r = db->QueryRow("SELECT db_config FROM station_profiles WHERE id = ?", {id});
    return r ? r->Text(0) : "<none>";
  }

  // Names come in List order, so the same helper checks both the order and which rows exist.
  std::vector<std::string> names() {
    auto list = repo->List();
    EXPECT_TRUE(list) << list.error().text;
    std::vector<std::string> out;
    if (list) {
      for (const auto& p : *list) out.push_back(p.name);
    }
    return out;
  }
};

TEST(EnsureDefault, FreshDatabaseIsSeededFromTheOlderStationSettings) {
  Scratch t;
  FakeSettings older;
  // Only two of the six settings are written; the others must come through as empty fields, not as
  // an error.
  older.values = {{"station.callsign", "F4ABC"}, {"station.my_grid", "JN18"}};
  auto p = EnsureDefault(t.db, older, kOlderNames);
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(p->name, "Default");
  EXPECT_EQ(p->callsign, "F4ABC");
  EXPECT_EQ(p->my_grid, "JN18");
  EXPECT_EQ(p->operator_call, "");
  EXPECT_TRUE(p->is_active);
  EXPECT_GT(p->id, 0);
  // The names were passed on in order, and once only.
  EXPECT_EQ(older.asked, kOlderNames);

  // The stored row is the one given, and a second start makes no other.
  auto stored = t.repo->Active();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->id, p->id);
  EXPECT_EQ(stored->callsign, "F4ABC");
  // If the second start read the settings again, this changed callsign would show in the result.
  older.values["station.callsign"] = "CHANGED";
  auto again = EnsureDefault(t.db, older, kOlderNames);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->callsign, "F4ABC");
  EXPECT_THAT(t.names(), ElementsAre("Default"));
}

TEST(EnsureDefault, RowsWithoutAnActiveOneActivateTheFirstBySortOrderThenId) {
  Scratch t;
  // "Late" gets the smallest id, so choosing by id alone would pick the wrong row. The two "Early"
  // rows tie at sort order 1, and "Early B", inserted first, wins by its smaller id.
  t.row("Late", 5);
  t.row("Early B", 1);
  t.row("Early A", 1);  // same sort order, larger id
  FakeSettings older;
  older.fail = true;  // not read when rows exist
  auto p = EnsureDefault(t.db, older, kOlderNames);
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(p->name, "Early B");
  // Checks the returned profile as well as the table, since a copy read before activation would
  // still say false.
  EXPECT_TRUE(p->is_active);
  EXPECT_THAT(t.activeNames(), ElementsAre("Early B"));
}

TEST(EnsureDefault, UnreadableSettingsOnAFreshDatabaseFail) {
  Scratch t;
  FakeSettings older;
  older.fail = true;
  auto p = EnsureDefault(t.db, older, kOlderNames);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text, "settings unreadable");
  // The settings are read before anything is saved, so a failed read leaves no half-filled
  // "Default" row that a later start would take as final.
  EXPECT_THAT(t.names(), ElementsAre());
}

TEST(ProfileRepo, ListPutsTheActiveOneFirstThenSortOrderThenId) {
  Scratch t;
  t.row("C", 2);
  t.row("Active", 9, true);
  t.row("A", 1);
  t.row("B", 2);
  // "Active" leads in spite of sort order 9, then "A" with 1. "C" and "B" share 2, and "C" was
  // inserted first.
  EXPECT_THAT(t.names(), ElementsAre("Active", "A", "C", "B"));
}

TEST(ProfileRepo, SaveInsertsAndUpdatesOnlyTheProfileFields) {
  Scratch t;
  Profile p;
  p.name = "";
  EXPECT_EQ(t.repo->Save(p).error().text, "profile name required");
  // The refusal must come before any write, so the table is still empty.
  EXPECT_THAT(t.names(), ElementsAre());

  p.name = "Home";
  p.callsign = "F4ABC";
  p.my_dxcc = 227;
  p.my_lat = 48.5;
  p.tx_power = 100;
  p.is_active = true;
  p.sort_order = 3;
  ASSERT_TRUE(t.repo->Save(p));
  ASSERT_GT(p.id, 0);
  // Inserted directly so that it has a connection from the start, while "Home" stays the active
  // profile.
  std::int64_t other = t.row("Other", 0, false, R"({"backend":"sqlite","path":"/x.db"})");

  // The page's copy of a profile: it may say it is active and carry another
  // connection; neither is written by a save.
  auto got = t.repo->Get(other);
  ASSERT_TRUE(got);
  Profile edit = *got;
  edit.name = "Other renamed";
  edit.is_active = true;
  edit.db = ProfileDB{"mysql", "h", 1, "u", "p", "d", ""};
  edit.my_dxcc = 291;
  // This save carries a changed active mark and connection beside the real edits. The checks below
  // show that only the name and the number reach the row.
  ASSERT_TRUE(t.repo->Save(edit));
  auto back = t.repo->Get(other);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "Other renamed");
  EXPECT_EQ(back->my_dxcc, 291);
  EXPECT_FALSE(back->is_active);
  EXPECT_EQ(back->db.path, "/x.db");
  // "Home" keeps its mark: an update with is_active true neither sets the mark nor takes it from
  // the other row.
  EXPECT_THAT(t.activeNames(), ElementsAre("Home"));

  // Absent numbers are written as NULL and read back absent.
  Profile cleared = *t.repo->Get(p.id);
  EXPECT_EQ(cleared.my_dxcc, 227);
  EXPECT_EQ(cleared.tx_power, 100.0);
  // Shows that the time text Save writes is one ParseStoredTime can read; otherwise this would be
  // kZeroTime.
  EXPECT_NE(cleared.created_at, kZeroTime);
  cleared.my_dxcc.reset();
  cleared.tx_power.reset();
  ASSERT_TRUE(t.repo->Save(cleared));
  auto reread = t.repo->Get(p.id);
  EXPECT_FALSE(reread->my_dxcc);
  EXPECT_FALSE(reread->tx_power);
  // The latitude was not reset, so it must survive the same update that clears the other two
  // numbers.
  EXPECT_EQ(reread->my_lat, 48.5);

  // An id without a row is no error.
  Profile ghost = cleared;
  // The UPDATE matches no row, which Save reports as success.
  ghost.id = 999;
  EXPECT_TRUE(t.repo->Save(ghost));
}

// Every contact takes the station fields from the stored profile, so they are
// stored in the form a contact carries them, on insert and on update alike.
TEST(ProfileRepo, StationFieldsAreStoredInTheirOneForm) {
  // Tabs and line ends are trimmed like spaces, and the slashes of a portable callsign are kept.
  // Locators of two, four, six and ten characters are recognised; the five-character "fn42a" and
  // the pair "fn42,fn43" are not, so their letters keep the case they were typed in.
  struct Case {
    std::string call, grid;          // as typed
    std::string wantCall, wantGrid;  // as stored
  } cases[] = {
      {" k1aaa ", "fn42ab", "K1AAA", "FN42ab"},
      {"\tdl/k1aaa/p\n", " FN42AB ", "DL/K1AAA/P", "FN42ab"},
      {"K1AAA", "jo22", "K1AAA", "JO22"},
      {"k1aaa", "Jo22AB12cD", "K1AAA", "JO22ab12cd"},
      {"k1aaa", "jn", "K1AAA", "JN"},
      // Not shaped like a locator: no case of it is right, so only trimmed.
      {"k1aaa", " fn42a ", "K1AAA", "fn42a"},
      {"k1aaa", "fn42,fn43", "K1AAA", "fn42,fn43"},
      {"", "", "", ""},
  };
  Scratch t;
  // All cases share one database, each adding its own row, also named "Home"; names need not be
  // unique.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call + " / " + c.grid);
    Profile p;
    p.name = "Home";
    p.callsign = c.call;
    p.operator_call = c.call;
    p.owner_callsign = c.call;
    p.my_grid = c.grid;
    ASSERT_TRUE(t.repo->Save(p));
    auto inserted = t.repo->Get(p.id);
    ASSERT_TRUE(inserted);
    EXPECT_EQ(inserted->callsign, c.wantCall);
    EXPECT_EQ(inserted->operator_call, c.wantCall);
    EXPECT_EQ(inserted->owner_callsign, c.wantCall);
    EXPECT_EQ(inserted->my_grid, c.wantGrid);
    // The caller's copy (the page's answer) says what was stored.
    EXPECT_EQ(p.callsign, c.wantCall);
    EXPECT_EQ(p.my_grid, c.wantGrid);

    // Starts from the normalised row and puts the typed text back, so the update has to normalise
    // by itself and cannot pass on the work of the insert.
    Profile edit = *inserted;
    edit.callsign = c.call;
    edit.my_grid = c.grid;
    ASSERT_TRUE(t.repo->Save(edit));
    auto updated = t.repo->Get(p.id);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->callsign, c.wantCall);
    EXPECT_EQ(updated->my_grid, c.wantGrid);
  }
}

TEST(ProfileRepo, ANewProfileSavedActiveLeavesOnlyItselfActive) {
  Scratch t;
  // The mark is already taken, so the insert has to clear it before adding its own.
  t.row("Old", 0, true);
  Profile p;
  p.name = "New";
  p.is_active = true;
  ASSERT_TRUE(t.repo->Save(p));
  EXPECT_THAT(t.activeNames(), ElementsAre("New"));
}

TEST(ProfileRepo, SetActive) {
  Scratch t;
  std::int64_t a = t.row("A", 0, true);
  std::int64_t b = t.row("B", 0);
  ASSERT_TRUE(t.repo->SetActive(b));
  EXPECT_THAT(t.activeNames(), ElementsAre("B"));

  // The sum is larger than either id, so no row can have it.
  auto missing = t.repo->SetActive(a + b + 100);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::NoRows));
  EXPECT_EQ(missing.error().text, "sql: no rows in result set");
  // SetActive clears the marks before it finds the id missing, so "B" still being active shows
  // that the transaction was rolled back.
  EXPECT_THAT(t.activeNames(), ElementsAre("B"));
}

TEST(ProfileRepo, Delete) {
  Scratch t;
  std::int64_t only = t.row("Only", 0, true);
  // One row is left, so the count check refuses before the id or its mark is looked at.
  EXPECT_EQ(t.repo->Delete(only).error().text, "cannot delete the last remaining profile");

  std::int64_t late = t.row("Late", 7);
  std::int64_t early = t.row("Early", 2);
  // Three rows exist by now, so the count check passes and the unknown id itself is reported.
  auto missing = t.repo->Delete(late + early + 100);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::NoRows));

  ASSERT_TRUE(t.repo->Delete(late));  // not active: the active one stays
  EXPECT_THAT(t.activeNames(), ElementsAre("Only"));
  // "Only" was active, and "Early" is the one row left to take the mark.
  ASSERT_TRUE(t.repo->Delete(only));  // active: the first remaining takes over
  EXPECT_THAT(t.activeNames(), ElementsAre("Early"));
  EXPECT_THAT(t.names(), ElementsAre("Early"));
}

TEST(ProfileRepo, DeletingAProfileTakesItsTreeAndFreesItsTemplates) {
  Scratch t;
  t.row("Keep", 0, true);
  std::int64_t gone = t.row("Gone", 1);
  // Delete itself names only station_profiles, so what happens to these rows depends on the rules
  // of the migrated schema. The antenna hangs from the station and not from the profile, which
  // tests the second level of the tree.
  auto st = t.db->Exec("INSERT INTO operating_stations (profile_id, name) VALUES (?, 'IC-7300')", {gone});
  ASSERT_TRUE(st);
  ASSERT_TRUE(
      t.db->Exec("INSERT INTO operating_antennas (station_id, name) VALUES (?, 'Dipole')", {st->last_insert_id}));
  ASSERT_TRUE(t.db->Exec("INSERT INTO qsl_templates (name, profile_id, json) VALUES ('Card', ?, '{}')", {gone}));

  ASSERT_TRUE(t.repo->Delete(gone));
  EXPECT_EQ(t.db->QueryRow("SELECT COUNT(*) FROM operating_stations")->Int(0), 0);
  EXPECT_EQ(t.db->QueryRow("SELECT COUNT(*) FROM operating_antennas")->Int(0), 0);
  auto tpl = t.db->QueryRow("SELECT profile_id FROM qsl_templates");
  ASSERT_TRUE(tpl);
  // The template row is still there; only its link to the profile has become NULL.
  EXPECT_TRUE(tpl->IsNull(0));
}

TEST(ProfileRepo, ConnectionRecord) {
  Scratch t;
  // The document breaks off after its first member. Get must still return the profile, with an
  // empty connection and without the backend that could have been read.
  std::int64_t broken = t.row("Broken", 0, true, "{\"backend\": \"mysql\", ");
  auto p = t.repo->Get(broken);
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(p->db, ProfileDB{});

  ProfileDB conn{"mysql", "db1", 3307, "op", "pw", "log", ""};
  ASSERT_TRUE(t.repo->SetDB(broken, conn));
  // Equality includes the password, so this covers sealing on the write and opening on the read,
  // as well as replacing the damaged text.
  EXPECT_EQ(t.repo->Get(broken)->db, conn);
}

TEST(ProfileRepo, Duplicate) {
  Scratch t;
  std::int64_t plain = t.row("Plain", 4, true);
  // The source is active and has sort order 4, so a copy that kept either value would fail the
  // checks below.
  ASSERT_TRUE(t.db->Exec("UPDATE station_profiles SET callsign = 'F4ABC', my_grid = 'JN18' WHERE id = ?", {plain}));
  std::int64_t shared = t.row("Shared", 5);
  ProfileDB conn{"mysql", "db1", 3306, "op", "pw", "log", ""};
  ASSERT_TRUE(t.repo->SetDB(shared, conn));

  struct Case {
    std::int64_t source;
    std::string name;
    ProfileDB want_db;
    // Needed because an empty db_config and a stored but empty connection decode to the same
    // ProfileDB.
    bool want_stored;  // whether the copy has a db_config of its own
  };
  const Case cases[] = {
      {plain, "Plain copy", ProfileDB{}, false},
      {shared, "Shared copy", conn, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto copy = t.repo->Duplicate(c.source, c.name);
    ASSERT_TRUE(copy) << copy.error().text;
    EXPECT_NE(copy->id, c.source);
    EXPECT_EQ(copy->name, c.name);
    EXPECT_FALSE(copy->is_active);
    EXPECT_EQ(copy->sort_order, 0);
    EXPECT_EQ(copy->db, c.want_db);
    std::string stored_config = t.dbConfig(copy->id);
    EXPECT_EQ(!stored_config.empty(), c.want_stored) << stored_config;
    EXPECT_EQ(DecodeDBConfig(stored_config), c.want_db);
    auto stored = t.repo->Get(copy->id);
    ASSERT_TRUE(stored);
    // "Shared" was inserted without a callsign, so its copy must have none either.
    EXPECT_EQ(stored->callsign, c.source == plain ? "F4ABC" : "");
    EXPECT_FALSE(stored->is_active);
    EXPECT_EQ(stored->sort_order, 0);
  }
  // Copying the active profile must leave the mark with the source.
  EXPECT_THAT(t.activeNames(), ElementsAre("Plain"));

  // The source exists, so this refusal comes from Save and reaches the caller unchanged.
  EXPECT_EQ(t.repo->Duplicate(plain, "").error().text, "profile name required");
  // The lookup of the source fails first, so nothing is inserted for "X".
  auto missing = t.repo->Duplicate(9999, "X");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::NoRows));
}

}  // namespace
}  // namespace karvex::profile
