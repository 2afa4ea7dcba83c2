/*
 * Carries files between the browser's page and the operations that asked for a dialog. An open
 * dialog registers a pending entry under a random id and blocks on a condition variable; the
 * page's upload fills a temporary file, commits it, and the entry's answer wakes the operation. A
 * save dialog returns a path at once, and the written file is later offered, then taken once. One
 * mutex guards both maps and the closed flag, and the page's hooks are called with it released. An
 * Upload points back to its BrowserFiles, which must outlive it.
 */
#include "platform/dialogs/browser_files.h"

#include <openssl/rand.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.h"

namespace karvex::dialogs {
namespace {

constexpr std::size_t kMaxNameBytes = 120;

// The shift turns bytes into whole MiB, rounding down: 67108864 gives 64.
std::string TooLargeText(std::uint64_t limit) { return fmt::format("file too large (at most {} MiB)", limit >> 20); }

Result<std::string> RandomID() {
  std::array<unsigned char, 16> bytes{};
  // A failed generator is an error, so no id is ever made from the zeroed bytes.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return Fail("no random bytes");
  std::string hex;
  // Two digits for each byte, leading zero included, so 16 bytes give 32 characters.
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// Accepted endings for the browser's picker: "*.adi" gives ".adi"; a
// pattern for any file leaves the choice open.
std::vector<std::string> Endings(const std::vector<FileFilter>& filters) {
  std::vector<std::string> out;
  for (const auto& f : filters) {
    for (const auto& p : f.patterns) {
      if (p == "*" || p == "*.*") return {};
      // A bare "*." has no ending to give and is skipped, as is a pattern of another shape such as
      // "log*.txt". If nothing is left, the empty list means any file.
      if (p.starts_with("*.") && p.size() > 2) out.push_back(p.substr(1));
    }
  }
  return out;
}

// Cut keeps whole characters: the text is cut before the character that
// would pass the limit.
std::string WellFormedPrefix(std::string_view s, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    if (c >= 0x80) {
      std::size_t bad = 0;
      len = WellFormedUTF8Length(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, bad);
      if (len == 0) {
        i += bad;  // a broken sequence is left out
        continue;
      }
    } else if (c < 0x20 || c == 0x7f) {
      ++i;
      continue;
    }
    // With a limit of 120 and 119 bytes kept, a two-byte character would make 121, so the text
    // ends at 119.
    if (out.size() + len > limit) break;
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

std::string SafeFileName(std::string_view name, std::string_view fallback) {
  // Both separators count, since the browser's machine may use either. For example, "C:\logs\..
  // my.adi " becomes ".. my.adi " here and "my.adi" after the trimming below.
  if (auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string out = WellFormedPrefix(name, kMaxNameBytes);
  auto start = out.find_first_not_of(". ");
  out.erase(0, start == std::string::npos ? out.size() : start);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // The fallback is returned as given, without the cleaning above, so callers pass a plain file
  // name.
  return out.empty() ? std::string(fallback) : out;
}

Download::~Download() {
  // A moved-from Download has an empty path and must remove nothing.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  // This removal is not recursive: the folder goes only if it is empty.
  std::filesystem::remove(path_.parent_path(), ignored);
}

Upload::Upload(Upload&& other) noexcept
    : owner_(other.owner_),
      id_(std::move(other.id_)),
      path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      limit_(other.limit_),
      received_(other.received_),
      done_(other.done_) {
  // Moving an optional leaves the source engaged, so it is emptied here. Marking the source done
  // keeps its destructor from answering the dialog; BeginUpload moves an Upload while holding the
  // mutex that answer() takes.
  other.file_.reset();
  other.done_ = true;
}

Upload::~Upload() {
  if (!done_) fail("the file did not arrive whole");
}

void Upload::fail(const std::string& text) {
  // Set first, so neither a later call nor the destructor reports a second failure.
  done_ = true;
  file_.reset();  // an uncommitted file removes its temporary file
  owner_->answer(id_, Fail(text));
}

Status Upload::Write(std::string_view bytes) {
  if (done_) return Fail("upload already ended");
  received_ += bytes.size();
  // The running total is checked because the declared length may be absent or wrong. Exactly the
  // limit still passes.
  if (received_ > limit_) {
    fail(TooLargeText(limit_));
    return Fail(TooLargeText(limit_));
  }
  if (auto written = file_->Write(bytes); !written) {
    fail(written.error().text);
    return written;
  }
  return {};
}

Status Upload::Finish() {
  if (done_) return Fail("upload already ended");
  // The commit comes before arrived(), so the operation never wakes to a path whose file is not
  // yet in place.
  if (auto committed = file_->Commit(); !committed) {
    fail(committed.error().text);
    return committed;
  }
  done_ = true;
  file_.reset();
  owner_->arrived(id_, path_);
  return {};
}

namespace {

constexpr std::string_view kFolderPrefix = "karvex-files-";

// RemoveLeftovers removes the transfer folders of this user's runs that
// ended without removing theirs (killed, crashed): the files sent to them
// are copies of the user's logs. A folder's name carries its run's process.
void RemoveLeftovers(const std::filesystem::path& base) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(kFolderPrefix)) continue;
    std::string rest = name.substr(kFolderPrefix.size());
    auto dash = rest.find('-');
    if (dash == std::string::npos || dash == 0) continue;
    pid_t pid = 0;
    auto [end, err] = std::from_chars(rest.data(), rest.data() + dash, pid);
    // The digits must fill the whole part before the dash: "karvex-files-4321-a1B2c3" gives 4321,
    // while "43x1" is skipped.
    if (err != std::errc() || end != rest.data() + dash) continue;
    struct stat st{};
    // Zero and negative numbers would make kill() address process groups. lstat does not follow a
    // symbolic link, so a link with a matching name is no directory here and stays.
    if (pid <= 0 || ::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    // Signal 0 sends nothing and only asks whether the process exists; ESRCH alone means it is
    // gone.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // still running, or not ours to judge
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace

Result<std::unique_ptr<BrowserFiles>> BrowserFiles::Create(Hooks hooks, Limits limits) {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail("make the transfer folder: " + ec.message());
  RemoveLeftovers(base);
  // The name starts with this process's number, which is what RemoveLeftovers reads in a later
  // run.
  std::string pattern = (base / fmt::format("{}{}-XXXXXX", kFolderPrefix, ::getpid())).string();
  // mkdtemp makes the folder for this user only (0700).
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Fail("make the transfer folder: " + std::error_code(errno, std::generic_category()).message());
  }
  // mkdtemp has replaced the X's in place, so the pattern is now the real folder.
  return std::unique_ptr<BrowserFiles>(new BrowserFiles(pattern, std::move(hooks), limits));
}

BrowserFiles::~BrowserFiles() {
  Close();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

Result<std::string> BrowserFiles::newSlot() {
  auto id = RandomID();
  if (!id) return id;
  // The id is also the folder's name. mkdir fails on an existing folder, so two slots never share
  // one.
  if (::mkdir((root_ / *id).c_str(), 0700) != 0) {
    return Fail("make the transfer folder: " + std::error_code(errno, std::generic_category()).message());
  }
  return id;
}

Result<std::string> BrowserFiles::OpenFile(const FileDialogOptions& options) {
  auto chosen = ask(options, false);
  if (!chosen) return std::unexpected(chosen.error());
  // A cancelled dialog gives an empty path, not an error.
  return chosen->empty() ? std::string() : chosen->front();
}

Result<std::vector<std::string>> BrowserFiles::OpenFiles(const FileDialogOptions& options) { return ask(options, true); }

Result<std::vector<std::string>> BrowserFiles::ask(const FileDialogOptions& options, bool multiple) {
  if (!options.copy_serves) return Fail("no file dialog available");
  if (hooks_.page_present && !hooks_.page_present()) return Fail("no file dialog available");
  std::unique_lock lock(mu_);
  // Checked under the same lock that adds the entry, so Close cannot slip in between and leave a
  // dialog waiting.
  if (closed_) return std::vector<std::string>{};
  auto id = newSlot();
  if (!id) return std::unexpected(id.error());
  opens_.emplace(*id, Pending{.multiple = multiple});
  // The entry is in place before the page hears of the id, and the lock is released so the hook
  // may call back into this object, even to answer at once.
  lock.unlock();
  if (hooks_.ask_open) hooks_.ask_open({*id, options.title, Endings(options.filters), multiple});
  lock.lock();

  bool answered = answered_.wait_for(lock, limits_.answer_wait, [&] {
    auto it = opens_.find(*id);
    return it == opens_.end() || it->second.answer.has_value();
  });
  auto it = opens_.find(*id);
  // A page that never answers counts as a cancel; a file still arriving
  // then fails with the dialog gone.
  Result<std::vector<std::string>> result =
      answered && it != opens_.end() ? std::move(*it->second.answer) : std::vector<std::string>{};
  // Once the entry is gone, a late upload finds no dialog, and arrived() and answer() do nothing.
  if (it != opens_.end()) opens_.erase(it);
  return result;
}

Result<std::string> BrowserFiles::SaveFile(const FileDialogOptions& options) {
  if (!options.copy_serves) return Fail("no file dialog available");
  std::lock_guard lock(mu_);
  if (closed_) return Fail("no file dialog available");
  auto id = newSlot();
  if (!id) return id;
  std::string name = SafeFileName(options.proposed_name, "export");
  auto path = root_ / *id / name;
  // Only the path is promised here; no file exists until the operation writes it.
  saves_.emplace(*id, Saved{path, name, false});
  return path.string();
}

Result<std::string> BrowserFiles::ChooseFolder(const FileDialogOptions&) { return Fail("no file dialog available"); }

std::expected<Upload, BrowserFiles::Refused> BrowserFiles::BeginUpload(std::string_view id, std::string_view name,
                                                                       std::optional<std::uint64_t> length,
                                                                       std::optional<std::uint64_t> count) {
  std::unique_lock lock(mu_);
  auto it = opens_.find(id);
  // An answered entry may still be in the map until its waiting thread wakes and erases it; it
  // counts as unknown already.
  if (it == opens_.end() || it->second.answer) return std::unexpected(Refused{Refusal::Unknown, "no such file dialog"});
  Pending& pending = it->second;
  if (pending.receiving) return std::unexpected(Refused{Refusal::Busy, "a file is already arriving"});
  if (length && *length > limits_.max_upload) {
    pending.answer = Fail(TooLargeText(limits_.max_upload));
    answered_.notify_all();
    return std::unexpected(Refused{Refusal::TooLarge, TooLargeText(limits_.max_upload)});
  }
  // Zero means that no file of this choice has been announced, so only the first file's count is
  // used.
  if (pending.multiple && pending.expected == 0) {
    if (count.value_or(1) > kMaxFilesPerChoice) {
      const std::string text = fmt::format("too many files (at most {})", kMaxFilesPerChoice);
      pending.answer = Fail(text);
      answered_.notify_all();
      return std::unexpected(Refused{Refusal::TooLarge, text});
    }
    // A count of 0 is taken as 1, because 0 stands for not yet announced.
    pending.expected = std::max<std::size_t>(1, count.value_or(1));
  }
  // Files of one choice may share a name: each of several gets its own folder.
  std::string folder = it->first;
  // The first file uses the dialog's own folder. A second "log.adi" gets a new slot and so cannot
  // replace the first.
  if (pending.multiple && !pending.arrived.empty()) {
    auto own = newSlot();
    if (!own) {
      pending.answer = std::unexpected(own.error());
      answered_.notify_all();
      return std::unexpected(Refused{Refusal::Failed, own.error().text});
    }
    folder = *own;
  }
  auto path = root_ / folder / SafeFileName(name, "upload");
  auto file = files::AtomicFile::Create(path.string(), 0600);
  if (!file) {
    it->second.answer = std::unexpected(file.error());
    answered_.notify_all();
    return std::unexpected(Refused{Refusal::Failed, file.error().text});
  }
  // Set only once the file could be created. Until arrived() clears it, another upload for this
  // dialog is refused as busy.
  pending.receiving = true;
  return Upload(*this, it->first, path.string(), std::move(*file), limits_.max_upload);
}

void BrowserFiles::arrived(const std::string& id, const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = opens_.find(id);
  if (it == opens_.end() || it->second.answer) return;
  Pending& pending = it->second;
  pending.receiving = false;
  pending.arrived.push_back(path);
  // With three files expected, the first two only clear the way for the next; the third answers
  // with all paths in order of arrival.
  if (!pending.multiple || pending.arrived.size() >= pending.expected) {
    pending.answer = pending.arrived;
    answered_.notify_all();
  }
}

void BrowserFiles::answer(const std::string& id, Result<std::vector<std::string>> result) {
  std::lock_guard lock(mu_);
  auto it = opens_.find(id);
  // The first answer stands: a failure after a timeout, cancel or close changes nothing.
  if (it == opens_.end() || it->second.answer) return;
  it->second.answer = std::move(result);
  answered_.notify_all();
}

bool BrowserFiles::Cancel(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = opens_.find(id);
  // A file on its way blocks the cancel. Between two files of one choice it succeeds, and the
  // operation then receives none of them.
  if (it == opens_.end() || it->second.answer || it->second.receiving) return false;
  it->second.answer = std::vector<std::string>{};
  answered_.notify_all();
  return true;
}

void BrowserFiles::OfferWritten() {
  std::vector<Offer> offers;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, saved] : saves_) {
      std::error_code ec;
      // The writer renames the file into place only once it is whole.
      if (saved.offered || !std::filesystem::is_regular_file(saved.path, ec)) continue;
      saved.offered = true;
      offers.push_back({id, saved.name});
    }
  }
  if (hooks_.offer) {
    // Called after the lock is released, so the hook may go straight to TakeDownload, which locks
    // the same mutex.
    for (const auto& o : offers) hooks_.offer(o);
  }
}

std::optional<Download> BrowserFiles::TakeDownload(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = saves_.find(id);
  if (it == saves_.end() || !it->second.offered) return std::nullopt;
  Download d(it->second.path, it->second.name);
  // Erasing the entry makes the id good for one fetch; from here the Download removes the file.
  saves_.erase(it);
  return d;
}

void BrowserFiles::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (auto& [id, pending] : opens_) {
    // Answers already given are kept, so a choice that was complete before closing still reaches
    // its operation.
    if (!pending.answer) pending.answer = std::vector<std::string>{};
  }
  answered_.notify_all();
}

}  // namespace karvex::dialogs
