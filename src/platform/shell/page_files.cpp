/*
 * Turns the path of a requested address into the bytes of a page file and supplies the content
 * type and policy text to send with it. A lookup first decodes the path, then drops leading
 * slashes, then asks the caller's function or, without one, the built-in resources under "page/".
 * The functions keep no state between calls, and a path that cannot be used gives an empty result,
 * just like a missing file.
 */
#include "platform/shell/page_files.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/resources/resources.h"

namespace karvex::shell {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// PercentDecode undoes %XX escapes; a malformed escape makes the whole path
// unusable rather than being passed through.
std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside the string: for "%2", i is 0 and the size 2, so 0 + 2 >= 2
    // refuses it.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2E" gives 2 * 16 + 14 = 46, a dot. The result is not decoded again, so "%252E" becomes the
    // text "%2E".
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace

// The name is a local string, so page_files must return a view of its own storage, not of its
// argument. Segments such as ".." are not resolved; they stay part of the name looked up.
std::optional<std::string_view> FindPageFile(const PageFiles& page_files, std::string_view url_path) {
  auto decoded = PercentDecode(url_path);
  if (!decoded) return std::nullopt;
  std::string_view path = *decoded;
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string name = path.empty() ? std::string("index.html") : std::string(path);
  // Checked after decoding, because "%00" turns into a NUL only there.
  if (name.find('\0') != std::string::npos) return std::nullopt;
  if (page_files) return page_files(name);
  return resources::Find("page/" + name);
}

std::string_view ContentType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: in "assets.v2/README" the dot is at 6 and the
  // slash at 9, so the file has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext;
  // Only ASCII letters are lowered, independent of the locale, so ".CSS" matches ".css".
  for (char c : path.substr(dot)) ext.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  for (const auto& [suffix, type] : kTypes) {
    if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

std::string ContentSecurityPolicy(std::string_view extra_connect) {
  // No 'unsafe-inline' anywhere: the page is one built bundle, and the styles
  // React sets through element style objects are not governed by style-src.
  return fmt::format(
      "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
      "font-src 'self' data:; connect-src 'self'{}{}; object-src 'none'; base-uri 'self'; "
      "form-action 'self'; frame-ancestors 'none'",
      extra_connect.empty() ? "" : " ", extra_connect);
}

}  // namespace karvex::shell
