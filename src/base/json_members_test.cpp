#include "base/json_members.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace karvex {

using Json = nlohmann::json;

TEST(JSONMembers, MissingOrNullKeepsTheFieldAndAWrongTypeThrows) {
  Json j = Json::parse(R"({"name":"Home","port":null,"power":100.5,"zone":"x"})");
  std::string name = "before", missing = "kept";
  int port = 3306;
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
  EXPECT_THROW(ReadMember(j, "zone", zone), Json::type_error);
}

TEST(JSONMembers, WriteOptionalAndMustBeObject) {
  Json j = Json::object();
  WriteOptional(j, "set", std::optional<int>(14));
  WriteOptional(j, "unset", std::optional<int>());
  EXPECT_EQ(j.dump(), R"({"set":14})");

  EXPECT_NO_THROW(MustBeObject(j, "profile"));
  try {
    MustBeObject(Json::array(), "profile");
    FAIL() << "an array was taken for an object";
  } catch (const Json::type_error& e) {
    EXPECT_NE(std::string(e.what()).find("profile must be an object"), std::string::npos) << e.what();
  }
}

}  // namespace karvex
