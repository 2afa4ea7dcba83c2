// The migration runner and the built-in migrations: what a new file gets,
// the copy made before a data-rewriting migration, and how failures end.
#include "core/db/migrate.h"

#include <filesystem>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/log_capture_test_util.h"
#include "testsupport/testsupport.h"

namespace karvex::db {
namespace {

using db::testing::LogCapture;
using karvex::testing::ReadFile;
using karvex::testing::TempDir;
using karvex::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// A migration set held in memory.
MigrationSource setOf(std::map<std::string, std::string> files) {
  // Both lambdas hold the map through a shared_ptr, so it lives as long as the returned source or
  // a copy of it, well past this function.
  auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(files));
  MigrationSource src;
  src.list = [shared]() -> Result<std::vector<std::string>> {
    std::vector<std::string> names;
    for (const auto& [name, _] : *shared) names.push_back(name);
    std::reverse(names.begin(), names.end());  // the runner sorts, not the source
    return names;
  };
  src.read = [shared](const std::string& name) -> Result<std::string> {
    auto it = shared->find(name);
    if (it == shared->end()) return Fail("no such file");
    return it->second;
  };
  return src;
}

// The built-in set without the files from `first_left_out` on.
MigrationSource builtinBefore(const std::string& first_left_out) {
  auto all = BuiltinMigrations();
  std::map<std::string, std::string> files;
  auto names = all.list();
  for (const auto& name : *names) {
    // Names compare as text, and a longer name sorts after its own prefix: with "0010" given,
    // "0009_x.sql" stays and "0010_x.sql" ends the loop. Stopping at the first match counts on the
    // embedded list coming in ascending order.
    if (name >= first_left_out) break;
    files[name] = *all.read(name);
  }
  return setOf(std::move(files));
}

// Sorted here so that it can be compared directly with names read back by ORDER BY name.
std::vector<std::string> builtinNames() {
  auto names = *BuiltinMigrations().list();
  std::sort(names.begin(), names.end());
  return names;
}

// Returns the recorded names in sorted order. A failed query marks the test as failed but still
// returns what was gathered, so the caller's comparison runs too.
std::vector<std::string> appliedNames(DB& db) {
  std::vector<std::string> names;
  EXPECT_TRUE(db.Query("SELECT name FROM schema_migrations ORDER BY name", {}, [&](const Row& r) -> Status {
    names.push_back(r.Text(0));
    return {};
  }));
  return names;
}

std::vector<std::string> columnsOf(DB& db, const std::string& table) {
  std::vector<std::string> cols;
  EXPECT_TRUE(db.Query("SELECT name FROM pragma_table_info(?)", {table}, [&](const Row& r) -> Status {
    cols.push_back(r.Text(0));
    return {};
  }));
  return cols;
}

// Returns -1 when the query fails. COUNT cannot give that value, so the caller's own comparison
// fails as well instead of passing by chance.
std::int64_t countOf(DB& db, const std::string& sql, const Args& args = {}) {
  auto row = db.QueryRow(sql, args);
  EXPECT_TRUE(row) << row.error().text;
  return row ? row->Int(0) : -1;
}

// ---- A new database ---------------------------------------------------------

TEST(Open, NewFileGetsAllMigrationsInOrderOnce) {
  TempDir dir;
  // Locals are destroyed in reverse order, so the handles opened below go before the log capture
  // and the directory.
  LogCapture log;
  std::string path = (dir / "settings.db").string();
  {
    auto db = Open(path);
    ASSERT_TRUE(db) << db.error().text;
    EXPECT_EQ(appliedNames(**db), builtinNames());
    (*db)->Close();
  }
  auto names = builtinNames();
  // This number and the 27 below change with each built-in migration added: 26 files give one
  // summary line plus 26 lines of their own.
  ASSERT_EQ(names.size(), 26u);
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 27u);
  EXPECT_EQ(lines[0], "db[settings.db]: 26 migration(s) to apply");
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_THAT(lines[i + 1], StartsWith("db[settings.db]: migration " + names[i] + " applied in "));
    // The pattern covers the forms FormatDuration writes below one minute. A migration that took
    // longer, say "1m2s", would not match.
    EXPECT_THAT(lines[i + 1], ::testing::MatchesRegex(".* applied in ([0-9]+ms|0s|[0-9.]+s)"));
  }
  // No copy before 0024: there are no contacts.
  EXPECT_FALSE(fs::exists(BackupPathFor(path, "0024_normalise_callsign.sql")));

  // The earlier Take emptied the capture, so an empty result now speaks for the second open alone:
  // with nothing pending, not even the summary line is written.
  auto again = Open(path);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(appliedNames(**again), names);
}

TEST(Open, SchemaHasTheTablesAndColumnsTheStoresUse) {
  auto db = OpenSQLiteTemp();
  ASSERT_TRUE(db);
  // Default options mean the built-in migrations, SQLite mode and, with no backup path, no copies.
  MigrateOptions opts;
  ASSERT_TRUE(Migrate(**db, opts));

  const std::vector<std::string> qso = {
      "id", "callsign", "qso_date", "band", "mode", "freq_hz", "rst_sent", "rst_rcvd", "name", "qth", "grid",
      "country", "dxcc", "cont", "cqz", "ituz", "iota", "sota_ref", "pota_ref", "station_callsign", "operator",
      "my_grid", "my_country", "my_sota_ref", "my_pota_ref", "tx_pwr", "comment", "notes", "qsl_sent", "qsl_rcvd",
      "lotw_sent", "lotw_rcvd", "eqsl_sent", "eqsl_rcvd", "created_at", "updated_at", "qso_date_off", "freq_rx_hz",
      "band_rx", "submode", "state", "cnty", "address", "email", "web", "age", "lat", "lon", "gridsquare_ext",
      "vucc_grids", "rig", "ant", "qsl_via", "qsl_msg", "qslmsg_rcvd", "qsl_sent_date", "qsl_rcvd_date",
      "lotw_sent_date", "lotw_rcvd_date", "eqsl_sent_date", "eqsl_rcvd_date", "clublog_qso_upload_date",
      "clublog_qso_upload_status", "hrdlog_qso_upload_date", "hrdlog_qso_upload_status", "contest_id", "srx", "stx",
      "srx_string", "stx_string", "check_field", "precedence", "arrl_sect", "prop_mode", "sat_name", "sat_mode",
      "ant_az", "ant_el", "ant_path", "my_state", "my_cnty", "my_iota", "my_dxcc", "my_cq_zone", "my_itu_zone",
      "my_lat", "my_lon", "my_street", "my_city", "my_postal_code", "my_rig", "my_antenna", "my_gridsquare_ext",
      "extras_json", "qrzcom_qso_upload_date", "qrzcom_qso_upload_status", "qrzcom_qso_download_date",
      "qrzcom_qso_download_status", "sig", "sig_info", "my_sig", "my_sig_info", "wwff_ref", "my_wwff_ref",
      "distance", "rx_pwr", "a_index", "k_index", "sfi", "skcc", "fists", "ten_ten", "contacted_op", "eq_call",
      "pfx", "my_name", "class", "darc_dok", "my_darc_dok", "region", "silent_key", "swl", "qso_complete",
      "qso_random", "credit_granted", "credit_submitted", "my_arrl_sect", "my_vucc_grids", "award_refs"};
  EXPECT_EQ(qso.size(), 129u);
  // The lists are compared in order, not as sets. A column that a migration adds with ALTER TABLE
  // lands at the end of its table, so it belongs at the end of the list here, as owner_callsign
  // does after updated_at.
  const std::map<std::string, std::vector<std::string>> tables = {
      {"qso", qso},
      {"settings", {"key", "value", "updated_at"}},
      {"schema_migrations", {"name", "applied_at"}},
      {"station_profiles",
       {"id", "name", "callsign", "operator", "my_grid", "my_country", "my_state", "my_cnty", "my_street",
        "my_city", "my_postal_code", "my_sota_ref", "my_pota_ref", "my_rig", "my_antenna", "tx_pwr", "is_active",
        "sort_order", "created_at", "updated_at", "owner_callsign", "my_dxcc", "my_cqz", "my_ituz", "my_lat",
        "my_lon", "op_name", "db_config"}},
      {"operating_stations", {"id", "profile_id", "name", "tx_pwr", "sort_order", "created_at", "updated_at"}},
      {"operating_antennas", {"id", "station_id", "name", "sort_order", "created_at", "updated_at"}},
      {"operating_antenna_bands", {"antenna_id", "band", "is_default"}},
      {"callsign_cache",
       {"callsign", "name", "qth", "country", "grid", "dxcc", "cqz", "ituz", "cont", "source", "fetched_at",
        "address", "state", "cnty", "lat", "lon", "email", "qsl_via", "image_url"}},
      {"cluster_servers",
       {"id", "name", "host", "port", "login_override", "password", "init_commands", "enabled", "sort_order",
        "created_at", "updated_at"}},
      {"integrations_udp",
       {"id", "direction", "name", "port", "service_type", "multicast", "multicast_group", "destination_ip",
        "enabled", "sort_order", "created_at", "updated_at"}},
      {"award_references",
       {"award_code", "ref_code", "name", "dxcc", "grp", "subgrp", "dxcc_list", "pattern", "valid", "valid_from",
        "valid_to", "score", "bonus", "gridsquare", "alias"}},
      {"qsl_templates", {"id", "name", "profile_id", "json", "is_default", "created_at", "updated_at"}},
  };
  for (const auto& [table, cols] : tables) {
    // Puts the table's name into the failure message, which would otherwise show two column lists
    // without saying whose they are.
    SCOPED_TRACE(table);
    EXPECT_EQ(columnsOf(**db, table), cols);
  }

  std::vector<std::string> indexes;
  // The name filter leaves out the indexes SQLite creates by itself for keys and unique columns,
  // whose names start with "sqlite_autoindex_".
  ASSERT_TRUE((*db)->Query("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name",
                           {}, [&](const Row& r) -> Status {
                             indexes.push_back(r.Text(0));
                             return {};
                           }));
  // The match is exact and ordered, so a new index has to be entered at its sorted place.
  EXPECT_THAT(indexes, ElementsAre("idx_award_ref_dxcc", "idx_cluster_servers_enabled", "idx_integrations_udp_dir",
                                   "idx_operating_antennas_station", "idx_operating_bands_band",
                                   "idx_operating_stations_profile", "idx_qso_band_mode", "idx_qso_callsign",
                                   "idx_qso_contest_id", "idx_qso_date", "idx_qso_dxcc", "idx_qso_grid",
                                   "idx_qso_operator", "idx_qso_prop_mode", "idx_qso_queue_id", "idx_qso_sat_name", "idx_qso_sig", "idx_qso_skcc",
                                   "idx_qso_state", "idx_qso_station", "idx_qso_wwff_ref",
                                   "idx_station_profiles_active"));
  // Every time default has NowISO's form.
  ASSERT_TRUE((*db)->Exec("INSERT INTO qso (callsign, qso_date, band, mode) VALUES ('K1ABC', '', '20m', 'CW')"));
  // The insert left these three columns out, so what comes back are the defaults of the schema.
  // The time is compared by length and final letter, since its value changes from run to run.
  auto row = (*db)->QueryRow("SELECT created_at, qsl_sent, lotw_rcvd FROM qso");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Text(0).size(), NowISO().size());
  EXPECT_EQ(row->Text(0).back(), 'Z');
  EXPECT_EQ(row->Text(1), "N");
  EXPECT_EQ(row->Text(2), "N");
}

TEST(Open, ForeignKeysOfTheOperatingTreeCascade) {
  auto db = OpenSQLiteTemp();
  ASSERT_TRUE(db);
  ASSERT_TRUE(Migrate(**db, {}));
  // Builds one chain, profile 1 to station 10 to antenna 20 to band 40m, and a template that
  // points at the same profile.
  ASSERT_TRUE((*db)->ExecScript(
      "INSERT INTO station_profiles (id, name) VALUES (1, 'Home');"
      "INSERT INTO operating_stations (id, profile_id, name) VALUES (10, 1, 'IC-7300');"
      "INSERT INTO operating_antennas (id, station_id, name) VALUES (20, 10, 'Dipole');"
      "INSERT INTO operating_antenna_bands (antenna_id, band, is_default) VALUES (20, '40m', 1);"
      "INSERT INTO qsl_templates (name, profile_id, json) VALUES ('card', 1, '{}');"));
  // Profile 99 does not exist, so the insert must be refused. SQLite leaves foreign keys off
  // unless a connection turns them on, and without them the cascades below would not happen.
  EXPECT_FALSE((*db)->Exec("INSERT INTO operating_stations (profile_id, name) VALUES (99, 'orphan')"));
  ASSERT_TRUE((*db)->Exec("DELETE FROM station_profiles WHERE id = 1"));
  // Just the profile was deleted. The band row hangs three levels below it, so a count of zero
  // shows that each step of the chain cascades.
  EXPECT_EQ(countOf(**db, "SELECT COUNT(*) FROM operating_antenna_bands"), 0);
  // The template outlives its profile: the row stays and its reference becomes NULL.
  EXPECT_EQ(countOf(**db, "SELECT COUNT(*) FROM qsl_templates WHERE profile_id IS NULL"), 1);
  EXPECT_FALSE((*db)->Exec("INSERT INTO integrations_udp (direction, name, port, service_type) "
                           "VALUES ('sideways', 'x', 2237, 'wsjtx')"));
}

// ---- Data-rewriting migrations ------------------------------------------------

TEST(Migrations, OperatingRebuildKeepsStationsAndAntennas) {
  // 0010 drops the old stations table; with foreign keys on that delete would
  // cascade into the antennas unless they are kept aside.
  TempDir dir;
  std::string path = (dir / "settings.db").string();
  {
    // Stops short of 0010, so the rows below go into the old layout, which still has the adif_rig
    // and adif_ant columns.
    auto db = OpenWith(path, builtinBefore("0010"));
    ASSERT_TRUE(db) << db.error().text;
    ASSERT_TRUE((*db)->ExecScript(
        "INSERT INTO station_profiles (id, name) VALUES (1, 'Home');"
        "INSERT INTO operating_stations (id, profile_id, name, adif_rig, sort_order, created_at, updated_at) "
        "  VALUES (10, 1, 'IC-7300', 'rig', 2, '2024-01-01T00:00:00.000Z', '2024-01-02T00:00:00.000Z');"
        "INSERT INTO operating_antennas (id, station_id, name, adif_ant, sort_order) VALUES "
        "  (20, 10, 'Dipole', 'x', 0), (21, 10, 'Yagi', 'y', 1);"
        "INSERT INTO operating_antenna_bands (antenna_id, band, is_default) VALUES (20, '40m', 1);"));
  }
  // The full set now finds 0010 and its successors pending and runs them over the rows just
  // written.
  auto db = Open(path);
  ASSERT_TRUE(db) << db.error().text;
  auto station = (*db)->QueryRow("SELECT id, profile_id, name, tx_pwr, sort_order, created_at, updated_at "
                                 "FROM operating_stations");
  ASSERT_TRUE(station) << station.error().text;
  // The id has to survive the rebuild, because the antennas refer to their station by it.
  EXPECT_EQ(station->Int(0), 10);
  EXPECT_EQ(station->Text(2), "IC-7300");
  // The old row was written without a tx_pwr, and the rebuild must not invent one.
  EXPECT_TRUE(station->IsNull(3));
  EXPECT_EQ(station->Int(4), 2);
  EXPECT_EQ(station->Text(5), "2024-01-01T00:00:00.000Z");
  EXPECT_EQ(station->Text(6), "2024-01-02T00:00:00.000Z");
  // Both antennas are still attached to station 10. Had the drop of the old table cascaded, this
  // would be 0.
  EXPECT_EQ(countOf(**db, "SELECT COUNT(*) FROM operating_antennas WHERE station_id = 10"), 2);
  // One band row was written before the rebuild, and none is expected after it: unlike stations
  // and antennas, these rows are not carried over.
  EXPECT_EQ(countOf(**db, "SELECT COUNT(*) FROM operating_antenna_bands"), 0);
  // Lists temporary tables, so anything the rebuild set aside and did not drop would show up here.
  EXPECT_EQ(countOf(**db, "SELECT COUNT(*) FROM sqlite_temp_master"), 0);
  // The rebuilt tables still cascade.
  ASSERT_TRUE((*db)->Exec("DELETE FROM station_profiles"));
  // The delete has to pass through operating_stations to reach the antennas, so this checks two
  // rebuilt references at once.
  EXPECT_EQ(countOf(**db, "SELECT COUNT(*) FROM operating_antennas"), 0);
}

TEST(Migrations, RigAndAntennaMoveToTheOwnStationFields) {
  TempDir dir;
  std::string path = (dir / "logbook.db").string();
  // One pair of values serves twice, for rig with my_rig and for ant with my_antenna, so both
  // moves are held to the same rule.
  struct Case {
    Value rig, my_rig;
    std::string want_rig, want_my_rig;
  };
  // The rule these rows pin down: rig moves to my_rig when my_rig is NULL or empty, an existing
  // my_rig wins, and rig ends up empty either way. With "IC-7300" and "FT-991" the result is ""
  // and "FT-991", so the first value is dropped. Where both are NULL, both stay NULL.
  const Case cases[] = {
      {std::string("IC-7300"), Null(), "", "IC-7300"},
      {std::string("IC-7300"), std::string(""), "", "IC-7300"},
      {std::string("IC-7300"), std::string("FT-991"), "", "FT-991"},
      {std::string(""), std::string("FT-991"), "", "FT-991"},
      {Null(), Null(), "<null>", "<null>"},
  };
  {
    auto db = OpenWith(path, builtinBefore("0012"));
    ASSERT_TRUE(db) << db.error().text;
    // Rows go in by case order, and the query below reads them by id, so row i belongs to case i.
    for (const auto& c : cases) {
      ASSERT_TRUE((*db)->Exec("INSERT INTO qso (callsign, qso_date, band, mode, rig, my_rig, ant, my_antenna) "
                              "VALUES ('K1ABC', '', '20m', 'CW', ?, ?, ?, ?)",
                              {c.rig, c.my_rig, c.rig, c.my_rig}));
    }
  }
  auto db = Open(path);
  ASSERT_TRUE(db) << db.error().text;
  std::size_t i = 0;
  ASSERT_TRUE((*db)->Query("SELECT rig, my_rig, ant, my_antenna FROM qso ORDER BY id", {}, [&](const Row& r) -> Status {
    // Gives NULL a text of its own, so that it cannot be mistaken for an empty string, a
    // difference the last case depends on.
    auto text = [&](std::size_t col) { return r.IsNull(col) ? std::string("<null>") : r.Text(col); };
    const auto& c = cases[i++];
    EXPECT_EQ(text(0), c.want_rig);
    EXPECT_EQ(text(1), c.want_my_rig);
    EXPECT_EQ(text(2), c.want_rig);
    EXPECT_EQ(text(3), c.want_my_rig);
    return {};
  }));
  // The checks above sit inside the row callback and would pass unnoticed if the query returned no
  // rows. This makes sure each case was visited.
  EXPECT_EQ(i, std::size(cases));
}

// A logbook migrated up to 0023, with the given callsigns, at `path`.
void makeLogbookBefore0024(const std::string& path, const std::vector<std::string>& calls) {
  // Only the callsign varies; the other columns are filled because a contact needs them. A failed
  // ASSERT leaves this helper but not the test that called it, which then goes on with the file as
  // it is.
  auto db = OpenWith(path, builtinBefore("0024"));
  ASSERT_TRUE(db) << db.error().text;
  for (const auto& call : calls) {
    ASSERT_TRUE((*db)->Exec("INSERT INTO qso (callsign, qso_date, band, mode) VALUES (?, '2024-01-01T00:00:00.000Z', "
                            "'20m', 'SSB')",
                            {call}));
  }
  (*db)->Close();
}

// Ordered by id, which is the order makeLogbookBefore0024 inserted the calls in, so results line
// up with its argument.
std::vector<std::string> callsOf(DB& db) {
  std::vector<std::string> calls;
  EXPECT_TRUE(db.Query("SELECT callsign FROM qso ORDER BY id", {}, [&](const Row& r) -> Status {
    calls.push_back(r.Text(0));
    return {};
  }));
  return calls;
}

TEST(Backup0024, CopiesALogbookWithContactsOnceThenNormalises) {
  // The second name holds characters with a meaning in file URIs (?, #, %) and in SQL strings (').
  // Opening the database and writing its copy must both take them literally.
  const std::string names[] = {"logbook.db", "odd ?#'%name.db"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    TempDir dir;
    std::string path = (dir / name).string();
    makeLogbookBefore0024(path, {" dl1abc", "K1ABC", "g4xyz ", "Ve3/w1aw"});
    LogCapture log;
    auto db = Open(path);
    ASSERT_TRUE(db) << db.error().text;
    // Surrounding spaces go and letters become capitals, while the slash of a portable call stays:
    // "Ve3/w1aw" becomes "VE3/W1AW".
    EXPECT_EQ(callsOf(**db), (std::vector<std::string>{"DL1ABC", "K1ABC", "G4XYZ", "VE3/W1AW"}));

    // Spelled out rather than taken from BackupPathFor, so a change in the naming shows up here.
    std::string bak = path + ".pre-0024_normalise_callsign.bak";
    ASSERT_TRUE(fs::exists(bak));
    {
      // Opened with OpenSQLite, because Open would run the pending migrations on the copy and
      // normalise the very calls that are to be found unchanged.
      auto copy = OpenSQLite(bak);
      ASSERT_TRUE(copy) << copy.error().text;
      EXPECT_EQ(callsOf(**copy), (std::vector<std::string>{" dl1abc", "K1ABC", "g4xyz ", "Ve3/w1aw"}));
      // The copy was taken before 0024 ran, so it records 0001 to 0023 and nothing later.
      EXPECT_EQ(appliedNames(**copy).size(), 23u);
      (*copy)->Close();
    }
    // 0024 and the migrations after it run; only 0024 is preceded by a copy.
    const std::size_t pending = builtinNames().size() - 23;
    // With 26 built-in migrations, 26 - 23 = 3 are pending. They give 3 + 2 = 5 lines: the
    // summary, the backup line and one line for each migration.
    auto lines = log.Take();
    ASSERT_EQ(lines.size(), pending + 2);
    EXPECT_EQ(lines[0], "db[" + name + "]: " + std::to_string(pending) + " migration(s) to apply");
    // The backup line comes before the line of 0024 itself, since the copy is made first. The 4 is
    // the number of calls written above.
    EXPECT_THAT(lines[1], StartsWith("db: backed up 4 QSO(s) to " + bak + " in "));
    EXPECT_THAT(lines[1], ::testing::EndsWith(" before 0024_normalise_callsign.sql"));
    EXPECT_THAT(lines[2], StartsWith("db[" + name + "]: migration 0024_normalise_callsign.sql applied in "));

    // A reopen makes no second copy and runs nothing.
    auto stamp = fs::last_write_time(bak);
    auto size = fs::file_size(bak);
    (*db)->Close();
    auto again = Open(path);
    ASSERT_TRUE(again);
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(fs::last_write_time(bak), stamp);
    EXPECT_EQ(fs::file_size(bak), size);
  }
}

TEST(Backup0024, LeavesAnExistingCopyAloneAndSkipsEmptyLogbooks) {
  struct Case {
    std::string what;
    std::vector<std::string> calls;
    bool leftover;
    bool want_copy;
  };
  // The two cases leave the backup step at different points: the first passes the contact count
  // and stops at the existing file, the second stops at the count of zero.
  const Case cases[] = {
      {"contacts, leftover copy", {" dl1abc"}, true, false},
      {"no contacts", {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string path = (dir / "logbook.db").string();
    std::string bak = path + ".pre-0024_normalise_callsign.bak";
    makeLogbookBefore0024(path, c.calls);
    // Plain text, not a database: a new copy would replace it, and a runner that tried to read the
    // old one would stumble over it.
    if (c.leftover) WriteFile(bak, "from an earlier attempt");
    LogCapture log;
    auto db = Open(path);
    ASSERT_TRUE(db) << db.error().text;
    // Skipping the copy must not hold up the migrations, so the full set is recorded in both
    // cases.
    EXPECT_EQ(appliedNames(**db).size(), builtinNames().size());
    // Lines about copies start with "db: " and the runner's other lines with "db[", so this prefix
    // is enough to show that no copy was made or attempted in vain.
    for (const auto& line : log.Take()) EXPECT_THAT(line, ::testing::Not(StartsWith("db: ")));
    if (c.leftover) {
      EXPECT_EQ(ReadFile(bak), "from an earlier attempt");
      // The contact is normalised even though the file beside it is not a copy of this logbook.
      EXPECT_EQ(callsOf(**db), std::vector<std::string>{"DL1ABC"});
    } else {
      EXPECT_FALSE(fs::exists(bak));
    }
  }
}

TEST(Backup0024, AFailedCopyIsLoggedAndTheMigrationGoesOn) {
  TempDir dir;
  // The database's name is allowed, its copy's name is too long for the file system.
  std::string name = std::string(220, 'x') + ".db";
  std::string path = (dir / name).string();
  // One contact is needed, because an empty logbook returns before a copy is tried and nothing
  // would be logged.
  makeLogbookBefore0024(path, {" dl1abc"});
  LogCapture log;
  auto db = Open(path);
  ASSERT_TRUE(db) << db.error().text;
  EXPECT_EQ(callsOf(**db), std::vector<std::string>{"DL1ABC"});
  auto lines = log.Take();
  // Again 3 + 2 = 5 lines: the warning takes the place of the "backed up" line, and the three
  // migrations follow it.
  ASSERT_EQ(lines.size(), builtinNames().size() - 23 + 2);
  // The start and end of the line are checked and the reason between them is left open, since that
  // text comes from the layers below.
  EXPECT_THAT(lines[1], StartsWith("db: could not back up before 0024_normalise_callsign.sql: "));
  EXPECT_THAT(lines[1], ::testing::EndsWith(" — continuing (the migration is atomic)"));
}

// ---- Failures -------------------------------------------------------------------

TEST(Migrate, AFailingMigrationStopsTheRunAndClosesTheHandle) {
  TempDir dir;
  std::string path = (dir / "settings.db").string();
  LogCapture log;
  // The second script creates table b before it fails, which gives the rollback something to undo.
  // The third is valid on its own, so the absence of c can only mean that the run stopped.
  auto db = OpenWith(path, setOf({{"0001_a.sql", "CREATE TABLE a (x INTEGER);"},
                                  {"0002_b.sql", "CREATE TABLE b (x INTEGER);\nINSERT INTO nowhere VALUES (1);"},
                                  {"0003_c.sql", "CREATE TABLE c (x INTEGER);"}}));
  ASSERT_FALSE(db);
  // The step and file name come from the runner, the rest is SQLite's own message.
  EXPECT_EQ(db.error().text, "apply migration 0002_b.sql: no such table: nowhere");
  // Every connection is closed: SQLite removes the -wal file with the last one.
  EXPECT_FALSE(fs::exists(path + "-wal"));

  // Opened without migrations, so the file is seen as the failed run left it.
  auto check = OpenSQLite(path);
  ASSERT_TRUE(check);
  EXPECT_EQ(appliedNames(**check), std::vector<std::string>{"0001_a.sql"});
  EXPECT_EQ(columnsOf(**check, "a"), std::vector<std::string>{"x"});
  EXPECT_TRUE(columnsOf(**check, "b").empty());  // rolled back with its migration
  EXPECT_TRUE(columnsOf(**check, "c").empty());  // never tried
  auto lines = log.Take();
  // The summary and the line for 0001. The failing migration writes no line; its error goes back
  // to the caller instead.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "db[settings.db]: 3 migration(s) to apply");
}

TEST(Migrate, ErrorsNameTheStep) {
  MigrationSource failingList;
  failingList.list = []() -> Result<std::vector<std::string>> { return Fail("permission denied"); };
  // Not reached, since listing fails first, but set so that no part of this source falls back to
  // the built-in set.
  failingList.read = [](const std::string&) -> Result<std::string> { return std::string(); };
  MigrationSource failingRead = setOf({{"0001_a.sql", ""}});
  // Replaces just the read half: the listing still offers 0001_a.sql, so the run gets as far as
  // reading it.
  failingRead.read = [](const std::string&) -> Result<std::string> { return Fail("input/output error"); };
  struct Case {
    std::string what;
    MigrationSource source;
    std::string want;
  };
  // In the "record" case the script itself succeeds and drops the table its name should go into,
  // so the insert after it fails. The rollback then brings the table back, which is why the query
  // for applied names at the end of the loop still works.
  const Case cases[] = {
      {"list", failingList, "read migrations dir: permission denied"},
      {"read", failingRead, "read migration 0001_a.sql: input/output error"},
      {"record", setOf({{"0001_a.sql", "DROP TABLE schema_migrations;"}}),
       "record migration 0001_a.sql: no such table: schema_migrations"},
      {"syntax", setOf({{"0001_a.sql", "CREATE TABLE"}}), "apply migration 0001_a.sql: incomplete input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new database, so nothing recorded in one can affect the next.
    auto db = OpenSQLiteTemp();
    ASSERT_TRUE(db);
    MigrateOptions opts;
    opts.source = c.source;
    auto s = Migrate(**db, opts);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text, c.want);
    // Nothing half-applied: the failing migration is not recorded.
    EXPECT_TRUE(appliedNames(**db).empty());
  }
}

TEST(Migrate, TakesOnlySqlFilesInByteOrderAndIgnoresUnknownNames) {
  auto db = OpenSQLiteTemp();
  ASSERT_TRUE(db);
  // Each script adds its letter here, so reading the table by rowid gives the order in which the
  // scripts ran.
  ASSERT_TRUE((*db)->ExecScript("CREATE TABLE seen (name TEXT);"));
  // The table exists before the runner starts, so its CREATE TABLE IF NOT EXISTS leaves these rows
  // in place. One name is unknown to the source, the other marks 0002_b.sql as done.
  ASSERT_TRUE((*db)->ExecScript(
      "CREATE TABLE schema_migrations (name TEXT PRIMARY KEY, applied_at TEXT NOT NULL DEFAULT '');"
      "INSERT INTO schema_migrations (name) VALUES ('0000_gone.sql'), ('0002_b.sql');"));
  MigrateOptions opts;
  opts.label = "t";
  // README.md and 0003_d.sql.orig fail the check for the ".sql" ending and 0002_b.sql is already
  // recorded, which leaves two files. 0001_a.sql still runs although a higher number was applied
  // before it: each name is looked up by itself, not against the highest one.
  opts.source = setOf({{"0010_c.sql", "INSERT INTO seen VALUES ('c');"},
                       {"0002_b.sql", "INSERT INTO seen VALUES ('b');"},
                       {"0001_a.sql", "INSERT INTO seen VALUES ('a');"},
                       {"README.md", "not SQL"},
                       {"0003_d.sql.orig", "INSERT INTO seen VALUES ('d');"}});
  LogCapture log;
  ASSERT_TRUE(Migrate(**db, opts));
  std::vector<std::string> seen;
  ASSERT_TRUE((*db)->Query("SELECT name FROM seen ORDER BY rowid", {}, [&](const Row& r) -> Status {
    seen.push_back(r.Text(0));
    return {};
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(log.Take().front(), "db[t]: 2 migration(s) to apply");
  // The unknown name keeps its row, as the runner adds names and does not remove them.
  EXPECT_EQ(appliedNames(**db), (std::vector<std::string>{"0000_gone.sql", "0001_a.sql", "0002_b.sql", "0010_c.sql"}));
}

TEST(Migrate, TransformModeSendsEveryTextThroughTheApplier) {
  // A SQLite database is enough here: the transform's presence selects the MySQL route, whatever
  // engine is behind the handle.
  auto db = OpenSQLiteTemp();
  ASSERT_TRUE(db);
  // The lambdas below capture these by reference, so they have to outlive the Migrate call.
  std::vector<std::string> transformed, applied;
  MigrateOptions opts;
  opts.label = "mysql:test";
  opts.backup_path = "";  // never a copy in this mode
  // Keeps the text as it came in, then renames t1 to t2, a change that shows later whether the
  // applier got the transformed text or the original.
  opts.transform = [&](std::string_view text) {
    transformed.emplace_back(text);
    std::string out(text);
    // The 8 is the length of "TABLE t1". A text without it, such as the schema_migrations
    // definition, is returned unchanged.
    if (auto at = out.find("TABLE t1"); at != std::string::npos) out.replace(at, 8, "TABLE t2");
    return out;
  };
  opts.apply = [&](DB& d, std::string_view text) -> Status {
    applied.emplace_back(text);
    return d.ExecScript(text);
  };
  // The first text carries the marker, but the empty backup path stops the copy. The second is cut
  // off in mid-statement, so the applier fails on it after the first has been applied and
  // recorded.
  opts.source = setOf({{"0001_a.sql", "-- karvex:rewrites-data\nCREATE TABLE t1 (x INTEGER);"},
                       {"0002_b.sql", "CREATE TABLE broken ("}});
  auto s = Migrate(**db, opts);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().text, StartsWith("apply migration 0002_b.sql: "));
  // Three texts: the schema_migrations definition, then one for each of the two files.
  ASSERT_EQ(transformed.size(), 3u);
  EXPECT_THAT(transformed[0], HasSubstr("CREATE TABLE IF NOT EXISTS schema_migrations"));
  // Two texts, not three: the schema_migrations definition is run directly by the runner and does
  // not go through the applier. The second is listed because it is noted before it fails.
  EXPECT_THAT(applied, ElementsAre("-- karvex:rewrites-data\nCREATE TABLE t2 (x INTEGER);", "CREATE TABLE broken ("));
  EXPECT_EQ(appliedNames(**db), std::vector<std::string>{"0001_a.sql"});
  // Table t2 appears in no source text, so its presence proves the transformed script was the one
  // that ran.
  EXPECT_EQ(columnsOf(**db, "t2"), std::vector<std::string>{"x"});
}

// ---- Helpers ------------------------------------------------------------------

TEST(FormatDuration, RoundsToTheMillisecond) {
  using namespace std::chrono;
  struct Case {
    nanoseconds d;
    std::string want;
  };
  // Half a millisecond is added before cutting off: 400us becomes 900us and gives "0s", 500us
  // becomes 1000us and gives "1ms", and 12.499ms becomes 12.999ms and stays "12ms". In "1m2.005s"
  // the zeros before the 5 are kept, while "3.04s" loses the one at its end.
  const Case cases[] = {
      {0ns, "0s"},           {400us, "0s"},          {500us, "1ms"},       {12ms, "12ms"},
      {12ms + 499us, "12ms"}, {999ms, "999ms"},       {1s, "1s"},           {1234ms, "1.234s"},
      {1500ms, "1.5s"},      {62s + 5ms, "1m2.005s"}, {2min, "2m0s"},       {1h, "1h0m0s"},
      {1h + 2min + 3s + 40ms, "1h2m3.04s"},
  };
  // On a failure the count of nanoseconds tells which case it was.
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

TEST(BackupPathFor, AppendsPreNameAndBak) {
  // The directory need not exist, since the name is built from the two strings without touching
  // the disk.
  EXPECT_EQ(BackupPathFor("/d/logbook.db", "0024_normalise_callsign.sql"),
            "/d/logbook.db.pre-0024_normalise_callsign.bak");
}

}  // namespace
}  // namespace karvex::db
