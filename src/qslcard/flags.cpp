#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "base/text.h"
#include "qslcard/assets.h"
#include "core/resources/resources.h"

namespace karvex::qslcard {
namespace {

// The table is built in as text ("223 gb-eng" a line, "#" starts a note),
// the same file the build reads to pick the flag images.
std::map<int, std::string> readFlagTable() {
  std::map<int, std::string> table;
  const std::string_view text = resources::Find("assets/dxcc_flags.txt").value_or("");
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimSpace(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    int number = 0;
    auto [p, ec] = std::from_chars(line.data(), line.data() + blank, number);
    if (ec != std::errc{} || p != line.data() + blank) continue;
    table.emplace(number, std::string(TrimSpace(line.substr(blank + 1))));
  }
  return table;
}

const std::map<int, std::string>& flagTable() {
  static const auto table = readFlagTable();
  return table;
}

}  // namespace

std::string FlagISO(int dxcc) {
  auto it = flagTable().find(dxcc);
  return it == flagTable().end() ? std::string() : it->second;
}

std::vector<std::string> FlagCodes() {
  std::vector<std::string> codes;
  for (const auto& [number, code] : flagTable()) {
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  }
  return codes;
}

Result<std::string_view> FlagSVG(std::string_view code) {
  // Looked up among the built-in files only: a code is never a path.
  if (!code.empty() && code.find('/') == std::string_view::npos) {
    if (auto svg = resources::Find(fmt::format("assets/flags/{}.svg", code))) return *svg;
  }
  return Failf("flag {}: no built-in image", code);
}

}  // namespace karvex::qslcard
