// File dialogs and the file manager, as the desktop offers them. The core
// asks through the Dialogs interface, whichever window shell runs it: the
// GTK window shows the desktop's own dialogs, the browser shell has none to
// show, and tests answer from a queue.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace karvex::dialogs {

// FileFilter: one entry of a dialog's file-type list ("SQLite database
// (*.db)" with the pattern "*.db").
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;

  bool operator==(const FileFilter&) const = default;
};

struct FileDialogOptions {
  std::string title;
  std::string start_folder;   // empty: the dialog's own choice
  std::string proposed_name;  // save dialogs: the file name offered
  std::vector<FileFilter> filters;
  // The operation reads or writes the chosen file right after the choice, or
  // reads it again later in the same run: a copy of it serves as well as the
  // file itself (a file sent by a browser on another machine, or one fetched
  // by it afterwards).
  bool copy_serves = false;

  bool operator==(const FileDialogOptions&) const = default;
};

// Dialogs asks the user for a path. Each call waits for the answer and may
// come from any thread. A chosen path comes back whole; the empty text means
// the user cancelled.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // OpenFile: an existing file.
  virtual Result<std::string> OpenFile(const FileDialogOptions& options) = 0;
  // OpenFiles: several existing files, in the order the dialog gives them;
  // none when the user cancelled.
  virtual Result<std::vector<std::string>> OpenFiles(const FileDialogOptions& options) = 0;
  // SaveFile: a file name to write, which may exist (the dialog asks before
  // an existing file is chosen).
  virtual Result<std::string> SaveFile(const FileDialogOptions& options) = 0;
  // ChooseFolder: an existing folder.
  virtual Result<std::string> ChooseFolder(const FileDialogOptions& options) = 0;
};

// GtkDialogs shows the desktop's file dialogs (GtkFileChooserNative, so a
// portal's dialog where the desktop has one) on the window's thread, the
// thread that runs GTK's main loop, and waits for the answer there.
std::unique_ptr<Dialogs> NewGtkDialogs();

// NoDialogs serves the browser shell, which has no dialog of its own to
// show: every call fails with "no file dialog available".
std::unique_ptr<Dialogs> NewNoDialogs();

// QueueDialogs answers from a queue, in order, and records what was asked;
// for tests. An empty queue answers as a cancel would.
class QueueDialogs : public Dialogs {
 public:
  enum class Kind { Open, OpenMany, Save, Folder };
  struct Asked {
    Kind kind;
    FileDialogOptions options;
  };

  // Push queues the next answer: a path, "" for a cancel, or an error.
  void Push(Result<std::string> answer);
  // PushMany queues the next answer of OpenFiles, kept apart from Push's:
  // the paths, none for a cancel, or an error.
  void PushMany(Result<std::vector<std::string>> answer);
  // Asked: every call so far, oldest first.
  std::vector<Asked> AskedSoFar() const;

  Result<std::string> OpenFile(const FileDialogOptions& options) override { return next(Kind::Open, options); }
  Result<std::vector<std::string>> OpenFiles(const FileDialogOptions& options) override;
  Result<std::string> SaveFile(const FileDialogOptions& options) override { return next(Kind::Save, options); }
  Result<std::string> ChooseFolder(const FileDialogOptions& options) override { return next(Kind::Folder, options); }

 private:
  Result<std::string> next(Kind kind, const FileDialogOptions& options);

  mutable std::mutex mu_;
  std::deque<Result<std::string>> answers_;
  std::deque<Result<std::vector<std::string>>> manyAnswers_;
  std::vector<Asked> asked_;
};

// OpenFolder starts the desktop's file manager on a folder (xdg-open) and
// returns without waiting for it. Errors: "start file manager: …", for a
// launcher that is missing or cannot be started.
Status OpenFolder(const std::string& folder);

// OpenInBrowser starts the desktop's launcher (xdg-open from PATH) on a web
// address, passed as its one argument without any shell, and returns
// without waiting. Errors: "open browser: xdg-open not found", "open
// browser: …" when it cannot be started.
Status OpenInBrowser(const std::string& address);

}  // namespace karvex::dialogs
