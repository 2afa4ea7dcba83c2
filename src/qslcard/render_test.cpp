// Filling a template into the render model the page draws.
#include "qslcard/render.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace karvex::qslcard {
namespace {

using ::testing::HasSubstr;

// Sets just the type and the text; the element's other members keep their defaults.
Element text(std::string type, std::string s) {
  Element e;
  e.type = std::move(type);
  e.text = std::move(s);
  return e;
}

// Supplies a schema, card size and hero photo so that a test spells out only what it checks.
// Without a box argument qso_box stays absent, the case the bare render in the box test needs.
Template card(std::vector<Element> elements, std::optional<QSOBox> box = std::nullopt) {
  Template t;
  t.schema = 1;
  t.card = {1654, 1063, 300, 35};
  t.hero.photo = "img_1.jpg";
  t.hero.crop = {0, 0, 10, 10};
  t.elements = std::move(elements);
  t.qso_box = std::move(box);
  return t;
}

// The value of qso.name is itself a placeholder, so a second scan would show up as 20m. The box
// test relies on qso.freq being missing here.
const Vars kVars = {
    {"profile.callsign", "DL1ABC"}, {"qso.callsign", "K1XYZ"}, {"qso.band", "20m"}, {"qso.name", "{qso.band}"},
    {"qso.mode", "SSB"},
};

// Counts the lines of a kind that the application log wrote to standard
// error while `run` ran.
template <class F>
int logLines(const std::string& needle, F run) {
  ::testing::internal::CaptureStderr();
  // Only what is written before run returns is counted, so a callback that starts threads must
  // join them itself.
  run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  int n = 0;
  // The search resumes one character after each match, so this counts occurrences of the needle;
  // two on one line would count as two.
  for (std::size_t at = err.find(needle); at != std::string::npos; at = err.find(needle, at + 1)) ++n;
  return n;
}

// Text that is not a complete, well-formed placeholder must come through unchanged: an unclosed
// brace, a name without a dot, a name with a hyphen. Of doubled braces only the inner pair is
// replaced, which leaves one brace on each side.
TEST(Render, ReplacesPlaceholdersInOneScan) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"{profile.callsign}", "DL1ABC"},
      {"de {profile.callsign} to {qso.callsign}", "de DL1ABC to K1XYZ"},
      {"{{qso.callsign}}", "{K1XYZ}"},
      {"{qso.callsign", "{qso.callsign"},
      {"{callsign} {qso.my-rig}", "{callsign} {qso.my-rig}"},
      {"name: {qso.name}", "name: {qso.band}"},  // a value is not scanned again
      {"{qso.callsign}{qso.band}", "K1XYZ20m"},
      {"ünïcode {qso.mode} ✓", "ünïcode SSB ✓"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplacePlaceholders(c.in, kVars), c.want) << c.in;
}

// Reported keys must be remembered across Resolve calls: two runs with three uses each would
// otherwise log six lines, or four if each run remembered only its own. The _t1 and _t2 names keep
// the keys apart, since one already reported in this process would count as zero.
TEST(Render, UnknownKeysBecomeEmptyAndAreReportedOncePerRun) {
  Template t = card({text("callsign", "{qso.freq_t1} on {QSO.callsign_t1}"), text("info_line", "{qso.freq_t1}")});
  int lines = logLines("unknown placeholder", [&] {
    for (int i = 0; i < 2; ++i) {
      RenderModel m = Resolve(t, kVars, "", "");
      EXPECT_EQ((*m.template_.elements)[0].text, " on ");
      EXPECT_EQ((*m.template_.elements)[1].text, "");
    }
  });
  EXPECT_EQ(lines, 2) << "one line per key: {qso.freq_t1} and {QSO.callsign_t1}";

  // Many renders at once still write one line for a new key.
  Template other = card({text("callsign", "{qso.freq_t2}")});
  lines = logLines("qslcard: unknown placeholder \"{qso.freq_t2}\" resolves to empty", [&] {
    // The vector is destroyed when the lambda ends, and each jthread joins then, so all 400
    // renders are over before the captured log is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        for (int k = 0; k < 50; ++k) Resolve(other, kVars, "", "");
      });
    }
  });
  EXPECT_EQ(lines, 1);
}

// Only the exact lower-case word auto is replaced, and flag and label are decided separately: the
// second element takes the flag but keeps Home.
TEST(Render, FillsCountryAutoOnlyWhenWrittenSo) {
  auto country = [](std::string flag, std::string label) {
    Element e;
    e.type = "country";
    e.size = 40;
    e.flag = std::move(flag);
    e.label = std::move(label);
    e.text = "{qso.callsign}";
    return e;
  };
  Template t = card({country("auto", "auto"), country("auto", "Home"), country("Auto", "AUTO"), country("it", "")});
  const Template before = t;
  RenderModel m = Resolve(t, kVars, "England", "gb-eng");
  EXPECT_EQ(t, before) << "the caller's template is left as it was";
  const auto& e = *m.template_.elements;
  EXPECT_EQ(e[0].flag, "gb-eng");
  EXPECT_EQ(e[0].label, "England");
  EXPECT_EQ(e[1].flag, "gb-eng");
  EXPECT_EQ(e[1].label, "Home");
  EXPECT_EQ(e[2].flag, "Auto");
  EXPECT_EQ(e[2].label, "AUTO");
  EXPECT_EQ(e[3].flag, "it");
  EXPECT_EQ(e[0].text, "{qso.callsign}") << "a country's text is not filled";
  // With no country known, auto turns into an empty flag instead of reaching the page as a word.
  RenderModel none = Resolve(t, kVars, "", "");
  EXPECT_EQ((*none.template_.elements)[0].flag, "");
}

TEST(Render, FillsTheBoxEnabledOrNot) {
  QSOBox box;
  box.enabled = false;
  box.title = "To {qso.callsign}";
  box.footer = "73 de {profile.callsign}";
  box.fields = std::vector<std::string>{"band", "freq", "mode"};
  Element ins;
  ins.type = "insert";
  ins.photo = "img_{qso.callsign}.jpg";
  Template t = card({ins}, box);
  int lines = logLines("unknown placeholder", [&] {
    RenderModel m = Resolve(t, kVars, "", "");
    EXPECT_EQ(m.template_.qso_box->title, "To K1XYZ");
    EXPECT_EQ(m.template_.qso_box->footer, "73 de DL1ABC");
    // freq has no value in kVars, yet its key stays in the map with an empty text.
    EXPECT_EQ(m.qso_fields, (std::map<std::string, std::string>{{"band", "20m"}, {"freq", ""}, {"mode", "SSB"}}));
    EXPECT_EQ((*m.template_.elements)[0].photo, "img_{qso.callsign}.jpg") << "an insert is not filled";
    auto json = encodeRenderModel(m);
    // A failed ASSERT leaves only this lambda; the log count after it is still checked.
    ASSERT_TRUE(json) << json.error().text;
    // The last brace closes the whole model, so this also pins qso_fields as its final member.
    EXPECT_THAT(*json, HasSubstr(R"(,"qso_fields":{"band":"20m","freq":"","mode":"SSB"}})"));
    EXPECT_THAT(*json, HasSubstr(R"({"template":{"schema":1,)"));
  });
  EXPECT_EQ(lines, 0) << "a box field without a value is silent";

  // A card without a box still writes qso_fields, as an empty object.
  RenderModel bare = Resolve(card({}), kVars, "", "");
  auto json = encodeRenderModel(bare);
  ASSERT_TRUE(json);
  EXPECT_THAT(*json, HasSubstr(R"("qso_fields":{}})"));
}

TEST(Render, ModelTextsAreEscapedForMarkup) {
  Vars vars = kVars;
  vars["qso.name"] = "<img src=x onerror=alert(1)> & co";
  RenderModel m = Resolve(card({text("operator", "{qso.name}")}), vars, "", "");
  auto json = encodeRenderModel(m);
  ASSERT_TRUE(json);
  // Angle brackets and the ampersand appear as JSON unicode escapes. A JSON parser gives back the
  // same text, while the raw output holds none of these characters.
  EXPECT_THAT(*json, HasSubstr(R"("text":"\u003cimg src=x onerror=alert(1)\u003e \u0026 co")"));
}

}  // namespace
}  // namespace karvex::qslcard
