/*
 * Checks the ADIF writer by comparing exact text and by reading its output back. The tests start
 * from a minimal contact or one with every field filled, write it through the free record
 * functions or through an Exporter, then compare bytes or pass the text through Parse and
 * RecordToQSO to compare contacts. The exporter tests feed contacts in as a walk, a function that
 * hands them one by one to a visitor, and share a fixture with a fixed clock and a temporary
 * folder. The last test runs the same exporter over a real database.
 */
#include "interchange/adif/writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "interchange/adif/fields.h"
#include "interchange/adif/reader.h"
#include "interchange/adif/record_to_qso.h"
#include "core/db/db.h"
#include "logbook/qso/fields.h"
#include "logbook/qso/repo.h"
#include "testsupport/fsize_limit.h"
#include "testsupport/testsupport.h"

namespace karvex::qso {
// Failure messages show a contact as its JSON form.
void PrintTo(const QSO& q, std::ostream* os) {
  // The ordered JSON type keeps the fields in the order they were added, so two printed contacts
  // can be compared side by side. GoogleTest finds PrintTo by argument lookup, which is why it
  // must sit in the namespace of QSO.
  nlohmann::ordered_json j = q;
  *os << j.dump();
}
}  // namespace karvex::qso

namespace karvex::adif {
namespace {

// The time of day is simply added to midnight of the date, so an hour of 24 would roll over into
// the next day and not be refused.
qso::Time At(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  using namespace std::chrono;
  return qso::Time{sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s}};
}

// The smallest contact the tests use. It leaves band_rx unset, which the reader fills from the
// band, so a test that compares a whole contact after reading must set band_rx in what it expects.
qso::QSO Basic() {
  qso::QSO q;
  q.callsign = "Q1AB";
  q.qso_date = At(2024, 3, 5, 14, 7, 9);
  q.band = "20m";
  q.mode = "CW";
  return q;
}

// Every field of the contact set, each to a value the reader gives back
// unchanged, so that a field lost or misplaced on either side shows up.
qso::QSO EveryField() {
  qso::QSO q;
  std::size_t i = 0;
  // Walks the same field table the contact type is described by, so a new string, integer or
  // decimal column joins the round trip without a change here. The running number makes the values
  // differ: if the third field is a string it gets "V3", and two swapped columns then fail the
  // comparison.
  for (const auto& f : qso::detail::kFields) {
    ++i;
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(q.*member)>;
          // Members of other types match no branch and keep their default until the lines below
          // set them.
          if constexpr (std::is_same_v<T, std::string>) {
            q.*member = fmt::format("V{}", i);
          } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
            q.*member = static_cast<std::int64_t>(i);
          } else if constexpr (std::is_same_v<T, std::optional<double>>) {
            // Whole numbers survive whichever count of decimals the writer gives a column.
            q.*member = static_cast<double>(i);
          }
        },
        f.member);
  }
  // Never written: the store's own fields.
  q.award_refs.clear();
  // Fields with rules of their own, in the forms the reader gives back.
  q.callsign = "Q1AB/P";
  // Whole seconds, because the written time has six digits and a fraction would not come back.
  q.qso_date = At(2024, 3, 5, 14, 7, 9);
  q.qso_date_off = At(2024, 3, 5, 14, 9, 0);
  q.band = "20m";
  q.band_rx = "40m";
  // A parent mode with a stored submode is written as the two stand. A mode such as FT4 would
  // instead be split on writing and joined again on reading.
  q.mode = "SSB";
  q.submode = "USB";
  // Hertz become MHz with six decimals, so each whole hertz is kept: 7'074'500 is written as
  // 7.074500.
  q.freq_hz = 14'074'000;
  q.freq_rx_hz = 7'074'500;
  q.srx = -4;
  // Text is written unchanged: blanks, brackets and line breaks survive.
  q.name = " Jo <b>\r\n";
  q.comment = "Grüße aus Köln";
  // The decimals here fit what the writer keeps, six for positions and one for power, and sfi is
  // whole because it is written without decimals. A finer value would come back rounded and break
  // the equality tests.
  q.lat = 48.8566;
  q.lon = -2.352222;
  q.ant_az = 123.5;
  q.tx_pwr = 99.9;
  q.sfi = 152;
  // One key with the application's prefix, one standard name without a member of its own, and one
  // unknown name with a blank inside its value, since SingleRecordADIF and FullRecordADIF treat
  // these kinds differently.
  q.extras = qso::Extras{{"APP_KARVEX_QUEUEID", "q-17"}, {"MY_FISTS", "123"}, {"FOO", "x y"}};
  return q;
}

// Collects the records of a text. The callback copies each one and returns success, so parsing
// goes on to the end of the input.
std::vector<Record> ReadRecords(const std::string& text) {
  std::vector<Record> out;
  std::istringstream in(text);
  Status s = Parse(in, [&](const Record& r) -> Status {
    out.push_back(r);
    return {};
  });
  // EXPECT and not ASSERT, because a failing ASSERT returns without a value and does not compile
  // in a function that returns one. Callers therefore check the count themselves or use at(0),
  // which throws on an empty result.
  EXPECT_TRUE(s) << s.error().text;
  return out;
}

TEST(Writer, RecordText) {
  qso::QSO ft4 = Basic();
  // FT4 is filed under a parent, so one member turns into two fields, MODE with MFSK and SUBMODE
  // with FT4.
  ft4.mode = "FT4";
  ft4.band_rx = "20m";
  ft4.freq_hz = ft4.freq_rx_hz = 14'074'000;
  EXPECT_EQ(SingleRecordADIF(ft4),
            "<CALL:4>Q1AB <QSO_DATE:8>20240305 <TIME_ON:6>140709 <BAND:3>20m <BAND_RX:3>20m "
            "<MODE:4>MFSK <SUBMODE:3>FT4 <FREQ:9>14.074000 <FREQ_RX:9>14.074000 <EOR>\n");

  // A field without a value is skipped altogether, never written with length 0, so an empty
  // contact leaves just the end tag.
  EXPECT_EQ(SingleRecordADIF(qso::QSO{}), "<EOR>\n");
}

TEST(Writer, FieldForms) {
  // Each case changes one basic contact and names a piece of text the record must hold. The blank
  // after most values proves that the value ends there. The number in the tag counts bytes: "Café"
  // gives 5, as é takes two in UTF-8, and 1e20 gives 23, which is 21 digits plus ".0".
  struct Case {
    std::string name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*set)(qso::QSO&);
    std::string want;  // expected in the record
    // Empty means there is nothing to rule out; the loop then skips the second check, because
    // searching for an empty string would succeed at position 0 and fail the case.
    std::string not_want = "";
  } cases[] = {
      {"mode with submode", [](qso::QSO& q) { q.mode = "SSB"; q.submode = "USB"; },
       "<MODE:3>SSB <SUBMODE:3>USB "},
      {"mode of its own", [](qso::QSO& q) { q.mode = "FT8"; }, "<MODE:3>FT8 ", "SUBMODE"},
      {"lower-case mode is not looked up", [](qso::QSO& q) { q.mode = "ft4"; }, "<MODE:3>ft4 ",
       "SUBMODE"},
      {"submode with a blank", [](qso::QSO& q) { q.mode = "VARA HF"; },
       "<MODE:7>DYNAMIC <SUBMODE:7>VARA HF "},
      {"stored submode wins", [](qso::QSO& q) { q.mode = "FT4"; q.submode = "X"; },
       "<MODE:3>FT4 <SUBMODE:1>X "},
      {"length in bytes", [](qso::QSO& q) { q.name = "Café"; }, "<NAME:5>Café "},
      {"zero integer", [](qso::QSO& q) { q.dxcc = 0; }, "<DXCC:1>0 "},
      {"negative integer", [](qso::QSO& q) { q.srx = -12; }, "<SRX:3>-12 "},
      {"unset integer", [](qso::QSO&) {}, "<EOR>", "DXCC"},
      {"power, one decimal", [](qso::QSO& q) { q.tx_pwr = 100; }, "<TX_PWR:5>100.0 "},
      {"solar flux, no decimals", [](qso::QSO& q) { q.sfi = 152.4; }, "<SFI:3>152 "},
      {"latitude, six decimals", [](qso::QSO& q) { q.lat = 48.8566; }, "<LAT:9>48.856600 "},
      {"negative longitude", [](qso::QSO& q) { q.lon = -0.1275; }, "<LON:9>-0.127500 "},
      {"zero frequency", [](qso::QSO& q) { q.freq_hz = 0; }, "<EOR>", "FREQ"},
      {"negative frequency", [](qso::QSO& q) { q.freq_rx_hz = -5; }, "<EOR>", "FREQ_RX"},
      {"end time", [](qso::QSO& q) { q.qso_date_off = At(2024, 3, 6, 0, 1, 2); },
       "<QSO_DATE_OFF:8>20240306 <TIME_OFF:6>000102 "},
      {"a tie rounds to even, as printf does", [](qso::QSO& q) { q.sfi = 152.5; q.k_index = 3.5; },
       "<K_INDEX:1>4 <SFI:3>152 "},
      {"large and tiny decimals", [](qso::QSO& q) { q.distance = 1e20; q.rx_pwr = 0.04; },
       "<DISTANCE:23>100000000000000000000.0 <RX_PWR:3>0.0 "},
      {"a year before 1000 keeps four digits", [](qso::QSO& q) { q.qso_date = At(999, 1, 2, 3, 4, 5); },
       "<QSO_DATE:8>09990102 <TIME_ON:6>030405 "},
      {"renamed columns",
       [](qso::QSO& q) { q.grid = "JN18"; q.check_field = "72"; q.lotw_rcvd = "Y"; q.operator_ = "Q2CD"; },
       "<GRIDSQUARE:4>JN18 "},
  };
  for (const auto& c : cases) {
    // A fresh contact for each case keeps one setter from leaking into the next.
    qso::QSO q = Basic();
    c.set(q);
    std::string text = FullRecordADIF(q);
    EXPECT_NE(text.find(c.want), std::string::npos) << c.name << ": " << text;
    if (!c.not_want.empty()) {
      EXPECT_EQ(text.find(c.not_want), std::string::npos) << c.name << ": " << text;
    }
  }
}

// Every mode the writer files under a parent mode, and the modes of their
// own, come back as they were stored.
TEST(Writer, ModesRoundTrip) {
  for (const char* mode :
       {"FT2", "FT4", "JS8", "MSK144", "ISCAT", "Q65", "FST4", "FST4W", "MFSK16", "MFSK32", "MFSK64",
        "MFSK128", "OLIVIA", "PSK31", "PSK63", "PSK125", "PSK250", "PSK500", "QPSK31", "QPSK63",
        "QPSK125", "QPSK250", "QPSK500", "FREEDV", "VARA", "VARA HF", "VARA FM", "VARAC", "THOR4",
        "THOR8", "THOR16", "THOR32", "DOMINOF", "DOMINOEX", "HELL80", "FMHELL", "FT8", "JT65", "JT9",
        "JT4", "JT6M", "JT44", "T10", "CW", "SSB", "RTTY", "MFSK", "PSK"}) {
    qso::QSO q = Basic();
    q.mode = mode;
    std::string text = FullRecordADIF(q);
    // The writer may split a mode into parent and submode; RecordToQSO has to join the two again.
    // VARA HF, for example, is written as DYNAMIC with submode VARA HF and must come back as VARA
    // HF alone.
    auto back = RecordToQSO(ReadRecords(text).at(0));
    ASSERT_TRUE(back) << mode;
    EXPECT_EQ(back->mode, mode) << text;
    // A submode left over here would mean the pair was read as it stood and not folded back into
    // one mode.
    EXPECT_EQ(back->submode, "") << text;
  }
}

TEST(Writer, Selection) {
  qso::QSO q = EveryField();
  Exporter ex;
  // The choice covers extras as well as the contact's own columns: FOO comes from the extras map,
  // while the other filled fields drop out.
  ex.Fields = FieldSet{"CALL", "QSO_DATE", "FOO"};
  testing::TempDir dir;
  auto walk = [&](const qso::Visitor& visit) { return visit(q); };
  auto res = ex.ExportReplacing(dir / "sel.adi", walk);
  ASSERT_TRUE(res) << res.error().text;
  std::string text = testing::ReadFile(dir / "sel.adi");
  // Only the tail is compared, which leaves the header with its creation time out of the check.
  EXPECT_TRUE(text.ends_with("<EOH>\n\n<CALL:6>Q1AB/P <QSO_DATE:8>20240305 <FOO:3>x y <EOR>\n")) << text;

  // An empty set is not the same as no set: the record is still counted and ended, but none of its
  // fields are written.
  ex.Fields = FieldSet{};  // nothing chosen: only the record ends
  res = ex.ExportReplacing(dir / "none.adi", walk);
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_TRUE(testing::ReadFile(dir / "none.adi").ends_with("<EOH>\n\n<EOR>\n"));
}

TEST(Writer, ExtrasRule) {
  qso::QSO q = Basic();
  // The four keys stand for the four outcomes: an application field, a standard field, an unknown
  // name and a key without a value.
  q.extras = qso::Extras{{"APP_KARVEX_SSN", "120"}, {"MY_FISTS", "123"}, {"FOO", "x"}, {"BLANK", ""}};
  std::string single = SingleRecordADIF(q);
  EXPECT_NE(single.find("<MY_FISTS:3>123 "), std::string::npos);
  // The single form keeps only the standard name of these extras; the full form below adds the
  // application's key and the unknown one.
  EXPECT_EQ(single.find("APP_KARVEX_SSN"), std::string::npos);
  EXPECT_EQ(single.find("FOO"), std::string::npos);

  std::string full = FullRecordADIF(q);
  for (const char* want : {"<MY_FISTS:3>123 ", "<APP_KARVEX_SSN:3>120 ", "<FOO:1>x "}) {
    EXPECT_NE(full.find(want), std::string::npos) << want;
  }
  // An empty extra is dropped even from the full form.
  EXPECT_EQ(full.find("BLANK"), std::string::npos);
  EXPECT_TRUE(full.ends_with(" <EOR>\n"));
}

// An extras key that is no field name would end the record early, split it
// or open a tag in the wrong place: such a key is left out (and said once),
// and the contact with its other extras comes back whole.
TEST(Writer, ExtrasKeysThatWouldBreakTheRecordAreLeftOut) {
  // The list holds reserved tag names in either case, an empty name, and names with a colon,
  // blank, comma, bracket, brace, tab or non-ASCII letter.
  const std::vector<std::string> bad = {"EOR", "eoh", "A:B", "", "A B", "<X", "X>", "X,Y", "{X}", "K\xC3\xB6LN",
                                        "TAB\tKEY"};
  qso::QSO q = Basic();
  // Two good keys go in beside the bad ones, to show that leaving a key out does not end the loop
  // over the extras.
  q.extras = qso::Extras{{"MY_FISTS", "123"}, {"APP_X", "z"}};
  for (const auto& key : bad) (*q.extras)[key] = "v";

  ::testing::internal::CaptureStderr();
  // Written twice on purpose: the text must not change, but the second call must not log again.
  // The memory of keys already reported therefore has to outlive a single call.
  std::string text = FullRecordADIF(q);
  std::string again = FullRecordADIF(q);
  std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(again, text);
  std::vector<Record> records = ReadRecords(text);
  ASSERT_EQ(records.size(), 1u) << text;
  auto back = RecordToQSO(records[0]);
  ASSERT_TRUE(back) << text;
  qso::QSO want = Basic();
  want.band_rx = want.band;  // the reader fills it from the band
  want.extras = qso::Extras{{"MY_FISTS", "123"}, {"APP_X", "z"}};
  EXPECT_EQ(*back, want) << text;
  // The log shows names in upper case, so the key "eoh" is looked for as EOH.
  for (const auto& key : {"EOR", "EOH", "A:B"}) {
    std::string line = fmt::format("adif: extra field \"{}\" left out", key);
    auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << key << "\n" << log;
    // Searches on from just past the first hit. If there was no first hit, npos + 1 wraps to 0 and
    // the search finds nothing again, so a missing line is reported once and not also as a repeat.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << key << " said twice\n" << log;
  }
}

TEST(Writer, FullRecordRoundTrip) {
  qso::QSO q = EveryField();
  std::string text = FullRecordADIF(q);
  // One line break belongs to the name's value and one follows the end tag; the writer may add no
  // others between fields.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << "one record line (plus the name's)";
  std::vector<Record> records = ReadRecords(text);
  ASSERT_EQ(records.size(), 1u);
  auto back = RecordToQSO(records[0]);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, q);
  // Writing what was read must give the same bytes, which also catches a loss that a comparison of
  // contacts would overlook.
  EXPECT_EQ(FullRecordADIF(*back), text);
}

TEST(Writer, RoundTripNormalises) {
  qso::QSO q = Basic();
  // The 750 ms vanish because TIME_ON carries hours, minutes and seconds only, cut and not rounded
  // up: 14:07:09.750 comes back as 14:07:09.
  q.qso_date += std::chrono::milliseconds(750);  // whole seconds only
  q.grid = "jn18du";                             // the reader upper-cases locators
  q.tx_pwr = 5.04;                               // one decimal kept
  q.mode = "FT4";
  q.extras = qso::Extras{{"FOO", " "}};          // blank extras are gone
  auto back = RecordToQSO(ReadRecords(FullRecordADIF(q)).at(0));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->qso_date, At(2024, 3, 5, 14, 7, 9));
  EXPECT_EQ(back->grid, "JN18DU");
  // Exact equality works here: 5.04 is written as "5.0", and that text reads back as exactly 5.
  EXPECT_EQ(back->tx_pwr, 5.0);
  EXPECT_EQ(back->mode, "FT4");
  EXPECT_EQ(back->submode, "");
  EXPECT_EQ(back->band_rx, "20m");  // filled from the band
  // With its only value blank, the map comes back as absent, not as an empty map.
  EXPECT_FALSE(back->extras.has_value());
}

// The catalogue's promoted rows are exactly the fields written from the
// contact's own members.
TEST(Writer, WritesExactlyThePromotedFields) {
  qso::QSO q = EveryField();
  // Extras would be written too and would show up as names the catalogue does not mark as
  // promoted.
  q.extras.reset();
  std::set<std::string> written, promoted;
  std::vector<Record> records = ReadRecords(FullRecordADIF(q));
  ASSERT_EQ(records.size(), 1u);
  for (const auto& [name, value] : records[0]) {
    // Upper-cased so that the comparison with the catalogue does not depend on the case in which
    // the reader hands out names.
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    written.insert(upper);
  }
  for (const FieldDef& f : ADIFFields()) {
    if (f.promoted) promoted.emplace(f.name);
  }
  // Equal sets catch both directions: a promoted row the writer forgets, and a written field the
  // catalogue does not mark.
  EXPECT_EQ(written, promoted);
}

TEST(Writer, BatchDocument) {
  // Records arrive with CRLF, without a line end, or blank. Each kept one ends in a single line
  // feed and the two blank ones disappear, so four inputs give two records.
  std::string doc = BatchRecordsADIF({"<CALL:4>Q1AB <EOR>\r\n", "", "\n", "<CALL:4>Q2CD <EOR>"});
  std::smatch m;
  // The pattern must cover the whole document. The time comes from the running clock, so only its
  // shape is checked: 8 digits, a blank and 6 digits make the stated length of 15.
  ASSERT_TRUE(std::regex_match(doc, m,
                               std::regex("<ADIF_VER:5>3\\.1\\.7 <PROGRAMID:6>Karvex "
                                          "<CREATED_TIMESTAMP:15>\\d{8} \\d{6} <EOH>\n\n"
                                          "<CALL:4>Q1AB <EOR>\n<CALL:4>Q2CD <EOR>\n")))
      << doc;
  EXPECT_EQ(ReadRecords(doc).size(), 2u);
}

class ExportTest : public ::testing::Test {
 protected:
  Exporter MakeExporter(std::string name = "Karvex", std::string version = "1.2.3") {
    Exporter ex;
    ex.AppName = std::move(name);
    ex.AppVersion = std::move(version);
    // A fixed clock makes the header predictable to the byte.
    ex.Now = [] { return At(2024, 3, 5, 14, 7, 9); };
    return ex;
  }
  // The walk keeps a reference to the vector, not a copy. Passing a temporary works only while the
  // walk is used within the same full expression, as in the calls below; storing Walk({...}) in a
  // variable first would leave it dangling.
  static QSOWalk Walk(const std::vector<qso::QSO>& log) {
    return [&log](const qso::Visitor& visit) -> Status {
      for (const auto& q : log) {
        // Stops at the first contact the visitor refuses and hands its error back, which is how a
        // write error gets out of the walk.
        if (Status s = visit(q); !s) return s;
      }
      return {};
    };
  }
  testing::TempDir dir_;
};

TEST_F(ExportTest, HeaderAndRecords) {
  std::vector<qso::QSO> log;
  // Forty full contacts make the file larger than 1 KB, so the size check below cannot pass with a
  // plain 0. The differing calls reveal a record out of order.
  for (int i = 0; i < 40; ++i) {
    qso::QSO q = EveryField();
    q.callsign = fmt::format("Q{}AB", i);
    log.push_back(q);
  }
  auto path = dir_ / "log.adi";
  Exporter ex = MakeExporter();
  // Needed for the comparison with the log further down, as each contact carries an APP_KARVEX_
  // extra.
  ex.IncludeAppFields = true;
  auto res = ex.ExportReplacing(path, Walk(log));
  ASSERT_TRUE(res) << res.error().text;
  std::string text = testing::ReadFile(path);
  EXPECT_TRUE(text.starts_with(
      "# ADIF export by Karvex 1.2.3 \u2014 20240305 140709 UTC\n"
      "<ADIF_VER:5>3.1.7 <PROGRAMID:6>Karvex <PROGRAMVERSION:5>1.2.3 "
      "<CREATED_TIMESTAMP:15>20240305 140709 <EOH>\n\n<CALL:4>Q0AB "))
      << text.substr(0, 300);
  EXPECT_EQ(res->Path, path.string());
  EXPECT_EQ(res->Count, 40);
  // Whole kilobytes, rounded down: 2047 bytes would count as 1.
  EXPECT_EQ(res->SizeKB, static_cast<std::int64_t>(std::filesystem::file_size(path) / 1024));
  EXPECT_GT(res->SizeKB, 0);

  std::vector<Record> records = ReadRecords(text);
  ASSERT_EQ(records.size(), 40u);
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(RecordToQSO(records[i]), log[i]);

  nlohmann::ordered_json j = *res;
  // The path goes through the JSON library as well, so that characters needing an escape match;
  // the fixed text around it pins the order of the keys.
  EXPECT_EQ(j.dump(), fmt::format(R"({{"path":{},"count":40,"size_kb":{}}})",
                                  nlohmann::json(path.string()).dump(), res->SizeKB));
}

TEST_F(ExportTest, DefaultNameAndNoVersion) {
  auto path = dir_ / "log.adi";
  // Blank counts as not given. The name falls back to a default, while the version is left out:
  // PROGRAMVERSION disappears and the comment line keeps two blanks where the version would stand.
  auto res = MakeExporter("  ", " ").ExportReplacing(path, Walk({}));
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(testing::ReadFile(path),
            "# ADIF export by Sorvak  \u2014 20240305 140709 UTC\n"
            "<ADIF_VER:5>3.1.7 <PROGRAMID:6>Sorvak <CREATED_TIMESTAMP:15>20240305 140709 <EOH>\n\n");
  EXPECT_EQ(res->Count, 0);
  // The header alone is well below 1024 bytes and rounds down to 0.
  EXPECT_EQ(res->SizeKB, 0);
}

TEST_F(ExportTest, WalkErrorPassesThrough) {
  auto path = dir_ / "log.adi";
  int seen = 0;
  auto res = MakeExporter().ExportReplacing(path, [&](const qso::Visitor& visit) -> Status {
    for (int i = 0; i < 3; ++i) {
      if (Status s = visit(Basic()); !s) return s;
      // Reached only after the visitor has accepted a contact, so a count of 3 proves the failure
      // came from the walk and not from writing.
      ++seen;
    }
    return Fail("scan qso: broken row");
  });
  ASSERT_FALSE(res);
  // The walk's own text, without the "create" or "write" prefix that file errors get.
  EXPECT_EQ(res.error().text, "scan qso: broken row");
  EXPECT_EQ(seen, 3);
  // A torn export is never left where a whole one is expected.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(ExportTest, FileErrors) {
  auto missing = dir_ / "no-such-folder" / "log.adi";
  auto res = MakeExporter().ExportReplacing(missing, Walk({Basic()}));
  ASSERT_FALSE(res);
  // The message names the path the caller asked for, not that of a temporary file.
  EXPECT_EQ(res.error().text, "create " + missing.string() + ": no such file or directory");
  EXPECT_FALSE(std::filesystem::exists(missing));

  // A full disk is reported, not taken for a finished export, and the
  // earlier export stays whole.
  auto path = dir_ / "log.adi";
  testing::WriteFile(path, "old export\n");
  // 2000 full contacts far exceed the limit: 65,536 bytes would leave each about 32, less than its
  // call, date and time fields take.
  std::vector<qso::QSO> log(2000, EveryField());
  {
    // The inner block ends the limit's lifetime before the checks, so it covers the export alone.
    testing::FileSizeLimit limit(64 * 1024);
    res = MakeExporter().ExportReplacing(path, Walk(log));
  }
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text, "write " + path.string() + ": file too large");
  EXPECT_EQ(testing::ReadFile(path), "old export\n");
  // One entry is the old export itself; a second would be a leftover partial file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(ExportTest, ReplacingLeavesTheTargetWholeOnFailure) {
  auto path = dir_ / "log.adi";
  testing::WriteFile(path, "old export\n");
  auto failing = [&](const qso::Visitor& visit) -> Status {
    // One contact gets through before the failure, so the export breaks off after it has begun and
    // not before.
    if (Status s = visit(Basic()); !s) return s;
    return Fail("scan qso: broken row");
  };
  auto res = MakeExporter().ExportReplacing(path, failing);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text, "scan qso: broken row");
  EXPECT_EQ(testing::ReadFile(path), "old export\n");

  // The same path again, to show that a failed attempt does not stand in the way of the next one.
  res = MakeExporter().ExportReplacing(path, Walk({Basic(), Basic()}));
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->Path, path.string());
  EXPECT_EQ(res->Count, 2);
  EXPECT_EQ(ReadRecords(testing::ReadFile(path)).size(), 2u);
  // No temporary file is left beside it, after a failure or a success.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator()), 1);

  auto missing = dir_ / "no-such-folder" / "log.adi";
  res = MakeExporter().ExportReplacing(missing, Walk({Basic()}));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text, "create " + missing.string() + ": no such file or directory");
}

TEST_F(ExportTest, FromTheLogbookStore) {
  auto db = db::Open((dir_ / "log.db").string());
  ASSERT_TRUE(db) << db.error().text;
  // The repository is built on the open database, so db is declared first and is destroyed last.
  qso::Repo repo(*db);
  std::vector<std::int64_t> ids;
  // Stored out of time order; the exports come out oldest first.
  for (auto [call, band, hour] : {std::tuple{"Q3EF", "40m", 16}, {"Q1AB", "20m", 9}, {"Q2CD", "40m", 12}}) {
    qso::QSO q = Basic();
    q.callsign = call;
    q.band = band;
    q.qso_date = At(2024, 3, 5, hour);
    auto id = repo.Add(q);
    ASSERT_TRUE(id) << id.error().text;
    // Kept in the order of adding: ids[0] is Q3EF at 16:00 and ids[1] is Q1AB at 09:00.
    ids.push_back(*id);
  }
  auto calls = [](const std::filesystem::path& p) {
    std::vector<std::string> out;
    // The record is asked for "call" although the tag is written as CALL; the lookup does not
    // depend on case.
    for (const Record& r : ReadRecords(testing::ReadFile(p))) out.emplace_back(r.Get("call"));
    return out;
  };

  Exporter ex = MakeExporter();
  ex.Repo = &repo;
  auto res = ex.ExportFile(dir_ / "all.adi");
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->Count, 3);
  EXPECT_EQ(calls(dir_ / "all.adi"), (std::vector<std::string>{"Q1AB", "Q2CD", "Q3EF"}));

  qso::QueryFilter filter;
  // Field, operator and value: only the two 40m contacts pass, at 12:00 and 16:00.
  filter.conditions = {{"band", "eq", "40m"}};
  res = ex.ExportFileFiltered(dir_ / "40m.adi", filter);
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(calls(dir_ / "40m.adi"), (std::vector<std::string>{"Q2CD", "Q3EF"}));

  // Picked with the later contact first, yet the file starts with Q1AB: the order follows time,
  // not the list of ids.
  std::vector<std::int64_t> picked{ids[0], ids[1]};
  res = ex.ExportFileByIDs(dir_ / "picked.adi", picked);
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(calls(dir_ / "picked.adi"), (std::vector<std::string>{"Q1AB", "Q3EF"}));

  // Without a Repo the exporter can still take a walk, as the tests above do, but the exports that
  // read the store fail with an error.
  Exporter no_store = MakeExporter();
  res = no_store.ExportFile(dir_ / "x.adi");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text, "db not initialized");
}

}  // namespace
}  // namespace karvex::adif
