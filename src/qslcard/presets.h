// The fixed tables of the card document: the eight text style presets, the
// values a QSO box may show and the placeholder syntax. Built once before
// first use and read-only after, so any thread may read them.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "qslcard/template.h"

namespace karvex::qslcard {

struct Preset {
  std::string name;
  std::string label;
  std::set<std::string, std::less<>> allowed;  // parameter names the preset accepts
  StyleParams defaults;
};

// Presets by name.
const std::map<std::string, Preset, std::less<>>& Presets();

// The seven QSO values a box may show.
const std::set<std::string, std::less<>>& QSOBoxFields();

// The placeholder namespaces: "profile" and "qso".
const std::set<std::string, std::less<>>& PlaceholderNamespaces();

// "{" namespace "." key "}"; group 1 is the namespace, group 2 the key.
const re2::RE2& PlaceholderPattern();

}  // namespace karvex::qslcard
