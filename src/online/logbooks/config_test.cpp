/*
 * These tests pin down how a logbook entry is cleaned, judged and exchanged. Entries are filled as
 * a user might type them and passed through Normalised, and the cleaned copies go to Armed and
 * MissingFields, which expect normalised input. The rest checks the JSON form of the whole record
 * and the service names. The tests share no state, so each one stands alone.
 */
#include "online/logbooks/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace karvex::extsvc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every text field gets blanks around it, so a field left out of the trimming shows up here.
TEST(Normalised, CleansEveryFieldByItsRule) {
  ServiceConfig c;
  c.api_key = "  key\t";
  c.url = " https://log.example/ ";
  c.station_id = " 4 ";
  c.email = " op@example.org ";
  c.username = " op ";
  // The two passwords are the exception to trimming: " pw " and a key password of two blanks must
  // come back unchanged.
  c.password = " pw ";
  c.key_password = "  ";
  c.callsign = " w1aw/p ";
  c.force_station_callsign = " w1aw ";
  c.code = " c0de ";
  c.qth_nickname = " home ";
  c.tqsl_path = " /usr/bin/tqsl ";
  c.station_location = " Home ";
  // " n " is trimmed and upper-cased to "N", the later "n" is then a duplicate, and "Y" is no
  // known flag, which leaves "N", "R".
  c.upload_flags = {" n ", "R", "n", "Y"};
  // The capital letter makes this an unknown mode, so it falls back to "immediate".
  c.upload_mode = "Delayed";

  ServiceConfig n = c.Normalised();
  EXPECT_EQ(n.api_key, "key");
  EXPECT_EQ(n.url, "https://log.example/");
  EXPECT_EQ(n.station_id, "4");
  EXPECT_EQ(n.email, "op@example.org");
  EXPECT_EQ(n.username, "op");
  EXPECT_EQ(n.password, " pw ");
  EXPECT_EQ(n.key_password, "  ");
  EXPECT_EQ(n.callsign, "W1AW/P");
  EXPECT_EQ(n.force_station_callsign, "W1AW");
  EXPECT_EQ(n.code, "c0de");
  EXPECT_EQ(n.qth_nickname, "home");
  EXPECT_EQ(n.tqsl_path, "/usr/bin/tqsl");
  EXPECT_EQ(n.station_location, "Home");
  EXPECT_THAT(n.upload_flags, ElementsAre("N", "R"));
  EXPECT_EQ(n.upload_mode, "immediate");
  EXPECT_EQ(c.callsign, " w1aw/p ") << "the entry itself is left as typed";
}

TEST(Normalised, ModesAndFlags) {
  struct Case {
    std::string mode;
    std::string want;
  };
  // Modes are matched exactly, without trimming or case folding, unlike the flags below.
  for (const auto& [mode, want] : std::vector<Case>{{"delayed", "delayed"},
                                                    {"on_close", "on_close"},
                                                    {"immediate", "immediate"},
                                                    {"Delayed", "immediate"},
                                                    {" delayed ", "immediate"},
                                                    {"ON_CLOSE", "immediate"},
                                                    {"", "immediate"}}) {
    EXPECT_EQ(NormaliseMode(mode), want) << '"' << mode << '"';
  }
  EXPECT_THAT(NormaliseFlags({"Y", "x", ""}), IsEmpty());
  // The order of first appearance counts, not the alphabet: " r" gives "R", "R " repeats it, and
  // "n" follows as "N".
  EXPECT_THAT(NormaliseFlags({" r", "R ", "n"}), ElementsAre("R", "N"));
}

TEST(Armed, RequiredFieldsPerService) {
  // Builds an entry with automatic upload on, lets the case fill in its fields, and normalises it,
  // because Armed does no cleaning itself. A key of three blanks is therefore empty by the time it
  // is judged.
  auto on = [](auto fill) {
    ServiceConfig c;
    c.auto_upload = true;
    fill(c);
    return c.Normalised();
  };
  struct Case {
    std::string name;
    Service service;
    ServiceConfig config;
    bool armed;
  };
  // The first and last cases are used again below by position, so new ones belong between them.
  std::vector<Case> cases = {
      {"qrz key", Service::QRZ, on([](auto& c) { c.api_key = "k"; }), true},
      {"qrz key of blanks", Service::QRZ, on([](auto& c) { c.api_key = "   "; }), false},
      {"clublog without callsign", Service::Clublog, on([](auto& c) { c.email = "a@b"; c.password = "p"; }), true},
      {"clublog one-blank password", Service::Clublog, on([](auto& c) { c.email = "a@b"; c.password = " "; }), true},
      {"clublog no password", Service::Clublog, on([](auto& c) { c.email = "a@b"; }), false},
      {"lotw", Service::LoTW, on([](auto& c) { c.tqsl_path = "/t"; c.station_location = "Home"; }), true},
      {"lotw no location", Service::LoTW, on([](auto& c) { c.tqsl_path = "/t"; }), false},
      {"hrdlog", Service::HRDLog, on([](auto& c) { c.callsign = "w1aw"; c.code = "c"; }), true},
      {"hrdlog no code", Service::HRDLog, on([](auto& c) { c.callsign = "w1aw"; }), false},
      {"eqsl", Service::EQSL, on([](auto& c) { c.username = "W1AW"; c.password = "p"; }), true},
      {"cloudlog", Service::Cloudlog, on([](auto& c) { c.url = "u"; c.api_key = "k"; c.station_id = "1"; }), true},
      {"cloudlog no station", Service::Cloudlog, on([](auto& c) { c.url = "u"; c.api_key = "k"; }), false},
  };
  for (const auto& tc : cases) EXPECT_EQ(Armed(tc.service, tc.config), tc.armed) << tc.name;

  // Same complete QRZ entry, so the switch alone decides the result.
  ServiceConfig off = cases[0].config;
  off.auto_upload = false;
  EXPECT_FALSE(Armed(Service::QRZ, off)) << "switched off";
  EXPECT_THAT(MissingFields(Service::Cloudlog, cases.back().config), ElementsAre("station ID"));
  // Several missing fields come in the service's own fixed order.
  EXPECT_THAT(MissingFields(Service::Cloudlog, ServiceConfig{}), ElementsAre("URL", "API key", "station ID"));
}

TEST(ExternalServicesJson, EveryMemberWrittenAndReadBack) {
  ExternalServices e;
  nlohmann::json empty = e;
  // Six services and delete_remote make seven members.
  ASSERT_EQ(empty.size(), 7u);
  for (const char* key : {"qrz", "clublog", "lotw", "hrdlog", "eqsl", "cloudlog"}) {
    ASSERT_TRUE(empty.contains(key)) << key;
    // One for each field of ServiceConfig; a field added to the struct but not to to_json would
    // not change this count, so the number has to be raised by hand along with both.
    EXPECT_EQ(empty[key].size(), 17u) << key;
    // No flags must be written as an empty array, not as null.
    EXPECT_EQ(empty[key]["upload_flags"], nlohmann::json::array()) << key;
  }
  EXPECT_EQ(empty["delete_remote"], false);

  e.lotw.upload_flags = {"R"};
  e.cloudlog.station_id = "7";
  e.qrz.auto_upload = true;
  e.delete_remote = true;
  nlohmann::json j = e;
  // The defaulted comparison covers every field, so a member that is written but not read back
  // fails here once it differs from its default.
  EXPECT_EQ(j.get<ExternalServices>(), e);

  // A page that leaves members out keeps the defaults; a wrong type is refused.
  EXPECT_EQ(nlohmann::json::parse(R"({"qrz":{"api_key":"k"}})").get<ExternalServices>().qrz.api_key, "k");
  EXPECT_THROW(nlohmann::json::parse(R"({"qrz":{"auto_upload":"1"}})").get<ExternalServices>(),
               nlohmann::json::type_error);
}

TEST(ServiceNames, RoundTripInWalkOrder) {
  std::vector<std::string_view> names;
  for (Service s : kServices) {
    names.push_back(ServiceName(s));
    // Walking kServices ties the names to the order in which the services are handled.
    EXPECT_EQ(ParseService(ServiceName(s)), s);
  }
  EXPECT_THAT(names, ElementsAre("qrz", "clublog", "lotw", "hrdlog", "eqsl", "cloudlog"));
  // Names are matched with their case.
  EXPECT_EQ(ParseService("QRZ"), std::nullopt);
}

}  // namespace
}  // namespace karvex::extsvc
