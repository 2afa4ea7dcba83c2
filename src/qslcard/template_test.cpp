// The card document: strict reading, the writer's exact bytes, and the
// validation rules in their order.
#include "qslcard/template.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qslcard/presets.h"

namespace karvex::qslcard {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A valid card of the proposer's size with one callsign element.
Template validCard() {
  // Each rule test starts from this card and breaks one thing, so it has to pass Validate as it
  // stands; a fault here would show up in nearly every case.
  Template t;
  t.schema = 1;
  t.name = "Test";
  // Width, height, dpi and bleed. With a bleed of 35, x may run from -35 to 1654 + 35 = 1689 and y
  // from -35 to 1063 + 35 = 1098; the limits tested further down come from these numbers.
  t.card = {1654, 1063, 300, 35};
  t.hero.photo = "img_00000000.jpg";
  t.hero.crop = {0, 0, 3000, 2000};
  Element call;
  call.type = "callsign";
  call.x = 80;
  call.y = 60;
  call.text = "{profile.callsign}";
  call.font = "Archivo Black";
  call.size = 220;
  call.style_preset = "gel_gold";
  t.elements = std::vector<Element>{call};
  return t;
}

// A failed Encode is recorded as a test failure and gives "", so the caller goes on to compare
// texts instead of reading a value that is not there.
std::string encoded(const Template& t) {
  auto e = Encode(t);
  EXPECT_TRUE(e) << e.error().text;
  return e.value_or("");
}

// The expected faults give the path to the member, with list positions counted from 0. Whole
// numbers are judged as written: 1063.0 is refused for an integer member although its value is
// whole, and 18446744073709551615 because it does not fit a signed 64-bit integer.
TEST(TemplateParse, RejectsWhatIsNotTheDocument) {
  struct Case {
    std::string in;
    std::string wantSubstr;
  } cases[] = {
      {"", "parse template: "},
      {"{", "parse template: "},
      {R"({"card":{"w":1654.5}})", "card.w: 1654.5 is not a whole number"},
      {R"({"card":{"h":1063.0}})", "card.h: 1063.0 is not a whole number"},
      {R"({"card":{"w":"wide"}})", "card.w: expected a number"},
      {R"({"schema":1,"colour":"x"})", "unknown member \"colour\" in the document"},
      {R"({"elements":[{"type":"callsign","style_params":{"colour":"#fff"}}]})",
       "unknown member \"colour\" in elements[0].style_params"},
      {R"({"elements":[{"style_params":{"fx":{"gloss":0.5,"shimmer":1}}}]})",
       "unknown member \"shimmer\" in elements[0].style_params.fx"},
      {R"({"elements":[{"border_px":2.5}]})", "elements[0].border_px: 2.5 is not a whole number"},
      {R"({"elements":{"type":"x"}})", "elements: expected a list"},
      {R"({"qso_box":{"fields":["band",3]}})", "qso_box.fields[1]: expected a string"},
      {R"({"hero":{"scrim":{"enabled":"yes"}}})", "hero.scrim.enabled: expected true or false"},
      {R"([1,2])", "the document: expected an object"},
      {R"({"schema":18446744073709551615})", "schema: 18446744073709551615 is not a whole number"},
  };
  // The input is the only label a case has, so it goes with every check. The ASSERT has to come
  // first, since a successful result holds no error to read.
  for (const auto& c : cases) {
    auto t = Parse(c.in);
    ASSERT_FALSE(t) << c.in;
    EXPECT_THAT(t.error().text, StartsWith("parse template: ")) << c.in;
    EXPECT_THAT(t.error().text, HasSubstr(c.wantSubstr)) << c.in;
  }
}

// Letter case is ignored at each depth: in the document, in the card and in a list element. Parse
// applies none of Validate's rules, so a card without a height and a country without a flag are
// read, the members not given keeping their defaults.
TEST(TemplateParse, TakesMemberNamesWithoutLetterCase) {
  auto t = Parse(R"({"Name":"Summer","CARD":{"W":1654,"Bleed_Px":35},"elements":[{"Type":"country","SIZE":40}]})");
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(t->name, "Summer");
  EXPECT_EQ(t->card.w, 1654);
  EXPECT_EQ(t->card.bleed_px, 35);
  ASSERT_TRUE(t->elements);
  EXPECT_EQ((*t->elements)[0].type, "country");
  EXPECT_EQ((*t->elements)[0].size, 40);
}

// What follows the first object may be another object or no JSON at all; it neither fails the
// parse nor overwrites the name.
TEST(TemplateParse, ReadsOnlyTheFirstValue) {
  auto t = Parse(R"({"name":"first"} {"name":"second"} trailing)");
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(t->name, "first");
}

// Each text goes through Parse and then Encode. An element's x and y are written even when 0,
// while its other zero members are dropped. Within style_params an empty color and a zero
// outline_width vanish, yet the seed of 0 in fx stays, because fx members are optional values and
// a present 0 differs from an absent one.
TEST(TemplateEncode, WritesTheDocumentOrderAndOmissions) {
  struct Case {
    const char* what;
    std::string in;
    std::string want;
  } cases[] = {
      {"missing elements are null, absent box left out", R"({"schema":1})",
       R"({"schema":1,"name":"","card":{"w":0,"h":0,"dpi":0,"bleed_px":0},"hero":{"photo":"","crop":{"x":0,"y":0,"w":0,"h":0}},"elements":null})"},
      {"an empty list stays a list", R"({"elements":[]})",
       R"({"schema":0,"name":"","card":{"w":0,"h":0,"dpi":0,"bleed_px":0},"hero":{"photo":"","crop":{"x":0,"y":0,"w":0,"h":0}},"elements":[]})"},
      {"element members left out when zero; numbers shortest",
       R"({"elements":[{"y":12.25,"x":1654.0,"type":"insert","w":0,"shadow":false,"border_px":8,"photo":"a&b<c>.jpg"}]})",
       R"({"schema":0,"name":"","card":{"w":0,"h":0,"dpi":0,"bleed_px":0},"hero":{"photo":"","crop":{"x":0,"y":0,"w":0,"h":0}},"elements":[{"type":"insert","x":1654,"y":12.25,"photo":"a\u0026b\u003cc\u003e.jpg","border_px":8}]})"},
      {"box fields null, fg omitted when empty",
       R"({"qso_box":{"enabled":true,"x":64,"y":733.5,"w":520,"h":260,"bg":"#fff","bg_opacity":0.85,"radius":18,"title":"To {qso.callsign}","footer":"73"}})",
       R"({"schema":0,"name":"","card":{"w":0,"h":0,"dpi":0,"bleed_px":0},"hero":{"photo":"","crop":{"x":0,"y":0,"w":0,"h":0}},"elements":null,"qso_box":{"enabled":true,"x":64,"y":733.5,"w":520,"h":260,"bg":"#fff","bg_opacity":0.85,"radius":18,"title":"To {qso.callsign}","fields":null,"footer":"73"}})"},
      {"style params in order, fx zero kept, scrim written",
       R"({"hero":{"scrim":{"enabled":true,"color":"#0b1a2e","opacity":0.25}},"elements":[{"type":"callsign","style_params":{"fx":{"seed":0,"dark":"#111"},"color":"","outline_width":0,"gradient":["#a","#b"],"shine":{"coverage":0.6,"opacity":1}}}]})",
       R"({"schema":0,"name":"","card":{"w":0,"h":0,"dpi":0,"bleed_px":0},"hero":{"photo":"","crop":{"x":0,"y":0,"w":0,"h":0},"scrim":{"enabled":true,"color":"#0b1a2e","opacity":0.25}},"elements":[{"type":"callsign","x":0,"y":0,"style_params":{"gradient":["#a","#b"],"shine":{"coverage":0.6,"opacity":1},"fx":{"seed":0,"dark":"#111"}}}]})"},
  };
  for (const auto& c : cases) {
    // The ASSERT guards the dereference below; a failed parse holds no document to encode.
    auto t = Parse(c.in);
    ASSERT_TRUE(t) << c.what << ": " << t.error().text;
    EXPECT_EQ(encoded(*t), c.want) << c.what;
  }
}

TEST(TemplateEncode, EscapesMarkupAndNumbersAsJavaScriptReadsThem) {
  Template t = validCard();
  // A reference into the card's own list, so the changes below reach t and the final comparison
  // sees them.
  Element& e = (*t.elements)[0];
  e.text = "<b>DL1ABC</b> & co";
  e.x = 1654;
  // The sum is not exactly 0.3 in binary. The writer must give the shortest digits that read back
  // as the same double, here 0.30000000000000004; rounding to 0.3 would break the equality at the
  // end.
  e.y = 0.1 + 0.2;
  e.rotate = -7.5;
  // JavaScript changes to exponent form at 1e21 and writes the plus sign, so this value sits right
  // on the switch.
  e.size = 1e21;
  const std::string json = encoded(t);
  EXPECT_THAT(json, HasSubstr(R"("text":"\u003cb\u003eDL1ABC\u003c/b\u003e \u0026 co")"));
  EXPECT_THAT(json, HasSubstr(R"("x":1654,"y":0.30000000000000004,"rotate":-7.5)"));
  EXPECT_THAT(json, HasSubstr(R"("size":1e+21)"));
  // Reading the text back shows that the escapes are undone and that no number lost a digit, as
  // the comparison of doubles is exact.
  auto back = Parse(json);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, t);
}

TEST(TemplateEncode, RoundTripIsByteStable) {
  Template t = validCard();
  // A copy of the preset's defaults, so giving it fx values leaves the shared table unchanged.
  StyleParams p = Presets().at("gel_silver").defaults;
  p.fx = FxParams{};
  p.fx->gloss = 0.85;
  p.fx->outer = "#e8edf2";
  (*t.elements)[0].style_params = p;
  Element ins;
  ins.type = "insert";
  ins.x = 1260;
  ins.y = 70;
  ins.w = 323.625;
  // An absolute path, as a draft holds. Neither Parse nor Encode looks for the file, so it need
  // not exist.
  ins.photo = "/home/op/Pictures/shack.jpg";
  ins.border_px = 8;
  ins.shadow = true;
  ins.rotate = 3;
  t.elements->push_back(ins);
  // The values follow QSOBox's member order; the "" after 0.85 is fg, which is left out of the
  // text and has to come back as empty.
  t.qso_box = QSOBox{true, 64, 733, 520, 260, "#ffffff", 0.85, "", 18, "Confirming QSO with {qso.callsign}",
                     std::vector<std::string>{"qso_date", "time_on", "band"}, "Tnx {qso.name}"};
  const std::string first = encoded(t);
  auto back = Parse(first);
  ASSERT_TRUE(back) << back.error().text;
  // Both checks are needed: the first shows that no value is lost, the second that writing the
  // reread card gives the same bytes.
  EXPECT_EQ(*back, t);
  EXPECT_EQ(encoded(*back), first);
}

// JSON has no notation for NaN or infinity, so Encode has to fail rather than write text that
// Parse could not read.
TEST(TemplateEncode, RefusesNumbersJSONCannotHold) {
  Template t = validCard();
  (*t.elements)[0].x = std::numeric_limits<double>::quiet_NaN();
  auto e = Encode(t);
  ASSERT_FALSE(e);
  EXPECT_THAT(e.error().text, StartsWith("encode template: "));
  (*t.elements)[0].x = 0;
  // The element's x is back at 0, so only the box can cause the second failure. The box is
  // disabled, which spares it from Validate's checks but not from being written.
  t.qso_box = QSOBox{};
  t.qso_box->w = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(Encode(t));
}

// ---- Validation.

struct Rule {
  const char* what;
  // Applied to a fresh valid card, so a case states only what differs from it.
  std::function<void(Template&)> change;
  std::string want;  // "" for valid
};

// Runs each case on its own card and compares the whole message, so wording and rule order are
// both fixed by the tables. Left without `exists`, the cases need no photo files.
void checkRules(const std::vector<Rule>& rules, const PhotoExists& exists = {}) {
  for (const auto& r : rules) {
    Template t = validCard();
    r.change(t);
    // Taken after the change and before the call, to show that Validate leaves the card as it was.
    const Template before = t;
    auto s = Validate(t, exists);
    EXPECT_EQ(t, before) << r.what;
    if (r.want.empty()) {
      EXPECT_TRUE(s) << r.what << ": " << s.error().text;
    } else {
      // A rule that unexpectedly passes ends this helper, so the cases after it in the same table
      // are not run.
      ASSERT_FALSE(s) << r.what;
      EXPECT_EQ(s.error().text, r.want) << r.what;
    }
  }
}

// Needs a card whose list is present and not empty. The reference is no longer good once an
// element is added, as the list may move.
Element& first(Template& t) { return (*t.elements)[0]; }

// Both size limits are inclusive: 100 and 10000 pass, 99 and 10001 fail. The callsign at x = 80
// still fits the card 100 wide, where x may reach 100 + 35 = 135.
TEST(TemplateValidate, CardAndHero) {
  checkRules({
      {"the valid card", [](Template&) {}, ""},
      {"schema", [](Template& t) { t.schema = 2; }, "unsupported schema version 2 (expected 1)"},
      {"smallest and largest sizes", [](Template& t) { t.card.w = 100, t.card.h = 10000; }, ""},
      {"too narrow", [](Template& t) { t.card.w = 99, t.card.h = 500; }, "card size 99x500 out of range"},
      {"too tall", [](Template& t) { t.card.h = 10001; }, "card size 1654x10001 out of range"},
      {"dpi", [](Template& t) { t.card.dpi = 0; }, "card dpi must be positive"},
      {"bleed", [](Template& t) { t.card.bleed_px = -1; }, "card bleed_px must not be negative"},
      {"no hero", [](Template& t) { t.hero.photo.clear(); }, "hero photo missing"},
      {"empty crop", [](Template& t) { t.hero.crop.h = 0; }, "hero crop has empty size"},
      {"crop origin unchecked", [](Template& t) { t.hero.crop.x = -500; }, ""},
      {"no elements", [](Template& t) { t.elements.reset(); }, ""},
  });
}

TEST(TemplateValidate, HeroAndInsertFilesThroughThePredicate) {
  // Stands in for the file system: only the valid card's hero photo exists.
  auto exists = [](const std::string& ref) { return ref == "img_00000000.jpg"; };
  checkRules(
      {
          {"stored hero", [](Template&) {}, ""},
          {"missing hero", [](Template& t) { t.hero.photo = "img_gone.jpg"; },
           "hero photo file \"img_gone.jpg\" not found"},
          {"missing insert",
           [](Template& t) {
             Element e;
             // The width is set so that the missing file is the only fault; the insert is element
             // 1 because the callsign is element 0.
             e.type = "insert", e.photo = "img_x.png", e.w = 300;
             t.elements->push_back(e);
           },
           "element 1 (insert): photo file \"img_x.png\" not found"},
      },
      exists);
}

// Limits are inclusive: x = 1689 passes and 1689.5 fails. For an insert the right edge counts too,
// 1389 + 300 = 1689, but its height is not considered, so y = 1098 passes.
TEST(TemplateValidate, ElementRules) {
  checkRules({
      {"x at minus bleed", [](Template& t) { first(t).x = -35; }, ""},
      {"x at width plus bleed", [](Template& t) { first(t).x = 1689; }, ""},
      {"x half a pixel further",
       [](Template& t) {
         first(t).x = 1689.5;
         first(t).y = 100;
       },
       "element 0 (callsign): position (1689.5,100) falls outside the card"},
      {"y below", [](Template& t) { first(t).y = -40; }, "element 0 (callsign): position (80,-40) falls outside the card"},
      {"hidden with empty text",
       [](Template& t) {
         // Hiding an element does not exempt it from the rules, and text made only of spaces and
         // tabs counts as empty.
         first(t).hidden = true;
         first(t).text = "  \t";
       },
       "element 0 (callsign): text is empty"},
      {"font", [](Template& t) { first(t).font.clear(); }, "element 0 (callsign): font is empty"},
      {"size", [](Template& t) { first(t).size = 0; }, "element 0 (callsign): size must be positive"},
      {"no preset", [](Template& t) { first(t).style_preset.clear(); },
       "element 0 (callsign): unknown style_preset \"\""},
      {"type case", [](Template& t) { first(t).type = "Callsign"; },
       "element 0 (Callsign): unknown element type \"Callsign\""},
      {"country size", [](Template& t) { first(t) = Element{.type = "country"}; },
       "element 0 (country): size must be positive"},
      {"country flag and label unchecked",
       [](Template& t) { first(t) = Element{.type = "country", .size = 40, .flag = "zz", .label = ""}; }, ""},
      {"insert photo", [](Template& t) { first(t) = Element{.type = "insert", .w = 300}; },
       "element 0 (insert): photo is empty"},
      {"insert width", [](Template& t) { first(t) = Element{.type = "insert", .photo = "a.jpg"}; },
       "element 0 (insert): width must be positive"},
      {"insert ends exactly at W + b, height unchecked",
       [](Template& t) { first(t) = Element{.type = "insert", .x = 1389, .y = 1098, .photo = "a.jpg", .w = 300}; },
       ""},
      {"insert half a pixel further",
       [](Template& t) { first(t) = Element{.type = "insert", .x = 1389.5, .y = 0, .photo = "a.jpg", .w = 300}; },
       "element 0 (insert): insert extends outside the card"},
      {"second element named by index",
       [](Template& t) {
         // A copy, not a reference, since the push_back below may move the list.
         Element e = first(t);
         e.type = "operator";
         e.text = "";
         t.elements->push_back(e);
       },
       "element 1 (operator): text is empty"},
  });
}

TEST(TemplateValidate, StyleParamsAgainstThePreset) {
  auto withStyle = [](std::string preset, StyleParams p) {
    // The preset name and parameters are captured by value, because the returned function runs
    // after withStyle has ended.
    return [preset, p](Template& t) {
      first(t).style_preset = preset;
      first(t).style_params = p;
    };
  };
  checkRules({
      {"flat_modern outline 0 is not set", withStyle("flat_modern", StyleParams{.outline_width = 0}), ""},
      {"flat_modern outline 3", withStyle("flat_modern", StyleParams{.outline_width = 3}),
       "element 0 (callsign): style param \"outline_width\" not accepted by preset \"flat_modern\""},
      {"gel with colour", withStyle("gel_gold", StyleParams{.color = "#fff"}),
       "element 0 (callsign): style param \"color\" not accepted by preset \"gel_gold\""},
      {"first offender in order",
       withStyle("outlined_white", StyleParams{.shine = Shine{}, .halo = Halo{}, .color = "#fff"}),
       "element 0 (callsign): style param \"shine\" not accepted by preset \"outlined_white\""},
      {"every preset's own defaults pass", [](Template&) {}, ""},
  });
  // Calls the helper directly for each entry of the table, so a preset whose defaults set a
  // parameter it does not allow fails here under its own name.
  for (const auto& [name, preset] : Presets()) {
    EXPECT_TRUE(validateStyleParams(name, preset.defaults)) << name;
  }
}

// Only the namespace is checked, and its letter case matters, unlike that of member names in
// Parse. Braces without a dot, or with a hyphen in the key, do not form a placeholder and pass as
// plain text.
TEST(TemplateValidate, Placeholders) {
  auto text = [](std::string s) { return [s](Template& t) { first(t).text = s; }; };
  checkRules({
      {"unknown namespace", text("{station.call}"),
       "element 0 (callsign): unknown placeholder namespace \"station\" in \"{station.call}\""},
      {"unknown key passes", text("{qso.anything}"), ""},
      {"no dot is plain text", text("{callsign}"), ""},
      {"hyphen is plain text", text("{qso.my-rig}"), ""},
      {"first bad one after good ones", text("{profile.callsign} {qso.band} {Profile.x}"),
       "element 0 (callsign): unknown placeholder namespace \"Profile\" in \"{Profile.x}\""},
  });
}

TEST(TemplateValidate, QSOBox) {
  // The box is always at y = 733 and 520x260, so its bottom edge of 993 is within bounds and x
  // alone decides the position rule: 1200 + 520 = 1720 is beyond 1689, while 64 + 520 = 584 fits.
  auto box = [](bool enabled, double x, std::vector<std::string> fields, std::string title = "") {
    return [=](Template& t) {
      t.qso_box = QSOBox{enabled, x, 733, 520, 260, "#fff", 0.85, "", 18, title, fields, ""};
    };
  };
  // The box at 9000 also lists a bad field, yet the position is reported, which fixes the order of
  // the two rules.
  checkRules({
      {"disabled box is not checked", box(false, 9000, {"callsign"}, "{x.y}"), ""},
      {"enabled, position first", box(true, 9000, {"callsign"}),
       "qso box (9000,733 520x260) falls outside the card"},
      {"enabled, ends beyond the bleed", box(true, 1200, {}), "qso box (1200,733 520x260) falls outside the card"},
      {"unknown field", box(true, 64, {"band", "callsign"}), "unknown qso box field \"callsign\""},
      {"every field allowed", box(true, 64, {"qso_date", "time_on", "band", "freq", "mode", "submode", "rst_sent"}),
       ""},
      {"title placeholder", box(true, 64, {}, "{log.call}"), "unknown placeholder namespace \"log\" in \"{log.call}\""},
  });
}

TEST(Presets, TheEightAndTheirRules) {
  ASSERT_EQ(Presets().size(), 8u);
  const auto& gold = Presets().at("gel_gold");
  EXPECT_EQ(gold.label, "Gel gold");
  EXPECT_TRUE(gold.allowed.contains("fx"));
  EXPECT_FALSE(gold.allowed.contains("color"));
  // Allowed and default are separate: gel_gold accepts fx but sets none itself, as script_white
  // does with shadow below.
  EXPECT_FALSE(gold.defaults.fx);
  ASSERT_TRUE(gold.defaults.bevel_offset);
  EXPECT_LT(gold.defaults.bevel_offset->dx, 0);
  EXPECT_FALSE(Presets().at("script_white").defaults.shadow);
  EXPECT_TRUE(Presets().at("script_white").allowed.contains("shadow"));
  EXPECT_EQ(Presets().at("gel_silver_grunge").label, "Gel silver (vintage)");
}

}  // namespace
}  // namespace karvex::qslcard
