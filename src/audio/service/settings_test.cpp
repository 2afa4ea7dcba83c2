// The audio settings as the Settings dialog reads and saves them, over a
// real settings database.
#include "audio/service/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "core/db/migrate.h"
#include "testsupport/testsupport.h"

namespace karvex::audiosvc {
namespace {

// A migrated database of its own for each instance, so no test or table row sees another's keys.
// The members are built in the order declared: the directory before the database file in it, and
// the database before the store that uses it.
struct Settings {
  testing::TempDir tmp;
  std::shared_ptr<db::DB> database = *db::Open((tmp / "settings.db").string());
  settings::Store store{database};
  Settings() {
    // EXPECT rather than ASSERT, because ASSERT returns from the function and can't be used in a
    // constructor.
    EXPECT_TRUE(db::Migrate(*database, {}));
    // Chosen before any key is touched, since the settings belong to the active station profile.
    store.SetProfile(1);
  }
  // The destructor's body runs before the members are destroyed, so the database is closed while
  // tmp still exists.
  ~Settings() { database->Close(); }
  // The marker keeps a failed read apart from a key stored as empty text.
  std::string stored(const std::string& key) { return store.Get(key).value_or("<error>"); }
};

TEST(AudioSettingsTest, WithoutAStoreTheDefaultsAndOnlyTheSaveFails) {
  auto [s, err] = ReadAudioSettings(nullptr);
  // A Status is true when there is no error, so this expects success despite the variable's name.
  EXPECT_TRUE(err);
  EXPECT_EQ(s, AudioSettings{});
  // The defaults are spelled out because the comparison with AudioSettings{} would go along with a
  // changed default.
  EXPECT_EQ(s.PrerollSeconds, 8);
  EXPECT_EQ(s.PTTMethod, "none");
  EXPECT_EQ(s.Format, "wav");
  EXPECT_EQ(s.FromGain, 100);
  EXPECT_EQ(WriteAudioSettings(nullptr, s).error().text, "db not initialized");
}

TEST(AudioSettingsTest, StoredTextsReadAsTheTableSays) {
  // One key, the raw text put under it, and a check on the field it should give.
  struct Case {
    const char* key;
    const char* stored;
    std::function<bool(const AudioSettings&)> holds;
  };
  // Rows sit on both sides of each limit, such as 60 and 61 seconds or 400 and 401 percent. The
  // last one shows that reading keeps the blanks around a device name.
  const std::vector<Case> cases = {
      {"audio.qso_record", "1", [](const AudioSettings& s) { return s.QSORecord; }},
      {"audio.qso_record", "true", [](const AudioSettings& s) { return !s.QSORecord; }},
      {"audio.preroll_seconds", "0", [](const AudioSettings& s) { return s.PrerollSeconds == 8; }},
      {"audio.preroll_seconds", "60", [](const AudioSettings& s) { return s.PrerollSeconds == 60; }},
      {"audio.preroll_seconds", "61", [](const AudioSettings& s) { return s.PrerollSeconds == 8; }},
      {"audio.preroll_seconds", "5s", [](const AudioSettings& s) { return s.PrerollSeconds == 8; }},
      {"audio.preroll_seconds", "+12", [](const AudioSettings& s) { return s.PrerollSeconds == 12; }},
      {"audio.qso_format", "MP3", [](const AudioSettings& s) { return s.Format == "wav"; }},
      {"audio.qso_format", "mp3", [](const AudioSettings& s) { return s.Format == "mp3"; }},
      {"audio.ptt_method", "CAT", [](const AudioSettings& s) { return s.PTTMethod == "none"; }},
      {"audio.ptt_method", "dtr", [](const AudioSettings& s) { return s.PTTMethod == "dtr"; }},
      {"audio.from_gain", "400", [](const AudioSettings& s) { return s.FromGain == 400; }},
      {"audio.from_gain", "401", [](const AudioSettings& s) { return s.FromGain == 100; }},
      {"audio.qso_play_gain", "0", [](const AudioSettings& s) { return s.QSOPlayGain == 100; }},
      {"audio.rec_device", " hw:1 ", [](const AudioSettings& s) { return s.RecordingDevice == " hw:1 "; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
    Settings st;
    // Set directly, past NormalizeForSave, so that texts a save would never write also reach the
    // reader.
    ASSERT_TRUE(st.store.Set(c.key, c.stored));
    auto [s, err] = ReadAudioSettings(&st.store);
    ASSERT_TRUE(err);
    EXPECT_TRUE(c.holds(s)) << nlohmann::ordered_json(s).dump();
  }
}

// Checks the stored texts first and the record read back after, so a fault in saving isn't hidden
// by the defaults that reading puts in.
TEST(AudioSettingsTest, SavesNormalisedAndReadsBack) {
  Settings st;
  AudioSettings s;
  s.FromRadio = "hw:CODEC";
  s.QSORecord = true;
  s.QSODir = "  /srv/rec \t";
  // Above the limit of 60, so 8 is stored. The gains below cover the same rule: 0 and 500 both
  // turn into 100, while 250 is in range and stays.
  s.PrerollSeconds = 75;
  s.PTTMethod = "CAT";
  s.PTTPort = " /dev/ttyUSB0 ";
  s.Format = "MP3";
  s.FromGain = 0;
  s.MicGain = 500;
  s.TXGain = 250;
  ASSERT_TRUE(WriteAudioSettings(&st.store, s));
  EXPECT_EQ(st.stored("audio.preroll_seconds"), "8");
  EXPECT_EQ(st.stored("audio.ptt_method"), "none");
  EXPECT_EQ(st.stored("audio.from_gain"), "100");
  EXPECT_EQ(st.stored("audio.mic_gain"), "100");
  EXPECT_EQ(st.stored("audio.tx_gain"), "250");
  EXPECT_EQ(st.stored("audio.qso_format"), "wav");
  EXPECT_EQ(st.stored("audio.qso_dir"), "/srv/rec");
  EXPECT_EQ(st.stored("audio.ptt_port"), "/dev/ttyUSB0");
  EXPECT_EQ(st.stored("audio.qso_record"), "1");
  // A field left unset is still written, as empty text; a failed read would give "<error>".
  EXPECT_EQ(st.stored("audio.rec_device"), "");

  // A pre-roll of 0 is stored as given and read back as the default.
  s.PrerollSeconds = 0;
  // The record still holds "CAT", "MP3" and the untrimmed paths, as the first save normalised only
  // its own copy; this save normalises them again.
  ASSERT_TRUE(WriteAudioSettings(&st.store, s));
  EXPECT_EQ(st.stored("audio.preroll_seconds"), "0");
  EXPECT_EQ(ReadAudioSettings(&st.store).first.PrerollSeconds, 8);

  // The page's record: every member by its JSON name; a fractional level
  // is refused, not cut.
  auto j = nlohmann::ordered_json(ReadAudioSettings(&st.store).first);
  // Compared as text, so the order of the members counts as well as their names and values. The
  // pre-roll shows 8 because the stored "0" was replaced on reading.
  EXPECT_EQ(j.dump(),
            R"({"from_radio":"hw:CODEC","to_radio":"","recording_device":"","listening_device":"","qso_record":true,)"
            R"("qso_dir":"/srv/rec","preroll_seconds":8,"ptt_method":"none","ptt_port":"/dev/ttyUSB0","format":"wav",)"
            R"("from_gain":100,"mic_gain":100,"tx_gain":250,"qso_play_gain":100})");
  // 99.5 is valid JSON, so parsing succeeds and the exception comes from the conversion to
  // AudioSettings.
  EXPECT_ANY_THROW(nlohmann::json::parse(R"({"from_gain": 99.5})").get<AudioSettings>());
}

}  // namespace
}  // namespace karvex::audiosvc
