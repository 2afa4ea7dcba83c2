/*
 * Turns a text of ADIF records into a signed upload by running TQSL as a child program, then reads
 * from its output which records it did not sign. An upload checks the settings, picks a folder,
 * writes the records to a temporary file, runs TQSL on it and judges the exit code. The line
 * numbers TQSL prints are mapped to record positions by walking the same ADIF text again, so the
 * head written before the records and the line count used in that walk must stay in step. The
 * station location functions read TQSL's XML data file and never start the program.
 */
#include "online/logbooks/lotw.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "base/text.h"
#include "base/unicase.h"
#include "online/logbooks/form.h"
#include "online/logbooks/log.h"
#include "online/logbooks/settings.h"
#include "core/files/files.h"
#include "platform/childrun/childrun.h"

namespace karvex::extsvc {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFileHead = "Karvex LoTW upload\n<PROGRAMID:6>Karvex <EOH>\n";
// TQSL counts lines from the top of the upload file. A line feed added to or taken from kFileHead
// needs the same change here, or left-out contacts are matched to the wrong records.
constexpr int kFirstRecordLine = 3;  // after the two lines of kFileHead
constexpr std::string_view kLogName = "karvex-tqsl.log";
// TQSL names each contact it leaves out over several lines: a large batch
// gives a long text, of which the log keeps the start.
constexpr std::size_t kLoggedOutputBytes = 4000;

// A variable that is unset and one set to nothing both give an empty string, so callers test only
// for empty.
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// ownPrivateFolder: `dir` exists as a real folder of this user, mode 0700.
Status ownPrivateFolder(const std::string& dir) {
  // EEXIST is no failure here: the folder normally stays from an earlier upload, and the checks
  // below decide whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(files::PathError("mkdir", dir, errno));
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link shows as a link and fails the S_ISDIR test
  // instead of leading to its target.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(files::PathError("stat", dir, errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return Failf("{} is not a folder of this user", dir);
  // Reached for a folder that was loosened since it was made, and for a new one whose mode the
  // umask cut down; chmod is not subject to the umask.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(files::PathError("chmod", dir, errno));
  }
  return {};
}

// privateFolder: the user's runtime folder gives a place no other user
// reaches; without one, a fresh folder is made once for the run.
Result<std::string> privateFolder() {
  if (std::string runtime = envValue("XDG_RUNTIME_DIR"); !runtime.empty()) {
    std::string dir = (fs::path(runtime) / "karvex-lotw").string();
    if (auto st = ownPrivateFolder(dir); !st) return std::unexpected(st.error());
    return dir;
  }
  // The fallback folder is shared by all uploads of the process, and the lock keeps two first
  // uploads from each making one. The check on reuse also makes the folder again if it was deleted
  // in the meantime; if the check fails, a folder with a new name takes its place.
  static std::mutex mu;
  static std::string made;
  std::lock_guard lock(mu);
  if (!made.empty() && ownPrivateFolder(made)) return made;
  std::string pattern = (fs::temp_directory_path() / "karvex-lotw-XXXXXX").string();
  // mkdtemp creates the folder with mode 0700 and writes the chosen name over the X characters, so
  // pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(files::PathError("mkdtemp", pattern, errno));
  made = pattern;
  return made;
}

// UploadFile is the upload file, removed when it goes out of scope.
class UploadFile {
 public:
  // path_ is set only once the file exists, so a failed Create leaves nothing to remove, while
  // each later return of the upload, good or bad, deletes the file.
  ~UploadFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  Status Create(const std::string& dir) {
    std::string pattern = (fs::path(dir) / "karvex-lotw-XXXXXX.adi").string();
    // The 4 is the length of the ".adi" suffix that follows the X characters; mkstemps needs the
    // two to agree.
    fd_ = ::mkstemps(pattern.data(), 4);  // O_EXCL, mode 0600
    if (fd_ < 0) return std::unexpected(files::PathError("create", pattern, errno));
    path_ = pattern;
    return {};
  }
  // Write puts the whole text in one write and closes the file.
  Status Write(std::string_view text) {
    std::size_t done = 0;
    int err = 0;
    // A single call may take only part of the text, so the loop goes on from the bytes already
    // written and repeats a call that a signal interrupted.
    while (done < text.size()) {
      ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A call that returns 0 sets no errno. Counting it as a full disk ends the loop with an
        // error instead of trying forever.
        err = n < 0 ? errno : ENOSPC;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    // The file is closed on failure too. An error that only close reports still counts, but it
    // does not replace an earlier write error.
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    if (err != 0) return std::unexpected(files::PathError("write", path_, err));
    return {};
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// LineSpan: the first and last line of the upload file one record takes.
struct LineSpan {
  int first = 0;
  int last = 0;
};

// recordSpans walks the records the way an ADIF reader does, skipping each
// field's data by its length, so a "<EOR>" inside a value ends nothing.
std::vector<LineSpan> recordSpans(std::string_view adif, int line) {
  std::vector<LineSpan> spans;
  int start = 0;  // first line of the record under way; 0 before its first tag
  auto countLines = [](std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); };
  std::size_t pos = 0;
  while (pos < adif.size()) {
    char c = adif[pos];
    if (c != '<') {
      if (c == '\n') ++line;
      ++pos;
      continue;
    }
    std::size_t close = adif.find('>', pos);
    if (close == std::string_view::npos) break;
    if (start == 0) start = line;
    std::string_view tag = adif.substr(pos + 1, close - pos - 1);
    // Line feeds inside a tag, and inside the data below, are jumped over by pos, so they have to
    // be counted here or all later spans would be too low.
    line += countLines(tag);
    pos = close + 1;
    std::size_t colon = tag.find(':');
    std::string name = ToUpperASCII(TrimSpace(tag.substr(0, colon)));
    if (name == "EOR") {
      spans.push_back({start, line});
      start = 0;
    } else if (colon != std::string_view::npos) {
      std::string_view len = tag.substr(colon + 1);
      // A tag may carry a type after the length: from "QSO_DATE:8:D" only the "8" is kept.
      len = len.substr(0, len.find(':'));
      // Stays 0 when the length is not a number, and the walk then goes on right behind the tag.
      std::size_t n = 0;
      std::from_chars(len.data(), len.data() + len.size(), n);
      std::string_view data = adif.substr(pos, n);
      line += countLines(data);
      // Moves by the size of the data found, not by n: substr clips a length that runs past the
      // end of the text.
      pos += data.size();
    }
  }
  return spans;
}

// leftOutLines: the upload-file lines of the contacts TQSL says it did not
// sign. Under "-a all" a contact named as already uploaded is signed.
std::vector<int> leftOutLines(std::string_view output) {
  constexpr std::string_view kMark = " on line ";
  std::vector<int> lines;
  for (std::string_view rest = output; !rest.empty();) {
    std::size_t nl = rest.find('\n');
    std::string_view l = TrimSpace(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Searching from the right takes the last mark, so the same words earlier in the line do no
    // harm.
    std::size_t at = l.rfind(kMark);
    if (at == std::string_view::npos || l.starts_with("Already Uploaded")) continue;
    std::string_view digits = l.substr(at + kMark.size());
    int n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && end == digits.data() + digits.size()) lines.push_back(n);
  }
  return lines;
}

// leftOutRecords maps the lines TQSL named to the records holding them.
std::vector<std::size_t> leftOutRecords(std::string_view adif, std::string_view output, bool allWhenUnnamed) {
  std::vector<LineSpan> spans = recordSpans(adif, kFirstRecordLine);
  std::vector<std::size_t> out;
  for (int line : leftOutLines(output)) {
    auto it = std::partition_point(spans.begin(), spans.end(), [&](const LineSpan& s) { return s.last < line; });
    if (it == spans.end() || it->first > line) continue;
    out.push_back(static_cast<std::size_t>(it - spans.begin()));
  }
  // TQSL may name one record on several lines or out of order; the result holds each position
  // once, ascending.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.empty() && allWhenUnnamed) {
    for (std::size_t i = 0; i < spans.size(); ++i) out.push_back(i);
  }
  return out;
}

// Each value is an argument of its own, so spaces inside the location or the key password need no
// quoting. The key option is left out along with a blank key, and the file has to stay last.
std::vector<std::string> tqslArguments(const std::string& location, const ServiceConfig& cfg,
                                       const std::string& folder, const std::string& file) {
  std::vector<std::string> args{"-d", "-x", "-a", "all", "-l", location, "-u"};
  if (std::string key = Trimmed(cfg.key_password); !key.empty()) {
    args.push_back("-p");
    args.push_back(key);
  }
  if (cfg.write_log) {
    args.push_back("-t");
    args.push_back((fs::path(folder) / kLogName).string());
  }
  args.push_back(file);
  return args;
}

// startable: TQSL is started only from a regular file this user may run.
Status startable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Fail("not a regular file");
  if (::access(path.c_str(), X_OK) != 0) return Fail(std::strerror(errno));
  return {};
}

}  // namespace

void to_json(nlohmann::json& j, const StationLocation& l) {
  j = nlohmann::json{{"name", l.name}, {"call", l.call}, {"grid", l.grid}, {"dxcc", l.dxcc}};
}

Result<UploadReply> UploadLoTW(const std::string& folder, const std::string& adif, const ServiceConfig& cfg,
                               std::chrono::milliseconds limit) {
  const std::string tqsl = Trimmed(cfg.tqsl_path);
  const std::string location = Trimmed(cfg.station_location);
  if (tqsl.empty()) return Fail("lotw: TQSL path not set");
  if (!FileExists(tqsl)) return Failf("lotw: tqsl.exe not found at {}", Quote(tqsl));
  if (location.empty()) return Fail("lotw: station location not set");
  // Checks up to here touch no folder, so a refused call leaves nothing behind.
  if (TrimSpace(adif).empty()) return Fail("lotw: empty adif record");

  std::string dir = folder;
  if (TrimSpace(dir).empty()) {
    auto own = privateFolder();
    if (!own) return FailWrap("lotw: create temp file", own.error());
    dir = *own;
  }
  // Declared in the function's own scope so that it outlives the run: TQSL reads the file by its
  // path while this object still holds it.
  UploadFile file;
  if (auto st = file.Create(dir); !st) return FailWrap("lotw: create temp file", st.error());
  std::string content;
  content.reserve(kFileHead.size() + adif.size() + 1);
  // The records start directly behind the head, at kFirstRecordLine, and are written unchanged;
  // recordSpans can therefore walk adif itself rather than the file.
  content.append(kFileHead).append(adif).push_back('\n');
  if (auto st = file.Write(content); !st) return FailWrap("lotw: write temp file", st.error());

  if (auto st = startable(tqsl); !st) return FailWrap("lotw: run tqsl", st.error());
  auto run = childrun::Run(tqsl, tqslArguments(location, cfg, dir, file.path()), childrun::Options{.limit = limit});
  if (!run) return FailWrap("lotw: run tqsl", run.error());

  const std::string output = Trimmed(run->output);
  if (run->exitCode == 0 || run->exitCode == 9) {
    UploadReply reply{.ok = true, .log_id = "", .message = "uploaded to LoTW"};
    // Code 9 says that something was left out, so when no line can be matched every record is
    // reported. With code 0 an empty match simply means none.
    reply.left_out = leftOutRecords(adif, output, run->exitCode == 9);
    if (!reply.left_out.empty()) {
      Logf("lotw: tqsl (code {}) left out {} QSO(s): {}", run->exitCode, reply.left_out.size(),
           QuotePeer(output, kLoggedOutputBytes));
    }
    return reply;
  }
  std::string message = output.empty() ? fmt::format("tqsl exit code {}", run->exitCode) : output;
  return Failf("lotw: tqsl failed (code {}): {}", run->exitCode, message);
}

Result<UploadReply> UploadLoTWCall(const UploadCall& call) { return UploadLoTW("", call.record, call.entry); }

Result<std::vector<StationLocation>> ListStationLocations(const std::string& path) {
  auto text = files::ReadFile(path);
  if (!text) return FailWrap("read station_data", text.error());
  pugi::xml_document doc;
  // Parsed from memory, so a file that can't be read and one that can't be parsed give different
  // errors.
  pugi::xml_parse_result parsed = doc.load_buffer(text->data(), text->size());
  if (!parsed) return Failf("parse station_data: {} at offset {}", parsed.description(), parsed.offset);
  pugi::xml_node root = doc.document_element();
  // Without this check some other XML document would pass as a file with no locations.
  if (std::string_view(root.name()) != "StationDataFile") {
    return Failf("parse station_data: root element {}, not StationDataFile", Quote(root.name()));
  }
  std::vector<StationLocation> out;
  for (pugi::xml_node sd : root.children("StationData")) {
    // pugixml gives an empty string for an attribute or child that is absent, so an incomplete
    // entry is still listed, with blank fields.
    StationLocation l{.name = sd.attribute("name").value(),
                      .call = sd.child("CALL").text().get(),
                      .grid = sd.child("GRIDSQUARE").text().get()};
    // from_chars does not skip leading spaces, hence the trim: " 291 " gives 291. Missing or
    // non-numeric text leaves dxcc at 0.
    std::string_view dxcc = TrimSpace(sd.child("DXCC").text().get());
    std::from_chars(dxcc.data(), dxcc.data() + dxcc.size(), l.dxcc);
    out.push_back(std::move(l));
  }
  return out;
}

Result<std::string> TestLoTW(const std::string& stationDataPath, const ServiceConfig& cfg) {
  const std::string tqsl = Trimmed(cfg.tqsl_path);
  if (tqsl.empty() || !FileExists(tqsl)) return Fail("lotw: tqsl.exe not found (set the TQSL path)");
  const std::string location = Trimmed(cfg.station_location);
  if (location.empty()) return Fail("lotw: pick a station location");
  auto locations = ListStationLocations(stationDataPath);
  if (!locations) return FailWrap("lotw: can't read station locations", locations.error());
  // Both sides are lowered the same way before comparing, and the reply shows the name as the file
  // spells it, not as the user typed it.
  const std::string wanted = ToLowerUnicode(location);
  for (const StationLocation& l : *locations) {
    if (ToLowerUnicode(l.name) == wanted) return fmt::format("Ready \u2014 TQSL found, location {} ({})", Quote(l.name), l.call);
  }
  return Failf("lotw: station location {} not found in TQSL", Quote(location));
}

std::string DefaultStationDataPath() {
  if (std::string dir = envValue("TQSLDIR"); !dir.empty()) return (fs::path(dir) / "station_data").string();
  if (std::string home = envValue("HOME"); !home.empty()) return (fs::path(home) / ".tqsl" / "station_data").string();
  return {};
}

}  // namespace karvex::extsvc
