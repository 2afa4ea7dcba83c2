/*
 * Checks the choice of the data folder, the test for regular files, and the conversion of paths
 * between stored and usable form. The rules are run over tables of invented folders, which need
 * not exist, while the tests that touch the disk build a temporary tree. Storing and resolving go
 * through the From variants, which take the program folder as an argument, so their results do not
 * depend on where the test binary lies.
 */
#include "app/paths.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/apptest.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using karvex::testing::TempDir;
using karvex::testing::WriteFile;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The value is copied before setenv runs, because setenv may invalidate the pointer getenv
    // gave. old_ stays empty when the variable was unset, which differs from a variable set to the
    // empty text.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Paths, DataFolderIsBesideTheExecutable) {
  auto exe = executablePath();
  ASSERT_TRUE(exe) << exe.error().text;
  // The name is that of the test binary, so renaming its build target breaks this line.
  EXPECT_EQ(fs::path(*exe).filename(), "karvex_app_test");
  EXPECT_EQ(appDir(), fs::path(*exe).parent_path().string());
  auto data = userDataDir();
  ASSERT_TRUE(data);
  // Holds only where the test binary's folder has a data folder or lets the user create one, and,
  // without an existing one, does not lie under a usr tree.
  EXPECT_EQ(*data, appDir() + "/data");
}

TEST(Paths, DataFolderOfPortableAndInstalledPrograms) {
  struct Case {
    const char* name;
    DataDirFacts facts;
    std::string want;
  };
  const std::string xdg = "/home/op/.xdg-data";
  // The facts stand in field order: exeDir, dataExists, exeDirWritable, xdgDataHome, home. For
  // "/usr/bin" with true, false the existing folder decides first, so neither the usr tree nor the
  // missing write permission counts. The home "/home/op/" checks that its trailing slash is not
  // doubled in the result.
  const Case cases[] = {
      {"writable folder", {"/opt/karvex", false, true, xdg, "/home/op"}, "/opt/karvex/data"},
      {"read-only folder, XDG set", {"/opt/karvex", false, false, xdg, "/home/op"}, xdg + "/karvex"},
      {"read-only folder, XDG unset", {"/opt/karvex", false, false, "", "/home/op"},
       "/home/op/.local/share/karvex"},
      {"relative XDG is ignored", {"/opt/karvex", false, false, "rel/data", "/home/op"},
       "/home/op/.local/share/karvex"},
      {"/usr/bin, writable (root)", {"/usr/bin", false, true, "", "/root"}, "/root/.local/share/karvex"},
      {"/usr/local/bin, XDG set", {"/usr/local/bin", false, true, xdg, "/home/op"}, xdg + "/karvex"},
      {"unpacked usr tree", {"/tmp/root/usr/bin", false, true, "", "/home/op/"}, "/home/op/.local/share/karvex"},
      {"a usr-like name is no usr tree", {"/home/op/usr-apps", false, true, "", "/home/op"},
       "/home/op/usr-apps/data"},
      {"existing data folder wins under /usr", {"/usr/bin", true, false, xdg, "/home/op"}, "/usr/bin/data"},
      {"existing data folder wins when read-only", {"/opt/karvex", true, false, "", "/home/op"},
       "/opt/karvex/data"},
      // Nowhere else to go: the folder beside the program, whose creation
      // then fails with its own cause.
      {"no home", {"/opt/karvex", false, false, "", ""}, "/opt/karvex/data"},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseDataDir(c.facts), c.want) << c.name;
}

TEST(Paths, DataFolderFactsComeFromTheSystem) {
  TempDir tmp;
  fs::create_directories(tmp / "portable" / "data");
  fs::create_directories(tmp / "fresh");
  // Neither folder is created: the facts carry the text of the variables as it is. The guards
  // restore the environment when the test ends.
  ScopedEnv xdg("XDG_DATA_HOME", (tmp / "xdg").string());
  ScopedEnv home("HOME", (tmp / "home").string());

  DataDirFacts portable = dataDirFacts((tmp / "portable").string());
  EXPECT_TRUE(portable.dataExists);
  EXPECT_TRUE(portable.exeDirWritable);
  EXPECT_EQ(portable.xdgDataHome, (tmp / "xdg").string());
  EXPECT_EQ(portable.home, (tmp / "home").string());
  EXPECT_EQ(chooseDataDir(portable), (tmp / "portable" / "data").string());

  DataDirFacts fresh = dataDirFacts((tmp / "fresh").string());
  EXPECT_FALSE(fresh.dataExists);
  // XDG_DATA_HOME is set here too, yet the writable program folder wins. The choice creates
  // nothing, so the name "data" is still free for the file written next.
  EXPECT_EQ(chooseDataDir(fresh), (tmp / "fresh" / "data").string());

  // A file named "data" is no data folder.
  WriteFile(tmp / "fresh" / "data", "x");
  EXPECT_FALSE(dataDirFacts((tmp / "fresh").string()).dataExists);
  EXPECT_FALSE(dataDirFacts((tmp / "missing").string()).exeDirWritable);
}

TEST(Paths, FileExistsOnlyForRegularFiles) {
  TempDir tmp;
  WriteFile(tmp / "file", "x");
  fs::create_directory(tmp / "folder");
  fs::create_symlink(tmp / "file", tmp / "link");
  EXPECT_TRUE(fileExists((tmp / "file").string()));
  EXPECT_FALSE(fileExists((tmp / "folder").string()));
  // The target is a regular file, so a check that followed links would answer true here.
  EXPECT_FALSE(fileExists((tmp / "link").string()));
  EXPECT_FALSE(fileExists((tmp / "missing").string()));
  EXPECT_FALSE(fileExists("/dev/null"));
  EXPECT_FALSE(fileExists(""));
}

TEST(Paths, PortablePathStoresInstallPathsRelative) {
  struct Case {
    std::string programDir, path, want;
  };
  // The second row trims blanks and accepts a trailing slash on the program folder; the third
  // folds "data/../data" into "data" before storing. Blanks alone become empty, and an empty
  // program folder leaves an absolute path as it is.
  const Case cases[] = {
      {"/apps/logbook", "/apps/logbook/data/settings.db", "data/settings.db"},
      {"/apps/logbook/", "  /apps/logbook/data/settings.db ", "data/settings.db"},
      {"/apps/logbook", "/apps/logbook/data/../data/x.db", "data/x.db"},
      {"/apps/logbook", "/srv/other/x.db", "/srv/other/x.db"},        // elsewhere on the system
      {"/apps/logbook", "/apps/sibling/x.db", "/apps/sibling/x.db"},  // sibling folder: ".." prefix
      {"/apps/logbook", "data/settings.db", "data/settings.db"},      // already relative
      {"/apps/logbook", "C:\\Apps\\x.db", "C:\\Apps\\x.db"},          // not absolute here
      {"/apps/logbook", "   ", ""},
      {"", "/apps/logbook/data/settings.db", "/apps/logbook/data/settings.db"},
      // A backslash is an ordinary character in a file name here, never a separator.
      {"/apps/logbook", "/apps/logbook/data/a\\b.db", "data/a\\b.db"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(portablePathFrom(c.programDir, c.path), c.want) << c.programDir << " | " << c.path;
  }
}

TEST(Paths, ResolvePathJoinsRelativePathsToTheProgramFolder) {
  struct Case {
    std::string programDir, stored, want;
  };
  // Empty text and blanks alone stay empty instead of turning into the program folder itself.
  const Case cases[] = {
      {"/apps/logbook", "data/settings.db", "/apps/logbook/data/settings.db"},
      {"/apps/logbook", " data/settings.db\n", "/apps/logbook/data/settings.db"},
      {"", "data/settings.db", "data/settings.db"},
      {"/apps/logbook", "", ""},
      {"/apps/logbook", "  ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolvePathFrom(c.programDir, "/unused", c.stored), c.want) << c.stored;
  }
}

TEST(Paths, ResolvePathFindsAFileOfAMovedInstall) {
  TempDir tmp;
  fs::create_directories(tmp / "new" / "data");
  WriteFile(tmp / "new" / "data" / "custom.db", "db");
  fs::create_directories(tmp / "here");
  WriteFile(tmp / "here" / "present.db", "db");
  std::string base = (tmp / "new" / "data").string();

  // The old installation's path is gone; the same name in the data folder is used.
  std::string old = (tmp / "old" / "data" / "custom.db").string();
  std::string moved = (tmp / "new" / "data" / "custom.db").string();
  apptest::LogTail log;
  EXPECT_EQ(resolvePathFrom("/apps", base, old), moved);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"path: \"" + old + "\" not found — using \"" + moved +
                                                  "\" from this install (folder moved?)"});
  // A file that still exists stays where it is.
  std::string present = (tmp / "here" / "present.db").string();
  EXPECT_EQ(resolvePathFrom("/apps", base, present), present);
  // Nothing of that name in the data folder, or no base: the path is kept.
  std::string gone = (tmp / "old" / "other.db").string();
  EXPECT_EQ(resolvePathFrom("/apps", base, gone), gone);
  // The base folder held custom.db in the first check; without a base there is nowhere to look, so
  // the lost path comes back unchanged.
  EXPECT_EQ(resolvePathFrom("/apps", "", old), old);
}

}  // namespace
}  // namespace karvex::app
