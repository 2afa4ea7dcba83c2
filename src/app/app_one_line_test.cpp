// Control characters in the one-line fields of a contact, on every road that
// stores one: the page's logging and editing, a bulk edit, another program's
// logged contact and an ADIF import. A line break inside a callsign would
// end the line of every text the call is later written into.
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest.h"
#include "logbook/qso/testdata.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using qso::testdata::At;

// Every contact made here shares band, mode and time, so the one field a case then changes is what
// can get it refused. The callsign goes in as given, control characters included.
qso::QSO contact(const std::string& call) {
  qso::QSO q;
  q.callsign = call;
  q.band = "20m";
  q.mode = "CW";
  q.qso_date = At(2024, 5, 1, 10);
  return q;
}

// The length is the value's byte count, so a line break inside the value is counted as part of it:
// "K1OPR\n" under OPERATOR becomes <OPERATOR:6> followed by six bytes.
std::string adifField(const std::string& name, const std::string& value) {
  return fmt::format("<{}:{}>{}", name, value.size(), value);
}

// The fixed fields carry lengths counted by hand (20m is 3, 20240501 is 8), so changing a value
// means changing its number too. Extra fields go in ahead of <EOR> to belong to this record.
std::string adifRecord(const std::string& call, const std::string& more = "") {
  return adifField("CALL", call) + "<BAND:3>20m<MODE:2>CW<QSO_DATE:8>20240501<TIME_ON:4>1000" + more + "<EOR>\n";
}

// Cases run in table order against one program and one log, so each contact meant to be stored has
// a callsign of its own.
struct Case {
  std::string road;
  // Stores the contact and gives the road's error ("" when stored).
  std::function<std::string(apptest::RunningApp&)> store;
  // Compared as a whole, so the field name and the hex code must both match; empty means the
  // contact has to be stored.
  std::string error;
};

// The carriage return comes before the line feed, which is why the refusals expect 0x0D and not
// 0x0A. The break sits inside the text, so trimming the ends can't remove it, unlike the one after
// K1TRIM.
constexpr const char* kInjected = "W1X\r\nBCC: EVIL@EXAMPLE.COM";

TEST(OneLineFields, ControlCharactersAreRefusedOnEveryRoad) {
  // Generic because the roads return different result types; it needs only the success test and
  // the error's text.
  auto failure = [](const auto& result) { return result ? std::string() : result.error().text; };
  const std::vector<Case> cases = {
      {"logged from the page: callsign", [&](apptest::RunningApp& r) { return failure(r.app->logbook->AddQSO(contact(kInjected))); },
       "callsign holds a control character (0x0D); one-line fields take none"},
      {"logged from the page: name",
       [&](apptest::RunningApp& r) {
         qso::QSO q = contact("K1TAB");
         q.name = "Ann\tSmith";
         return failure(r.app->logbook->AddQSO(q));
       },
       "name holds a control character (0x09); one-line fields take none"},
      {"logged from the page: notes keep their lines",
       [&](apptest::RunningApp& r) {
         qso::QSO q = contact("K1NOTE");
         // The same CR LF that is refused in a callsign is allowed here, and the text is read back
         // after the loop.
         q.notes = "first line\r\nsecond line";
         return failure(r.app->logbook->AddQSO(q));
       },
       ""},
      {"logged from the page: blanks around the call are trimmed as before",
       [&](apptest::RunningApp& r) { return failure(r.app->logbook->AddQSO(contact(" K1TRIM\r\n"))); }, ""},
      {"an edit",
       [&](apptest::RunningApp& r) {
         auto id = r.app->logbook->AddQSO(contact("K1EDIT"));
         // The prefix keeps a failure of the preparatory logging from being taken for the refusal
         // of the edit itself.
         if (!id) return "not logged: " + id.error().text;
         // Editing the stored record, not a fresh one, gives UpdateQSO the row's own id and leaves
         // qth as the only change.
         qso::QSO q = *r.app->openLogbook->qso.load()->GetByID(*id);
         // The hex escape ends at the bracket, which is no hex digit, so this is the single byte
         // 0x1B followed by plain "[2J".
         q.qth = "Town\x1b[2J";
         return failure(r.app->logbook->UpdateQSO(q));
       },
       "qth holds a control character (0x1B); one-line fields take none"},
      {"a bulk edit",
       [&](apptest::RunningApp& r) {
         auto id = r.app->logbook->AddQSO(contact("K1BULK"));
         if (!id) return "not logged: " + id.error().text;
         return failure(r.app->logbook->BulkUpdateField({*id}, "comment", "one\rtwo"));
       },
       "comment holds a control character (0x0D); one-line fields take none"},
      {"another program's contact",
       [&](apptest::RunningApp& r) { return failure(r.app->adifFiles->LogUDPLoggedADIF(adifRecord(kInjected))); },
       "callsign holds a control character (0x0D); one-line fields take none"},
      {"another program's contact: operator",
       [&](apptest::RunningApp& r) {
         return failure(r.app->adifFiles->LogUDPLoggedADIF(adifRecord("K1OPR", adifField("OPERATOR", "K1OPR\n"))));
       },
       "operator holds a control character (0x0A); one-line fields take none"},
      {"the POTA hunter-log sync",
       [&](apptest::RunningApp& r) -> std::string {
         pota::HunterQSO entry{kInjected, "", At(2024, 5, 2, 12), "20m", "SSB", "US-0001"};
         // A refused entry doesn't fail the sync as a whole, so the refusal shows in the added
         // count, which the case turns into "not added".
         auto done = r.app->pota->ApplyHunterLog(std::span(&entry, 1), true, false);
         if (!done) return done.error().text;
         return done->added == 0 ? "not added" : "";
       },
       "not added"},
  };

  apptest::RunningApp r;
  r.start();
  // EXPECT and not ASSERT, so one failing road doesn't hide the others; the road's name tells
  // which one it was.
  for (const Case& c : cases) EXPECT_EQ(c.store(r), c.error) << c.road;

  // Nothing with a control character reached the log; the notes kept theirs.
  auto row = r.app->openLogbook->logDb.load()->QueryRow(
      "SELECT COUNT(*) FROM qso WHERE instr(callsign, char(13)) > 0 OR instr(callsign, char(10)) > 0 "
      "OR instr(name, char(9)) > 0 OR instr(qth, char(27)) > 0 OR instr(COALESCE(comment, ''), char(13)) > 0 "
      "OR instr(COALESCE(operator, ''), char(10)) > 0",
      {});
  ASSERT_TRUE(row) << row.error().text;
  // Counts rows in the log itself, so a road that reports a refusal yet still stores the contact
  // is caught too.
  EXPECT_EQ(row->Int(0), 0);
  auto noted = r.app->openLogbook->logDb.load()->QueryRow("SELECT notes FROM qso WHERE callsign = 'K1NOTE'", {});
  ASSERT_TRUE(noted) << noted.error().text;
  EXPECT_EQ(noted->Text(0), "first line\r\nsecond line");
  r.app->tasks.Drain();
}

// An import stores the clean records and names the refused one.
TEST(OneLineFields, AnImportReportsTheRefusedRecord) {
  apptest::RunningApp r;
  r.start();
  const auto file = r.tmp / "log.adi";
  // The bad record stands between two good ones, so the test also shows that the import carries on
  // after a refusal.
  karvex::testing::WriteFile(file, "<EOH>\n" + adifRecord("K1GOOD") + adifRecord(kInjected) + adifRecord("K2GOOD"));
  auto done = r.app->adifFiles->ImportADIF(file.string(), "all", false, false, {});
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(done->imported, 2);
  EXPECT_EQ(done->skipped, 1);
  // Records are numbered from 1. The raw string expects a backslash and a letter for each control
  // character, so the report stays on one line.
  EXPECT_THAT(done->errors,
              Contains(R"(record 2 ("W1X\r\nBCC: EVIL@EXAMPLE.COM"): callsign holds a control character (0x0D); )"
                       "one-line fields take none"));
  auto count = r.app->logbook->CountQSO();
  ASSERT_TRUE(count);
  // A new program with its own log, so the total equals the two records imported.
  EXPECT_EQ(*count, 2);
  r.app->tasks.Drain();
}

}  // namespace
}  // namespace karvex::app
