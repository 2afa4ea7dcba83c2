/*
 * Checks the dialogs that answer without a browser page, and the functions that start xdg-open.
 * The launcher tests put a fake xdg-open script on PATH and learn its arguments from a file it
 * writes. The GTK tests need a display: the question is asked on a worker thread while the test
 * thread runs the main loop, finds the shown chooser and acts as the user. The queue and refusal
 * tests need neither.
 */
#include "platform/dialogs/dialogs.h"

#include <algorithm>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace karvex::dialogs {
namespace {

namespace fs = std::filesystem;
using karvex::testing::ReadFile;
using karvex::testing::TempDir;
using karvex::testing::WriteFile;

const FileDialogOptions kDatabaseDialog{"Open a database", "/srv", "karvex.db", {{"SQLite database (*.db)", {"*.db"}}}};

TEST(QueueDialogs, AnswersInOrderAndRecordsTheQuestions) {
  QueueDialogs d;
  d.Push(std::string("/srv/a.db"));
  d.Push(Fail("dialog broke"));
  // value_or("?") turns an error into "?", so the check also tells an error from a cancel, which
  // is "".
  EXPECT_EQ(d.OpenFile(kDatabaseDialog).value_or("?"), "/srv/a.db");
  auto failed = d.SaveFile(kDatabaseDialog);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "dialog broke");
  // Nothing queued: the user cancelled.
  EXPECT_EQ(d.ChooseFolder({}).value_or("?"), "");

  auto asked = d.AskedSoFar();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].kind, QueueDialogs::Kind::Open);
  EXPECT_EQ(asked[0].options, kDatabaseDialog);
  EXPECT_EQ(asked[1].kind, QueueDialogs::Kind::Save);
  EXPECT_EQ(asked[2].kind, QueueDialogs::Kind::Folder);
}

TEST(QueueDialogs, SeveralFilesComeFromTheirOwnQueue) {
  QueueDialogs d;
  d.Push(std::string("/srv/one.db"));
  d.PushMany(std::vector<std::string>{"/p/a.jpg", "/p/b.png"});
  d.PushMany(Fail("portal gone"));
  EXPECT_EQ(d.OpenFiles(kDatabaseDialog).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"/p/a.jpg", "/p/b.png"}));
  // The single answer was not taken by the question for several.
  EXPECT_EQ(d.OpenFile(kDatabaseDialog).value_or("?"), "/srv/one.db");
  auto failed = d.OpenFiles({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "portal gone");
  auto cancelled = d.OpenFiles({});
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->empty());
  // Both queues share one record, in the order of the calls: OpenMany, Open, OpenMany, OpenMany.
  // The last is recorded although nothing was queued for it.
  auto asked = d.AskedSoFar();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].kind, QueueDialogs::Kind::OpenMany);
  EXPECT_EQ(asked[0].options, kDatabaseDialog);
  EXPECT_EQ(asked[1].kind, QueueDialogs::Kind::Open);
}

TEST(NoDialogs, EveryQuestionIsRefused) {
  auto d = NewNoDialogs();
  // OpenFiles is checked apart from this loop because its Result holds a list, and the loop's
  // values must share one type.
  for (auto r : {d->OpenFile(kDatabaseDialog), d->SaveFile(kDatabaseDialog), d->ChooseFolder(kDatabaseDialog)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "no file dialog available");
  }
  auto many = d->OpenFiles(kDatabaseDialog);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().text, "no file dialog available");
}

// ---- The file manager. -----------------------------------------------------------

// PathOnly runs a test with PATH naming one folder only.
class PathOnly {
 public:
  // With PATH cut down to one folder, a test finds its own fake launcher or none at all, whatever
  // the machine has installed.
  explicit PathOnly(const fs::path& dir) { env_.Set("PATH", dir.c_str()); }

 private:
  karvex::testing::EnvScope env_;
};

TEST(OpenFolder, HandsTheFolderToTheLauncherAsOneArgument) {
  TempDir tmp;
  fs::create_directories(tmp / "bin");
  const fs::path seen = tmp / "seen";
  // The fake writes aside and moves into place, so the test never reads half a file.
  WriteFile(tmp / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + seen.string() + ".tmp'\n/bin/mv '" +
                                          seen.string() + ".tmp' '" + seen.string() + "'\n");
  fs::permissions(tmp / "bin" / "xdg-open", fs::perms::owner_all);
  // Blanks, quotes and shell syntax in the name stay text.
  const std::string folder = (tmp / "My log's $(touch x) `folder`").string();
  {
    // The narrowed PATH is needed just while the launcher is looked up and started, so it ends
    // with this block.
    PathOnly path(tmp / "bin");
    ASSERT_TRUE(OpenFolder(folder));
  }
  // The launcher runs on its own; wait for what it wrote.
  for (int i = 0; i < 500 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(seen));
  // The script prints its argument count and its first argument. Had the blanks split the name,
  // the count would be above 1 and the text cut short.
  EXPECT_EQ(ReadFile(seen), "1|" + folder);
  EXPECT_FALSE(fs::exists(tmp / "x"));
}

TEST(OpenInBrowser, HandsTheAddressToTheLauncherWithoutAShell) {
  TempDir tmp;
  fs::create_directories(tmp / "bin");
  const fs::path seen = tmp / "seen";
  // The script calls /bin/mv by its full path because the PATH it inherits names the bin folder
  // alone; printf is built into the shell.
  WriteFile(tmp / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + seen.string() + ".tmp'\n/bin/mv '" +
                                          seen.string() + ".tmp' '" + seen.string() + "'\n");
  fs::permissions(tmp / "bin" / "xdg-open", fs::perms::owner_all);
  // A shell would act on each of ";", "&", "$( )" and the backquotes and run touch, leaving files
  // named x, y or z.
  const std::string address = "https://example.org/?a=1;touch x&b=$(touch y)`touch z`";
  {
    PathOnly path(tmp / "bin");
    ASSERT_TRUE(OpenInBrowser(address));
  }
  // Looks up to 500 times, 10 ms apart, so a launcher that writes nothing costs about 5 s before
  // the next check fails.
  for (int i = 0; i < 500 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(seen));
  EXPECT_EQ(ReadFile(seen), "1|" + address);
  for (const char* f : {"x", "y", "z"}) {
    EXPECT_FALSE(fs::exists(tmp / f)) << f;
    EXPECT_FALSE(fs::exists(tmp / "bin" / f)) << f;
  }

  // An empty folder as PATH has no xdg-open, and the call itself reports this, with nothing to
  // wait for.
  TempDir empty;
  PathOnly none(empty.path());
  auto st = OpenInBrowser(address);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "open browser: xdg-open not found");
}

TEST(OpenFolder, AMissingLauncherIsTheError) {
  TempDir empty;
  PathOnly path(empty.path());
  auto st = OpenFolder("/tmp");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "start file manager: xdg-open not found");
}

// ---- The desktop's dialogs. ------------------------------------------------------

// The file chooser on screen, once the dialog is up.
GtkFileChooserDialog* ShownChooser() {
  // The caller owns the returned list but not the windows in it, so g_list_free drops the list
  // alone and the chooser found stays GTK's.
  GList* all = gtk_window_list_toplevels();
  GtkFileChooserDialog* found = nullptr;
  for (GList* it = all; it != nullptr && found == nullptr; it = it->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
      found = GTK_FILE_CHOOSER_DIALOG(it->data);
    }
  }
  g_list_free(all);
  return found;
}

// What the user does each time the main loop looks at the shown dialog
// (about every 20 ms), with how many times it looked before.
using UserAction = std::function<void(GtkFileChooserDialog*, int look)>;

// Asks on a worker thread, as a page call would, while this thread runs the
// main loop and plays the user.
template <class Answer>
Answer AskLikeThePage(const std::function<Answer()>& ask, UserAction user) {
  struct User {
    UserAction act;
    int looks = 0;
  };
  // The question blocks until it is answered, and the answer comes from the main loop. It
  // therefore goes to another thread, leaving this one to run the loop.
  auto pending = std::async(std::launch::async, ask);
  guint source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      [](gpointer data) -> gboolean {
        auto* u = static_cast<User*>(data);
        // looks goes up only when a chooser is shown, so the user's first call gets 0 however long
        // the dialog took to appear.
        if (GtkFileChooserDialog* chooser = ShownChooser()) u->act(chooser, u->looks++);
        return G_SOURCE_CONTINUE;
      },
      new User{std::move(user)}, [](gpointer data) { delete static_cast<User*>(data); });
  // FALSE makes the iteration return at once when nothing is due, so the loop comes back to check
  // the future; the 1 ms sleep keeps it from spinning.
  while (pending.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Removing the source runs its destroy function, which deletes the User. Without this the timer
  // would outlive the call and go on using what the test's lambda captured.
  g_source_remove(source);
  return pending.get();
}

void Press(GtkFileChooserDialog* d, int response) {
  // A response without a button does nothing, so Press may be called at each look.
  if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), response)) {
    gtk_button_clicked(GTK_BUTTON(button));
  }
}

TEST(GtkDialogs, ShowTheQuestionOnTheWindowThreadAndGiveTheAnswer) {
  // Set before gtk_init_check so that GTK starts with it; the final 0 leaves a value already in
  // the environment alone.
  setenv("GSETTINGS_BACKEND", "memory", 0);  // the chooser's own settings stay in this process
  KARVEX_REQUIRE_PEER(gtk_init_check(nullptr, nullptr), "a display (run under xvfb-run)");
  TempDir tmp;
  auto dialogs = NewGtkDialogs();
  FileDialogOptions save = kDatabaseDialog;
  save.title = "Save the database to…";
  save.start_folder = tmp.path().string();

  std::string title, name, filter;
  // The first look reads what the dialog shows and then types a new name; later looks press
  // Accept. Reading has to come first, because setting the name overwrites the proposed
  // "karvex.db".
  auto chosen = AskLikeThePage<Result<std::string>>([&] { return dialogs->SaveFile(save); },
                               [&](GtkFileChooserDialog* d, int look) {
                                 if (look > 0) {
                                   // Pressed until the chooser has checked the name (it reads the
                                   // folder in the background first), as a user would.
                                   Press(d, GTK_RESPONSE_ACCEPT);
                                   return;
                                 }
                                 title = gtk_window_get_title(GTK_WINDOW(d));
                                 // This text is newly allocated and must be freed, unlike the
                                 // title and the filter's name, which belong to their objects and
                                 // are just copied.
                                 gchar* current = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(d));
                                 name = current ? current : "";
                                 g_free(current);
                                 if (GtkFileFilter* f = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(d))) {
                                   filter = gtk_file_filter_get_name(f);
                                 }
                                 gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), "club log.db");
                               });
  ASSERT_TRUE(chosen) << chosen.error().text;
  EXPECT_EQ(*chosen, (tmp / "club log.db").string());
  EXPECT_EQ(title, "Save the database to…");
  EXPECT_EQ(name, "karvex.db");
  EXPECT_EQ(filter, "SQLite database (*.db)");

  // Cancelling is an answer and not a failure: the Result holds a value, the empty text.
  auto cancelled = AskLikeThePage<Result<std::string>>([&] { return dialogs->OpenFile(kDatabaseDialog); },
                                  [](GtkFileChooserDialog* d, int) { Press(d, GTK_RESPONSE_CANCEL); });
  ASSERT_TRUE(cancelled) << cancelled.error().text;
  EXPECT_EQ(*cancelled, "");
}

TEST(GtkDialogs, SeveralFilesAreChosenTogether) {
  setenv("GSETTINGS_BACKEND", "memory", 0);
  KARVEX_REQUIRE_PEER(gtk_init_check(nullptr, nullptr), "a display (run under xvfb-run)");
  TempDir tmp;
  WriteFile(tmp / "a.jpg", "a");
  WriteFile(tmp / "b.png", "b");
  auto dialogs = NewGtkDialogs();
  FileDialogOptions photos{"Choose card photos", tmp.path().string(), "", {{"Photos", {"*.jpg", "*.png"}}}};
  bool multiple = false;
  auto chosen = AskLikeThePage<Result<std::vector<std::string>>>(
      [&] { return dialogs->OpenFiles(photos); },
      [&](GtkFileChooserDialog* d, int look) {
        auto* chooser = GTK_FILE_CHOOSER(d);
        if (look == 0) multiple = gtk_file_chooser_get_select_multiple(chooser);
        // The chooser reads the folder in the background: everything in it
        // is selected until both photos are, then the choice is made, as a
        // user would; one that never gets there gives up after 20 s.
        gtk_file_chooser_select_all(chooser);
        // Both the list and the names in it belong to the caller, hence g_slist_free_full with
        // g_free; only the count is needed.
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        const guint n = g_slist_length(names);
        g_slist_free_full(names, g_free);
        if (n == 2) {
          Press(d, GTK_RESPONSE_ACCEPT);
        } else if (look > 1000) {
          Press(d, GTK_RESPONSE_CANCEL);
        }
      });
  ASSERT_TRUE(chosen) << chosen.error().text;
  EXPECT_TRUE(multiple);
  std::vector<std::string> got = *chosen;
  // Sorted so the check does not depend on the order in which the chooser lists the files.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{(tmp / "a.jpg").string(), (tmp / "b.png").string()}));
}

}  // namespace
}  // namespace karvex::dialogs
