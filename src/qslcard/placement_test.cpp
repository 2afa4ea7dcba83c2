// Photo analysis and the proposal engine: images made by the test, and
// hand-built analyses for the layout rules.
#include "qslcard/placement.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "qslcard/presets.h"

namespace karvex::qslcard {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ---- Images made by the test.

class FnImage : public ImageView {
 public:
  // Bounds start at 0, and each pixel is computed on demand, so a 3000 x 2000 test image needs no
  // pixel memory.
  FnImage(int w, int h, std::function<RGBA16(int, int)> fn) : w_(w), h_(h), fn_(std::move(fn)) {}
  int MinX() const override { return 0; }
  int MinY() const override { return 0; }
  int MaxX() const override { return w_; }
  int MaxY() const override { return h_; }
  RGBA16 At(int x, int y) const override { return fn_(x, y); }

 private:
  int w_, h_;
  std::function<RGBA16(int, int)> fn_;
};

// Equal components make luma equal v / 65535 up to rounding, and warmth exactly 0.
RGBA16 grey(std::uint16_t v) { return {v, v, v, 0xffff}; }

// Black or white by a hash of the position: every cell is busy.
RGBA16 noise(int x, int y) {
  // Unsigned arithmetic wraps by definition, so the pattern is the same on each run and platform.
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return grey(h & 1 ? 0xffff : 0);
}

struct Folder {
  fs::path root;
  Folder() {
    // mkdtemp writes the generated name over the X characters, so the template has to be a
    // writable array and not a string literal.
    char tmpl[] = "/tmp/karvex-qslphotos-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  // Runs also when an ASSERT leaves the test early, so files do not pile up in the temporary
  // directory.
  ~Folder() { fs::remove_all(root); }
  std::string path(const std::string& name) const { return (root / name).string(); }
};

// 8-bit RGB or 16-bit grey PNG through libpng's simple writer.
void writePNG(const std::string& path, int w, int h, bool wide, const std::function<std::uint16_t(int, int)>& v) {
  // v delivers 16-bit values in both modes: the wide image stores them whole, the RGB image stores
  // the high byte in all three channels. ASSERT needs a function returning void, and on failure it
  // leaves only this helper, not the calling test.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = wide ? PNG_FORMAT_LINEAR_Y : PNG_FORMAT_RGB;
  if (wide) {
    std::vector<png_uint_16> px(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px[static_cast<std::size_t>(y) * w + x] = v(x, y);
    // The first 0 tells libpng not to convert to 8 bits, which the 16-bit test depends on; the
    // second is a row stride of 0, meaning tightly packed rows.
    ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr)) << img.message;
  } else {
    std::vector<png_byte> px(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) px[(static_cast<std::size_t>(y) * w + x) * 3 + k] = static_cast<png_byte>(v(x, y) >> 8);
    ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr)) << img.message;
  }
}

std::string jpegBytes(int w, int h, const std::function<std::uint8_t(int, int)>& v) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output with malloc and may replace it as it grows. buf and size are
  // final only after jpeg_finish_compress, and the caller owns the buffer, hence the free at the
  // end.
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(w) * 3);
  // jpeg_write_scanlines advances next_scanline, which is both the loop counter and the y passed
  // to v.
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w; ++x) row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = v(x, static_cast<int>(c.next_scanline));
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  std::free(buf);
  return out;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, before a
// test opens the file.
void writeBytes(const std::string& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A PNG of a few bytes that declares a size and holds no pixels.
std::string pngHeaderOnly(std::uint32_t w, std::uint32_t h) {
  // The chunk type is part of this string because a PNG checksum covers type and data, but not the
  // length.
  std::string ihdr = "IHDR";
  auto be = [](std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
  };
  be(ihdr, w);
  be(ihdr, h);
  // Depth 8, colour type RGB, then the default compression, filter and no interlace. The explicit
  // length keeps the zero bytes, which would otherwise end the string.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  // The length field counts the data alone: 4 + 4 bytes of size and the 5 bytes above.
  be(out, 13);
  out += ihdr;
  be(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), ihdr.size())));
  // An empty data chunk, where the reader stops looking at the header.
  be(out, 0);
  out += "IDAT";
  be(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4)));
  return out;
}

// ---- Analysis.

constexpr double kEps = 5e-7;

// Restates the engine's size rule, so that the Score checks do not depend on a value read back
// from the analysis.
double sizeFactor(double w, double h) { return std::min(1.0, w * h / 1646400); }

TEST(PhotoAnalysis, SizesAndShapes) {
  struct Case {
    int w, h;
    int sw, sh;
    double aspectFit, sizeFactor;
  } cases[] = {
      {3000, 2000, 256, 170, 0.964286, 1},       {1000, 1000, 256, 256, 0.642857, 0.607386},
      {1920, 1080, 256, 144, 0.875, 1},          {640, 480, 256, 192, 0.857143, 0.186589},
      {200, 100, 200, 100, 0.777778, 0.012148},  {322, 100, 255, 79, 0.483092, 0.019558},
      {1, 1, 1, 1, 0.642857, 0.000000607},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SampleGrid(c.w, c.h), (std::pair<int, int>{c.sw, c.sh})) << c.w << "x" << c.h;
    const PhotoAnalysis a = AnalyzeImage(FnImage(c.w, c.h, [](int, int) { return grey(0x8000); }), "p.jpg");
    EXPECT_NEAR(a.AspectFit, c.aspectFit, kEps) << c.w << "x" << c.h;
    EXPECT_NEAR(sizeFactor(c.w, c.h), c.sizeFactor, kEps);
    // One colour: nothing busy, every cell quiet.
    EXPECT_EQ(a.Quietness, 1) << c.w << "x" << c.h;
    // With Quietness 1 the calmness term is 0.8 + 0.2, which leaves size times shape.
    // EXPECT_DOUBLE_EQ allows for the different order of the multiplications.
    EXPECT_DOUBLE_EQ(a.Score, sizeFactor(c.w, c.h) * a.AspectFit) << c.w << "x" << c.h;
    EXPECT_EQ(a.W, c.w);
    EXPECT_EQ(a.H, c.h);
    EXPECT_EQ(a.Path, "p.jpg");
  }
  EXPECT_NEAR(AnalyzeImage(FnImage(3000, 2000, [](int, int) { return grey(0); }), "").Score, 0.964286, kEps);
  // 0.2 * 0.964286: with no quiet cell, the fixed share of the score is what remains.
  EXPECT_NEAR(AnalyzeImage(FnImage(3000, 2000, noise), "").Score, 0.192857, kEps) << "no quiet cell";
}

TEST(PhotoAnalysis, CellsOfTinyAndBusyImages) {
  // 1 × 1: only cell (19, 31) holds the sample.
  const RGBA16 px{0x4000, 0x8000, 0xc000, 0xffff};
  const PhotoAnalysis one = AnalyzeImage(FnImage(1, 1, [&](int, int) { return px; }), "");
  const double luma = 0.2126 * (0x4000 / 65535.0) + 0.7152 * (0x8000 / 65535.0) + 0.0722 * (0xc000 / 65535.0);
  for (int r = 0; r < kGridRows; ++r) {
    for (int c = 0; c < kGridCols; ++c) {
      EXPECT_EQ(one.Cells[r][c].Detail, 0);
      EXPECT_EQ(one.Cells[r][c].Luma, r == 19 && c == 31 ? luma : 0) << r << "," << c;
    }
  }
  EXPECT_EQ(one.Quietness, 1);
  // The 639 cells without a sample enter the mean as 0, so the single luma is divided by the full
  // 640.
  EXPECT_DOUBLE_EQ(one.AvgLuma, luma / 640);
  EXPECT_DOUBLE_EQ(one.Warmth, 0x4000 / 65535.0 - 0xc000 / 65535.0);

  // Columns black and white in turn on a 256 × 192 grid: busy everywhere.
  const PhotoAnalysis cols = AnalyzeImage(FnImage(256, 192, [](int x, int) { return grey(x % 2 ? 0xffff : 0); }), "");
  for (const auto& row : cols.Cells)
    for (const Cell& c : row) ASSERT_EQ(c.Detail, 1);
  EXPECT_EQ(cols.Quietness, 0);
  EXPECT_DOUBLE_EQ(cols.Score, 0.2 * sizeFactor(256, 192) * cols.AspectFit);

  // Transparent pixels count as black; a half-transparent white as half grey.
  const PhotoAnalysis clear = AnalyzeImage(FnImage(8, 8, [](int, int) { return RGBA16{0x8000, 0x8000, 0x8000, 0x8000}; }), "");
  EXPECT_NEAR(clear.Cells[19][31].Luma, 0x8000 / 65535.0, 1e-12);
}

TEST(PhotoAnalysis, FilesByContent) {
  Folder f;
  // A PNG with a JPEG's name, 16-bit samples kept as stored.
  const std::string wide = f.path("wide.jpg");
  // 0x1234 has different high and low bytes, so a reader that goes through 8 bits would give
  // 0x1212 and miss the tolerance.
  writePNG(wide, 64, 40, true, [](int, int) { return std::uint16_t{0x1234}; });
  auto a = AnalyzePhoto(wide);
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_NEAR(a->Cells[0][0].Luma, 0x1234 / 65535.0, 1e-9) << "not cut to 8 bits (0x1212)";
  EXPECT_EQ(a->W, 64);
  EXPECT_EQ(a->Path, wide);

  // The same pixels from a PNG and from the analysis of the image itself.
  const std::string rgb = f.path("cols.png");
  // At 322 pixels the grid has 255 columns and skips some of the image. The cells match only if
  // the file reader picks the same rows and columns as AnalyzeImage.
  writePNG(rgb, 322, 50, false, [](int x, int y) { return static_cast<std::uint16_t>(((x * 7 + y * 3) % 256) << 8); });
  auto fromFile = AnalyzePhoto(rgb);
  ASSERT_TRUE(fromFile) << fromFile.error().text;
  const PhotoAnalysis direct = AnalyzeImage(
      FnImage(322, 50, [](int x, int y) { return grey(static_cast<std::uint16_t>(((x * 7 + y * 3) % 256) * 257)); }), rgb);
  for (int r = 0; r < kGridRows; ++r)
    for (int c = 0; c < kGridCols; ++c) ASSERT_EQ(fromFile->Cells[r][c].Detail, direct.Cells[r][c].Detail) << r << "," << c;
  EXPECT_EQ(fromFile->Score, direct.Score);

  // A JPEG of one grey: flat.
  const std::string jpg = f.path("flat.jpeg");
  writeBytes(jpg, jpegBytes(640, 480, [](int, int) { return 128; }));
  auto flat = AnalyzePhoto(jpg);
  ASSERT_TRUE(flat) << flat.error().text;
  EXPECT_EQ(flat->Quietness, 1);
  // JPEG is lossy, so the mean may be off by two of the 255 levels.
  EXPECT_NEAR(flat->AvgLuma, 128 / 255.0, 2 / 255.0);
}

TEST(PhotoAnalysis, FilesThatFail) {
  Folder f;
  const std::string gif = f.path("anim.gif");
  // The explicit length is needed because the header contains zero bytes.
  writeBytes(gif, std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13));
  const std::string cut = f.path("cut.jpg");
  const std::string whole = jpegBytes(320, 240, [](int x, int y) { return static_cast<std::uint8_t>(x ^ y); });
  // Half of the bytes leaves a valid start, so the content is recognised as JPEG and the failure
  // has to come from decoding.
  writeBytes(cut, whole.substr(0, whole.size() / 2));
  const std::string huge = f.path("huge.png");
  // Declares 400 million pixels against a limit of 100 million. The file holds no pixel data, so
  // the expected message can only come from the size in the header.
  writeBytes(huge, pngHeaderOnly(20000, 20000));
  const std::string empty = f.path("empty.png");
  writeBytes(empty, "");
  const std::string missing = f.path("gone.png");
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {gif, "decode photo " + gif + ": image: unknown format"},
      {empty, "decode photo " + empty + ": image: unknown format"},
      {cut, "decode photo " + cut + ": "},
      {huge, "decode photo " + huge + ": image of 20000x20000 pixels is larger than 100 megapixels"},
      {missing, "open photo: open " + missing + ": "},
  };
  for (const auto& c : cases) {
    auto a = AnalyzePhoto(c.path);
    ASSERT_FALSE(a) << c.path;
    EXPECT_THAT(a.error().text, StartsWith(c.want));
  }
}

TEST(MaximalQuietRect, RunsAndScores) {
  auto all = maximalQuietRect([](int, int) { return true; }, 18, 5);
  EXPECT_TRUE(all.found);
  EXPECT_EQ((std::array{all.top, all.left, all.bottom, all.right}), (std::array{0, 0, 20, 32}));
  // The full grid is centred on row 10 and gets no bonus. The best band with a bonus is rows 0 to
  // 12, worth 1.25 * 32 * 13 = 520, so 640 wins.
  EXPECT_EQ(all.value, 640);

  auto narrow = maximalQuietRect([](int, int c) { return c < 17; }, 18, 5);
  EXPECT_FALSE(narrow.found) << "a run of 17 columns is never scored";
  EXPECT_EQ((std::array{narrow.top, narrow.left, narrow.bottom, narrow.right}), (std::array{0, 0, 0, 0}));

  // Calm only in the top 8 rows: the top third's bonus.
  auto top = maximalQuietRect([](int r, int) { return r < 8; }, 18, 5);
  EXPECT_TRUE(top.found);
  EXPECT_EQ((std::array{top.top, top.left, top.bottom, top.right}), (std::array{0, 0, 8, 32}));
  // 320 for the full calm block. Any shorter band inside it is also in the top third but has fewer
  // cells.
  EXPECT_EQ(top.value, 1.25 * 32 * 8);

  // A run reaching the last column is scored at the closing position.
  auto right = maximalQuietRect([](int, int c) { return c >= 10; }, 18, 5);
  EXPECT_EQ((std::array{right.left, right.right}), (std::array{10, 32}));
}

// ---- Layout.

PhotoAnalysis handMade(std::int64_t w, std::int64_t h, std::string path,
                       const std::function<Cell(int r, int c)>& cell, double warmth = 0) {
  // Fills the derived fields by the same formulas as AnalyzeImage, from cells the test chooses.
  // Score must be right because Propose picks the hero by it.
  PhotoAnalysis a;
  a.Path = std::move(path);
  a.W = w;
  a.H = h;
  double luma = 0;
  int quiet = 0;
  for (int r = 0; r < kGridRows; ++r)
    for (int c = 0; c < kGridCols; ++c) {
      a.Cells[r][c] = cell(r, c);
      luma += a.Cells[r][c].Luma;
      // The comparison adds 1 or 0, with the same limit of 0.15 as the analysis.
      quiet += a.Cells[r][c].Detail < 0.15;
    }
  a.AvgLuma = luma / 640;
  a.Quietness = quiet / 640.0;
  a.Warmth = warmth;
  const double aspect = static_cast<double>(w) / static_cast<double>(h);
  a.AspectFit = std::min(aspect, 14.0 / 9) / std::max(aspect, 14.0 / 9);
  a.Score = (0.8 * a.Quietness + 0.2) * std::min(1.0, static_cast<double>(w * h) / 1646400) * a.AspectFit;
  return a;
}

// The worked example: calm and bright above, busy and dark below.
PhotoAnalysis example(std::string path = "/photos/a.jpg") {
  // Rows 0 to 7 pass the stricter callsign threshold of 0.2, rows 8 to 19 fail both. Warmth 0.1 is
  // above the 0.08 that switches the gel_gold gradient.
  return handMade(3000, 2000, std::move(path),
                  [](int r, int) { return r <= 7 ? Cell{0.05, 0.8} : Cell{0.6, 0.3}; }, 0.1);
}

PhotoAnalysis busy(std::string path = "/photos/busy.jpg") {
  // Detail 1 is above both callsign thresholds, which forces the fallback zone. Left and right
  // halves are equal, so an insert column goes right.
  return handMade(3000, 2000, std::move(path), [](int, int) { return Cell{1, 0.3}; });
}

const ProfileInfo kProfile{"DL1ABC", "Anna", "JO62qm", 14, 28, "IC-7300", "EFHW"};

struct Placed {
  double x, y;
};

Placed at(const Template& t, std::string_view type, int nth = 0) {
  for (const auto& e : *t.elements) {
    // nth is counted down only on a matching type, because && skips the right side otherwise; nth
    // = 1 is thus the second element of that type.
    if (e.type == type && nth-- == 0) return {e.x, e.y};
  }
  ADD_FAILURE() << "no " << type;
  // The failure is already recorded; the values let the test go on to its other checks.
  return {-1, -1};
}

const Element& element(const Template& t, std::string_view type, int nth = 0) {
  for (const auto& e : *t.elements) {
    if (e.type == type && nth-- == 0) return e;
  }
  // There is no element to refer to, so the test is ended by an exception, which GoogleTest
  // reports as a failure. The returned reference points into t, which must outlive it.
  throw std::runtime_error("no element");
}

TEST(Layout, FourLandscapeInsertsOnTheRight) {
  std::vector<PhotoAnalysis> inserts;
  for (int i = 0; i < 4; ++i) inserts.push_back(handMade(3000, 2000, "/p/" + std::to_string(i) + ".jpg", [](int, int) { return Cell{}; }));
  // Calmer right half: the column goes right only when the left is calmer... here equal: right.
  auto [els, R] = placeInserts(inserts, busy());
  ASSERT_EQ(els.size(), 4u);
  // Each photo is 323.625 * 2 / 3 = 215.75 high, plus a 20 px gap: 70, 305.75, 541.5 and 777.25
  // before rounding. The last one ends exactly at 993, which still fits.
  const double ys[] = {70, 306, 542, 777};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(els[i].x, 1260);
    EXPECT_EQ(els[i].y, ys[i]);
    EXPECT_EQ(els[i].w, 323.625);
    EXPECT_EQ(els[i].rotate, i % 2 ? 1.2 : -1.5);
    EXPECT_EQ(els[i].border_px, 14);
    EXPECT_TRUE(els[i].shadow);
  }
  // The column starts at 1654 - 323.625 - 70 = 1260.375. The reserved strip begins 10 px before it
  // and is 20 px wider than the photos.
  EXPECT_EQ(R.x, 1250.375);
  EXPECT_EQ(R.y, 0);
  EXPECT_EQ(R.w, 343.625);
  EXPECT_EQ(R.h, 1063);

  // A busier right half puts the column on the left; a too tall insert is left out.
  auto rightBusy = handMade(3000, 2000, "", [](int, int c) { return Cell{c >= 16 ? 0.9 : 0.1, 0.5}; });
  // The ideal width 923 / 4 = 230.75 is raised to 240, which makes the photo 960 high, and 70 +
  // 960 passes 993. The strip is still reserved.
  auto [tall, R2] = placeInserts({handMade(100, 400, "/p/tall.jpg", [](int, int) { return Cell{}; })}, rightBusy);
  EXPECT_TRUE(tall.empty());
  EXPECT_EQ(R2.x, 60);
  EXPECT_EQ(R2.w, 260);
}

TEST(Layout, FallbackZonesPlaceTheTextAsWorkedOut) {
  ProfileInfo p = kProfile;
  p.callsign = "DL1ABC";
  p.operator_name = "Maria";
  // Busy everywhere: no calm zone, the fixed lower zone with a scrim.
  Template low = buildTemplateBiased("full_bleed", "gel_gold_grunge", "Alfa Slab One", 2, busy(), {}, p);
  ASSERT_TRUE(low.hero.scrim);
  EXPECT_EQ(low.hero.scrim->color, "#0b1a2e");
  const Element& call = element(low, "callsign");
  // The fallback zone is 276.38 high and 0.95 of that is 262.56. The width would allow 272.3, so
  // the height decides.
  EXPECT_EQ(call.size, 263);
  EXPECT_EQ(call.x, 181);
  EXPECT_EQ(call.y, 663);
  const Element& op = element(low, "operator");
  EXPECT_EQ(op.size, 110);
  // The name wants x = 1441 and is held at the limit of 1434.
  EXPECT_EQ((std::pair{op.x, op.y}), (std::pair{1434.0, 821.0}));
  EXPECT_EQ(op.rotate, -7);
  // Below the callsign the line would be at 1044, past 943, so it goes to 663.2 - 60. The station
  // line then steps a further 40 px up.
  EXPECT_EQ((std::pair{at(low, "info_line").x, at(low, "info_line").y}), (std::pair{83.0, 603.0}));
  EXPECT_EQ((std::pair{at(low, "info_line", 1).x, at(low, "info_line", 1).y}), (std::pair{83.0, 563.0}));
  // The zone's centre is at 797, below 531, so the box goes to the top.
  EXPECT_EQ((std::pair{low.qso_box->x, low.qso_box->y}), (std::pair{64.0, 90.0}));

  Template high = buildTemplateBiased("full_bleed", "gel_gold", "Baloo 2", 1, busy(), {}, p);
  EXPECT_EQ(element(high, "callsign").size, 263);
  EXPECT_EQ((std::pair{at(high, "callsign").x, at(high, "callsign").y}), (std::pair{260.0, 68.0}));
  EXPECT_EQ(element(high, "operator").size, 110);
  EXPECT_EQ((std::pair{at(high, "operator").x, at(high, "operator").y}), (std::pair{1363.0, 225.0}));
  // In the upper zone 67.9 + 1.45 * 262.6 = 448.6 leaves room below the callsign, and the station
  // line follows 40 px further down.
  EXPECT_EQ((std::pair{at(high, "info_line").x, at(high, "info_line").y}), (std::pair{83.0, 449.0}));
  EXPECT_EQ((std::pair{at(high, "info_line", 1).x, at(high, "info_line", 1).y}), (std::pair{83.0, 489.0}));
  EXPECT_EQ((std::pair{high.qso_box->x, high.qso_box->y}), (std::pair{64.0, 733.0}));
}

TEST(Layout, TheWorkedPhoto) {
  ProfileInfo p = kProfile;
  p.operator_name = "Anna";
  const PhotoAnalysis hero = example();
  const PhotoCrop crop = cropForCard(hero);
  // The detail pulls the crop down as far as it can go: 2000 - 1928.06 = 71.94, truncated to 71.
  EXPECT_EQ((std::array{crop.x, crop.y, crop.w, crop.h}), (std::array<std::int64_t, 4>{0, 71, 3000, 1928}));
  auto [zone, found] = callsignZone(hero, crop, 1, PxRect{});
  ASSERT_TRUE(found);
  EXPECT_NEAR(zone.x, 0, 0.005);
  // Row 0 is cut by the crop, so the zone is rows 1 to 7: (100 - 71) * 1063 / 1928 = 15.99 at the
  // top and 401.93 at the bottom.
  EXPECT_NEAR(zone.y, 15.99, 0.005);
  EXPECT_NEAR(zone.w, 1654, 0.005);
  EXPECT_NEAR(zone.h, 385.94, 0.005);

  auto proposals = HeuristicEngine{}.Propose({hero}, p);
  ASSERT_TRUE(proposals) << proposals.error().text;
  const Template& t = (*proposals)[0];
  EXPECT_FALSE(t.hero.scrim);
  const Element& call = element(t, "callsign");
  // Here the width decides: 0.9 * 1654 / (6 * 0.72) = 344.6, against 366.6 by height.
  EXPECT_EQ(call.size, 345);
  EXPECT_EQ((std::pair{call.x, call.y}), (std::pair{83.0, 30.0}));
  ASSERT_TRUE(call.style_params);
  EXPECT_EQ(call.style_params->outline_color, "#2a3f5c") << "a bright zone";
  EXPECT_EQ(call.style_params->gradient, (std::vector<std::string>{"#FFD83A", "#FFB000", "#E07E00"})) << "warm photo";
  EXPECT_EQ(call.style_params->halo->opacity, 0.25);
  EXPECT_EQ(element(t, "operator").size, 145);
  EXPECT_EQ((std::pair{at(t, "operator").x, at(t, "operator").y}), (std::pair{1434.0, 235.0}));
  EXPECT_EQ((std::pair{at(t, "info_line").x, at(t, "info_line").y}), (std::pair{40.0, 528.0}));
  EXPECT_EQ((std::pair{at(t, "info_line", 1).x, at(t, "info_line", 1).y}), (std::pair{40.0, 568.0}));
  EXPECT_EQ((std::pair{t.qso_box->x, t.qso_box->y}), (std::pair{64.0, 733.0}));
  // The QSO box reaches down to 953 and covers the bottom left corner at 939, so the bottom right
  // is the first free candidate.
  EXPECT_EQ((std::pair{at(t, "country").x, at(t, "country").y}), (std::pair{1270.0, 939.0}));
  // Proposal 2 finds nothing calm below and takes the same zone from the
  // unbiased search: no scrim, the callsign high on the card.
  EXPECT_FALSE((*proposals)[1].hero.scrim);
  EXPECT_LT(element((*proposals)[1], "callsign").y, 200);

  // With an identical second photo as insert.
  auto two = HeuristicEngine{}.Propose({hero, example("/photos/b.jpg")}, p);
  ASSERT_TRUE(two) << two.error().text;
  const Template& w = (*two)[0];
  const Element& ins = element(w, "insert");
  EXPECT_EQ((std::tuple{ins.x, ins.y, ins.w, ins.photo}), (std::tuple{1184.0, 70.0, 400.0, std::string("/photos/b.jpg")}));
  // The padded column starts at 1150 and takes the cells from column 22 on, leaving a zone 1137
  // wide: 0.9 * 1137 / 4.32 = 236.9.
  EXPECT_EQ(element(w, "callsign").size, 237);
  EXPECT_EQ((std::pair{at(w, "callsign").x, at(w, "callsign").y}), (std::pair{57.0, 61.0}));
  EXPECT_EQ(element(w, "operator").size, 99);
  // On the right, the name would reach from 1052 to about 1218, past the strip's start at 1174, so
  // it sits below the left end of the callsign.
  EXPECT_EQ((std::pair{at(w, "operator").x, at(w, "operator").y}), (std::pair{85.0, 309.0}));
  EXPECT_EQ((std::pair{at(w, "info_line").x, at(w, "info_line").y}), (std::pair{40.0, 404.0}));
  EXPECT_EQ((std::pair{at(w, "info_line", 1).x, at(w, "info_line", 1).y}), (std::pair{40.0, 444.0}));
  EXPECT_EQ((std::pair{w.qso_box->x, w.qso_box->y}), (std::pair{64.0, 733.0}));
  // The box blocks the bottom left, the insert strip both right corners and the zone the top left,
  // so this is the answer for no free corner.
  EXPECT_EQ((std::pair{at(w, "country").x, at(w, "country").y}), (std::pair{64.0, 939.0}));
}

TEST(Proposals, NamesOrderAndFailures) {
  auto none = HeuristicEngine{}.Propose({}, ProfileInfo{});
  ASSERT_FALSE(none);
  // Both inputs are unusable here, so the message also shows which check runs first.
  EXPECT_EQ(none.error().text, "no photos to lay out") << "the photos are tested first";
  auto nocall = HeuristicEngine{}.Propose({example()}, ProfileInfo{});
  ASSERT_FALSE(nocall);
  EXPECT_EQ(nocall.error().text, "active profile has no callsign — set one before generating designs");

  auto one = HeuristicEngine{}.Propose({example()}, kProfile);
  ASSERT_TRUE(one) << one.error().text;
  ASSERT_EQ(one->size(), 3u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ((*one)[k].name, "DL1ABC — full bleed " + std::to_string(k + 1));

  auto two = HeuristicEngine{}.Propose({example("/p/1.jpg"), example("/p/2.jpg")}, kProfile);
  ASSERT_TRUE(two) << two.error().text;
  EXPECT_EQ((*two)[0].name, "DL1ABC — with inserts 1");
  // The second plan asks for full_bleed even when there are photos for inserts.
  EXPECT_EQ((*two)[1].name, "DL1ABC — full bleed 2");
  EXPECT_EQ((*two)[2].name, "DL1ABC — with inserts 3");
  EXPECT_EQ((*two)[0].hero.photo, "/p/1.jpg") << "equal scores keep the user's order";
  EXPECT_EQ(element((*two)[0], "insert").photo, "/p/2.jpg");

  // A better photo chosen later becomes the hero.
  PhotoAnalysis worse = busy("/p/busy.jpg");
  // The calm photo scores (0.8 * 0.4 + 0.2) * 0.964 = 0.501 against 0.193 for the busy one, and so
  // overtakes it although it was passed second.
  auto sorted = HeuristicEngine{}.Propose({worse, example("/p/calm.jpg")}, kProfile);
  ASSERT_TRUE(sorted);
  EXPECT_EQ((*sorted)[0].hero.photo, "/p/calm.jpg");

  // An operator name equal to the callsign but for case: no operator line.
  ProfileInfo same = kProfile;
  same.operator_name = "dl1abc";
  auto noop = HeuristicEngine{}.Propose({example()}, same);
  ASSERT_TRUE(noop);
  for (const auto& e : *(*noop)[0].elements) EXPECT_NE(e.type, "operator");
}

TEST(Proposals, ATinyHeroFailsValidationWithoutUndefinedArithmetic) {
  // The crop of a 1 x 1 photo is 1 / 1.556 = 0.64 high, truncated to 0. The layout then divides by
  // that height and still has to reach Validate, which rejects the template.
  const PhotoAnalysis tiny = AnalyzeImage(FnImage(1, 1, [](int, int) { return grey(0x8000); }), "/p/dot.png");
  auto r = HeuristicEngine{}.Propose({tiny}, kProfile);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "proposal 1 invalid: hero crop has empty size");
}

TEST(Proposals, ThresholdsAtTheirEdges) {
  // Warmth of exactly 0.08 keeps the gel gold gradient.
  PhotoAnalysis warm = handMade(3000, 2000, "/p/w.jpg", [](int r, int) { return r <= 7 ? Cell{0.05, 0.8} : Cell{0.6, 0.3}; }, 0.08);
  Template t = buildTemplateBiased("full_bleed", "gel_gold", "Baloo 2", 1, warm, {}, kProfile);
  EXPECT_EQ(element(t, "callsign").style_params->gradient, Presets().at("gel_gold").defaults.gradient);
  // A zone luma of exactly 0.55 is the dark branch.
  PhotoAnalysis mid = handMade(3000, 2000, "/p/m.jpg", [](int r, int) { return r <= 7 ? Cell{0.05, 0.55} : Cell{0.6, 0.55}; });
  Template d = buildTemplateBiased("full_bleed", "gel_gold", "Baloo 2", 1, mid, {}, kProfile);
  const StyleParams& sp = *element(d, "callsign").style_params;
  EXPECT_EQ(sp.outline_color, "#1d2e44");
  EXPECT_EQ(sp.halo->opacity, 0.6);
  EXPECT_EQ(sp.halo->blur, 8);
  // A zone centred exactly on 531 keeps the box at the bottom.
  EXPECT_EQ(placeQSOBox({}, PxRect{0, 431, 100, 200}).second, 733);
  EXPECT_EQ(placeQSOBox({}, PxRect{0, 431.5, 100, 200}).second, 90);
  // Touching edges do not overlap.
  EXPECT_EQ(placeQSOBox({PxRect{824, 0, 10, 1063}}, PxRect{0, 0, 100, 100}).first, 64);
  EXPECT_EQ(placeQSOBox({PxRect{823, 0, 10, 1063}}, PxRect{0, 0, 100, 100}).first, 830);
  EXPECT_EQ(quietestCorner(busy(), cropForCard(busy()), {PxRect{0, 0, 1654, 1063}}), (std::pair{64.0, 939.0}));
}

TEST(Proposals, TheSameInputGivesTheSameBytesOnAnyThread) {
  Folder f;
  const std::string photo = f.path("a.png");
  writePNG(photo, 900, 600, false, [](int x, int y) { return static_cast<std::uint16_t>(((x / 30 + y / 20) % 7) * 9000); });
  auto run = [&] {
    std::vector<std::string> out;
    auto a = AnalyzePhoto(photo);
    // A worker that cannot read the photo returns an empty list, which the check after the joins
    // turns into a failure.
    if (!a) return out;
    for (const auto& row : a->Cells)
      for (const Cell& c : row) out.push_back(fmt::format("{:a} {:a}", c.Detail, c.Luma));
    out.push_back(fmt::format("{:a} {:a} {:a} {:a}", a->Quietness, a->AvgLuma, a->Warmth, a->Score));
    for (auto* set : {&kProfile}) {
      // Three photos, so inserts and the sorting by score are part of what is compared.
      auto t = HeuristicEngine{}.Propose({*a, example(), busy()}, *set);
      if (!t) continue;
      for (const auto& tmpl : *t) out.push_back(Encode(tmpl).value_or("?"));
    }
    return out;
  };
  std::vector<std::string> first, second;
  // Each thread writes its own vector and shares only the file's path, so no lock is needed; the
  // results are read after both joins.
  std::thread a([&] { first = run(); });
  std::thread b([&] { second = run(); });
  a.join();
  b.join();
  ASSERT_FALSE(first.empty());
  // 640 cells, one line of totals and three templates. If Propose failed the count would stop at
  // 641, so two equal failures cannot pass as success.
  EXPECT_EQ(first.size(), 640u + 1 + 3);
  EXPECT_EQ(first, second);
  EXPECT_EQ(run(), first);
}

}  // namespace
}  // namespace karvex::qslcard
