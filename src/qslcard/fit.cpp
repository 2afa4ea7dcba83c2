#include "qslcard/fit.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include "qslcard/assets.h"
#include "qslcard/presets.h"

namespace karvex::qslcard {
namespace {

// Distance kept from the card's edges (the trim may wander a little) and
// from the QSO box.
constexpr double kEdgeMargin = 16;
constexpr double kBoxGap = 12;
// A text is made no smaller than this share of its size before it is
// shortened instead; a smaller line would no longer read as the design.
constexpr double kFloorShare = 0.6;
constexpr double kMinSize = 12;
constexpr double kShrinkStep = 0.97;
constexpr std::string_view kEllipsis = "\u2026";

// The page draws "system-bold-sans" in whatever bold sans the system has;
// its average advance, on the wide side, as a share of the size. Letters
// a card font lacks are counted as wide as this too.
constexpr double kSystemAdvance = 0.64;
constexpr double kMissingAdvance = 0.8;
constexpr double kMeasureSize = 1000;

// Reads the first code point of `s` at `i` and moves past it; a broken
// sequence counts as one character.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  char32_t cp = more == 3 ? b & 0x07 : more == 2 ? b & 0x0F : more == 1 ? b & 0x1F : b;
  for (; more > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; --more) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

// The advances of the built-in card fonts, at the weights the page draws
// them in. Faces are opened on first use and kept for the run; FreeType
// faces are not safe to share, so one lock guards them.
class Advances {
 public:
  static Advances& get() {
    static Advances a;
    return a;
  }

  // The width of `text` in ems; nothing for a family not built in.
  std::optional<double> ems(std::string_view family, std::string_view text) {
    std::lock_guard lock(mu_);
    auto it = faces_.find(family);
    if (it == faces_.end()) return std::nullopt;
    FT_Face face = it->second;
    double w = 0;
    for (std::size_t i = 0; i < text.size();) {
      const char32_t cp = nextCodePoint(text, i);
      const FT_UInt glyph = FT_Get_Char_Index(face, cp);
      if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING) != 0) {
        w += kMissingAdvance;
        continue;
      }
      w += static_cast<double>(face->glyph->advance.x) / 64 / kMeasureSize;
    }
    return w;
  }

 private:
  Advances() {
    if (FT_Init_FreeType(&lib_) != 0) return;
    auto fonts = Fonts({});
    if (!fonts) return;
    for (const Font& f : *fonts) {
      FT_Face face = nullptr;
      if (FT_New_Memory_Face(lib_, reinterpret_cast<const FT_Byte*>(f.bytes.data()),
                             static_cast<FT_Long>(f.bytes.size()), 0, &face) != 0) {
        continue;
      }
      if (f.variable) setWeight(face, f.family == "Baloo 2" ? 800 : 700);
      FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(kMeasureSize * 64), 72, 72);
      faces_.emplace(f.family, face);
    }
  }
  // Kept for the run: the faces read the built-in bytes, which live as long.
  ~Advances() = default;

  void setWeight(FT_Face face, double weight) {
    FT_MM_Var* mm = nullptr;
    if (FT_Get_MM_Var(face, &mm) != 0) return;
    std::vector<FT_Fixed> coords(mm->num_axis);
    for (FT_UInt a = 0; a < mm->num_axis; ++a) {
      coords[a] = mm->axis[a].def;
      if (mm->axis[a].tag == FT_MAKE_TAG('w', 'g', 'h', 't')) {
        coords[a] = std::clamp(static_cast<FT_Fixed>(weight * 65536), mm->axis[a].minimum, mm->axis[a].maximum);
      }
    }
    FT_Set_Var_Design_Coordinates(face, mm->num_axis, coords.data());
    FT_Done_MM_Var(lib_, mm);
  }

  std::mutex mu_;
  FT_Library lib_ = nullptr;
  std::map<std::string, FT_Face, std::less<>> faces_;
};

std::size_t codePoints(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Drops the last character (not a byte of one).
void dropLast(std::string& s) {
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty()) s.pop_back();
}

double outlineWidth(const Element& e) {
  if (e.style_params && e.style_params->outline_width > 0) return e.style_params->outline_width;
  if (auto it = Presets().find(e.style_preset); it != Presets().end()) return it->second.defaults.outline_width;
  return 0;
}

// The box of a rotated rectangle: the page turns an element about its
// origin (x, y), clockwise for a positive angle.
InkBox turned(const InkBox& b, double deg, double cx, double cy) {
  if (deg == 0) return b;
  const double a = deg * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (double px : {b.x, b.x + b.w}) {
    for (double py : {b.y, b.y + b.h}) {
      const double dx = px - cx, dy = py - cy;
      const double x = cx + dx * c - dy * s, y = cy + dx * s + dy * c;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

bool hasLabel(const Element& e) { return !e.label.empty() && e.label != "auto"; }

bool overlaps(const InkBox& a, const InkBox& b) {
  return a.x + a.w > b.x && b.x + b.w > a.x && a.y + a.h > b.y && b.y + b.h > a.y;
}

struct Room {
  double w = 0, h = 0;
  bool hasBox = false;
  InkBox box;  // the QSO box grown by the gap
};

bool insideCard(const InkBox& b, const Room& r) {
  return b.x >= kEdgeMargin - 1e-9 && b.y >= kEdgeMargin - 1e-9 && b.x + b.w <= r.w - kEdgeMargin + 1e-9 &&
         b.y + b.h <= r.h - kEdgeMargin + 1e-9;
}

bool fits(const Element& e, const Room& r) {
  InkBox b;
  if (!InkBoxOf(e, b)) return true;
  return insideCard(b, r) && !(r.hasBox && overlaps(b, r.box));
}

// Moves the element down or up into the card, and right when it starts left
// of it; what passes the right edge is shrunk instead, as moving it left
// would put it over whatever the design placed there.
void shiftIntoCard(Element& e, const Room& r) {
  InkBox b;
  if (!InkBoxOf(e, b)) return;
  if (b.y + b.h > r.h - kEdgeMargin) e.y -= b.y + b.h - (r.h - kEdgeMargin);
  InkBoxOf(e, b);
  if (b.y < kEdgeMargin) e.y += kEdgeMargin - b.y;
  if (b.x < kEdgeMargin) e.x += kEdgeMargin - b.x;
}

// An element whose start lies on the QSO box goes beside, below or above
// it, whichever first leaves room for half its width or its whole height.
void moveOffBox(Element& e, const Room& r) {
  InkBox b;
  if (!r.hasBox || !InkBoxOf(e, b) || !overlaps(b, r.box) || b.x < r.box.x) return;
  const double rightRoom = r.w - kEdgeMargin - (r.box.x + r.box.w);
  if (rightRoom >= 0.5 * b.w) {
    e.x += r.box.x + r.box.w - b.x;
  } else if (r.box.y + r.box.h + b.h <= r.h - kEdgeMargin) {
    e.y += r.box.y + r.box.h - b.y;
  } else if (r.box.y - b.h >= kEdgeMargin) {
    e.y -= b.y + b.h - r.box.y;
  } else {
    e.x += r.box.x + r.box.w - b.x;
  }
}

void fitElement(Element& e, const Room& r) {
  // An origin off the card is the designer's own doing (an element pushed
  // aside while editing); there is no room on the card to fit it to.
  if (!(e.x >= 0 && e.x <= r.w && e.y >= 0 && e.y <= r.h)) return;
  if (fits(e, r)) return;
  shiftIntoCard(e, r);
  moveOffBox(e, r);
  const double floor = std::max(kMinSize, std::min(e.size, kFloorShare * e.size));
  while (!fits(e, r) && e.size > floor) {
    e.size = std::max(floor, std::floor(e.size * kShrinkStep));
    shiftIntoCard(e, r);
  }
  std::string& text = e.type == "country" ? e.label : e.text;
  if (fits(e, r) || text.empty()) return;
  std::string kept = text;
  while (!kept.empty()) {
    dropLast(kept);
    while (!kept.empty() && kept.back() == ' ') kept.pop_back();
    text = kept + std::string(kEllipsis);
    if (fits(e, r)) return;
  }
  text = std::string(kEllipsis);
}

bool isGel(std::string_view preset) { return preset.starts_with("gel_"); }

// A gel text is drawn as a bitmap placed at the origin, the line inset by a
// padding that leaves room for its effects (0.35 sizes, more for the
// vintage kinds with their depth and slant) and its letters spaced apart.
// The ink reaches past the letters by their outline, halo and shadow.
InkBox gelInk(const Element& e) {
  const double s = e.size;
  const bool vintage = e.style_preset.ends_with("_grunge");
  const double pad = vintage ? (0.35 + 0.06 + 0.08) * s : 0.35 * s;
  const double spacing = (vintage ? 0.08 : 0.04) * s;
  const double effects = 0.12 * s;
  const double letters = EstimatedTextWidth(e.font, e.text, s) + spacing * static_cast<double>(codePoints(e.text));
  // Nothing is drawn outside the bitmap itself.
  const double x0 = e.x, y0 = e.y, x1 = e.x + letters + 2 * pad, y1 = e.y + 1.5 * s + pad;
  const double left = std::max(x0, e.x + pad - effects), top = std::max(y0, e.y + 0.5 * pad - 0.18 * s - effects);
  const double right = std::min(x1, e.x + pad + letters + effects);
  const double bottom = std::min(y1, e.y + 0.5 * pad + 1.07 * s + effects);
  return {left, top, right - left, bottom - top};
}

}  // namespace

double EstimatedTextWidth(std::string_view font, std::string_view text, double size) {
  if (auto ems = Advances::get().ems(font, text)) return *ems * size;
  const double share = font.empty() || font == "system-bold-sans" ? kSystemAdvance : kMissingAdvance;
  return share * size * static_cast<double>(codePoints(text));
}

bool InkBoxOf(const Element& e, InkBox& out) {
  if (e.hidden || e.size <= 0) return false;
  if (e.type == "country") {
    // The flag is 1.4 sizes high at 4:3, the label 16 px after it with a
    // 4 px outline.
    const double fh = 1.4 * e.size, fw = fh * 4 / 3;
    double w = fw;
    if (hasLabel(e)) w += 16 + EstimatedTextWidth("system-bold-sans", e.label, e.size) + 2;
    out = turned({e.x, e.y, w, fh}, e.rotate, e.x, e.y);
    return true;
  }
  if (!IsTextType(e.type) || e.text.empty()) return false;
  if (isGel(e.style_preset)) {
    out = turned(gelInk(e), e.rotate, e.x, e.y);
    return true;
  }
  // The line's top lies 0.18 sizes above the origin and its baseline one
  // size below that; descenders reach a quarter size further.
  const double pad = 0.5 * outlineWidth(e);
  const InkBox line{e.x - pad, e.y - 0.18 * e.size - pad, EstimatedTextWidth(e.font, e.text, e.size) + 2 * pad,
                    1.25 * e.size + 2 * pad};
  out = turned(line, e.rotate, e.x, e.y);
  return true;
}

void FitTexts(Template& t) {
  if (!t.elements || t.card.w <= 0 || t.card.h <= 0) return;
  Room r;
  r.w = static_cast<double>(t.card.w);
  r.h = static_cast<double>(t.card.h);
  if (t.qso_box && t.qso_box->enabled && t.qso_box->w > 0 && t.qso_box->h > 0) {
    const QSOBox& q = *t.qso_box;
    r.hasBox = true;
    r.box = {q.x - kBoxGap, q.y - kBoxGap, q.w + 2 * kBoxGap, q.h + 2 * kBoxGap};
  }
  for (Element& e : *t.elements) fitElement(e, r);
}

}  // namespace karvex::qslcard
