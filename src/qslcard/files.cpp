/*
 * Turns the photo paths of a draft design into content-named files in the template's own folder,
 * and finds or removes them there. ImportPhotos walks hero and inserts through importOne, which
 * lets stored names pass and hands each new path to copyPhoto; that reads the photo, hashes it and
 * picks the shortest name that is free or already holds the same bytes. A map living for one
 * import carries finished copies from one reference to the next.
 */
#include "qslcard/files.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/text.h"
#include "core/files/files.h"

namespace karvex::qslcard {
namespace fs = std::filesystem;
namespace {

// The digest prefixes tried for a name, shortest first: 32 bits make the
// usual name; longer ones only part photos whose digests begin alike.
constexpr std::size_t kNameDigits[] = {8, 16, 32, 64};

// A dot before the last separator belongs to a folder: "a.dir/photo" gives "", while "a/Photo.JPG"
// gives ".jpg".
std::string photoExtension(std::string_view path) {
  const std::size_t sep = path.find_last_of("/\\");
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return "";
  return ToLowerASCII(path.substr(dot));
}

Result<std::string> readPhoto(const std::string& src) { return files::ReadUserFile("open photo", src, kMaxPhotoBytes); }

// sameContent: whether the file at `path` holds exactly `bytes`.
bool sameContent(const std::string& path, std::string_view bytes) {
  // A file that cannot be read counts as different, so copyPhoto moves on to a longer name instead
  // of trusting it.
  auto held = files::ReadFile(path);
  return held && *held == bytes;
}

// Anything but an absolute path comes back unchanged, the empty reference included. Only
// successful copies enter `done`.
Result<std::string> importOne(const std::string& ref, const std::string& dir, std::map<std::string, std::string>& done,
                              const PhotoDigest& digest) {
  if (!IsDraftPhoto(ref)) return ref;
  if (auto it = done.find(ref); it != done.end()) return it->second;
  auto name = copyPhoto(ref, dir, digest);
  if (!name) return name;
  done.emplace(ref, *name);
  return name;
}

}  // namespace

std::string TemplateDir(const std::string& root, std::int64_t id) {
  return (fs::path(root) / "templates" / fmt::format("{}", id)).string();
}

bool IsDraftPhoto(std::string_view ref) { return !ref.empty() && ref.front() == '/'; }

std::string_view StoredPhotoName(std::string_view ref) {
  const std::size_t sep = ref.find_last_of("/\\");
  return sep == std::string_view::npos ? ref : ref.substr(sep + 1);
}

PhotoExists PhotoExistsIn(const std::string& dir) {
  // `dir` is captured by value, so the predicate may outlive the caller's string.
  return [dir](const std::string& ref) {
    std::string path;
    if (IsDraftPhoto(ref)) {
      path = ref;
    } else {
      const std::string_view name = StoredPhotoName(ref);
      // These would name the template folder itself or its parent, which exist, and stat would
      // answer true for no photo.
      if (name.empty() || name == "." || name == "..") return false;
      path = (fs::path(dir) / name).string();
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  };
}

std::string SHA256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // SHA-256 fills 32 bytes, hence 64 digits, the longest prefix in kNameDigits.
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

Result<std::string> copyPhoto(const std::string& src, const std::string& dir, const PhotoDigest& digest) {
  auto bytes = readPhoto(src);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string hex = digest(*bytes);
  const std::string ext = photoExtension(src);
  // The extension stays part of the name, so equal bytes picked as .jpg and as .jpeg are stored
  // under two names.
  if (ext != ".jpg" && ext != ".jpeg" && ext != ".png") {
    return Failf("unsupported photo type {} (jpeg/png only)", Quote(ext));
  }
  for (std::size_t digits : kNameDigits) {
    // An injected digest may be shorter than 64 digits.
    if (digits > hex.size()) break;
    const std::string name = "img_" + hex.substr(0, digits) + ext;
    const std::string dest = (fs::path(dir) / name).string();
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as a taken name.
    if (fs::exists(fs::symlink_status(dest, ec))) {
      if (sameContent(dest, *bytes)) return name;
      continue;
    }
    if (auto w = files::WriteFile(dest, *bytes, 0666); !w) return FailWrap(fmt::format("copy photo to {}", dest), w.error());
    return name;
  }
  return Failf("copy photo {}: every name for it is taken by another photo", src);
}

Status ImportPhotos(Template& t, const std::string& dir, const PhotoDigest& digest) {
  if (auto s = files::MkdirAll(dir, 0755); !s) return FailWrap("create template dir", s.error());
  std::map<std::string, std::string> done;
  auto hero = importOne(t.hero.photo, dir, done, digest);
  if (!hero) return FailWrap("import hero photo", hero.error());
  t.hero.photo = *hero;
  if (!t.elements) return {};
  for (Element& e : *t.elements) {
    // Photo references of other element types are left as they are.
    if (e.type != "insert") continue;
    auto stored = importOne(e.photo, dir, done, digest);
    if (!stored) return FailWrap("import insert photo", stored.error());
    e.photo = *stored;
  }
  return {};
}

Status RemoveTemplateDir(const std::string& root, std::int64_t id) {
  const std::string dir = TemplateDir(root, id);
  std::error_code ec;
  fs::remove_all(dir, ec);
  // The error_code overload reports instead of throwing, and a folder already gone counts as
  // success.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Failf("remove template dir {}: {}", dir, ec.message());
  }
  return {};
}

}  // namespace karvex::qslcard
