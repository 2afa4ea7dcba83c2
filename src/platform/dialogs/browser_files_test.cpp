// The browser shell's file dialogs: an open dialog waits for the page's file,
// a save dialog's file is offered once written and handed over once, and
// names from the browser's machine never leave the private folder.

#include "platform/dialogs/browser_files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace karvex::dialogs {
namespace {

using namespace std::chrono_literals;

// Reads in binary so the bytes come back as written. A file that cannot be opened gives "", which
// shows up as a failed comparison and not as an exception.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// copy_serves is what separates these options from the plain ones BrowserFiles refuses. The
// patterns "*.adi" and "*.adif" reach the page as ".adi" and ".adif".
FileDialogOptions Copyable(std::string title, std::string proposed = "") {
  FileDialogOptions o{std::move(title), "", std::move(proposed), {{"ADIF files", {"*.adi", "*.adif"}}}};
  o.copy_serves = true;
  return o;
}

// Asked records what the page was asked, so a test can answer as the page.
struct Asked {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<BrowserFiles::OpenAsked> opens;
  std::vector<BrowserFiles::Offer> offers;

  // The hooks capture this, so an Asked must outlive the BrowserFiles made from it; the tests
  // declare it first and so destroy it last. An empty page_present does not count as an absent
  // page: the dialogs still ask.
  BrowserFiles::Hooks Hooks() {
    return {.page_present = {},
            .ask_open =
                [this](const BrowserFiles::OpenAsked& a) {
                  std::lock_guard lock(mu);
                  opens.push_back(a);
                  cv.notify_all();
                },
            .offer =
                [this](const BrowserFiles::Offer& o) {
                  std::lock_guard lock(mu);
                  offers.push_back(o);
                }};
  }
  // Takes the newest question and drops the rest, so a later call waits for a new one. If nothing
  // arrives within 10 s the expectation fails and a blank question is returned, since back() on an
  // empty vector is undefined.
  BrowserFiles::OpenAsked NextOpen() {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return !opens.empty(); }));
    auto a = opens.empty() ? BrowserFiles::OpenAsked{} : opens.back();
    opens.clear();
    return a;
  }
};

std::unique_ptr<BrowserFiles> Make(Asked& asked, BrowserFiles::Limits limits = BrowserFiles::Limits{}) {
  auto files = BrowserFiles::Create(asked.Hooks(), limits);
  EXPECT_TRUE(files) << files.error().text;
  return std::move(*files);
}

TEST(BrowserFiles, ChoicesThatNeedALastingPathStayUnavailable) {
  Asked asked;
  auto files = Make(asked);
  FileDialogOptions lasting{"Open a database", "", "", {}};
  EXPECT_EQ(files->OpenFile(lasting).error().text, "no file dialog available");
  EXPECT_EQ(files->SaveFile(lasting).error().text, "no file dialog available");
  EXPECT_EQ(files->OpenFiles(lasting).error().text, "no file dialog available");
  // A folder is refused even though copy_serves is set.
  EXPECT_EQ(files->ChooseFolder(Copyable("Backup folder")).error().text, "no file dialog available");
  // The refusals come before the page is asked, so these calls can run on the test thread with
  // nobody to answer.
  EXPECT_TRUE(asked.opens.empty());
}

TEST(BrowserFiles, NoPageNoPicker) {
  auto files = BrowserFiles::Create({.page_present = [] { return false; }, .ask_open = {}, .offer = {}});
  ASSERT_TRUE(files);
  EXPECT_EQ((*files)->OpenFile(Copyable("Import ADIF")).error().text, "no file dialog available");
}

TEST(BrowserFiles, OpenReturnsThePrivateCopyOfTheSentFile) {
  Asked asked;
  auto files = Make(asked);
  struct stat st{};
  ASSERT_EQ(::stat(files->Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // OpenFile waits for the page, so it needs a thread of its own. std::launch::async forces one: a
  // deferred call would not start before chosen.get(), and NextOpen would wait for a question not
  // yet asked.
  auto chosen = std::async(std::launch::async, [&] { return files->OpenFile(Copyable("Import ADIF")); });
  auto ask = asked.NextOpen();
  EXPECT_EQ(ask.title, "Import ADIF");
  EXPECT_EQ(ask.accept, (std::vector<std::string>{".adi", ".adif"}));

  EXPECT_EQ(files->BeginUpload("0123", "x.adi", 3).error().kind, BrowserFiles::Refusal::Unknown);
  // nullopt leaves the size undeclared. Only the last part of the sent name counts, without its
  // leading dot, so the file is called "bashrc".
  auto upload = files->BeginUpload(ask.id, "../../home/op/.bashrc", std::nullopt);
  ASSERT_TRUE(upload);
  // The id is valid but its upload is still open, hence Busy; once Finish has answered the dialog,
  // the same id is Unknown.
  EXPECT_EQ(files->BeginUpload(ask.id, "again.adi", 3).error().kind, BrowserFiles::Refusal::Busy);
  EXPECT_FALSE(files->Cancel(ask.id));  // the file is arriving
  ASSERT_TRUE(upload->Write("<call:5>DL1AA"));
  ASSERT_TRUE(upload->Write("<eor>\n"));
  ASSERT_TRUE(upload->Finish());

  auto path = chosen.get();
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(std::filesystem::path(*path).filename(), "bashrc");
  // The file lies in a folder of its own inside Folder(), so Folder() is two steps up.
  EXPECT_EQ(std::filesystem::path(*path).parent_path().parent_path(), files->Folder());
  EXPECT_EQ(ReadAll(*path), "<call:5>DL1AA<eor>\n");
  // The dialog is answered: a late second file has nowhere to go.
  EXPECT_EQ(files->BeginUpload(ask.id, "late.adi", 1).error().kind, BrowserFiles::Refusal::Unknown);

  // Copied first, since Folder() cannot be called once reset() has destroyed the object.
  auto folder = files->Folder();
  files.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(BrowserFiles, OpenEndsInCancelTooLargeOrLostFile) {
  struct Case {
    const char* name;
    std::function<void(BrowserFiles&, const std::string& id)> page;
    std::optional<std::string> error;  // nothing: a cancel ("")
  };
  const Case cases[] = {
      {"cancelled", [](BrowserFiles& f, const std::string& id) { EXPECT_TRUE(f.Cancel(id)); }, std::nullopt},
      {"declared too large",
       [](BrowserFiles& f, const std::string& id) {
         // 2u << 20 is 2097152 bytes against a limit of 1048576, so the declared size alone ends
         // the dialog before a byte is sent.
         EXPECT_EQ(f.BeginUpload(id, "big.adi", 2u << 20).error().kind, BrowserFiles::Refusal::TooLarge);
       },
       "file too large (at most 1 MiB)"},
      {"sent too large",
       [](BrowserFiles& f, const std::string& id) {
         auto up = f.BeginUpload(id, "big.adi", std::nullopt);
         ASSERT_TRUE(up);
         // With no declared size the limit is checked as bytes come: 716800 fit, but a second
         // block would make 1433600, above 1048576, so that Write fails.
         std::string block(700 * 1024, 'x');
         EXPECT_TRUE(up->Write(block));
         EXPECT_FALSE(up->Write(block));
         EXPECT_TRUE(up->TooLarge());
       },
       "file too large (at most 1 MiB)"},
      {"connection lost",
       [](BrowserFiles& f, const std::string& id) {
         // Declares 100 bytes, sends 8 and drops the upload without Finish; its destruction is
         // what ends the waiting OpenFile with an error.
         auto up = f.BeginUpload(id, "cut.adi", 100);
         ASSERT_TRUE(up);
         EXPECT_TRUE(up->Write("<call:4>"));
       },
       "the file did not arrive whole"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Asked asked;
    // An unanswered dialog ends as a cancel, so the wait of an hour keeps a timeout from standing
    // in for the result a case expects.
    auto files = Make(asked, {.max_upload = 1u << 20, .answer_wait = std::chrono::hours(1)});
    auto chosen = std::async(std::launch::async, [&] { return files->OpenFile(Copyable("Import ADIF")); });
    auto ask = asked.NextOpen();
    c.page(*files, ask.id);
    auto got = chosen.get();
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, *c.error);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, "");
    }
    // Nothing of a refused file is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(files->Folder() / ask.id));
  }
}

// A choice of several files: answered once every announced file is there,
// each in a folder of its own since two may share a name.
TEST(BrowserFiles, SeveralFilesArriveOneByOne) {
  Asked asked;
  auto files = Make(asked);
  auto chosen = std::async(std::launch::async, [&] { return files->OpenFiles(Copyable("Card photos")); });
  auto ask = asked.NextOpen();
  EXPECT_TRUE(ask.multiple);
  for (const char* body : {"first", "second"}) {
    // The last argument is the number of files announced for the choice, repeated with each file.
    // The size counts "body " too: 5 + 5 = 10 bytes for "first", 5 + 6 = 11 for "second".
    auto up = files->BeginUpload(ask.id, "photo.jpg", 5 + std::string_view(body).size(), 2);
    ASSERT_TRUE(up);
    ASSERT_TRUE(up->Write(std::string("body ") + body));
    ASSERT_TRUE(up->Finish());
  }
  auto paths = chosen.get();
  ASSERT_TRUE(paths) << paths.error().text;
  ASSERT_EQ(paths->size(), 2u);
  EXPECT_NE((*paths)[0], (*paths)[1]);
  EXPECT_EQ(ReadAll((*paths)[0]), "body first");
  EXPECT_EQ(ReadAll((*paths)[1]), "body second");
  for (const auto& p : *paths) {
    EXPECT_EQ(std::filesystem::path(p).filename(), "photo.jpg");
    EXPECT_EQ(std::filesystem::path(p).parent_path().parent_path(), files->Folder());
  }
  // Kept for the run: a design reads its draft photos until it is saved.
  EXPECT_TRUE(std::filesystem::exists((*paths)[0]));
  EXPECT_EQ(files->BeginUpload(ask.id, "third.jpg", 1, 2).error().kind, BrowserFiles::Refusal::Unknown);
}

TEST(BrowserFiles, SeveralFilesEndInCancelTooManyOrLostFile) {
  struct Case {
    const char* name;
    std::function<void(BrowserFiles&, const std::string& id)> page;
    std::optional<std::string> error;  // nothing: a cancel (no files)
  };
  const Case cases[] = {
      {"cancelled", [](BrowserFiles& f, const std::string& id) { EXPECT_TRUE(f.Cancel(id)); }, std::nullopt},
      {"too many",
       [](BrowserFiles& f, const std::string& id) {
         // The count is checked with the first file: one above kMaxFilesPerChoice ends the choice,
         // though this file is just 1 byte.
         EXPECT_EQ(f.BeginUpload(id, "a.jpg", 1, kMaxFilesPerChoice + 1).error().kind, BrowserFiles::Refusal::TooLarge);
       },
       fmt::format("too many files (at most {})", kMaxFilesPerChoice)},
      {"second file lost",
       [](BrowserFiles& f, const std::string& id) {
         // The first file arrives whole, yet the second, with 1 of its 10 bytes, fails the entire
         // choice: the caller gets an error, not a shorter list.
         auto first = f.BeginUpload(id, "a.jpg", 1, 2);
         ASSERT_TRUE(first);
         ASSERT_TRUE(first->Write("a"));
         ASSERT_TRUE(first->Finish());
         auto second = f.BeginUpload(id, "b.jpg", 10, 2);
         ASSERT_TRUE(second);
         EXPECT_TRUE(second->Write("b"));
       },
       "the file did not arrive whole"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Asked asked;
    auto files = Make(asked);
    auto chosen = std::async(std::launch::async, [&] { return files->OpenFiles(Copyable("Card photos")); });
    auto ask = asked.NextOpen();
    c.page(*files, ask.id);
    auto got = chosen.get();
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, *c.error);
    } else {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_TRUE(got->empty());
    }
  }
}

TEST(BrowserFiles, AnUnansweredOpenEndsAsACancel) {
  Asked asked;
  // Nobody answers the first call, so OpenFile returns by itself after 50 ms and can run on the
  // test thread.
  auto files = Make(asked, {.max_upload = kMaxUploadBytes, .answer_wait = 50ms});
  auto got = files->OpenFile(Copyable("Import ADIF"));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "");

  auto closing = std::async(std::launch::async, [&] { return files->OpenFile(Copyable("Import ADIF")); });
  asked.NextOpen();
  files->Close();
  ASSERT_TRUE(closing.wait_for(10s) == std::future_status::ready);
  EXPECT_EQ(*closing.get(), "");
}

TEST(BrowserFiles, SavedFileIsOfferedOnceWrittenAndHandedOverOnce) {
  Asked asked;
  auto files = Make(asked);
  // SaveFile does not wait for the page: it returns at once with a path for the caller to write
  // to. The proposed name loses its "../".
  auto path = files->SaveFile(Copyable("Export ADIF", "../Karvex_20250101.adi"));
  ASSERT_TRUE(path);
  EXPECT_EQ(std::filesystem::path(*path).filename(), "Karvex_20250101.adi");
  EXPECT_EQ(std::filesystem::path(*path).parent_path().parent_path(), files->Folder());

  files->OfferWritten();  // not written yet: nothing to fetch
  EXPECT_TRUE(asked.offers.empty());
  auto id = std::filesystem::path(*path).parent_path().filename().string();
  EXPECT_FALSE(files->TakeDownload(id));

  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before OfferWritten looks for it.
  std::ofstream(*path) << "<eoh>\n";
  files->OfferWritten();
  files->OfferWritten();
  ASSERT_EQ(asked.offers.size(), 1u);
  EXPECT_EQ(asked.offers[0].id, id);
  EXPECT_EQ(asked.offers[0].name, "Karvex_20250101.adi");

  {
    // The block sets the download's lifetime: the file can be read while d lives, and d's end
    // removes the file together with its folder.
    auto d = files->TakeDownload(id);
    ASSERT_TRUE(d);
    EXPECT_EQ(ReadAll(d->Path()), "<eoh>\n");
    EXPECT_FALSE(files->TakeDownload(id));  // once
  }
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(*path).parent_path()));
}

TEST(BrowserFiles, FoldersOfKilledRunsGoWhenTheNextRunStarts) {
  auto tmp = std::filesystem::temp_directory_path() / ("browser-files-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp);
  const char* old = std::getenv("TMPDIR");
  // Copied, since a later setenv may invalidate the text getenv points to.
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);

  // A run killed with its files still there: its process is gone.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // An ended child keeps its pid until waitpid collects it, so the wait must come before its
  // folder can count as left behind.
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  // The number in the name tells whose folder it is. The child is gone, so its folder is removed;
  // the parent process still runs and keeps its own; "notapid" names no process and is left alone.
  auto killed = tmp / ("karvex-files-" + std::to_string(child) + "-a1b2c3");
  auto running = tmp / ("karvex-files-" + std::to_string(::getppid()) + "-d4e5f6");
  auto other = tmp / "karvex-files-notapid";
  for (const auto& d : {killed, running, other}) {
    std::filesystem::create_directories(d / "0123");
    std::ofstream(d / "0123" / "log.adi") << "<eoh>";
  }

  Asked asked;
  auto files = Make(asked);
  EXPECT_FALSE(std::filesystem::exists(killed));
  EXPECT_TRUE(std::filesystem::exists(running / "0123" / "log.adi"));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_EQ(files->Folder().parent_path(), tmp);

  files.reset();
  if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
  std::filesystem::remove_all(tmp);
}

TEST(BrowserFiles, NamesFromElsewhereStayPlainFileNames) {
  // A name is cut to what follows the last slash or backslash, loses leading dots, control
  // characters and bytes that are not UTF-8, and falls back to "upload" when nothing is left. The
  // limit is 120 bytes: 119 letters plus the two bytes of "é" make 121, and a cut at 120 would
  // split the "é", so it is dropped whole.
  const std::pair<std::string, std::string> cases[] = {
      {"log.adi", "log.adi"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\op\\log.adi", "log.adi"},
      {"..", "upload"},
      {"", "upload"},
      {"/", "upload"},
      {"..hidden.adi", "hidden.adi"},
      {"a\nb\x01" "c.adi", "abc.adi"},
      {"bad\xff\xfe.adi", "bad.adi"},
      {"Fédération.adi", "Fédération.adi"},
      {std::string(130, 'a'), std::string(120, 'a')},
      {std::string(119, 'a') + "é", std::string(119, 'a')},  // never half a character
  };
  for (const auto& [given, want] : cases) {
    EXPECT_EQ(SafeFileName(given, "upload"), want) << given;
  }
}

}  // namespace
}  // namespace karvex::dialogs
