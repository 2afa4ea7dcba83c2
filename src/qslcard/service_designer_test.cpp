// The designer's page operations against a temporary data folder, a
// migrated settings database, photos written by the test and the queue
// dialogs, called through the operation table as the page calls them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qslcard/assets.h"
#include "qslcard/designer_fixture.h"

namespace karvex::qslcard {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace karvex::qslcard::testing;

// ---- Proposals and the photo dialog. ---------------------------------------

TEST(DesignerProposals, CountsAndPhotosThatFail) {
  Designer d;
  d.activate();
  std::vector<std::string> six;
  // Six is the smallest count refused, as the service takes at most five photos.
  for (int i = 0; i < 6; ++i) six.push_back((d.tmp / ("missing" + std::to_string(i) + ".jpg")).string());
  struct Case {
    std::vector<std::string> paths;
    std::string want;  // the error's start
  } cases[] = {
      {{}, "no photos selected"},
      // Counted before any file is opened: none of the six exists.
      {six, "at most 5 photos (got 6)"},
      {{(d.tmp / "photo.png").string()}, "analyze photo.png: open photo: "},
  };
  // The three cases end at successive steps of the call: the empty list, the count, then the first
  // photo's analysis. The last error names photo.png and not its whole path, because the service
  // cuts the path to its last element before wrapping the error.
  for (const auto& c : cases) {
    auto r = d.service->QSLGenerateProposals(c.paths);
    ASSERT_FALSE(r) << c.want;
    EXPECT_THAT(r.error().text, StartsWith(c.want));
  }
}

TEST(DesignerProposals, ThreeDocumentsNamingThePhotosGiven) {
  Designer d;
  // A call long enough that the proposals' callsign sizes need the fit.
  d.me.callsign = "VP2E/DL1ABC";
  d.activate();
  const fs::path a = d.tmp / "beach.png", b = d.tmp / "shack.png";
  writePhoto(a);
  writePhoto(b, 600, 800);
  // The outer array is the argument list and the inner one its single argument, the vector of
  // paths.
  auto out = d.call("QSLGenerateProposals", nlohmann::json::array({nlohmann::json::array({a.string(), b.string()})}));
  ASSERT_TRUE(out.is_array()) << out;
  ASSERT_EQ(out.size(), 3u);
  for (const auto& text : out) {
    auto doc = Parse(text.get<std::string>());
    ASSERT_TRUE(doc) << doc.error().text;
    EXPECT_TRUE(doc->hero.photo == a.string() || doc->hero.photo == b.string()) << doc->hero.photo;
    // The documents still name absolute picked paths, so validation has to pass even though the
    // folder given to the photo check does not exist.
    EXPECT_TRUE(Validate(*doc, PhotoExistsIn("/nonexistent")));
    // Already fitted to the example contact: the card drawn from it and the
    // design the editor opens have the same layout.
    auto asPlaced = d.call("QSLResolvePreview", {text, true});
    auto card = d.call("QSLResolvePreview", {text});
    // Both texts are parsed before comparing, so a difference in member order would not count. The
    // models agree only if fitting the card finds nothing left to change in the proposal.
    EXPECT_EQ(nlohmann::json::parse(asPlaced.get<std::string>()), nlohmann::json::parse(card.get<std::string>()));
  }
  // Without an active profile there is no callsign to place.
  ASSERT_TRUE(d.db->Exec("UPDATE station_profiles SET is_active = 0"));
  // The photo is still there and is analyzed first, so the error comes from the profile lookup
  // that follows.
  auto noProfile = d.service->QSLGenerateProposals({a.string()});
  ASSERT_FALSE(noProfile);
  EXPECT_THAT(noProfile.error().text, StartsWith("no active profile: "));
}

TEST(DesignerPhotos, TheDialogAsksForCardPhotos) {
  Designer d;
  // One answer is queued for two calls: the first takes it, and the second finds the queue empty,
  // which stands for a cancelled dialog and gives an empty list rather than an error.
  d.dialogs->PushMany(std::vector<std::string>{"/home/op/a.jpg", "/home/op/b.png"});
  EXPECT_EQ(d.call("QSLPickPhotos"), nlohmann::json({"/home/op/a.jpg", "/home/op/b.png"}));
  EXPECT_EQ(d.call("QSLPickPhotos"), nlohmann::json::array()) << "a cancel";
  // This failure is the dialog's own answer, passed on unchanged; the table puts "error: " before
  // it for the page.
  d.dialogs->PushMany(Fail("no file dialog available"));
  EXPECT_EQ(d.call("QSLPickPhotos"), "error: no file dialog available");
  auto asked = d.dialogs->AskedSoFar();
  // The cancelled and the failed call count as asked too, hence three entries.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].kind, dialogs::QueueDialogs::Kind::OpenMany);
  EXPECT_EQ(asked[0].options.title, "Choose card photos (1\u20135)");
  EXPECT_EQ(asked[0].options.start_folder, "");
  EXPECT_TRUE(asked[0].options.copy_serves) << "the browser shell's picker serves";
  EXPECT_EQ(asked[0].options.filters,
            (std::vector<dialogs::FileFilter>{{"Photos (*.jpg;*.jpeg;*.png)", {"*.jpg", "*.jpeg", "*.png"}}}));
}

// ---- Saving. ---------------------------------------------------------------

TEST(DesignerSave, ANewDesignGetsItsPhotosCopiedAndNamedByContent) {
  Designer d;
  d.activate();
  const fs::path a = d.tmp / "beach.png", b = d.tmp / "shack.png";
  writePhoto(a);
  writePhoto(b, 600, 800);
  auto designs = d.service->QSLGenerateProposals({a.string(), b.string()});
  ASSERT_TRUE(designs) << designs.error().text;
  // The design with inserts refers to both photos.
  const std::string draft = (*designs)[0];
  // Without a second photo in the draft, the folder check below would not show that inserts are
  // imported along with the hero photo.
  ASSERT_THAT(draft, HasSubstr(b.string()));

  // Id 0 asks for a new row. The blanks around the name are there to be trimmed, and the last
  // argument binds the design to the active profile.
  auto id = d.call("QSLSaveTemplate", {0, "  Summer 2026 ", draft, true});
  ASSERT_TRUE(id.is_number_integer()) << id;
  const std::int64_t saved = id.get<std::int64_t>();
  EXPECT_GT(saved, 0);
  // The row is written twice during a save, first as received and then with the imported names,
  // but the log gets one line, after the second write.
  EXPECT_EQ(d.logged, (std::vector<std::string>{"qsl: template \"Summer 2026\" saved (id " + std::to_string(saved) + ")"}));

  auto row = (*d.service->Templates())->Get(saved);
  ASSERT_TRUE(row) << row.error().text;
  EXPECT_EQ(row->Name, "Summer 2026");
  EXPECT_EQ(row->ProfileID, d.me.id);
  auto doc = Parse(row->JSON);
  ASSERT_TRUE(doc) << doc.error().text;
  EXPECT_EQ(doc->name, "Summer 2026") << "trimmed inside the document too";
  // The first write held the picked paths, so finding none here shows that the second write
  // replaced it.
  EXPECT_THAT(row->JSON, ::testing::Not(HasSubstr(d.tmp.path().string()))) << "no picked path is kept";
  // A set, since the hero and an insert may name the same photo, which is then one file in the
  // folder.
  std::set<std::string> named = {doc->hero.photo};
  for (const auto& e : *doc->elements) {
    if (e.type == "insert") named.insert(e.photo);
  }
  // Equality works both ways: each photo named in the document is in the folder, and nothing else
  // is left there.
  EXPECT_EQ(folderNames(d.templateDir(saved)), named);
  for (const auto& n : named) EXPECT_THAT(n, StartsWith("img_"));

  // Saving the stored design again copies nothing new.
  const auto before = fs::last_write_time(d.templateDir(saved) / doc->hero.photo);
  // The stored JSON names photos by their names in the folder, not by picked paths, and the id is
  // no longer 0, so this updates the same row.
  auto again = d.service->QSLSaveTemplate(saved, "Summer 2026", row->JSON, true);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(*again, saved);
  EXPECT_EQ(folderNames(d.templateDir(saved)), named);
  EXPECT_EQ(fs::last_write_time(d.templateDir(saved) / doc->hero.photo), before);
  EXPECT_EQ(d.rows().size(), 1u);

  // Unbound, the design is shared by every profile.
  ASSERT_TRUE(d.service->QSLSaveTemplate(saved, "Summer 2026", row->JSON, false));
  // Saving without the binding leaves the record's profile empty, and that overwrites the owner
  // stored before.
  EXPECT_EQ((*d.service->Templates())->Get(saved)->ProfileID, std::nullopt);
}

TEST(DesignerSave, FailuresLeaveWhatTheyMust) {
  Designer d;
  d.activate();
  const fs::path a = d.tmp / "beach.png";
  writePhoto(a);
  const std::string draft = d.proposal({a.string()});

  // A name of blanks writes nothing.
  EXPECT_EQ(d.call("QSLSaveTemplate", {0, " \t ", draft, true}), "error: template name required");
  EXPECT_TRUE(d.rows().empty());
  EXPECT_FALSE(fs::exists(d.qslDir()));
  // Nor does a document that does not parse.
  EXPECT_THAT(d.call("QSLSaveTemplate", {0, "X", "{", true}).get<std::string>(), StartsWith("error: parse template: "));
  EXPECT_TRUE(d.rows().empty());
  // The page always sends the whole call.
  EXPECT_THAT(d.call("QSLSaveTemplate", {0, "X"}).get<std::string>(), HasSubstr("argument 3 is required"));

  // A draft photo deleted after proposing: the row stays with the document
  // as it was sent, and saving again once it is back completes it.
  fs::rename(a, d.tmp / "away.png");
  auto lost = d.service->QSLSaveTemplate(0, "Lost", draft, true);
  // The caller gets only the error and not the new id, although the row was stored before the
  // import failed. That is why the id is taken from the rows below.
  ASSERT_FALSE(lost);
  EXPECT_THAT(lost.error().text, StartsWith("import hero photo: open photo " + a.string()));
  auto rows = d.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].JSON, draft);
  EXPECT_EQ(rows[0].Name, "Lost");
  fs::rename(d.tmp / "away.png", a);
  // The row's own id is passed; with 0 the save would add a second row and leave the first one
  // incomplete.
  auto completed = d.service->QSLSaveTemplate(rows[0].ID, "Lost", draft, true);
  ASSERT_TRUE(completed) << completed.error().text;
  EXPECT_EQ(*completed, rows[0].ID);
  EXPECT_THAT(d.rows()[0].JSON, ::testing::Not(HasSubstr(a.string())));

  // The id of a template deleted meanwhile fails in the store and copies nothing.
  ASSERT_TRUE(d.service->QSLDeleteTemplate(rows[0].ID));
  // Any id but 0 means an update, which fails when no row has it. Because the store is written
  // before photos are imported, the deleted template's folder is not made again.
  auto gone = d.service->QSLSaveTemplate(rows[0].ID, "Lost", draft, true);
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error().text, StartsWith("update template: "));
  EXPECT_FALSE(fs::exists(d.templateDir(rows[0].ID)));
  EXPECT_TRUE(d.rows().empty());
}

// ---- Listing, defaults and deleting. -----------------------------------------

TEST(DesignerList, RowsDefaultsAndDeleting) {
  Designer d;
  d.activate();
  profile::Profile other;
  other.name = "Portable";
  other.callsign = "DL1ABC/P";
  ASSERT_TRUE(d.profiles->Save(other));
  // Save writes the new id into the record it is given, so the records below are not const and
  // their ID is usable only after saving.
  auto repo = *d.service->Templates();
  Record mine{.Name = "Mine", .ProfileID = d.me.id, .JSON = "{}"};
  Record theirs{.Name = "Theirs", .ProfileID = other.id, .JSON = "{}"};
  ASSERT_TRUE(repo->Save(theirs));

  // Only another profile owns a template: none for this one.
  EXPECT_EQ(d.call("QSLDefaultTemplateID"), 0);
  ASSERT_TRUE(repo->Save(mine));
  // Nothing is marked as default yet, as the listing below shows, and still the profile's own
  // template is chosen.
  EXPECT_EQ(d.call("QSLDefaultTemplateID"), mine.ID);

  // The times are set in the table directly to have known values. 14:02:59.900 must be listed as
  // 14:02, since the time is cut down to the minute and not rounded to 14:03. A text that is no
  // time lists as 0001-01-01 00:00 instead of failing the whole list.
  ASSERT_TRUE(d.db->Exec("UPDATE qsl_templates SET updated_at = '2026-05-17T14:02:59.900Z' WHERE id = ?", {mine.ID}));
  ASSERT_TRUE(d.db->Exec("UPDATE qsl_templates SET updated_at = 'last tuesday' WHERE id = ?", {theirs.ID}));
  // The raw text is compared, not the parsed value, so the order of the members is checked as
  // well.
  EXPECT_EQ(d.text("QSLListTemplates"),
            fmt::format(R"([{{"id":{},"name":"Mine","profile_id":{},"is_default":false,"updated_at":"2026-05-17 14:02"}}])",
                        mine.ID, d.me.id));

  // With no active profile every template of every profile is listed.
  ASSERT_TRUE(d.db->Exec("UPDATE station_profiles SET is_active = 0"));
  auto list = d.call("QSLListTemplates");
  ASSERT_EQ(list.size(), 2u) << list;
  EXPECT_EQ(list[1]["name"], "Theirs");
  EXPECT_EQ(list[1]["updated_at"], "0001-01-01 00:00");
  EXPECT_THAT(d.call("QSLDefaultTemplateID").get<std::string>(), StartsWith("error: no active profile: "));

  ASSERT_TRUE(d.db->Exec("UPDATE station_profiles SET is_active = 1 WHERE id = ?", {d.me.id}));
  EXPECT_TRUE(d.call("QSLSetDefaultTemplate", {mine.ID}).is_null());
  EXPECT_EQ(d.call("QSLListTemplates")[0]["is_default"], true);
  // The stored text comes back as it is, without being parsed, so even a bare {} is returned.
  EXPECT_EQ(d.call("QSLGetTemplate", {mine.ID}), "{}");
  EXPECT_THAT(d.call("QSLGetTemplate", {999}).get<std::string>(), HasSubstr("no rows"));

  // Deleting removes the folder with the row; an unknown id is no failure.
  ASSERT_TRUE(d.service->QSLSavePreview(mine.ID, "iVBORw0KGgo="));
  ASSERT_TRUE(fs::exists(d.templateDir(mine.ID)));
  EXPECT_TRUE(d.call("QSLDeleteTemplate", {mine.ID}).is_null());
  EXPECT_FALSE(fs::exists(d.templateDir(mine.ID)));
  EXPECT_TRUE(d.call("QSLDeleteTemplate", {4242}).is_null());
  // The other profile's template is the one left.
  EXPECT_EQ(d.rows().size(), 1u);
}

TEST(DesignerList, WithoutTheStoreEveryStoreOperationSaysSo) {
  Designer d(/*withStore=*/false);
  // With a profile active, the missing store is the only thing that can fail here.
  d.activate();
  // The arguments are complete, so the table lets each call through to the service. There the
  // store is asked for first: the document {} is never parsed, and the unknown ids are never
  // looked up.
  const std::pair<const char*, nlohmann::json> calls[] = {
      {"QSLListTemplates", nlohmann::json::array()},
      {"QSLGetTemplate", {1}},
      {"QSLSaveTemplate", {0, "X", "{}", true}},
      {"QSLSetDefaultTemplate", {1}},
      {"QSLDeleteTemplate", {1}},
      {"QSLDefaultTemplateID", nlohmann::json::array()},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(d.call(name, args), "error: db not initialized") << name;
}

// ---- Files handed to the page. -----------------------------------------------

TEST(DesignerFiles, PreviewsAreWrittenWholeAndReadBack) {
  Designer d;
  // No template row with id 3 exists; previews are kept by folder alone. A preview that is not
  // there is an empty string, so the page need not treat it as an error.
  EXPECT_EQ(d.call("QSLPreviewDataURL", {3}), "") << "never previewed";
  EXPECT_THAT(d.call("QSLSavePreview", {3, "not base64!"}).get<std::string>(), StartsWith("error: decode preview: "));
  // The text is decoded before the folder is made, so a bad one leaves nothing behind.
  EXPECT_FALSE(fs::exists(d.templateDir(3)));

  const std::string png = "\x89PNG\r\n\x1a\n-preview-";
  const std::string b64 = secret::EncodeBase64(std::span(reinterpret_cast<const unsigned char*>(png.data()), png.size()));
  EXPECT_TRUE(d.call("QSLSavePreview", {3, b64}).is_null());
  EXPECT_EQ(d.call("QSLPreviewDataURL", {3}), "data:image/png;base64," + b64);
  EXPECT_EQ(folderNames(d.templateDir(3)), (std::set<std::string>{"preview.png"})) << "no temporary file stays";

  // A failed write is a failure, and the old preview stays.
  fs::create_directories(d.templateDir(4) / "preview.png" / "blocked");
  EXPECT_THAT(d.call("QSLSavePreview", {4, b64}).get<std::string>(), StartsWith("error: write preview: "));
  // Only a preview that is not found reads as empty. Here a folder stands under its name, which is
  // a different failure and is reported.
  EXPECT_THAT(d.call("QSLPreviewDataURL", {4}).get<std::string>(), StartsWith("error: read preview: "));
  // The template folder cannot be made where a file stands.
  fs::create_directories(d.templateDir(5).parent_path());
  karvex::testing::WriteFile(d.templateDir(5), "x");
  EXPECT_THAT(d.call("QSLSavePreview", {5, b64}).get<std::string>(), StartsWith("error: create template dir: "));
}

TEST(DesignerFiles, PhotosComeOnlyFromWhereTheyBelong) {
  Designer d;
  const std::string jpeg = "\xff\xd8\xff\xe0-jpeg";
  const std::string png = "\x89PNG\r\n\x1a\n-png";
  fs::create_directories(d.templateDir(7));
  karvex::testing::WriteFile(d.templateDir(7) / "img_x.jpg", jpeg);
  karvex::testing::WriteFile(d.templateDir(7) / "img_y.PNG", png);
  // PNG content under a name without an ending: it passes the content check but is announced as
  // image/jpeg, because the media type goes by the name.
  karvex::testing::WriteFile(d.templateDir(7) / "img_z", png);
  karvex::testing::WriteFile(d.tmp / "picked.jpeg", jpeg);
  karvex::testing::WriteFile(d.tmp / "picked.png", png);
  karvex::testing::WriteFile(d.tmp / "notes.jpg", "my secrets");
  // This real PNG lies where "../secret.png" would lead from folder 7 if the reference were joined
  // unchanged, so only cutting it to its last element makes that case fail.
  karvex::testing::WriteFile(d.tmp / "data" / "qsl" / "templates" / "secret.png", png);
  auto url = [](const std::string& type, const std::string& bytes) {
    return "data:" + type + ";base64," +
           secret::EncodeBase64(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  };
  // An absolute path is read as it stands whatever the id, as with picked.png under id 7. Another
  // reference needs an id above 0 and is cut to its last element, at a slash or a backslash:
  // "a/b/img_x.jpg" becomes img_x.jpg in folder 7. The same name with id 0 or -1 has no folder to
  // be looked up in.
  struct Case {
    std::int64_t id;
    std::string ref;
    std::string want;  // the data URL, or the error's start
  } cases[] = {
      {0, (d.tmp / "picked.jpeg").string(), url("image/jpeg", jpeg)},
      {7, (d.tmp / "picked.png").string(), url("image/png", png)},
      {7, "a/b/img_x.jpg", url("image/jpeg", jpeg)},
      {7, "C:\\photos\\img_y.PNG", url("image/png", png)},
      {7, "img_z", url("image/jpeg", png)},
      {0, "img_x.jpg", "error: photo \"img_x.jpg\" not available without a template id"},
      {-1, "img_x.jpg", "error: photo \"img_x.jpg\" not available without a template id"},
      // Only the last element is joined to the folder: no way out of it.
      {7, "../secret.png", "error: read photo: "},
      {7, "..", "error: read photo: "},
      {7, "", "error: read photo: "},
      // A picked path is handed out only when it holds a photo.
      {0, (d.tmp / "notes.jpg").string(), "error: read photo: "},
      {0, "/dev/zero", "error: read photo: "},
      {0, (d.tmp / "gone.jpg").string(), "error: read photo: "},
  };
  for (const auto& c : cases) {
    auto got = d.call("QSLPhotoDataURL", {c.id, c.ref}).get<std::string>();
    // Errors are compared by their start, since the rest comes from the system or names a
    // temporary path; data URLs are compared whole.
    if (c.want.starts_with("error: ")) {
      EXPECT_THAT(got, StartsWith(c.want)) << c.id << " " << c.ref;
    } else {
      EXPECT_EQ(got, c.want) << c.id << " " << c.ref;
    }
  }
}

// Names the page may hand in for photos that are no photo file: a pipe with
// no writer, a huge file that begins like a JPEG and a folder. Each road that
// reads a photo refuses them without blocking or reading them whole.
TEST(DesignerFiles, NamesThatAreNoPhotoFileAreRefusedAtOnce) {
  Designer d;
  d.activate();
  const std::string fifo = (d.tmp / "pipe.jpg").string();
  // A plain open for reading on a pipe waits until a writer comes, so a road that opened it that
  // way would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = (d.tmp / "huge.jpg").string();
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "\xff\xd8\xff\xe0", 4), 4);
    // The file is stretched to 1 GiB without writing it, and its first four bytes are those of a
    // JPEG, so only the size can get it refused. The 1 is an off_t so that the shift is done in
    // that type.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
    ::close(fd);
  }
  const std::string folder = (d.tmp / "folder.png").string();
  fs::create_directory(folder);

  struct Road {
    const char* name;
    std::function<std::string(const std::string&)> run;  // the error text, "" on success
  };
  const Road roads[] = {
      {"QSLPhotoDataURL",
       [&](const std::string& path) {
         auto got = d.call("QSLPhotoDataURL", {0, path});
         // Anything but an error becomes an empty text, which then fails the check for the
         // expected words.
         return got.is_string() && got.get<std::string>().starts_with("error: ") ? got.get<std::string>() : "";
       }},
      {"QSLGenerateProposals",
       [&](const std::string& path) {
         auto got = d.service->QSLGenerateProposals({path});
         return got ? std::string() : "error: " + got.error().text;
       }},
  };
  for (const Road& road : roads) {
    for (const auto& [path, want] : {std::pair{fifo, "not a file"}, std::pair{huge, "too large"}, std::pair{folder, "not a file"}}) {
      // The call runs on its own thread so that a hang can be noticed. A future from std::async
      // waits for its thread when it is destroyed, so a stuck call cannot simply be abandoned.
      auto pending = std::async(std::launch::async, road.run, path);
      if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << road.name << " still reading " << path;
        // Let a blocked open go so the test can end.
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // Opening without blocking fails at once when nobody is reading the pipe, so there may be
        // nothing to close. If a reader was waiting, the open has released it, and closing gives
        // it the end of the file.
        if (w >= 0) ::close(w);
      }
      EXPECT_THAT(pending.get(), HasSubstr(want)) << road.name << " " << path;
    }
  }
}

TEST(DesignerFiles, MediaTypeByTheNamesEnding) {
  const std::pair<const char*, const char*> cases[] = {
      {"/p/a.png", "image/png"},   {"/p/A.PNG", "image/png"},   {"/p/a.jpeg", "image/jpeg"},
      {"/p/a", "image/jpeg"},      {"/p.png/a", "image/jpeg"},  {"C:\\p.png\\a.jpg", "image/jpeg"},
      {"img.Png", "image/png"},
  };
  // A dot counts only after the last separator. In "/p.png/a" the last dot is at 2 and the last
  // slash at 6, so the dot belongs to the folder and the name has no ending, which means
  // image/jpeg.
  for (const auto& [path, want] : cases) EXPECT_EQ(PhotoMediaType(path), want) << path;
}

TEST(DesignerFiles, FlagsAndFonts) {
  Designer d;
  EXPECT_EQ(d.call("QSLFlagDataURL", {""}), "");
  EXPECT_THAT(d.call("QSLFlagDataURL", {"xx"}).get<std::string>(), StartsWith("error: flag xx: "));
  auto de = d.call("QSLFlagDataURL", {"de"}).get<std::string>();
  ASSERT_THAT(de, StartsWith("data:image/svg+xml;base64,"));
  // 26 is the length of the prefix checked above, so what is decoded is only the base64 part.
  EXPECT_EQ(decode64(std::string_view(de).substr(26)), std::string(*FlagSVG("de")));

  auto fonts = d.call("QSLFonts");
  // The expected fonts are loaded with no extra font folders and compared by position, so the
  // operation must keep their order too.
  auto built = Fonts({});
  ASSERT_TRUE(built) << built.error().text;
  ASSERT_EQ(fonts.size(), built->size());
  for (std::size_t i = 0; i < built->size(); ++i) {
    EXPECT_EQ(fonts[i]["family"], (*built)[i].family);
    EXPECT_EQ(fonts[i]["kind"], (*built)[i].kind);
    EXPECT_EQ(fonts[i]["variable"], (*built)[i].variable);
    EXPECT_EQ(decode64(fonts[i]["data_b64"].get<std::string>()), std::string((*built)[i].bytes)) << i;
  }
  EXPECT_THAT(d.text("QSLFonts"), StartsWith(R"([{"family":")")) << "members in the record's order";
}

// ---- Presets and the live preview. -------------------------------------------

TEST(DesignerPreview, PresetsSortedWithTheirParameters) {
  Designer d;
  auto presets = d.call("QSLStylePresets");
  ASSERT_EQ(presets.size(), 8u);
  std::vector<std::string> names;
  for (const auto& p : presets) {
    names.push_back(p["name"]);
    auto params = p["params"].get<std::vector<std::string>>();
    // The service sorts the parameters itself, as it does the presets.
    EXPECT_TRUE(std::is_sorted(params.begin(), params.end())) << p["name"];
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_THAT(d.text("QSLStylePresets"),
              HasSubstr(R"({"name":"flat_modern","label":"Flat modern","params":["color"],"defaults":{"color":"#ffffff"}})"));
  // The index relies on the sorted order: a new preset whose name sorts before gel_gold would move
  // it.
  EXPECT_EQ(presets[2]["name"], "gel_gold");
  EXPECT_EQ(presets[2]["params"], nlohmann::json({"bevel_offset", "fx", "gradient", "halo", "outline_color",
                                                  "outline_width", "shadow", "shine"}));
  EXPECT_EQ(presets[2]["defaults"]["gradient"], nlohmann::json({"#FFE22D", "#FFD600", "#FFCC00"}));
}

// The card is drawn fitted; the editor asks for the design as placed, so a
// text it drags or types is shown where and as large as the design has it.
TEST(DesignerPreview, TheEditorSeesTheDesignAsPlacedAndTheCardFitted) {
  Designer d;
  d.activate();
  // The text becomes "DL1ABC de Q0DEMO", 16 characters at size 120. Starting at x 1200 on a card
  // 1654 wide it has 454 pixels, about 28 a character, so it cannot stay as placed once it is
  // fitted.
  const std::string doc =
      R"({"schema":1,"name":"T","card":{"w":1654,"h":1063,"dpi":300,"bleed_px":35},)"
      R"("hero":{"photo":"","crop":{"x":0,"y":0,"w":0,"h":0}},)"
      R"("elements":[{"type":"callsign","x":1200,"y":100,"text":"{profile.callsign} de {qso.callsign}",)"
      R"("size":120,"style_preset":"flat_modern"}]})";
  struct Case {
    nlohmann::json args;
    bool fitted;
  } cases[] = {
      {{doc}, true},
      {{doc, false}, true},
      {{doc, true}, false},
  };
  // A call without the second argument counts as false, so the first two cases must both give the
  // fitted card.
  for (const auto& c : cases) {
    auto text = d.call("QSLResolvePreview", c.args);
    ASSERT_TRUE(text.is_string() && !text.get<std::string>().starts_with("error: ")) << text;
    const auto e = nlohmann::json::parse(text.get<std::string>())["template"]["elements"][0];
    const std::string shown = e["text"];
    if (c.fitted) {
      // Fitting may make the text smaller or cut it with an ellipsis, and either one is accepted.
      EXPECT_TRUE(e["size"].get<double>() < 120 || shown.ends_with("\u2026")) << c.args.dump() << " " << e;
    } else {
      // The placeholders are filled in this mode too; only the size and the position stay as the
      // design has them.
      EXPECT_EQ(shown, "DL1ABC de Q0DEMO") << c.args.dump();
      EXPECT_EQ(e["size"].get<double>(), 120);
      EXPECT_EQ(e["x"].get<double>(), 1200);
    }
  }
}

TEST(DesignerPreview, TheExampleContactFillsTheDesign) {
  Designer d;
  d.activate();
  // Not validated: an element far outside the card still gives a model.
  const std::string doc =
      R"({"schema":1,"name":"T","card":{"w":1800,"h":1200,"dpi":300,"bleed_px":0},)"
      R"("hero":{"photo":"","crop":{"x":0,"y":0,"w":0,"h":0}},)"
      R"("elements":[{"type":"callsign","x":99999,"y":-5000,"text":"{qso.callsign} {qso.qsl_msg}","size":40}],)"
      R"("qso_box":{"enabled":true,"x":0,"y":0,"w":10,"h":10,"bg":"#fff","bg_opacity":1,"radius":0,)"
      R"("title":"{profile.callsign}","fields":["qso_date","time_on","band","mode","rst_sent","freq"],"footer":""}})";
  auto text = d.call("QSLResolvePreview", {doc});
  ASSERT_TRUE(text.is_string()) << text;
  if (text.get<std::string>().starts_with("error: ")) FAIL() << text;
  auto model = nlohmann::json::parse(text.get<std::string>());
  EXPECT_EQ(model["template"]["elements"][0]["text"], "Q0DEMO TNX FB QSO \u2014 73!");
  EXPECT_EQ(model["template"]["qso_box"]["title"], "DL1ABC");
  // Date and time both come from the example contact's single time point. The contact has no
  // frequency, and the field is still listed, with an empty value, rather than dropped.
  EXPECT_EQ(model["qso_fields"], nlohmann::json({{"qso_date", "2026-05-17"},
                                                 {"time_on", "14:02"},
                                                 {"band", "20m"},
                                                 {"mode", "SSB"},
                                                 {"rst_sent", "59"},
                                                 {"freq", ""}}));

  EXPECT_THAT(d.call("QSLResolvePreview", {"not json"}).get<std::string>(), StartsWith("error: parse template: "));
  ASSERT_TRUE(d.db->Exec("UPDATE station_profiles SET is_active = 0"));
  // The document is parsed before the profile is looked up, so a good document is needed to reach
  // this error.
  EXPECT_THAT(d.call("QSLResolvePreview", {doc}).get<std::string>(), StartsWith("error: no active profile: "));
}

}  // namespace
}  // namespace karvex::qslcard
