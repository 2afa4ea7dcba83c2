#include "qslcard/fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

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

// Average advance of a character as a share of the size, taken from the
// wider letters of each family as the page draws it (weights included).
double advanceShare(std::string_view font) {
  if (font == "Rye") return 0.95;
  if (font == "Alfa Slab One") return 0.92;
  if (font == "Archivo Black") return 0.86;
  if (font == "Baloo 2" || font == "Lilita One") return 0.75;
  if (font == "Oswald") return 0.56;
  if (font == "Great Vibes" || font == "Allura") return 0.55;
  if (font.empty() || font == "system-bold-sans") return 0.64;
  return 0.8;  // a family the table does not know: on the wide side
}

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

}  // namespace

double EstimatedTextWidth(std::string_view font, std::string_view text, double size) {
  return advanceShare(font) * size * static_cast<double>(codePoints(text));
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
