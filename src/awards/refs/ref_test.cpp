#include "awards/refs/ref.h"

#include <gtest/gtest.h>

#include "testsupport/strict_numbers.h"

namespace karvex::awardref {
namespace {

TEST(Ref, JSONWritesTheFixedKeysAlwaysAndTheRestWhenSet) {
  Ref bare;
  bare.Code = "K-0001";
  EXPECT_EQ(nlohmann::json(bare).dump(),
            R"({"code":"K-0001","dxcc":0,"group":"","name":"","subgrp":"","valid":false})");

  Ref full{"VK/NS-001", "Mt Kosciuszko", 150, "VK", "NS", {150, 35}, "^VK", true, "2001-01-01", "2030-12-31",
           10, 2, "QF43", "VK2/SW-001"};
  nlohmann::json j = full;
  for (const char* key : {"dxcc_list", "pattern", "valid_from", "valid_to", "score", "bonus", "gridsquare", "alias"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  EXPECT_EQ(j["dxcc_list"].dump(), "[150,35]");
  EXPECT_EQ(j.get<Ref>(), full);
}

TEST(Ref, JSONReadsAMissingValidAsFalse) {
  auto r = nlohmann::json::parse(R"({"code":"D01","name":"Ain","dxcc":227})").get<Ref>();
  EXPECT_EQ(r.Code, "D01");
  EXPECT_EQ(r.DXCC, 227);
  EXPECT_FALSE(r.Valid);
  EXPECT_TRUE(nlohmann::json::parse(R"({"code":"D01","valid":true})").get<Ref>().Valid);
}

// A reference saved from the page or read from a bundle: its entity
// numbers, score and bonus are read strictly, the entity list item by item.
TEST(Ref, NumbersAreReadStrictly) {
  karvex::testing::ExpectNumbersReadStrictly<Ref>({{"code", "D01"}}, {"dxcc", "score", "bonus"});
  for (const char* list : {"[291, 10.9]", "[1e30]", R"(["12"])"}) {
    SCOPED_TRACE(list);
    auto j = nlohmann::json::parse(std::string(R"({"code":"D01","dxcc_list":)") + list + "}");
    EXPECT_THROW((void)j.get<Ref>(), nlohmann::json::type_error);
  }
}

TEST(Ref, DXCCListText) {
  EXPECT_EQ(EncodeDXCCList({}), "");
  EXPECT_EQ(EncodeDXCCList({291, 110}), "[291,110]");

  struct Case {
    const char* text;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {"[291,110]", {291, 110}},
      {" [ 6 , 291 ] ", {6, 291}},
      {"", {}},
      {"   ", {}},
      {"[]", {}},
      {"291", {}},                     // a number, not an array
      {"[291,", {}},                   // cut short
      {"[1.5]", {}},                   // not integers
      {"[\"291\"]", {}},
      {"[291,\"x\"]", {}},             // one bad element spoils the list, not half of it
      {"[18446744073709551615]", {}},  // beyond 64 bits signed
      {"{\"a\":1}", {}},
      {"[-5]", {-5}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeDXCCList(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace karvex::awardref
