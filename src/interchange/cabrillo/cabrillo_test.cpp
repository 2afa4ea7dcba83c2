/*
 * Compares the produced text with exact expected strings, so padding, defaults, rounding and line
 * ends are all pinned at once. The contact helper builds a record with a fixed time, and a test
 * then sets the optional fields it is about before passing the record to Generate or
 * AppendQSOLine. The functions behind single columns are also called directly, from tables of
 * cases. A change to a column's width or order therefore shows up in several expected lines
 * together, and these have to be changed in step.
 */
#include "interchange/cabrillo/cabrillo.h"

#include <locale>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "logbook/qso/testdata.h"

namespace karvex::cabrillo {
namespace {

using qso::testdata::At;

// The time carries 59 seconds while the expected lines say 0712: the minute is cut, never rounded
// up to 0713. Frequency, reports and exchanges are left unset, so a test that sets none of them
// sees the fallbacks.
qso::QSO contact(std::string call, std::string band, std::string mode) {
  qso::QSO q;
  q.callsign = std::move(call);
  q.qso_date = At(2024, 11, 23, 7, 12, 59);
  q.band = std::move(band);
  q.mode = std::move(mode);
  return q;
}

TEST(Cabrillo, WholeLogTextWithDefaultsAndPadding) {
  Header h;
  h.callsign = " q1abc ";
  h.grid_locator = "jo31";
  h.name = "Zoë Müller";

  // 14025499 Hz is the last value that still rounds down: adding 500 gives 14025999, and the
  // division by 1000 leaves 14025. The received text loses its blanks before it is padded to six
  // characters.
  qso::QSO cw = contact("qx9zz", "20m", "CW");
  cw.freq_hz = 14025499;
  cw.stx = 1;
  cw.srx_string = " 14 ";
  // A contact with a blank callsign gives no line and is not counted, which is why three contacts
  // make Generate return 2.
  qso::QSO blank = contact("  ", "20m", "CW");
  // This callsign has 16 characters for a column of 13. It is written whole and pushes the columns
  // after it to the right, since padding never cuts.
  qso::QSO ssb = contact("Q2LONGCALLSIGN/P", "40m", "SSB");
  ssb.rst_sent = "57";
  // The sent text 14 wins over the serial number 7, while a received number of 0 counts as none
  // and leaves its column blank.
  ssb.stx_string = "14";
  ssb.stx = 7;
  ssb.srx = 0;

  std::string out;
  std::vector<qso::QSO> list = {cw, blank, ssb};
  EXPECT_EQ(Generate(out, list, h), 2);
  EXPECT_EQ(out,
            "START-OF-LOG: 3.0\n"
            "CREATED-BY: Karvex\n"
            "CONTEST: UNKNOWN\n"
            "CALLSIGN: Q1ABC\n"
            "CATEGORY-OPERATOR: SINGLE-OP\n"
            "CATEGORY-BAND: ALL\n"
            "CATEGORY-MODE: MIXED\n"
            "CATEGORY-POWER: HIGH\n"
            "CLAIMED-SCORE: 0\n"
            "OPERATORS: Q1ABC\n"
            "GRID-LOCATOR: JO31\n"
            "NAME: Zoë Müller\n"
            "QSO: 14025 CW 2024-11-23 0712 Q1ABC         599 1      QX9ZZ         599 14    \n"
            "QSO:  7000 PH 2024-11-23 0712 Q1ABC         57  14     Q2LONGCALLSIGN/P 59        \n"
            "END-OF-LOG:\n");
}

TEST(Cabrillo, HeaderFieldsGivenOverrideTheDefaults) {
  // Category, contest and operator values come out in upper case, but club and email keep their
  // spelling. The empty grid and name drop their lines, and an empty list of contacts still gives
  // a header and a footer.
  Header h{.callsign = "q1abc", .contest = "cq-ww-cw", .operators = "q1abc q2xyz", .category_operator = "multi-op",
           .category_band = "20m", .category_mode = "cw", .category_power = "low", .grid_locator = "",
           .name = "", .email = "a@b.c", .club = "Club Ü"};
  std::string out;
  EXPECT_EQ(Generate(out, {}, h), 0);
  EXPECT_EQ(out,
            "START-OF-LOG: 3.0\nCREATED-BY: Karvex\nCONTEST: CQ-WW-CW\nCALLSIGN: Q1ABC\n"
            "CATEGORY-OPERATOR: MULTI-OP\nCATEGORY-BAND: 20M\nCATEGORY-MODE: CW\nCATEGORY-POWER: LOW\n"
            "CLAIMED-SCORE: 0\nOPERATORS: Q1ABC Q2XYZ\nCLUB: Club Ü\nEMAIL: a@b.c\nEND-OF-LOG:\n");
}

TEST(Cabrillo, FrequencyFromHertzOrBand) {
  struct Case {
    std::optional<std::int64_t> hz;
    const char* band;
    std::int64_t want;
  };
  // One hertz decides the rounding: 14025499 gives 14025 and 14025500 gives 14026. Zero and
  // negative frequencies count as missing and fall back to the band. 4m and 23cm give 0 because
  // the nominal table lacks them, although both have a designator.
  const Case cases[] = {
      {14025499, "20m", 14025}, {14025500, "20m", 14026}, {std::nullopt, "20m", 14000}, {0, " 20M ", 14000},
      {-5, "160m", 1800},       {std::nullopt, "70cm", 432000}, {std::nullopt, "4m", 0}, {std::nullopt, "23cm", 0},
      {std::nullopt, "", 0},
  };
  for (const auto& c : cases) {
    qso::QSO q;
    q.freq_hz = c.hz;
    q.band = c.band;
    EXPECT_EQ(freqKHz(q), c.want) << c.band << " " << c.hz.value_or(-1);
  }
}

// From 50 MHz up the first column names the band; below it stays in kHz.
TEST(Cabrillo, BandDesignatorsFromFiftyMegahertzUp) {
  struct Case {
    std::optional<std::int64_t> hz;
    const char* band;
    const char* field;
  };
  // 49'999'499 Hz is still written in kHz: with 500 added and divided by 1000 it gives 49999. 60
  // MHz lies between the end of 6m at 54 MHz and the start of 4m at 70 MHz, so there the logged
  // band decides.
  const Case cases[] = {
      {28'400'000, "10m", "28400"},
      {40'680'000, "8m", "40680"},  // below 50 MHz: kHz even outside the designated bands
      {49'999'499, "", "49999"},
      {50'125'000, "6m", "50"},
      {std::nullopt, " 6M ", "50"},
      {70'200'000, "4m", "70"},
      {std::nullopt, "4m", "70"},
      {144'300'000, "2m", "144"},
      {std::nullopt, "2m", "144"},
      {222'100'000, "1.25m", "222"},
      {432'100'000, "70cm", "432"},
      {903'100'000, "33cm", "902"},
      {1'296'200'000, "23cm", "1.2G"},
      {std::nullopt, "23cm", "1.2G"},
      {2'304'100'000, "13cm", "2.3G"},
      {3'400'100'000, "9cm", "3.4G"},
      {5'760'100'000, "6cm", "5.7G"},
      {10'368'100'000, "3cm", "10G"},
      {24'192'100'000, "1.25cm", "24G"},
      {47'088'100'000, "6mm", "47G"},
      {76'032'100'000, "4mm", "75G"},
      {122'250'100'000, "2.5mm", "123G"},
      {134'928'100'000, "2mm", "134G"},
      {241'920'100'000, "1mm", "241G"},
      {474'000'000'000'000, "", "LIGHT"},  // red light, no ADIF band
      {std::nullopt, "submm", "LIGHT"},
      // The frequency decides over the band logged with it; a frequency in no
      // band leaves it to the band, and with neither the kHz stand.
      {144'300'000, "70cm", "144"},
      {60'000'000, "6m", "50"},
      {60'000'000, "", "60000"},
      {std::nullopt, "", "0"},
  };
  for (const auto& c : cases) {
    qso::QSO q = contact("QX1A", c.band, "FM");
    q.freq_hz = c.hz;
    std::string line;
    ASSERT_TRUE(AppendQSOLine(line, q, "Q1ABC"));
    // Every case is logged as FM, so the first " FM " marks the end of the frequency column. The
    // column is right-aligned in five characters; LIGHT fills it exactly.
    EXPECT_EQ(line.substr(0, line.find(" FM ")), fmt::format("QSO: {:>5}", c.field))
        << c.band << " " << c.hz.value_or(-1);
  }

  // With no frequency set, the designator comes from the band name alone. The missing exchanges
  // still take up six blanks each, which keeps the second callsign in its column.
  qso::QSO microwave = contact("qx9zz", "23cm", "CW");
  std::string line;
  ASSERT_TRUE(AppendQSOLine(line, microwave, "Q1ABC"));
  EXPECT_EQ(line, "QSO:  1.2G CW 2024-11-23 0712 Q1ABC         599        QX9ZZ         599       \n");
}

TEST(Cabrillo, ModesAndDefaultReports) {
  struct Case {
    const char* mode;
    const char* code;
    const char* rst;
  };
  // Modes are trimmed and compared in upper case. An empty mode counts as phone, whereas a name
  // not known to the function, such as FT8 or PSK31, becomes DG and so gets 599.
  const Case cases[] = {
      {"CW", "CW", "599"}, {" cw ", "CW", "599"}, {"FT8", "DG", "599"}, {"RTTY", "RY", "599"},
      {"FM", "FM", "59"},  {"SSB", "PH", "59"},   {"usb", "PH", "59"},  {"AM", "PH", "59"},
      {"", "PH", "59"},    {"PSK31", "DG", "599"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cabrilloMode(c.mode), c.code) << c.mode;
    EXPECT_EQ(defaultRST(cabrilloMode(c.mode)), c.rst) << c.mode;
  }
}

TEST(Cabrillo, ExchangesAndReportsOnTheLine) {
  // The namespace in front keeps std::exchange out: with std::nullopt as an argument, an
  // unqualified call would also look for the function in std.
  EXPECT_EQ(cabrillo::exchange(1, ""), "1");
  EXPECT_EQ(cabrillo::exchange(7, "14"), "14");
  EXPECT_EQ(cabrillo::exchange(0, ""), "");
  EXPECT_EQ(cabrillo::exchange(std::nullopt, "  "), "");
  EXPECT_EQ(cabrillo::exchange(5, "  "), "5");
  EXPECT_EQ(def(" ", "X"), "X");
  EXPECT_EQ(def("a", "X"), "a");

  // A report given is written as stored; a blank one takes the mode's default.
  qso::QSO ft8 = contact("QX1A", "20m", "FT8");
  ft8.rst_sent = "-10";
  ft8.rst_rcvd = " ";
  std::string line;
  ASSERT_TRUE(AppendQSOLine(line, ft8, "Q1ABC"));
  EXPECT_EQ(line, "QSO: 14000 DG 2024-11-23 0712 Q1ABC         -10        QX1A          599       \n");
}

// A global locale that groups thousands must not reach the frequencies or
// the serial numbers.
struct Grouping : std::numpunct<char> {
  char do_thousands_sep() const override { return '.'; }
  // The string holds one character of value 3, meaning groups of three digits. A number written
  // through this locale would turn 28000 into 28.000 and 123456 into 123.456.
  std::string do_grouping() const override { return "\3"; }
};

TEST(Cabrillo, NumbersIgnoreTheLocale) {
  // The locale takes ownership of the facet and deletes it with its last copy, so the plain new
  // needs no delete.
  std::locale old = std::locale::global(std::locale(std::locale::classic(), new Grouping));
  qso::QSO q = contact("QX1A", "10m", "FM");
  q.stx = 123456;
  std::string line;
  AppendQSOLine(line, q, "Q1ABC");
  // The global locale belongs to the whole process, so it is put back before the check and does
  // not reach the tests that run later.
  std::locale::global(old);
  EXPECT_EQ(line, "QSO: 28000 FM 2024-11-23 0712 Q1ABC         59  123456 QX1A          59        \n");
}

}  // namespace
}  // namespace karvex::cabrillo
