/*
 * Drives the backup operations against real files and real SQLite databases in temporary folders,
 * then reads the results back from disk. A fixed clock pins the date in the file names, while
 * rotation follows modification times, so the tests set both separately. The Run tests share a
 * fixture with an open database whose row count tells one copy from another; the ADIF tests pass
 * their own export function instead. One test runs the packing in a child process, so that it can
 * be killed halfway. The settings tests write through a store on a migrated temporary database and
 * check the raw rows beneath it.
 */
#include "core/backup/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/migrate.h"
#include "testsupport/strict_numbers.h"
#include "testsupport/test_child.h"
#include "testsupport/testsupport.h"

namespace karvex::backup {
namespace {

namespace fs = std::filesystem;
using karvex::testing::ReadFile;
using karvex::testing::TempDir;
using karvex::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::json;

// Noon local time on the given day, so that the local date is that day.
std::chrono::system_clock::time_point localNoon(int year, int month, int day) {
  // The tm fields count years from 1900 and months from 0, so 2024-05-01 becomes 124, 4 and 1.
  // With tm_isdst at -1, mktime works out itself whether daylight saving time applies on that day;
  // a fixed 0 or 1 could move the result by an hour.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Fixes the date in the names, not the files' modification times: those still come from the real
// clock. That is why age() counts back from now and not from this day.
const Clock kMay1 = [] { return localNoon(2024, 5, 1); };

// The names in a folder, sorted.
std::set<std::string> namesIn(const fs::path& folder) {
  // The set makes comparisons independent of the order in which the folder is listed. The iterator
  // throws when the folder does not exist, so a test must have created it, itself or through a
  // run, before asking.
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// Gives a file a modification time `hoursAgo` hours before now.
void age(const fs::path& p, int hoursAgo) {
  // Rotation ranks files by modification time, not by the date in the name. Files written one
  // after another in a test would be almost equally old, so their order has to be set by hand.
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
}

// Opens the copy as a database of its own and counts its rows, which a partial or damaged file
// would not survive. A failed query gives -1, a value that no real count can equal.
std::int64_t rowsIn(const std::string& file) {
  auto copy = db::OpenSQLite(file);
  EXPECT_TRUE(copy) << copy.error().text;
  auto row = (*copy)->QueryRow("SELECT COUNT(*) FROM t");
  EXPECT_TRUE(row) << row.error().text;
  (*copy)->Close();
  return row ? row->Int(0) : -1;
}

// One entry of a ZIP archive: its name, method and bytes.
struct ZipEntry {
  std::string name;
  int method = -1;
  std::string bytes;
};

std::vector<ZipEntry> readZip(const std::string& path) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr) << "zip_open error " << err;
  if (z == nullptr) return {};
  std::vector<ZipEntry> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    // The buffer gets the entry's uncompressed size, since zip_fread hands out unpacked bytes. The
    // read must therefore return exactly st.size; a smaller number means a truncated or damaged
    // entry.
    ZipEntry e{st.name, st.comp_method, std::string(st.size, '\0')};
    zip_file_t* f = zip_fopen_index(z, i, 0);
    EXPECT_EQ(zip_fread(f, e.bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  // Closes the archive without writing anything back, which suits one opened read-only.
  zip_discard(z);
  return out;
}

// A settings database with a table of rows, a backup folder and a fixed day.
struct Fixture {
  // Member order matters: the paths below are built from tmp, so it must come first. It is also
  // destroyed last, after the destructor body has closed the database that lives inside it.
  TempDir tmp;
  std::string dbFile = (tmp / "settings.db").string();
  std::string folder = (tmp / "backups").string();
  std::shared_ptr<db::DB> db;

  // Leaves one row in the table and does not create the backup folder. Run has to create it, and a
  // test that wants files there beforehand creates it first.
  Fixture() {
    auto opened = db::OpenSQLite(dbFile);
    EXPECT_TRUE(opened) << opened.error().text;
    db = *opened;
    EXPECT_TRUE(db->ExecScript("CREATE TABLE t (v TEXT)"));
    addRow();
  }
  // The Failures test closes the database itself, so Close runs a second time here and must
  // tolerate that.
  ~Fixture() { db->Close(); }

  void addRow() { EXPECT_TRUE(db->Exec("INSERT INTO t (v) VALUES ('x')")); }
  fs::path in(const std::string& name) const { return fs::path(folder) / name; }
};

TEST(Run, TwoRunsOnOneDayLeaveOneFileHoldingTheLaterCopy) {
  Fixture f;
  auto first = backup::Run(f.db.get(), f.dbFile, f.folder, 5, false, kMay1);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(*first, f.in("karvex-2024-05-01.db").string());

  // The extra row tells the copies apart: the first run saved 1 row, so finding 2 at the end
  // proves that the second run replaced the file rather than keeping it.
  f.addRow();
  auto second = backup::Run(f.db.get(), f.dbFile, f.folder, 5, false, kMay1);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(namesIn(f.folder), std::set<std::string>{"karvex-2024-05-01.db"});
  EXPECT_EQ(rowsIn(*second), 2);
  // The copy may hold credentials: owner only.
  EXPECT_EQ(fs::status(*second).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Run, ZipHoldsOneDeflatedEntryNamedAfterTheDatabaseWithNoTime) {
  Fixture f;
  auto path = backup::Run(f.db.get(), f.dbFile, f.folder, 5, true, kMay1);
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, f.in("karvex-2024-05-01.db.zip").string());
  EXPECT_EQ(namesIn(f.folder), std::set<std::string>{"karvex-2024-05-01.db.zip"});  // no working files left
  EXPECT_EQ(fs::status(*path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto entries = readZip(*path);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "settings.db");
  EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
  // The local header's modification time and date (bytes 10..13) are the
  // earliest a ZIP holds, 1980-01-01 00:00, not the file's.
  std::string raw = ReadFile(*path);
  ASSERT_GT(raw.size(), 14u);
  // The time is two zero bytes and the date is 0x0021 in little-endian order: year bits 0 (1980),
  // month 1 (1 × 32) and day 1, together 33 or 0x21. The length 4 is passed because the literal
  // contains zero bytes, at which a plain C string would end.
  EXPECT_EQ(raw.substr(10, 4), std::string("\0\0\x21\0", 4));

  // Unpacked outside the backup folder and opened as a database, so the check covers the content
  // of the entry and not just its header.
  fs::path unpacked = f.tmp / "unpacked.db";
  WriteFile(unpacked, entries[0].bytes);
  EXPECT_EQ(rowsIn(unpacked.string()), 1);
}

TEST(Run, ZipToggledBetweenRunsKeepsBothFilesOfTheDay) {
  Fixture f;
  ASSERT_TRUE(backup::Run(f.db.get(), f.dbFile, f.folder, 5, false, kMay1));
  ASSERT_TRUE(backup::Run(f.db.get(), f.dbFile, f.folder, 5, true, kMay1));
  // The two names differ in their ending, so neither run replaces the other's file. Both belong to
  // one kind, and the rotation counts them as two of the 5 to keep.
  EXPECT_EQ(namesIn(f.folder), (std::set<std::string>{"karvex-2024-05-01.db", "karvex-2024-05-01.db.zip"}));
}

TEST(Run, RotationKeepsTheNewestOfItsOwnKindOnly) {
  Fixture f;
  fs::create_directories(f.folder);
  // Five older database backups, plain and zipped, the newest first here.
  const char* older[] = {"karvex-2024-04-30.db", "karvex-2024-04-29.db.zip", "karvex-2024-04-28.db",
                         "karvex-2024-04-27.db", "karvex-2024-04-26.db.zip"};
  // Ages run from 24 to 120 hours in list order. With 3 to keep, today's file takes one place and
  // the files of April 30 and 29 the others, so plain and zipped copies share one ranking; those
  // of April 28, 27 and 26 go.
  for (int i = 0; i < 5; ++i) {
    WriteFile(f.in(older[i]), "old");
    age(f.in(older[i]), 24 * (i + 1));
  }
  // Other kinds and files that only look alike stay, however old.
  const char* others[] = {"karvex-log-2024-04-01.adi", "karvex-log-2024-04-02.adi.zip",
                          "karvex-logbook-2024-04-03.db", "karvex-notes.db", "karvex-2024-04-01.db.bak"};
  // At 60 days these are older than the real backups, so any of them that matched would be deleted
  // first. The logbook copy is the hard case: it starts with "karvex-" and ends in ".db", and only
  // the text between, which is not a bare date, keeps it out.
  for (const char* name : others) {
    WriteFile(f.in(name), "other");
    age(f.in(name), 24 * 60);
  }

  ASSERT_TRUE(backup::Run(f.db.get(), f.dbFile, f.folder, 3, false, kMay1));

  std::set<std::string> want{"karvex-2024-05-01.db", "karvex-2024-04-30.db", "karvex-2024-04-29.db.zip"};
  want.insert(std::begin(others), std::end(others));
  EXPECT_EQ(namesIn(f.folder), want);
}

TEST(Run, KeepOfZeroOrLessKeepsFive) {
  for (int keep : {0, -2}) {
    Fixture f;
    fs::create_directories(f.folder);
    for (int day = 1; day <= 7; ++day) {
      fs::path p = f.in(fmt::format("karvex-2024-04-{:02}.db", day));
      WriteFile(p, "old");
      // Day 1 becomes 29 days old and day 7 becomes 23 days old, so age follows the date in the
      // name. With today's copy there are 8 files, of which today's and those of April 4 to 7
      // should remain.
      age(p, 24 * (30 - day));
    }
    ASSERT_TRUE(backup::Run(f.db.get(), f.dbFile, f.folder, keep, false, kMay1));
    EXPECT_EQ(namesIn(f.folder).size(), 5u) << "keep " << keep;
    EXPECT_TRUE(fs::exists(f.in("karvex-2024-05-01.db")));
  }
}

TEST(Run, LeftoversOfACutShortRunNeverCountAndAreReplaced) {
  Fixture f;
  fs::create_directories(f.folder);
  WriteFile(f.in("karvex-2024-05-01.vacuum.tmp"), "half a database");
  WriteFile(f.in("karvex-2024-05-01.db.zip.tmp"), "half an archive");
  // The leftovers carry today's date but not the ending of a finished backup. If they counted, a
  // run cut short would pass for a completed one.
  EXPECT_FALSE(HasKindToday(f.folder, kSettingsKind, kMay1));

  auto path = backup::Run(f.db.get(), f.dbFile, f.folder, 5, true, kMay1);
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(namesIn(f.folder), std::set<std::string>{"karvex-2024-05-01.db.zip"});
  EXPECT_TRUE(HasKindToday(f.folder, kSettingsKind, kMay1));
}

// A run killed while libzip writes the archive leaves libzip's own working
// file (and ours) behind; the next run removes them, and only them.
TEST(Run, ArchiveLeftoversOfAKilledRunGoAtTheNextRun) {
  // The child process enters this same test and takes this branch, ahead of the fixture, so it
  // opens no database. _exit is reached only if the packing ends by itself; it leaves at once,
  // without running exit handlers or the rest of the test.
  if (karvex::testing::IsTestChild()) {
    (void)copyZipped(karvex::testing::TestChildParam("SOURCE"), karvex::testing::TestChildParam("ARCHIVE"),
                     "settings.db");
    ::_exit(0);
  }
  Fixture f;
  fs::create_directories(f.folder);
  const std::string archive = f.in("karvex-2024-04-30.db.zip").string();

  // The source is a pipe that never delivers: the packing stops inside
  // libzip, with its working file made, until the process is killed. The
  // packing runs in a TestChild, not a fork: the database's pool runs a
  // thread here.
  const std::string pipe = (f.tmp / "source").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Open for reading too, the pipe opens at once and keeps a writer for
  // the child's reader, whenever the child comes (or if it never does).
  int writer = ::open(pipe.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  karvex::testing::TestChild child(f.tmp, {{"SOURCE", pipe}, {"ARCHIVE", archive}});
  // libzip writes into a file named after the archive it was given plus a dot and a random ending.
  // The dot at the end of the prefix matters: without it our own ".zip.tmp" file would match too,
  // and the wait below could end before libzip had started.
  auto libzipFiles = [&] {
    std::set<std::string> out;
    for (const auto& name : namesIn(f.folder)) {
      if (name.starts_with("karvex-2024-04-30.db.zip.tmp.")) out.insert(name);
    }
    return out;
  };
  // The wait ends when libzip's file appears, when the child ends early, or after two minutes, so
  // a broken child cannot hang the test. The steady clock keeps the limit independent of changes
  // to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (libzipFiles().empty() && !child.Ended(std::chrono::milliseconds(0)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Must come before the pipe's writer is closed. With the last writer gone the child's reader
  // would see the end of the file, and the packing could finish and rename its archive instead of
  // being cut short.
  EXPECT_TRUE(child.Killed()) << "the packing ended by itself:\n" << child.Output();
  ::close(writer);
  const std::set<std::string> leftovers = libzipFiles();
  ASSERT_EQ(leftovers.size(), 1u) << "libzip made no working file";
  EXPECT_TRUE(fs::exists(archive + ".tmp"));

  // Names that merely look alike are the user's.
  const std::set<std::string> theUsers = {
      "karvex-2024-04-30.db.zip.tmp.old-copy", "karvex-2024-04-30.db.zip.tmp.AbC1234", "notes.db.zip.tmp.AbC123",
      "karvex-30-04-2024.vacuum.tmp",          "karvex-2024-04-30.vacuum.tmp.keep",      "karvex-2024-04-30.db.tmp"};
  // Each name misses a working name by one detail: an ending that is not six letters or digits
  // ("old-copy", and "AbC1234" with seven), a foreign prefix, a date in day-month-year order, text
  // after ".tmp", or ".db.tmp", which no run uses.
  for (const auto& name : theUsers) WriteFile(f.in(name), "mine");
  fs::create_directories(f.in("karvex-2024-04-30.adi.tmp"));  // a folder is never removed
  // Leftovers of the other two kinds, from another day: a settings run must clear these as well,
  // since the cleanup is not limited to the kind being written.
  WriteFile(f.in("karvex-logbook-2024-04-29.vacuum.tmp"), "half a logbook");
  WriteFile(f.in("karvex-log-2024-04-29.adi.zip.tmp.Zz9aB0"), "half an archive");

  auto path = backup::Run(f.db.get(), f.dbFile, f.folder, 5, true, kMay1);
  ASSERT_TRUE(path) << path.error().text;
  std::set<std::string> want = theUsers;
  want.insert({"karvex-2024-05-01.db.zip", "karvex-2024-04-30.adi.tmp"});
  EXPECT_EQ(namesIn(f.folder), want);
}

TEST(Run, Failures) {
  Fixture f;
  // A regular file used as a parent folder makes mkdir fail whatever rights the tests run with,
  // even as root, which a read-only folder would not.
  WriteFile(f.tmp / "afile", "x");
  struct Case {
    std::string name;
    db::DB* db;
    std::string folder;
    std::string wantPrefix;
  };
  const Case cases[] = {
      {"no handle", nullptr, f.folder, "nil db connection"},
      {"no folder", f.db.get(), "", "backup folder not set"},
      {"folder under a file", f.db.get(), (f.tmp / "afile" / "sub").string(), "create backup folder: mkdir "},
  };
  for (const Case& c : cases) {
    auto r = backup::Run(c.db, f.dbFile, c.folder, 5, false, kMay1);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().text, StartsWith(c.wantPrefix)) << c.name;
  }

  // A database that cannot be copied leaves no working file behind.
  f.db->Close();
  auto r = backup::Run(f.db.get(), f.dbFile, f.folder, 5, false, kMay1);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text, StartsWith("vacuum into: "));
  // namesIn throws on a missing folder, so this shows both that the folder exists and that the
  // failed copy left nothing in it.
  EXPECT_TRUE(namesIn(f.folder).empty());
}

TEST(RunLogbook, LogbookCopiesHaveTheirOwnNameAndRotation) {
  Fixture f;
  fs::create_directories(f.folder);
  WriteFile(f.in("karvex-2024-04-20.db"), "settings copy");
  age(f.in("karvex-2024-04-20.db"), 24 * 11);
  WriteFile(f.in("karvex-logbook-2024-04-20.db"), "logbook copy");
  age(f.in("karvex-logbook-2024-04-20.db"), 24 * 11);

  // No logbook.db exists on disk: the rows come from the open handle, and the path supplies the
  // name of the archive's entry. With 1 to keep, the old logbook copy has to go.
  auto path = RunLogbook(f.db.get(), (f.tmp / "logbook.db").string(), f.folder, 1, true, kMay1);
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, f.in("karvex-logbook-2024-05-01.db.zip").string());
  EXPECT_EQ(readZip(*path).at(0).name, "logbook.db");
  // The logbook rotation took its own old copy, not the settings copy.
  EXPECT_EQ(namesIn(f.folder), (std::set<std::string>{"karvex-2024-04-20.db", "karvex-logbook-2024-05-01.db.zip"}));
  EXPECT_FALSE(HasKindToday(f.folder, kSettingsKind, kMay1));
  EXPECT_TRUE(HasKindToday(f.folder, kLogbookKind, kMay1));
}

TEST(RunADIF, WritesPlainOrZippedThroughTheExportFunction) {
  TempDir tmp;
  std::string folder = (tmp / "b").string();
  std::vector<std::string> exportedTo;
  ExportFunc exporter = [&](const std::string& path) -> Status {
    exportedTo.push_back(path);
    WriteFile(path, "<EOH>\n<CALL:4>F4XX <EOR>\n");
    return {};
  };

  auto plain = RunADIF(folder, 5, false, exporter, kMay1);
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_EQ(*plain, (fs::path(folder) / "karvex-log-2024-05-01.adi").string());
  // The export function must be given the working name, so that an export cut short never stands
  // under a backup's name.
  EXPECT_EQ(exportedTo.at(0), (fs::path(folder) / "karvex-log-2024-05-01.adi.tmp").string());
  EXPECT_THAT(ReadFile(*plain), HasSubstr("F4XX"));

  auto zipped = RunADIF(folder, 5, true, exporter, kMay1);
  ASSERT_TRUE(zipped) << zipped.error().text;
  auto entries = readZip(*zipped);
  ASSERT_EQ(entries.size(), 1u);
  // The entry carries the name of the plain backup, without the ".tmp" of the file that was
  // actually packed.
  EXPECT_EQ(entries[0].name, "karvex-log-2024-05-01.adi");
  EXPECT_THAT(entries[0].bytes, HasSubstr("F4XX"));
  EXPECT_EQ(namesIn(folder), (std::set<std::string>{"karvex-log-2024-05-01.adi", "karvex-log-2024-05-01.adi.zip"}));
  EXPECT_TRUE(HasKindToday(folder, kADIFKind, kMay1));
}

TEST(RunADIF, TheExportIsOwnerOnlyWhateverTheWriterDoes) {
  // Under this mask a file newly made by fopen gets mode 0644, whatever mask the tests were
  // started with. A stricter mask such as 077 would give 0600 by itself and hide a missing
  // permission change. The mask belongs to the whole process, so it is put back at the end.
  const mode_t before = ::umask(022);
  struct Case {
    std::string name;
    ExportFunc exporter;
  };
  auto write = [](const std::string& path) -> Status {
    std::FILE* out = std::fopen(path.c_str(), "wb");  // as the ADIF writer opens its file
    if (out == nullptr) return Fail("fopen");
    std::fputs("<EOH>\n<CALL:4>F4XX <EOR>\n", out);
    std::fclose(out);
    return {};
  };
  const Case cases[] = {
      {"truncating the file", write},
      {"making a file of its own",
       [&](const std::string& path) -> Status {
         // Any mode set on the working file before the export is lost with the removed file, and
         // fopen then creates a new one as 0644. Owner-only access thus has to hold for the file
         // as the writer leaves it.
         std::error_code ec;
         fs::remove(path, ec);
         return write(path);
       }},
  };
  for (const auto& c : cases) {
    for (bool zip : {false, true}) {
      SCOPED_TRACE(c.name + (zip ? ", zipped" : ", plain"));
      TempDir tmp;
      std::string folder = (tmp / "b").string();
      // An earlier backup of the day, made readable to all by an older version.
      fs::create_directories(folder);
      // Seeded under the final name of the run. Writing into this file would keep its 0644,
      // whereas a rename puts a new file, with its own mode, in its place.
      WriteFile(fs::path(folder) / (zip ? "karvex-log-2024-05-01.adi.zip" : "karvex-log-2024-05-01.adi"), "old");
      fs::permissions(fs::path(folder) / (zip ? "karvex-log-2024-05-01.adi.zip" : "karvex-log-2024-05-01.adi"),
                      fs::perms(0644));
      auto path = RunADIF(folder, 5, zip, c.exporter, kMay1);
      ASSERT_TRUE(path) << path.error().text;
      EXPECT_EQ(karvex::testing::ModeOf(*path), 0600u);
    }
  }
  ::umask(before);
}

TEST(RunADIF, AFailedExportLeavesNothing) {
  TempDir tmp;
  std::string folder = (tmp / "b").string();
  auto r = RunADIF(folder, 5, false,
                   [](const std::string& path) -> Status {
                     WriteFile(path, "<EOH>\n<CALL:2>F4");  // cut off
                     return Fail("query qso: link lost");
                   },
                   kMay1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "export adif: query qso: link lost");
  EXPECT_TRUE(namesIn(folder).empty());
  // The export function is empty here, and calling an empty std::function throws. The folder must
  // therefore be checked before the export is tried.
  EXPECT_EQ(RunADIF("", 5, false, {}, kMay1).error().text, "backup folder not set");
}

TEST(CopyHelpers, Failures) {
  TempDir tmp;
  WriteFile(tmp / "src", "data");
  std::string missing = (tmp / "missing").string();
  std::string noFolder = (tmp / "none" / "dest").string();

  EXPECT_THAT(copyFile(missing, (tmp / "d").string()).error().text, StartsWith("open source: open "));
  EXPECT_THAT(copyFile((tmp / "src").string(), noFolder).error().text, StartsWith("create dest: open "));
  EXPECT_THAT(copyZipped(missing, (tmp / "d.zip").string(), "e").error().text, StartsWith("open source: "));
  EXPECT_THAT(copyZipped((tmp / "src").string(), noFolder, "e").error().text, StartsWith("create dest: "));
  // None of the four failures may leave a trace: neither "d" nor "d.zip", nor the archive's
  // working file, when the source is missing.
  EXPECT_EQ(namesIn(tmp.path()), std::set<std::string>{"src"});

  ASSERT_TRUE(copyFile((tmp / "src").string(), (tmp / "copy").string()));
  EXPECT_EQ(ReadFile(tmp / "copy"), "data");
}

TEST(HasBackupToday, LooksForTodaysNameWithAnySuffix) {
  TempDir tmp;
  std::string folder = tmp.path().string();
  EXPECT_FALSE(hasBackupToday("", "karvex-", {".db"}, kMay1));
  EXPECT_FALSE(hasBackupToday(folder, "karvex-", {".db", ".db.zip"}, kMay1));
  // This file was written a moment ago but is named for the day before, so the answer must come
  // from the date in the name and not from the modification time.
  WriteFile(tmp / "karvex-2024-04-30.db", "yesterday");
  EXPECT_FALSE(hasBackupToday(folder, "karvex-", {".db", ".db.zip"}, kMay1));
  WriteFile(tmp / "karvex-2024-05-01.db.zip", "today");
  EXPECT_TRUE(hasBackupToday(folder, "karvex-", {".db", ".db.zip"}, kMay1));
  EXPECT_FALSE(hasBackupToday(folder, "karvex-", {".db"}, kMay1));
}

TEST(FirstExistingAncestor, WalksUpToAnExistingFolder) {
  TempDir tmp;
  fs::create_directories(tmp / "a");
  WriteFile(tmp / "a" / "file", "x");
  std::string a = (tmp / "a").string();
  EXPECT_EQ(firstExistingAncestor((tmp / "a" / "b" / "c").string()), a);
  EXPECT_EQ(firstExistingAncestor("  " + a + "\t"), a);
  // The path exists but is a file, so the search goes one step up to the folder that holds it.
  EXPECT_EQ(firstExistingAncestor((tmp / "a" / "file").string()), a);
  EXPECT_EQ(firstExistingAncestor(""), "");
  EXPECT_EQ(firstExistingAncestor("   "), "");
  // A relative name without any folder part has no ancestor to fall back on: the answer is empty,
  // not the current folder.
  EXPECT_EQ(firstExistingAncestor("relative-missing"), "");
}

// ---- Settings. ------------------------------------------------------------------------

class SettingsTest : public ::testing::Test {
 protected:
  // The migration creates the settings table, so it has to come before any use of the store.
  // Profile 3 is what puts "p3." in front of the keys that the tests look up. A failed ASSERT here
  // keeps the test body from running.
  void SetUp() override {
    auto opened = db::OpenSQLiteTemp();
    ASSERT_TRUE(opened) << opened.error().text;
    db_ = *opened;
    ASSERT_TRUE(db::Migrate(*db_, {}));
    store_ = std::make_unique<settings::Store>(db_);
    store_->SetProfile(3);
  }

  std::string stored(const std::string& key) {
    auto row = db_->QueryRow("SELECT value FROM settings WHERE key = ?", {key});
    return row ? row->Text(0) : "<none>";
  }

  std::shared_ptr<db::DB> db_;
  std::unique_ptr<settings::Store> store_;
};

TEST_F(SettingsTest, DefaultsWhenNothingIsStored) {
  auto s = Load(*store_, "/data/settings.db");
  ASSERT_TRUE(s) << s.error().text;
  BackupSettings want;
  want.DefaultFolder = "/data/backups";
  EXPECT_EQ(*s, want);
  EXPECT_EQ(EffectiveFolder(*s), "/data/backups");
}

TEST_F(SettingsTest, StoredValuesAreReadStrictly) {
  struct Case {
    std::string enabled, rotation, zip;
    bool wantEnabled;
    int wantRotation;
    bool wantZip;
  };
  const Case cases[] = {
      {"1", "7", "1", true, 7, true},    {"true", "0", "yes", false, 5, false}, {"0", "-3", "0", false, 5, false},
      {" 1", "abc", "1 ", false, 5, false}, {"", "12x", "", false, 5, false},    {"1", "+4", "1", true, 4, true},
  };
  // Each case overwrites the same three keys, so nothing carries over from the one before. The
  // switches need exactly "1", which makes " 1" and "1 " off; the rotation accepts "+4" as 4,
  // while "12x" falls back to 5 rather than being read as 12.
  for (const Case& c : cases) {
    ASSERT_TRUE(store_->Set("backup.enabled", c.enabled));
    ASSERT_TRUE(store_->Set("backup.rotation", c.rotation));
    ASSERT_TRUE(store_->Set("backup.zip", c.zip));
    auto s = Load(*store_, "/data/settings.db");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Enabled, c.wantEnabled) << Quote(c.enabled);
    EXPECT_EQ(s->Rotation, c.wantRotation) << Quote(c.rotation);
    EXPECT_EQ(s->Zip, c.wantZip) << Quote(c.zip);
  }
}

TEST_F(SettingsTest, SaveStoresTheFourKeysUnderTheProfile) {
  // Values follow the order of the members: enabled, folder, rotation, zip, last run, default
  // folder. The last two are filled in to show that Save ignores them, and the rotation of 0 must
  // be stored as 5.
  BackupSettings s{true, "  /mnt/usb/backups \n", 0, true, "2024-01-01T00:00:00Z", "/ignored"};
  ASSERT_TRUE(Save(*store_, s));
  EXPECT_EQ(stored("p3.backup.enabled"), "1");
  EXPECT_EQ(stored("p3.backup.folder"), "/mnt/usb/backups");
  EXPECT_EQ(stored("p3.backup.rotation"), "5");
  EXPECT_EQ(stored("p3.backup.zip"), "1");
  EXPECT_EQ(stored("p3.backup.last_at"), "<none>");

  auto back = Load(*store_, "/data/settings.db");
  ASSERT_TRUE(back);
  EXPECT_EQ(EffectiveFolder(*back), "/mnt/usb/backups");

  // With the database closed the first write already fails, and Save has to report it rather than
  // return success.
  db_->Close();
  EXPECT_FALSE(Save(*store_, s));
}

TEST(BackupSettingsJSON, PageNamesBothWays) {
  // The values differ from the defaults where a mix-up could hide, and the two folders differ from
  // each other, so a swapped or forgotten member shows up in either direction.
  BackupSettings s{true, "/b", 7, false, "2024-05-01T19:30:00Z", "/d/backups"};
  Json j = s;
  EXPECT_EQ(j, Json::parse(R"({"enabled":true,"folder":"/b","rotation":7,"zip":false,
                               "last_backup_at":"2024-05-01T19:30:00Z","default_folder":"/d/backups"})"));
  EXPECT_EQ(j.get<BackupSettings>(), s);
  EXPECT_EQ(Json::parse(R"({"enabled":true})").get<BackupSettings>().Rotation, 5);
}

// The page rounds the rotation down before sending it, so a fraction, a
// number beyond an int or a text is refused rather than cut or cast; a
// whole number outside 1 to a million reads as 0 (not set).
TEST(BackupSettingsJSON, RotationIsReadStrictly) {
  karvex::testing::ExpectNumbersReadStrictly<BackupSettings>({{"enabled", true}}, {"rotation"});
  // A member that is present but out of range gives 0, unlike a missing one, which gives the
  // default of 5. Save later turns that 0 into 5.
  EXPECT_EQ(Json::parse(R"({"rotation":-1})").get<BackupSettings>().Rotation, 0);
  // The JSON parser reads 3e0 as a floating-point number; its value is whole, so it is accepted as
  // 3.
  EXPECT_EQ(Json::parse(R"({"rotation":3e0})").get<BackupSettings>().Rotation, 3);
}

TEST(LastAtText, UTCToTheSecondWithZ) {
  // sys_days counts in UTC, so the expected text does not depend on the machine's time zone,
  // unlike localNoon. The 999 milliseconds must be dropped: rounding would give 19:30:01.
  auto t = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours(19) +
           std::chrono::minutes(30) + std::chrono::milliseconds(999);
  EXPECT_EQ(LastAtText(t), "2024-05-01T19:30:00Z");
}

}  // namespace
}  // namespace karvex::backup
