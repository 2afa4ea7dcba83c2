/*
 * Checks how the bootstrap file config.json is written and read back, on real files in temporary
 * folders. A fixture ties a storage::BootstrapFile to a fresh data folder and hands it the
 * program's own resolvePath and portablePath, so path conversion is tested along with the JSON.
 * Tests either write through the object and inspect the raw text, or plant raw text and read it
 * through the object. Passwords are sealed on disk and clear in the record, so what a test sees
 * also depends on the key folder in force at that moment.
 */
#include "core/storage/bootstrap.h"

#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/paths.h"
#include "core/userkey/sealed.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using karvex::testing::KeyFolder;
using karvex::testing::ReadFile;
using karvex::testing::TempDir;
using karvex::testing::WriteFile;
using storage::dbPointer;
using storage::MySQLSettings;

// Member order matters: tmp must exist before dataDir takes its path, and dataDir before config is
// built from it.
struct BootstrapFixture {
  TempDir tmp;
  std::string dataDir = tmp.path().string();
  storage::BootstrapFile config{dataDir, {resolvePath, portablePath}};
  std::string file() const { return ReadFile(tmp / "config.json"); }
  std::string storedPassword() const { return nlohmann::json::parse(file())["mysql"]["password"]; }
};

TEST(Bootstrap, WritesMembersInOrderWithModeOwnerOnly) {
  BootstrapFixture f;
  MySQLSettings mysql{true, "db.example", 3306, "op", "s3cret-pw", "log", ""};
  ASSERT_TRUE(f.config.write("/srv/karvex/settings.db", mysql, "/srv/karvex/old.db"));
  // The sealed text is taken from the file and spliced into the expected JSON, so the comparison
  // fixes member order and layout without depending on the sealed form.
  std::string sealedPassword = f.storedPassword();
  EXPECT_TRUE(sealed::IsSealed(sealedPassword)) << sealedPassword;
  EXPECT_EQ(f.file(), R"({
  "db_path": "/srv/karvex/settings.db",
  "mysql": {
    "enabled": true,
    "host": "db.example",
    "port": 3306,
    "user": "op",
    "password": ")" + sealedPassword + R"(",
    "database": "log"
  },
  "delete_pending": "/srv/karvex/old.db"
})");
  struct stat st {};
  ASSERT_EQ(::stat((f.tmp / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Optional members are left out.
  ASSERT_TRUE(f.config.write("", std::nullopt, "  "));
  // A delete_pending of blanks counts as empty, and the earlier mysql section is gone because
  // write replaces the whole file; db_path stays even when empty.
  EXPECT_EQ(f.file(), "{\n  \"db_path\": \"\"\n}");
}

TEST(Bootstrap, ReadsBackWhatWasWritten) {
  BootstrapFixture f;
  MySQLSettings mysql{false, "h", 3307, "u", "enc:x", "d", "/srv/log.db"};
  ASSERT_TRUE(f.config.write("/srv/s.db", mysql, "/srv/old.db"));
  dbPointer p = f.config.read();
  // The file does not exist, so resolvePath looks for s.db in the data folder, finds none there
  // either and returns the stored path unchanged.
  EXPECT_EQ(p.db_path, "/srv/s.db");
  ASSERT_TRUE(p.mysql);
  EXPECT_EQ(*p.mysql, mysql);
  EXPECT_EQ(p.delete_pending, "/srv/old.db");
}

TEST(Bootstrap, ClearPasswordIsReadAndWrittenBackSealed) {
  BootstrapFixture f;
  WriteFile(f.tmp / "config.json", R"({"db_path": "", "mysql": {"enabled": true, "host": "h", "port": 3306,
    "user": "u", "password": "hunter2", "database": "d"}, "delete_pending": "/srv/old.db"})");
  dbPointer p = f.config.read();
  ASSERT_TRUE(p.mysql);
  EXPECT_EQ(p.mysql->password, "hunter2");

  // Changing only the pointer still rewrites the whole file, which is what seals the clear
  // password.
  ASSERT_TRUE(f.config.writeDBPointer("  /srv/chosen.db  "));
  std::string text = f.file();
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_TRUE(sealed::IsSealed(f.storedPassword())) << text;
  dbPointer after = f.config.read();
  EXPECT_EQ(after.db_path, "/srv/chosen.db");
  ASSERT_TRUE(after.mysql) << "the section itself is kept";
  EXPECT_EQ(after.mysql->host, "h");
  EXPECT_EQ(after.mysql->password, "hunter2");
  EXPECT_EQ(after.delete_pending, "/srv/old.db");
}

TEST(Bootstrap, WithoutAKeyNothingIsWritten) {
  BootstrapFixture f;
  const std::string before = R"({"db_path": "", "mysql": {"enabled": true, "host": "h", "password": "hunter2"}})";
  WriteFile(f.tmp / "config.json", before);
  // A regular file stands where the key folder's parent would be, so the folder cannot be created,
  // even by root.
  WriteFile(f.tmp / "not-a-folder", "x");
  KeyFolder key(f.tmp / "not-a-folder" / "karvex");
  auto st = f.config.writeDBPointer("/srv/chosen.db");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text.starts_with("sealed: ")) << st.error().text;
  EXPECT_EQ(f.file(), before);
  // A file without a password to seal is still written.
  ASSERT_TRUE(f.config.write("/srv/chosen.db", std::nullopt, ""));
}

TEST(Bootstrap, APasswordSealedUnderAnotherKeyReadsEmpty) {
  BootstrapFixture f;
  TempDir otherKey;
  {
    // The inner scope ends this key folder before the read, which therefore runs under a different
    // key.
    KeyFolder key(otherKey.path());
    ASSERT_TRUE(f.config.write("", MySQLSettings{true, "h", 3306, "u", "pw", "d", ""}, ""));
  }
  dbPointer p = f.config.read();
  ASSERT_TRUE(p.mysql);
  EXPECT_EQ(*p.mysql, (MySQLSettings{true, "h", 3306, "u", "", "d", ""}));
}

TEST(Bootstrap, UnreadableFilesGiveDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
    std::string db_path, delete_pending;
    bool mysql;
  };
  // Broken JSON loses every member, even a db_path complete before the cut, while a wrongly typed
  // member loses only itself.
  const Case cases[] = {
      {"no file", std::nullopt, "", "", false},
      {"not JSON", "{\"db_path\": \"/srv/a.db\",", "", "", false},
      {"not an object", "[1, 2]", "", "", false},
      {"member of the wrong type", R"({"db_path": 5, "delete_pending": "/srv/old.db", "mysql": "x"})", "",
       "/srv/old.db", false},
      {"null section", R"({"db_path": "/srv/a.db", "mysql": null})", "/srv/a.db", "", false},
  };
  for (const auto& c : cases) {
    BootstrapFixture f;
    if (c.content) WriteFile(f.tmp / "config.json", *c.content);
    dbPointer p = f.config.read();
    EXPECT_EQ(p.db_path, c.db_path) << c.name;
    EXPECT_EQ(p.delete_pending, c.delete_pending) << c.name;
    EXPECT_EQ(p.mysql.has_value(), c.mysql) << c.name;
  }
}

TEST(Bootstrap, PathsInsideTheInstallAreStoredRelative) {
  BootstrapFixture f;
  // With the program in /opt/k, /opt/k/data/settings.db is stored as data/settings.db and resolved
  // against the program's folder, not the data folder; the file need not exist.
  std::string inside = appDir() + "/data/settings.db";
  ASSERT_TRUE(f.config.writeDBPointer(inside));
  EXPECT_NE(f.file().find("\"db_path\": \"data/settings.db\""), std::string::npos) << f.file();
  EXPECT_EQ(f.config.read().db_path, inside);
}

TEST(Bootstrap, WriteErrorIsGiven) {
  TempDir tmp;
  storage::BootstrapFile config((tmp / "missing").string(), {resolvePath, portablePath});
  auto st = config.writeDBPointer("/srv/a.db");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text.find("no such file or directory"), std::string::npos) << st.error().text;
}

}  // namespace
}  // namespace karvex::app
