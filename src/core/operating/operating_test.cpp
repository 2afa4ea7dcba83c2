// The operating tree on a migrated scratch database with two profiles.
#include "core/operating/operating.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/migrate.h"

namespace karvex::operating {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using Json = nlohmann::json;

// Each test builds its own Tree, so rows don't carry over between tests. db is the same handle the
// Repo uses, which lets a test read or drop the tables without going through the Repo.
struct Tree {
  std::shared_ptr<db::DB> db;
  std::unique_ptr<Repo> repo;
  std::int64_t home = 0;
  std::int64_t portable = 0;

  // EXPECT_ is used here and in the helpers below because ASSERT_ leaves by a plain return, which
  // does not compile in a constructor or in a function that returns a value.
  Tree() {
    auto opened = db::OpenSQLiteTemp();
    EXPECT_TRUE(opened) << opened.error().text;
    db = *opened;
    EXPECT_TRUE(db::Migrate(*db, {}));
    repo = std::make_unique<Repo>(db);
    home = profile("Home");
    portable = profile("Portable");
  }

  std::int64_t profile(const std::string& name) {
    auto r = db->Exec("INSERT INTO station_profiles (name) VALUES (?)", {name});
    EXPECT_TRUE(r);
    return r ? r->last_insert_id : 0;
  }

  // Id 0 makes SaveStation insert and write the new id into s, so the returned station can serve
  // as a parent or be saved again as an update.
  Station station(std::int64_t profile_id, const std::string& name, std::optional<double> pwr = {}, int sort = 0) {
    Station s{0, profile_id, name, pwr, sort, {}};
    auto saved = repo->SaveStation(s);
    EXPECT_TRUE(saved) << saved.error().text;
    return s;
  }

  // The returned antenna has its new id but the bands as the caller spelt them; the trimmed,
  // lower-case names exist only in the rows.
  Antenna antenna(std::int64_t station_id, const std::string& name, std::vector<AntennaBand> bands, int sort = 0) {
    Antenna a{0, station_id, name, sort, std::move(bands)};
    auto saved = repo->SaveAntenna(a);
    EXPECT_TRUE(saved) << saved.error().text;
    return a;
  }

  // Counts across all profiles. The table name is joined into the text because SQL parameters can
  // stand for values only.
  std::int64_t count(const std::string& table) { return db->QueryRow("SELECT COUNT(*) FROM " + table)->Int(0); }

  // "antenna:band*" for every band row of a profile (star: default), sorted.
  std::vector<std::string> bandRows(std::int64_t profile_id) {
    std::vector<std::string> out;
    (void)db->Query(
        "SELECT a.name, b.band, b.is_default FROM operating_antenna_bands b "
        "JOIN operating_antennas a ON a.id = b.antenna_id JOIN operating_stations s ON s.id = a.station_id "
        "WHERE s.profile_id = ? ORDER BY a.name, b.band",
        {profile_id}, [&](const db::Row& r) -> Status {
          out.push_back(r.Text(0) + ":" + r.Text(1) + (r.Int(2) ? "*" : ""));
          return {};
        });
    return out;
  }
};

std::vector<std::string> bandNames(const Antenna& a) {
  std::vector<std::string> out;
  for (const auto& b : a.bands) out.push_back(b.band + (b.is_default ? "*" : ""));
  return out;
}

TEST(OperatingTree, ListsStationsAntennasAndBandsInTheirOrders) {
  Tree t;
  // The first station saved has the higher sort_order, and so has the first antenna of IC-7300;
  // listing by id alone would give both pairs the wrong way round.
  Station ic = t.station(t.home, "IC-7300", 100, 1);
  Station ft = t.station(t.home, "FT-817", {}, 0);
  t.antenna(ic.id, "Vertical", {{"20m", false}}, 2);
  t.antenna(ic.id, "Dipole", {{"2m", false}, {"160m", true}, {"10m", false}, {"20m", true}}, 1);
  t.antenna(ft.id, "Whip", {}, 0);

  auto tree = t.repo->ListTree(t.home);
  ASSERT_TRUE(tree) << tree.error().text;
  ASSERT_EQ(tree->size(), 2u);
  EXPECT_EQ((*tree)[0].name, "FT-817");
  EXPECT_FALSE((*tree)[0].tx_pwr);
  EXPECT_EQ((*tree)[1].name, "IC-7300");
  EXPECT_EQ((*tree)[1].tx_pwr, 100.0);
  ASSERT_EQ((*tree)[1].antennas.size(), 2u);
  EXPECT_EQ((*tree)[1].antennas[0].name, "Dipole");
  EXPECT_EQ((*tree)[1].antennas[1].name, "Vertical");
  // Bands in text order of their names, not in the order they were given.
  EXPECT_THAT(bandNames((*tree)[1].antennas[0]), ElementsAre("10m", "160m*", "20m*", "2m"));

  // The page form: no power, no antennas and null bands are shown as such.
  Json j = *tree;
  EXPECT_FALSE(j[0].contains("tx_pwr"));
  EXPECT_EQ(j[0]["antennas"][0]["bands"], nullptr);
  EXPECT_EQ(j[1]["tx_pwr"], 100.0);
  Station empty{0, t.home, "Bare", {}, 0, {}};
  EXPECT_FALSE(Json(empty).contains("antennas"));

  auto other = t.repo->ListTree(t.portable);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
}

TEST(OperatingTree, AProfileWithoutStationsAsksNothingMore) {
  Tree t;
  // Without the antenna and band tables any further query would fail.
  ASSERT_TRUE(t.db->ExecScript("DROP TABLE operating_antenna_bands; DROP TABLE operating_antennas;"));
  auto tree = t.repo->ListTree(t.home);
  ASSERT_TRUE(tree) << tree.error().text;
  EXPECT_TRUE(tree->empty());
  // The same holds for a blank band's default.
  auto blank = t.repo->BandDefault(t.home, "  ");
  ASSERT_TRUE(blank);
  EXPECT_FALSE(*blank);
  // Whereas a real question reaches the database and reports its failure.
  t.station(t.home, "IC-7300");
  // The station query still succeeds; the prefix shows that it is the second query that fails on a
  // dropped table.
  auto broken = t.repo->ListTree(t.home);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().text, StartsWith("list antennas: "));
}

TEST(OperatingTree, Stations) {
  Tree t;
  Station s{0, t.home, "", {}, 0, {}};
  s.name = "   ";
  EXPECT_EQ(t.repo->SaveStation(s).error().text, "station name required");
  EXPECT_EQ(t.count("operating_stations"), 0);

  // Stored untrimmed; an update never moves the station to another profile.
  Station ic = t.station(t.home, " IC-7300 ", 50);
  ic.name = "IC-705";
  ic.tx_pwr.reset();
  // SaveStation leaves this value in ic but doesn't write it, so the station must still turn up
  // under home below.
  ic.profile_id = t.portable;
  ic.sort_order = 4;
  ASSERT_TRUE(t.repo->SaveStation(ic));
  auto tree = t.repo->ListTree(t.home);
  ASSERT_EQ(tree->size(), 1u);
  EXPECT_EQ((*tree)[0].name, "IC-705");
  EXPECT_FALSE((*tree)[0].tx_pwr);
  EXPECT_EQ((*tree)[0].sort_order, 4);

  Station ghost{9999, t.home, "Ghost", {}, 0, {}};
  EXPECT_TRUE(t.repo->SaveStation(ghost));  // no row: no error
  EXPECT_TRUE(t.repo->DeleteStation(9999));

  // With id 0 this is an insert, and the database refuses it since no profile 9999 exists.
  Station orphan{0, 9999, "Orphan", {}, 0, {}};
  auto r = t.repo->SaveStation(orphan);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text, StartsWith("insert station: "));

  // Deleting a station takes its antennas and their bands.
  t.antenna(ic.id, "Dipole", {{"20m", true}});
  ASSERT_TRUE(t.repo->DeleteStation(ic.id));
  EXPECT_EQ(t.count("operating_antennas"), 0);
  EXPECT_EQ(t.count("operating_antenna_bands"), 0);
}

TEST(OperatingTree, AntennaBandsAreNormalisedAndReplacedAsAWhole) {
  Tree t;
  Station ic = t.station(t.home, "IC-7300");
  // Three entries give two rows: "20M " becomes "20m", " 40m" becomes "40m", and the blank one is
  // skipped.
  Antenna a = t.antenna(ic.id, "Dipole", {{"20M ", true}, {" 40m", false}, {"  ", false}});
  EXPECT_THAT(t.bandRows(t.home), ElementsAre("Dipole:20m*", "Dipole:40m"));

  // a already carries its id, so this is an update; the 20m and 40m rows go, and the default mark
  // of 20m goes with them.
  a.bands = {{"15m", false}};
  ASSERT_TRUE(t.repo->SaveAntenna(a));
  EXPECT_THAT(t.bandRows(t.home), ElementsAre("Dipole:15m"));

  Antenna blank = a;
  blank.name = " \t";
  EXPECT_EQ(t.repo->SaveAntenna(blank).error().text, "antenna name required");
}

TEST(OperatingTree, FailedAntennaSavesChangeNothing) {
  Tree t;
  Station ic = t.station(t.home, "IC-7300");
  Antenna a = t.antenna(ic.id, "Dipole", {{"20m", true}, {"40m", false}});

  struct Case {
    std::string what;
    Antenna antenna;
    std::string want_prefix;
  };
  // Both entries normalise to "10m", so the second insert fails. By then the rename, the removal
  // of the old bands and the first 10m row have run in the transaction and must all be undone.
  Antenna twice = a;
  twice.name = "Renamed";
  twice.bands = {{"10m", false}, {" 10M", true}};
  // The update itself passes, as it doesn't write station_id; the profile lookup that follows
  // finds no station 9999.
  Antenna noStation = a;
  noStation.name = "Renamed";
  noStation.station_id = 9999;
  Antenna newUnderNoStation{0, 9999, "Lost", 0, {}};
  // Updating row 8888 changes nothing and raises no error. The station lookup succeeds as well, so
  // the failure comes when a band is inserted for an antenna that doesn't exist.
  Antenna updateOfNoRow{8888, ic.id, "Ghost", 0, {{"20m", false}}};
  const Case cases[] = {
      {"a band listed twice", twice, "insert band: "},
      {"an existing antenna under no station", noStation, "lookup profile id: "},
      {"a new antenna under no station", newUnderNoStation, "insert antenna: "},
      {"an update of no row with bands", updateOfNoRow, "insert band: "},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    std::int64_t idBefore = c.antenna.id;
    auto r = t.repo->SaveAntenna(c.antenna);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().text, StartsWith(c.want_prefix));
    EXPECT_EQ(c.antenna.id, idBefore);
    // Each entry starts with the antenna's name, so a surviving "Renamed" would show up here as
    // well.
    EXPECT_THAT(t.bandRows(t.home), ElementsAre("Dipole:20m*", "Dipole:40m"));
    EXPECT_EQ(t.count("operating_antennas"), 1);
  }
}

TEST(OperatingTree, ABandDefaultMovesWithinOneProfileOnly) {
  Tree t;
  Station homeRig = t.station(t.home, "IC-7300", 100);
  Station homeQrp = t.station(t.home, "FT-817");
  Station portRig = t.station(t.portable, "IC-705", 10);
  Antenna a = t.antenna(homeRig.id, "A", {{"20m", true}, {"40m", true}});
  // P is the default for the same band in the other profile, and must keep its mark when B takes
  // 20m over at home.
  t.antenna(portRig.id, "P", {{"20m", true}});

  auto before = t.repo->BandDefault(t.home, " 20M");
  ASSERT_TRUE(before);
  ASSERT_TRUE(*before);
  // The extra parentheses keep the commas inside the braces from being read as macro argument
  // separators.
  EXPECT_EQ(**before, (BandDefault{homeRig.id, "IC-7300", a.id, "A", 100.0}));

  // Saving B takes 20m from A in the same transaction; A's 40m is a different band and keeps its
  // star.
  Antenna b = t.antenna(homeQrp.id, "B", {{"20m", true}});
  EXPECT_THAT(t.bandRows(t.home), ElementsAre("A:20m", "A:40m*", "B:20m*"));
  EXPECT_THAT(t.bandRows(t.portable), ElementsAre("P:20m*"));

  auto after = t.repo->BandDefault(t.home, "20m");
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->antenna_name, "B");
  // The power comes from the antenna's station: for B that is FT-817, saved without one, so the
  // 100 of IC-7300 must not linger.
  EXPECT_FALSE((*after)->tx_pwr);
  Json j = **after;
  EXPECT_FALSE(j.contains("tx_pwr"));
  EXPECT_EQ(j,
            Json::parse(fmt::format(R"({{"station_id":{},"station_name":"FT-817","antenna_id":{},"antenna_name":"B"}})",
                                    homeQrp.id, b.id)));

  auto portable = t.repo->BandDefault(t.portable, "20m");
  ASSERT_TRUE(portable && *portable);
  EXPECT_EQ((*portable)->antenna_name, "P");
  EXPECT_EQ((*portable)->tx_pwr, 10.0);

  auto none = t.repo->BandDefault(t.home, "6m");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(OperatingTree, DeletingAnAntennaOrTheProfileTakesWhatHangsFromIt) {
  Tree t;
  Station s = t.station(t.home, "IC-7300");
  Antenna a = t.antenna(s.id, "A", {{"20m", true}});
  t.antenna(s.id, "B", {{"40m", true}});
  ASSERT_TRUE(t.repo->DeleteAntenna(a.id));
  ASSERT_TRUE(t.repo->DeleteAntenna(9999));
  EXPECT_THAT(t.bandRows(t.home), ElementsAre("B:40m*"));

  // Repo has no call for profiles, so the row is deleted directly. The schema then has to carry
  // the deletion through stations, antennas and bands.
  ASSERT_TRUE(t.db->Exec("DELETE FROM station_profiles WHERE id = ?", {t.home}));
  EXPECT_EQ(t.count("operating_stations"), 0);
  EXPECT_EQ(t.count("operating_antennas"), 0);
  EXPECT_EQ(t.count("operating_antenna_bands"), 0);
}

TEST(OperatingTree, CopyProfileReproducesTheTreeWithNewIds) {
  Tree t;
  // sort_order puts FT-817 (1) ahead of IC-7300 (2), so index 1 is IC-7300 in both listings
  // compared below.
  Station s1 = t.station(t.home, "IC-7300", 100, 2);
  Station s2 = t.station(t.home, "FT-817", {}, 1);
  t.antenna(s1.id, "Dipole", {{"20m", true}, {"40m", false}}, 3);
  t.antenna(s1.id, "Vertical", {{"10m", true}}, 1);
  t.antenna(s2.id, "Whip", {{"2m", true}, {"70cm", false}}, 0);
  std::int64_t target = t.profile("Copy");

  ASSERT_TRUE(t.repo->CopyProfile(t.home, target));
  auto source = t.repo->ListTree(t.home);
  auto copy = t.repo->ListTree(target);
  ASSERT_TRUE(source && copy);
  // Same shape, names, powers, sort orders and flags; new ids throughout.
  auto shape = [](std::vector<Station> tree) {
    // Clears ids in the by-value parameter only, so source and copy keep theirs for the id checks
    // further down. Names, powers, order and flags remain to be compared.
    for (auto& s : tree) {
      s.id = s.profile_id = 0;
      for (auto& a : s.antennas) a.id = a.station_id = 0;
    }
    return Json(tree);
  };
  EXPECT_EQ(shape(*copy), shape(*source));
  EXPECT_EQ(copy->size(), 2u);
  for (std::size_t i = 0; i < copy->size(); ++i) {
    EXPECT_NE((*copy)[i].id, (*source)[i].id);
    EXPECT_EQ((*copy)[i].profile_id, target);
    for (std::size_t k = 0; k < (*copy)[i].antennas.size(); ++k) {
      EXPECT_NE((*copy)[i].antennas[k].id, (*source)[i].antennas[k].id);
    }
  }
  // The copy's defaults answer for the copy's profile.
  auto d = t.repo->BandDefault(target, "20m");
  ASSERT_TRUE(d && *d);
  EXPECT_EQ((*d)->station_id, (*copy)[1].id);

  // A target that is no profile: nothing is left half copied.
  auto bad = t.repo->CopyProfile(t.home, 9999);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text, StartsWith("copy station: "));
  // Two stations from home and two from the first copy; a leftover of the failed copy would make
  // it five.
  EXPECT_EQ(t.count("operating_stations"), 4);
}

TEST(OperatingTree, PageInput) {
  Station s = Json::parse(R"({"id":0,"profile_id":0,"name":"New rig","sort_order":2,"tx_pwr":null})").get<Station>();
  EXPECT_EQ(s.name, "New rig");
  EXPECT_EQ(s.sort_order, 2);
  EXPECT_FALSE(s.tx_pwr);
  Antenna a = Json::parse(R"({"id":5,"station_id":3,"name":"A","bands":[{"band":"20m","is_default":true}]})")
                  .get<Antenna>();
  EXPECT_THAT(a.bands, ElementsAre(AntennaBand{"20m", true}));
  // Wrong types aren't converted: a number for a name and a string for the list both throw.
  EXPECT_THROW(Json::parse(R"({"name": 3})").get<Station>(), Json::exception);
  EXPECT_THROW(Json::parse(R"({"bands": "20m"})").get<Antenna>(), Json::exception);
}

}  // namespace
}  // namespace karvex::operating
