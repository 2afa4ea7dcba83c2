// Photo-like JPEGs for the card designer's benchmarks, written once to the
// temporary folder row by row (so making them costs no memory a benchmark
// would report): smooth gradients with hard-edged blocks, a camera photo's
// structure without a camera photo's size. `variant` makes photos of one
// size differ.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace karvex::bench {

inline std::uint8_t PhotoShade(int x, int y, int k, int variant = 0) {
  const int block = ((x / (97 + variant)) ^ (y / 61)) & 3;
  return static_cast<std::uint8_t>((x / 23 + y / 17 + k * 60 + block * 40 + variant * 29) & 0xff);
}

inline std::string MakeJPEG(int w, int h, int variant = 0) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "karvex-qslcard-bench";
  fs::create_directories(dir);
  const fs::path path = dir / ("photo-" + std::to_string(w) + "x" + std::to_string(h) +
                               (variant ? "-" + std::to_string(variant) : std::string()) + ".jpg");
  if (fs::exists(path)) return path.string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(w) * 3);
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) row[static_cast<std::size_t>(x) * 3 + k] = PhotoShade(x, y, k, variant);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
  return path.string();
}

}  // namespace karvex::bench
