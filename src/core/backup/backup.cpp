#include "core/backup/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/json_members.h"
#include "base/text.h"
#include "core/files/files.h"

namespace karvex::backup {

namespace fs = std::filesystem;

namespace {

std::chrono::system_clock::time_point timeOf(const Clock& now) {
  return now ? now() : std::chrono::system_clock::now();
}

int keepOrDefault(int keep) { return keep <= 0 ? kDefaultKeep : keep; }

std::string inFolder(const std::string& folder, std::string_view name) { return (fs::path(folder) / name).string(); }

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Flushes a finished file to disk before it is renamed to a backup's name: a
// crash must not leave an empty file under that name.
Status syncFile(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(files::PathError("open", path, errno));
  if (::fsync(f.fd) != 0) return std::unexpected(files::PathError("fsync", path, errno));
  return {};
}

// Makes a rename in the folder durable; best effort.
void syncFolder(const std::string& folder) {
  Fd d{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) (void)::fsync(d.fd);
}

Status renameFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(files::PathError("rename " + from, to, errno));
  }
  return {};
}

bool isLetterOrDigit(char c) { return IsDigitASCII(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Working files of a run cut short, of any day: ours (".vacuum.tmp",
// ".adi.tmp", the archive's ".zip.tmp") and the one libzip writes the
// archive into (the archive's name, a point and six random letters or
// digits). Nothing else in the folder is ever matched: it may be the user's.
bool isLeftoverName(std::string_view name) {
  auto dated = [](std::string_view rest, std::string_view suffix) {
    return rest.size() == 10 + suffix.size() && rest.ends_with(suffix) && IsBareDate(rest.substr(0, 10));
  };
  auto libzipTemp = [](std::string_view rest, std::string_view archive) {
    constexpr std::size_t kRandom = 6;
    if (rest.size() != 10 + archive.size() + 1 + kRandom) return false;
    std::string_view tail = rest.substr(10 + archive.size() + 1);
    return IsBareDate(rest.substr(0, 10)) && rest.substr(10, archive.size()) == archive &&
           rest[10 + archive.size()] == '.' &&
           std::all_of(tail.begin(), tail.end(), isLetterOrDigit);
  };
  for (const Kind* kind : {&kSettingsKind, &kLogbookKind, &kADIFKind}) {
    if (!name.starts_with(kind->prefix)) continue;
    std::string_view rest = name.substr(kind->prefix.size());
    std::string archive = std::string(kind->zipped) + ".tmp";
    std::string working = kind == &kADIFKind ? std::string(".adi.tmp") : std::string(".vacuum.tmp");
    if (dated(rest, working) || dated(rest, archive) || libzipTemp(rest, archive)) return true;
  }
  return false;
}

// Removes the working files that a crash or a kill left in the folder; only
// regular files, and failures are left for the next run.
void removeLeftovers(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entryErr;
    if (!it->is_regular_file(entryErr) || it->is_symlink(entryErr)) continue;
    if (isLeftoverName(it->path().filename().string())) removeQuietly(it->path().string());
  }
}

Status prepareFolder(const std::string& folder) {
  if (folder.empty()) return Fail("backup folder not set");
  if (auto made = files::MkdirAll(folder, 0755); !made) return FailWrap("create backup folder", made.error());
  removeLeftovers(folder);
  return {};
}

// Runs take turns: each removes the working files it finds at its start,
// which must never be those of a run still going.
std::mutex& runMu() {
  static std::mutex mu;
  return mu;
}

// Creates an empty file that only its owner may read, for a writer that
// keeps the mode of a file it truncates.
Status createPrivate(const std::string& path) {
  Fd made{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (made.fd < 0) return std::unexpected(files::PathError("open", path, errno));
  return {};
}

// Moves a finished working file to its plain backup name, replacing the
// earlier file of the day; a copy stands in when the rename fails.
Status publishPlain(const std::string& work, const std::string& dest) {
  if (auto synced = syncFile(work); !synced) {
    removeQuietly(work);
    return synced;
  }
  if (std::rename(work.c_str(), dest.c_str()) == 0) return {};
  Status copied = copyFile(work, dest);
  removeQuietly(work);
  return copied;
}

// Packs a finished working file into its zipped backup name; the working
// file goes in any case.
Status publishZipped(const std::string& work, const std::string& dest, const std::string& entry) {
  Status packed = copyZipped(work, dest, entry);
  removeQuietly(work);
  return packed;
}

Result<std::string> rotateAfter(const std::string& folder, int keep, const Kind& kind, std::string written) {
  if (auto rotated = rotateMatch(folder, keep, kind.prefix, {kind.plain, kind.zipped}); !rotated) {
    return Failf("rotate: {} (backup OK at {})", rotated.error().text, written);
  }
  return written;
}

Result<std::string> vacuumBackup(const Kind& kind, db::DB* db, const std::string& dbFile, const std::string& folder,
                                 int keep, bool zip, const Clock& now) {
  keep = keepOrDefault(keep);
  if (db == nullptr) return Fail("nil db connection");
  std::lock_guard oneAtATime(runMu());
  if (auto ready = prepareFolder(folder); !ready) return std::unexpected(ready.error());

  std::string base = std::string(kind.prefix) + LocalDate(timeOf(now));
  std::string work = inFolder(folder, base + ".vacuum.tmp");
  removeQuietly(work);  // left over from a run that was cut short
  if (auto copied = db::VacuumInto(*db, work); !copied) {
    removeQuietly(work);
    return FailWrap("vacuum into", copied.error());
  }

  std::string dest = inFolder(folder, base + std::string(zip ? kind.zipped : kind.plain));
  Status published = zip ? publishZipped(work, dest, fs::path(dbFile).filename().string()) : publishPlain(work, dest);
  if (!published) return std::unexpected(published.error());
  syncFolder(folder);
  return rotateAfter(folder, keep, kind, dest);
}

// Only names of exactly this form are a kind's backups: the settings prefix
// "karvex-" must not take in the logbook copies ("karvex-logbook-…db"), and a
// file of the user's own that merely starts and ends alike is never deleted.
// The date is LocalDate's "YYYY-MM-DD".
bool isBackupName(std::string_view name, std::string_view prefix, std::initializer_list<std::string_view> suffixes) {
  if (!name.starts_with(prefix)) return false;
  std::string_view rest = name.substr(prefix.size());
  for (std::string_view suffix : suffixes) {
    if (rest.size() == 10 + suffix.size() && rest.ends_with(suffix) && IsBareDate(rest.substr(0, 10))) return true;
  }
  return false;
}

std::string zipErrorText(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

}  // namespace

std::string LocalDate(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

Result<std::string> Run(db::DB* db, const std::string& dbFile, const std::string& folder, int keep, bool zip,
                        const Clock& now) {
  return vacuumBackup(kSettingsKind, db, dbFile, folder, keep, zip, now);
}

Result<std::string> RunLogbook(db::DB* db, const std::string& dbFile, const std::string& folder, int keep,
                               bool zip, const Clock& now) {
  return vacuumBackup(kLogbookKind, db, dbFile, folder, keep, zip, now);
}

Result<std::string> RunADIF(const std::string& folder, int keep, bool zip, const ExportFunc& exportTo,
                            const Clock& now) {
  keep = keepOrDefault(keep);
  std::lock_guard oneAtATime(runMu());
  if (auto ready = prepareFolder(folder); !ready) return std::unexpected(ready.error());

  const Kind& kind = kADIFKind;
  std::string base = std::string(kind.prefix) + LocalDate(timeOf(now));
  std::string work = inFolder(folder, base + ".adi.tmp");
  removeQuietly(work);
  // The export holds the whole log: owner-only like every backup, from its
  // first byte on (the writer keeps the mode of the file it truncates) and
  // again afterwards in case the writer made a file of its own.
  Status exported = createPrivate(work);
  if (exported) exported = exportTo(work);
  if (exported && ::chmod(work.c_str(), 0600) != 0) exported = std::unexpected(files::PathError("chmod", work, errno));
  if (!exported) {
    removeQuietly(work);
    return FailWrap("export adif", exported.error());
  }

  std::string plainName = base + std::string(kind.plain);
  std::string dest = inFolder(folder, zip ? base + std::string(kind.zipped) : plainName);
  Status published = zip ? publishZipped(work, dest, plainName) : publishPlain(work, dest);
  if (!published) return std::unexpected(published.error());
  syncFolder(folder);
  return rotateAfter(folder, keep, kind, dest);
}

Status copyFile(const std::string& source, const std::string& dest) {
  Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return FailWrap("open source", files::PathError("open", source, errno));
  Fd out{::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (out.fd < 0) return FailWrap("create dest", files::PathError("open", dest, errno));
  // A file that was already there keeps its mode through O_TRUNC.
  if (::fchmod(out.fd, 0600) != 0) {
    int err = errno;
    ::close(out.release());
    removeQuietly(dest);
    return FailWrap("create dest", files::PathError("chmod", dest, err));
  }

  auto failCopy = [&](Error cause) -> Status {
    ::close(out.release());
    removeQuietly(dest);
    return FailWrap("copy", std::move(cause));
  };
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failCopy(files::PathError("read", source, errno));
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.fd, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return failCopy(files::PathError("write", dest, errno));
      done += w;
    }
  }
  if (::fsync(out.fd) != 0) return failCopy(files::PathError("fsync", dest, errno));
  if (::close(out.release()) != 0) {
    int err = errno;
    removeQuietly(dest);
    return std::unexpected(files::PathError("close", dest, err));
  }
  return {};
}

Status copyZipped(const std::string& source, const std::string& dest, const std::string& entry) {
  {
    Fd probe{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (probe.fd < 0) return FailWrap("open source", files::PathError("open", source, errno));
  }
  // The archive is built under a working name; only a complete archive gets
  // the backup's name. Made owner-only up front: libzip keeps an existing
  // file's permissions when it replaces it.
  std::string work = dest + ".tmp";
  removeQuietly(work);
  {
    Fd made{::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (made.fd < 0) return FailWrap("create dest", files::PathError("open", work, errno));
  }
  int zerr = 0;
  zip_t* archive = zip_open(work.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (archive == nullptr) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    removeQuietly(work);
    return Failf("create dest: {}", text);
  }
  auto failWith = [&](std::string_view what) -> Status {
    std::string text = zipErrorText(archive);
    zip_discard(archive);
    removeQuietly(work);
    return Failf("{}: {}", what, text);
  };

  zip_source_t* src = zip_source_file(archive, source.c_str(), 0, 0);
  if (src == nullptr) return failWith("zip entry");
  zip_int64_t index = zip_file_add(archive, entry.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(src);
    return failWith("zip entry");
  }
  auto idx = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, idx, ZIP_CM_DEFLATE, 0) != 0) return failWith("zip entry");
  // No modification time of its own on the entry: it carries the earliest
  // time a ZIP can hold (1980-01-01 00:00), so the archive's bytes depend on
  // the content only. (libzip cannot write an all-zero date.)
  constexpr zip_uint16_t kDosEpochDate = (1 << 5) | 1;  // month 1, day 1 of 1980
  if (zip_file_set_dostime(archive, idx, 0, kDosEpochDate, 0) != 0) return failWith("zip entry");
  // The source is read and deflated here.
  if (zip_close(archive) != 0) return failWith("zip close");

  if (auto synced = syncFile(work); !synced) {
    removeQuietly(work);
    return synced;
  }
  if (auto renamed = renameFile(work, dest); !renamed) {
    removeQuietly(work);
    return renamed;
  }
  return {};
}

Status rotateMatch(const std::string& folder, int keep, std::string_view prefix,
                   std::initializer_list<std::string_view> suffixes) {
  struct item {
    std::string path;
    fs::file_time_type mod;
  };
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(files::PathError("open", folder, ec.value()));

  std::vector<item> candidates;
  for (const fs::directory_entry& entry : it) {
    std::error_code entryErr;
    if (entry.is_directory(entryErr) || entryErr) continue;
    std::string name = entry.path().filename().string();
    if (!isBackupName(name, prefix, suffixes)) continue;
    auto mod = entry.last_write_time(entryErr);
    if (entryErr) continue;  // gone or unreadable: not a candidate
    candidates.push_back({entry.path().string(), mod});
  }
  if (static_cast<std::size_t>(keep) >= candidates.size()) return {};

  std::sort(candidates.begin(), candidates.end(), [](const item& a, const item& b) { return a.mod > b.mod; });
  Status first;
  for (std::size_t i = static_cast<std::size_t>(keep); i < candidates.size(); ++i) {
    if (::unlink(candidates[i].path.c_str()) != 0 && first) {
      first = std::unexpected(files::PathError("remove", candidates[i].path, errno));
    }
  }
  return first;
}

bool hasBackupToday(const std::string& folder, std::string_view prefix,
                    std::initializer_list<std::string_view> suffixes, const Clock& now) {
  if (folder.empty()) return false;
  std::string base = std::string(prefix) + LocalDate(timeOf(now));
  for (std::string_view suffix : suffixes) {
    std::error_code ec;
    if (fs::exists(inFolder(folder, base + std::string(suffix)), ec)) return true;
  }
  return false;
}

bool HasKindToday(const std::string& folder, const Kind& kind, const Clock& now) {
  return hasBackupToday(folder, kind.prefix, {kind.plain, kind.zipped}, now);
}

std::string firstExistingAncestor(std::string_view path) {
  fs::path p = Trimmed(path);
  while (!p.empty()) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) return p.string();
    fs::path parent = p.parent_path();
    if (parent == p) break;  // a root that is not there
    p = parent;
  }
  return {};
}

// ---- Settings. ------------------------------------------------------------------------

void to_json(nlohmann::json& j, const BackupSettings& s) {
  j = nlohmann::json{{"enabled", s.Enabled},           {"folder", s.Folder},
                     {"rotation", s.Rotation},         {"zip", s.Zip},
                     {"last_backup_at", s.LastBackupAt}, {"default_folder", s.DefaultFolder}};
}

void from_json(const nlohmann::json& j, BackupSettings& s) {
  s = BackupSettings{};
  s.Enabled = j.value("enabled", false);
  s.Folder = j.value("folder", std::string());
  // The page rounds what is typed down to a whole number, so a fraction,
  // a number beyond an int or a text is refused rather than cut. A whole
  // number outside 1 to a million still stands for "not set" (0).
  std::optional<int> rotation;
  ReadOptional(j, "rotation", rotation);
  if (rotation) s.Rotation = *rotation >= 1 && *rotation <= 1'000'000 ? *rotation : 0;
  s.Zip = j.value("zip", false);
  s.LastBackupAt = j.value("last_backup_at", std::string());
  s.DefaultFolder = j.value("default_folder", std::string());
}

std::string DefaultFolder(const std::string& settingsDbPath) {
  return (fs::path(settingsDbPath).parent_path() / "backups").string();
}

std::string EffectiveFolder(const BackupSettings& s) { return s.Folder.empty() ? s.DefaultFolder : s.Folder; }

int ParseRotation(std::string_view stored) {
  std::string_view digits = stored;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 9) return kDefaultKeep;
  int n = 0;
  for (char c : digits) {
    if (!IsDigitASCII(c)) return kDefaultKeep;
    n = n * 10 + (c - '0');
  }
  return n > 0 ? n : kDefaultKeep;
}

Result<BackupSettings> Load(settings::Store& store, const std::string& settingsDbPath) {
  BackupSettings s;
  s.DefaultFolder = DefaultFolder(settingsDbPath);
  auto values = store.GetMany({std::string(kEnabledKey), std::string(kFolderKey), std::string(kRotationKey),
                               std::string(kZipKey), std::string(kLastAtKey)});
  if (!values) return std::unexpected(values.error());
  auto& v = *values;
  s.Enabled = v[std::string(kEnabledKey)] == "1";
  s.Folder = v[std::string(kFolderKey)];
  s.Rotation = ParseRotation(v[std::string(kRotationKey)]);
  s.Zip = v[std::string(kZipKey)] == "1";
  s.LastBackupAt = v[std::string(kLastAtKey)];
  return s;
}

Status Save(settings::Store& store, const BackupSettings& s) {
  const std::pair<std::string_view, std::string> writes[] = {
      {kEnabledKey, s.Enabled ? "1" : "0"},
      {kFolderKey, Trimmed(s.Folder)},
      {kRotationKey, std::to_string(s.Rotation > 0 ? s.Rotation : kDefaultKeep)},
      {kZipKey, s.Zip ? "1" : "0"},
  };
  for (const auto& [key, value] : writes) {
    if (auto w = store.Set(key, value); !w) return w;
  }
  return {};
}

std::string LastAtText(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace karvex::backup
