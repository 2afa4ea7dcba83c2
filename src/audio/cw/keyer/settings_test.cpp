/*
 * Checks the stored form of the keyer settings against a real database: the defaults, the reading
 * of single values, a full save and read, a failing save, and the integer parser. The Stored
 * fixture opens a fresh database under profile 1 and reads through ReadSettings. Damaged values
 * are put straight into the store, since WriteSettings would not produce most of them.
 */
#include "audio/cw/keyer/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "testsupport/testsupport.h"

namespace karvex::keyer {
namespace {

// A real settings database, scoped to profile 1.
struct Stored {
  // Declared first, so the directory is removed only after the handle and the store are gone.
  karvex::testing::TempDir tmp;
  std::shared_ptr<db::DB> handle = db::Open((tmp / "settings.db").string()).value();
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(handle);
  Stored() { store->SetProfile(1); }
  ~Stored() { handle->Close(); }
  WinkeyerSettings Read() {
    auto s = ReadSettings(store.get());
    EXPECT_TRUE(s) << s.error().text;
    // After a failed read the test goes on with a blank record, which differs from the defaults
    // (its Engine is empty, for example).
    return s ? *s : WinkeyerSettings{};
  }
};

TEST(KeyerSettings, NothingStoredReadsAsTheDefaults) {
  Stored db;
  const WinkeyerSettings s = db.Read();
  EXPECT_FALSE(s.Enabled);
  const winkeyer::Config& c = s.Config;
  EXPECT_EQ(c.Port, "");
  EXPECT_EQ(c.WPM, 25);
  EXPECT_EQ(c.Weight, 50);
  EXPECT_EQ(c.LeadInMs, 10);
  EXPECT_EQ(c.TailMs, 50);
  EXPECT_EQ(c.Ratio, 50);
  // DefaultSettings does not name this member; the 0 is its initial value.
  EXPECT_EQ(c.Farnsworth, 0);
  EXPECT_EQ(c.Sidetone, 600);
  EXPECT_EQ(c.Baud, 1200);
  EXPECT_EQ(c.Mode, "iambic_b");
  EXPECT_TRUE(c.AutoSpace);
  EXPECT_TRUE(c.SerialEcho);
  EXPECT_FALSE(c.Swap);
  EXPECT_FALSE(c.UsePTT);
  EXPECT_EQ(c.Type, "");
  EXPECT_EQ(c.CWKeyLine, "");
  EXPECT_FALSE(c.CWInvert);
  EXPECT_EQ(s.Engine, "winkeyer");
  EXPECT_TRUE(s.EscClearsCall);
  EXPECT_FALSE(s.SendOnType);
  EXPECT_FALSE(s.Esm);
  EXPECT_THAT(s.Macros, ::testing::ElementsAre(
                            WKMacro{"CQ", "CQ CQ DE <MY_CALL> <MY_CALL> K"}, WKMacro{"His call", "<CALL> "},
                            WKMacro{"Report", "<CALL> UR <STX> <STX> = "},
                            WKMacro{"Answer", "<CALL> DE <MY_CALL> TU UR <RST_R> = "},
                            WKMacro{"Name/QTH", "NAME <MY_NAME> QTH <MY_QTH> = "},
                            WKMacro{"73", "<CALL> TU 73 DE <MY_CALL> "}, WKMacro{"QRL?", "QRL? "},
                            WKMacro{"AGN", "AGN "}, WKMacro{"QRZ?", "QRZ? DE <MY_CALL> "}));
  // Without a store: the same defaults, and a save is refused.
  auto none = ReadSettings(nullptr);
  ASSERT_TRUE(none);
  // Compares the whole records, so a member added later is covered without a new line here.
  EXPECT_EQ(*none, s);
  auto save = WriteSettings(nullptr, s);
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().text, "db not initialized");
}

TEST(KeyerSettings, StoredValuesAreReadByTheirKind) {
  // One stored key with its raw text, and a test on the record read from it. `holds` looks at the
  // one setting concerned.
  struct Case {
    const char* key;
    const char* value;
    std::function<bool(const WinkeyerSettings&)> holds;
  };
  // Kept outside the cases because the macro lambdas capture it by reference.
  const auto defaults = DefaultMacros();
  // A refused number shows as its default: 25 for wpm, 50 for tail_ms, 600 for sidetone_hz. The
  // twenty nines exceed even an unsigned 64-bit integer. The default-on flags show that any text
  // but "1" turns them off, while for swap "true" is simply not on. Macro lists that are empty,
  // null, cut short or of the wrong kind give the defaults; a macro without a label is accepted.
  const Case cases[] = {
      {"winkeyer.wpm", " 30 ", [](auto& s) { return s.Config.WPM == 30; }},
      {"winkeyer.wpm", "fast", [](auto& s) { return s.Config.WPM == 25; }},
      {"winkeyer.wpm", "30wpm", [](auto& s) { return s.Config.WPM == 25; }},
      {"winkeyer.wpm", "", [](auto& s) { return s.Config.WPM == 25; }},
      {"winkeyer.lead_in_ms", "+7", [](auto& s) { return s.Config.LeadInMs == 7; }},
      {"winkeyer.tail_ms", "-3", [](auto& s) { return s.Config.TailMs == -3; }},
      {"winkeyer.tail_ms", "+-3", [](auto& s) { return s.Config.TailMs == 50; }},
      {"winkeyer.sidetone_hz", "99999999999999999999", [](auto& s) { return s.Config.Sidetone == 600; }},
      {"winkeyer.autospace", "0", [](auto& s) { return !s.Config.AutoSpace; }},
      {"winkeyer.autospace", "x", [](auto& s) { return !s.Config.AutoSpace; }},
      {"winkeyer.autospace", "1", [](auto& s) { return s.Config.AutoSpace; }},
      {"winkeyer.serial_echo", "true", [](auto& s) { return !s.Config.SerialEcho; }},
      {"winkeyer.esc_clears_call", "0", [](auto& s) { return !s.EscClearsCall; }},
      {"winkeyer.swap", "true", [](auto& s) { return !s.Config.Swap; }},
      {"winkeyer.swap", "1", [](auto& s) { return s.Config.Swap; }},
      {"winkeyer.mode", "Bug", [](auto& s) { return s.Config.Mode == "Bug"; }},  // the keyer normalises
      {"winkeyer.engine", "serial", [](auto& s) { return s.Engine == "serial"; }},
      {"winkeyer.macros", "[]", [&](auto& s) { return s.Macros == defaults; }},
      {"winkeyer.macros", "null", [&](auto& s) { return s.Macros == defaults; }},
      {"winkeyer.macros", "[{\"label\":", [&](auto& s) { return s.Macros == defaults; }},
      {"winkeyer.macros", "[1]", [&](auto& s) { return s.Macros == defaults; }},
      {"winkeyer.macros", "[{\"label\":\"A\",\"text\":7}]", [&](auto& s) { return s.Macros == defaults; }},
      {"winkeyer.macros", "[{\"label\":\"A\",\"text\":\"B \"},{\"text\":\"C\"}]",
       [](auto& s) { return s.Macros == std::vector<WKMacro>{{"A", "B "}, {"", "C"}}; }},
  };
  for (const auto& c : cases) {
    // A new database for each case, so a value stored for a key such as winkeyer.wpm cannot reach
    // the next case.
    Stored db;
    ASSERT_TRUE(db.store->Set(c.key, c.value));
    EXPECT_TRUE(c.holds(db.Read())) << c.key << " = " << c.value;
  }
}

TEST(KeyerSettings, SavedSettingsReadBackAndTheMacrosAreStoredEscaped) {
  Stored db;
  // Starts from the defaults and moves many members away from them, so a key that is not written
  // or not read back shows up as its default in the comparison.
  WinkeyerSettings s = DefaultSettings();
  s.Enabled = true;
  s.Config.Port = "  ttyUSB0 ";
  s.Config.WPM = 150;  // stored as given: the keyer bounds it
  s.Config.Farnsworth = 18;
  s.Config.Mode = "ultimatic";
  s.Config.AutoSpace = false;
  s.Config.SerialEcho = false;
  s.Config.UsePTT = true;
  s.Config.CWKeyLine = " rts ";
  s.Config.CWInvert = true;
  s.Config.Type = "serial";  // never stored
  s.Engine = " serial ";
  s.EscClearsCall = false;
  s.SendOnType = true;
  s.Esm = true;
  s.Macros = {{"<A&B>", "x\xE2\x80\xA8y"}};
  ASSERT_TRUE(WriteSettings(db.store.get(), s));

  // What a save changes on purpose: three texts lose their outer blanks and Type comes back empty.
  // All else must return exactly, including the speed of 150.
  WinkeyerSettings want = s;
  want.Config.Port = "ttyUSB0";
  want.Config.CWKeyLine = "rts";
  want.Config.Type = "";
  want.Engine = "serial";
  EXPECT_EQ(db.Read(), want);
  // Get returns the stored text itself, so the escapes are visible here. Together with the
  // comparison above, which found the original characters in the macro, this shows that they
  // decode without loss.
  EXPECT_EQ(db.store->Get("winkeyer.macros").value(),
            R"([{"label":"\u003cA\u0026B\u003e","text":"x\u2028y"}])");
  EXPECT_EQ(db.store->Get("winkeyer.autospace").value(), "0");

  // Saving no macros stores an empty list; reading gives the nine again.
  s.Macros.clear();
  ASSERT_TRUE(WriteSettings(db.store.get(), s));
  // The store does hold the empty list; it is the reading that treats it as no list at all.
  EXPECT_EQ(db.store->Get("winkeyer.macros").value(), "[]");
  EXPECT_EQ(db.Read().Macros, DefaultMacros());
}

TEST(KeyerSettings, AWriteThatFailsEndsTheSave) {
  Stored db;
  ASSERT_TRUE(db.Read().Enabled == false);  // the table is loaded
  // With the database closed, the first write fails.
  db.handle->Close();
  auto st = WriteSettings(db.store.get(), DefaultSettings());
  ASSERT_FALSE(st);
  // WriteSettings begins with the enabled key, so its name in the error shows that the save ended
  // at the first failure. Only the start is compared, because the rest is the database's own
  // message.
  EXPECT_THAT(st.error().text, ::testing::StartsWith("set winkeyer.enabled: "));
}

TEST(KeyerSettings, AtoiInto) {
  struct Case {
    const char* text;
    std::int64_t want;
  };
  // Without a sign 9223372036854775808 is one more than INT64_MAX and is refused; with a minus it
  // is exactly INT64_MIN and is accepted. "1.5" and "0x10" fail because parsing stops before the
  // end, and "- 5" because no digit follows the sign directly.
  for (const Case c : {Case{"12", 12}, Case{" \t-9223372036854775808 ", INT64_MIN},
                       Case{"9223372036854775807", INT64_MAX}, Case{"9223372036854775808", -1}, Case{"1.5", -1},
                       Case{"0x10", -1}, Case{"-", -1}, Case{"", -1}, Case{"- 5", -1}}) {
    // No text in the list stands for -1, so finding it afterwards means that the parser left the
    // target alone.
    std::int64_t v = -1;
    atoiInto(c.text, v);
    EXPECT_EQ(v, c.want) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace karvex::keyer
