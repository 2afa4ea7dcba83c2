// Texts of a filled card stay on the card and off the QSO box, whatever the
// photo's shape and however long the filled-in values are.
#include "qslcard/fit.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qslcard/placement.h"
#include "qslcard/render.h"

namespace karvex::qslcard {
namespace {

// An analysis of a photo of the given shape: calm above and busy below, or
// busy all over (no calm region, so the fixed zone and the scrim are used).
PhotoAnalysis photo(std::int64_t w, std::int64_t h, std::string path, bool busy, double score) {
  PhotoAnalysis a;
  a.Path = std::move(path);
  a.W = w;
  a.H = h;
  // The condition groups as (busy || r > 7), so a calm photo gets the calm cell in rows 0 to 7 and
  // the busy one from row 8 down.
  for (int r = 0; r < kGridRows; ++r)
    for (int c = 0; c < kGridCols; ++c) a.Cells[r][c] = busy || r > 7 ? Cell{0.7, 0.3} : Cell{0.05, 0.7};
  a.AvgLuma = 0.5;
  a.Score = score;
  return a;
}

// The same call fills both callsign keys, so a design is tested at full length whichever of the
// two its texts name.
Vars longValues(const std::string& call) {
  return {{"profile.callsign", call},       {"profile.operator_name", "Maximilian-Alexander"},
          {"profile.cq_zone", "14"},        {"profile.itu_zone", "28"},
          {"profile.grid", "JO62QM"},       {"qso.callsign", call},
          {"qso.my_rig", "Yaesu FTdx101MP with linear"}, {"qso.my_antenna", "Three-element Yagi at 24 m"}};
}

// The ink comes from InkBoxOf, the same estimate FitTexts works with, so this proves the fitting
// consistent with the estimate and not with real drawn pixels. The limits are the bare card and
// the bare box; the 16 px edge margin and the 12 px gap that the fitting keeps are not demanded
// here. A failed ASSERT leaves only this helper, and the calling test runs on.
void expectOnCardAndOffBox(const Template& t, const std::string& label) {
  ASSERT_TRUE(t.qso_box && t.qso_box->enabled) << label;
  const QSOBox& q = *t.qso_box;
  const InkBox box{q.x, q.y, q.w, q.h};
  EXPECT_TRUE(q.x >= 0 && q.y >= 0 && q.x + q.w <= 1654 && q.y + q.h <= 1063) << label;
  for (const Element& e : *t.elements) {
    InkBox b;
    // Hidden or empty elements, and types that are neither text nor country, have no ink to check.
    if (!InkBoxOf(e, b)) continue;
    const std::string what = fmt::format("{}: {} \"{}{}\" ink ({}, {}, {}, {})", label, e.type, e.text, e.label, b.x,
                                         b.y, b.w, b.h);
    EXPECT_GE(b.x, 0) << what;
    EXPECT_GE(b.y, 0) << what;
    EXPECT_LE(b.x + b.w, 1654) << what;
    EXPECT_LE(b.y + b.h, 1063) << what;
    // One side clear is enough, and edges that just touch count as apart, as in the strict
    // comparisons of the fitting.
    const bool apart = b.x + b.w <= box.x || box.x + box.w <= b.x || b.y + b.h <= box.y || box.y + box.h <= b.y;
    EXPECT_TRUE(apart) << what << " is under the QSO box";
  }
}

// Five shapes, calm or busy, with or without an insert, two calls and two countries give 80
// combinations, and each proposal is checked in all of them. The label carries the whole
// combination, as the loops would otherwise hide which one failed.
TEST(CardFit, ProposalsOfEveryPhotoShapeKeepTheirTextsOnTheCard) {
  struct Shape {
    const char* name;
    std::int64_t w, h;
  } shapes[] = {
      {"landscape", 3000, 2000}, {"portrait", 2000, 3000}, {"square 10x10", 10, 10},
      {"8000x6000", 8000, 6000}, {"panorama", 6000, 1000},
  };
  // A ten-character call and a single letter stand for the two ends of the length range.
  const std::string calls[] = {"VP2E/DL1AB", "W"};
  const std::string countries[] = {"Central African Republic", "Fed. Rep. of Germany"};
  for (const Shape& s : shapes) {
    for (bool busy : {false, true}) {
      for (bool withInsert : {false, true}) {
        std::vector<PhotoAnalysis> photos = {photo(s.w, s.h, "/p/hero.jpg", busy, 1)};
        if (withInsert) photos.push_back(photo(1200, 1800, "/p/insert.jpg", true, 0));
        for (const std::string& call : calls) {
          const ProfileInfo profile{call, "Maximilian-Alexander", "JO62qm", 14, 28, "FTdx101MP", "Yagi"};
          auto proposals = HeuristicEngine{}.Propose(photos, profile);
          // Failing here ends the whole test, because the loops below dereference the proposals.
          ASSERT_TRUE(proposals) << s.name << ": " << proposals.error().text;
          for (const std::string& country : countries) {
            for (std::size_t k = 0; k < proposals->size(); ++k) {
              // The check needs the resolved template: the proposal itself still holds
              // placeholders, whose width says nothing about the filled-in text.
              const RenderModel m = Resolve((*proposals)[k], longValues(call), country, "de");
              expectOnCardAndOffBox(m.template_, fmt::format("{} {} {} {} {} proposal {}", s.name,
                                                             busy ? "busy" : "calm", withInsert ? "+insert" : "",
                                                             call, country, k + 1));
            }
          }
        }
      }
    }
  }
}

// A saved design with the QSO box in the middle of the card.
Template savedCard(std::vector<Element> elements) {
  // Cases below depend on these numbers. The box covers x 500 to 1260 and y 400 to 620; grown by
  // the 12 px gap it is 488 to 1272 and 388 to 632. With the 16 px margin the usable card ends at
  // x 1638, which leaves 366 px to the right of the box.
  Template t;
  t.schema = 1;
  t.card = {1654, 1063, 300, 35};
  t.hero.photo = "img_1.jpg";
  t.hero.crop = {0, 0, 10, 10};
  t.elements = std::move(elements);
  QSOBox box;
  box.enabled = true;
  box.x = 500;
  box.y = 400;
  box.w = 760;
  box.h = 220;
  t.qso_box = box;
  return t;
}

// The preset does not start with "gel_", so InkBoxOf measures these as plain lines with their
// outline.
Element textAt(std::string type, std::string text, std::string font, double size, double x, double y) {
  Element e;
  e.type = std::move(type);
  e.text = std::move(text);
  e.font = std::move(font);
  e.size = size;
  e.x = x;
  e.y = y;
  e.style_preset = "outlined_white";
  return e;
}

// At size 30 the flag is 56 × 42 px and a label starts 16 px after it. A 20-letter label from x
// 1270 needs 56 + 16 + 20 × 0.64 × 30 + 2 = 458 px where 368 are free, so it shrinks step by step
// to 23, still above the floor of 18.
Element countryAt(double x, double y) {
  Element e;
  e.type = "country";
  e.x = x;
  e.y = y;
  e.size = 30;
  e.flag = "auto";
  e.label = "auto";
  return e;
}

TEST(CardFit, SavedTemplatesAreFittedAsTheyRender) {
  // Two lines of 31 characters show the difference between the last kinds. At size 40 from x 100,
  // left of the box, the line is not moved; even at its floor of 24 it is 476 px wide for 388 px
  // of room, so it is cut. At size 26 from x 900 it starts on the box; half its 516 px fits in the
  // 366 px beside it, so it moves there and then shrinks.
  enum class Want { Unchanged, Shrunk, Shortened, Moved };
  struct Case {
    const char* name;
    Element e;
    const char* country;
    Want want;
  } cases[] = {
      {"short callsign", textAt("callsign", "{profile.callsign}", "Baloo 2", 120, 100, 100), "Germany",
       Want::Unchanged},
      {"short country top right", countryAt(1270, 64), "Germany", Want::Unchanged},
      {"long country top right", countryAt(1270, 64), "Fed. Rep. of Germany", Want::Shrunk},
      {"longest country bottom right", countryAt(1270, 939), "Central African Republic", Want::Shrunk},
      {"callsign at the right edge", textAt("callsign", "{profile.callsign}", "Alfa Slab One", 200, 1100, 100),
       "Germany", Want::Shortened},
      {"line into the box from the left", textAt("info_line", "Rig {qso.my_rig}", "system-bold-sans", 40, 100, 500),
       "Germany", Want::Shortened},
      {"line starting on the box", textAt("info_line", "Rig {qso.my_rig}", "system-bold-sans", 26, 900, 500),
       "Germany", Want::Moved},
      {"operator below the card", textAt("operator", "{profile.operator_name}", "Great Vibes", 110, 60, 1000),
       "Germany", Want::Moved},
  };
  for (const Case& c : cases) {
    const RenderModel m = Resolve(savedCard({c.e}), longValues("VP2E/DL1AB"), c.country, "de");
    expectOnCardAndOffBox(m.template_, c.name);
    // Each case has a card of its own with one element, so the front one is the element under
    // test.
    const Element& got = m.template_.elements->front();
    const std::string& shown = c.e.type == "country" ? got.label : got.text;
    const bool shortened = shown.ends_with("\u2026");
    const bool moved = got.x != c.e.x || got.y != c.e.y;
    switch (c.want) {
      case Want::Unchanged:
        EXPECT_FALSE(moved || shortened || got.size != c.e.size) << c.name;
        break;
      case Want::Shrunk:
        EXPECT_LT(got.size, c.e.size) << c.name;
        EXPECT_GE(got.size, 0.6 * c.e.size) << c.name;
        // Text past the right edge is shrunk in place and never pushed left, so the position has
        // to stay exact.
        EXPECT_FALSE(moved || shortened) << c.name << ": " << shown;
        break;
      case Want::Shortened:
        // Shrunk to the floor first, then cut.
        EXPECT_NEAR(got.size, std::max(12.0, 0.6 * c.e.size), 1) << c.name;
        EXPECT_TRUE(shortened) << c.name << ": " << shown;
        // When not even one character fits, fitElement leaves a bare ellipsis; these cases must
        // keep some of their text.
        EXPECT_GT(shown.size(), std::string("\u2026").size()) << c.name;
        break;
      case Want::Moved:
        // The size is left unchecked, since a moved line may also shrink to fit its new place.
        EXPECT_TRUE(moved) << c.name;
        EXPECT_FALSE(shortened) << c.name << ": " << shown;
        break;
    }
  }
}

}  // namespace
}  // namespace karvex::qslcard
