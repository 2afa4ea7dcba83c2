#include "core/settings/store.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/migrate.h"

namespace karvex::settings {
namespace {

using ::testing::StartsWith;

// A stand-in cipher: "enc:v1:<key>:" followed by the reversed text. A value
// sealed under another key does not open.
class FakeCipher : public Cipher {
 public:
  explicit FakeCipher(std::string key, bool fail_encrypt = false) : key_(std::move(key)), fail_(fail_encrypt) {}
  Result<std::string> Decrypt(std::string_view sealed) const override {
    std::string head = std::string(kEncryptedPrefix) + key_ + ":";
    if (!sealed.starts_with(head)) return Fail("cipher: message authentication failed");
    std::string body(sealed.substr(head.size()));
    return std::string(body.rbegin(), body.rend());
  }
  Result<std::string> Encrypt(std::string_view clear) const override {
    if (fail_) return Fail("cipher: no random bytes");
    return std::string(kEncryptedPrefix) + key_ + ":" + std::string(clear.rbegin(), clear.rend());
  }

 private:
  std::string key_;
  bool fail_;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::OpenSQLiteTemp();
    ASSERT_TRUE(db) << db.error().text;
    db_ = *db;
    ASSERT_TRUE(db::Migrate(*db_, {}));
    store_ = std::make_unique<Store>(db_);
  }

  // The value stored in the table under `key`, or "<none>".
  std::string stored(const std::string& key) {
    auto row = db_->QueryRow("SELECT value FROM settings WHERE key = ?", {key});
    return row ? row->Text(0) : "<none>";
  }

  void put(const std::string& key, const std::string& value) {
    ASSERT_TRUE(db_->Exec("INSERT INTO settings (key, value) VALUES (?, ?)", {key, value}));
  }

  std::shared_ptr<db::DB> db_;
  std::unique_ptr<Store> store_;
};

TEST_F(StoreTest, ProfileAndGlobalKeys) {
  // Before a profile is set, both forms reach the same bare row.
  ASSERT_TRUE(store_->Set("station.callsign", "DL1ABC"));
  EXPECT_EQ(*store_->GetGlobal("station.callsign"), "DL1ABC");
  EXPECT_EQ(stored("station.callsign"), "DL1ABC");

  store_->SetProfile(3);
  EXPECT_EQ(store_->ProfileKey("lookup.qrz.user"), "p3.lookup.qrz.user");
  ASSERT_TRUE(store_->Set("telemetry.enabled", "profile"));
  ASSERT_TRUE(store_->SetGlobal("telemetry.enabled", "global"));
  EXPECT_EQ(*store_->Get("telemetry.enabled"), "profile");
  EXPECT_EQ(*store_->GetGlobal("telemetry.enabled"), "global");
  EXPECT_EQ(stored("p3.telemetry.enabled"), "profile");
  EXPECT_EQ(stored("telemetry.enabled"), "global");
  EXPECT_EQ(*store_->Get("station.callsign"), "");  // the bare row is not profile 3's

  auto updated = db_->QueryRow("SELECT updated_at FROM settings WHERE key = 'telemetry.enabled'");
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->Text(0).size(), 24u);
}

TEST_F(StoreTest, NamesNeverWrittenReadAsEmpty) {
  store_->SetProfile(1);
  ASSERT_TRUE(store_->Set("cat.port", ""));  // the empty text is a value like any other
  EXPECT_EQ(stored("p1.cat.port"), "");
  EXPECT_EQ(*store_->Get("cat.port"), "");
  EXPECT_EQ(*store_->Get("never.written"), "");
  EXPECT_EQ(*store_->GetRaw("never.written"), "");
  EXPECT_EQ(*store_->GetGlobal("never.written"), "");
  auto many = store_->GetMany({"never.written", "cat.port"});
  ASSERT_TRUE(many);
  EXPECT_EQ(*many, (std::map<std::string, std::string>{{"cat.port", ""}, {"never.written", ""}}));
}

TEST_F(StoreTest, AllAndGetManyKeepToTheCurrentProfile) {
  put("p3.lookup.qrz.user", "three");
  put("p31.lookup.qrz.user", "thirty-one");
  put("p3.p3.qsl.qsl_sent", "Y");
  put("telemetry.enabled", "1");

  auto whole = store_->All();  // empty prefix: the whole table, keys unchanged
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 4u);
  EXPECT_EQ(whole->at("p31.lookup.qrz.user"), "thirty-one");

  store_->SetProfile(3);
  auto all = store_->All();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::map<std::string, std::string>{{"lookup.qrz.user", "three"}, {"p3.qsl.qsl_sent", "Y"}}));
  std::vector<std::string> names = {"lookup.qrz.user"};
  EXPECT_EQ(store_->GetMany(names)->at("lookup.qrz.user"), "three");
  store_->SetProfile(31);
  EXPECT_EQ(store_->GetMany(names)->at("lookup.qrz.user"), "thirty-one");
}

TEST_F(StoreTest, TableIsReadOnceAndOwnWritesKeepTheCopyCurrent) {
  put("p1.a", "from table");
  store_->SetProfile(1);
  ASSERT_TRUE(store_->Set("b", "written before the first read"));
  EXPECT_EQ(*store_->Get("a"), "from table");
  EXPECT_EQ(*store_->Get("b"), "written before the first read");
  // Nobody else writes the table; a change behind the store's back is not seen.
  ASSERT_TRUE(db_->Exec("UPDATE settings SET value = 'behind' WHERE key = 'p1.a'"));
  EXPECT_EQ(*store_->Get("a"), "from table");
}

TEST_F(StoreTest, UnusableDatabase) {
  ASSERT_TRUE(db_->ExecScript("ALTER TABLE settings RENAME TO settings_gone"));
  // No names: an empty map without touching the table.
  auto none = store_->GetMany(std::vector<std::string>{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Reads report the failed load, and the next read tries again.
  for (auto r : {store_->Get("x"), store_->GetRaw("x"), store_->GetGlobal("x")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "no such table: settings");
  }
  EXPECT_FALSE(store_->GetMany({"x"}));
  EXPECT_FALSE(store_->All());
  ASSERT_TRUE(db_->ExecScript("ALTER TABLE settings_gone RENAME TO settings"));
  ASSERT_TRUE(db_->Exec("INSERT INTO settings (key, value) VALUES ('x', 'back')"));
  EXPECT_EQ(*store_->Get("x"), "back");

  db_->Close();
  auto closed = Store(db_).GetMany(std::vector<std::string>{});
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->empty());
}

TEST_F(StoreTest, FailedWriteLeavesTheCacheAsItWas) {
  store_->SetProfile(2);
  ASSERT_TRUE(store_->Set("lookup.qrz.user", "before"));
  ASSERT_TRUE(store_->SetGlobal("telemetry.enabled", "1"));
  ASSERT_EQ(*store_->Get("lookup.qrz.user"), "before");
  ASSERT_TRUE(db_->ExecScript(
      "CREATE TRIGGER no_update BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END;"
      "CREATE TRIGGER no_insert BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END;"));
  struct Case {
    std::string what;
    std::function<Status()> write;
    std::string want;
  };
  const Case cases[] = {
      {"Set", [&] { return store_->Set("lookup.qrz.user", "after"); }, "set lookup.qrz.user: settings are read-only"},
      {"SetRaw", [&] { return store_->SetRaw("lookup.qrz.user", "after"); },
       "set lookup.qrz.user: settings are read-only"},
      {"SetGlobal", [&] { return store_->SetGlobal("telemetry.enabled", "0"); },
       "set global telemetry.enabled: settings are read-only"},
      {"new key", [&] { return store_->Set("new.key", "x"); }, "set new.key: settings are read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = c.write();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text, c.want);
  }
  EXPECT_EQ(*store_->Get("lookup.qrz.user"), "before");
  EXPECT_EQ(*store_->GetGlobal("telemetry.enabled"), "1");
  EXPECT_EQ(store_->All()->count("new.key"), 0u);
}

// ---- Sensitive values ------------------------------------------------------------

TEST_F(StoreTest, SensitiveValuesAreSealedOnlyWhileUnlocked) {
  store_->SetProfile(1);
  store_->SetSensitivePredicate([](std::string_view name) { return name.ends_with("password"); });
  auto right = std::make_shared<FakeCipher>("k1");
  auto wrong = std::make_shared<FakeCipher>("k2");

  // Written while locked: stored in the clear, readable either way.
  ASSERT_TRUE(store_->Set("lookup.qrz.password", "clear-pw"));
  EXPECT_EQ(stored("p1.lookup.qrz.password"), "clear-pw");
  store_->Unlock(right);
  EXPECT_TRUE(store_->Unlocked());
  EXPECT_EQ(*store_->Get("lookup.qrz.password"), "clear-pw");

  // Written while unlocked: sealed in the table, open only with the right cipher.
  ASSERT_TRUE(store_->Set("email.smtp_password", "s3cret"));
  ASSERT_TRUE(store_->SetGlobal("relay.password", "g"));
  EXPECT_THAT(stored("p1.email.smtp_password"), StartsWith("enc:v1:"));
  EXPECT_THAT(stored("relay.password"), StartsWith("enc:v1:"));
  EXPECT_EQ(*store_->Get("email.smtp_password"), "s3cret");
  EXPECT_EQ(*store_->GetGlobal("relay.password"), "g");
  EXPECT_THAT(*store_->GetRaw("email.smtp_password"), StartsWith("enc:v1:"));
  EXPECT_EQ(store_->GetMany({"email.smtp_password"})->at("email.smtp_password"), "s3cret");
  EXPECT_EQ(store_->All()->at("email.smtp_password"), "s3cret");

  // The empty text is never sealed; a non-sensitive value that looks sealed is as stored.
  ASSERT_TRUE(store_->Set("lookup.hamqth.password", ""));
  EXPECT_EQ(stored("p1.lookup.hamqth.password"), "");
  ASSERT_TRUE(store_->Set("ui.note", "enc:v1:k1:olleh"));
  EXPECT_EQ(*store_->Get("ui.note"), "enc:v1:k1:olleh");

  store_->Unlock(wrong);
  EXPECT_EQ(*store_->Get("email.smtp_password"), "");
  store_->Lock();
  EXPECT_FALSE(store_->Unlocked());
  EXPECT_EQ(*store_->Get("email.smtp_password"), "");
  EXPECT_EQ(store_->GetMany({"email.smtp_password"})->at("email.smtp_password"), "");
  EXPECT_EQ(*store_->Get("lookup.qrz.password"), "clear-pw");
}

TEST_F(StoreTest, AFailingCipherWritesNothing) {
  store_->SetProfile(1);
  store_->SetSensitivePredicate([](std::string_view) { return true; });
  store_->Unlock(std::make_shared<FakeCipher>("k", /*fail_encrypt=*/true));
  auto s = store_->Set("lookup.qrz.password", "pw");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "set lookup.qrz.password: cipher: no random bytes");
  EXPECT_EQ(stored("p1.lookup.qrz.password"), "<none>");
  EXPECT_EQ(*store_->GetRaw("lookup.qrz.password"), "");
}

// A stand-in for the protection used while no cipher is installed: "local:"
// and the reversed text; it refuses every write while `refuse` is set.
class FakeAtRest : public Cipher {
 public:
  bool refuse = false;
  Result<std::string> Decrypt(std::string_view stored) const override {
    if (!stored.starts_with("local:")) return std::string(stored);
    std::string body(stored.substr(6));
    if (body == "damaged") return Fail("open: damaged");
    return std::string(body.rbegin(), body.rend());
  }
  Result<std::string> Encrypt(std::string_view clear) const override {
    if (refuse) return Fail("refused");
    if (clear.empty()) return std::string();
    return "local:" + std::string(clear.rbegin(), clear.rend());
  }
};

TEST_F(StoreTest, AtRestProtectionWhileNoCipherIsInstalled) {
  store_->SetProfile(1);
  store_->SetSensitivePredicate([](std::string_view name) { return name.ends_with("password"); });
  auto atRest = std::make_shared<FakeAtRest>();
  put("p1.old.password", "kept-in-clear");
  put("p1.bad.password", "local:damaged");
  put("p1.sealed.password", "enc:v1:k1:terces");
  store_->SetAtRest(atRest);

  // Locked: written through the protection, read back through it; an older
  // clear value reads unchanged, a damaged one as empty; a non-sensitive
  // name is untouched.
  ASSERT_TRUE(store_->Set("lookup.qrz.password", "pw"));
  ASSERT_TRUE(store_->Set("lookup.qrz.user", "local:x"));
  EXPECT_EQ(stored("p1.lookup.qrz.password"), "local:wp");
  EXPECT_EQ(*store_->Get("lookup.qrz.password"), "pw");
  EXPECT_EQ(*store_->Get("lookup.qrz.user"), "local:x");
  EXPECT_EQ(*store_->Get("old.password"), "kept-in-clear");
  EXPECT_EQ(*store_->Get("bad.password"), "");
  EXPECT_EQ(*store_->Get("sealed.password"), "");

  // Unlocked: the cipher seals new values; values in the protection's form
  // still open.
  store_->Unlock(std::make_shared<FakeCipher>("k1"));
  ASSERT_TRUE(store_->Set("email.smtp_password", "s"));
  EXPECT_EQ(stored("p1.email.smtp_password"), "enc:v1:k1:s");
  EXPECT_EQ(*store_->Get("lookup.qrz.password"), "pw");
  EXPECT_EQ(*store_->Get("sealed.password"), "secret");

  // A refusal keeps what is stored, the empty text included: a locked form
  // that shows an empty field must not wipe the saved value.
  store_->Lock();
  atRest->refuse = true;
  for (std::string value : {"new", ""}) {
    auto s = store_->Set("email.smtp_password", value);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text, "set email.smtp_password: refused");
    EXPECT_EQ(stored("p1.email.smtp_password"), "enc:v1:k1:s");
  }
  ASSERT_TRUE(store_->Set("lookup.qrz.user", ""));  // not sensitive: written
}

// A secret kept outside the table (a saved server's password) is protected
// as a sensitive setting would be, whatever its name.
TEST_F(StoreTest, SecretsOutsideTheTableFollowTheSameProtection) {
  store_->SetProfile(1);
  EXPECT_EQ(*store_->SealSecret("pw"), "pw");  // nothing installed: as given
  store_->SetAtRest(std::make_shared<FakeAtRest>());
  EXPECT_EQ(*store_->SealSecret("pw"), "local:wp");
  EXPECT_EQ(store_->OpenSecret("local:wp"), "pw");
  EXPECT_EQ(store_->OpenSecret("older-clear"), "older-clear");
  EXPECT_EQ(store_->OpenSecret("local:damaged"), "");
  store_->Unlock(std::make_shared<FakeCipher>("k1"));
  EXPECT_EQ(*store_->SealSecret("pw"), "enc:v1:k1:wp");
  EXPECT_EQ(store_->OpenSecret("enc:v1:k1:wp"), "pw");
  EXPECT_EQ(store_->OpenSecret("local:wp"), "pw");
  store_->Lock();
  EXPECT_EQ(store_->OpenSecret("enc:v1:k1:wp"), "");  // the passphrase's key is not known
}

// ---- Copying a profile ---------------------------------------------------------

TEST_F(StoreTest, CopyProfileRewritesBothScopes) {
  put("p3.lookup.qrz.user", "me");
  put("p3.p3.qsl.qsl_sent", "Y");
  put("p3.email.smtp_password", "enc:v1:k:wp");
  put("p3.cat.port", "/dev/ttyUSB0");
  put("p31.lookup.qrz.user", "not three");
  put("p7.cat.port", "COM3");
  put("p7.only.seven", "kept");
  put("telemetry.enabled", "1");

  ASSERT_TRUE(store_->CopyProfile(3, 7));
  const std::map<std::string, std::string> want = {
      {"p7.lookup.qrz.user", "me"},
      {"p7.p7.qsl.qsl_sent", "Y"},
      {"p7.email.smtp_password", "enc:v1:k:wp"},  // copied sealed, as stored
      {"p7.cat.port", "/dev/ttyUSB0"},            // overwritten
      {"p7.only.seven", "kept"},                  // the source lacks it
  };
  for (const auto& [key, value] : want) EXPECT_EQ(stored(key), value) << key;
  EXPECT_EQ(stored("p7.p3.qsl.qsl_sent"), "<none>");
  store_->SetProfile(7);
  EXPECT_EQ(store_->All()->size(), want.size());
  EXPECT_EQ(*store_->Get("p7.qsl.qsl_sent"), "Y");

  auto before = db_->QueryRow("SELECT COUNT(*) FROM settings");
  ASSERT_TRUE(store_->CopyProfile(12, 7));  // nothing to copy
  EXPECT_EQ(db_->QueryRow("SELECT COUNT(*) FROM settings")->Int(0), before->Int(0));
}

TEST_F(StoreTest, CopyProfileFailureIsTheBareDatabaseError) {
  put("p3.a", "1");
  ASSERT_TRUE(store_->GetRaw("a"));  // loaded
  ASSERT_TRUE(db_->ExecScript(
      "CREATE TRIGGER no_insert BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
  auto s = store_->CopyProfile(3, 4);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "disk full");
  store_->SetProfile(4);
  EXPECT_TRUE(store_->All()->empty());
}

// ---- Threads -----------------------------------------------------------------------

TEST_F(StoreTest, WritesDuringTheFirstLoadAreKept) {
  // Writers race the first read of the table; every write must end up both in
  // the table and in the store's copy.
  store_->SetProfile(1);
  for (int i = 0; i < 200; ++i) put("p1.old." + std::to_string(i), "x");
  constexpr int kWriters = 4, kEach = 50;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kWriters; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          auto s = store_->Set(fmt::format("w{}.{}", t, i), std::to_string(i));
          EXPECT_TRUE(s) << s.error().text;
        }
      });
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) EXPECT_TRUE(store_->Get("old.1"));
      });
    }
  }
  auto all = store_->All();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 200u + kWriters * kEach);
  Store fresh(db_);
  fresh.SetProfile(1);
  EXPECT_EQ(*fresh.All(), *all);
}

TEST(GlobalNames, AreTheThirteenListed) {
  EXPECT_EQ(std::size(kGlobalNames), 13u);
  EXPECT_TRUE(IsGlobalName("telemetry.install_id"));
  EXPECT_TRUE(IsGlobalName("awards.defs.fixed"));
  EXPECT_FALSE(IsGlobalName("awards.defs.other"));
  EXPECT_FALSE(IsGlobalName("lookup.qrz.user"));
}

}  // namespace
}  // namespace karvex::settings
