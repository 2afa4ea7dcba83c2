/*
 * Runs the backup service inside a started program and checks the files it leaves, the time it
 * notes and the dialog it opens. File names are worked out from a fixed test day, so the tests
 * rely on the program's clock standing at that day. The first tests keep the log in a SQLite file,
 * which is copied beside the settings database. The last ones swap a MySQL logbook into the
 * running program: the log then goes out as an ADIF export, and the presence of that export
 * decides whether the shutdown backup runs.
 */
#include <filesystem>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/apptest.h"
#include "core/db/mysql.h"
#include "core/db/mysql_test_util.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using apptest::kDate;
using Started = apptest::JournaledApp;
using karvex::testing::ReadFile;
using karvex::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string dated(std::string_view prefix, std::string_view suffix) {
  return std::string(prefix) + std::string(kDate) + std::string(suffix);
}

// Opens the copy as a database of its own, so a file that merely exists is not enough. A failed
// query gives -1, which cannot pass for an empty log's 0.
std::int64_t qsosIn(const fs::path& file) {
  auto copy = db::OpenSQLite(file.string());
  EXPECT_TRUE(copy) << copy.error().text;
  auto row = (*copy)->QueryRow("SELECT COUNT(*) FROM qso");
  (*copy)->Close();
  return row ? row->Int(0) : -1;
}

qso::QSO contact(std::string call) {
  qso::QSO q;
  q.callsign = std::move(call);
  q.band = "20m";
  q.mode = "CW";
  return q;
}

// A failed read gives "<error>", so it cannot be mistaken for the empty text that means no run was
// noted.
std::string lastAt(App& app) { return app.settings->Get("backup.last_at").value_or("<error>"); }

// The program is built but not started, so there is no settings store: reading falls back to the
// defaults, saving is refused, and the picker stops for want of a window context.
TEST(BackupSettingsOps, WithoutAStartedStoreDefaultsAndRefusal) {
  App app("/nonexistent/karvex-data");
  auto s = app.backupSvc->GetBackupSettings();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->Enabled);
  EXPECT_EQ(s->Rotation, 5);
  EXPECT_EQ(app.backupSvc->SaveBackupSettings({}).error().text, "db not initialized");
  EXPECT_EQ(app.backupSvc->PickBackupFolder().error().text, "no app context");
}

TEST(BackupSettingsOps, SavedSectionReadsBackWithTheDefaultFolder) {
  Started s;
  backup::BackupSettings in;
  in.Enabled = true;
  // A rotation of 0 does not survive the round trip: it reads back as the default of 5.
  in.Rotation = 0;
  in.Zip = true;
  ASSERT_TRUE(s.app.backupSvc->SaveBackupSettings(in));
  auto out = s.app.backupSvc->GetBackupSettings();
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_TRUE(out->Enabled);
  EXPECT_TRUE(out->Zip);
  EXPECT_EQ(out->Rotation, 5);
  // The folder stays empty when none was chosen; the one used instead is reported apart, in
  // DefaultFolder.
  EXPECT_EQ(out->Folder, "");
  EXPECT_EQ(out->DefaultFolder, s.backups().string());
}

TEST(RunBackupNow, CopiesTheSettingsDatabaseAndTheLogbookFile) {
  Started s;
  auto repo = s.app.openLogbook->qso.load();
  ASSERT_TRUE(repo);
  ASSERT_TRUE(repo->Add(contact("F4ABC")));
  ASSERT_TRUE(repo->Add(contact("DL1XYZ")));

  // Backups are off: "Back up now" runs all the same, into the default
  // folder beside the settings database, made when missing.
  auto path = s.app.backupSvc->RunBackupNow();
  ASSERT_TRUE(path) << path.error().text;
  fs::path settingsCopy = s.backups() / dated("karvex-", ".db");
  fs::path logbookCopy = s.backups() / dated("karvex-logbook-", ".db");
  // Two files are written but one path is returned: the logbook's copy, not the settings'.
  EXPECT_EQ(*path, logbookCopy.string());
  ASSERT_TRUE(fs::exists(settingsCopy));
  // The contacts are in the backup, though they live in "logbook.db".
  EXPECT_EQ(qsosIn(logbookCopy), 2);

  std::string at = lastAt(s.app);
  // The pattern fixes the shape by itself, because the next check uses the service's own formatter
  // and would follow a change of format unnoticed.
  EXPECT_TRUE(std::regex_match(at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << at;
  EXPECT_EQ(at, backup::LastAtText(apptest::TestDay()));
}

TEST(RunBackupNow, ZipAndAChosenFolder) {
  Started s;
  fs::path chosen = s.tmp / "usb" / "karvex";
  // The spaces around the folder must be trimmed, and neither "usb" nor "karvex" exists yet, so
  // the run has to make both levels.
  s.enableBackups("  " + chosen.string() + " ", true);
  auto path = s.app.backupSvc->RunBackupNow();
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, (chosen / dated("karvex-logbook-", ".db.zip")).string());
  EXPECT_TRUE(fs::exists(chosen / dated("karvex-", ".db.zip")));
  EXPECT_FALSE(fs::exists(s.backups()));
}

TEST(RunBackupNow, AFailureIsTheErrorAndNotesNoRun) {
  Started s;
  // A plain file stands where a parent folder is needed, so creating "afile/sub" has to fail.
  WriteFile(s.tmp / "afile", "x");
  s.enableBackups((s.tmp / "afile" / "sub").string());
  auto path = s.app.backupSvc->RunBackupNow();
  ASSERT_FALSE(path);
  EXPECT_THAT(path.error().text, StartsWith("create backup folder: "));
  EXPECT_EQ(lastAt(s.app), "");
}

TEST(PickBackupFolder, OpensTheDialogAtTheNearestExistingFolder) {
  Started s;
  auto dialogs = std::make_shared<dialogs::QueueDialogs>();
  dialogs->Push(std::string("/media/usb"));
  // The service asks the program for its dialogs through a callback, so replacing them after
  // start-up, or dropping them further down, takes effect at the next call.
  s.app.dialogs = dialogs;
  fs::create_directories(s.tmp / "a");
  s.enableBackups((s.tmp / "a" / "b" / "c").string());

  auto picked = s.app.backupSvc->PickBackupFolder();
  ASSERT_TRUE(picked) << picked.error().text;
  EXPECT_EQ(*picked, "/media/usb");
  auto asked = dialogs->AskedSoFar();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, dialogs::QueueDialogs::Kind::Folder);
  EXPECT_EQ(asked[0].options.title, "Pick a folder for Karvex backups");
  // Only "a" exists of a/b/c, so the search climbs two levels from the stored folder.
  EXPECT_EQ(asked[0].options.start_folder, (s.tmp / "a").string());
  // Nothing is stored.
  EXPECT_EQ(s.app.backupSvc->GetBackupSettings()->Folder, (s.tmp / "a" / "b" / "c").string());

  s.app.dialogs.reset();
  EXPECT_EQ(s.app.backupSvc->PickBackupFolder().error().text, "no file dialog available");
}

// ---- A logbook on a MySQL server. ------------------------------------------------------

class MySQLLogbook : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = db::testing::TestServer();
    KARVEX_REQUIRE_PEER(server.has_value(), "MariaDB (KARVEX_TEST_MYSQL)");
    database_ = std::make_unique<db::testing::TestDatabase>(*server);
    ASSERT_TRUE(database_->Create());
    auto handle = db::OpenMySQL(database_->config());
    ASSERT_TRUE(handle) << handle.error().text;
    handle_ = *handle;
    // The logbook switch, as the profile's MySQL connection makes it.
    db::SetDialect("mysql");
    // The backup service reads both the database handle and the contact store, so the two are
    // switched together.
    started_.app.openLogbook->logDb = handle_;
    started_.app.openLogbook->qso = std::make_shared<qso::Repo>(handle_);
    ASSERT_TRUE(started_.app.openLogbook->qso.load()->Add(contact("JA1AAA")));
  }
  // This runs even when SetUp gave up early, hence the check of the handle. The dialect is set for
  // the whole process and has to go back, or later SQLite tests would run under MySQL's.
  void TearDown() override {
    db::SetDialect("sqlite");
    if (handle_) handle_->Close();
  }

  // Members are destroyed in reverse order: the test database goes first, its handle already
  // closed by TearDown, and the program last.
  Started started_;
  std::shared_ptr<db::DB> handle_;
  std::unique_ptr<db::testing::TestDatabase> database_;
};

TEST_F(MySQLLogbook, RunBackupNowGivesTheADIFPathAndWritesBothFiles) {
  auto path = started_.app.backupSvc->RunBackupNow();
  ASSERT_TRUE(path) << path.error().text;
  fs::path adif = started_.backups() / dated("karvex-log-", ".adi");
  EXPECT_EQ(*path, adif.string());
  EXPECT_TRUE(fs::exists(started_.backups() / dated("karvex-", ".db")));
  EXPECT_FALSE(fs::exists(started_.backups() / dated("karvex-logbook-", ".db")));
  std::string text = ReadFile(adif);
  EXPECT_THAT(text, HasSubstr("<PROGRAMID:6>Karvex"));
  EXPECT_THAT(text, HasSubstr("<PROGRAMVERSION:3>0.1"));
  EXPECT_THAT(text, HasSubstr("JA1AAA"));
}

TEST_F(MySQLLogbook, ShutdownBackupFollowsTheADIFExportOfTheDay) {
  started_.enableBackups();
  fs::create_directories(started_.backups());
  // A settings copy of today does not count: the ADIF export is missing.
  WriteFile(started_.backups() / dated("karvex-", ".db"), "earlier copy");
  started_.app.backupSvc->maybeShutdownBackup();
  fs::path adif = started_.backups() / dated("karvex-log-", ".adi");
  ASSERT_TRUE(fs::exists(adif));
  // The planted text is 12 bytes long, so a size above 100 shows it was overwritten.
  EXPECT_GT(fs::file_size(started_.backups() / dated("karvex-", ".db")), 100u);  // replaced by a real copy

  // With today's export there, nothing runs again.
  fs::remove(started_.backups() / dated("karvex-", ".db"));
  // The settings copy was removed as a probe: a second run would bring it back.
  started_.app.backupSvc->maybeShutdownBackup();
  EXPECT_FALSE(fs::exists(started_.backups() / dated("karvex-", ".db")));
}

}  // namespace
}  // namespace karvex::app
