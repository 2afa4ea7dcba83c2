/*
 * Converts small ADIF records with RecordToQSO and checks the contacts that come back, including
 * the records it must refuse. Every test but the last builds its records with Rec, which starts
 * from one that already has a usable call, band, mode and date, so a case states just the fields
 * it is about. At gives the expected times. The last test feeds ADIF text through Parse instead,
 * so that its odd field names arrive as the reader delivers them.
 */
#include "interchange/adif/record_to_qso.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace karvex::adif {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

qso::Time At(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  using namespace std::chrono;
  // The calendar date is not checked here, so a caller must pass a real day; sys_days counts in
  // UTC, as parseDateTime does.
  return qso::Time{sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s}};
}

// A usable record (call, band, mode, date and time) with the given fields
// laid over it; an empty value removes the field.
Record Rec(std::initializer_list<std::pair<std::string, std::string>> over) {
  Record base;
  base.Set("call", "Q1AB");
  base.Set("band", "20m");
  base.Set("mode", "CW");
  base.Set("qso_date", "20240305");
  base.Set("time_on", "140709");
  Record r;
  for (const auto& [k, v] : base) {
    bool replaced = false;
    // Names are compared exactly, so an override replaces a base field only when spelt the same
    // way, in lower case.
    for (const auto& [ok, ov] : over) replaced |= ok == k;
    if (!replaced) r.Set(k, v);
  }
  for (const auto& [k, v] : over) {
    // Only a truly empty value removes a field: three spaces are still set, which is how the
    // "blank call" case differs from "no call".
    if (!v.empty()) r.Set(k, v);
  }
  return r;
}

// Each case breaks a different step. A submode of FT8 does not rescue a missing mode, because the
// required fields are checked before the submode is promoted. 20230229 is all digits but no
// calendar day. "14a7" has a valid length, so its bad minutes spoil the whole date instead of
// falling back to midnight.
TEST(RecordToQSO, UnusableRecords) {
  struct Case {
    std::string name;
    Record record;
  } cases[] = {
      {"no call", Rec({{"call", ""}})},
      {"blank call", Rec({{"call", "   "}})},
      {"no band", Rec({{"band", ""}})},
      {"no mode", Rec({{"mode", ""}})},
      {"submode without mode", Rec({{"mode", ""}, {"submode", "FT8"}})},
      {"no date", Rec({{"qso_date", ""}})},
      {"date with hyphens", Rec({{"qso_date", "2024-03-05"}})},
      {"date not digits", Rec({{"qso_date", "2024O305"}})},
      {"no such day", Rec({{"qso_date", "20230229"}})},
      {"month 13", Rec({{"qso_date", "20241305"}})},
      {"hour 24", Rec({{"time_on", "2460"}})},
      {"minute 60", Rec({{"time_on", "146000"}})},
      {"second 60", Rec({{"time_on", "140760"}})},
      {"time not digits", Rec({{"time_on", "14a7"}})},
  };
  for (const auto& c : cases) EXPECT_FALSE(RecordToQSO(c.record).has_value()) << c.name;
}

// A time that is neither four nor six characters long after trimming is ignored, so "14" gives
// 00:00:00 and not 14:00.
TEST(RecordToQSO, StartTime) {
  struct Case {
    std::string date, time;
    qso::Time want;
  } cases[] = {
      {"20240305", "1407", At(2024, 3, 5, 14, 7, 0)},
      {"20240305", "140709", At(2024, 3, 5, 14, 7, 9)},
      {" 20240305 ", " 140709 ", At(2024, 3, 5, 14, 7, 9)},
      {"20240305", "14", At(2024, 3, 5)},
      {"20240305", "", At(2024, 3, 5)},
      {"20240229", "2359", At(2024, 2, 29, 23, 59)},
  };
  for (const auto& c : cases) {
    auto q = RecordToQSO(Rec({{"qso_date", c.date}, {"time_on", c.time}}));
    // ASSERT stops the test before the empty optional could be dereferenced; the cases after a
    // failing one do not run.
    ASSERT_TRUE(q) << c.date << " " << c.time;
    EXPECT_EQ(q->qso_date, c.want) << c.date << " " << c.time;
  }
}

TEST(RecordToQSO, NormalisesCoreFields) {
  auto q = RecordToQSO(Rec({{"call", " q1ab/p "}, {"band", " 20M "}, {"mode", " ssb "},
                            {"submode", " usb "}, {"band_rx", " 40M "}}));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->callsign, "Q1AB/P");
  EXPECT_EQ(q->band, "20m");
  EXPECT_EQ(q->band_rx, " 40m ");  // lower-cased, not trimmed
  EXPECT_EQ(q->mode, "SSB");
  EXPECT_EQ(q->submode, "USB");
  EXPECT_EQ(q->id, 0);
  // With no QSO_DATE_OFF in the record the end time stays kZeroTime; it is not copied from the
  // start.
  EXPECT_TRUE(qso::IsZero(q->qso_date_off));
  EXPECT_FALSE(q->extras.has_value());
}

// The submode is upper-cased before the lookup, so "psk31" matches and replaces PSK, leaving the
// submode empty. USB is not in the set, so SSB/USB stays as it is.
TEST(RecordToQSO, DigitalSubmodeBecomesTheMode) {
  struct Case {
    std::string mode, submode, want_mode, want_submode;
  } cases[] = {
      {"MFSK", "FT4", "FT4", ""},     {"SSB", "USB", "SSB", "USB"},
      {"psk", "psk31", "PSK31", ""},  {"MFSK", "vara hf", "VARA HF", ""},
      {"FT8", "", "FT8", ""},         {"DATA", "FT8", "FT8", ""},
  };
  for (const auto& c : cases) {
    auto q = RecordToQSO(Rec({{"mode", c.mode}, {"submode", c.submode}}));
    ASSERT_TRUE(q) << c.mode << "/" << c.submode;
    EXPECT_EQ(q->mode, c.want_mode) << c.mode << "/" << c.submode;
    EXPECT_EQ(q->submode, c.want_submode) << c.mode << "/" << c.submode;
  }
}

// Megahertz times 1e6 plus 0.5 is cut to whole hertz: 7.0000005 gives 7000001. "nan" is refused as
// not finite, while 1e300 is finite but beyond the hertz limit. A missing receive frequency copies
// the transmit one, never the reverse, as the last case shows.
TEST(RecordToQSO, FrequenciesAndReceiveBand) {
  struct Case {
    std::string freq, freq_rx;
    std::optional<std::int64_t> want, want_rx;
  } cases[] = {
      {"14.074", "", 14074000, 14074000},
      {"14.074", "14.0755", 14074000, 14075500},
      {"7.0000005", "", 7000001, 7000001},  // half a hertz rounds up
      {"0", "", std::nullopt, std::nullopt},
      {"-3", "", std::nullopt, std::nullopt},
      {"abc", "", std::nullopt, std::nullopt},
      {"nan", "", std::nullopt, std::nullopt},
      {"1e300", "", std::nullopt, std::nullopt},
      {"", "14.074", std::nullopt, 14074000},
  };
  for (const auto& c : cases) {
    auto q = RecordToQSO(Rec({{"freq", c.freq}, {"freq_rx", c.freq_rx}}));
    ASSERT_TRUE(q) << c.freq;
    EXPECT_EQ(q->freq_hz, c.want) << c.freq;
    EXPECT_EQ(q->freq_rx_hz, c.want_rx) << c.freq;
    EXPECT_EQ(q->band_rx, "20m") << "receive band copies the band";
    EXPECT_FALSE(q->extras.has_value()) << c.freq;
  }
}

// "+8" reads because the plus is stripped first, which from_chars would not accept. "291a" fails
// as text is left over, and the twenty nines overflow 64 bits. A zero is kept as a value, distinct
// from a missing number.
TEST(RecordToQSO, NumbersReadOrAreDropped) {
  auto q = RecordToQSO(Rec({{"dxcc", "291"}, {"cqz", " 5 "}, {"ituz", "+8"}, {"age", "291a"},
                            {"srx", "-1"}, {"stx", "0"}, {"lat", "48.8566"}, {"lon", "-2.35"},
                            {"my_lat", "N048 51.396"}, {"tx_pwr", "1e2"}, {"sfi", "inf"},
                            {"my_dxcc", "99999999999999999999"}}));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->dxcc, 291);
  EXPECT_EQ(q->cqz, 5);
  EXPECT_EQ(q->ituz, 8);
  EXPECT_EQ(q->age, std::nullopt);
  EXPECT_EQ(q->srx, -1);
  EXPECT_EQ(q->stx, 0);
  // Exact comparison holds because the parsed text and the literal round to the same double.
  EXPECT_EQ(q->lat, 48.8566);
  EXPECT_EQ(q->lon, -2.35);
  EXPECT_EQ(q->my_lat, std::nullopt);  // degrees-and-minutes form does not read
  EXPECT_EQ(q->tx_pwr, 100.0);
  EXPECT_EQ(q->sfi, std::nullopt);
  EXPECT_EQ(q->my_dxcc, std::nullopt);
  // Known fields never reach the extras, even when they do not read.
  EXPECT_FALSE(q->extras.has_value());
}

TEST(RecordToQSO, TextFields) {
  auto q = RecordToQSO(Rec({{"gridsquare", "jn18du"}, {"name", " Anna "}, {"state", " ny"},
                            {"qslmsg", "tnx"}, {"check", "72"}, {"class", "2A"},
                            {"operator", "q2cd"}, {"my_gridsquare", "io91"},
                            {"lotw_qsl_rcvd", "Y"}, {"eqsl_qslsdate", "20240306"}}));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->grid, "JN18DU");
  EXPECT_EQ(q->name, " Anna ");
  EXPECT_EQ(q->state, " NY");  // upper-cased, not trimmed
  EXPECT_EQ(q->qsl_msg, "tnx");
  EXPECT_EQ(q->check_field, "72");
  EXPECT_EQ(q->class_, "2A");
  EXPECT_EQ(q->operator_, "Q2CD");
  EXPECT_EQ(q->my_grid, "IO91");
  EXPECT_EQ(q->lotw_rcvd, "Y");
  // This date is carried as text and is not parsed into a time.
  EXPECT_EQ(q->eqsl_sent_date, "20240306");
}

TEST(RecordToQSO, QSLRoute) {
  auto q = RecordToQSO(Rec({{"qsl_sent_via", "B"}, {"qsl_rcvd_via", "E"}}));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->qsl_via, "B");
  EXPECT_FALSE(q->extras.has_value());

  // QSL_SENT_VIA is consulted only after all fields are read, so a QSL_VIA wins wherever it stands
  // in the record.
  q = RecordToQSO(Rec({{"qsl_via", "Q9ZZ"}, {"qsl_sent_via", "B"}}));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->qsl_via, "Q9ZZ");
}

TEST(RecordToQSO, UnknownFieldsGoToExtras) {
  Record r = Rec({{"app_x_y", " z "}, {"my_fists", "123"}, {"owner_callsign", "Q3EF"}});
  r.Set("blank_one", "   ");
  auto q = RecordToQSO(r);
  ASSERT_TRUE(q);
  ASSERT_TRUE(q->extras.has_value());
  // Comparing the whole map also proves that the blank field was dropped and not stored with an
  // empty value.
  EXPECT_EQ(*q->extras, (qso::Extras{{"APP_X_Y", "z"}, {"MY_FISTS", "123"}, {"OWNER_CALLSIGN", "Q3EF"}}));
}

// Names the reader passes on but an ADIF record could not hold as read (a
// blank, a "<", a letter outside ASCII) are left out and named; the contact
// and its other extras are kept.
TEST(RecordToQSO, FieldsWithoutAnADIFNameAreLeftOutAndNamed) {
  // The last field has both a blank in its name and a blank value. Blank values are skipped before
  // the name is checked, so it must not show up in the unusable list.
  std::istringstream in("<CALL:4>Q1AB <BAND:3>20m <MODE:2>CW <QSO_DATE:8>20240305 <TIME_ON:6>140709 "
                        "<MY FIELD:3>abc <A<B:1>x <N\xc3\x84ME:2>xy <APP_OK:1>1 <EMPTY ONE:1>  <EOR>");
  std::vector<Record> records;
  ASSERT_TRUE(Parse(in, [&](const Record& r) -> Status {
    records.push_back(r);
    return {};
  }));
  ASSERT_EQ(records.size(), 1u);

  std::vector<std::string> unusable;
  auto q = RecordToQSO(records[0], &unusable);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->callsign, "Q1AB");
  EXPECT_EQ(q->extras, (qso::Extras{{"APP_OK", "1"}}));
  // Sorted so that the check does not depend on the order in which the record yields its fields.
  std::sort(unusable.begin(), unusable.end());
  EXPECT_EQ(unusable, (std::vector<std::string>{"a<b", "my field", "n\xc3\x84me"}));

  // Leaving out the list changes only the reporting: the same fields are dropped and the contact
  // is equal.
  auto without_list = RecordToQSO(records[0]);
  ASSERT_TRUE(without_list);
  EXPECT_EQ(*without_list, *q);
}

}  // namespace
}  // namespace karvex::adif
