/*
 * Measures photos on a grid of cells and turns the measurements into three card templates. Propose
 * sorts the photos by score, takes the best as hero and calls buildTemplateBiased once per plan.
 * That function crops the hero, places the insert column, searches for a calm callsign zone beside
 * it, then fits text, QSO box and country around the rectangles already taken. Cell edges are
 * photo pixels until cellToCard maps them through the crop; the layout rectangles are card pixels.
 */
#include "qslcard/placement.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/unicase.h"
#include "qslcard/presets.h"

namespace karvex::qslcard {
namespace {

constexpr double kCardW = 1654;
constexpr double kCardH = 1063;
constexpr double kCardRatio = kCardW / kCardH;
// Serves AspectFit alone. The crop uses kCardRatio, about 1.55597 against 1.55556 here, so a photo
// of exactly the card's shape fits at about 0.9997.
constexpr double kIdealAspect = 14.0 / 9.0;
constexpr double kFullSizePixels = 1'646'400;
constexpr double kQuietDetail = 0.15;
constexpr int kSampleLong = 256;

// placeQSOBox tests overlaps with this size and buildTemplateBiased writes it into the template,
// so both must use the same pair.
constexpr double kBoxW = 760;
constexpr double kBoxH = 220;

// Truncates toward zero; a number that is not finite (the layout of a photo
// with a zero crop side divides by zero) gives 0 instead of undefined
// behaviour.
std::int64_t truncated(double v) {
  if (!std::isfinite(v)) return 0;
  // Casting a double outside the int64 range is undefined; the limit is 2^63, about 9.223e18, so
  // the cut comes slightly before it.
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

double rounded(double v) { return std::round(v); }  // halves away from zero; NaN stays NaN

bool overlaps(const PxRect& a, const PxRect& b) {
  return a.x + a.w > b.x && b.x + b.w > a.x && a.y + a.h > b.y && b.y + b.h > a.y;
}

// Neighbouring cells share an edge and column 32 lands exactly on W: for W = 3000 the edges run 0,
// 93, 187 and so on to 3000.
std::int64_t cellPx(const PhotoAnalysis& a, int c) { return static_cast<std::int64_t>(c) * a.W / kGridCols; }
std::int64_t cellPy(const PhotoAnalysis& a, int r) { return static_cast<std::int64_t>(r) * a.H / kGridRows; }

}  // namespace

std::pair<int, int> SampleGrid(std::int64_t w, std::int64_t h) {
  const std::int64_t m = std::max(w, h);
  // The scale is computed before the multiplication: for some sizes the
  // long side comes out one sample short (322 px gives 255).
  const double scale = m <= kSampleLong ? 1.0 : static_cast<double>(kSampleLong) / static_cast<double>(m);
  const int sw = std::max<int>(1, static_cast<int>(truncated(static_cast<double>(w) * scale)));
  // Truncation could lose the short side: 10000 x 10 gives 10 * 0.0256 = 0.256, so 0, and one row
  // is kept instead.
  const int sh = std::max<int>(1, static_cast<int>(truncated(static_cast<double>(h) * scale)));
  return {sw, sh};
}

PhotoAnalysis AnalyzeImage(const ImageView& img, const std::string& path) {
  PhotoAnalysis out;
  out.Path = path;
  const std::int64_t w = static_cast<std::int64_t>(img.MaxX()) - img.MinX();
  const std::int64_t h = static_cast<std::int64_t>(img.MaxY()) - img.MinY();
  out.W = w;
  out.H = h;
  if (w <= 0 || h <= 0) return out;
  const auto [sw, sh] = SampleGrid(w, h);

  std::vector<double> luma(static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh));
  double warmth = 0;
  for (int y = 0; y < sh; ++y) {
    // y < sh keeps y * h / sh below h, so the read stays inside the exclusive bounds; the 64-bit
    // product cannot overflow for int-sized images.
    const int py = img.MinY() + static_cast<int>(static_cast<std::int64_t>(y) * h / sh);
    for (int x = 0; x < sw; ++x) {
      const int px = img.MinX() + static_cast<int>(static_cast<std::int64_t>(x) * w / sw);
      const RGBA16 p = img.At(px, py);
      const double R = p.r / 65535.0, G = p.g / 65535.0, B = p.b / 65535.0;
      luma[static_cast<std::size_t>(y) * sw + x] = 0.2126 * R + 0.7152 * G + 0.0722 * B;
      warmth += R - B;
    }
  }
  auto L = [&](int x, int y) { return luma[static_cast<std::size_t>(y) * sw + x]; };

  int quiet = 0;
  double lumaTotal = 0;
  for (int r = 0; r < kGridRows; ++r) {
    for (int c = 0; c < kGridCols; ++c) {
      double lumaSum = 0, diffSum = 0;
      long samples = 0, pairs = 0;
      // With fewer than 20 sample rows or 32 sample columns some cells get no sample. They keep
      // Detail 0 and Luma 0, count as quiet and pull AvgLuma down.
      for (int y = r * sh / kGridRows; y < (r + 1) * sh / kGridRows; ++y) {
        for (int x = c * sw / kGridCols; x < (c + 1) * sw / kGridCols; ++x) {
          lumaSum += L(x, y);
          ++samples;
          // The right and lower neighbours may belong to the next cell, so an edge on a cell
          // border counts for the cell left of it or above it.
          if (x + 1 < sw) {
            diffSum += std::fabs(L(x + 1, y) - L(x, y));
            ++pairs;
          }
          if (y + 1 < sh) {
            diffSum += std::fabs(L(x, y + 1) - L(x, y));
            ++pairs;
          }
        }
      }
      Cell& cell = out.Cells[r][c];
      // A mean step of 0.125 between neighbours already gives the maximum of 1, and a cell is
      // quiet below a mean step of 0.01875.
      cell.Detail = pairs > 0 ? std::min(1.0, 8 * (diffSum / static_cast<double>(pairs))) : 0;
      cell.Luma = samples > 0 ? lumaSum / static_cast<double>(samples) : 0;
      if (cell.Detail < kQuietDetail) ++quiet;
      lumaTotal += cell.Luma;
    }
  }
  constexpr double cells = kGridRows * kGridCols;
  out.Quietness = quiet / cells;
  out.AvgLuma = lumaTotal / cells;
  out.Warmth = warmth / (static_cast<double>(sw) * static_cast<double>(sh));
  const double aspect = static_cast<double>(w) / static_cast<double>(h);
  out.AspectFit = std::min(aspect, kIdealAspect) / std::max(aspect, kIdealAspect);
  const double sizeFactor = std::min(1.0, static_cast<double>(w) * static_cast<double>(h) / kFullSizePixels);
  // Calmness moves the score between 0.2 and 1 times size and shape: a 3000 x 2000 photo without a
  // quiet cell still gets 0.2 * 0.964 = 0.193, so busy photos can still be ranked.
  out.Score = (0.8 * out.Quietness + 0.2) * (sizeFactor * out.AspectFit);
  return out;
}

// Tries each band of rows [r0, r1) of at least minHeight and looks in it for runs of columns that
// are calm over the whole band. The predicate is asked about the same cell many times, so it
// should be cheap and give stable answers.
GridRect maximalQuietRect(const std::function<bool(int row, int col)>& calm, int minWidth, int minHeight) {
  GridRect best;
  for (int r0 = 0; r0 < kGridRows; ++r0) {
    for (int r1 = r0 + 1; r1 <= kGridRows; ++r1) {
      if (r1 - r0 < minHeight) continue;
      int run = 0;
      // The extra position c == kGridCols counts as not calm, without asking the predicate, and so
      // closes a run that reaches the last column.
      for (int c = 0; c <= kGridCols; ++c) {
        bool columnCalm = c < kGridCols;
        for (int r = r0; columnCalm && r < r1; ++r) columnCalm = calm(r, c);
        if (columnCalm) {
          ++run;
          continue;
        }
        if (run >= minWidth) {
          const double centre = (r0 + r1) / 2.0;
          // Bands centred in the top or bottom third of the 20 rows get a bonus: rows 0 to 7 at
          // full width have centre 4 and score 1.25 * 32 * 8 = 320, while the whole grid has
          // centre 10 and scores 640.
          const double weight = centre < 20.0 / 3 || centre > 40.0 / 3 ? 1.25 : 1.0;
          const double value = weight * run * (r1 - r0);
          // Strictly greater, so on equal values the first one found stays: lowest r0, then lowest
          // r1, then leftmost run.
          if (value > best.value) best = GridRect{r0, c - run, r1, c, false, value};
        }
        run = 0;
      }
    }
  }
  best.found = best.value > 0;
  if (!best.found) best = GridRect{};
  return best;
}

// ---- Layout rules.

double clamp(double v, double lo, double hi) {
  // An empty range gives lo. A NaN v passes through std::min as hi, so 0 / 0 in cellToCard ends on
  // the far card edge instead of spreading.
  if (lo > hi) return lo;
  return std::max(lo, std::min(hi, v));
}

std::pair<double, double> detailCentroid(const PhotoAnalysis& a) {
  double d = 0, sx = 0, sy = 0;
  for (int r = 0; r < kGridRows; ++r) {
    for (int c = 0; c < kGridCols; ++c) {
      const double v = a.Cells[r][c].Detail;
      d += v;
      sx += (c + 0.5) * v;
      sy += (r + 0.5) * v;
    }
  }
  // A wholly flat photo has no weight to divide by; the middle keeps the crop centred.
  if (d == 0) return {0.5, 0.5};
  return {sx / kGridCols / d, sy / kGridRows / d};
}

// Keeps the full height of a photo wider than the card, otherwise the full width, and slides the
// window towards the detail centroid without leaving the photo. For 3000 x 2000 with the centroid
// at 0.674 of the height, the window is 1928.06 high, wants y = 383 and is held at 2000 - 1928.06,
// so 71.
PhotoCrop cropForCard(const PhotoAnalysis& hero) {
  const double W = static_cast<double>(hero.W), H = static_cast<double>(hero.H);
  const auto [fx, fy] = detailCentroid(hero);
  if (W / H > kCardRatio) {
    const double cw = kCardRatio * H;
    const double x = clamp(fx * W - 0.5 * cw, 0, W - cw);
    return {truncated(x), 0, truncated(cw), hero.H};
  }
  const double ch = W / kCardRatio;
  const double y = clamp(fy * H - 0.5 * ch, 0, H - ch);
  return {0, truncated(y), hero.W, truncated(ch)};
}

// Cells outside the crop are squeezed onto the card's edge with zero width or height, which
// regionMean uses to skip them.
PxRect cellToCard(const PhotoAnalysis& a, const PhotoCrop& crop, int r0, int r1, int c0, int c1) {
  auto toX = [&](int c) {
    return clamp(static_cast<double>(cellPx(a, c) - crop.x) * kCardW / static_cast<double>(crop.w), 0, kCardW);
  };
  auto toY = [&](int r) {
    return clamp(static_cast<double>(cellPy(a, r) - crop.y) * kCardH / static_cast<double>(crop.h), 0, kCardH);
  };
  const double X0 = toX(c0), X1 = toX(c1), Y0 = toY(r0), Y1 = toY(r1);
  return {X0, Y0, X1 - X0, Y1 - Y0};
}

bool cellCenterIn(const PhotoAnalysis& a, const PhotoCrop& crop, int r, int c, const PxRect& rect) {
  const PxRect cell = cellToCard(a, crop, r, r + 1, c, c + 1);
  const double x = cell.x + 0.5 * cell.w, y = cell.y + 0.5 * cell.h;
  return x >= rect.x && x <= rect.x + rect.w && y >= rect.y && y <= rect.y + rect.h;
}

std::pair<PxRect, bool> callsignZone(const PhotoAnalysis& a, const PhotoCrop& crop, int bias, const PxRect& avoid) {
  // Which cells may hold the callsign at all (inside the crop, away from the
  // insert column) does not change between tries: worked out once, so each
  // rectangle search asks a table.
  std::array<std::array<bool, kGridCols>, kGridRows> usable{};
  for (int r = 0; r < kGridRows; ++r) {
    for (int c = 0; c < kGridCols; ++c) {
      // The cell must lie whole inside the crop: with the crop starting at y = 71 in a photo 2000
      // high, row 0 (0 to 100) drops out and row 1 stays.
      usable[r][c] = crop.x <= cellPx(a, c) && cellPx(a, c + 1) <= crop.x + crop.w && crop.y <= cellPy(a, r) &&
                     cellPy(a, r + 1) <= crop.y + crop.h && !(avoid.w > 0 && cellCenterIn(a, crop, r, c, avoid));
    }
  }
  std::vector<int> biases = {bias};
  // The wanted half outranks calmness: both thresholds are tried there first, and the whole height
  // is searched only when neither gives a rectangle.
  if (bias != 0) biases.push_back(0);
  for (int b : biases) {
    for (double threshold : {0.2, 0.3}) {
      std::array<std::array<bool, kGridCols>, kGridRows> calm{};
      for (int r = 0; r < kGridRows; ++r) {
        // Bias 1 allows the upper ten rows, bias 2 the lower ten, and other values the whole
        // height.
        const bool rowAllowed = b == 1 ? r <= 9 : b == 2 ? r >= 10 : true;
        for (int c = 0; c < kGridCols; ++c) {
          calm[r][c] = rowAllowed && usable[r][c] && a.Cells[r][c].Detail < threshold;
        }
      }
      const GridRect g = maximalQuietRect([&calm](int r, int c) { return calm[r][c]; }, 18, 5);
      if (g.found) return {cellToCard(a, crop, g.top, g.bottom, g.left, g.right), true};
    }
  }
  return {PxRect{}, false};
}

PxRect fallbackZone(int bias, const PxRect& column) {
  const double h = 0.26 * kCardH;
  const double y = bias == 2 ? 0.62 * kCardH : 0.06 * kCardH;
  const double margin = 0.05 * kCardW;
  double x = margin, w = 0.9 * kCardW;
  if (column.w > 0) {
    if (column.x > kCardW / 2) {
      w = column.x - 40 - margin;
    } else {
      x = column.x + column.w + 40;
      w = 1614 - x;
    }
  }
  // A column that leaves less than 578.9 px is ignored and the band takes the full width again.
  if (w < 0.35 * kCardW) {
    x = margin;
    w = 0.9 * kCardW;
  }
  return {x, y, w, h};
}

namespace {

// Averages value over the visible cells whose centre lies in rect, edges included; none is the
// answer when no cell qualifies, which avoids dividing by zero.
template <class F>
double regionMean(const PhotoAnalysis& a, const PhotoCrop& crop, const PxRect& rect, double none, F value) {
  double sum = 0;
  int n = 0;
  for (int r = 0; r < kGridRows; ++r) {
    for (int c = 0; c < kGridCols; ++c) {
      const PxRect cell = cellToCard(a, crop, r, r + 1, c, c + 1);
      if (!(cell.w > 0 && cell.h > 0)) continue;
      const double x = cell.x + 0.5 * cell.w, y = cell.y + 0.5 * cell.h;
      if (x >= rect.x && x <= rect.x + rect.w && y >= rect.y && y <= rect.y + rect.h) {
        sum += value(a.Cells[r][c]);
        ++n;
      }
    }
  }
  return n > 0 ? sum / n : none;
}

}  // namespace

double regionLuma(const PhotoAnalysis& a, const PhotoCrop& crop, const PxRect& rect) {
  return regionMean(a, crop, rect, a.AvgLuma, [](const Cell& c) { return c.Luma; });
}

double regionDetail(const PhotoAnalysis& a, const PhotoCrop& crop, const PxRect& rect) {
  // A region without a measurable cell counts as the busiest possible, so quietestCorner prefers a
  // corner it can measure.
  return regionMean(a, crop, rect, 1, [](const Cell& c) { return c.Detail; });
}

std::pair<std::vector<Element>, PxRect> placeInserts(const std::vector<PhotoAnalysis>& inserts,
                                                     const PhotoAnalysis& hero) {
  const std::size_t n = std::min<std::size_t>(inserts.size(), 4);
  double a = 0;
  for (std::size_t i = 0; i < n; ++i) a += static_cast<double>(inserts[i].H) / static_cast<double>(inserts[i].W);
  // Chooses the width at which the stack, with 20 px gaps, fills the 923 px between the 70 px
  // margins. Four 3:2 photos have a = 2.667, so (923 - 60) / 2.667 = 323.625; a single one would
  // get 1384 and is held at 400.
  const double cw = a > 0 ? clamp((923 - (static_cast<double>(n) - 1) * 20) / a, 240, 400) : 400;
  double left = 0, right = 0;
  for (int r = 0; r < kGridRows; ++r) {
    for (int c = 0; c < kGridCols; ++c) (c < 16 ? left : right) += hero.Cells[r][c].Detail;
  }
  // The column covers the half with less detail; a tie goes to the right.
  const double x = right > left ? 70 : kCardW - cw - 70;
  std::vector<Element> out;
  double y = 70;
  for (std::size_t i = 0; i < n; ++i) {
    const double hi = static_cast<double>(inserts[i].H) * cw / static_cast<double>(inserts[i].W);
    // The lower width limit of 240 can make a stack too tall. The first insert that would pass the
    // bottom margin ends the column, later ones included.
    if (y + hi > 993) break;
    Element e;
    e.type = "insert";
    e.photo = inserts[i].Path;
    e.x = rounded(x);
    e.y = rounded(y);
    e.w = cw;
    e.rotate = i % 2 == 0 ? -1.5 : 1.2;
    e.border_px = 14;
    e.shadow = true;
    out.push_back(std::move(e));
    y += hi + 20;
  }
  // The column is reported at full card height with 10 px to each side, even when no insert
  // fitted, so the callers keep text off the whole strip.
  return {std::move(out), PxRect{x - 10, 0, cw + 20, kCardH}};
}

// Starts at the bottom left, (64, 733), moves to the top when the zone's centre is below 531, and
// goes to x = 830 at the first overlap.
std::pair<double, double> placeQSOBox(const std::vector<PxRect>& occupied, const PxRect& zone) {
  PxRect box{64, kCardH - kBoxH - 110, kBoxW, kBoxH};
  if (zone.y + 0.5 * zone.h > 531) box.y = 90;
  for (const PxRect& o : occupied) {
    if (overlaps(box, o)) {
      box.x = kCardW - kBoxW - 64;
      break;
    }
  }
  return {box.x, box.y};
}

std::pair<double, double> quietestCorner(const PhotoAnalysis& a, const PhotoCrop& crop,
                                         const std::vector<PxRect>& occupied) {
  const PxRect candidates[] = {{64, 939, 320, 60}, {1270, 939, 320, 60}, {64, 64, 320, 60}, {1270, 64, 320, 60}};
  const PxRect* best = nullptr;
  double bestDetail = 0;
  for (const PxRect& cand : candidates) {
    bool free = true;
    for (const PxRect& o : occupied) free = free && !overlaps(cand, o);
    if (!free) continue;
    const double d = regionDetail(a, crop, cand);
    // Strictly less, so a tie keeps the earlier candidate: bottom left, bottom right, top left,
    // top right. With no free corner the result is the bottom left.
    if (!best || d < bestDetail) {
      best = &cand;
      bestDetail = d;
    }
  }
  return best ? std::pair{best->x, best->y} : std::pair{64.0, 939.0};
}

namespace {

// Estimated width of a character as a share of the font size; buildTemplateBiased sizes and
// centres the callsign with it.
double widthFactor(const std::string& font) {
  if (font == "Rye" || font == "Alfa Slab One") return 0.82;
  if (font == "Oswald") return 0.55;
  return 0.72;
}

Element textElement(std::string type, std::string text, std::string font, double size, std::string preset) {
  Element e;
  e.type = std::move(type);
  e.text = std::move(text);
  e.font = std::move(font);
  e.size = size;
  e.style_preset = std::move(preset);
  return e;
}

StyleParams outlined(std::string color, double width) {
  StyleParams p;
  p.outline_color = std::move(color);
  p.outline_width = width;
  return p;
}

}  // namespace

Template buildTemplateBiased(const std::string& layout, const std::string& preset, const std::string& font, int bias,
                             const PhotoAnalysis& hero, const std::vector<PhotoAnalysis>& inserts,
                             const ProfileInfo& profile) {
  Template t;
  t.schema = 1;
  t.card = {1654, 1063, 300, 35};
  t.hero.photo = hero.Path;
  const PhotoCrop crop = cropForCard(hero);
  t.hero.crop = {crop.x, crop.y, crop.w, crop.h};
  t.elements = std::vector<Element>{};
  std::vector<Element>& els = *t.elements;

  std::vector<Element> insertElements;
  PxRect R{};
  const bool withInserts = layout != "full_bleed" && !inserts.empty();
  if (withInserts) std::tie(insertElements, R) = placeInserts(inserts, hero);
  // The callsign search stays a further 24 px away from the column. With no column R.w is 0, which
  // callsignZone reads as nothing to avoid.
  const PxRect A = R.w > 0 ? PxRect{R.x - 24, R.y - 24, R.w + 48, R.h + 48} : R;

  auto [Z, found] = callsignZone(hero, crop, bias, A);
  // Without a calm zone the scrim tints the hero, and the fallback band takes R unpadded because
  // it adds its own distance.
  if (!found) {
    t.hero.scrim = Scrim{true, "#0b1a2e", 0.25};
    Z = fallbackZone(bias, R);
  }
  const double lambda = regionLuma(hero, crop, Z);

  StyleParams style;
  if (auto it = Presets().find(preset); it != Presets().end()) style = it->second.defaults;
  if (preset == "gel_gold" && hero.Warmth > 0.08) style.gradient = {"#FFD83A", "#FFB000", "#E07E00"};
  if (style.halo) {
    if (lambda > 0.55) {
      style.outline_color = "#2a3f5c";
      style.halo->opacity = 0.25;
    } else {
      style.outline_color = "#1d2e44";
      style.halo->opacity = 0.6;
      style.halo->blur = 8;
    }
  }

  const double f = widthFactor(font);
  const double n = static_cast<double>(profile.callsign.size());
  // The smaller of the width and height limits wins. Six characters at 0.82 in a 1488.6 x 276.38
  // zone allow 272.3 by width and 262.6 by height. Counting at least three characters keeps very
  // short callsigns from growing further.
  const double s = std::min(0.9 * Z.w / (std::max(n, 3.0) * f), 0.95 * Z.h);
  const double tw = f * s * n;
  const double x0 = Z.x + 0.5 * (Z.w - tw);
  const double y0 = Z.y + 0.3 * (Z.h - s);
  Element call = textElement("callsign", "{profile.callsign}", font, rounded(s), preset);
  call.x = rounded(clamp(x0, 40, 1574));
  call.y = rounded(clamp(y0, 30, kCardH - s - 30));
  call.style_params = style;
  els.push_back(std::move(call));

  if (!profile.operator_name.empty() && ToLowerUnicode(profile.operator_name) != ToLowerUnicode(profile.callsign)) {
    const double o = rounded(0.42 * s);
    double ox = x0 + tw - 0.12 * s, oy = y0 + 0.6 * s;
    const double m = static_cast<double>(profile.operator_name.size());
    // The name normally hangs from the callsign's lower right end. If its estimated width would
    // run into the insert column, it moves below the callsign's left end.
    if (R.w > 0 && ox + 0.42 * m * o > R.x) {
      ox = x0 + 0.12 * s;
      oy = y0 + 1.05 * s;
    }
    Element op = textElement("operator", "{profile.operator_name}", "Great Vibes", o, "script_white");
    op.x = rounded(clamp(ox, 40, 1434));
    op.y = rounded(clamp(oy, 30, kCardH - o - 30));
    op.rotate = -7;
    op.style_params = outlined("#22364e", 2);
    els.push_back(std::move(op));
  }

  double iy = y0 + 1.45 * s;
  // Info lines go below the callsign unless that is too low on the card, as with y0 = 663 and s =
  // 262.6, which gives 1044; then they go 60 px above it. The station line follows on the side
  // away from the callsign.
  if (iy > 943) iy = y0 - 60;
  Element zones = textElement("info_line",
                              "CQ Zone {profile.cq_zone} \u00b7 ITU Zone {profile.itu_zone} \u00b7 Loc. {profile.grid}",
                              "system-bold-sans", 29, "outlined_white");
  zones.x = rounded(clamp(Z.x, 40, 954));
  zones.y = rounded(clamp(iy, 30, 993));
  zones.style_params = outlined("#22364e", 5);
  els.push_back(std::move(zones));

  std::string stationText = "Rig {qso.my_rig} \u00b7 Ant {qso.my_antenna}";
  bool stationHidden = false;
  if (!profile.rig.empty() && profile.antenna.empty()) {
    stationText = "Rig {qso.my_rig}";
  } else if (profile.rig.empty() && !profile.antenna.empty()) {
    stationText = "Ant {qso.my_antenna}";
  } else if (profile.rig.empty() && profile.antenna.empty()) {
    stationHidden = true;
  }
  Element station = textElement("info_line", stationText, "system-bold-sans", 26, "outlined_white");
  station.x = rounded(clamp(Z.x, 40, 954));
  station.y = rounded(clamp(y0 > iy ? iy - 40 : iy + 40, 30, 1003));
  station.hidden = stationHidden;
  station.style_params = outlined("#22364e", 5);
  els.push_back(std::move(station));

  for (auto& e : insertElements) els.push_back(std::move(e));

  // Each placement adds its rectangle before the next search, so the country must come after the
  // QSO box to keep clear of it.
  std::vector<PxRect> occupied = {Z};
  if (withInserts) occupied.push_back(R);
  const auto [bx, by] = placeQSOBox(occupied, Z);
  occupied.push_back(PxRect{bx, by, kBoxW, kBoxH});
  QSOBox box;
  box.enabled = true;
  box.x = bx;
  box.y = by;
  box.w = kBoxW;
  box.h = kBoxH;
  box.bg = "#ffffff";
  box.bg_opacity = 0.88;
  box.radius = 12;
  box.title = "Confirming QSO with {qso.callsign}";
  box.fields = std::vector<std::string>{"qso_date", "time_on", "band", "mode", "rst_sent"};
  box.footer = "{qso.qsl_msg}";
  t.qso_box = std::move(box);

  const auto [cx, cy] = quietestCorner(hero, crop, occupied);
  Element country;
  country.type = "country";
  country.x = rounded(cx);
  country.y = rounded(cy);
  country.size = 30;
  country.flag = "auto";
  country.label = "auto";
  els.push_back(std::move(country));
  return t;
}

Result<std::vector<Template>> HeuristicEngine::Propose(const std::vector<PhotoAnalysis>& photos,
                                                       const ProfileInfo& profile) const {
  if (photos.empty()) return Fail("no photos to lay out");
  if (profile.callsign.empty()) return Fail("active profile has no callsign — set one before generating designs");
  std::vector<PhotoAnalysis> sorted = photos;
  // A stable sort keeps the caller's order among equal scores, so the choice of hero is
  // repeatable.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const PhotoAnalysis& a, const PhotoAnalysis& b) { return a.Score > b.Score; });
  const PhotoAnalysis& hero = sorted.front();
  const std::vector<PhotoAnalysis> inserts(sorted.begin() + 1, sorted.begin() + std::min<std::size_t>(sorted.size(), 5));
  const std::string side = inserts.empty() ? "full_bleed" : "side_column";
  struct Plan {
    std::string layout, preset, font;
    int bias;
  } plans[] = {
      {side, "gel_gold", "Baloo 2", 1},
      {"full_bleed", "gel_gold_grunge", "Alfa Slab One", 2},
      {side, "gel_silver", "Archivo Black", 0},
  };
  std::vector<Template> out;
  for (int k = 1; k <= 3; ++k) {
    const Plan& p = plans[k - 1];
    Template t = buildTemplateBiased(p.layout, p.preset, p.font, p.bias, hero, inserts, profile);
    // Looks at the elements rather than the plan, because placeInserts may leave out every insert
    // that is too tall.
    const bool hasInsert = std::any_of(t.elements->begin(), t.elements->end(),
                                       [](const Element& e) { return e.type == "insert"; });
    t.name = fmt::format("{} \u2014 {} {}", profile.callsign, hasInsert ? "with inserts" : "full bleed", k);
    // One invalid template fails the whole call; the proposals already built are dropped.
    if (auto v = Validate(t); !v) return FailWrap(fmt::format("proposal {} invalid", k), v.error());
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace karvex::qslcard
