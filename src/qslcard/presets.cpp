/*
 * Builds the preset map and the small lookup sets behind accessors that each hold a function-local
 * static, so a table is made on the first call to its accessor and later calls return the same
 * object. makePresets fills the map through one local helper; gel() shortens the entries that
 * share the full gel look, while the rest start from a default StyleParams and set just what they
 * need. The transparent std::less<> lets callers look up a string_view without building a
 * std::string.
 */
#include "qslcard/presets.h"

namespace karvex::qslcard {
namespace {

// "fx" is accepted here although gel() sets no value for it, so it keeps the StyleParams default.
const std::set<std::string, std::less<>> kGelParams = {"gradient", "shine",  "outline_color", "outline_width",
                                                       "halo",     "shadow", "bevel_offset",  "fx"};

StyleParams gel(std::vector<std::string> gradient, Shine shine, std::string outline, double width, Halo halo,
                ShadowFx shadow, Bevel bevel) {
  StyleParams p;
  p.gradient = std::move(gradient);
  p.shine = shine;
  p.outline_color = std::move(outline);
  p.outline_width = width;
  p.halo = std::move(halo);
  p.shadow = std::move(shadow);
  p.bevel_offset = std::move(bevel);
  return p;
}

std::map<std::string, Preset, std::less<>> makePresets() {
  std::map<std::string, Preset, std::less<>> m;
  auto add = [&m](std::string name, std::string label, std::set<std::string, std::less<>> allowed, StyleParams p) {
    // The key is copied before name is moved into the Preset; moving name twice would leave either
    // the key or Preset::name empty.
    std::string key = name;
    // emplace keeps the first entry, so a second add with the same name is silently dropped.
    m.emplace(std::move(key), Preset{std::move(name), std::move(label), std::move(allowed), std::move(p)});
  };
  add("gel_gold", "Gel gold", kGelParams,
      gel({"#FFE22D", "#FFD600", "#FFCC00"}, {0.6, 1.0}, "#2a3f5c", 10, {"#cdd9e4", 6, 0.4},
          {6, 9, 5, "#14243a", 0.55}, {-3, -6, "#A85F00", "#FFF6C8"}));
  add("gel_silver", "Gel silver", kGelParams,
      gel({"#FBFDFF", "#C9D4DE", "#8496A8"}, {0.52, 0.95}, "#3c4654", 10, {"#dfe7ee", 6, 0.4},
          {6, 9, 5, "#1b2530", 0.55}, {-3, -6, "#67788b", "#FFFFFF"}));
  add("gel_gold_grunge", "Gel gold (vintage)", kGelParams,
      gel({"#FFC83A", "#F0A21E", "#D87A00"}, {0.42, 0.8}, "#1c130a", 11, {"#d8c08a", 5, 0.3},
          {5, 8, 4, "#1a0f04", 0.55}, {-2, -4, "#A85F00", "#FFE08A"}));
  add("gel_silver_grunge", "Gel silver (vintage)", kGelParams,
      gel({"#EEF2F6", "#C2CDD8", "#8593A3"}, {0.42, 0.8}, "#16191f", 11, {"#cdd6df", 5, 0.3},
          {5, 8, 4, "#10141a", 0.55}, {-2, -4, "#6c7d8f", "#FFFFFF"}));
  {
    StyleParams p;
    p.gradient = {"#FFD83A", "#FFC312", "#EE9400"};
    p.outline_color = "#ffffff";
    p.outline_width = 11;
    p.shadow = ShadowFx{4, 6, 6, "#1c2b3d", 0.45};
    add("classic_white_outline", "Classic white outline", {"gradient", "outline_color", "outline_width", "shadow"},
        std::move(p));
  }
  {
    StyleParams p;
    p.color = "#ffffff";
    p.outline_color = "#22364e";
    p.outline_width = 2;
    // "shadow" is accepted but gets no value here, so the accepted set can be wider than the
    // defaults given.
    add("script_white", "Script white", {"color", "outline_color", "outline_width", "shadow"}, std::move(p));
  }
  {
    StyleParams p;
    p.color = "#ffffff";
    p.outline_color = "#22364e";
    p.outline_width = 5;
    add("outlined_white", "Outlined white", {"color", "outline_color", "outline_width"}, std::move(p));
  }
  {
    StyleParams p;
    p.color = "#ffffff";
    add("flat_modern", "Flat modern", {"color"}, std::move(p));
  }
  return m;
}

}  // namespace

const std::map<std::string, Preset, std::less<>>& Presets() {
  static const auto presets = makePresets();
  return presets;
}

const std::set<std::string, std::less<>>& QSOBoxFields() {
  static const std::set<std::string, std::less<>> fields = {"qso_date", "time_on", "band",    "freq",
                                                            "mode",     "submode", "rst_sent"};
  return fields;
}

const std::set<std::string, std::less<>>& PlaceholderNamespaces() {
  static const std::set<std::string, std::less<>> names = {"profile", "qso"};
  return names;
}

const re2::RE2& PlaceholderPattern() {
  // Digits may appear in the key but not in the namespace: "{qso.band}" matches, "{qso2.band}"
  // does not. The pattern accepts any namespace spelled in letters and underscores, so a match
  // alone does not prove it is in PlaceholderNamespaces().
  static const re2::RE2 pattern(R"(\{([a-zA-Z_]+)\.([a-zA-Z_0-9]+)\})");
  return pattern;
}

}  // namespace karvex::qslcard
