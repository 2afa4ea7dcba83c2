/*
 * Runs the keyring over a real settings store and a temporary SQLite database, and checks both
 * what the store returns and what the table holds. The fixture starts each test with profile 3
 * active and the store locked; restart() replaces store and keyring over the same table and
 * at-rest key, which stands for the next program start. Tests fill in values, set, change or
 * remove a passphrase, and then compare the stored prefixes with the readable texts. Failures are
 * provoked by a database trigger or by a sealer that refuses, to show that values stay readable.
 * The process log is shared by the tests, so it is read only from a mark on.
 */
#include "core/secret/keyring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/applog/applog.h"
#include "core/db/migrate.h"
#include "core/userkey/sealed.h"
#include "core/secret/sensitive.h"
#include "testsupport/testsupport.h"

namespace karvex::secret {
namespace {

using karvex::testing::TempDir;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Few rounds: these tests derive many keys; one test of the cipher uses the
// real count.
constexpr int kFast = 1000;

// The process log, in a folder of its own, read from a mark on.
const std::string& logPath() {
  // Both statics are made on the first call and last until the process ends, so the log is opened
  // once however many tests run. The folder comes first because the path is made from it.
  static TempDir dir;
  static std::string path = applog::Init((dir.path() / "data").string()).value_or(std::string());
  return path;
}
// The mark is a byte offset taken earlier with logMark, which keeps lines of earlier tests out of
// the comparison.
std::string logSince(std::size_t mark) { return karvex::testing::ReadFile(logPath()).substr(mark); }
std::size_t logMark() { return karvex::testing::ReadFile(logPath()).size(); }

// The user's at-rest key, in a folder of the test.
Sealer sealerIn(const std::filesystem::path& dir) {
  // Both functions share one sealer, which lives as long as either of them is held.
  auto s = std::make_shared<sealed::Sealer>(dir);
  return {[s](std::string_view clear) { return s->Seal(clear, kAtRestPrefix); },
          [s](std::string_view stored) { return s->Open(stored, kAtRestPrefix); }};
}

// A settings database with profile 3 active, and the store and keyring over
// it as start-up makes them: locked.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called for its effect: the log has to be open before a keyring operation writes to it.
    logPath();
    auto handle = db::OpenSQLiteTemp();
    ASSERT_TRUE(handle) << handle.error().text;
    db_ = *handle;
    ASSERT_TRUE(db::Migrate(*db_, {}));
    restart();
  }

  // A new store and keyring over the same table, as after the program's next
  // start.
  void restart(Sealer sealer = {}) {
    // The new store holds no cipher and has read nothing yet, so it also picks up rows that a test
    // changed directly in the table.
    store_ = std::make_shared<settings::Store>(db_);
    store_->SetSensitivePredicate(IsSensitiveSetting);
    store_->SetProfile(3);
    // A Sealer without a seal function stands for the normal at-rest key. That key lives in keys_,
    // which outlasts a restart, so values sealed earlier still open. The empty scope makes the
    // keyring use the store's own prefix, "p3." here.
    keyring_ = std::make_unique<Keyring>(store_, sealer.seal ? std::move(sealer) : sealerIn(keys_.path()),
                                         Keyring::Options{{}, kFast});
  }

  std::string stored(const std::string& key) {
    auto row = db_->QueryRow("SELECT value FROM settings WHERE key = ?", {key});
    return row ? row->Text(0) : "<none>";
  }
  // Goes past the store and its sealing, to plant values in the clear. A store that has already
  // read the table needs a restart() to see them.
  void put(const std::string& key, const std::string& value) {
    ASSERT_TRUE(db_->Exec("INSERT INTO settings (key, value) VALUES (?, ?)", {key, value}));
  }
  // Makes every write of one stored key fail, as a full disk would.
  void breakWritesOf(const std::string& key) {
    // SQLite runs this trigger even when an insert would end as an update of an existing row, so
    // keys that already have a value fail too. The trigger's name is fixed: only one key can be
    // broken at a time, and mendWrites must come before the next.
    ASSERT_TRUE(db_->Exec("CREATE TRIGGER broken BEFORE INSERT ON settings WHEN NEW.key = '" + key +
                          "' BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  }
  void mendWrites() { ASSERT_TRUE(db_->Exec("DROP TRIGGER broken")); }

  // Returns the text as a caller of the store sees it. A locked value gives the empty text, a
  // failed read "<error>".
  std::string get(const std::string& name) {
    auto v = store_->Get(name);
    EXPECT_TRUE(v) << name;
    return v ? *v : "<error>";
  }
  // Both flags in one string, so a mismatch shows the whole state.
  std::string status() {
    auto s = keyring_->GetStatus();
    return fmt::format("has_passphrase={} unlocked={}", s.has_passphrase, s.unlocked);
  }
  std::string errorOf(const Status& s) { return s ? "<no error>" : s.error().text; }

  // Sensitive values of profile 3 in every form they are stored in: bare
  // (old clear, and sealed at rest), behind the profile scope (the section
  // that keys them twice), empty; and settings that must stay as they are.
  void fillValues() {
    put("p3.lookup.qrz.password", "qrz-clear");
    put("p3.extsvc.eqsl.password", "eqsl-unmarked");
    put("p3.lookup.qrz.user", "qrz-user");
    put("p4.lookup.qrz.password", "profile-4");
    restart();  // the store reads the table once
    // No passphrase is set at this point, so these writes are sealed under the at-rest key. Called
    // after SetPassphrase, this would store another form.
    ASSERT_TRUE(store_->Set("email.smtp_password", "smtp-pw"));
    // The store puts its own prefix before the name, so the row becomes
    // "p3.p3.extsvc.clublog.password". The keyring looks up each sensitive name both bare and
    // behind the scope to find such rows.
    ASSERT_TRUE(store_->Set("p3.extsvc.clublog.password", "club-pw"));
    ASSERT_TRUE(store_->Set("cat.icom.net.pass", "icom-pw"));
    // An empty value is stored empty, not sealed, and the keyring passes over it when it gathers
    // values.
    ASSERT_TRUE(store_->Set("lookup.hamqth.password", ""));
  }
  // Name as read through the store -> clear value, for fillValues.
  const std::map<std::string, std::string> filled_ = {
      {"lookup.qrz.password", "qrz-clear"},
      {"email.smtp_password", "smtp-pw"},
      {"p3.extsvc.clublog.password", "club-pw"},
      {"extsvc.eqsl.password", "eqsl-unmarked"},
      {"cat.icom.net.pass", "icom-pw"},
  };

  // Belongs to the fixture, not to the sealer, so that each restart() finds the same key folder.
  TempDir keys_;
  std::shared_ptr<db::DB> db_;
  std::shared_ptr<settings::Store> store_;
  std::unique_ptr<Keyring> keyring_;
};

// ---- Without a passphrase ----------------------------------------------------------

TEST_F(KeyringTest, WithoutPassphraseValuesAreSealedAtRest) {
  put("p3.lookup.qrz.password", "older-clear");
  EXPECT_EQ(status(), "has_passphrase=false unlocked=false");
  EXPECT_EQ(get("lookup.qrz.password"), "older-clear");  // still read

  ASSERT_TRUE(store_->Set("lookup.qrz.password", "new-pw"));
  ASSERT_TRUE(store_->Set("p3.extsvc.pota.token", "token"));
  ASSERT_TRUE(store_->Set("lookup.qrz.user", "me"));
  // The write replaced the old clear form, which reading alone had left in place.
  EXPECT_THAT(stored("p3.lookup.qrz.password"), AllOf(StartsWith("local:v1:"), Not(HasSubstr("new-pw"))));
  EXPECT_THAT(stored("p3.p3.extsvc.pota.token"), StartsWith("local:v1:"));
  EXPECT_EQ(stored("p3.lookup.qrz.user"), "me");
  EXPECT_EQ(get("lookup.qrz.password"), "new-pw");
  EXPECT_EQ(get("p3.extsvc.pota.token"), "token");

  restart();
  EXPECT_EQ(get("lookup.qrz.password"), "new-pw");
  ASSERT_TRUE(store_->Set("lookup.qrz.password", ""));  // clearing is allowed
  EXPECT_EQ(stored("p3.lookup.qrz.password"), "");
}

// ---- Setting, unlocking, changing ------------------------------------------------

TEST_F(KeyringTest, PassphraseLengthCountsCharacters) {
  struct Case {
    std::string passphrase;
    bool ok;
  };
  // 0xff starts no valid UTF-8 sequence and counts as one, so "ab\xff" has three characters and
  // one more stray byte makes four.
  const Case cases[] = {
      {"", false},      {"abc", false},      {"€€€", false},  // 9 bytes, 3 characters
      {"abcd", true},   {"€€€€", true},      {"日本語字", true},
      {"ab\xff", false}, {"ab\xff\xfe", true},  // a stray byte is one character
  };
  // Once "abcd" is accepted the keyring is unlocked, so the later accepted entries are changes of
  // passphrase and pass the check of the current one.
  for (const auto& c : cases) {
    auto s = keyring_->SetPassphrase(c.passphrase);
    if (c.ok) {
      EXPECT_TRUE(s) << c.passphrase << ": " << errorOf(s);
    } else {
      EXPECT_EQ(errorOf(s), "passphrase too short (min 4 characters)") << c.passphrase;
    }
  }
}

TEST_F(KeyringTest, SetPassphraseSealsEveryValueInEveryForm) {
  fillValues();
  ASSERT_TRUE(keyring_->SetPassphrase("correct horse"));
  EXPECT_EQ(status(), "has_passphrase=true unlocked=true");
  // The salt is 16 bytes, which Base64 pads to 24 characters.
  EXPECT_EQ(stored("p3.secret.salt").size(), 24u);
  EXPECT_THAT(stored("p3.secret.verifier"), StartsWith("enc:v1:"));

  for (const auto& key : {"p3.lookup.qrz.password", "p3.email.smtp_password", "p3.p3.extsvc.clublog.password",
                          "p3.extsvc.eqsl.password", "p3.cat.icom.net.pass"}) {
    EXPECT_THAT(stored(key), StartsWith("enc:v1:")) << key;
  }
  EXPECT_EQ(stored("p3.lookup.hamqth.password"), "");
  EXPECT_EQ(stored("p3.lookup.qrz.user"), "qrz-user");
  // Only names of the active profile are gathered, so profile 4 keeps its clear value.
  EXPECT_EQ(stored("p4.lookup.qrz.password"), "profile-4");
  for (const auto& [name, clear] : filled_) EXPECT_EQ(get(name), clear) << name;

  // Next start: locked. Sealed values read as empty, and a write is refused
  // rather than stored in the clear or wiping the sealed value.
  restart();
  // The salt is in the table, but the cipher was only in memory and went with the old keyring.
  EXPECT_EQ(status(), "has_passphrase=true unlocked=false");
  for (const auto& [name, clear] : filled_) EXPECT_EQ(get(name), "") << name;
  std::string before = stored("p3.lookup.qrz.password");
  // Even the empty text is refused while locked, although clearing a value is allowed when the
  // profile has no passphrase.
  for (std::string value : {"typed-while-locked", ""}) {
    EXPECT_EQ(errorOf(store_->Set("lookup.qrz.password", value)),
              "set lookup.qrz.password: unlock saved passwords first");
  }
  EXPECT_EQ(errorOf(store_->Set("p3.extsvc.clublog.password", "x")),
            "set p3.extsvc.clublog.password: unlock saved passwords first");
  EXPECT_EQ(stored("p3.lookup.qrz.password"), before);
  // The lock holds back only sensitive names.
  EXPECT_TRUE(store_->Set("lookup.qrz.user", "still-writable"));

  ASSERT_TRUE(keyring_->Unlock("correct horse"));
  EXPECT_EQ(status(), "has_passphrase=true unlocked=true");
  // Unlocking rewrites nothing; it installs the cipher that opens the rows as they are.
  for (const auto& [name, clear] : filled_) EXPECT_EQ(get(name), clear) << name;
  ASSERT_TRUE(store_->Set("lookup.qrz.password", "after-unlock"));
  EXPECT_THAT(stored("p3.lookup.qrz.password"), StartsWith("enc:v1:"));
}

TEST_F(KeyringTest, UnlockErrors) {
  EXPECT_EQ(errorOf(keyring_->Unlock("anything")), "no passphrase configured");
  // A well-formed salt with no verifier beside it. Without one no passphrase could be checked, so
  // this counts as no passphrase.
  put("p3.secret.salt", "AAAAAAAAAAAAAAAAAAAAAA==");
  restart();
  EXPECT_EQ(errorOf(keyring_->Unlock("anything")), "no passphrase configured");  // no verifier
  // Empties the table so that the planted salt does not make the coming SetPassphrase ask for a
  // current passphrase.
  ASSERT_TRUE(db_->Exec("DELETE FROM settings"));
  restart();

  fillValues();
  ASSERT_TRUE(keyring_->SetPassphrase("the right one"));
  const std::string salt = stored("p3.secret.salt");
  const std::string verifier = stored("p3.secret.verifier");

  struct Case {
    std::string salt, verifier, passphrase, want;
  };
  // The salt is decoded first, so a bad one is named as such. Whatever fails after that, a wrong
  // passphrase, another salt or a damaged verifier, ends in the same "wrong passphrase", because
  // only the verifier check can tell.
  const Case cases[] = {
      {salt, verifier, "the wrong one", "wrong passphrase"},
      {salt, verifier, "", "wrong passphrase"},
      {"not base64!", verifier, "the right one", "corrupt salt"},
      {salt, "enc:v1:AAAA", "the right one", "wrong passphrase"},  // damaged verifier
      {salt, "plain check text", "the right one", "wrong passphrase"},
      {"AAAAAAAAAAAAAAAAAAAAAA==", verifier, "the right one", "wrong passphrase"},  // another salt
  };
  for (const auto& c : cases) {
    // Each case writes both rows, so nothing carries over from the case before. The restart below
    // makes the store read them.
    ASSERT_TRUE(db_->Exec("UPDATE settings SET value = ? WHERE key = 'p3.secret.salt'", {c.salt}));
    ASSERT_TRUE(db_->Exec("UPDATE settings SET value = ? WHERE key = 'p3.secret.verifier'", {c.verifier}));
    restart();
    EXPECT_EQ(errorOf(keyring_->Unlock(c.passphrase)), c.want) << c.salt << " " << c.verifier;
    // has_passphrase asks only whether the salt is non-empty, so a corrupt one still counts and
    // the profile does not fall back to at-rest sealing.
    EXPECT_EQ(status(), "has_passphrase=true unlocked=false");
  }
}

TEST_F(KeyringTest, ChangingThePassphraseResealsUnderTheNewKey) {
  fillValues();
  ASSERT_TRUE(keyring_->SetPassphrase("first one"));
  const std::string firstSalt = stored("p3.secret.salt");
  const std::string firstValue = stored("p3.p3.extsvc.clublog.password");

  // Changing needs the current passphrase given first.
  restart();
  EXPECT_EQ(errorOf(keyring_->SetPassphrase("second one")), "unlock with the current passphrase first");
  // The refusal comes before a new salt is made or anything is written.
  EXPECT_EQ(stored("p3.secret.salt"), firstSalt);
  EXPECT_EQ(status(), "has_passphrase=true unlocked=false");

  ASSERT_TRUE(keyring_->Unlock("first one"));
  ASSERT_TRUE(keyring_->SetPassphrase("second one"));
  EXPECT_NE(stored("p3.secret.salt"), firstSalt);
  // A different sealed text alone proves little, since each sealing takes a fresh nonce. The reads
  // after the restart below show that the new key opens the values.
  EXPECT_THAT(stored("p3.p3.extsvc.clublog.password"), AllOf(StartsWith("enc:v1:"), Not(::testing::Eq(firstValue))));
  for (const auto& [name, clear] : filled_) EXPECT_EQ(get(name), clear) << name;

  restart();
  EXPECT_EQ(errorOf(keyring_->Unlock("first one")), "wrong passphrase");
  ASSERT_TRUE(keyring_->Unlock("second one"));
  for (const auto& [name, clear] : filled_) EXPECT_EQ(get(name), clear) << name;
}

// ---- Removing ------------------------------------------------------------------------

TEST_F(KeyringTest, RemovePassphraseAlwaysChecksIt) {
  fillValues();
  ASSERT_TRUE(keyring_->SetPassphrase("keep me safe"));
  const std::string sealedQRZ = stored("p3.lookup.qrz.password");

  // Unlocked, and still the passphrase is asked for.
  EXPECT_EQ(errorOf(keyring_->RemovePassphrase("guess")), "wrong passphrase");
  // The passphrase is checked before the store is locked, so a wrong guess leaves the installed
  // cipher in place.
  EXPECT_EQ(status(), "has_passphrase=true unlocked=true");
  EXPECT_EQ(stored("p3.lookup.qrz.password"), sealedQRZ);

  // Locked, with a wrong one: nothing changes either.
  restart();
  // Removal derives its own cipher from the passphrase and so needs no Unlock first.
  EXPECT_EQ(errorOf(keyring_->RemovePassphrase("guess")), "wrong passphrase");
  EXPECT_EQ(status(), "has_passphrase=true unlocked=false");
  EXPECT_EQ(stored("p3.lookup.qrz.password"), sealedQRZ);

  // Locked, with the right one: every value moves under the at-rest key.
  ASSERT_TRUE(keyring_->RemovePassphrase("keep me safe"));
  EXPECT_EQ(status(), "has_passphrase=false unlocked=false");
  // The rows stay and hold the empty text, which the keyring treats like a missing salt.
  EXPECT_EQ(stored("p3.secret.salt"), "");
  EXPECT_EQ(stored("p3.secret.verifier"), "");
  for (const auto& key : {"p3.lookup.qrz.password", "p3.email.smtp_password", "p3.p3.extsvc.clublog.password",
                          "p3.extsvc.eqsl.password", "p3.cat.icom.net.pass"}) {
    EXPECT_THAT(stored(key), StartsWith("local:v1:")) << key;
  }
  // No cipher is installed now, yet the values read, because the at-rest key opens them.
  for (const auto& [name, clear] : filled_) EXPECT_EQ(get(name), clear) << name;
  ASSERT_TRUE(store_->Set("lookup.qrz.password", "writable again"));
  EXPECT_THAT(stored("p3.lookup.qrz.password"), StartsWith("local:v1:"));
  EXPECT_EQ(errorOf(keyring_->Unlock("keep me safe")), "no passphrase configured");

  // And while unlocked with the right one.
  ASSERT_TRUE(keyring_->SetPassphrase("again"));
  ASSERT_TRUE(keyring_->RemovePassphrase("again"));
  EXPECT_EQ(status(), "has_passphrase=false unlocked=false");
  EXPECT_EQ(get("email.smtp_password"), "smtp-pw");
}

// ---- Profile switch ------------------------------------------------------------------

TEST_F(KeyringTest, TheKeyFollowsOnlyToProfilesItOpens) {
  ASSERT_TRUE(store_->Set("lookup.qrz.password", "three"));
  ASSERT_TRUE(keyring_->SetPassphrase("shared words"));
  // Copies the sealed rows along with the salt and verifier, so the key of profile 3 also fits
  // profile 7.
  ASSERT_TRUE(store_->CopyProfile(3, 7));  // same salt and verifier

  keyring_->SwitchProfile(7);
  // The switch locks the store first and puts the cipher back only after the verifier of profile 7
  // has checked under it.
  EXPECT_EQ(status(), "has_passphrase=true unlocked=true");
  EXPECT_EQ(get("lookup.qrz.password"), "three");

  // A profile without passphrase: locked, and its values sealed at rest.
  keyring_->SwitchProfile(4);
  EXPECT_EQ(status(), "has_passphrase=false unlocked=false");
  ASSERT_TRUE(store_->Set("lookup.qrz.password", "four"));
  EXPECT_THAT(stored("p4.lookup.qrz.password"), StartsWith("local:v1:"));

  // Back on the first profile the key is gone.
  keyring_->SwitchProfile(3);
  // The cipher was dropped on entering profile 4 and is kept nowhere else, so coming back needs a
  // new Unlock.
  EXPECT_EQ(status(), "has_passphrase=true unlocked=false");
  EXPECT_EQ(get("lookup.qrz.password"), "");

  // The same words on another profile give another key (another salt): it
  // does not follow back.
  keyring_->SwitchProfile(5);
  // Allowed without an Unlock, since profile 5 has no salt yet. The new salt makes the key differ
  // from that of profile 3 despite the same words.
  ASSERT_TRUE(keyring_->SetPassphrase("shared words"));
  ASSERT_TRUE(store_->Set("lookup.qrz.password", "five"));
  keyring_->SwitchProfile(3);
  EXPECT_EQ(status(), "has_passphrase=true unlocked=false");
  EXPECT_EQ(errorOf(store_->Set("lookup.qrz.password", "x")), "set lookup.qrz.password: unlock saved passwords first");
  ASSERT_TRUE(keyring_->Unlock("shared words"));
  EXPECT_EQ(get("lookup.qrz.password"), "three");
  // The cipher of profile 3 is installed now, but the verifier of profile 5 does not check under
  // it.
  keyring_->SwitchProfile(5);
  EXPECT_EQ(status(), "has_passphrase=true unlocked=false");
}

// ---- Failures leave nothing unreadable --------------------------------------------------

TEST_F(KeyringTest, AFailedVerifierWriteKeepsTheOldPassphrase) {
  fillValues();
  ASSERT_TRUE(keyring_->SetPassphrase("old words"));
  const std::string salt = stored("p3.secret.salt");
  const std::string sealedSMTP = stored("p3.email.smtp_password");

  // The salt is written before the verifier, so by the time this write fails the new salt is
  // already in the table and has to be put back.
  breakWritesOf("p3.secret.verifier");
  EXPECT_THAT(errorOf(keyring_->SetPassphrase("new words")),
              AllOf(StartsWith("set secret.verifier: "), HasSubstr("disk full")));
  EXPECT_EQ(stored("p3.secret.salt"), salt);
  // Values are sealed again only after both salt and verifier are stored, so none has moved to the
  // new key yet.
  EXPECT_EQ(stored("p3.email.smtp_password"), sealedSMTP);
  // The store was locked for the change; the error path installs the old cipher again.
  EXPECT_EQ(status(), "has_passphrase=true unlocked=true");
  mendWrites();

  restart();
  ASSERT_TRUE(keyring_->Unlock("old words"));
  for (const auto& [name, clear] : filled_) EXPECT_EQ(get(name), clear) << name;
}

TEST_F(KeyringTest, AFailedSaltWriteChangesNothing) {
  fillValues();
  const std::string atRest = stored("p3.email.smtp_password");
  // The salt is the first thing written, so failing here leaves nothing to undo.
  breakWritesOf("p3.secret.salt");
  EXPECT_THAT(errorOf(keyring_->SetPassphrase("new words")), HasSubstr("disk full"));
  EXPECT_EQ(status(), "has_passphrase=false unlocked=false");
  EXPECT_EQ(stored("p3.email.smtp_password"), atRest);
  // No row at all: the verifier write was never tried.
  EXPECT_EQ(stored("p3.secret.verifier"), "<none>");
}

TEST_F(KeyringTest, AValueThatCannotBeRewrittenIsLoggedAndStaysReadable) {
  fillValues();
  breakWritesOf("p3.email.smtp_password");
  auto mark = logMark();
  // Succeeds all the same. Salt and verifier are stored by then, and a value that cannot be
  // rewritten is only logged.
  ASSERT_TRUE(keyring_->SetPassphrase("some words"));
  std::string log = logSince(mark);
  EXPECT_THAT(log, HasSubstr("secret: re-encrypt \"email.smtp_password\" failed: set email.smtp_password: "));
  // The log may name the setting but must not show its text.
  EXPECT_THAT(log, Not(HasSubstr("smtp-pw")));
  EXPECT_THAT(stored("p3.email.smtp_password"), StartsWith("local:v1:"));  // its previous form
  EXPECT_THAT(stored("p3.lookup.qrz.password"), StartsWith("enc:v1:"));
  // Both stored forms are present now and both read: the cipher opens one, the at-rest key the
  // other.
  for (const auto& [name, clear] : filled_) EXPECT_EQ(get(name), clear) << name;

  // Removing the passphrase would strand the values it cannot rewrite, so
  // the passphrase stays until every value has moved.
  mendWrites();
  // Written again now that writes work, the value moves under the passphrase's key, so the removal
  // below has a sealed row it fails to move.
  ASSERT_TRUE(store_->Set("email.smtp_password", "smtp-pw"));
  breakWritesOf("p3.email.smtp_password");
  mark = logMark();
  // The loop goes on after a failed write, so the other values have already moved to the at-rest
  // key and the count is 1.
  EXPECT_EQ(errorOf(keyring_->RemovePassphrase("some words")),
            "1 saved password(s) could not be rewritten; the passphrase stays");
  EXPECT_THAT(logSince(mark), HasSubstr("secret: decrypt-on-remove \"email.smtp_password\" failed: "));
  // The cipher is installed again, since the value left behind opens only with it.
  EXPECT_EQ(status(), "has_passphrase=true unlocked=true");
  for (const auto& [name, clear] : filled_) EXPECT_EQ(get(name), clear) << name;

  mendWrites();
  // The second try meets a mix of both forms and opens each by its prefix before sealing it at
  // rest.
  ASSERT_TRUE(keyring_->RemovePassphrase("some words"));
  EXPECT_EQ(status(), "has_passphrase=false unlocked=false");
  for (const auto& [name, clear] : filled_) EXPECT_EQ(get(name), clear) << name;
}

TEST_F(KeyringTest, RemoveRefusesWhenTheAtRestKeyCannotTakeTheValues) {
  fillValues();
  ASSERT_TRUE(keyring_->SetPassphrase("some words"));
  auto real = sealerIn(keys_.path());
  // Sealing fails while opening still works, so only the step that moves values under the at-rest
  // key is hit.
  restart(Sealer{[](std::string_view) -> Result<std::string> { return Fail("sealed: no key"); }, real.open});
  ASSERT_TRUE(keyring_->Unlock("some words"));
  const std::string sealedQRZ = stored("p3.lookup.qrz.password");

  std::string err = errorOf(keyring_->RemovePassphrase("some words"));
  // Which value comes first depends on the order of the sensitive names, so the name in the middle
  // is left open.
  EXPECT_THAT(err, AllOf(StartsWith("seal "), HasSubstr(": sealed: no key")));
  EXPECT_EQ(status(), "has_passphrase=true unlocked=true");
  // All values are sealed in memory before the first is written, so one refusal leaves each row as
  // it was.
  EXPECT_EQ(stored("p3.lookup.qrz.password"), sealedQRZ);
  for (const auto& [name, clear] : filled_) EXPECT_EQ(get(name), clear) << name;
}

TEST(SecretStatus, JSONForm) {
  // The two flags differ so that swapped fields would show. The library finds to_json by the
  // type's namespace and orders object keys by name.
  nlohmann::json j = SecretStatus{true, false};
  EXPECT_EQ(j.dump(), R"({"has_passphrase":true,"unlocked":false})");
}

}  // namespace
}  // namespace karvex::secret
