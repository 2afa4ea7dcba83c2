// The QSL card design document: one JSON text of schema version 1 holding
// the card's size and print settings, the background ("hero") photo and the
// part of it that fills the card, the items drawn over it and an optional box
// of QSO data. The proposer makes these documents, the store keeps them as
// text, the render model fills their placeholders and the page draws them.
//
// All positions and sizes are card pixels, x to the right and y downwards
// from the card's top-left corner.
//
// Thread rules: the functions hold no state; the tables of presets.h are
// built once before first use and never changed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace karvex::qslcard {

inline constexpr std::int64_t kSchemaVersion = 1;

struct Card {
  std::int64_t w = 0;
  std::int64_t h = 0;
  std::int64_t dpi = 0;
  // Positions may lie up to this many pixels outside each edge.
  std::int64_t bleed_px = 0;
  bool operator==(const Card&) const = default;
};

// A rectangle in the hero photo's own pixels, stretched over the whole card.
struct Crop {
  std::int64_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Crop&) const = default;
};

// A tint over the photo, below every element.
struct Scrim {
  bool enabled = false;
  std::string color;
  double opacity = 0;
  bool operator==(const Scrim&) const = default;
};

struct Hero {
  // A stored file name in the template's folder, or the absolute path of a
  // picked photo while the design is a draft.
  std::string photo;
  Crop crop;
  std::optional<Scrim> scrim;
  bool operator==(const Hero&) const = default;
};

struct Shine {
  double coverage = 0, opacity = 0;
  bool operator==(const Shine&) const = default;
};

struct Halo {
  std::string color;
  double blur = 0, opacity = 0;
  bool operator==(const Halo&) const = default;
};

struct ShadowFx {
  double dx = 0, dy = 0, blur = 0;
  std::string color;
  double opacity = 0;
  bool operator==(const ShadowFx&) const = default;
};

struct Bevel {
  double dx = 0, dy = 0;
  std::string dark, light;
  bool operator==(const Bevel&) const = default;
};

// Tuning of the page's gel text renderer; an absent member takes the page's
// default, a present one is kept even when 0.
struct FxParams {
  std::optional<double> plump, edge, outerw, gloss, gloss_h, gloss_i, inner_b;
  std::optional<double> depth, angle, slant, grunge, bevel, seed;
  std::optional<std::string> dark, outer;
  bool operator==(const FxParams&) const = default;
};

// A text style's parameters; a member counts as set when it is not zero,
// empty or absent.
struct StyleParams {
  std::vector<std::string> gradient;
  std::optional<Shine> shine;
  std::string outline_color;
  double outline_width = 0;
  std::optional<Halo> halo;
  std::optional<ShadowFx> shadow;
  std::optional<Bevel> bevel_offset;
  std::string color;
  std::optional<FxParams> fx;
  bool operator==(const StyleParams&) const = default;
};

// One item on the card. The text types ("callsign", "operator",
// "info_line") use the text members; "country" the flag, label and size;
// "insert" a photo of its own.
struct Element {
  std::string type;
  double x = 0, y = 0;
  double rotate = 0;
  bool hidden = false;
  std::string text;
  std::string font;
  double size = 0;
  std::string style_preset;
  std::optional<StyleParams> style_params;
  std::string flag;
  std::string label;
  std::string photo;
  double w = 0;
  std::int64_t border_px = 0;
  bool shadow = false;
  bool operator==(const Element&) const = default;
};

struct QSOBox {
  bool enabled = false;
  double x = 0, y = 0, w = 0, h = 0;
  std::string bg;
  double bg_opacity = 0;
  std::string fg;
  double radius = 0;
  std::string title;
  std::optional<std::vector<std::string>> fields;
  std::string footer;
  bool operator==(const QSOBox&) const = default;
};

struct Template {
  std::int64_t schema = 0;
  std::string name;
  Card card;
  Hero hero;
  // Absent is written as null, an empty list as [].
  std::optional<std::vector<Element>> elements;
  std::optional<QSOBox> qso_box;
  bool operator==(const Template&) const = default;
};

// Parse reads one document. A member the document format does not list, at
// any depth, fails; a name differing from a listed one only in letter case
// is taken as that member; an integer member rejects a fraction; text after
// the first complete value is not read. Error: "parse template: <fault>".
Result<Template> Parse(std::string_view bytes);

// Encode writes compact JSON, members in the document's order, the optional
// ones left out when empty; "<", ">" and "&" are escaped so the text can be
// pasted into markup. Error: "encode template: <fault>" for a number that is
// not finite.
Result<std::string> Encode(const Template& t);

// EncodeStyleParams writes one style's parameters as Encode writes them
// inside an element. Error: "encode style params: …".
Result<std::string> EncodeStyleParams(const StyleParams& p);

// Answers whether a photo reference names an existing file.
using PhotoExists = std::function<bool(const std::string& ref)>;

// Validate checks the document rule by rule and gives the first broken
// rule's message. Without `exists` no file is looked at.
Status Validate(const Template& t, const PhotoExists& exists = {});

// The helpers of Validate, each giving its rule's bare message.
Status validateElement(const Card& card, const PhotoExists& exists, const Element& e);
Status validateStyleParams(std::string_view preset, const std::optional<StyleParams>& params);
Status validatePlaceholders(std::string_view text);
// setKeys lists the set parameters in the document's order.
std::vector<std::string> setKeys(const StyleParams& p);

// The element types drawn with text.
bool IsTextType(std::string_view type);

}  // namespace karvex::qslcard
