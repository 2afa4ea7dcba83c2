/*
 * Checks the JSON form of a definition at both extremes, one left empty and one with every field
 * set, then what DecodeDefs refuses, what SameContent ignores and how CodeKey normalises. Expected
 * texts and key lists are written out in full, so a renamed, moved or added key fails here.
 */
#include "awards/engine/def.h"

#include <gtest/gtest.h>

namespace karvex::award {
namespace {

using OJ = nlohmann::ordered_json;

TEST(DefJSON, EmptyDefinitionWritesOnlyTheAlwaysKeys) {
  EXPECT_EQ(OJ(Def{}).dump(),
            R"({"code":"","name":"","valid":false,"field":"","pattern":"","dxcc_filter":null,"confirm":null,)"
            R"("total":0,"builtin":false})");
}

TEST(DefJSON, FullDefinitionKeepsKeyOrderAndReadsBack) {
  // Every field gets a value other than its default, since a default could leave its key out of
  // the list checked below.
  Def d;
  d.Code = "DDFM";
  d.Name = "Départements";
  d.Description = "x";
  d.Valid = true;
  d.Protected = true;
  d.URL = "u";
  d.DownloadURL = "du";
  d.RefURL = "ru";
  d.ValidFrom = "2000-01-01";
  d.ValidTo = "9999-12-31";
  d.Alias = "a";
  d.RefDisplay = "name";
  d.Type = "QSOFIELDS";
  d.Field = "note";
  d.MatchBy = "code";
  d.ExactMatch = true;
  d.Pattern = R"(\b(D\d+)\b)";
  d.LeadingStr = "<";
  d.TrailingStr = ">";
  d.Dynamic = true;
  OrRule qth;
  qth.Field = "qth";
  qth.MatchBy = "code";
  qth.Pattern = "p";
  qth.Prefix = "D";
  // Only Field is set, to show that the other keys of a rule are left out when empty.
  OrRule address;
  address.Field = "address";
  d.OrRules = {qth, address};
  d.DXCCFilter = std::vector<std::int64_t>{227, 214};
  d.ValidBands = {"20m"};
  d.ValidModes = {"CW"};
  d.Emission = {"CW"};
  // Present but empty, which must come out as [] and not as null.
  d.Confirm = std::vector<std::string>{};
  d.Validate = {"lotw"};
  d.GrantCodes = "g";
  d.ExportCreditGranted = true;
  d.Total = 96;
  d.Builtin = true;
  d.Version = 2;
  d.UserEdited = true;

  OJ j = d;
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "code", "name", "description", "valid", "protected", "url", "download_url", "ref_url",
                      "valid_from", "valid_to", "alias", "ref_display", "type", "field", "match_by", "exact_match",
                      "pattern", "leading_str", "trailing_str", "dynamic", "or_rules", "dxcc_filter", "valid_bands",
                      "valid_modes", "emission", "confirm", "validate", "grant_codes", "export_credit_granted", "total",
                      "builtin", "version", "user_edited"}));
  EXPECT_EQ(j["or_rules"].dump(),
            R"([{"field":"qth","match_by":"code","pattern":"p","prefix":"D"},{"field":"address"}])");
  EXPECT_EQ(j["confirm"].dump(), "[]");

  // Plain json sorts its keys, so this round trip also shows that reading does not depend on key
  // order.
  EXPECT_EQ(nlohmann::json::parse(j.dump()).get<Def>(), d);
}

TEST(DefJSON, DecodeDefsRefusesWhatIsNoArrayOfDefinitions) {
  // The cases fail at different stages: text that does not parse, JSON that is no array, an
  // element that is no object, and members of the wrong type. A total of 1.5 must be refused, not
  // cut to 1 as a plain nlohmann conversion would do.
  for (const char* bad : {"", "{}", "\"x\"", "[1]", R"([{"code":5}])", R"([{"total":1.5}])", "[{"}) {
    EXPECT_FALSE(DecodeDefs(bad).has_value()) << bad;
  }
  auto ok = DecodeDefs(R"([{"code":"WAS","dxcc_filter":null,"confirm":[]}])");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_FALSE((*ok)[0].DXCCFilter.has_value());
  EXPECT_TRUE((*ok)[0].Confirm.has_value());
}

TEST(DefSameContent, IgnoresOnlyVersionEditFlagAndBuiltin) {
  Def base;
  base.Code = "WAS";
  base.Name = "Worked All States";
  // Set so that the null case below has something to differ from; Confirm stays absent for the
  // opposite case.
  base.DXCCFilter = std::vector<std::int64_t>{291};

  struct Case {
    const char* what;
    void (*change)(Def&);
    bool same;
  };
  const Case cases[] = {
      {"version", [](Def& d) { d.Version = 7; }, true},
      {"user edited", [](Def& d) { d.UserEdited = true; }, true},
      {"builtin", [](Def& d) { d.Builtin = true; }, true},
      {"absent and empty bands", [](Def& d) { d.ValidBands = {}; }, true},
      {"case of one letter of the name", [](Def& d) { d.Name = "Worked all States"; }, false},
      {"dxcc filter null against []", [](Def& d) { d.DXCCFilter = std::nullopt; }, false},
      {"confirm null against []", [](Def& d) { d.Confirm = std::vector<std::string>{}; }, false},
      {"order of a list", [](Def& d) { d.DXCCFilter = std::vector<std::int64_t>{291, 6}; }, false},
      {"valid", [](Def& d) { d.Valid = true; }, false},
  };
  for (const auto& c : cases) {
    Def other = base;
    c.change(other);
    EXPECT_EQ(base.SameContent(other), c.same) << c.what;
    // Compared the other way round as well, since the answer must not depend on which side carries
    // the change.
    EXPECT_EQ(other.SameContent(base), c.same) << c.what;
  }
}

TEST(CodeKey, TrimsAndUpperCases) {
  EXPECT_EQ(CodeKey("  usa-ca\t"), "USA-CA");
  EXPECT_EQ(CodeKey(""), "");
}

}  // namespace
}  // namespace karvex::award
