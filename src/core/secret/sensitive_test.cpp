/*
 * Checks the sensitivity test from two sides: a table of names with the expected answer, and the
 * list itself, whose entries must pass both bare and behind a scope.
 */
#include "core/secret/sensitive.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace karvex::secret {
namespace {

TEST(SensitiveSettings, NamesBareOrBehindOneProfileScope) {
  struct Case {
    std::string name;
    bool want;
  };
  // The refused names each break one rule. "p.extsvc.eqsl.password" has no digits after the p, so
  // no scope is cut; "p3." is cut to the empty text, which is not listed; "Lookup.qrz.password"
  // fails because the comparison is exact, case included.
  const Case cases[] = {
      {"lookup.qrz.password", true},
      {"lookup.hamqth.password", true},
      {"email.smtp_password", true},
      {"extsvc.cloudlog.api_key", true},
      {"extsvc.qrz.api_key", true},
      {"extsvc.clublog.api_key", true},
      {"extsvc.pota.token", true},
      {"cat.icom.net.pass", true},
      {"antgenius.password", true},
      {"tunergenius.password", true},
      {"p3.extsvc.clublog.password", true},
      {"p12.email.smtp_password", true},
      {"p0.extsvc.hrdlog.code", true},
      {"p3.p3.extsvc.eqsl.password", false},  // the store's own prefix is never passed in
      {"p.extsvc.eqsl.password", false},
      {"px.lookup.qrz.password", false},
      {"p3extsvc.eqsl.password", false},
      {"q3.extsvc.eqsl.password", false},
      {"lookup.qrz.user", false},
      {"extsvc.lotw.key_password2", false},
      {"Lookup.qrz.password", false},
      {"secret.salt", false},
      {"secret.verifier", false},
      {"", false},
      {"p3.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSensitiveSetting(c.name), c.want) << c.name;
}

TEST(SensitiveSettings, EveryListedNameIsSensitiveAndUnique) {
  auto names = SensitiveSettingNames();
  // A set drops duplicates, so a name listed twice makes it smaller than the list.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
  for (auto n : names) {
    EXPECT_TRUE(IsSensitiveSetting(n)) << n;
    EXPECT_TRUE(IsSensitiveSetting("p7." + std::string(n))) << n;
  }
}

}  // namespace
}  // namespace karvex::secret
