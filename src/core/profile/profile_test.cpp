// The profile record's two outside forms: the page's JSON and the stored
// connection document.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/profile/profile.h"
#include "core/userkey/sealed.h"
#include "testsupport/testsupport.h"

namespace karvex::profile {
namespace {

using Json = nlohmann::json;
using karvex::testing::KeyFolder;
using karvex::testing::TempDir;
using namespace std::chrono;

// Two of the six optional numbers are set and the other four left empty, so one profile covers
// both forms.
TEST(ProfileJSON, OptionalNumbersAreLeftOutAndThePasswordNeverTravels) {
  Profile p;
  p.id = 3;
  p.name = "Home";
  p.my_county = "Essex";
  p.my_cq_zone = 14;
  p.tx_power = 100.5;
  p.is_active = true;
  p.db = ProfileDB{"mysql", "db1", 3306, "op", "s3cret", "log", ""};
  // The 250 milliseconds go out as ".25", since the fraction is cut after its last non-zero digit.
  p.created_at = sys_days{2024y / 5 / 1} + 13h + 7min + 9s + 250ms;

  Json j = p;
  EXPECT_EQ(j["id"], 3);
  EXPECT_EQ(j["my_cnty"], "Essex");
  EXPECT_EQ(j["my_cqz"], 14);
  EXPECT_EQ(j["tx_pwr"], 100.5);
  EXPECT_EQ(j["is_active"], true);
  // Absence is tested with contains, because a member sent as null would still be present.
  for (const char* absent : {"my_dxcc", "my_ituz", "my_lat", "my_lon"}) EXPECT_FALSE(j.contains(absent)) << absent;
  EXPECT_EQ(j["created_at"], "2024-05-01T13:07:09.25Z");
  // A time that was never set is still sent, as year 1.
  EXPECT_EQ(j["updated_at"], "0001-01-01T00:00:00Z");
  // The password member stays in the object with empty text, while the empty path is left out.
  // Comparing parsed values ignores member order, which does not matter to the page.
  EXPECT_EQ(j["db"], Json::parse(R"({"backend":"mysql","host":"db1","port":3306,"user":"op","password":"",
                                     "database":"log"})"));
  // Searching the whole text also catches the password under some other member.
  EXPECT_EQ(j.dump().find("s3cret"), std::string::npos);

  // Back from the page: what it received reads back as it was, minus the password.
  Profile back = j.get<Profile>();
  EXPECT_EQ(back.id, 3);
  EXPECT_EQ(back.my_cq_zone, 14);
  EXPECT_FALSE(back.my_dxcc);
  EXPECT_EQ(back.created_at, p.created_at);
  EXPECT_EQ(back.db.host, "db1");
}

TEST(ProfileJSON, PageInputOfTheWrongShapeIsRefused) {
  // The last entry has the right JSON type but is no time. Here that must throw, whereas
  // ParseStoredTime turns unreadable text into kZeroTime.
  const char* bad[] = {
      R"([1,2])",
      R"({"name": 5})",
      R"({"my_dxcc": "two"})",
      R"({"created_at": "yesterday"})",
  };
  for (const char* text : bad) {
    EXPECT_THROW(Json::parse(text).get<Profile>(), Json::exception) << text;
  }
  // Missing and null members keep their empty values.
  Profile p = Json::parse(R"({"name": "P", "my_lat": null})").get<Profile>();
  EXPECT_EQ(p.name, "P");
  EXPECT_FALSE(p.my_lat);
  EXPECT_EQ(p.created_at, kZeroTime);
}

TEST(DBConfig, StoredDocumentKeepsItsMemberOrderAndReadsBack) {
  ProfileDB mysql{"mysql", "db1", 3306, "op", "s3cret-pw", "log", ""};
  auto doc = EncodeDBConfig(mysql);
  ASSERT_TRUE(doc);
  // The password is stored sealed, never in the clear.
  auto stored = Json::parse(*doc);
  std::string sealedPassword = stored["password"];
  EXPECT_TRUE(sealed::IsSealed(sealedPassword)) << *doc;
  EXPECT_EQ(doc->find("s3cret-pw"), std::string::npos) << *doc;
  // The raw text is compared, because parsing would hide a change of member order. The sealed
  // password is taken from the document itself, so the test does not depend on its exact value.
  EXPECT_EQ(*doc, R"({"backend":"mysql","host":"db1","port":3306,"user":"op","password":")" + sealedPassword +
                      R"(","database":"log"})");
  EXPECT_EQ(DecodeDBConfig(*doc), mysql);

  ProfileDB sqlite{"sqlite", "", 0, "", "", "", "/data/club.db"};
  auto doc2 = EncodeDBConfig(sqlite);
  ASSERT_TRUE(doc2);
  // A non-empty path is the last member; the MySQL document above ends at "database".
  EXPECT_TRUE(doc2->ends_with(R"("database":"","path":"/data/club.db"})")) << *doc2;
  EXPECT_EQ(DecodeDBConfig(*doc2), sqlite);
}

TEST(DBConfig, UnreadableDocumentsGiveAnEmptyConnection) {
  const char* texts[] = {
      "", "{not json", "[]", "\"mysql\"", R"({"backend":"mysql","port":"3306"})",
  };
  // In the last text only the port has the wrong type, yet the valid backend is dropped too: a
  // document is read whole or gives an empty connection.
  for (const char* t : texts) EXPECT_EQ(DecodeDBConfig(t), ProfileDB{}) << t;
  // A document from an older version, with fewer members and the password
  // in the clear, reads what it has.
  EXPECT_EQ(DecodeDBConfig(R"({"backend":"mysql","host":"h","password":"old clear"})"),
            (ProfileDB{"mysql", "h", 0, "", "old clear", "", ""}));
}

TEST(DBConfig, APasswordSealedUnderAnotherKeyReadsEmptyAndTheServerStays) {
  TempDir before, after;
  std::string doc;
  {
    // This key folder lives only inside the block, so the document is sealed under one key and
    // opened under another. If sealing failed, value_or would give an empty text, and the
    // comparison below would fail.
    KeyFolder key(before.path());
    doc = EncodeDBConfig(ProfileDB{"mysql", "db1", 3306, "op", "pw", "log", ""}).value_or("");
  }
  KeyFolder key(after.path());
  EXPECT_EQ(DecodeDBConfig(doc), (ProfileDB{"mysql", "db1", 3306, "op", "", "log", ""}));
}

TEST(DBConfig, NoKeyNoSave) {
  TempDir tmp;
  karvex::testing::WriteFile(tmp / "file", "x");
  // Since "file" is a regular file, no folder can be created beneath it, and so no key can be
  // stored there.
  KeyFolder key(tmp / "file" / "karvex");  // a folder that cannot be made
  auto doc = EncodeDBConfig(ProfileDB{"mysql", "db1", 3306, "op", "pw", "log", ""});
  ASSERT_FALSE(doc);
  EXPECT_TRUE(doc.error().text.starts_with("sealed: ")) << doc.error().text;
  // Nothing to hide, nothing to seal: a connection without a password saves.
  EXPECT_TRUE(EncodeDBConfig(ProfileDB{"sqlite", "", 0, "", "", "", "/data/club.db"}));
}

TEST(StoredTime, ReadsTheStoredFormOnly) {
  struct Case {
    const char* text;
    Time want;
  };
  // The cases vary one thing at a time: with and without a fraction, a space in place of "T", and
  // a missing "Z".
  const Time t = sys_days{2024y / 5 / 1} + 13h + 7min + 9s;
  const Case cases[] = {
      {"2024-05-01T13:07:09.250Z", t + 250ms},
      {"2024-05-01T13:07:09Z", t},
      {"2024-05-01 13:07:09", kZeroTime},
      {"2024-05-01T13:07:09.250", kZeroTime},
      {"", kZeroTime},
      {"garbage", kZeroTime},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseStoredTime(c.text), c.want) << c.text;
  // All six digits are kept when the last one is not zero, and a whole second has no fraction at
  // all.
  EXPECT_EQ(FormatRFC3339(t + 123456us), "2024-05-01T13:07:09.123456Z");
  EXPECT_EQ(FormatRFC3339(t), "2024-05-01T13:07:09Z");
}

}  // namespace
}  // namespace karvex::profile
