// The keyer settings of the active station profile: the "winkeyer." keys,
// read in one call with their defaults and written as a whole, and the
// record the page reads and saves.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/settings/store.h"
#include "audio/cw/winkeyer/config.h"

namespace karvex::keyer {

// A macro button of the keyer panel: its label and its message with
// placeholders ("<MY_CALL>").
struct WKMacro {
  std::string Label{};
  std::string Text{};
  bool operator==(const WKMacro&) const = default;
};

struct WinkeyerSettings {
  bool Enabled = false;  // the keyer panel is shown
  // The keyer configuration; its members stand at the top level of the
  // JSON. Its Type is never stored: connecting derives it from Engine.
  winkeyer::Config Config{};
  std::string Engine{};  // "winkeyer", "serial", "icom", "yaesu" or "flex"
  bool EscClearsCall = false;
  bool SendOnType = false;
  bool Esm = false;  // Enter sends a message
  std::vector<WKMacro> Macros{};
  bool operator==(const WinkeyerSettings&) const = default;
};

void to_json(nlohmann::ordered_json& j, const WKMacro& m);
void from_json(const nlohmann::json& j, WKMacro& m);
void to_json(nlohmann::ordered_json& j, const WinkeyerSettings& s);
void from_json(const nlohmann::json& j, WinkeyerSettings& s);

std::vector<WKMacro> DefaultMacros();
WinkeyerSettings DefaultSettings();

// ReadSettings: the stored settings over the defaults. No store: the
// defaults. Error: the store's read error.
Result<WinkeyerSettings> ReadSettings(settings::Store* store);
// WriteSettings stores all 22 keys; the first failing write ends it (the
// keys before it stay written). Error: "db not initialized" without a store.
Status WriteSettings(settings::Store* store, const WinkeyerSettings& s);

// EncodeMacros: the stored form of the macro list, a JSON list of
// {"label","text"} with <, >, & and the line and paragraph separators
// written as \u escapes.
std::string EncodeMacros(const std::vector<WKMacro>& macros);

// atoiInto parses a decimal integer with an optional sign (blanks around it
// allowed) into `to`; anything else leaves `to` alone.
void atoiInto(std::string_view text, std::int64_t& to);

}  // namespace karvex::keyer
