// BrowserFiles: the file dialogs of the browser shell. The program may run on
// another screen than the browser that shows it, so a path on the browser's
// machine means nothing here; instead a file travels:
//   - an open dialog asks the page, which shows the browser's own picker and
//     sends the chosen file; it lands in a private temporary file whose path
//     the operation then reads;
//   - a save dialog answers at once with a path in the private folder; once
//     the operation has written it, the page is offered the file, fetches it
//     once, and it is removed.
// Only a choice that such a copy serves (FileDialogOptions::copy_serves: the
// file is read right away, or again later in the same run, as a card
// design's photos until the design is saved) goes this way; the others fail
// as they did before ("no file dialog available"): a database to keep
// using, a log to watch, a program to start, a backup folder.
//
// A choice of several files (OpenFiles) is answered once as many files have
// arrived as the page said it sends; each gets a folder of its own, as two
// chosen files may share a name.
//
// The private folder (mode 0700 in the system's temporary folder) and all
// that is in it go when the object does; those of earlier runs that were
// killed go when the next one starts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/files/atomic.h"
#include "platform/dialogs/dialogs.h"

namespace karvex::dialogs {

// The largest file the page may send: as large as an imported log could be
// when it travelled as one argument.
inline constexpr std::uint64_t kMaxUploadBytes = std::uint64_t{64} << 20;
// The most files one choice of several may send.
inline constexpr std::size_t kMaxFilesPerChoice = 16;

class BrowserFiles;

// Upload receives one chosen file. Dropped without Finish, the part written
// goes and the waiting operation is told the file did not arrive.
class Upload {
 public:
  Upload(Upload&&) noexcept;
  Upload& operator=(Upload&&) = delete;
  Upload(const Upload&) = delete;
  ~Upload();

  // Write appends bytes. Errors: "file too large (at most N MiB)", "write
  // <path>: <reason>"; the upload has then failed and the operation is told.
  Status Write(std::string_view bytes);
  // Finish puts the file in place and hands its path to the operation.
  Status Finish();
  // TooLarge: more bytes came than the limit allows.
  bool TooLarge() const { return received_ > limit_; }

 private:
  friend class BrowserFiles;
  Upload(BrowserFiles& owner, std::string id, std::string path, files::AtomicFile file, std::uint64_t limit)
      : owner_(&owner), id_(std::move(id)), path_(std::move(path)), file_(std::move(file)), limit_(limit) {}
  void fail(const std::string& text);

  BrowserFiles* owner_;
  std::string id_;
  std::string path_;
  std::optional<files::AtomicFile> file_;
  std::uint64_t limit_;
  std::uint64_t received_ = 0;
  bool done_ = false;
};

// Download is a written file taken by the page; the file and its folder go
// with this object (a file already opened for reading stays readable).
class Download {
 public:
  Download(std::filesystem::path path, std::string name) : path_(std::move(path)), name_(std::move(name)) {}
  Download(Download&& other) noexcept : path_(std::move(other.path_)), name_(std::move(other.name_)) { other.path_.clear(); }
  Download& operator=(Download&&) = delete;
  ~Download();

  const std::filesystem::path& Path() const { return path_; }
  const std::string& Name() const { return name_; }

 private:
  std::filesystem::path path_;
  std::string name_;
};

class BrowserFiles final : public Dialogs {
 public:
  // OpenAsked: what the page needs to show its picker.
  struct OpenAsked {
    std::string id;
    std::string title;
    std::vector<std::string> accept;  // file-name endings (".adi"); empty: any
    bool multiple = false;            // several files may be chosen
  };
  // Offer: a written file the page may fetch.
  struct Offer {
    std::string id;
    std::string name;
  };
  struct Hooks {
    // True while a page is there to show a picker; empty: always.
    std::function<bool()> page_present;
    std::function<void(const OpenAsked&)> ask_open;
    std::function<void(const Offer&)> offer;
  };
  struct Limits {
    std::uint64_t max_upload = kMaxUploadBytes;
    // How long an open dialog waits for the page's answer.
    std::chrono::milliseconds answer_wait = std::chrono::hours(1);
  };

  // Create makes the private folder. Error: "make the transfer folder: …".
  static Result<std::unique_ptr<BrowserFiles>> Create(Hooks hooks, Limits limits);
  static Result<std::unique_ptr<BrowserFiles>> Create(Hooks hooks) { return Create(std::move(hooks), Limits{}); }
  ~BrowserFiles() override;

  Result<std::string> OpenFile(const FileDialogOptions& options) override;
  Result<std::vector<std::string>> OpenFiles(const FileDialogOptions& options) override;
  Result<std::string> SaveFile(const FileDialogOptions& options) override;
  Result<std::string> ChooseFolder(const FileDialogOptions& options) override;

  // The page's side, as the shell's listener carries it.
  enum class Refusal { Unknown, Busy, TooLarge, Failed };
  struct Refused {
    Refusal kind;
    std::string text;
  };
  // BeginUpload starts receiving the file for a waiting open dialog; `name`
  // is the file's name on the browser's side, only its last part is kept.
  // A declared length above the limit is refused before anything is written
  // (and the operation is told). `count` is the number of files the page
  // sends for a choice of several (absent: one), taken from its first file;
  // more than kMaxFilesPerChoice fails the choice.
  std::expected<Upload, Refused> BeginUpload(std::string_view id, std::string_view name,
                                             std::optional<std::uint64_t> length,
                                             std::optional<std::uint64_t> count = std::nullopt);
  // Cancel answers a waiting open dialog as a cancel would. False: no such
  // dialog waits.
  bool Cancel(std::string_view id);
  // OfferWritten offers every saved file written since; the shell calls it
  // once each operation has returned.
  void OfferWritten();
  // TakeDownload hands over an offered file once; nothing for an id never
  // offered or already taken.
  std::optional<Download> TakeDownload(std::string_view id);
  // Close answers every waiting dialog as a cancel; later ones fail.
  void Close();

  const std::filesystem::path& Folder() const { return root_; }

 private:
  friend class Upload;
  struct Pending {
    bool multiple = false;
    bool receiving = false;
    std::size_t expected = 0;  // files announced (a choice of several)
    std::vector<std::string> arrived;
    std::optional<Result<std::vector<std::string>>> answer;
  };
  struct Saved {
    std::filesystem::path path;
    std::string name;
    bool offered = false;
  };

  BrowserFiles(std::filesystem::path root, Hooks hooks, Limits limits)
      : root_(std::move(root)), hooks_(std::move(hooks)), limits_(limits) {}
  Result<std::string> newSlot();
  // ask shows the page's picker and waits for its files; empty: cancelled.
  Result<std::vector<std::string>> ask(const FileDialogOptions& options, bool multiple);
  void arrived(const std::string& id, const std::string& path);
  void answer(const std::string& id, Result<std::vector<std::string>> result);

  std::filesystem::path root_;
  Hooks hooks_;
  Limits limits_;

  std::mutex mu_;
  std::condition_variable answered_;
  bool closed_ = false;
  std::map<std::string, Pending, std::less<>> opens_;
  std::map<std::string, Saved, std::less<>> saves_;
};

// SafeFileName keeps the last part of a name from another machine as one
// plain file name: no folder, no control characters, no leading dots, well
// formed UTF-8, at most 120 bytes; `fallback` when nothing is left.
std::string SafeFileName(std::string_view name, std::string_view fallback);

}  // namespace karvex::dialogs
