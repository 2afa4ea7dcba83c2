/*
 * Supplies the card fonts: a fixed set built into the program, plus one optional font looked up by
 * file name in folders the caller passes. Fonts() puts the built-in ones first and fails if one is
 * absent, while a system font that is not found or not readable is simply left out.
 * SystemFontDirs() gives the usual folders to pass in; an empty list skips the search, as the text
 * measuring does.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"
#include "qslcard/assets.h"
#include "core/resources/resources.h"

namespace karvex::qslcard {
namespace fs = std::filesystem;
namespace {

struct BuiltIn {
  const char* family;
  const char* kind;
  const char* file;
  bool variable;
};

// The family names are also lookup keys: text is measured by exact family, and "Baloo 2" is
// compared by name to pick its weight.
constexpr BuiltIn kFonts[] = {
    {"Archivo Black", "display", "ArchivoBlack-Regular.ttf", false},
    {"Lilita One", "display", "LilitaOne-Regular.ttf", false},
    {"Baloo 2", "display", "Baloo2-Variable.ttf", true},
    {"Oswald", "display", "Oswald-Variable.ttf", true},
    {"Alfa Slab One", "display", "AlfaSlabOne-Regular.ttf", false},
    {"Rye", "display", "Rye-Regular.ttf", false},
    {"Great Vibes", "script", "GreatVibes-Regular.ttf", false},
    {"Allura", "script", "Allura-Regular.ttf", false},
};

// Must stay lower case, as it is compared with the lower-cased file name.
constexpr std::string_view kSystemFontFile = "coopbl.ttf";

// Deep enough for the usual layouts (truetype/<foundry>/<file>), shallow
// enough that a font folder full of links cannot keep the search going.
constexpr int kSearchDepth = 4;

std::optional<fs::path> findSystemFont(const std::vector<fs::path>& dirs) {
  for (const auto& dir : dirs) {
    std::error_code ec;
    // A folder that cannot be opened sets ec, so the loop is skipped and the next folder is tried.
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      // Entries directly in the folder have depth 0, so files down to depth 4 are compared.
      if (it.depth() > kSearchDepth) {
        it.disable_recursion_pending();
        continue;
      }
      if (ToLowerASCII(it->path().filename().string()) == kSystemFontFile) return it->path();
    }
  }
  return std::nullopt;
}

std::shared_ptr<const std::string> readSystemFont(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  auto bytes = std::make_shared<std::string>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || bytes->empty()) return nullptr;
  return bytes;
}

}  // namespace

// The user's own folders come before the shared ones, and the first match wins.
std::vector<fs::path> SystemFontDirs() {
  std::vector<fs::path> dirs;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
    dirs.push_back(fs::path(data) / "fonts");
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    dirs.push_back(fs::path(home) / ".local/share/fonts");
    dirs.push_back(fs::path(home) / ".fonts");
  }
  dirs.emplace_back("/usr/local/share/fonts");
  dirs.emplace_back("/usr/share/fonts");
  return dirs;
}

Result<std::vector<Font>> Fonts(const std::vector<fs::path>& fontDirs) {
  std::vector<Font> out;
  for (const BuiltIn& f : kFonts) {
    const std::string name = fmt::format("assets/fonts/{}", f.file);
    auto bytes = resources::Find(name);
    if (!bytes) return Failf("read font {}: not built in", name);
    out.push_back(Font{f.family, f.kind, f.variable, *bytes, nullptr});
  }
  if (auto path = findSystemFont(fontDirs)) {
    // The last field is the shared owner of the bytes read; built-in fonts need none and pass
    // nullptr.
    if (auto bytes = readSystemFont(*path)) out.push_back(Font{"Cooper Black", "system", false, *bytes, bytes});
  }
  return out;
}

}  // namespace karvex::qslcard
