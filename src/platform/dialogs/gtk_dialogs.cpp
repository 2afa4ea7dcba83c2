// The desktop's file dialogs through GTK. GTK may only be touched on the
// thread that runs its main loop, while the page's calls arrive on worker
// threads: each dialog is handed to the main loop and the caller waits for
// its answer.
#include <gtk/gtk.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialogs/dialogs.h"

namespace karvex::dialogs {

namespace {

using MainTask = std::function<void()>;

gboolean RunMainTask(gpointer data) {
  (*static_cast<MainTask*>(data))();
  return G_SOURCE_REMOVE;
}

void DeleteMainTask(gpointer data) { delete static_cast<MainTask*>(data); }

// The program's window, for the dialog to sit on: the active one, else the
// first one shown.
GtkWindow* ParentWindow() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* parent = nullptr;
  for (GList* it = all; it != nullptr; it = it->next) {
    auto* w = GTK_WINDOW(it->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(w)) || gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL) continue;
    if (gtk_window_is_active(w)) {
      parent = w;
      break;
    }
    if (parent == nullptr) parent = w;
  }
  g_list_free(all);
  return parent;
}

// Shows one dialog and waits for it in a loop of its own; main thread only.
// Gives the chosen paths, none for a cancel.
std::vector<std::string> ShowDialog(GtkFileChooserAction action, const FileDialogOptions& o, bool many) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(o.title.c_str(), ParentWindow(), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, many ? TRUE : FALSE);
  if (!o.start_folder.empty()) gtk_file_chooser_set_current_folder(chooser, o.start_folder.c_str());
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!o.proposed_name.empty()) gtk_file_chooser_set_current_name(chooser, o.proposed_name.c_str());
  }
  for (const auto& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  std::vector<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = names; it != nullptr; it = it->next) {
      chosen.emplace_back(static_cast<const char*>(it->data));
    }
    g_slist_free_full(names, g_free);
  }
  g_object_unref(native);
  return chosen;
}

class GtkDialogs final : public Dialogs {
 public:
  Result<std::string> OpenFile(const FileDialogOptions& o) override { return one(GTK_FILE_CHOOSER_ACTION_OPEN, o); }
  Result<std::vector<std::string>> OpenFiles(const FileDialogOptions& o) override {
    return ask(GTK_FILE_CHOOSER_ACTION_OPEN, o, true);
  }
  Result<std::string> SaveFile(const FileDialogOptions& o) override { return one(GTK_FILE_CHOOSER_ACTION_SAVE, o); }
  Result<std::string> ChooseFolder(const FileDialogOptions& o) override {
    return one(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, o);
  }

 private:
  static Result<std::string> one(GtkFileChooserAction action, const FileDialogOptions& o) {
    auto chosen = ask(action, o, false);
    if (!chosen) return std::unexpected(chosen.error());
    return chosen->empty() ? std::string() : chosen->front();
  }

  static Result<std::vector<std::string>> ask(GtkFileChooserAction action, const FileDialogOptions& o, bool many) {
    if (g_main_context_is_owner(g_main_context_default())) return ShowDialog(action, o, many);
    auto answer = std::make_shared<std::promise<std::vector<std::string>>>();
    std::future<std::vector<std::string>> chosen = answer->get_future();
    g_idle_add_full(G_PRIORITY_DEFAULT, RunMainTask,
                    new MainTask([action, o, many, answer] { answer->set_value(ShowDialog(action, o, many)); }),
                    DeleteMainTask);
    try {
      return chosen.get();
    } catch (const std::future_error&) {
      return Fail("file dialog closed with the window");  // the main loop dropped the dialog unshown
    }
  }
};

}  // namespace

std::unique_ptr<Dialogs> NewGtkDialogs() { return std::make_unique<GtkDialogs>(); }

}  // namespace karvex::dialogs
