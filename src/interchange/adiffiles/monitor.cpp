/*
 * Holds the parts an ADIF file monitor is built from: its settings as JSON, the search for record
 * ends, and the reading of bytes added to a file. Settings are read leniently, so a missing or
 * mistyped value falls back to its default. ReadAppended takes a start and a size from the caller
 * and returns the bytes between them, and SplitADIFRecords cuts such bytes into complete records.
 */
#include "interchange/adiffiles/monitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "core/files/files.h"

namespace karvex::adiffiles {

void to_json(nlohmann::json& j, const ADIFWatchFile& f) {
  j = nlohmann::json{{"path", f.path}, {"enabled", f.enabled}, {"offset", f.offset}};
  // Inode 0 stands for no known file identity, and then neither key is written.
  if (f.inode != 0) {
    j["device"] = f.device;
    j["inode"] = f.inode;
  }
}

void from_json(const nlohmann::json& j, ADIFWatchFile& f) {
  // Reset first, so that a key absent from the JSON gives the default and not a value left in the
  // target.
  f = ADIFWatchFile{};
  if (auto it = j.find("path"); it != j.end() && it->is_string()) f.path = it->get<std::string>();
  if (auto it = j.find("enabled"); it != j.end() && it->is_boolean()) f.enabled = it->get<bool>();
  if (auto it = j.find("offset"); it != j.end() && it->is_number_integer()) f.offset = it->get<std::int64_t>();
  // Settings of older versions have neither; both or none are taken.
  auto device = j.find("device"), inode = j.find("inode");
  if (device != j.end() && inode != j.end() && device->is_number_unsigned() && inode->is_number_unsigned()) {
    f.device = device->get<std::uint64_t>();
    f.inode = inode->get<std::uint64_t>();
  }
}

void to_json(nlohmann::json& j, const ADIFMonitorConfig& c) {
  j = nlohmann::json{{"enabled", c.enabled}, {"files", c.files}};
}

void from_json(const nlohmann::json& j, ADIFMonitorConfig& c) {
  c = ADIFMonitorConfig{};
  if (auto it = j.find("enabled"); it != j.end() && it->is_boolean()) c.enabled = it->get<bool>();
  if (auto it = j.find("files"); it != j.end() && it->is_array()) {
    for (const auto& f : *it) {
      // Entries that are not objects are skipped, and the rest of the list is kept.
      if (f.is_object()) c.files.push_back(f.get<ADIFWatchFile>());
    }
  }
}

ADIFMonitorConfig ParseADIFMonitorConfig(std::string_view text) {
  // The last argument turns off exceptions: broken text gives a discarded value, and the next line
  // turns that into the default settings.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  return j.get<ADIFMonitorConfig>();
}

namespace {
// Changes ASCII letters only, so the locale and bytes above 127 have no influence.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

// Returns the offsets just past each end tag, in rising order. In "<CALL:4>Q1AB <EOR>" the tag
// starts at 13, so the result is 18.
std::vector<std::size_t> EORPositions(std::string_view bytes) {
  std::vector<std::size_t> out;
  for (std::size_t i = bytes.find('<'); i != std::string_view::npos && i + 5 <= bytes.size();
       i = bytes.find('<', i + 1)) {
    if (lower(bytes[i + 1]) == 'e' && lower(bytes[i + 2]) == 'o' && lower(bytes[i + 3]) == 'r' &&
        bytes[i + 4] == '>') {
      out.push_back(i + 5);
    }
  }
  return out;
}

// The views point into the caller's buffer, which must outlive them. Text after the last end tag
// is left out as an unfinished record, and text before the first tag, such as a header, stays with
// the first record.
std::vector<std::string_view> SplitADIFRecords(std::string_view bytes) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (std::size_t end : EORPositions(bytes)) {
    out.push_back(bytes.substr(from, end - from));
    from = end;
  }
  return out;
}

AppendedPart ReadAppended(const std::string& path, std::int64_t start, std::int64_t size) {
  AppendedPart part;
  // A watched name that became a pipe or a device must not hang the monitor.
  auto checked = files::UserFile::Open("open", path, std::numeric_limits<std::uint64_t>::max());
  if (!checked) return part;
  // From here on the descriptor belongs to this function, so each way out has to close it.
  int fd = checked->Release();
  // A size below the start means the file has shrunk. Checking it first also keeps the subtraction
  // below from going negative.
  if (::lseek(fd, start, SEEK_SET) < 0 || size < start) {
    ::close(fd);
    return part;
  }
  part.bytes.resize(static_cast<std::size_t>(size - start));
  std::size_t got = 0;
  while (got < part.bytes.size()) {
    ssize_t n = ::read(fd, part.bytes.data() + got, part.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return AppendedPart{};
    }
    // The file ended before the stated size. What was read still counts as a success, and the
    // buffer is cut to that length below.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  part.bytes.resize(got);
  part.ok = true;
  return part;
}

}  // namespace karvex::adiffiles
