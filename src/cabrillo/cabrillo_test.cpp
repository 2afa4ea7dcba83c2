/*
 * Builds contacts in memory, turns them into Cabrillo text and compares whole logs or single lines
 * character by character, so padding and line ends count too. Separate tables cover the frequency,
 * mode, report and exchange rules that feed a line. The last test changes the global locale for a
 * while to show that numbers are written without it.
 */
#include "cabrillo/cabrillo.h"

#include <locale>
#include <vector>

#include <gtest/gtest.h>

#include "qso/testdata.h"

namespace karvex::cabrillo {
namespace {

using qso::testdata::At;

qso::QSO contact(std::string call, std::string band, std::string mode) {
  qso::QSO q;
  q.callsign = std::move(call);
  // The 59 seconds show that the time is cut to the minute: the lines below say 0712, not 0713.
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

  qso::QSO cw = contact("qx9zz", "20m", "CW");
  cw.freq_hz = 14025499;
  cw.stx = 1;
  cw.srx_string = " 14 ";
  // A contact whose callsign is only blanks gets no line and is not counted, so three contacts
  // give a count of 2.
  qso::QSO blank = contact("  ", "20m", "CW");
  // At 16 characters this call overruns its 13-character column; it is written whole and pushes
  // the rest of the line to the right.
  qso::QSO ssb = contact("Q2LONGCALLSIGN/P", "40m", "SSB");
  ssb.rst_sent = "57";
  ssb.stx_string = "14";
  // The text exchange wins over the number, so the line shows 14 and not 7; a received number of 0
  // leaves its column blank.
  ssb.stx = 7;
  ssb.srx = 0;

  std::string out;
  std::vector<qso::QSO> list = {cw, blank, ssb};
  // Operators are not set in the header, so that line takes the station's own call, trimmed and in
  // capitals.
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
  Header h{.callsign = "q1abc", .contest = "cq-ww-cw", .operators = "q1abc q2xyz", .category_operator = "multi-op",
           .category_band = "20m", .category_mode = "cw", .category_power = "low", .grid_locator = "",
           .name = "", .email = "a@b.c", .club = "Club Ü"};
  std::string out;
  // An empty log still gets its header and end line; the blank grid locator and name leave out
  // their lines.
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
  // Hertz are rounded to the nearest kilohertz, with 14025500 going up to 14026. A missing, zero
  // or negative frequency falls back on the band, whose name is matched without case or outer
  // blanks; a band with no entry gives 0.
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

TEST(Cabrillo, ModesAndDefaultReports) {
  struct Case {
    const char* mode;
    const char* code;
    const char* rst;
  };
  // Modes are trimmed and matched without case. An empty mode counts as phone like SSB and AM,
  // which sets its default report to 59; CW, digital modes and RTTY take 599.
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
  EXPECT_EQ(cabrillo::exchange(1, ""), "1");
  EXPECT_EQ(cabrillo::exchange(7, "14"), "14");
  EXPECT_EQ(cabrillo::exchange(0, ""), "");
  EXPECT_EQ(cabrillo::exchange(std::nullopt, "  "), "");
  // A text of blanks counts as no text, so the number is used.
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
  std::string do_grouping() const override { return "\3"; }
};

TEST(Cabrillo, NumbersIgnoreTheLocale) {
  // The new locale owns the facet and deletes it, so the bare new needs no delete here.
  std::locale old = std::locale::global(std::locale(std::locale::classic(), new Grouping));
  qso::QSO q = contact("QX1A", "2m", "FM");
  q.stx = 123456;
  std::string line;
  AppendQSOLine(line, q, "Q1ABC");
  // The old locale is put back before the comparison, so neither a failure message nor a later
  // test runs with the grouping.
  std::locale::global(old);
  EXPECT_EQ(line, "QSO: 144000 FM 2024-11-23 0712 Q1ABC         59  123456 QX1A          59        \n");
}

}  // namespace
}  // namespace karvex::cabrillo
