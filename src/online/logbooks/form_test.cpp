/*
 * Pins the text helpers the logbook clients share: form encoding and parsing, HTML reference
 * decoding, length limits, endpoint settings and the log sink. The table-driven tests spell out
 * exact bytes, so a change in escaping, field order or error wording fails on a single case.
 * Nothing here opens a connection; settings are served from a map in memory. A sink given to
 * SetLogf stays in force between calls, so the test that sets one also clears it.
 */
#include "online/logbooks/endpoints.h"
#include "online/logbooks/form.h"
#include "online/logbooks/log.h"

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace karvex::extsvc {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// The order is part of the contract: fields are sorted by name, and the sort must be stable. The
// explicit length 15 in the boundary case keeps the trailing NUL, which a plain literal would end
// at; it must come out as %00.
TEST(FormEncode, SortsNamesAndEscapesAsServicesRead) {
  struct Case {
    std::vector<Field> fields;
    std::string want;
  } cases[] = {
      {{{"KEY", "k"}, {"ACTION", "INSERT"}, {"ADIF", "<call:4>W1AW <eor>"}},
       "ACTION=INSERT&ADIF=%3Ccall%3A4%3EW1AW+%3Ceor%3E&KEY=k"},
      // Only A-Z a-z 0-9 - _ . ~ stay; everything else upper-case %XX.
      {{{"v", "a-b_c.d~e!*'();:@&=+$,/?#[]"}}, "v=a-b_c.d~e%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23%5B%5D"},
      {{{"v", "é\n\t%"}}, "v=%C3%A9%0A%09%25"},
      // The bytes on each side of the kept ranges, and both ends of the byte range.
      {{{"v", std::string("/09:@AZ[`az{\x7F\xFF\0", 15)}}, "v=%2F09%3A%40AZ%5B%60az%7B%7F%FF%00"},
      // Fields of one name keep their order; names compare bytewise.
      {{{"b", "2"}, {"a", "z"}, {"b", "1"}, {"B", "0"}}, "B=0&a=z&b=2&b=1"},
      {{{"empty", ""}}, "empty="},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormEncode(c.fields), c.want);
}

// Pairs split at the first "=" only, so "A=x=y" keeps "x=y". Empty pieces between "&" vanish,
// while a missing "=" gives an empty value and an empty name is kept. One bad pair fails the whole
// text, even after a good one, and the error quotes the broken escape, shortened when the text
// ends early ("%4").
TEST(ParseForm, ReadsPairsAndRejectsWhatServersReject) {
  struct Case {
    std::string text;
    std::vector<Field> want;
    std::string error;  // "" for success
  } cases[] = {
      {"RESULT=OK&LOGID=123", {{"RESULT", "OK"}, {"LOGID", "123"}}, ""},
      {"REASON=Duplicate+QSO&X=%3c%3E", {{"REASON", "Duplicate QSO"}, {"X", "<>"}}, ""},
      {"A&&B=&=v", {{"A", ""}, {"B", ""}, {"", "v"}}, ""},
      {"A=x=y", {{"A", "x=y"}}, ""},
      {"REASON=a;b", {{"REASON", "a;b"}}, ""},  // a ";" in a value is text
      {"RE;ASON=a", {}, "invalid semicolon separator in query"},
      {"A=%zz", {}, "invalid URL escape \"%zz\""},
      {"A=ok&B=%4", {}, "invalid URL escape \"%4\""},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    auto got = ParseForm(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().text;
      EXPECT_EQ(got->fields, c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().text, c.error) << c.text;
    }
  }
}

// Here a bad pair costs only itself. First gives "" for a dropped name just as for an empty value,
// so Has is what tells the two apart.
TEST(ParseForm, LenientReadingSkipsBrokenPairsOnly) {
  Form f = ParseFormLenient("RESULT=OK&BAD;NAME=1&COUNT=%zz&LOGID=7");
  EXPECT_THAT(f.fields, ElementsAre(Pair("RESULT", "OK"), Pair("LOGID", "7")));
  EXPECT_EQ(f.First("LOGID"), "7");
  EXPECT_EQ(f.First("COUNT"), "");
  EXPECT_FALSE(f.Has("COUNT"));
  // The first value of a repeated name is the one read.
  EXPECT_EQ(ParseFormLenient("A=1&A=2").First("A"), "1");
}

// Numeric references work without the closing ";" but named ones need it: "&#62" becomes ">" while
// "&lt" stays. Zero, surrogates and numbers beyond U+10FFFF, even ones too long for an integer,
// become U+FFFD.
TEST(DecodeHTMLReferences, NamedAndNumericReferences) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"&lt;call:4&gt;W1AW &amp; co", "<call:4>W1AW & co"},
      {"&#60;&#x3C;&#X3c;&#62", "<<<>"},
      {"&eacute;t&eacute; &apos;x&quot; &nbsp;&euro;", "été 'x\" \u00a0€"},
      {"&#0; &#xD800; &#x110000; &#99999999999999999999;", "\uFFFD \uFFFD \uFFFD \uFFFD"},
      // Not references: kept as written.
      {"&nosuch; & x &; &# &lt AT&T", "&nosuch; & x &; &# &lt AT&T"},
      {"&amp;lt;", "&lt;"},  // one pass only
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeHTMLReferences(c.in), c.want) << c.in;
  // Every reference is at least as long as its character, so the text can
  // be decoded where it lies; the shortest ones side by side.
  std::string tight = "&#9&#x9;&lt;&ne;&Mu;&#0&#x10FFFF;&#65536";
  // "&#0" is the tightest fit: three bytes in, and U+FFFD takes three bytes out. A replacement
  // longer than its reference would overwrite text not yet read.
  DecodeHTMLReferencesInPlace(tight);
  EXPECT_EQ(tight, "\t\t<≠Μ\uFFFD\U0010FFFF\U00010000");
}

// A failure must leave the input untouched, including escapes before the bad one: "%3C%G1" keeps
// its "%3C" although that part is valid.
TEST(FormUnescapeInPlace, DecodesOrLeavesTheTextAsItCame) {
  struct Case {
    std::string in, want;
    bool ok;
  } cases[] = {
      {"%3Ccall%3a4%3EW1AW+x", "<call:4>W1AW x", true},
      {"100%", "100%", false},
      {"%3C%G1", "%3C%G1", false},
      {"", "", true},
  };
  // Each case is copied, since the call rewrites its argument.
  for (auto c : cases) {
    EXPECT_EQ(FormUnescapeInPlace(c.in), c.ok) << c.want;
    EXPECT_EQ(c.in, c.want);
  }
}

// The limit is 256 bytes, not characters. 255 "x" plus the two-byte "é" make 257; a cut at 256
// would split the "é", so it falls back to 255 and the ellipsis is added on top.
TEST(BoundedText, CutsLongTextsOnACharacterBoundary) {
  EXPECT_EQ(BoundedText("short"), "short");
  EXPECT_EQ(BoundedText(std::string(255, 'x') + "é"), std::string(255, 'x') + "…");
  EXPECT_EQ(BoundedText(std::string(256, 'x')), std::string(256, 'x'));
}

// Unlike BoundedText, nothing marks the cut, and the result may be empty when the first character
// alone exceeds the limit.
TEST(CutUTF8, BacksOffToACharacterBoundary) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"aé", 2, "a"},            // é is two bytes: not split
      {"a€", 3, "a"},            // € is three
      {"a€", 4, "a€"},
      {"😀x", 3, ""},            // a four-byte character at the start
      {std::string(159, 'x') + "é", 160, std::string(159, 'x')},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CutUTF8(c.in, c.max), c.want) << c.in << " / " << c.max;
}

TEST(Endpoints, GlobalSettingsOverThePublicAddresses) {
  std::map<std::string, std::string, std::less<>> stored = {
      {"extsvc.base.qrz", " https://127.0.0.1:4443/ "},
      {"extsvc.base.clublog", "http://clear.example"},  // not https: the public address
      {"extsvc.base.eqsl", "   "},
  };
  // Covers three outcomes of a read: a stored value, an empty string for a key not set (lotw), and
  // an error (hrdlog). The last two must both end at the public address.
  auto read = [&](std::string_view key) -> Result<std::string> {
    if (key == "extsvc.base.hrdlog") return Fail("locked");
    auto it = stored.find(key);
    return it == stored.end() ? std::string() : it->second;
  };
  Endpoints e = LoadEndpoints(read);
  // Surrounding spaces and the trailing slash are gone, so a path can be joined on directly.
  EXPECT_EQ(e.qrz, "https://127.0.0.1:4443");
  EXPECT_EQ(e.clublog, "https://clublog.org");
  EXPECT_EQ(e.eqsl, "https://www.eqsl.cc");
  EXPECT_EQ(e.hrdlog, "https://robot.hrdlog.net");
  EXPECT_EQ(e.lotw, "https://lotw.arrl.org");
  EXPECT_EQ(PublicEndpoints().qrz, "https://logbook.qrz.com");
  EXPECT_EQ(JoinURL("https://h:1/", "/api"), "https://h:1/api");
  EXPECT_EQ(JoinURL("https://h:1/base", "realtime.php"), "https://h:1/base/realtime.php");

  // The reader captured the map by reference, so it sees this later entry.
  stored["extsvc.clublog_app_key"] = "  0123456789abcdef0123456789abcdef01234567 ";
  EXPECT_EQ(ClublogAppKey(read), "0123456789abcdef0123456789abcdef01234567");
  EXPECT_TRUE(kUserAgent.starts_with("Karvex/1.0 (+https://")) << kUserAgent;
  EXPECT_TRUE(kUserAgent.ends_with(")")) << kUserAgent;
}

TEST(Logf, DiscardsUntilPointedAtASink) {
  Logf("qrz: before {}", 1);  // no sink: dropped, no crash
  std::vector<std::string> lines;
  SetLogf([&](const std::string& line) { lines.push_back(line); });
  Logf("qrz: INSERT raw response: {}", "RESULT=OK");
  // The sink refers to the local vector, so it has to be removed before the test returns.
  SetLogf(nullptr);
  Logf("qrz: after");
  EXPECT_THAT(lines, ElementsAre("qrz: INSERT raw response: RESULT=OK"));
}

}  // namespace
}  // namespace karvex::extsvc
