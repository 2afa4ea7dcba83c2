// The numbers the page may put into a record member that holds a whole
// number, and the check that a record type reads them strictly: a number
// beyond any field (1e30), a fraction (10.9) and a number sent as text
// ("12") are refused with an error naming the member, never cut or cast;
// -1 is a whole number and is read (what the record makes of it is the
// record's own rule).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace karvex::testing {

struct StrictNumberCase {
  const char* json;  // the member's value as JSON text
  bool refused;
};

inline constexpr StrictNumberCase kStrictNumberCases[] = {
    {"1e30", true},
    {"10.9", true},
    {"-1", false},
    {R"("12")", true},
};

// ExpectNumbersReadStrictly decodes `base` as T with each of `members` set
// to each case in turn.
template <class T>
void ExpectNumbersReadStrictly(const nlohmann::json& base, std::initializer_list<const char*> members) {
  for (const char* member : members) {
    for (const StrictNumberCase& c : kStrictNumberCases) {
      SCOPED_TRACE(std::string(member) + ": " + c.json);
      nlohmann::json j = base;
      j[member] = nlohmann::json::parse(c.json);
      try {
        (void)j.get<T>();
        EXPECT_FALSE(c.refused) << "accepted";
      } catch (const nlohmann::json::exception& e) {
        EXPECT_TRUE(c.refused) << e.what();
        EXPECT_NE(std::string_view(e.what()).find(member), std::string_view::npos) << e.what();
      }
    }
  }
}

}  // namespace karvex::testing
