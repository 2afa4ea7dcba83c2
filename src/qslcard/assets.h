// The card assets built into the program: the flag images with the table
// from DXCC entity to flag code, and the card fonts. Nothing is read from
// the network; the only file looked at is an optional system font.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace karvex::qslcard {

// FlagISO gives the flag code of a DXCC entity ("gb-eng" for 223), empty
// for a number without one.
std::string FlagISO(int dxcc);

// FlagCodes lists the distinct codes of the table.
std::vector<std::string> FlagCodes();

// FlagSVG gives the built-in 4:3 image of a flag code, taken letter for
// letter. Error: "flag <code>: no built-in image".
Result<std::string_view> FlagSVG(std::string_view code);

struct Font {
  std::string family;
  std::string kind;  // "display", "script" or "system"
  bool variable = false;
  std::string_view bytes;  // the TrueType file
  // Holds the bytes of a font read from disk; built-in ones live as long as
  // the program.
  std::shared_ptr<const std::string> owned;
};

// The folders the optional system font is looked for in: the user's and the
// system's font folders.
std::vector<std::filesystem::path> SystemFontDirs();

// Fonts gives the eight built-in card fonts in their fixed order, then
// "Cooper Black" when a readable "COOPBL.TTF" lies in one of `fontDirs`.
Result<std::vector<Font>> Fonts(const std::vector<std::filesystem::path>& fontDirs = SystemFontDirs());

}  // namespace karvex::qslcard
