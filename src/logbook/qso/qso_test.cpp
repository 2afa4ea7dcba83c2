/*
 * Pins down the forms a contact takes outside the struct: time texts, the extras column, merged
 * records, JSON and database rows. Most tests walk a small table of inputs with expected results.
 * The larger ones start from FullQSO, a filled record, and change the fields under test. For rows,
 * args gives the column values, StoredRow adds id, award_refs and the two stamps around them,
 * RowOf wraps the result and scanQSO reads it back. Each test builds its own records, so they can
 * run in any order.
 */
#include "logbook/qso/qso.h"

#include <gtest/gtest.h>

#include "logbook/qso/row.h"
#include "logbook/qso/testdata.h"

namespace karvex::qso {
namespace {

using testdata::At;
using testdata::FullQSO;

// ---- Time texts. ------------------------------------------------------------

TEST(TimeText, StoredFormCutsToMilliseconds) {
  // The first and third rows tell cutting from rounding: 789999 microseconds must give .789 where
  // rounding would give .790, and 999 must give .000 where rounding would give .001.
  struct Case {
    Time t;
    std::string want;
  } cases[] = {
      {At(2024, 5, 1, 12, 34, 56, 789999), "2024-05-01T12:34:56.789Z"},
      {At(2024, 5, 1, 13, 7, 9), "2024-05-01T13:07:09.000Z"},
      {At(1999, 12, 31, 23, 59, 59, 999), "1999-12-31T23:59:59.000Z"},
      {kZeroTime, "0001-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTimestamp(c.t), c.want);
}

// Unlike the stored form, this one keeps all six digits: 789999 microseconds stay .789999, 250000
// shrink to .25, and a whole second loses the dot as well.
TEST(TimeText, RFC3339CutsTrailingZeros) {
  struct Case {
    Time t;
    std::string want;
  } cases[] = {
      {At(2024, 5, 1, 13, 7, 9), "2024-05-01T13:07:09Z"},
      {At(2024, 5, 1, 13, 7, 9, 250000), "2024-05-01T13:07:09.25Z"},
      {At(2024, 5, 1, 13, 7, 9, 789999), "2024-05-01T13:07:09.789999Z"},
      {kZeroTime, "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRFC3339(c.t), c.want);
}

// The separator decides whether a zone is due: "T" needs the Z and a blank forbids it, so mixing
// the two gives kZeroTime. Digits past the microsecond are cut (.123456789 becomes 123456), a dot
// needs at least one digit after it, and dates or hours that do not exist, such as February 30 or
// 24:00, are refused.
TEST(TimeText, ParseTimeLoose) {
  struct Case {
    std::string text;
    Time want;
  } cases[] = {
      // The stored form, and the same with any fraction or none before the Z.
      {"2024-05-01T13:07:09.250Z", At(2024, 5, 1, 13, 7, 9, 250000)},
      {"2024-05-01T13:07:09Z", At(2024, 5, 1, 13, 7, 9)},
      {"2024-05-01T13:07:09.123456789Z", At(2024, 5, 1, 13, 7, 9, 123456)},
      // Blank between date and time, no zone: the clock time as UTC.
      {"2024-05-01 13:07:09", At(2024, 5, 1, 13, 7, 9)},
      {"2024-05-01 13:07:09.5", At(2024, 5, 1, 13, 7, 9, 500000)},
      // Everything else is the zero instant, not an error.
      {"", kZeroTime},
      {"2024-05-01", kZeroTime},
      {"2024-05-01T13:07:09+02:00", kZeroTime},
      {"2024-05-01T13:07:09", kZeroTime},
      {"2024-05-01 13:07:09Z", kZeroTime},
      {"2024-02-30T13:07:09Z", kZeroTime},
      {"2024-05-01T24:00:00Z", kZeroTime},
      {"2024-05-01T13:07:09.Z", kZeroTime},
      {"garbage", kZeroTime},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTimeLoose(c.text), c.want) << c.text;
}

// The offset is subtracted to reach UTC: 15:07:09.5+02:00 is 13:07:09.5, and 00:30-05:30 is 06:00.
// A zone is required and a numeric one needs its colon. Failure is std::nullopt here, not
// kZeroTime, so a caller can tell a bad text from an unset time.
TEST(TimeText, ParseRFC3339ConvertsToUTC) {
  struct Case {
    std::string text;
    std::optional<Time> want;
  } cases[] = {
      {"2024-05-01T13:07:09Z", At(2024, 5, 1, 13, 7, 9)},
      {"2024-05-01T15:07:09.5+02:00", At(2024, 5, 1, 13, 7, 9, 500000)},
      {"2024-05-01T00:30:00-05:30", At(2024, 5, 1, 6, 0, 0)},
      {"2024-05-01t13:07:09z", At(2024, 5, 1, 13, 7, 9)},
      {"2024-05-01T13:07:09", std::nullopt},
      {"2024-05-01 13:07:09Z", std::nullopt},
      {"2024-05-01T13:07:09+0200", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRFC3339(c.text), c.want) << c.text;
}

// ---- Extras. ----------------------------------------------------------------

TEST(Extras, EncodeIsCompactWithSortedKeys) {
  EXPECT_EQ(encodeExtras(Extras{{"B", "2"}, {"A", "1"}}), R"({"A":"1","B":"2"})");
  EXPECT_EQ(encodeExtras(Extras{{"Q", "say \"hi\""}}), R"({"Q":"say \"hi\""})");
  // An empty map and a missing one both become NULL, so an empty map does not survive a trip
  // through the column: it comes back as no map.
  EXPECT_EQ(encodeExtras(Extras{}), std::nullopt);
  EXPECT_EQ(encodeExtras(std::nullopt), std::nullopt);
}

// One value that is not a string drops the whole map, not just its key. Blanks around the tokens
// are accepted, but an object cut off before its closing brace is not.
TEST(Extras, DecodeGivesNoMapForAnythingButAnObjectOfStrings) {
  struct Case {
    std::optional<std::string> text;
    std::optional<Extras> want;
  } cases[] = {
      {R"({"A":"1","B":"2"})", Extras{{"A", "1"}, {"B", "2"}}},
      {" {\"A\" : \"x\"} ", Extras{{"A", "x"}}},
      {"{}", Extras{}},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"(["A"])", std::nullopt},
      {R"({"A":1})", std::nullopt},
      {R"({"A":"1")", std::nullopt},
  };
  // NULL and "" are separate cases, so NULL gets a label of its own in the failure message.
  for (const auto& c : cases) EXPECT_EQ(decodeExtras(c.text), c.want) << c.text.value_or("<NULL>");
}

// ---- MergeNonZero. ----------------------------------------------------------

TEST(MergeNonZero, SetFieldsOfSourceWinAndExtrasMergeByKey) {
  QSO dst;
  dst.id = 9;
  dst.callsign = "DL1ABC";
  dst.tx_pwr = 100;
  dst.name = "Hans";
  dst.qso_date = At(2024, 1, 1);
  dst.extras = Extras{{"B", "b"}, {"A", "old"}};

  QSO src;
  src.tx_pwr = 0;  // present 0 overwrites
  src.dxcc = 230;
  src.qso_date_off = At(2024, 1, 1, 0, 5);
  src.extras = Extras{{"A", "a"}};

  MergeNonZero(dst, src);
  // The source's id is 0, which counts as not set, so a merge cannot take the identity of a stored
  // contact away.
  EXPECT_EQ(dst.id, 9);
  EXPECT_EQ(dst.callsign, "DL1ABC");
  EXPECT_EQ(dst.name, "Hans");
  EXPECT_EQ(dst.tx_pwr, 0.0);
  EXPECT_EQ(dst.dxcc, 230);
  EXPECT_EQ(dst.qso_date, At(2024, 1, 1));
  EXPECT_EQ(dst.qso_date_off, At(2024, 1, 1, 0, 5));
  EXPECT_EQ(dst.extras, (Extras{{"A", "a"}, {"B", "b"}}));
}

TEST(MergeNonZero, ExtrasOfSourceGiveDestinationAMap) {
  QSO dst;
  QSO src;
  // The map is empty but present. The destination must end up with an empty map too, so the merge
  // has to test for presence and not for content.
  src.extras = decodeExtras(std::string("{}"));
  MergeNonZero(dst, src);
  EXPECT_EQ(dst.extras, Extras{});

  QSO untouched;
  MergeNonZero(untouched, QSO{});
  EXPECT_EQ(untouched, QSO{});
}

// The destination starts out empty, so a field the merge forgets shows up as a difference only if
// FullQSO gives it a value. A new member therefore needs one there as well.
TEST(MergeNonZero, FullSourceReplacesEveryField) {
  QSO dst;
  MergeNonZero(dst, FullQSO());
  EXPECT_EQ(dst, FullQSO());
}

// ---- JSON form. -------------------------------------------------------------

TEST(QSOJson, MembersInRecordOrderUnderTheirNames) {
  QSO q = FullQSO();
  q.id = 5;
  // An empty award_refs would be left out of the JSON, and the count of 129 below needs every
  // member present.
  q.award_refs = R"({"WAS":"TX"})";
  // ordered_json keeps the order in which members were added; plain json sorts its keys and would
  // hide a wrong order.
  nlohmann::ordered_json j = q;
  ASSERT_EQ(j.size(), 129u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys[0], "id");
  EXPECT_EQ(keys[1], "callsign");
  EXPECT_EQ(keys[2], "qso_date");
  EXPECT_EQ(keys[3], "qso_date_off");
  EXPECT_EQ(keys[63], "check");
  EXPECT_EQ(keys[73], "operator");
  EXPECT_EQ(keys[113], "class");
  EXPECT_EQ(keys[125], "extras");
  EXPECT_EQ(keys[126], "award_refs");
  EXPECT_EQ(keys[128], "updated_at");
  // Each text member sits under its own name: FullQSO writes "v-" + name.
  for (const auto& [key, value] : j.items()) {
    // The prefix test skips times and award_refs, which do not carry the marker. Comparing with
    // the JSON key also catches a mixed-up pair of neighbours.
    if (value.is_string() && value.get<std::string>().starts_with("v-")) {
      EXPECT_EQ(value, "v-" + key);
    }
  }
  EXPECT_EQ(j["qso_date"], "2024-05-01T12:34:56.789Z");
  EXPECT_EQ(j["qso_date_off"], "2024-05-01T12:40:01.25Z");
  EXPECT_EQ(j["freq_hz"], 14074000);
  EXPECT_EQ(j["my_lat"], -33.875);
  EXPECT_EQ(j["extras"], (nlohmann::ordered_json{{"APP_KARVEX_QUEUEID", "q-1"}, {"MY_FISTS", "123"}}));
  // award_refs already holds JSON text and goes out as a string, while extras above becomes a
  // nested object.
  EXPECT_EQ(j["award_refs"], R"({"WAS":"TX"})");
}

TEST(QSOJson, UnsetMembersAreLeftOutExceptTheRequiredAndTimes) {
  QSO q;
  q.extras = decodeExtras(std::string("{}"));  // an empty map is as good as none
  q.srx = 0;                                     // a present 0 is set
  nlohmann::json j = q;
  // Comparing whole objects also fails on a member that should have been left out.
  EXPECT_EQ(j, (nlohmann::json{{"id", 0},
                               {"callsign", ""},
                               {"qso_date", "0001-01-01T00:00:00Z"},
                               {"qso_date_off", "0001-01-01T00:00:00Z"},
                               {"band", ""},
                               {"mode", ""},
                               {"srx", 0},
                               {"created_at", "0001-01-01T00:00:00Z"},
                               {"updated_at", "0001-01-01T00:00:00Z"}}));
}

// Pages of contacts are written straight into text; the page must get the
// very text the JSON form gives, for a full record, a bare one and texts that
// are not UTF-8 or need escapes.
TEST(QSOJson, TextWrittenDirectlyIsTheJSONForm) {
  QSO full = FullQSO();
  full.id = 5;
  full.award_refs = R"({"WAS":"TX"})";
  QSO bare;
  bare.srx = 0;
  bare.lat = -0.5;
  QSO odd = FullQSO();
  // Holds a stray continuation byte (81), a lead byte without its follower (C3 before the
  // bracket), and characters that need escapes. The extras below repeat the bad bytes in a key and
  // in a value.
  odd.name = "Caf\x81. \"Jo\"\n\t\\ \xC3(";
  odd.extras = Extras{{"N\xFF", "v\x80"}, {"A", ""}};
  // 100 microseconds must come out as .0001: zeros at the front of the fraction stay, those at the
  // end go.
  odd.qso_date = At(2024, 5, 1, 23, 59, 59, 100);
  odd.tx_pwr = 1e21;
  for (const QSO& q : {full, bare, odd}) {
    // Starting with a bracket shows that AppendJSON adds to the text and does not replace it.
    std::string text = "[";
    AppendJSON(text, q);
    text += "]";
    nlohmann::ordered_json list = nlohmann::ordered_json::array({q});
    // The replace handler puts U+FFFD in place of bad bytes; the default handler of dump would
    // throw on them.
    EXPECT_EQ(text, list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
}

TEST(QSOJson, RoundTripAndIncomingTimesInUTC) {
  QSO full = FullQSO();
  full.id = 77;
  full.created_at = At(2024, 5, 2);
  full.updated_at = At(2024, 5, 3, 1, 2, 3, 4000);
  // Both JSON types have their own overloads, so each is taken through the round trip.
  EXPECT_EQ(nlohmann::json(full).get<QSO>(), full);
  EXPECT_EQ(nlohmann::ordered_json(full).get<QSO>(), full);

  auto q = nlohmann::json::parse(R"({"callsign":"DL1ABC","qso_date":"2024-05-01T14:34:56.5+02:00",
                                     "qso_date_off":"","name":null,"dxcc":0})")
               .get<QSO>();
  EXPECT_EQ(q.qso_date, At(2024, 5, 1, 12, 34, 56, 500000));
  // An empty time text reads as not set, although other texts that are not RFC 3339 throw.
  EXPECT_EQ(q.qso_date_off, kZeroTime);
  EXPECT_EQ(q.name, "");
  EXPECT_EQ(q.dxcc, 0);
  EXPECT_EQ(q.cqz, std::nullopt);
  EXPECT_EQ(q.extras, std::nullopt);
}

// The blank-separated time is one that parseTimeLoose accepts, but JSON input is held to RFC 3339.
// Numbers in quotes are not converted either.
TEST(QSOJson, MalformedMembersAreRejected) {
  for (const char* text : {R"({"qso_date":"yesterday"})", R"({"qso_date":"2024-05-01 12:00:00"})",
                           R"({"dxcc":"230"})", R"({"name":5})", R"({"extras":{"A":1}})", R"([1,2])"}) {
    EXPECT_THROW(nlohmann::json::parse(text).get<QSO>(), nlohmann::json::exception) << text;
  }
}

// A fractional or huge number for a whole-number member is refused with the
// member's name: truncating 14.5 kHz or storing 1e30 Hz as the lowest int64
// would change the contact without a word.
TEST(QSOJson, WholeNumberMembersMustBeWholeAndInRange) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  // What counts is the value, not the spelling: 1.4074e7 is parsed as a floating-point number but
  // is whole, so it passes. -1e19 lies below the lowest int64, about -9.22e18.
  const Case cases[] = {
      {R"({"freq_hz":14074000})", nullptr},
      {R"({"freq_hz":1.4074e7})", nullptr},
      {R"({"freq_hz":1e30})", "freq_hz: 1e+30 is out of range"},
      {R"({"freq_rx_hz":-1e19})", "freq_rx_hz: -1e+19 is out of range"},
      {R"({"dxcc":230.5})", "dxcc: 230.5 is not a whole number"},
      {R"({"id":6.99})", "id: 6.99 is not a whole number"},
      {R"({"cqz":true})", "cqz: must be a number"},
      {R"({"lat":48.8566})", nullptr},
  };
  for (const auto& c : cases) {
    const auto j = nlohmann::json::parse(c.text);
    if (c.error == nullptr) {
      EXPECT_NO_THROW(j.get<QSO>()) << c.text;
      continue;
    }
    try {
      j.get<QSO>();
      ADD_FAILURE() << c.text << " was taken";
    } catch (const nlohmann::json::type_error& e) {
      // nlohmann puts its own prefix before the message, so only the end is compared.
      EXPECT_TRUE(std::string_view(e.what()).ends_with(c.error)) << e.what();
    }
  }
  EXPECT_EQ(nlohmann::json::parse(R"({"freq_hz":1.4074e7})").get<QSO>().freq_hz, 14'074'000);
}

// ---- Value list and row reader. ---------------------------------------------

// RowOf builds the row a full select would give for `values` (id first).
db::Row RowOf(std::vector<db::Value> values) {
  // The list of column names is empty, so scanQSO must read by position and cannot take the names
  // in its errors from the row.
  return db::Row(std::move(values), std::make_shared<const std::vector<std::string>>());
}

// Gives 129 values: id, the 125 from args, then award_refs and the stamps, which args does not
// cover. With id in front, a column's index here is one higher than in args: srx is 58 there and
// 59 here.
std::vector<db::Value> StoredRow(const QSO& q) {
  std::vector<db::Value> row{q.id};
  for (auto& v : args(q)) row.push_back(std::move(v));
  row.push_back(q.award_refs.empty() ? db::Null() : db::Value(q.award_refs));
  row.push_back(FormatTimestamp(q.created_at));
  row.push_back(FormatTimestamp(q.updated_at));
  return row;
}

TEST(ValueList, WritesTextAsIsAndUnsetAsNull) {
  QSO q;
  q.callsign = "DL1ABC";
  q.qso_date = At(2024, 5, 1, 12, 34, 56, 789999);
  q.srx = 0;
  db::Args a = args(q);
  ASSERT_EQ(a.size(), 125u);
  EXPECT_EQ(a[0], db::Value("DL1ABC"));
  EXPECT_EQ(a[1], db::Value("2024-05-01T12:34:56.789Z"));
  EXPECT_EQ(a[2], db::Null());           // qso_date_off unset
  EXPECT_EQ(a[11], db::Value(""));       // name: empty text, never NULL
  EXPECT_EQ(a[58], db::Value(std::int64_t{0}));  // srx present 0
  EXPECT_EQ(a[59], db::Null());          // stx absent
  EXPECT_EQ(a[124], db::Null());         // no extras

  db::Args ins = insertArgs(q);
  // The 125 column values plus created_at and updated_at, which must carry the same instant on
  // insert.
  ASSERT_EQ(ins.size(), 127u);
  EXPECT_EQ(ins[125], ins[126]);
  EXPECT_EQ(std::get<std::string>(ins[125]).size(), 24u);
}

TEST(RowReader, ReadsWhatTheValueListWrote) {
  QSO q = FullQSO();
  q.id = 12;
  q.qso_date = At(2024, 5, 1, 12, 34, 56, 789000);  // what survives storage
  q.qso_date_off = At(2024, 5, 1, 12, 40, 1, 250000);
  q.award_refs = R"({"DOK":"A01"})";
  // Stamps are stored in milliseconds, so 4000 and 5000 microseconds (.004 and .005) come back
  // unchanged; a finer value would break the comparison.
  q.created_at = At(2024, 5, 2, 1, 2, 3, 4000);
  q.updated_at = At(2024, 5, 2, 1, 2, 3, 5000);
  auto got = scanQSO(RowOf(StoredRow(q)));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, q);
}

TEST(RowReader, NullsReadAsUnsetExceptInRequiredColumns) {
  QSO base;
  base.callsign = "DL1ABC";
  base.band = "20m";
  base.mode = "CW";
  base.qso_date = At(2024, 5, 1);
  auto row = StoredRow(base);
  auto got = scanQSO(RowOf(row));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->qso_date_off, kZeroTime);
  EXPECT_EQ(got->award_refs, "");
  EXPECT_EQ(got->dxcc, std::nullopt);

  struct Case {
    std::size_t index;
    std::string column;
  } required[] = {{0, "id"}, {1, "callsign"}, {2, "qso_date"}, {4, "band"},
                  {6, "mode"}, {127, "created_at"}, {128, "updated_at"}};
  for (const auto& c : required) {
    // A fresh copy for each case keeps a single NULL in the row, so the error must name that
    // column.
    auto broken = row;
    broken[c.index] = db::Null();
    auto r = scanQSO(RowOf(broken));
    ASSERT_FALSE(r) << c.column;
    EXPECT_TRUE(r.error().text.starts_with("scan qso: ")) << r.error().text;
    EXPECT_NE(r.error().text.find(c.column), std::string::npos) << r.error().text;
  }

  auto wrong_type = row;
  // Text in a number column is an error for the whole row, not an absent number.
  wrong_type[23] = db::Value("not a number");  // dxcc
  EXPECT_FALSE(scanQSO(RowOf(wrong_type)));
  // A row with too few columns must give an error too.
  EXPECT_FALSE(scanQSO(RowOf({std::int64_t{1}})));
}

TEST(RowReader, BadExtrasLeaveNoMapButTheRowLoads) {
  // qso_date stays unset here and the row must still load. As NULL is refused in that column, args
  // has to write an unset qso_date as a value, unlike qso_date_off.
  QSO base;
  base.callsign = "DL1ABC";
  base.band = "20m";
  base.mode = "CW";
  auto row = StoredRow(base);
  row[125] = db::Value("{broken");
  auto got = scanQSO(RowOf(row));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->extras, std::nullopt);
  EXPECT_EQ(got->callsign, "DL1ABC");
  row[125] = db::Value("{}");
  EXPECT_EQ(scanQSO(RowOf(row))->extras, Extras{});
}

}  // namespace
}  // namespace karvex::qso
