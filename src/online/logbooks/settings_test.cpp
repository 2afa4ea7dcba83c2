/*
 * Exercises the external-services settings group against a migrated temporary SQLite database,
 * with profile 3 active in both the store and the scope. Rows are planted and inspected by raw SQL
 * under their full keys, while the functions under test go through the store, so each test can
 * tell the single "p3." form from the doubled one. Rebuilding the store between steps makes a load
 * start from the table again. A reversible fake cipher stands in for at-rest protection, which
 * lets the secret tests compare sealed rows, locked reads and the page's JSON. The last test calls
 * the flag parser directly, with no database.
 */
#include "online/logbooks/settings.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/migrate.h"

namespace karvex::extsvc {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// A stand-in cipher: "enc:v1:" followed by the reversed text; it can be made
// to refuse every value, as an at-rest protection without a key does.
class FakeCipher : public settings::Cipher {
 public:
  explicit FakeCipher(bool refuse = false) : refuse_(refuse) {}
  // Undoes Encrypt by cutting the prefix off by length and reversing the rest: "abc" is sealed as
  // "enc:v1:cba" and opens as "abc". The prefix itself is not checked, so the caller must pass
  // only sealed text; a value shorter than the prefix would make substr throw.
  Result<std::string> Decrypt(std::string_view sealed) const override {
    std::string body(sealed.substr(settings::kEncryptedPrefix.size()));
    return std::string(body.rbegin(), body.rend());
  }
  Result<std::string> Encrypt(std::string_view clear) const override {
    // Refusal touches sealing alone; Decrypt still opens values on a refusing cipher.
    if (refuse_) return Fail("no key");
    return std::string(settings::kEncryptedPrefix) + std::string(clear.rbegin(), clear.rend());
  }

 private:
  bool refuse_;
};

// Matches by suffix, so a name counts as sensitive whatever profile prefixes precede it:
// "p3.extsvc.qrz.api_key" and "p3.p3.extsvc.qrz.api_key" both end in "extsvc.qrz.api_key". A new
// secret field has to be added here before these tests see it sealed.
bool sensitive(std::string_view name) {
  for (auto s : {"extsvc.qrz.api_key", "extsvc.clublog.password", "extsvc.clublog.api_key", "extsvc.lotw.key_password",
                 "extsvc.lotw.web_password", "extsvc.hrdlog.code", "extsvc.eqsl.password",
                 "extsvc.cloudlog.api_key"}) {
    if (name.ends_with(s)) return true;
  }
  return false;
}

// Profile 3 of a real settings database, callsign "F4ABC".
class ExtsvcSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::OpenSQLiteTemp();
    ASSERT_TRUE(db) << db.error().text;
    db_ = *db;
    ASSERT_TRUE(db::Migrate(*db_, {}));
    store_ = std::make_unique<settings::Store>(db_);
    store_->SetProfile(3);
    store_->SetSensitivePredicate(sensitive);
    src_.store = store_.get();
    src_.scope = [] { return std::string("p3."); };
    // Reads callsign_ at call time through the fixture pointer, so a change to the member, or a
    // replaced function, takes effect at the next load.
    src_.profileCallsign = [this]() -> Result<std::string> { return callsign_; };
    // Emptied so that a TQSL installed on the machine running the tests cannot fill the path.
    src_.tqslPaths = {};
  }

  // Writes past the store, so the key must be complete and the value lands unsealed even for a
  // secret. A failed assertion here returns from put only; the calling test carries on.
  void put(const std::string& key, const std::string& value) {
    ASSERT_TRUE(db_->Exec("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", {key, value}));
  }
  std::string stored(const std::string& key) {
    auto row = db_->QueryRow("SELECT value FROM settings WHERE key = ?", {key});
    return row ? row->Text(0) : "<none>";
  }
  // A fresh store over the same table, as after a restart.
  ExternalServices reload() {
    // Assigning here destroys the previous store, which leaves src_.store dangling until it is
    // pointed at the new one below. The new store is given no cipher, so a test that needs sealed
    // values opened has to call Unlock again.
    store_ = std::make_unique<settings::Store>(db_);
    store_->SetProfile(3);
    store_->SetSensitivePredicate(sensitive);
    src_.store = store_.get();
    return LoadExternalServices(src_);
  }

  std::shared_ptr<db::DB> db_;
  std::unique_ptr<settings::Store> store_;
  std::string callsign_ = "F4ABC";
  SettingsSource src_;
};

TEST_F(ExtsvcSettings, UnmarkedProfileReadsStorePrefixThenSaveDoublesIt) {
  put("p3.extsvc.clublog.email", "old@example.org");
  put("p3.p3.extsvc.clublog.email", "ignored-until-marked@example.org");
  // Both forms hold a value, yet without the marker the single-prefix row wins.
  EXPECT_EQ(LoadExternalServices(src_).clublog.email, "old@example.org");

  ExternalServices e = LoadExternalServices(src_);
  e.clublog.email = " new@example.org ";
  ASSERT_TRUE(SaveExternalServices(src_, e));
  EXPECT_EQ(stored("p3.p3.extsvc.clublog.email"), "new@example.org");
  EXPECT_EQ(stored("p3.p3.extsvc._set"), "1");
  // The save leaves the old single-prefix row where it was; the marker alone switches later reads
  // to the doubled form.
  EXPECT_EQ(stored("p3.extsvc.clublog.email"), "old@example.org");
  EXPECT_EQ(reload().clublog.email, "new@example.org");
}

TEST_F(ExtsvcSettings, FlagsModesAndUploadFlagsAsRead) {
  struct Case {
    std::string flags, legacy;
    std::vector<std::string> want;
  };
  // In the first case the empty item and "x" are discarded, "r" and "n" become "R" and "N", and
  // the later "R" is a duplicate, giving R, N. The older single-flag key counts only when the list
  // yields nothing, and "Y" with "q" yields nothing from either, so both defaults come back.
  for (const auto& tc : std::vector<Case>{{" ,r,n,R,x", "", {"R", "N"}},
                                          {"", "n", {"N"}},
                                          {"", "", {"N", "R"}},
                                          {"Y", "q", {"N", "R"}}}) {
    put("p3.extsvc.lotw.upload_flags", tc.flags);
    put("p3.extsvc.lotw.upload_flag", tc.legacy);
    EXPECT_EQ(reload().lotw.upload_flags, tc.want) << '"' << tc.flags << "\" / \"" << tc.legacy << '"';
  }
  // Only the exact text "1" reads as true; there is no trimming, so "1 " is false.
  for (const auto& [text, want] : std::vector<std::pair<std::string, bool>>{
           {"1", true}, {"true", false}, {"1 ", false}, {"0", false}, {"", false}}) {
    put("p3.extsvc.qrz.auto_upload", text);
    EXPECT_EQ(reload().qrz.auto_upload, want) << '"' << text << '"';
  }
  put("p3.extsvc.lotw.upload_mode", "immediate");
  put("p3.extsvc.qrz.upload_mode", " Delayed");
  ExternalServices e = reload();
  EXPECT_EQ(e.lotw.upload_mode, "on_close");
  EXPECT_EQ(e.qrz.upload_mode, " Delayed") << "read as stored; the manager normalises";
}

TEST_F(ExtsvcSettings, SaveWritesEachValueInItsForm) {
  ExternalServices e;
  e.qrz.upload_mode = "Delayed";
  e.clublog.callsign = " w1aw/p ";
  e.clublog.password = " pw ";
  e.cloudlog.upload_mode = "on_close";
  e.hrdlog.upload_mode = "delayed";
  e.eqsl.username = " w1aw ";
  e.qrz.auto_upload = true;
  e.delete_remote = true;
  ASSERT_TRUE(SaveExternalServices(src_, e));
  const std::string p = "p3.p3.";
  // Mode matching on save is case-sensitive: "Delayed" is not recognised and falls back to
  // "immediate", while HRDLog's lower-case "delayed" below is kept.
  EXPECT_EQ(stored(p + "extsvc.qrz.upload_mode"), "immediate");
  EXPECT_EQ(stored(p + "extsvc.clublog.callsign"), "W1AW/P");
  // Unlike the callsign, a password keeps its outer spaces, since they may be part of the secret.
  EXPECT_EQ(stored(p + "extsvc.clublog.password"), " pw ");
  EXPECT_EQ(stored(p + "extsvc.cloudlog.upload_mode"), "immediate");
  EXPECT_EQ(stored(p + "extsvc.hrdlog.upload_mode"), "delayed");
  EXPECT_EQ(stored(p + "extsvc.eqsl.username"), "W1AW");
  EXPECT_EQ(stored(p + "extsvc.qrz.auto_upload"), "1");
  EXPECT_EQ(stored(p + "extsvc.lotw.write_log"), "0");
  EXPECT_EQ(stored(p + "extsvc.delete_remote"), "1");
  EXPECT_EQ(stored(p + "extsvc.lotw.upload_flag"), "<none>");

  // An empty list is stored as the explicit default "N,R" rather than as empty text, and the
  // unknown "Q" is dropped without failing the save.
  for (const auto& [flags, want] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "N,R"}, {{"r", "Q"}, "R"}, {{" n", "R", "N"}, "N,R"}}) {
    e.lotw.upload_flags = flags;
    ASSERT_TRUE(SaveExternalServices(src_, e));
    EXPECT_EQ(stored(p + "extsvc.lotw.upload_flags"), want);
  }
}

TEST_F(ExtsvcSettings, ProfileCallsignAndInstalledTQSLFillEmptyFields) {
  ExternalServices e = LoadExternalServices(src_);
  EXPECT_EQ(e.clublog.callsign, "F4ABC");
  EXPECT_EQ(e.hrdlog.callsign, "F4ABC");
  EXPECT_EQ(e.eqsl.username, "F4ABC");
  EXPECT_EQ(e.lotw.tqsl_path, "");

  put("p3.extsvc.clublog.callsign", "W1AW");
  // A failing callsign lookup costs only the default: the stored W1AW still loads, and HRDLog's
  // callsign stays empty.
  src_.profileCallsign = []() -> Result<std::string> { return Fail("no active profile"); };
  e = reload();
  EXPECT_EQ(e.clublog.callsign, "W1AW");
  EXPECT_EQ(e.hrdlog.callsign, "");

  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  auto dir = std::filesystem::temp_directory_path() / ("extsvc-tqsl-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "folder" / "tqsl");
  std::ofstream(dir / "tqsl") << "#!/bin/sh\n";
  // The candidates are ordered so that the search must pass a missing path and then a folder
  // before it reaches the regular file. Dropping the last one leaves nothing acceptable.
  src_.tqslPaths = {(dir / "missing").string(), (dir / "folder" / "tqsl").string(), (dir / "tqsl").string()};
  EXPECT_EQ(reload().lotw.tqsl_path, (dir / "tqsl").string());
  src_.tqslPaths.pop_back();
  EXPECT_EQ(reload().lotw.tqsl_path, "") << "a folder of that name is not TQSL";
  put("p3.extsvc.lotw.tqsl_path", "/opt/tqsl");
  EXPECT_EQ(reload().lotw.tqsl_path, "/opt/tqsl");
  std::filesystem::remove_all(dir);
}

TEST_F(ExtsvcSettings, NoStoreOrUnreadableTable) {
  SettingsSource none;
  EXPECT_EQ(LoadExternalServices(none), ExternalServices{});
  EXPECT_EQ(SaveExternalServices(none, ExternalServices{}).error().text, "db not initialized");

  ASSERT_TRUE(db_->Exec("DROP TABLE settings", {}));
  ExternalServices e = reload();
  EXPECT_EQ(e, ExternalServices{});
  // LoTW's mode is otherwise forced to "on_close" on load, so an empty mode shows that a failed
  // read skips the defaults too, instead of passing for a group with no values.
  EXPECT_EQ(e.lotw.upload_mode, "");
}

TEST_F(ExtsvcSettings, FailedWriteLeavesMarkerUnwritten) {
  store_->SetAtRest(std::make_shared<FakeCipher>(/*refuse=*/true));
  ExternalServices e;
  e.qrz.api_key = "key";
  auto st = SaveExternalServices(src_, e);
  ASSERT_FALSE(st);
  // The error names the key as handed to the store, with the scope's "p3." alone; the store's own
  // prefix, which makes the row p3.p3., is not in the text.
  EXPECT_THAT(st.error().text, StartsWith("set p3.extsvc.qrz.api_key: "));
  EXPECT_EQ(stored("p3.p3.extsvc._set"), "<none>");
}

TEST_F(ExtsvcSettings, SecretsSealedInBothKeyForms) {
  put("p3.extsvc.eqsl.password", "clear-before");
  store_->Unlock(std::make_shared<FakeCipher>());
  // Text without the sealed prefix must bypass the cipher: FakeCipher would cut seven characters
  // from "clear-before" and return "erofe".
  EXPECT_EQ(LoadExternalServices(src_).eqsl.password, "clear-before") << "a value kept in the clear reads unchanged";

  ExternalServices e;
  e.qrz.api_key = "qrz-key";
  e.clublog.password = "club-pw";
  e.clublog.api_key = "club-key";
  e.lotw.key_password = "key-pw";
  e.lotw.password = "web-pw";
  e.hrdlog.code = "code";
  e.eqsl.password = "eqsl-pw";
  e.cloudlog.api_key = "cl-key";
  e.qrz.force_station_callsign = "W1AW";
  ASSERT_TRUE(SaveExternalServices(src_, e));
  for (const auto* key : {"qrz.api_key", "clublog.password", "clublog.api_key", "lotw.key_password",
                          "lotw.web_password", "hrdlog.code", "eqsl.password", "cloudlog.api_key"}) {
    EXPECT_THAT(stored(std::string("p3.p3.extsvc.") + key), StartsWith("enc:v1:")) << key;
  }
  // The control case: a field outside the sensitive list stays readable in the table under the
  // same cipher.
  EXPECT_EQ(stored("p3.p3.extsvc.qrz.force_station_callsign"), "W1AW");
  ExternalServices back = LoadExternalServices(src_);
  EXPECT_EQ(back.qrz.api_key, "qrz-key");
  EXPECT_EQ(back.lotw.password, "web-pw");
}

// Every secret of the record as the page exchanges it: never sent, kept by
// an empty field (also by the first save, which moves the group to the
// doubled key form, and while locked), removed by its clear flag, replaced
// by a new value.
TEST_F(ExtsvcSettings, ThePageNeverGetsASecretBackAndAnEmptyFieldKeepsIt) {
  const struct {
    const char* key;     // under "extsvc."
    const char* entry;   // the record's entry
    const char* member;  // the entry's member
  } secrets[] = {
      {"qrz.api_key", "qrz", "api_key"},           {"clublog.password", "clublog", "password"},
      {"clublog.api_key", "clublog", "api_key"},   {"lotw.key_password", "lotw", "key_password"},
      {"lotw.web_password", "lotw", "password"},   {"hrdlog.code", "hrdlog", "code"},
      {"eqsl.password", "eqsl", "password"},       {"cloudlog.api_key", "cloudlog", "api_key"},
  };
  // Stored before the profile was ever saved (single scope), sealed.
  store_->Unlock(std::make_shared<FakeCipher>());
  // Going through the store adds its "p3." prefix and seals the value. Each value contains its own
  // dotted key, such as "S-qrz.api_key", so a leak can be found by searching for that key.
  for (const auto& s : secrets) ASSERT_TRUE(store_->Set(std::string("extsvc.") + s.key, std::string("S-") + s.key));
  auto shown = [&] { return PageExternalServices(src_); };
  auto expectHidden = [&](const nlohmann::json& page, bool set, const char* when) {
    for (const auto& s : secrets) {
      // The page nests entry and member names, so the dotted key can appear in the dump only as
      // part of a leaked value.
      EXPECT_THAT(page.dump(), ::testing::Not(::testing::HasSubstr(s.key))) << when;
      EXPECT_EQ(page[s.entry][s.member], "") << s.key << " " << when;
      EXPECT_EQ(page[s.entry][std::string(s.member) + "_set"], set) << s.key << " " << when;
    }
    EXPECT_THAT(page.dump(), ::testing::Not(::testing::HasSubstr("enc:v1:"))) << when;
  };
  auto opened = [&](const auto& s) {
    auto e = LoadExternalServices(src_);
    const std::string name = s.key;
    if (name == "qrz.api_key") return e.qrz.api_key;
    if (name == "clublog.password") return e.clublog.password;
    if (name == "clublog.api_key") return e.clublog.api_key;
    if (name == "lotw.key_password") return e.lotw.key_password;
    if (name == "lotw.web_password") return e.lotw.password;
    if (name == "hrdlog.code") return e.hrdlog.code;
    if (name == "eqsl.password") return e.eqsl.password;
    return e.cloudlog.api_key;
  };

  nlohmann::json page = shown();
  expectHidden(page, true, "unsaved profile");
  page["qrz"]["force_station_callsign"] = "W1AW";
  // The page goes back with its secrets empty, so this first save has to fetch them from the
  // single-prefix rows and carry them into the doubled form.
  ASSERT_TRUE(SavePageExternalServices(src_, page));
  EXPECT_EQ(stored("p3.p3.extsvc._set"), "1");
  for (const auto& s : secrets) EXPECT_EQ(opened(s), std::string("S-") + s.key) << s.key;

  // Locked: still hidden, still said to be stored, and a save keeps them.
  const std::string sealed = stored("p3.p3.extsvc.eqsl.password");
  // With the store locked the secrets cannot be opened, so the save below has to keep the sealed
  // text itself; comparing the raw row before and after proves it.
  store_->Lock();
  page = shown();
  expectHidden(page, true, "locked");
  page["qrz"]["force_station_callsign"] = "K1ABC";
  ASSERT_TRUE(SavePageExternalServices(src_, page));
  EXPECT_EQ(stored("p3.p3.extsvc.eqsl.password"), sealed);
  EXPECT_EQ(stored("p3.p3.extsvc.qrz.force_station_callsign"), "K1ABC");

  // Clear removes each one (locked too); a new value replaces it.
  for (const auto& s : secrets) page[s.entry][std::string(s.member) + "_clear"] = true;
  ASSERT_TRUE(SavePageExternalServices(src_, page));
  expectHidden(shown(), false, "cleared");
  store_->Unlock(std::make_shared<FakeCipher>());
  // Taking a fresh page drops the clear flags set above, leaving the one set below as the only
  // flag in this save.
  page = shown();
  for (const auto& s : secrets) page[s.entry][s.member] = std::string("N-") + s.key;
  page["eqsl"]["password_clear"] = true;  // a typed value wins over the flag
  ASSERT_TRUE(SavePageExternalServices(src_, page));
  for (const auto& s : secrets) EXPECT_EQ(opened(s), std::string("N-") + s.key) << s.key;

  // A flag of the wrong type is refused before anything is written.
  const std::string before = stored("p3.p3.extsvc.qrz.api_key");
  EXPECT_THAT(SavePageExternalServices(src_, nlohmann::json{{"qrz", {{"api_key_clear", "yes"}}}}).error().text,
              ::testing::HasSubstr("api_key_clear: must be true or false"));
  EXPECT_EQ(stored("p3.p3.extsvc.qrz.api_key"), before);
}

// The first call ignores its fallback because the list already gives flags; the second shows that
// the fallback gets the same upper-casing.
TEST(ParseUploadFlags, ListThenFallbackThenDefault) {
  EXPECT_THAT(ParseUploadFlags(" ,r,n,R,x", "N"), ElementsAre("R", "N"));
  EXPECT_THAT(ParseUploadFlags("", "n"), ElementsAre("N"));
  EXPECT_THAT(ParseUploadFlags("x", ""), ElementsAre("N", "R"));
}

}  // namespace
}  // namespace karvex::extsvc
