// The photo analysis of the QSL card designer on generated baseline JPEGs
// of 12, 24 and 48 megapixels and a 24-megapixel PNG, beside a full decode
// of the same JPEG (every pixel into memory, as an ordinary image reader
// would) as the reference; and the proposal engine on five analyses.
// Targets: a 24-megapixel JPEG analysed in under 0.5 s; Propose under 1 ms.
// Each family runs in a process of its own (bench_qslcard), so the peak
// memory each reports is its own.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include "../report.h"
#include "bench_photos.h"
#include "qslcard/placement.h"

namespace {

namespace fs = std::filesystem;
using namespace karvex::qslcard;

// Fixes the variant at 0, so the PNG holds the same pixel values the JPEG of its size is encoded
// from. For x 100, y 0, k 1 the block is 1, giving 4 + 0 + 60 + 40 = 104.
std::uint8_t shade(int x, int y, int k) { return karvex::bench::PhotoShade(x, y, k); }

fs::path dataDir() {
  fs::path dir = fs::temp_directory_path() / "karvex-qslcard-bench";
  fs::create_directories(dir);
  return dir;
}

std::string makeJPEG(int w, int h) { return karvex::bench::MakeJPEG(w, h); }

// Returns a file already there under this size without looking into it, so a change to the shades
// or the PNG settings shows only once the old file is deleted.
std::string makePNG(int w, int h) {
  const fs::path path = dataDir() / ("photo-" + std::to_string(w) + "x" + std::to_string(h) + ".png");
  if (fs::exists(path)) return path.string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Level 1 is zlib's fastest: it makes the file larger and quicker to write, while the decoded
  // pixels stay the same.
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(w) * 3);
  // One row buffer serves the whole image, since libpng is done with a row's bytes when
  // png_write_row returns.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) row[static_cast<std::size_t>(x) * 3 + k] = shade(x, y, k);
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return path.string();
}

// The arguments are width and height. The photo is made before the loop, so writing it is never
// timed.
void BM_AnalyzeJPEG(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::string path = makeJPEG(w, h);
  for (auto _ : state) {
    auto a = AnalyzePhoto(path);
    if (!a) state.SkipWithError(a.error().text.c_str());
    benchmark::DoNotOptimize(a);
  }
  state.counters["megapixels"] = w * static_cast<double>(h) / 1e6;
  // The peak is the process's high-water mark and cannot fall, so the sizes are registered in
  // ascending order: a small photo after a large one would report the large one's peak.
  state.counters["peak_rss_MB"] = karvex::bench::PeakRSSMegabytes();
}
BENCHMARK(BM_AnalyzeJPEG)->Args({4000, 3000})->Args({6000, 4000})->Args({8000, 6000})->Unit(benchmark::kMillisecond);

void BM_AnalyzePNG(benchmark::State& state) {
  const std::string path = makePNG(6000, 4000);
  for (auto _ : state) {
    auto a = AnalyzePhoto(path);
    if (!a) state.SkipWithError(a.error().text.c_str());
    benchmark::DoNotOptimize(a);
  }
  state.counters["peak_rss_MB"] = karvex::bench::PeakRSSMegabytes();
}
BENCHMARK(BM_AnalyzePNG)->Unit(benchmark::kMillisecond);

// The reference: the same 24-megapixel JPEG decoded whole into memory.
void BM_FullDecodeJPEG(benchmark::State& state) {
  const std::string path = makeJPEG(6000, 4000);
  for (auto _ : state) {
    // Opening the file is timed here too, because AnalyzePhoto is handed only a path.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, f);
    jpeg_read_header(&c, TRUE);
    // Must stand between jpeg_read_header, which sets the default colour space, and
    // jpeg_start_decompress, which fixes it.
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    // The output size is valid only after jpeg_start_decompress. At 6000 x 4000 this is 72,000,000
    // bytes, allocated anew in each iteration.
    std::vector<JSAMPLE> pixels(static_cast<std::size_t>(c.output_width) * c.output_height * 3);
    while (c.output_scanline < c.output_height) {
      // jpeg_read_scanlines advances output_scanline, which moves the target row: scanline 2
      // starts at byte 2 * 6000 * 3 = 36,000.
      JSAMPROW p = pixels.data() + static_cast<std::size_t>(c.output_scanline) * c.output_width * 3;
      jpeg_read_scanlines(&c, &p, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    std::fclose(f);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["peak_rss_MB"] = karvex::bench::PeakRSSMegabytes();
}
BENCHMARK(BM_FullDecodeJPEG)->Unit(benchmark::kMillisecond);

// Builds an analysis from the seed alone, so runs are repeatable and no photo is read.
PhotoAnalysis generated(int seed) {
  PhotoAnalysis a;
  a.Path = "/photos/" + std::to_string(seed) + ".jpg";
  a.W = 3000 + seed * 100;
  a.H = 2000;
  // Rows 0 to 7 are scaled by 0.3. With seed 0, row 2 column 1 gives 17 % 10 = 7, so 0.21, while
  // row 9 column 1 keeps its full 0.6.
  for (int r = 0; r < kGridRows; ++r)
    for (int c = 0; c < kGridCols; ++c)
      a.Cells[r][c] = Cell{((r * 7 + c * 3 + seed) % 10) / 10.0 * (r < 8 ? 0.3 : 1), (r + c) / 51.0};
  a.AvgLuma = 0.5;
  a.Warmth = 0.05 * seed;
  a.Score = 0.5 + seed * 0.01;
  return a;
}

void BM_Propose(benchmark::State& state) {
  std::vector<PhotoAnalysis> photos;
  for (int i = 0; i < 5; ++i) photos.push_back(generated(i));
  const ProfileInfo profile{"DL1ABC", "Anna", "JO62qm", 14, 28, "IC-7300", "EFHW"};
  HeuristicEngine engine;
  for (auto _ : state) {
    auto t = engine.Propose(photos, profile);
    if (!t) state.SkipWithError(t.error().text.c_str());
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_Propose)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
