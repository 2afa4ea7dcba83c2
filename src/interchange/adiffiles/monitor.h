// The watched ADIF files: their settings record and the reading of what
// other programs appended to them since the last pass. The pass itself (the
// logging of each record) is Service::scanADIFMonitors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace karvex::adiffiles {

struct ADIFWatchFile {
  std::string path;
  bool enabled = false;
  // Bytes at the start of the file already consumed; -1: not seen yet.
  std::int64_t offset = -1;
  // The identity of the file the offset belongs to (its device and inode),
  // which tells a file put in its place from the same file grown. Inode 0:
  // not known yet (settings stored before it was kept).
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const ADIFWatchFile&) const = default;
};

struct ADIFMonitorConfig {
  bool enabled = false;
  std::vector<ADIFWatchFile> files;

  bool operator==(const ADIFMonitorConfig&) const = default;
};

void to_json(nlohmann::json& j, const ADIFWatchFile& f);
void from_json(const nlohmann::json& j, ADIFWatchFile& f);
void to_json(nlohmann::json& j, const ADIFMonitorConfig& c);
void from_json(const nlohmann::json& j, ADIFMonitorConfig& c);

// ParseADIFMonitorConfig reads the stored text; absent or unreadable text
// reads as switched off without files.
ADIFMonitorConfig ParseADIFMonitorConfig(std::string_view text);

// EORPositions gives the position just after each "<eor>" (letters in any
// case, compared byte by byte) in the bytes as read.
std::vector<std::size_t> EORPositions(std::string_view bytes);

// SplitADIFRecords cuts bytes into record texts, each ending with its
// "<eor>"; what follows the last one is left out.
std::vector<std::string_view> SplitADIFRecords(std::string_view bytes);

// A record of a watched file that grows past this without an end tag is no
// record a logging program writes: the monitor gives it up (with one log
// line) instead of holding it in memory, and reads appended records in
// pieces of at most this size.
inline constexpr std::int64_t kMaxADIFTail = 16 << 20;

// AppendedPart is what one pass reads of a watched file.
struct AppendedPart {
  std::string bytes;  // from the start offset, up to the size seen
  bool ok = false;    // the file could be opened, positioned and read
};

// ReadAppended reads `size - start` bytes from `start`; fewer when the file
// ends earlier.
AppendedPart ReadAppended(const std::string& path, std::int64_t start, std::int64_t size);

}  // namespace karvex::adiffiles
