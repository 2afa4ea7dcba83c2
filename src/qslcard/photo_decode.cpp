// Reading a photo for its analysis: JPEG through libjpeg-turbo, PNG through
// libpng, recognised by content. The photo is decoded row by row and only
// the pixels the analysis samples are kept (at most 256 × 256), so memory
// does not grow with the photo. Pixels are taken as stored: no orientation
// is applied; decoder settings are fixed so a photo always reads the same.
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

#include <fmt/format.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "core/files/files.h"
#include "qslcard/files.h"
#include "qslcard/placement.h"

namespace karvex::qslcard {
namespace {

// The pixels of the sample grid, looked up by their source coordinates.
class SampledImage : public ImageView {
 public:
  // Sample x stands for source column x * w / sw: with 256 samples over 1000 columns, sample 1 is
  // column 3 and sample 255 is column 996. The product is taken in 64 bits because a wide image
  // would overflow an int. Both lists come out ascending, which indexOf relies on.
  SampledImage(int w, int h) : w_(w), h_(h) {
    const auto [sw, sh] = SampleGrid(w, h);
    for (int x = 0; x < sw; ++x) cols_.push_back(static_cast<int>(static_cast<std::int64_t>(x) * w / sw));
    for (int y = 0; y < sh; ++y) rows_.push_back(static_cast<int>(static_cast<std::int64_t>(y) * h / sh));
    px_.resize(cols_.size() * rows_.size());
  }
  // The bounds are those of the whole photo, with the maximum exclusive, although only the sampled
  // pixels are stored.
  int MinX() const override { return 0; }
  int MinY() const override { return 0; }
  int MaxX() const override { return w_; }
  int MaxY() const override { return h_; }
  // Takes source coordinates; a pixel that is not on the sample grid reads as a default RGBA16.
  RGBA16 At(int x, int y) const override {
    const int c = indexOf(cols_, x), r = indexOf(rows_, y);
    if (c < 0 || r < 0) return {};
    return px_[static_cast<std::size_t>(r) * cols_.size() + c];
  }

  const std::vector<int>& cols() const { return cols_; }
  // rowIndex: the sample row a source row fills, -1 when it is not sampled.
  int rowIndex(int y) const { return indexOf(rows_, y); }
  // The last source row sampled: nothing below it needs decoding.
  int lastRow() const { return rows_.back(); }
  // Unlike At, this takes grid indices, not source coordinates, and does not check them.
  void set(int r, int c, RGBA16 p) { px_[static_cast<std::size_t>(r) * cols_.size() + c] = p; }

 private:
  static int indexOf(const std::vector<int>& v, int value) {
    auto it = std::lower_bound(v.begin(), v.end(), value);
    return it != v.end() && *it == value ? static_cast<int>(it - v.begin()) : -1;
  }
  int w_, h_;
  std::vector<int> cols_, rows_;
  std::vector<RGBA16> px_;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The sides arrive as 64-bit values so that their product cannot wrap before it is compared: two
// PNG sides of at most 2^31 - 1 stay below 2^62.
Status checkSize(std::int64_t w, std::int64_t h) {
  if (w <= 0 || h <= 0) return Failf("image has no pixels ({}x{})", w, h);
  if (w * h > kMaxPhotoPixels) {
    return Failf("image of {}x{} pixels is larger than {} megapixels", w, h, kMaxPhotoPixels / 1'000'000);
  }
  return {};
}

// Inputs are 16-bit values held in 32 bits; the largest product, 0xffff * 0xffff, still fits.
// Half-covered 0x8080 at alpha 0x8080 becomes 0x4080.
RGBA16 premultiplied(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return {static_cast<std::uint16_t>(r * a / 0xffff), static_cast<std::uint16_t>(g * a / 0xffff),
          static_cast<std::uint16_t>(b * a / 0xffff), static_cast<std::uint16_t>(a)};
}

// ---- JPEG.

struct JpegError {
  // Must stay the first member: libjpeg only knows the address of mgr, and jpegFail casts it back
  // to the whole struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The message is formatted before the jump,
// while the decoder's state still exists.
[[noreturn]] void jpegFail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// A file cut short is damaged, not a grey lower half.
void jpegMessage(j_common_ptr cinfo, int level) {
  // Negative levels are warnings. Only the premature end of the file is turned into an error;
  // other warnings and trace messages are dropped.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpegFail(cinfo);
}

// Replaces the default, which prints to stderr.
void noOutput(j_common_ptr) {}

Result<std::unique_ptr<SampledImage>> decodeJPEG(std::FILE* f) {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  // jpeg_std_error fills in every handler, so the replacements have to follow it, and all of them
  // must be in place before jpeg_create_decompress, which can already report an error.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.emit_message = jpegMessage;
  err.mgr.output_message = noOutput;
  // What the decoding fills lives on the heap behind a pointer set before
  // the jump point, so a failure's jump leaves it in a defined state.
  struct Job {
    std::unique_ptr<SampledImage> img;
    std::vector<JSAMPLE> row;
  };
  const auto job = std::make_unique<Job>();
  // Returns 0 when first set and 1 when jpegFail jumps back here. It has to come before the first
  // libjpeg call that can fail.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return Fail(err.message);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // Checked on the header alone, before jpeg_start_decompress and the sample image allocate by
  // these sizes.
  if (auto s = checkSize(cinfo.image_width, cinfo.image_height); !s) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(s.error());
  }
  // libjpeg turns YCCK into CMYK but neither of them into RGB, so the step to RGB is done by hand
  // below.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.do_fancy_upsampling = TRUE;
  jpeg_start_decompress(&cinfo);
  const int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
  const int comps = cinfo.output_components;
  job->img = std::make_unique<SampledImage>(w, h);
  SampledImage* img = job->img.get();
  job->row.resize(static_cast<std::size_t>(w) * comps);
  // Files with an Adobe marker store CMYK inverted, 255 meaning no ink.
  const bool inverted = cmyk && cinfo.saw_Adobe_marker;
  const int last = img->lastRow();
  // Both reading and skipping advance output_scanline, so the loop ends just past the last sampled
  // row.
  while (static_cast<int>(cinfo.output_scanline) <= last) {
    const int y = static_cast<int>(cinfo.output_scanline);
    const int r = img->rowIndex(y);
    if (r < 0) {
      // Up to the next sampled row without colour conversion.
      int next = y + 1;
      while (img->rowIndex(next) < 0) ++next;
      // The search for next always ends: y is not sampled and not past the last sampled row, so a
      // sampled one follows.
      jpeg_skip_scanlines(&cinfo, static_cast<JDIMENSION>(next - y));
      continue;
    }
    JSAMPROW p = job->row.data();
    jpeg_read_scanlines(&cinfo, &p, 1);
    const auto& cols = img->cols();
    for (std::size_t c = 0; c < cols.size(); ++c) {
      const JSAMPLE* s = job->row.data() + static_cast<std::size_t>(cols[c]) * comps;
      if (cmyk) {
        std::uint32_t C = s[0], M = s[1], Y = s[2], K = s[3];
        if (inverted) C = 255 - C, M = 255 - M, Y = 255 - Y, K = 255 - K;
        // Multiplying by 0x101 widens 8 bits to 16 exactly, 255 becoming 0xffff. Each colour is
        // then what its ink and the black ink both let through: K = 255 gives white = 0 and so
        // black, while C = 255 alone takes away only the red.
        const std::uint32_t white = 0xffff - K * 0x101;
        img->set(r, static_cast<int>(c),
                 premultiplied((0xffff - C * 0x101) * white / 0xffff, (0xffff - M * 0x101) * white / 0xffff,
                               (0xffff - Y * 0x101) * white / 0xffff, 0xffff));
      } else {
        img->set(r, static_cast<int>(c), premultiplied(s[0] * 0x101u, s[1] * 0x101u, s[2] * 0x101u, 0xffff));
      }
    }
  }
  // The rows below the last sampled one are never needed.
  jpeg_abort_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // The image is a member of job, so it is not moved out without being asked.
  return std::move(job->img);
}

// ---- PNG.

struct PngState {
  std::jmp_buf jump;
  std::string message;
};

// libpng requires that its error handler does not return. The text is copied into PngState, which
// outlives the png struct destroyed after the jump.
[[noreturn]] void pngFail(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngState*>(png_get_error_ptr(png));
  st->message = msg ? msg : "damaged PNG";
  std::longjmp(st->jump, 1);
}

void pngWarn(png_structp, png_const_charp) {}

Result<std::unique_ptr<SampledImage>> decodePNG(std::FILE* f) {
  PngState st;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, pngFail, pngWarn);
  if (!png) return Fail("png: out of memory");
  png_infop info = png_create_info_struct(png);
  struct Job {
    std::unique_ptr<SampledImage> img;
    std::vector<std::vector<png_byte>> kept;
    std::vector<png_byte> scratch;
  };
  const auto job = std::make_unique<Job>();
  if (setjmp(st.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Fail("png: " + st.message);
  }
  // Tested only after the jump point is set, so that this failure too goes through the cleanup
  // branch.
  if (!info) pngFail(png, "out of memory");
  png_init_io(png, f);
  // Lifts libpng's own default limit on width and height to the format's maximum, leaving the
  // decision, and the error text, to checkSize.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  const std::int64_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (auto s = checkSize(w, h); !s) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::unexpected(s.error());
  }
  const int depth = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  // Everything to red, green, blue and alpha, keeping 16-bit samples.
  png_set_expand(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // A tRNS chunk already becomes an alpha channel through png_set_expand; adding one here as well
  // would break the four samples per pixel the loop below counts on.
  if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_add_alpha(png, depth == 16 ? 0xffff : 0xff, PNG_FILLER_AFTER);
  }
  // Gives 1 for a plain image and 7 for an interlaced one, and must be asked for before
  // png_read_update_info.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Depth and row size are read after the update, since the conversions change them: a palette
  // image, for one, now has four 8-bit samples a pixel.
  const bool wide = png_get_bit_depth(png, info) == 16;
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  job->img = std::make_unique<SampledImage>(static_cast<int>(w), static_cast<int>(h));
  SampledImage* img = job->img.get();
  auto& kept = job->kept;
  job->scratch.resize(rowBytes);
  kept.resize(static_cast<std::size_t>(SampleGrid(w, h).second));
  for (auto& k : kept) k.assign(rowBytes, 0);
  // An interlaced image fills each row over several passes; only the
  // sampled rows keep their buffers between passes.
  const int last = passes > 1 ? static_cast<int>(h) - 1 : img->lastRow();
  // A plain image can stop at the last sampled row, but an interlaced one has to read all rows in
  // each pass, or the next pass would start in the wrong place. Rows not sampled are still read,
  // into scratch, as PNG data can only be decoded in order.
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y <= last; ++y) {
      const int r = img->rowIndex(y);
      png_read_row(png, r >= 0 ? kept[static_cast<std::size_t>(r)].data() : job->scratch.data(), nullptr);
    }
  }
  const auto& cols = img->cols();
  for (std::size_t r = 0; r < kept.size(); ++r) {
    for (std::size_t c = 0; c < cols.size(); ++c) {
      // Four samples a pixel, of two bytes or one.
      const std::size_t at = static_cast<std::size_t>(cols[c]) * (wide ? 8 : 4);
      const png_byte* s = kept[r].data() + at;
      auto comp = [&](int i) -> std::uint32_t {
        // 16-bit PNG samples are stored high byte first; 8-bit ones are widened as for JPEG.
        return wide ? (static_cast<std::uint32_t>(s[2 * i]) << 8) | s[2 * i + 1] : s[i] * 0x101u;
      };
      img->set(static_cast<int>(r), static_cast<int>(c), premultiplied(comp(0), comp(1), comp(2), comp(3)));
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return std::move(job->img);
}

}  // namespace

Result<PhotoAnalysis> AnalyzePhoto(const std::string& path) {
  auto checked = files::UserFile::Open("open", path, kMaxPhotoBytes);
  if (!checked) return FailWrap("open photo", checked.error());
  // From here the descriptor is this function's to close: through f once fdopen succeeds, by hand
  // if it fails.
  const int fd = checked->Release();
  File f(::fdopen(fd, "rb"));
  if (!f) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return FailWrap("open photo", files::PathError("open", path, err));
  }
  unsigned char magic[8] = {};
  // A file shorter than eight bytes just gives a smaller n, which the tests below check. The
  // rewind lets the decoder read the signature again.
  const std::size_t n = std::fread(magic, 1, sizeof magic, f.get());
  std::rewind(f.get());
  static constexpr unsigned char kPNG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // This error stays in place when neither signature matches.
  Result<std::unique_ptr<SampledImage>> img = Fail("image: unknown format");
  if (n >= 3 && magic[0] == 0xff && magic[1] == 0xd8 && magic[2] == 0xff) {
    img = decodeJPEG(f.get());
  } else if (n == 8 && std::memcmp(magic, kPNG, 8) == 0) {
    img = decodePNG(f.get());
  }
  f.reset();
  if (!img) return FailWrap(fmt::format("decode photo {}", path), img.error());
  return AnalyzeImage(**img, path);
}

}  // namespace karvex::qslcard
