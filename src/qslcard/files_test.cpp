// Template folders and photo import on a scratch folder.
#include "qslcard/files.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files/files.h"

namespace karvex::qslcard {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// A scratch folder for one test. The destructor ignores removal errors, so cleaning up never
// throws.
struct Folder {
  fs::path root;
  Folder() {
    char tmpl[] = "/tmp/karvex-qslfiles-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Makes the parent folders, replaces a file of the same name and gives the full path, which is
  // absolute and therefore a draft reference. The stream closes within the statement, so the bytes
  // can be read straight away.
  std::string write(const std::string& name, std::string_view bytes) const {
    const fs::path p = root / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::set<std::string> names(const std::string& dir) const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }
};

// Enough of a JPEG's start for the store, which never decodes it.
constexpr std::string_view kJPEG = "\xff\xd8\xff\xe0 photo one";
// As long as kJPEG and different only in its last three letters, so comparing sizes could not tell
// the two apart.
constexpr std::string_view kOther = "\xff\xd8\xff\xe0 photo two";

// A minimal design: one hero and one insert for each path, in the order given, so (*t.elements)[i]
// belongs to inserts[i].
Template withPhotos(const std::string& hero, const std::vector<std::string>& inserts) {
  Template t;
  t.schema = 1;
  t.hero.photo = hero;
  t.elements = std::vector<Element>{};
  for (const auto& p : inserts) t.elements->push_back(Element{.type = "insert", .photo = p, .w = 300});
  return t;
}

TEST(TemplateFiles, FolderLayoutAndDraftReferences) {
  // Only a leading slash makes a draft: "photos/a.jpg" has a folder in it but is relative, so it
  // counts as stored.
  EXPECT_EQ(TemplateDir("/data/qsl", 42), "/data/qsl/templates/42");
  EXPECT_TRUE(IsDraftPhoto("/home/op/photo.jpg"));
  EXPECT_FALSE(IsDraftPhoto("img_3fa4b2c1.jpg"));
  EXPECT_FALSE(IsDraftPhoto(""));
  EXPECT_FALSE(IsDraftPhoto("photos/a.jpg"));
}

TEST(TemplateFiles, OnePhotoUsedTwiceIsStoredOnceUnderItsDigest) {
  Folder f;
  const std::string src = f.write("pick/Photo.JPG", kJPEG);
  const std::string dir = TemplateDir(f.root.string(), 7);
  // The same source as hero and as first insert, then an empty reference and a stored name,
  // neither of which may be opened or changed.
  Template t = withPhotos(src, {src, "", "img_kept.png"});
  ASSERT_TRUE(ImportPhotos(t, dir));

  // The source ends in ".JPG"; the stored name carries it in lower case.
  const std::string want = "img_" + SHA256Hex(kJPEG).substr(0, 8) + ".jpg";
  EXPECT_THAT(want, MatchesRegex("img_[0-9a-f]{8}\\.jpg"));
  EXPECT_EQ(t.hero.photo, want);
  EXPECT_EQ((*t.elements)[0].photo, want);
  EXPECT_EQ((*t.elements)[1].photo, "") << "an empty insert photo stays empty";
  EXPECT_EQ((*t.elements)[2].photo, "img_kept.png") << "a stored name stays";
  EXPECT_EQ(f.names(dir), std::set<std::string>{want});
  EXPECT_EQ(files::ReadFile(dir + "/" + want).value_or(""), kJPEG);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The write bits of group and others are masked on both sides, because the umask of the test run
  // may or may not clear them.
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0755u & ~0022u);

  // A later save of the same design finds the file and copies nothing.
  const auto before = fs::last_write_time(dir + "/" + want);
  // With the source gone, the next import can succeed only by leaving the stored name alone.
  fs::remove(src);
  Template again = withPhotos(t.hero.photo, {});
  ASSERT_TRUE(ImportPhotos(again, dir));
  // Picks the photo afresh from its path, so this import does reach copyPhoto, which must find
  // equal content under the name and leave the file's write time untouched.
  Template redo = withPhotos(f.write("pick/Photo.JPG", kJPEG), {});
  ASSERT_TRUE(ImportPhotos(redo, dir));
  EXPECT_EQ(redo.hero.photo, want);
  EXPECT_EQ(fs::last_write_time(dir + "/" + want), before);
  EXPECT_EQ(f.names(dir).size(), 1u);
}

// All the sources hold the same JPEG bytes, so the refusals come from the file name alone. In the
// last case the hero and the first insert succeed, and the error must name the second insert.
TEST(TemplateFiles, ImportFailuresNameTheStepAndThePhoto) {
  Folder f;
  const std::string webp = f.write("a/photo.webp", kJPEG);
  const std::string bare = f.write("a/photo", kJPEG);
  const std::string dotted = f.write("a.dir/photo", kJPEG);
  const std::string jpg = f.write("a/ok.jpeg", kJPEG);
  const std::string missing = (f.root / "a/gone.jpg").string();
  struct Case {
    Template t;
    std::string want;
  } cases[] = {
      {withPhotos(webp, {}), "import hero photo: unsupported photo type \".webp\" (jpeg/png only)"},
      {withPhotos(bare, {}), "import hero photo: unsupported photo type \"\" (jpeg/png only)"},
      {withPhotos(dotted, {}), "import hero photo: unsupported photo type \"\" (jpeg/png only)"},
      {withPhotos(missing, {}), "import hero photo: open photo " + missing + ": "},
      {withPhotos(jpg, {jpg, missing}), "import insert photo: open photo " + missing + ": "},
  };
  for (auto& c : cases) {
    const std::string dir = TemplateDir(f.root.string(), 1);
    auto s = ImportPhotos(c.t, dir);
    ASSERT_FALSE(s) << c.want;
    EXPECT_THAT(s.error().text, StartsWith(c.want));
  }
  // The rewritten references before the failure stay rewritten.
  Template t = withPhotos(jpg, {missing});
  ASSERT_FALSE(ImportPhotos(t, TemplateDir(f.root.string(), 2)));
  EXPECT_THAT(t.hero.photo, StartsWith("img_"));
  // The reference that failed keeps its draft path, next to a hero already rewritten.
  EXPECT_EQ((*t.elements)[0].photo, missing);

  // A folder that cannot be made.
  f.write("blocker", "x");
  // "blocker" is a regular file, so no folder can be made beneath it, whatever rights the test
  // runs with.
  Template blocked = withPhotos(jpg, {});
  auto s = ImportPhotos(blocked, (f.root / "blocker" / "templates" / "3").string());
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().text, StartsWith("create template dir: "));
}

// Follows the name through its lengths. The digests differ first at digit 20, so the prefixes of 8
// and 16 digits are equal and only the one of 32 tells the photos apart. The first photo takes 8
// digits, the second finds other content there and takes 16.
TEST(TemplateFiles, ClashingDigestsGetLongerNamesNotTheWrongPhoto) {
  Folder f;
  const std::string a = f.write("a.jpg", kJPEG);
  const std::string b = f.write("b.jpg", kOther);
  // Both photos' digests share their first 80 bits, and then differ.
  auto digest = [](std::string_view bytes) {
    std::string hex(64, '0');
    hex[20] = bytes == kJPEG ? 'a' : 'b';
    return hex;
  };
  const std::string dir = (f.root / "t").string();
  Template t = withPhotos(a, {b, a});
  ASSERT_TRUE(ImportPhotos(t, dir, digest));
  EXPECT_EQ(t.hero.photo, "img_00000000.jpg");
  EXPECT_EQ((*t.elements)[0].photo, "img_" + std::string(16, '0') + ".jpg") << "the next longer name was free";
  EXPECT_EQ((*t.elements)[1].photo, "img_00000000.jpg");
  EXPECT_EQ(files::ReadFile(dir + "/" + t.hero.photo).value_or(""), kJPEG);
  EXPECT_EQ(files::ReadFile(dir + "/" + (*t.elements)[0].photo).value_or(""), kOther);

  // The same pair again finds each under its own name.
  Template again = withPhotos(b, {a});
  // The order is reversed on purpose: the second photo now comes first, must pass over the 8-digit
  // file holding the other photo and stop at its own 16-digit one. Names depend on what the folder
  // holds, not on the order of this import.
  ASSERT_TRUE(ImportPhotos(again, dir, digest));
  EXPECT_EQ(again.hero.photo, (*t.elements)[0].photo);
  EXPECT_EQ((*again.elements)[0].photo, t.hero.photo);
  EXPECT_EQ(f.names(dir).size(), 2u);

  // A third photo whose 64-bit prefix also clashes takes 128 bits.
  const std::string c = f.write("c.jpg", "third");
  // Gives the same digests as before for the two known photos and a third one that also differs
  // only at digit 20.
  auto third = [](std::string_view bytes) {
    std::string hex(64, '0');
    hex[20] = bytes == kJPEG ? 'a' : bytes == kOther ? 'b' : 'c';
    return hex;
  };
  auto name = copyPhoto(c, dir, third);
  ASSERT_TRUE(name) << name.error().text;
  // The 32-digit prefix spelled out: 20 zeros, the "c" at index 20, then 11 more zeros.
  EXPECT_EQ(*name, "img_" + std::string(20, '0') + "c" + std::string(11, '0') + ".jpg");
}

TEST(TemplateFiles, AFailedCopyLeavesNoFileUnderTheFinalName) {
  Folder f;
  const std::string src = f.write("a.png", std::string(4096, 'p'));
  const std::string dir = (f.root / "t").string();
  fs::create_directories(dir);
  // A file-size limit makes the copy's write fail part way, as a full disk would.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default; ignored, it lets the
  // write return an error instead.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit drops, to 1000 bytes against a photo of 4096. The hard limit stays, so the
  // old value can be set again.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto name = copyPhoto(src, dir);
  ::setrlimit(RLIMIT_FSIZE, &old);
  // Limit and handler are put back before any check, since a failed ASSERT would leave the test
  // and keep them in force for the ones that follow.
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(name);
  EXPECT_THAT(name.error().text, StartsWith("copy photo to " + dir + "/img_"));
  EXPECT_TRUE(f.names(dir).empty()) << "neither the final name nor a temporary one is left";

  // Into a folder that is not there.
  auto nowhere = copyPhoto(src, (f.root / "missing").string());
  ASSERT_FALSE(nowhere);
  EXPECT_THAT(nowhere.error().text, StartsWith("copy photo to "));
}

// A name that exists proves nothing by itself, the content has to match. Three bytes under the
// 8-digit name count as another photo, so the copy goes to the 16-digit name.
TEST(TemplateFiles, APartialFileUnderTheNameIsNotTakenAsStored) {
  Folder f;
  const std::string src = f.write("a.png", kJPEG);
  const std::string dir = (f.root / "t").string();
  const std::string name = "img_" + SHA256Hex(kJPEG).substr(0, 8) + ".png";
  // What an interrupted copy of an older program version may have left.
  f.write("t/" + name, kJPEG.substr(0, 3));
  auto stored = copyPhoto(src, dir);
  ASSERT_TRUE(stored) << stored.error().text;
  EXPECT_NE(*stored, name);
  EXPECT_EQ(files::ReadFile(dir + "/" + *stored).value_or(""), kJPEG);
}

// Stored references are cut to their last element before the lookup. "a/b/img_x.jpg" and the
// backslash path both become "img_x.jpg" and are found; "../secret.jpg" becomes "secret.jpg",
// which lies one level up and not in folder 7. The absolute path is looked up where it is.
TEST(TemplateFiles, PhotoExistsLooksOnlyInsideTheFolder) {
  Folder f;
  const std::string dir = (f.root / "templates" / "7").string();
  f.write("templates/7/img_x.jpg", kJPEG);
  f.write("templates/secret.jpg", kJPEG);
  const std::string outside = f.write("elsewhere/pick.png", kJPEG);
  auto exists = PhotoExistsIn(dir);
  struct Case {
    std::string ref;
    bool want;
  } cases[] = {
      {"img_x.jpg", true},      {"a/b/img_x.jpg", true}, {"..\\..\\img_x.jpg", true}, {"../secret.jpg", false},
      {"img_gone.jpg", false},  {outside, true},         {"", false},                {"..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(exists(c.ref), c.want) << c.ref;
}

// Removing 42 has to take the photo and the preview with it and leave its neighbour 43 alone. The
// first call shows that a folder never made is no failure.
TEST(TemplateFiles, RemoveTemplateDir) {
  Folder f;
  const std::string root = f.root.string();
  ASSERT_TRUE(RemoveTemplateDir(root, 42)) << "a folder that never existed";
  f.write("templates/42/img_a.jpg", kJPEG);
  f.write("templates/42/preview.png", "png");
  f.write("templates/43/img_b.jpg", kJPEG);
  ASSERT_TRUE(RemoveTemplateDir(root, 42));
  EXPECT_FALSE(fs::exists(TemplateDir(root, 42)));
  EXPECT_TRUE(fs::exists(TemplateDir(root, 43)));
}

}  // namespace
}  // namespace karvex::qslcard
