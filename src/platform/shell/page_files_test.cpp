/*
 * Checks the lookup of page files, the content types and the policy text without a window or a
 * server. The lookup runs against a small in-memory set of files, and once without it to reach the
 * built-in page. Failure messages in the table-driven tests print the path, so a broken row can be
 * told from the others.
 */
#include "platform/shell/page_files.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/resources/resources.h"

namespace karvex::shell {
namespace {

PageFiles Fixture() {
  // Static, so the returned views stay valid after Fixture returns and the lambda needs no
  // capture. std::less<> lets find take a string_view without building a string.
  static const std::map<std::string, std::string, std::less<>> files{
      {"index.html", "<!doctype html><title>t</title>"},
      {"assets/app.js", "console.log(1)"},
      {"assets/a b.css", "body{}"},
  };
  return [](std::string_view path) -> std::optional<std::string_view> {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return std::string_view(it->second);
  };
}

TEST(PageFiles, AddressesMapToFiles) {
  struct Case {
    std::string_view url_path;
    std::optional<std::string_view> file;
  };
  // "%2E" and "%20" must decode to a dot and a space to match their files. "/../index.html" is
  // looked up as "../index.html", which is no key in the map, so it finds nothing.
  const Case cases[] = {
      {"/", "<!doctype html><title>t</title>"},
      {"", "<!doctype html><title>t</title>"},
      {"/index.html", "<!doctype html><title>t</title>"},
      {"/assets/app.js", "console.log(1)"},
      {"/assets/app%2Ejs", "console.log(1)"},
      {"/assets/a%20b.css", "body{}"},
      {"/assets/missing.js", std::nullopt},
      {"/assets/app%2", std::nullopt},  // cut escape
      {"/assets/app%zzjs", std::nullopt},
      {"/assets/app.js%00", std::nullopt},
      {"/../index.html", std::nullopt},
  };
  auto files = Fixture();
  for (const auto& c : cases) {
    EXPECT_EQ(FindPageFile(files, c.url_path), c.file) << c.url_path;
  }
}

// Compares with what the resources themselves return, so the test does not depend on the content
// of the built-in page.
TEST(PageFiles, WithoutFixtureTheBuiltInPageIsServed) {
  auto built_in = resources::Find("page/index.html");
  EXPECT_EQ(FindPageFile({}, "/"), built_in);
  EXPECT_FALSE(FindPageFile({}, "/no-such-file.js").has_value());
}

TEST(PageFiles, ContentTypeByExtension) {
  struct Case {
    std::string_view path, type;
  };
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/index-1a2b.js", "text/javascript; charset=utf-8"},
      {"assets/index.CSS", "text/css; charset=utf-8"},
      {"fonts/inter-latin-400.woff2", "font/woff2"},
      {"favicon.svg", "image/svg+xml"},
      {"logo.png", "image/png"},
      {"assets.v2/README", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentType(c.path), c.type) << c.path;
}

TEST(PageFiles, PolicyAllowsOnlyOwnScriptsAndStyles) {
  auto plain = ContentSecurityPolicy();
  EXPECT_NE(plain.find("default-src 'self'"), std::string::npos);
  // The semicolon in the searched text closes the source list, so a further source after 'self'
  // would make the check fail.
  EXPECT_NE(plain.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(plain.find("style-src 'self';"), std::string::npos);
  EXPECT_NE(plain.find("connect-src 'self';"), std::string::npos);
  EXPECT_NE(plain.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(plain.find("unsafe"), std::string::npos);
  EXPECT_EQ(plain.find("http"), std::string::npos);

  auto served = ContentSecurityPolicy("ws://127.0.0.1:8080");
  // The extra source must land in connect-src, one space after 'self' and before the semicolon.
  EXPECT_NE(served.find("connect-src 'self' ws://127.0.0.1:8080;"), std::string::npos);
}

}  // namespace
}  // namespace karvex::shell
