/*
 * Checks the duplicate keys, the confirmation matching and the confirmation marks, first as plain
 * functions on text and then through a repository over a test log. The pure tests run tables of
 * cases through DedupeKey, canonMode, matchKeyMode, parseQSODate and MatchIndex. The DedupeTest
 * cases add contacts, sometimes overwrite a column with SetRaw to get a stored form they need,
 * then compare what the repository returns or writes. Closed() supplies a repository whose
 * database is closed, which drives the error paths.
 */
#include "logbook/qso/dedupe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <unordered_set>

#include "logbook/qso/logtest.h"
#include "logbook/qso/text.h"

namespace karvex::qso {
namespace {

using testdata::At;
using testdata::Contact;
using ::testing::UnorderedElementsAre;
using namespace std::chrono_literals;

// The third case keeps the blank before the call, the blank after the band and a start without a
// time, because DedupeKey changes letter case and nothing else. The first keeps USB apart from the
// SSB of the second.
TEST(DedupeKeyTest, PartsAreCasedButNotTrimmedOrGrouped) {
  struct Case {
    std::string call, start, band, mode, want;
  };
  const Case cases[] = {
      {"dl1abc", "2024-05-01T12:34", "20M", "usb", "DL1ABC|2024-05-01T12:34|20m|USB"},
      {"DL1ABC", "2024-05-01T12:34", "20m", "SSB", "DL1ABC|2024-05-01T12:34|20m|SSB"},
      {" dl1abc", "2024-05-01", "20m ", "cw", " DL1ABC|2024-05-01|20m |CW"},
  };
  for (const auto& c : cases) EXPECT_EQ(DedupeKey(c.call, c.start, c.band, c.mode), c.want);
}

// Unlike a duplicate key, a match key folds the sidebands, so a confirmation that says SSB can
// find a contact logged as USB.
TEST(MatchKeyTest, SidebandsShareOneCanonicalMode) {
  EXPECT_EQ(canonMode(" lsb "), "SSB");
  EXPECT_EQ(canonMode("USB"), "SSB");
  EXPECT_EQ(canonMode("fm"), "FM");
  EXPECT_EQ(matchKeyMode("dl1abc", "20M", "usb"), "DL1ABC|20m|SSB");
}

// Only the first 16 characters are looked at, which is why trailing garbage passes while 15
// characters fail. February 30 has the right form but is refused by the calendar check, and hour
// 24 by the range check.
TEST(ParseQSODateTest, ReadsTheMinuteFormOnly) {
  struct Case {
    std::string text;
    Time want;
  };
  const Case cases[] = {
      {"2024-05-01T12:34", At(2024, 5, 1, 12, 34)},
      {"2024-05-01T12:34:56.789Z", At(2024, 5, 1, 12, 34)},
      {"2024-05-01T12:34garbage", At(2024, 5, 1, 12, 34)},
      {"2024-05-01T12:3", kZeroTime},           // 15 characters
      {"2024-05-01 12:34:56", kZeroTime},       // not the T form
      {"2024-02-30T12:34", kZeroTime},          // no such day
      {"2024-05-01T24:00", kZeroTime},
      {"", kZeroTime},
  };
  for (const auto& c : cases) EXPECT_EQ(parseQSODate(c.text), c.want) << c.text;
}

// With a tolerance of 600 seconds the best distance starts at 601, so a contact 600 seconds away
// is taken and one 601 away is not. At equal distances of 180 seconds the second is not strictly
// nearer, so id 7 stays. A zero start is skipped before its distance is taken, so even a tolerance
// of 3000 years does not find it.
TEST(MatchIndexTest, FindsTheNearestWithinTheTolerance) {
  const Time asked = At(2024, 5, 1, 12, 0);
  struct Filed {
    std::string band, mode;
    Time when;
    std::int64_t id;
  };
  struct Case {
    std::string name;
    std::vector<Filed> filed;
    std::string band, mode;
    MatchIndex::Tolerance tolerance;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"USB found for SSB", {{"20m", "USB", asked, 1}}, "20m", "SSB", 10min, 1},
      {"LSB found for USB", {{"40m", "LSB", asked, 2}}, "40m", "usb", 10min, 2},
      {"FM not found for SSB", {{"2m", "FM", asked, 3}}, "2m", "SSB", 10min, std::nullopt},
      {"other band not found", {{"40m", "CW", asked, 4}}, "20m", "CW", 10min, std::nullopt},
      {"exactly at the tolerance", {{"20m", "CW", asked + 10min, 5}}, "20m", "CW", 10min, 5},
      {"a second beyond it", {{"20m", "CW", asked - 10min - 1s, 6}}, "20m", "CW", 10min, std::nullopt},
      {"equal distances: first filed", {{"20m", "CW", asked + 3min, 7}, {"20m", "CW", asked - 3min, 8}}, "20m", "CW",
       10min, 7},
      {"nearer one wins", {{"20m", "CW", asked + 5min, 9}, {"20m", "CW", asked - 1min, 10}}, "20m", "CW", 10min, 10},
      {"unreadable start never found", {{"20m", "CW", kZeroTime, 11}}, "20m", "CW", 24h * 365 * 3000, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new index for each case keeps the contacts of earlier cases, filed under the same call,
    // out of the match.
    MatchIndex index;
    for (const auto& f : c.filed) index.Add("DL1ABC", f.band, f.mode, f.when, f.id);
    // The call is asked in lower case but filed in upper case; both give the same key.
    EXPECT_EQ(index.Match("dl1abc", c.band, c.mode, asked, c.tolerance), c.want) << c.name;
  }
}

class DedupeTest : public testdata::LogTest {};

// The first two contacts differ only in their seconds, 5 and 50, and in letter case, so both fall
// on the key of minute 12:34.
TEST_F(DedupeTest, KeysOfTheWholeLog) {
  std::int64_t first = Add(Contact("DL1ABC", At(2024, 5, 1, 12, 34, 5), "20M", "usb"));
  std::int64_t second = Add(Contact("DL1ABC", At(2024, 5, 1, 12, 34, 50), "20m", "USB"));
  std::int64_t shorter = Add(Contact("K1ABC", At(2024, 5, 1), "40m", "CW"));
  // A stored start of 10 characters is shorter than the 16 the query cuts out, so the whole text
  // goes into the key.
  SetRaw("qso_date", shorter, "2024-05-01");
  ASSERT_NE(first, second);

  auto keys = repo_->ExistingDedupeKeys();
  ASSERT_TRUE(keys) << keys.error().text;
  EXPECT_THAT(*keys, UnorderedElementsAre("DL1ABC|2024-05-01T12:34|20m|USB", "K1ABC|2024-05-01|40m|CW"));

  auto ids = repo_->DedupeKeyIDs();
  ASSERT_TRUE(ids) << ids.error().text;
  ASSERT_EQ(ids->size(), 2u);
  EXPECT_EQ(ids->at("DL1ABC|2024-05-01T12:34|20m|USB"), second);  // the one read last
  EXPECT_EQ(ids->at("K1ABC|2024-05-01|40m|CW"), shorter);

  // One key a contact, repeats included, until the visitor says stop.
  std::vector<std::string> each;
  ASSERT_TRUE(repo_->EachDedupeKey([&](const std::string& key) -> Status {
    each.push_back(key);
    return {};
  }));
  EXPECT_THAT(each, UnorderedElementsAre("DL1ABC|2024-05-01T12:34|20m|USB", "DL1ABC|2024-05-01T12:34|20m|USB",
                                         "K1ABC|2024-05-01|40m|CW"));
  int visits = 0;
  // The visitor's error ends the read after one of three rows and comes back unwrapped.
  Status stopped = repo_->EachDedupeKey([&](const std::string&) -> Status {
    ++visits;
    return Fail("no room");
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text, "no room");
  EXPECT_EQ(visits, 1);

  EXPECT_FALSE(Closed()->ExistingDedupeKeys());
  EXPECT_FALSE(Closed()->DedupeKeyIDs());
  EXPECT_FALSE(Closed()->EachDedupeKey([](const std::string&) -> Status { return {}; }));
}

// The keys of one call within a few minutes, read through the index, are
// exactly those of the whole log's keys that fall in that call and window,
// at the window's edges too (seconds into the last minute count, the next
// minute does not).
TEST_F(DedupeTest, KeysNearAStartAreTheWholeLogsKeysOfThatCallAndWindow) {
  // DL1AB is the beginning of DL1ABC, so a lookup by prefix instead of by whole call would return
  // too many keys.
  const char* calls[] = {"DL1ABC", "DL1AB", "K1ABC"};
  const char* bands[] = {"20m", "40M"};
  const char* modes[] = {"FT8", "usb", "CW"};
  int n = 0;
  // Sixteen minutes with three calls each make 48 contacts. The mode index runs in step with the
  // calls, so each call keeps one mode, while its band alternates from minute to minute. The
  // seconds vary: DL1ABC at 12:32 has n = 21 and starts at 57 seconds, which still lies below the
  // exclusive bound 12:33 of a window ending at 12:32.
  for (int minute = 25; minute <= 40; ++minute) {
    for (const char* call : calls) {
      Add(Contact(call, At(2024, 5, 1, 12, minute, (n * 17) % 60), bands[n % 2], modes[n % 3]));
      ++n;
    }
  }
  Add(Contact("DL1ABC", At(2024, 5, 2, 12, 30), "20m", "FT8"));  // the next day, same minute
  auto all = repo_->ExistingDedupeKeys();
  ASSERT_TRUE(all) << all.error().text;

  struct Case {
    std::string call;
    Time first, last;
  };
  const Case cases[] = {
      {"DL1ABC", At(2024, 5, 1, 12, 28), At(2024, 5, 1, 12, 32)},
      {"dl1abc", At(2024, 5, 1, 12, 28, 59), At(2024, 5, 1, 12, 32, 1)},  // seconds ignored, case too
      {"DL1AB", At(2024, 5, 1, 12, 24), At(2024, 5, 1, 12, 26)},           // before the first contact
      {"K1ABC", At(2024, 5, 1, 12, 40), At(2024, 5, 1, 12, 44)},
      {"DL1ABC", At(2024, 5, 2, 12, 28), At(2024, 5, 2, 12, 32)},
      {"N0NE", At(2024, 5, 1, 12, 28), At(2024, 5, 1, 12, 32)},
  };
  for (const auto& c : cases) {
    // The expected set is filtered from the whole log's keys by comparing minute texts,
    // independently of the range query under test.
    std::unordered_set<std::string> want;
    for (const std::string& key : *all) {
      std::string_view rest(key);
      // The separator is part of the prefix, so that DL1AB does not also accept the keys of
      // DL1ABC.
      std::string call = detail::ToUpperASCII(c.call) + "|";
      if (!rest.starts_with(call)) continue;
      std::string_view minute = rest.substr(call.size(), 16);
      std::array<char, kTimestampSize> a, b;
      // Both ends are inclusive here, whereas DedupeKeysNear stops before the minute after the
      // last; on minute texts the two select the same keys.
      if (minute >= TimestampChars(c.first, a).substr(0, 16) && minute <= TimestampChars(c.last, b).substr(0, 16)) {
        want.insert(key);
      }
    }
    auto near = repo_->DedupeKeysNear(c.call, c.first, c.last);
    ASSERT_TRUE(near) << near.error().text;
    EXPECT_EQ(*near, want) << c.call << " " << FormatTimestamp(c.first);
  }
  EXPECT_FALSE(Closed()->DedupeKeysNear("DL1ABC", At(2024, 5, 1, 12, 28), At(2024, 5, 1, 12, 32)));
}

// The stored " dl1abc " and the requested " dl1abc" agree once blanks and case are folded. The
// contact without a station is indexed too, and only the one of DL2XYZ is left out, hence a size
// of 2.
TEST_F(DedupeTest, MatchIndexOfOneStation) {
  QSO own = Contact("JA1ABC", At(2024, 5, 1, 12), "20m", "CW");
  own.station_callsign = " dl1abc ";
  std::int64_t own_id = Add(own);
  std::int64_t none_id = Add(Contact("JA2ABC", At(2024, 5, 1, 12), "20m", "CW"));
  QSO other = Contact("JA3ABC", At(2024, 5, 1, 12), "20m", "CW");
  other.station_callsign = "DL2XYZ";
  std::int64_t other_id = Add(other);

  MatchIndex index;
  ASSERT_TRUE(repo_->BuildMatchIndex(" dl1abc", index));
  EXPECT_EQ(index.Size(), 2u);
  const Time t = At(2024, 5, 1, 12, 2);
  EXPECT_EQ(index.Match("JA1ABC", "20m", "CW", t, 5min), own_id);
  EXPECT_EQ(index.Match("JA2ABC", "20m", "CW", t, 5min), none_id);
  EXPECT_EQ(index.Match("JA3ABC", "20m", "CW", t, 5min), std::nullopt);

  // A blank station drops the filter. The size is 3 and not 5 because BuildMatchIndex replaces the
  // index instead of adding to it.
  ASSERT_TRUE(repo_->BuildMatchIndex("  ", index));
  EXPECT_EQ(index.Size(), 3u);
  EXPECT_EQ(index.Match("JA3ABC", "20m", "CW", t, 5min), other_id);

  // A failed read still leaves a usable, empty index.
  auto st = Closed()->BuildMatchIndex("DL1ABC", index);
  // The index is reset before the query runs, so the three contacts from the previous build are
  // gone although the read failed.
  EXPECT_FALSE(st);
  EXPECT_EQ(index.Size(), 0u);
}

// Each case marks a contact of its own, then reads the raw columns to see both what was written
// and what was left alone. Dates are stored as given, with or without dashes.
TEST_F(DedupeTest, ConfirmationMarksWriteTheirColumnsOnly) {
  struct Case {
    std::string name;
    std::function<Status(const Repo&, std::int64_t)> mark;
    std::string status_column, date_column, want_status, want_date;
  };
  const Case cases[] = {
      {"lotw", [](const Repo& r, std::int64_t id) { return r.MarkLoTWConfirmed(id, "20240502"); }, "lotw_rcvd",
       "lotw_rcvd_date", "Y", "20240502"},
      {"eqsl", [](const Repo& r, std::int64_t id) { return r.MarkEQSLConfirmed(id, "2024-05-02"); }, "eqsl_rcvd",
       "eqsl_rcvd_date", "Y", "2024-05-02"},
      {"qrz", [](const Repo& r, std::int64_t id) { return r.MarkQRZConfirmed(id, "20240503"); },
       "qrzcom_qso_download_status", "qrzcom_qso_download_date", "Y", "20240503"},
      {"clear qrz", [](const Repo& r, std::int64_t id) { return r.ClearQRZConfirmed(id); },
       "qrzcom_qso_download_status", "qrzcom_qso_download_date", "N", "<NULL>"},
  };
  for (const auto& c : cases) {
    QSO q = Contact("DL1ABC", At(2024, 5, 1));
    // The download status and date are set beforehand so that clearing has something to undo and
    // marking has an older date to replace.
    q.qrzcom_qso_download_status = "Y";
    q.qrzcom_qso_download_date = "20240101";
    q.lotw_sent = "Y";
    q.eqsl_sent = "Y";
    std::int64_t id = Add(q);
    // A fixed old time makes the new updated_at differ whatever the clock says.
    SetRaw("updated_at", id, "2000-01-01T00:00:00.000Z");
    SetRaw("award_refs", id, "{\"A\":1}");

    ASSERT_TRUE(c.mark(*repo_, id)) << c.name;
    EXPECT_EQ(Raw(c.status_column, id), c.want_status) << c.name;
    EXPECT_EQ(Raw(c.date_column, id), c.want_date) << c.name;
    EXPECT_NE(Raw("updated_at", id), "2000-01-01T00:00:00.000Z") << c.name;
    EXPECT_EQ(Raw("lotw_sent", id), "Y") << c.name;
    EXPECT_EQ(Raw("eqsl_sent", id), "Y") << c.name;
    EXPECT_EQ(Raw("award_refs", id), "{\"A\":1}") << c.name;

    // An id without a contact changes nothing and is no error.
    EXPECT_TRUE(c.mark(*repo_, id + 1000)) << c.name;
  }

  auto failed = Closed()->MarkLoTWConfirmed(42, "20240502");
  ASSERT_FALSE(failed);
  // RunMark puts the action and the id before the database's own error.
  EXPECT_EQ(failed.error().text, "mark lotw confirmed 42: sql: database is closed");
  EXPECT_EQ(Closed()->ClearQRZConfirmed(7).error().text, "clear qrz confirmed 7: sql: database is closed");
}

TEST_F(DedupeTest, QRZConfirmedIDsOfEveryStation) {
  std::vector<std::int64_t> want;
  // Only an exact upper-case Y counts, whatever the station: the first and fourth contacts are
  // wanted, the one with a lower-case y is not.
  for (auto [status, station] : {std::pair{"Y", ""}, {"N", ""}, {"", "DL1ABC"}, {"Y", "DL2XYZ"}, {"y", ""}}) {
    QSO q = Contact("JA1ABC", At(2024, 5, 1, 12), "20m", "CW");
    q.qrzcom_qso_download_status = status;
    q.station_callsign = station;
    std::int64_t id = Add(q);
    // The status is a character pointer, so it is wrapped in a string_view to compare text and not
    // addresses.
    if (std::string_view(status) == "Y") want.push_back(id);
  }
  std::unordered_set<std::int64_t> ids{999};  // added to, not replaced
  ASSERT_TRUE(repo_->QRZConfirmedIDs(ids));
  want.push_back(999);
  EXPECT_THAT(ids, ::testing::UnorderedElementsAreArray(want));

  std::unordered_set<std::int64_t> none;
  // This read adds no prefix of its own, unlike the marks, so the database's error arrives
  // unchanged.
  EXPECT_EQ(Closed()->QRZConfirmedIDs(none).error().text, "sql: database is closed");
}

}  // namespace
}  // namespace karvex::qso
