// Card designs proposed from the operator's photos. Each photo is measured
// once on a 20 × 32 grid of cells (how busy, how bright, how warm, how well
// its shape suits the card); the proposal engine then lays out three cards
// from those measurements alone: the hero cropped around its detail, the
// callsign in a calm region, a column of inserts on the calmer side, the
// QSO box and the country where they fit.
//
// Everything here is deterministic: the same photo gives the same analysis
// bit for bit, and the same analyses the same three templates.
//
// Thread rules: no state; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "qslcard/profile_info.h"
#include "qslcard/template.h"

namespace karvex::qslcard {

inline constexpr int kGridRows = 20;
inline constexpr int kGridCols = 32;

struct Cell {
  double Detail = 0;  // 0 flat, 1 very busy
  double Luma = 0;    // mean brightness, 0 to 1
};

struct PhotoAnalysis {
  std::string Path;
  std::int64_t W = 0;  // full-resolution size
  std::int64_t H = 0;
  std::array<std::array<Cell, kGridCols>, kGridRows> Cells{};  // [row][column], row 0 at the top
  double Quietness = 0;
  double AspectFit = 0;
  double AvgLuma = 0;
  double Warmth = 0;
  double Score = 0;
};

// A pixel as 16-bit components, alpha-premultiplied.
struct RGBA16 {
  std::uint16_t r = 0, g = 0, b = 0, a = 0;
};

// A decoded image as the analysis reads it: its bounds (maximum exclusive)
// and any pixel inside them.
class ImageView {
 public:
  virtual ~ImageView() = default;
  virtual int MinX() const = 0;
  virtual int MinY() const = 0;
  virtual int MaxX() const = 0;
  virtual int MaxY() const = 0;
  virtual RGBA16 At(int x, int y) const = 0;
};

// The photo's size is checked before its pixels are decoded: a file that
// declares more pixels than this fails instead of taking the memory.
inline constexpr std::int64_t kMaxPhotoPixels = 100'000'000;

// AnalyzePhoto decodes a JPEG or PNG (recognised by content) and analyses
// it. Only the rows and columns the analysis samples are kept, so memory
// does not grow with the photo. Errors: "open photo: …", "decode photo
// <path>: …" ("image: unknown format" for any other content).
Result<PhotoAnalysis> AnalyzePhoto(const std::string& path);

// AnalyzeImage measures a decoded image; it cannot fail.
PhotoAnalysis AnalyzeImage(const ImageView& img, const std::string& path);

// The sample grid of an image of w × h pixels: at most 256 on the long side.
std::pair<int, int> SampleGrid(std::int64_t w, std::int64_t h);

// maximalQuietRect finds the best calm rectangle of the grid: rows top to
// bottom (exclusive), columns left to right (exclusive).
struct GridRect {
  int top = 0, left = 0, bottom = 0, right = 0;
  bool found = false;
  double value = 0;
};
GridRect maximalQuietRect(const std::function<bool(int row, int col)>& calm, int minWidth, int minHeight);

// ---- Proposals.

struct PxRect {
  double x = 0, y = 0, w = 0, h = 0;
};

struct PhotoCrop {
  std::int64_t x = 0, y = 0, w = 0, h = 0;
};

class HeuristicEngine {
 public:
  // Propose lays out three cards. Errors: "no photos to lay out", "active
  // profile has no callsign — set one before generating designs",
  // "proposal <k> invalid: …".
  Result<std::vector<Template>> Propose(const std::vector<PhotoAnalysis>& photos, const ProfileInfo& profile) const;
};

// The layout rules, each a pure function.
Template buildTemplateBiased(const std::string& layout, const std::string& preset, const std::string& font, int bias,
                             const PhotoAnalysis& hero, const std::vector<PhotoAnalysis>& inserts,
                             const ProfileInfo& profile);
double clamp(double v, double lo, double hi);
std::pair<double, double> detailCentroid(const PhotoAnalysis& a);
PhotoCrop cropForCard(const PhotoAnalysis& hero);
PxRect cellToCard(const PhotoAnalysis& a, const PhotoCrop& crop, int r0, int r1, int c0, int c1);
bool cellCenterIn(const PhotoAnalysis& a, const PhotoCrop& crop, int r, int c, const PxRect& rect);
// nothing found: found false
std::pair<PxRect, bool> callsignZone(const PhotoAnalysis& a, const PhotoCrop& crop, int bias, const PxRect& avoid);
PxRect fallbackZone(int bias, const PxRect& column);
double regionLuma(const PhotoAnalysis& a, const PhotoCrop& crop, const PxRect& rect);
double regionDetail(const PhotoAnalysis& a, const PhotoCrop& crop, const PxRect& rect);
std::pair<std::vector<Element>, PxRect> placeInserts(const std::vector<PhotoAnalysis>& inserts, const PhotoAnalysis& hero);
std::pair<double, double> placeQSOBox(const std::vector<PxRect>& occupied, const PxRect& zone);
std::pair<double, double> quietestCorner(const PhotoAnalysis& a, const PhotoCrop& crop,
                                         const std::vector<PxRect>& occupied);

}  // namespace karvex::qslcard
