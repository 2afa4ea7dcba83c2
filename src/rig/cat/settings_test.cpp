/*
 * Exercises the rules between stored text and the CAT settings record, and the record's JSON form,
 * with plain maps in place of a real store. Texts go through ReadCATSettings into a record, and
 * records go through CATSettingsToStore into texts. The save test chains both directions and shows
 * where they differ: a TCI port of 70000 is written as it stands but refused on reading. The tests
 * share no state, so their order does not matter.
 */
#include "rig/cat/settings.h"

#include <gtest/gtest.h>

namespace karvex::cat {
namespace {

// Turns the ordered pairs into the map that ReadCATSettings takes. A key given twice would
// collapse into one entry, so a size of 34 also shows that the keys are distinct.
std::map<std::string, std::string> Stored(const CATSettings& s) {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : CATSettingsToStore(s)) out[k] = v;
  return out;
}

TEST(CATSettings, ReadRulesTakeOnlyValuesInsideTheirRange) {
  struct Case {
    std::string key, stored;
    // Renders the field under test as text, so that numbers, flags and strings fit one table.
    std::function<std::string(const CATSettings&)> field;
    std::string want;
  };
  auto poll = [](const CATSettings& s) { return std::to_string(s.PollMs); };
  auto enabled = [](const CATSettings& s) { return std::string(s.Enabled ? "true" : "false"); };
  auto vfo = [](const CATSettings& s) { return s.OmniRigVFO; };
  auto rig = [](const CATSettings& s) { return std::to_string(s.OmniRigNum); };
  auto tci = [](const CATSettings& s) { return std::to_string(s.TCIPort); };
  auto secs = [](const CATSettings& s) { return std::to_string(s.FlexDecodeSecs); };
  auto backend = [](const CATSettings& s) { return s.Backend; };
  auto digital = [](const CATSettings& s) { return s.DigitalDefault; };
  auto baud = [](const CATSettings& s) { return std::to_string(s.KenwoodBaud); };
  auto host = [](const CATSettings& s) { return s.KenwoodHost; };
  // A refused number gives the default, not the nearest bound: poll "20" reads as 250. "300ms" and
  // " 300" fail because the whole text must be the number, blanks included. Text fields differ:
  // the VFO " b " is trimmed and raised to "B", while the Kenwood host comes back with its blanks.
  const Case cases[] = {
      {"cat.poll_ms", "20", poll, "250"},
      {"cat.poll_ms", "2000", poll, "2000"},
      {"cat.poll_ms", "abc", poll, "250"},
      {"cat.poll_ms", "300ms", poll, "250"},
      {"cat.poll_ms", " 300", poll, "250"},
      {"cat.poll_ms", "99999999999999", poll, "250"},
      {"cat.enabled", "true", enabled, "false"},
      {"cat.enabled", "1", enabled, "true"},
      {"cat.omnirig.vfo", " b ", vfo, "B"},
      {"cat.omnirig.vfo", "C", vfo, ""},
      {"cat.omnirig.rig", "3", rig, "1"},
      {"cat.omnirig.rig", "2", rig, "2"},
      {"cat.tci.port", "70000", tci, "40001"},
      {"cat.flex.decode_secs", "9", secs, "120"},
      {"cat.flex.decode_secs", "3600", secs, "3600"},
      {"cat.backend", "", backend, "omnirig"},
      {"cat.backend", "Kenwood", backend, "Kenwood"},
      {"cat.digital_default", "", digital, "FT8"},
      {"cat.kenwood.baud", "0", baud, "9600"},
      {"cat.kenwood.host", " 10.0.0.5:4000 ", host, " 10.0.0.5:4000 "},
  };
  // Each case stores a single key, so the other 33 read as missing and cannot affect the field
  // compared.
  for (const Case& c : cases) {
    EXPECT_EQ(c.field(ReadCATSettings({{c.key, c.stored}})), c.want) << c.key << "=" << c.stored;
  }
}

TEST(CATSettings, DefaultsOfAnEmptyStore) {
  CATSettings d = DefaultCATSettings();
  EXPECT_EQ(d.Backend, "omnirig");
  EXPECT_EQ(d.OmniRigNum, 1);
  EXPECT_EQ(d.FlexPort, 4992);
  EXPECT_EQ(d.FlexDecodeSecs, 120);
  EXPECT_EQ(d.XieguBaud, 19200);
  EXPECT_EQ(d.XieguAddr, 0x70);
  EXPECT_EQ(d.YaesuBaud, 38400);
  EXPECT_EQ(d.KenwoodBaud, 9600);
  EXPECT_EQ(d.IcomBaud, 115200);
  EXPECT_EQ(d.IcomAddr, 0x98);
  EXPECT_EQ(d.TCIPort, 40001);
  EXPECT_EQ(d.PollMs, 250);
  EXPECT_EQ(d.DelayMs, 0);
  EXPECT_EQ(d.DigitalDefault, "FT8");
  EXPECT_EQ(d.SharePort, 4532);
  EXPECT_FALSE(d.Enabled);
  EXPECT_FALSE(d.ShareNetwork);
  EXPECT_EQ(d.ShareAllow, "");
  // A new setting changes this count and the two other checks for 34 below.
  EXPECT_EQ(CATSettingKeys().size(), 34u);
}

TEST(CATSettings, SaveRulesNormaliseWhatIsStored) {
  CATSettings s;  // all zero, as a page that sent nothing
  s.TCIPort = 70000;
  s.OmniRigVFO = " a ";
  s.KenwoodHost = " 127.0.0.1:4532 ";
  s.DigitalDefault = " ft4 ";
  // Blanks may belong to a password, so this text must be stored untrimmed, unlike the host and
  // the VFO above.
  s.IcomNetPass = " keep blanks ";
  s.Enabled = true;
  auto stored = Stored(s);
  ASSERT_EQ(stored.size(), 34u);
  EXPECT_EQ(stored["cat.backend"], "omnirig");
  // Addresses are stored in decimal: a zero field takes the default, 0x98 giving "152" here and
  // 0x70 giving "112" below.
  EXPECT_EQ(stored["cat.icom.addr"], "152");
  EXPECT_EQ(stored["cat.xiegu.addr"], "112");
  EXPECT_EQ(stored["cat.tci.port"], "70000");
  EXPECT_EQ(stored["cat.omnirig.rig"], "1");
  EXPECT_EQ(stored["cat.omnirig.vfo"], "A");
  EXPECT_EQ(stored["cat.kenwood.host"], "127.0.0.1:4532");
  EXPECT_EQ(stored["cat.digital_default"], "FT4");
  EXPECT_EQ(stored["cat.icom.net.pass"], " keep blanks ");
  EXPECT_EQ(stored["cat.poll_ms"], "250");
  EXPECT_EQ(stored["cat.flex.decode_secs"], "120");
  EXPECT_EQ(stored["cat.enabled"], "1");
  EXPECT_EQ(stored["cat.share.enabled"], "0");
  EXPECT_EQ(stored["cat.share.network"], "0");
  // What was stored reads back as the settings, the TCI port aside.
  CATSettings back = ReadCATSettings(stored);
  EXPECT_EQ(back.TCIPort, 40001);
  EXPECT_EQ(back.KenwoodHost, "127.0.0.1:4532");
  EXPECT_EQ(back.DigitalDefault, "FT4");

  // Only blanks: trimming leaves nothing, and the empty text is then saved as the default.
  s.DigitalDefault = "  ";
  EXPECT_EQ(Stored(s)["cat.digital_default"], "FT8");
}

TEST(CATSettings, PageFormUsesTheJSONNamesInFieldOrder) {
  CATSettings s = DefaultCATSettings();
  s.IcomNetPass = "x";
  // ordered_json keeps the order of insertion, which the check of the first key needs; plain json
  // would sort the names.
  nlohmann::ordered_json j = s;
  ASSERT_EQ(j.size(), 34u);
  EXPECT_EQ(j.begin().key(), "enabled");
  EXPECT_EQ(j["omnirig_rig"], 1);
  EXPECT_EQ(j["icom_net_pass"], "x");
  CATSettings back = nlohmann::json::parse(j.dump()).get<CATSettings>();
  EXPECT_EQ(back, s);
  EXPECT_THROW(nlohmann::json::parse(R"({"poll_ms":"fast"})").get<CATSettings>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace karvex::cat
