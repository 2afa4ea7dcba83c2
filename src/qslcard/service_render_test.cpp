// The values of a card: the active profile on a scratch settings database
// with its operating tree, the small country file of the tests, and one
// contact.
#include <fstream>

#include <date/date.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/migrate.h"
#include "refdata/dxcc/testdata.h"
#include "qslcard/service.h"

namespace karvex::qslcard {
namespace {

using ::testing::HasSubstr;

// The lambdas given to Service capture this, so a Station must stay where it was built; after a
// move the service would go on reading the old object. withCountryFile and withProfiles are read
// at call time, which lets a test flip them after construction. Changes to me reach the database
// only when it is saved, so a test sets its fields before activate().
struct Station {
  std::shared_ptr<db::DB> db;
  std::shared_ptr<profile::Repo> profiles;
  std::shared_ptr<operating::Repo> operating;
  std::shared_ptr<const dxcc::DB> cty;
  bool withCountryFile = true;
  bool withProfiles = true;
  std::unique_ptr<Service> service;
  profile::Profile me;

  Station() {
    auto opened = db::OpenSQLiteTemp();
    EXPECT_TRUE(opened) << opened.error().text;
    db = *opened;
    EXPECT_TRUE(db::Migrate(*db, {}));
    profiles = std::make_shared<profile::Repo>(db);
    operating = std::make_shared<operating::Repo>(db);
    std::ifstream in(dxcc::testdata::TestCtyDat());
    auto loaded = dxcc::Load(in);
    EXPECT_TRUE(loaded) << loaded.error().text;
    // EXPECT_TRUE does not stop the constructor, so a failed load leaves cty null and the lookup
    // then answers nullopt, just as it does with withCountryFile off.
    cty = loaded.value_or(nullptr);
    service = std::make_unique<Service>(Service::Deps{
        .dataDir = [] { return std::string("/tmp"); },
        .now = {},
        .profiles = [this] { return withProfiles ? profiles : nullptr; },
        .operating = [this] { return operating; },
        .lookup = [this](std::string_view call) -> std::optional<dxcc::Match> {
          if (!withCountryFile || !cty) return std::nullopt;
          return cty->Lookup(call);
        },
    });
    me.name = "Home";
    me.callsign = "DL1ABC";
    me.op_name = "Anna";
    me.my_grid = "JO62qm";
  }

  // Save comes first, since SetActive refers to the stored profile by me.id. A failing ASSERT_TRUE
  // returns from this helper alone, and the calling test carries on.
  void activate() {
    ASSERT_TRUE(profiles->Save(me));
    ASSERT_TRUE(profiles->SetActive(me.id));
  }

  // A station with one antenna, the default of the given bands.
  void defaultFor(const std::string& station, const std::string& antenna, std::vector<std::string> bands) {
    // activate() must have run before, because me.id ties the station to its profile. In the same
    // way s.id is read for the antenna only after SaveStation.
    operating::Station s;
    s.profile_id = me.id;
    s.name = station;
    ASSERT_TRUE(operating->SaveStation(s));
    operating::Antenna a;
    a.station_id = s.id;
    a.name = antenna;
    for (auto& b : bands) a.bands.push_back({b, true});
    ASSERT_TRUE(operating->SaveAntenna(a));
  }
};

// The offset is parsed by %Ez and taken off, so 23:30 at -02:00 is held as 01:30 UTC on the
// following day, 18 May. The frequency and my_rig stay unset, and tests below depend on both gaps.
qso::QSO contact() {
  qso::QSO q;
  q.callsign = "K1XYZ";
  std::istringstream in("2026-05-17T23:30:00-02:00");
  date::sys_seconds t;
  in >> date::parse("%FT%T%Ez", t);
  q.qso_date = std::chrono::time_point_cast<std::chrono::microseconds>(t);
  q.band = "40m";
  q.mode = "SSB";
  q.rst_sent = "59";
  q.name = "Bob";
  q.qsl_msg = "Tnx!";
  return q;
}

TEST(CardValues, ProfileFailures) {
  Station s;
  s.withProfiles = false;
  auto none = s.service->qslProfileInfo();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "db not initialized");
  s.withProfiles = true;
  // The profile repository is back, but activate() was not called, so the failure is now the
  // missing active profile. Only the start of the message is fixed.
  auto inactive = s.service->qslVars(contact());
  ASSERT_FALSE(inactive);
  EXPECT_THAT(inactive.error().text, ::testing::StartsWith("no active profile: "));
  // These two calls have no error to return: without an active profile they give a pair of empty
  // strings.
  EXPECT_EQ(s.service->qslCountryInfo(), (std::pair<std::string, std::string>{}));
  EXPECT_EQ(s.service->qslRigAntenna(contact()), (std::pair<std::string, std::string>{}));
}

// A zone of 0 counts as not set, like nullopt. The two zones are decided separately: with CQ 15
// and no ITU zone the card shows 15 from the profile and 28 from the country file. Where neither
// source knows a zone, the key is still in the map with an empty value, as at() would throw
// otherwise.
TEST(CardValues, ZonesComeFromTheCountryFileWhenTheProfileHasNone) {
  struct Case {
    const char* call;
    std::optional<int> cq, itu;
    bool countryFile;
    const char* wantCQ;
    const char* wantITU;
  } cases[] = {
      {"DL1ABC", std::nullopt, std::nullopt, true, "14", "28"},
      {"DL1ABC", 0, 0, true, "14", "28"},
      {"DL1ABC", 15, std::nullopt, true, "15", "28"},
      {"DL1ABC", std::nullopt, std::nullopt, false, "", ""},
      {"QQ1QQ", std::nullopt, std::nullopt, true, "", ""},
  };
  for (const auto& c : cases) {
    // A new Station per case gives it its own database, so no profile is left over from the case
    // before.
    Station s;
    s.me.callsign = c.call;
    s.me.my_cq_zone = c.cq;
    s.me.my_itu_zone = c.itu;
    s.withCountryFile = c.countryFile;
    s.activate();
    auto v = s.service->qslVars(contact());
    ASSERT_TRUE(v) << v.error().text;
    EXPECT_EQ(v->vars.at("profile.cq_zone"), c.wantCQ) << c.call << " " << c.countryFile;
    EXPECT_EQ(v->vars.at("profile.itu_zone"), c.wantITU) << c.call << " " << c.countryFile;
  }
}

TEST(CardValues, RigAndAntennaFromTheBandDefaults) {
  Station s;
  s.activate();
  s.defaultFor("IC-7300", "EFHW 40", {"40m"});
  s.defaultFor("FT-991", "Vertical", {"10m"});
  auto info = s.service->qslProfileInfo();
  ASSERT_TRUE(info) << info.error().text;
  EXPECT_EQ(info->rig, "IC-7300") << "20 m has no default, 40 m has";
  EXPECT_EQ(info->antenna, "EFHW 40");

  // Once a 20 m default exists it goes ahead of the 40 m one, for a contact without a band and for
  // the profile's own values alike.
  s.defaultFor("K3", "Dipole", {"20m"});
  qso::QSO q = contact();
  q.band.clear();
  auto v = s.service->qslVars(q);
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_EQ(v->vars.at("qso.my_rig"), "K3") << "a contact without band takes the 20 m default";
  EXPECT_EQ(v->vars.at("qso.my_antenna"), "Dipole");
  EXPECT_EQ(v->vars.at("profile.rig"), "K3");

  // Rig and antenna are filled independently: the contact's own rig is kept, while the antenna
  // still comes from the 10 m default.
  q.band = "10m";
  q.my_rig = "Own rig";
  EXPECT_EQ(s.service->qslRigAntenna(q), (std::pair<std::string, std::string>{"Own rig", "Vertical"}));
  // A contact that names a band without a default gets empty strings; the fallback to 20 m or 40 m
  // does not apply to it.
  q.band = "6m";
  q.my_rig.clear();
  EXPECT_EQ(s.service->qslRigAntenna(q), (std::pair<std::string, std::string>{"", ""}));

  // A rig in the profile replaces only the rig of the band default, so the antenna remains the
  // Dipole of 20 m.
  s.me.my_rig = "Profile rig";
  ASSERT_TRUE(s.profiles->Save(s.me));
  info = s.service->qslProfileInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->rig, "Profile rig");
  EXPECT_EQ(info->antenna, "Dipole");
}

TEST(CardValues, ContactValuesInUTC) {
  Station s;
  s.activate();
  qso::QSO q = contact();
  auto v = s.service->qslVars(q);
  ASSERT_TRUE(v) << v.error().text;
  const Vars& m = v->vars;
  // 23:30 at -02:00 is 01:30 UTC, so both the date and the time differ from the local ones.
  EXPECT_EQ(m.at("qso.qso_date"), "2026-05-18");
  EXPECT_EQ(m.at("qso.time_on"), "01:30");
  EXPECT_EQ(m.at("qso.callsign"), "K1XYZ");
  EXPECT_EQ(m.at("qso.name"), "Bob");
  EXPECT_EQ(m.at("qso.qsl_msg"), "Tnx!");
  EXPECT_EQ(m.at("profile.operator_name"), "Anna");
  EXPECT_EQ(m.at("profile.grid"), "JO62qm");
  EXPECT_FALSE(m.contains("qso.freq")) << "no frequency, no key";

  // Hertz become MHz with exactly three decimals: 144300000 keeps its zeros as 144.300, 7074123
  // drops the last 123 Hz, and 3573500, halfway between two values, goes up to 3.574.
  struct Freq {
    std::int64_t hz;
    const char* want;
  } freqs[] = {{14074000, "14.074 MHz"}, {144300000, "144.300 MHz"}, {7074123, "7.074 MHz"}, {3573500, "3.574 MHz"}};
  for (const auto& f : freqs) {
    q.freq_hz = f.hz;
    auto fv = s.service->qslVars(q);
    ASSERT_TRUE(fv);
    EXPECT_EQ(fv->vars.at("qso.freq"), f.want) << f.hz;
  }
}

// The entity number outranks the callsign: DL1ABC with 223 is England, not Germany. A country name
// in the profile replaces only the name, and the flag still follows the entity. An unknown number
// such as 999 does not fall back to the country file, although that file knows DL1ABC.
TEST(CardValues, CountryAndFlagOfTheOwnStation) {
  struct Case {
    const char* what;
    const char* call;
    std::optional<int> dxcc;
    const char* country;
    bool countryFile;
    const char* wantName;
    const char* wantFlag;
  } cases[] = {
      {"number and no name: the table's name", "DL1ABC", 223, "", true, "England", "gb-eng"},
      {"number and a name of its own", "DL1ABC", 291, "USA", true, "USA", "us"},
      {"no number: the country file", "DL1ABC", std::nullopt, "", true, "Fed. Rep. of Germany", "de"},
      {"no number, own name wins", "IT9ABC", std::nullopt, "Sicilia", true, "Sicilia", "it"},
      {"an entity without a flag", "KG4AB", std::nullopt, "", true, "Guantanamo Bay", ""},
      {"a callsign the country file does not know", "QQ1AA", std::nullopt, "Home", true, "Home", ""},
      {"no country file", "DL1ABC", std::nullopt, "Deutschland", false, "Deutschland", ""},
      {"a number without a flag", "DL1ABC", 999, "", true, "", ""},
  };
  for (const auto& c : cases) {
    Station s;
    s.me.callsign = c.call;
    s.me.my_dxcc = c.dxcc;
    s.me.my_country = c.country;
    s.withCountryFile = c.countryFile;
    s.activate();
    auto [name, flag] = s.service->qslCountryInfo();
    EXPECT_EQ(name, c.wantName) << c.what;
    EXPECT_EQ(flag, c.wantFlag) << c.what;
  }
}

// Entity 223 on a German callsign shows that the "auto" flag and label take the resolved country
// and not the one of the prefix.
TEST(CardValues, AFilledCardEndToEnd) {
  Station s;
  s.me.my_dxcc = 223;
  s.activate();
  auto tmpl = Parse(R"({"schema":1,"card":{"w":1654,"h":1063,"dpi":300,"bleed_px":35},
    "hero":{"photo":"img_1.jpg","crop":{"x":0,"y":0,"w":10,"h":10}},
    "elements":[{"type":"callsign","x":1,"y":1,"text":"{profile.callsign}","font":"Rye","size":9,"style_preset":"flat_modern"},
                {"type":"country","x":1,"y":1,"size":9,"flag":"auto","label":"auto"}],
    "qso_box":{"enabled":true,"x":1,"y":1,"w":9,"h":9,"bg":"#fff","bg_opacity":1,"radius":0,
               "title":"{qso.callsign} on {qso.band}","fields":["qso_date","freq"],"footer":""}})");
  ASSERT_TRUE(tmpl) << tmpl.error().text;
  auto v = s.service->qslVars(contact());
  ASSERT_TRUE(v);
  RenderModel m = Resolve(*tmpl, v->vars, v->country, v->flag);
  auto json = encodeRenderModel(m);
  ASSERT_TRUE(json) << json.error().text;
  EXPECT_THAT(*json, HasSubstr(R"("text":"DL1ABC")"));
  EXPECT_THAT(*json, HasSubstr(R"("flag":"gb-eng","label":"England")"));
  EXPECT_THAT(*json, HasSubstr(R"("title":"K1XYZ on 40m")"));
  // The contact has no frequency, so a listed field without a value is sent as an empty string.
  // The keys come out sorted, not in the order of the template's fields list.
  EXPECT_THAT(*json, HasSubstr(R"("qso_fields":{"freq":"","qso_date":"2026-05-18"}})"));
}

}  // namespace
}  // namespace karvex::qslcard
