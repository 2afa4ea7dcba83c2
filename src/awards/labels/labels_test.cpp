/*
 * Checks labels, stored JSON, editor rows and the manual references text through the public
 * functions. Apart from one test that takes two definitions from the catalog, the awards are built
 * here with splitting and their lists with row. Each test starts from a fresh contact() and fills
 * in just the fields its awards read, so an expected reference can be traced to one assignment.
 * JSON is compared as whole strings, since key order and escaping are part of the stored form.
 */
#include "awards/labels/labels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "awards/engine/catalog.h"
#include "logbook/qso/testdata.h"

namespace karvex::awardlabel {
namespace {

using ::testing::ElementsAre;

award::RefMeta row(std::string code, std::string name = "") {
  award::RefMeta r;
  r.Code = std::move(code);
  r.Name = std::move(name);
  r.Valid = true;
  return r;
}

// An award that splits a field of the QSO into reference codes.
award::Def splitting(std::string code, std::string field, std::string display = "") {
  award::Def d;
  d.Code = std::move(code);
  d.Valid = true;
  d.Field = std::move(field);
  d.MatchBy = "code";
  d.RefDisplay = std::move(display);
  return d;
}

qso::QSO contact() {
  qso::QSO q;
  q.callsign = "Q1ABC";
  q.band = "20m";
  q.mode = "SSB";
  q.qso_date = qso::testdata::At(2024, 5, 1);
  return q;
}

// Answers for two codes and gives an empty name for the rest, which lets the tests reach the
// fallback to the bare code.
std::string resolve(std::string_view field, std::string_view code) {
  if (field == "cont" && code == "EU") return "Europe";
  if (field == "dxcc" && code == "230") return "Federal Republic Of Germany";
  return "";
}

TEST(Labels, FollowTheAwardsRefDisplay) {
  // The list key "both" is in lower case while its award is spelled BOTH, so the match has to go
  // through the code key. K-0002 has no name on purpose, and DX and WAC have no list, so their
  // names can come only from the resolver.
  const award::RefLists lists = {{"both", {row("K-0001", "Acadia"), row("K-0002")}},
                                 {"NAMED", {row("K-0001", "Acadia"), row("K-0002")}},
                                 {"CODES", {row("K-0001", "Acadia")}}};
  struct Case {
    const char* name;
    award::Def def;
    std::string value;
    std::string label;
  };
  // The displays " Both " and "NAME" also check that the context trims and lower-cases them.
  const std::vector<Case> cases = {
      {"both with a name", splitting("BOTH", "pota_ref", " Both "), "K-0001", "K-0001 \u2014 Acadia"},
      {"both without a name", splitting("BOTH", "pota_ref", "both"), "K-0002", "K-0002"},
      {"name", splitting("NAMED", "pota_ref", "NAME"), "K-0001", "Acadia"},
      {"name without a name", splitting("NAMED", "pota_ref", "name"), "K-0002", "K-0002"},
      {"code", splitting("CODES", "pota_ref", ""), "K-0001", "K-0001"},
      {"unknown display", splitting("CODES", "pota_ref", "fancy"), "K-0001", "K-0001"},
      {"dxcc shows the entity", splitting("DX", "dxcc", ""), "230", "Federal Republic Of Germany"},
      {"dxcc without a name", splitting("DX", "dxcc", ""), "999", "999"},
      {"continent keeps its code", splitting("WAC", "cont", ""), "EU", "EU"},
  };
  for (const auto& c : cases) {
    auto ctx = NewMatchContext({c.def}, lists, resolve);
    qso::QSO q = contact();
    q.pota_ref = c.value;
    q.cont = c.value;
    // std::stoll throws on text that does not start with a number, so "K-0001" and "EU" become 0
    // here while "230" is kept.
    q.dxcc = std::stoll(std::isdigit(c.value[0]) ? c.value : "0");
    const Labels labels = LabelsOf(ctx, q);
    EXPECT_EQ(labels, (Labels{{award::CodeKey(c.def.Code), c.label}})) << c.name;
  }
}

TEST(Labels, SeveralReferencesOfOneAwardJoinInNaturalOrder) {
  auto ctx = NewMatchContext({splitting("pota", "pota_ref", "both")}, {{"POTA", {row("K-0100"), row("K-10", "Ten"), row("K-9")}}}, {});
  qso::QSO q = contact();
  // Numbers compare by value, 9 then 10 then 100, although byte order would put K-0100 first. Only
  // K-10 has a name in the list, and there is no resolver, so the other two show their codes
  // alone.
  q.pota_ref = "K-10, K-9 ,K-0100";
  EXPECT_EQ(LabelsOf(ctx, q), (Labels{{"POTA", "K-9, K-10 \u2014 Ten, K-0100"}}));
}

TEST(Labels, ManualReferencesCountAndAQSOThatEarnsNothingStoresNoText) {
  auto ctx = NewMatchContext({splitting("IOTA", "iota"), splitting("SOTA", "sota_ref")}, {}, {});
  qso::QSO q = contact();
  EXPECT_EQ(LabelsJSON(LabelsOf(ctx, q)), "");
  // Only the first piece counts, and its lower-case code still reaches the SOTA award. "nonsense"
  // has no "@" and "@X" has no code, so neither earns anything.
  q.extras = qso::Extras{{"APP_KARVEX_AWARDREFS", "sota@W1/HA-001; nonsense ;@X"}};
  EXPECT_EQ(LabelsJSON(LabelsOf(ctx, q)), R"({"SOTA":"W1/HA-001"})");
}

TEST(Labels, AnAwardWhoseListIsEmptyLabelsNothing) {
  award::Def dld = splitting("DLD", "address");
  dld.MatchBy = "description";
  qso::QSO q = contact();
  q.address = "Berliner Str 5, 10115 Berlin";
  // The manual reference stays the same in both checks below, so the list alone makes the
  // difference: an empty list blocks even a reference set by hand, and a list holding D23 lets it
  // through.
  q.extras = qso::Extras{{"APP_KARVEX_AWARDREFS", "DLD@D23"}};
  EXPECT_EQ(LabelsJSON(LabelsOf(NewMatchContext({dld}, {{"DLD", {}}}, {}), q)), "");
  EXPECT_EQ(LabelsJSON(LabelsOf(NewMatchContext({dld}, {{"DLD", {row("D23", "Berlin")}}}, {}), q)),
            R"({"DLD":"D23"})");
}

TEST(Labels, JSONIsCompactSortedAndEscapesMarkup) {
  EXPECT_EQ(LabelsJSON({}), "");
  // The keys were given as WAS, DLD, A and must come out as A, DLD, WAS. Quotes get the usual JSON
  // backslash, while the umlaut and the dash stay as UTF-8.
  EXPECT_EQ(LabelsJSON({{"WAS", "TX"}, {"DLD", "A<b>&c"}, {"A", "Zürich \u2014 \"q\""}}),
            "{\"A\":\"Zürich \u2014 \\\"q\\\"\",\"DLD\":\"A\\u003cb\\u003e\\u0026c\",\"WAS\":\"TX\"}");
  // Bytes that are not UTF-8 must not stop the write of the whole log.
  EXPECT_EQ(LabelsJSON({{"X", std::string("a\xff" "b")}}), "{\"X\":\"a\xef\xbf\xbd" "b\"}");
}

TEST(Labels, CatalogDXCCAndContinent) {
  std::vector<award::Def> defs;
  for (const auto& d : award::Defaults()) {
    if (d.Code == "DXCC" || d.Code == "WAC") defs.push_back(d);
  }
  // Stops the test here if the catalog no longer holds exactly one definition for each of the two
  // codes.
  ASSERT_EQ(defs.size(), 2u);
  auto ctx = NewMatchContext(defs, {}, resolve);
  qso::QSO q = contact();
  q.callsign = "DL1ABC";
  q.dxcc = 230;
  q.cont = "EU";
  q.country = "Fed. Rep. of Germany";
  // WAC is labelled EU, yet its editor row below carries the name Europe: the display setting
  // shapes the label, while RefsOf passes code and name separately.
  EXPECT_EQ(LabelsOf(ctx, q), (Labels{{"DXCC", "Federal Republic Of Germany"}, {"WAC", "EU"}}));
  auto refs = RefsOf(ctx, q);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(nlohmann::json(refs[0]).dump(), R"({"code":"DXCC","name":"Federal Republic Of Germany","pickable":false,"ref":"230"})");
  EXPECT_EQ(nlohmann::json(refs[1]).dump(), R"({"code":"WAC","name":"Europe","pickable":false,"ref":"EU"})");
}

TEST(Labels, PickableUnlessTheFieldFollowsFromTheCall) {
  for (const char* f : {"callsign", "cont", "country", "cqz", "dxcc", "grid", "grid4", "ituz", "prefix", " DXCC "}) {
    EXPECT_FALSE(Pickable(f)) << f;
  }
  // The empty string belongs here because a field that is not on the derived list counts as
  // pickable.
  for (const char* f : {"pota_ref", "sota_ref", "iota", "state", "us_county", "wwff", "note", "comment", ""}) {
    EXPECT_TRUE(Pickable(f)) << f;
  }
  auto ctx = NewMatchContext({splitting("POTA", "pota_ref"), splitting("CQZ", "cqz")}, {}, {});
  qso::QSO q = contact();
  q.pota_ref = "K-0001";
  q.cqz = 5;
  auto refs = RefsOf(ctx, q);
  // An assertion rather than an expectation, since indexing refs below would be out of bounds with
  // fewer entries.
  ASSERT_EQ(refs.size(), 2u);
  // With neither a list nor a resolver the name is empty, so the "name" key is left out
  // altogether.
  EXPECT_EQ(nlohmann::json(refs[0]).dump(), R"({"code":"POTA","pickable":true,"ref":"K-0001"})");
  EXPECT_FALSE(refs[1].Pickable);
}

TEST(SetOverrideRef, ReplacesOnlyTheAwardsOwnEntries) {
  struct Case {
    const char* old;
    const char* want;
  };
  // In the third case both WAJA entries go, whatever their case and blanks, the empty piece
  // between ";;" vanishes and DLD@A01 is trimmed. In the fourth nothing is replaced, because no
  // piece has exactly WAJA before its "@", so the new entry is simply appended.
  const std::vector<Case> cases = {
      {"", "WAJA@12"},
      {"waja@01; DLD@A01", "DLD@A01;WAJA@12"},
      {" DLD@A01 ;; Waja @ 07,08 ; waja@3", "DLD@A01;WAJA@12"},
      {"no-at-sign;@WAJA;WAJAX@1", "no-at-sign;@WAJA;WAJAX@1;WAJA@12"},
  };
  for (const auto& c : cases) EXPECT_EQ(SetOverrideRef(c.old, "WAJA", "12"), c.want) << c.old;
}

}  // namespace
}  // namespace karvex::awardlabel
