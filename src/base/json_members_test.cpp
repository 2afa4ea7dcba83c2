/*
 * Checks how members of a JSON object are read into typed fields and how optional ones are
 * written. Where a member is absent or null, the field starts with a known value, so the test can
 * tell a field left alone from one overwritten. Refusals arrive as type_error, and their text is
 * compared by its end or by a substring, since the library puts its own prefix in front.
 */
#include "base/json_members.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace karvex {

using Json = nlohmann::json;

TEST(JSONMembers, MissingOrNullKeepsTheFieldAndAWrongTypeThrows) {
  Json j = Json::parse(R"({"name":"Home","port":null,"power":100.5,"zone":"x"})");
  std::string name = "before", missing = "kept";
  int port = 3306;
  // none starts set, so the later check shows that an absent member does not reset an optional to
  // empty.
  std::optional<double> power, none = 1.0;
  ReadMember(j, "name", name);
  ReadMember(j, "absent", missing);
  ReadMember(j, "port", port);
  ReadOptional(j, "power", power);
  ReadOptional(j, "absent", none);
  EXPECT_EQ(name, "Home");
  EXPECT_EQ(missing, "kept");
  EXPECT_EQ(port, 3306);
  EXPECT_EQ(power, 100.5);
  EXPECT_EQ(none, 1.0);

  int zone = 0;
  // The text "x" is no JSON number, so ReadWholeNumber refuses it in its default branch.
  EXPECT_THROW(ReadMember(j, "zone", zone), Json::type_error);
}

TEST(JSONMembers, WholeNumbersAreReadStrictlyAndNamed) {
  // 1e30 has no fraction, so it passes the whole-number check and fails on the range. 40.0 is
  // parsed as a floating value and still gives 40.
  Json j = Json::parse(R"({"port":3306.5,"limit":1e30,"offset":40.0,"ids":[1,2,3.5],"zones":[14,15]})");
  auto refusal = [&](auto read) -> std::string {
    try {
      read();
    } catch (const Json::type_error& e) {
      return e.what();
    }
    return "taken";
  };
  int port = 0;
  std::optional<std::int64_t> limit;
  std::vector<std::int64_t> ids;
  EXPECT_THAT(refusal([&] { ReadMember(j, "port", port); }), ::testing::EndsWith("port: 3306.5 is not a whole number"));
  EXPECT_THAT(refusal([&] { ReadOptional(j, "limit", limit); }), ::testing::EndsWith("limit: 1e+30 is out of range"));
  EXPECT_THAT(refusal([&] { ReadMember(j, "ids", ids); }), ::testing::EndsWith("ids[2]: 3.5 is not a whole number"));
  // A refusal throws before the assignment, so the targets keep what they held.
  EXPECT_EQ(port, 0);
  EXPECT_FALSE(limit);

  int offset = 0;
  std::vector<int> zones;
  ReadMember(j, "offset", offset);
  ReadMember(j, "zones", zones);
  EXPECT_EQ(offset, 40);
  EXPECT_EQ(zones, (std::vector<int>{14, 15}));
}

// A member of the wrong JSON type is refused by name, as whole numbers are:
// the library's own text ("type must be number, but is string") does not say
// which of a record's members was wrong.
TEST(JSONMembers, FlagsNumbersAndTextsOfTheWrongTypeAreRefusedByName) {
  // The type of value picks the DecodeJson branch under test; its starting content is overwritten
  // when the read succeeds.
  auto read = [](auto value, const char* json) -> std::string {
    try {
      ReadMember(Json::parse(json), "m", value);
    } catch (const Json::type_error& e) {
      return e.what();
    }
    return fmt::format("{}", value);
  };
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {read(0.0, R"({"m":7000.5})"), "7000.5"},
      {read(0.0, R"({"m":7000})"), "7000"},
      {read(0.0, R"({"m":"7000"})"), "m: must be a number"},
      {read(0.0, R"({"m":true})"), "m: must be a number"},
      {read(false, R"({"m":true})"), "true"},
      {read(false, R"({"m":1})"), "m: must be true or false"},
      {read(false, R"({"m":"on"})"), "m: must be true or false"},
      {read(std::string(), R"({"m":"ws"})"), "ws"},
      {read(std::string(), R"({"m":3})"), "m: must be a text"},
      {read(std::string(), R"({"m":["ws"]})"), "m: must be a text"},
  };
  for (const auto& c : cases) EXPECT_THAT(c.got, ::testing::EndsWith(c.want));
}

TEST(JSONMembers, WriteOptionalAndMustBeObject) {
  Json j = Json::object();
  WriteOptional(j, "set", std::optional<int>(14));
  WriteOptional(j, "unset", std::optional<int>());
  EXPECT_EQ(j.dump(), R"({"set":14})");

  EXPECT_NO_THROW(MustBeObject(j, "profile"));
  try {
    // An empty array is refused as well: the JSON type decides, not the content.
    MustBeObject(Json::array(), "profile");
    FAIL() << "an array was taken for an object";
  } catch (const Json::type_error& e) {
    EXPECT_NE(std::string(e.what()).find("profile must be an object"), std::string::npos) << e.what();
  }
}

}  // namespace karvex
