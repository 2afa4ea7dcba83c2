#include "base/json_bounded.h"

#include <string>

#include <gtest/gtest.h>

namespace karvex {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

std::string Nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') + "7" + std::string(static_cast<std::size_t>(levels), ']');
}

TEST(ParseBoundedJson, LeavesOutWhatNestsTooDeepAndKeepsTheRest) {
  struct Case {
    std::string text;
    int max_depth;
    const char* value;  // the value read, as dump() writes it; nullptr: discarded
    bool too_deep;
  };
  const Case cases[] = {
      {R"({"b":[1,2.5,"x",true,null],"a":{"c":{}}})", 3, R"({"a":{"c":{}},"b":[1,2.5,"x",true,null]})", false},
      {"-12", 0, "-12", false},
      {"18446744073709551615", 1, "18446744073709551615", false},
      {Nested(4), 4, "[[[[7]]]]", false},
      // From an object the member goes, key and all; from a list its item.
      {R"({"id":9,"args":[[[1]]],"op":"Echo"})", 3, R"({"args":[[]],"id":9,"op":"Echo"})", true},
      {R"({"id":9,"args":{"a":{"b":[1]}},"op":"Echo"})", 2, R"({"args":{},"id":9,"op":"Echo"})", true},
      {R"([1,[[2]],3,{"a":[4]}])", 2, R"([1,[],3,{}])", true},
      {R"({"deep":)" + Nested(100'000) + R"(,"id":4})", 3, R"({"deep":[[]],"id":4})", true},
      {"[" + Nested(100'000) + ",{\"a\":1}]", 2, R"([[],{"a":1}])", true},
      // A value left out whole leaves nothing.
      {Nested(3), 0, nullptr, true},
      // Of two members of one name the later wins, as the plain parser has it.
      {R"({"a":1,"a":2})", 2, R"({"a":2})", false},
      {R"({"a":"Köln \u00e9 \ud83d\ude00"})", 2, R"({"a":"Köln é 😀"})", false},
      // Not JSON: nothing is kept, however deep the part before the fault.
      {"not json", 8, nullptr, false},
      {"[1,", 8, nullptr, false},
      {"[1] 2", 8, nullptr, false},
      {"", 8, nullptr, false},
      {Nested(20) + "x", 8, nullptr, true},
  };
  for (const auto& c : cases) {
    auto got = ParseBoundedJson<Json>(c.text, c.max_depth);
    const std::string shown = c.text.substr(0, 60);
    EXPECT_EQ(got.too_deep, c.too_deep) << shown;
    if (c.value == nullptr) {
      EXPECT_TRUE(got.value.is_discarded()) << shown << " gave " << got.value.dump();
    } else {
      ASSERT_FALSE(got.value.is_discarded()) << shown << ": " << got.error;
      EXPECT_EQ(got.value.dump(), c.value) << shown;
      EXPECT_EQ(got.error, "") << shown;
    }
  }
  EXPECT_TRUE(ParseBoundedJson<Json>("[1,", 8).error.starts_with("[json.exception.parse_error.101]"));
}

// A list of many objects is read whole, each object with its members: the
// list the builder appends to is not walked again after each item.
TEST(ParseBoundedJson, ReadsLongListsOfObjects) {
  std::string text = "[";
  for (int i = 0; i < 50'000; ++i) text += (i ? ",{\"n\":" : "{\"n\":") + std::to_string(i) + ",\"x\":[{}]}";
  text += "]";
  auto got = ParseBoundedJson<OrderedJson>(text, 4);
  ASSERT_FALSE(got.value.is_discarded()) << got.error;
  EXPECT_FALSE(got.too_deep);
  ASSERT_EQ(got.value.size(), 50'000u);
  EXPECT_EQ(got.value[49'999].dump(), R"({"n":49999,"x":[{}]})");
  // The member order of an ordered value is the text's.
  EXPECT_EQ(ParseBoundedJson<OrderedJson>(R"({"b":1,"a":2})", 1).value.dump(), R"({"b":1,"a":2})");
}

}  // namespace
}  // namespace karvex
