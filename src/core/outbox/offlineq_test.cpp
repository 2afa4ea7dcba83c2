// The outbox file: parking, reading, rewriting and archiving, what a crash
// half-way through a park leaves behind, and parks racing replays.
#include "core/outbox/offlineq.h"

#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "interchange/adif/writer.h"
#include "testsupport/fsize_limit.h"
#include "testsupport/testsupport.h"

namespace karvex::offlineq {
namespace {

namespace fs = std::filesystem;
using karvex::testing::ReadFile;
using karvex::testing::TempDir;
using karvex::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The header exactly as the file format has it, spelled out here on purpose.
const std::string kExpectedHeader =
    "Karvex offline queue \xE2\x80\x94 QSOs logged while the database was unreachable.\n"
    "<ADIF_VER:5>3.1.4 <PROGRAMID:6>Karvex <EOH>\n"
    "\n";

// Builds a contact with call, band, mode and start, so parseContacts would take it even without a
// queue id. The extras stay unset, which makes Append create them. The start is 10:00 on 1 May
// 2024 plus `minute`, so 5 gives 10:05.
qso::QSO contact(const std::string& call, int minute = 0) {
  using namespace std::chrono;
  qso::QSO q;
  q.callsign = call;
  q.qso_date = qso::Time{sys_days{year{2024} / 5 / 1} + hours{10} + minutes{minute}};
  q.band = "20m";
  q.mode = "SSB";
  q.rst_sent = "59";
  return q;
}

// Puts a chosen id where GiveQueueID would put a random one. With the id Append returned, a test
// can rebuild the record that must be in the file.
qso::QSO withQueueID(qso::QSO q, const std::string& id) {
  if (!q.extras) q.extras.emplace();
  (*q.extras)[std::string(kQueueIDKey)] = id;
  return q;
}

// Keeps the order of the contacts, so a comparison with ElementsAre checks file order as well as
// content.
std::vector<std::string> calls(const std::vector<qso::QSO>& qsos) {
  std::vector<std::string> out;
  for (const auto& q : qsos) out.push_back(q.callsign);
  return out;
}

std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory iterator gives entries in no set order; the tests compare whole listings, so they
  // need a sorted one.
  std::sort(out.begin(), out.end());
  return out;
}

// A local time built from its calendar parts.
std::chrono::system_clock::time_point localTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0: March 2026 becomes 126 and 2. ArchiveName
  // adds both offsets back.
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // Negative leaves it to mktime whether daylight saving applies on that date. The zero from `t{}`
  // would declare standard time, and a summer moment would come back from localtime_r an hour off.
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// ---- Parking. -------------------------------------------------------------------------

TEST(Append, CreatesTheOutboxWithItsHeaderThenAddsOneLinePerContact) {
  TempDir tmp;
  Queue queue((tmp / "data" / "deeper").string());  // the folder is made with its parents
  EXPECT_EQ(queue.Path(), (tmp / "data" / "deeper" / "karvex-pending.adi").string());

  auto first = queue.Append(contact("DL1ABC"));
  ASSERT_TRUE(first) << first.error().text;
  // The id is random, so the expected record is built from the one returned. The match then also
  // proves that the returned id is the one written.
  std::string one = adif::FullRecordADIF(withQueueID(contact("DL1ABC"), *first));
  EXPECT_EQ(ReadFile(queue.Path()), kExpectedHeader + one);
  // RecordLine strips trailing line breaks and adds one line feed. The writer's raw output can
  // stand for it here only because it ends in just that way.
  EXPECT_TRUE(one.ends_with("<EOR>\n"));

  auto second = queue.Append(contact("F4XYZ"));
  ASSERT_TRUE(second) << second.error().text;
  std::string two = adif::FullRecordADIF(withQueueID(contact("F4XYZ"), *second));
  // The second append finds a file that ends in a line feed, so it adds neither a header nor a
  // cut, just its record.
  EXPECT_EQ(ReadFile(queue.Path()), kExpectedHeader + one + two);
  EXPECT_NE(*first, *second);

  struct stat st {};
  ASSERT_EQ(::stat(queue.Path().c_str(), &st), 0);
  // open() applies the process's umask to the requested mode: 022 leaves 0644 as it is, while 077
  // would give 0600. The check therefore needs a umask that leaves the read bits alone.
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0644u & ~0022u);
}

TEST(Append, KeepsAQueueIDTheContactCarriesAndMakesOneOtherwise) {
  struct Case {
    std::string name;
    std::optional<std::string> carried;  // nullopt: no extras at all
    std::string want;                    // "" : a new id
  };
  const std::vector<Case> cases = {
      {"no extras", std::nullopt, ""},
      {"blank id", "   ", ""},
      {"own id", "0123456789abcdef01234567", "0123456789abcdef01234567"},
      {"own id with blanks", "  t42 ", "t42"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, or the count of one contact below would include those parked
    // by earlier cases.
    TempDir tmp;
    Queue queue(tmp.path().string());
    qso::QSO q = contact("DL1ABC");
    // Without a carried id the extras stay unset, which is a different path through QueueID than a
    // key with a blank value.
    if (c.carried) q = withQueueID(q, *c.carried);
    auto id = queue.Append(q);
    ASSERT_TRUE(id) << c.name << ": " << id.error().text;
    if (c.want.empty()) {
      // Twelve random bytes at two digits each make 24. The clock-based fallback starts with "t"
      // and would not match.
      EXPECT_THAT(*id, MatchesRegex("[0-9a-f]{24}")) << c.name;
    } else {
      EXPECT_EQ(*id, c.want) << c.name;
    }
    auto back = queue.Pending();
    ASSERT_TRUE(back) << back.error().text;
    ASSERT_EQ(back->size(), 1u) << c.name;
    // The id handed to the caller must be the one a later replay reads, since a replay recognises
    // a stored contact by it.
    EXPECT_EQ(QueueID((*back)[0]), *id) << c.name;
  }
}

TEST(Append, NewQueueIDsDoNotRepeat) {
  std::set<std::string> seen;
  // insert() reports false in `second` when the id is in the set already.
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(NewQueueID()).second);
}

TEST(Append, FailuresNameTheStepAndParkNothing) {
  TempDir tmp;
  // A plain file where a parent folder is needed: MkdirAll fails, and Append returns before it
  // tries to open an outbox.
  WriteFile(tmp / "file", "not a folder");
  Queue underFile((tmp / "file" / "data").string());
  auto e1 = underFile.Append(contact("DL1ABC"));
  ASSERT_FALSE(e1);
  EXPECT_THAT(e1.error().text, StartsWith("offlineq: create dir: "));

  // The outbox's name taken by a folder.
  Queue blocked(tmp.path().string());
  // Here the folder itself exists, so Append gets past MkdirAll and fails at the open, which
  // cannot open a folder for writing.
  fs::create_directory(blocked.Path());
  auto e2 = blocked.Append(contact("DL1ABC"));
  ASSERT_FALSE(e2);
  // osError lowers the first letter of the system's reason, hence "is a directory" with a small i.
  EXPECT_EQ(e2.error().text, fmt::format("offlineq: open {}: is a directory", blocked.Path()));
}

// ---- What a crash leaves behind. -----------------------------------------------------

TEST(Append, CutsAwayAnAppendACrashLeftHalfWritten) {
  // Each remains of a park cut short; the next park must come out whole and
  // the contacts parked before must stay.
  struct Case {
    std::string name;
    std::string remains;  // appended to a file holding one parked contact
  };
  const std::vector<Case> cases = {
      {"inside a value", "<CALL:6>DL"},
      {"inside a tag", "<CALL:6>DL1XYZ <BAN"},
      {"after some fields", "<CALL:6>DL1XYZ <BAND:3>40m "},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    Queue queue(tmp.path().string());
    ASSERT_TRUE(queue.Append(contact("K1ABC")));
    // None of the remains ends in a line feed, which is what sends Append into tornCut. The cut
    // falls just after K1ABC's "<EOR>" and its line feed. Left in place, "<CALL:6>DL" would take
    // four more bytes from the next record and read as the call "DL<CAL".
    WriteFile(queue.Path(), ReadFile(queue.Path()) + c.remains);

    auto id = queue.Append(contact("F4XYZ", 5));
    ASSERT_TRUE(id) << c.name << ": " << id.error().text;
    auto back = queue.Pending();
    ASSERT_TRUE(back) << c.name << ": " << back.error().text;
    EXPECT_THAT(calls(*back), ElementsAre("K1ABC", "F4XYZ")) << c.name;
    EXPECT_EQ(QueueID(back->back()), *id) << c.name;
    // The remains of the last case carry 40m. A band of 20m shows that no field of theirs ended up
    // in the new record.
    EXPECT_EQ((*back)[1].band, "20m") << c.name;
  }
}

TEST(Append, RewritesAHeaderACrashLostOrCut) {
  // Two ways to the same result. The empty file has size 0 and skips the look at its last byte.
  // The cut header ends in "e" and holds neither <EOH> nor <EOR>, so tornCut gives 0 and the file
  // is emptied. Both then get the full header before the record.
  for (std::string remains : {std::string(), std::string("Karvex offline queue")}) {
    TempDir tmp;
    Queue queue(tmp.path().string());
    WriteFile(queue.Path(), remains);
    auto id = queue.Append(contact("K1ABC"));
    ASSERT_TRUE(id) << id.error().text;
    EXPECT_EQ(ReadFile(queue.Path()), kExpectedHeader + RecordLine(withQueueID(contact("K1ABC"), *id)));
  }
}

TEST(Append, StartsANewLineAfterARecordEditedWithoutOne) {
  TempDir tmp;
  Queue queue(tmp.path().string());
  // The missing line feed makes Append look for torn remains here too, but the mark plus five
  // bytes is the end of the file, so nothing is cut. The byte before the cut is ">", so a line
  // feed goes in ahead of the new record. K1ABC carries no queue id and needs all its fields to be
  // read back.
  WriteFile(queue.Path(), kExpectedHeader +
                              "<CALL:5>K1ABC <QSO_DATE:8>20240501 <TIME_ON:4>1000 <BAND:3>20m <MODE:2>CW <EOR>");
  ASSERT_TRUE(queue.Append(contact("F4XYZ")));
  auto back = queue.Pending();
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_THAT(calls(*back), ElementsAre("K1ABC", "F4XYZ"));
  EXPECT_THAT(ReadFile(queue.Path()), HasSubstr("<EOR>\n<CALL:5>F4XYZ"));
}

// ---- Reading. -----------------------------------------------------------------------

TEST(Pending, GivesTheContactsInFileOrderAndLeavesOutRecordsThatAreNoContact) {
  TempDir tmp;
  Queue queue(tmp.path().string());
  EXPECT_THAT(*queue.Pending(), IsEmpty());  // no file: nothing waits
  EXPECT_EQ(queue.Count(), 0u);

  qso::QSO rich = contact("DL1ABC");
  // The value holds a line feed and an end-of-record marker. It survives only if the reader goes
  // by the length in the tag and does not search the value for markers.
  rich.comment = "line one\nline two <EOR> inside";
  rich.freq_hz = 14'200'000;
  // EnsureQueueID must add its key beside fields the contact already has, not replace the map.
  rich.extras = qso::Extras{{"MY_FIELD", "x"}, {"APP_OTHER_THING", "kept"}};
  ASSERT_TRUE(queue.Append(rich));
  ASSERT_TRUE(queue.Append(contact("F4XYZ")));
  // Records that are no contact: no call; no mode; a date that does not read.
  WriteFile(queue.Path(), ReadFile(queue.Path()) +
                              "<QSO_DATE:8>20240501 <TIME_ON:4>1000 <BAND:3>20m <MODE:2>CW <EOR>\n"
                              "<CALL:4>W1AW <QSO_DATE:8>20240501 <TIME_ON:4>1000 <BAND:3>20m <EOR>\n"
                              "<CALL:4>W1AW <QSO_DATE:8>2024XX01 <TIME_ON:4>1000 <BAND:3>20m <MODE:2>CW <EOR>\n");
  // The text written above ends in a line feed, so this append cuts nothing and the three odd
  // records stay in the middle of the file.
  ASSERT_TRUE(queue.Append(contact("K1ABC")));

  Snapshot snap;
  ASSERT_TRUE(queue.Read(snap));
  EXPECT_THAT(calls(snap.qsos), ElementsAre("DL1ABC", "F4XYZ", "K1ABC"));
  // None of the three carries a queue id, so each must have call, band, mode and date, and each
  // fails on one of them. They are counted and do not stop the reading.
  EXPECT_EQ(snap.skipped, 3u);
  // The bytes include the skipped records. RewriteSince compares them with the start of the file,
  // so they must be the file as it stood, not a rebuilt form of the contacts.
  EXPECT_EQ(snap.bytes, ReadFile(queue.Path()));
  EXPECT_EQ(queue.Count(), 3u);

  const qso::QSO& back = snap.qsos[0];
  EXPECT_EQ(back.id, 0);
  EXPECT_EQ(back.comment, rich.comment);
  EXPECT_EQ(back.freq_hz, rich.freq_hz);
  EXPECT_EQ(back.qso_date, rich.qso_date);
  ASSERT_TRUE(back.extras);
  EXPECT_EQ(back.extras->at("MY_FIELD"), "x");
  EXPECT_EQ(back.extras->at("APP_OTHER_THING"), "kept");
  EXPECT_THAT(back.extras->at("APP_KARVEX_QUEUEID"), MatchesRegex("[0-9a-f]{24}"));
}

TEST(Pending, AParkedContactWithoutBandModeOrDateIsStillAContact) {
  // The logbook takes contacts without them (a net check-out with no radio
  // and no frequency typed): parked, such a contact must come back.
  TempDir tmp;
  Queue queue(tmp.path().string());
  // Append gives this contact a queue id, and that id makes parseContacts ask for no fields at
  // all. The same record without an id would be skipped, as in the test above.
  qso::QSO bare;
  bare.callsign = "W1AW";
  ASSERT_TRUE(queue.Append(bare));
  // Not even a call: the queue id alone keeps it from being counted as skipped.
  qso::QSO nothing;
  ASSERT_TRUE(queue.Append(nothing));

  Snapshot snap;
  ASSERT_TRUE(queue.Read(snap));
  EXPECT_THAT(calls(snap.qsos), ElementsAre("W1AW", ""));
  EXPECT_EQ(snap.skipped, 0u);
  EXPECT_EQ(snap.qsos[0].band, "");
  EXPECT_TRUE(qso::IsZero(snap.qsos[0].qso_date));
}

TEST(Pending, ADamagedOutboxIsAnErrorWithTheContactsReadBeforeIt) {
  TempDir tmp;
  Queue queue(tmp.path().string());
  ASSERT_TRUE(queue.Append(contact("DL1ABC")));
  // A value whose tag claims more bytes than the file holds.
  WriteFile(queue.Path(), ReadFile(queue.Path()) + "<CALL:40>K1ABC <EOR>\n");
  std::vector<qso::QSO> before;
  // The tag claims 40 bytes, but only 12 follow it: "K1ABC", a space, "<EOR>" and a line feed.
  // Parsing fails there, and Pending hands over what the snapshot had collected up to that point.
  auto read = queue.Pending(&before);
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().text, StartsWith(fmt::format("offlineq: parse {}: ", queue.Path())));
  EXPECT_THAT(calls(before), ElementsAre("DL1ABC"));
  // Count turns an error into 0, so a 0 from it does not prove that the outbox is empty; Pending
  // tells the two apart.
  EXPECT_EQ(queue.Count(), 0u);
}

// ---- Rewriting. -----------------------------------------------------------------------

TEST(Rewrite, LeavesExactlyTheGivenContactsOrNoFile) {
  TempDir tmp;
  Queue queue(tmp.path().string());
  // unlink fails with ENOENT here, which removeOutbox takes as success.
  EXPECT_TRUE(queue.Rewrite({}));  // no outbox, nothing to remove: fine
  EXPECT_THAT(filesIn(tmp.path()), IsEmpty());

  // Sorted neither by call nor by id, so a rewrite that reordered its contacts would show.
  std::vector<qso::QSO> two = {withQueueID(contact("F4XYZ"), "b"), withQueueID(contact("DL1ABC"), "a")};
  ASSERT_TRUE(queue.Rewrite(two));
  EXPECT_EQ(ReadFile(queue.Path()),
            kExpectedHeader + adif::FullRecordADIF(two[0]) + adif::FullRecordADIF(two[1]));
  EXPECT_THAT(filesIn(tmp.path()), ElementsAre("karvex-pending.adi"));  // no temporary file left

  // No contacts means no file, not a file with just the header.
  ASSERT_TRUE(queue.Rewrite({}));
  EXPECT_THAT(filesIn(tmp.path()), IsEmpty());
}

TEST(Rewrite, AFailureLeavesTheOutboxAsItWas) {
  TempDir tmp;
  Queue queue(tmp.path().string());
  ASSERT_TRUE(queue.Append(contact("DL1ABC")));
  const std::string before = ReadFile(queue.Path());
  {
    // Sixteen bytes are fewer than the header alone, so the temporary file cannot be completed and
    // the rename is never reached. The limit is confined to this block.
    karvex::testing::FileSizeLimit full(16);  // the disk fills while the new outbox is written
    auto st = queue.Rewrite(std::vector<qso::QSO>{contact("F4XYZ")});
    ASSERT_FALSE(st);
    // replaceLocked names the step from the error's text: one that does not begin with "rename "
    // counts as a failure to write the temporary file.
    EXPECT_EQ(st.error().text, "offlineq: write temp: file too large");
  }
  EXPECT_EQ(ReadFile(queue.Path()), before);
  EXPECT_THAT(filesIn(tmp.path()), ElementsAre("karvex-pending.adi"));  // the temporary file went
}

TEST(Rewrite, NeverWritesThroughALinkPlantedBesideTheOutbox) {
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "link to nothing yet" : "link to a file");
    TempDir tmp;
    const fs::path outside = tmp / "outside.txt";
    Queue queue((tmp / "data").string());
    ASSERT_TRUE(queue.Append(contact("DL1ABC")));
    if (!dangling) WriteFile(outside, "not the program's\n");
    // A link at the name a simple temporary file would have. The dangling case matters by itself:
    // creating a file through such a link would bring the target into being.
    fs::create_symlink(outside, queue.Path() + ".tmp");

    ASSERT_TRUE(queue.Rewrite(std::vector<qso::QSO>{contact("F4XYZ")}));
    // Append opens with O_NOFOLLOW, so it succeeds only if the rewrite left a plain file at the
    // outbox's name.
    ASSERT_TRUE(queue.Append(contact("G0ABC")));

    if (dangling) {
      EXPECT_FALSE(fs::exists(outside));
    } else {
      EXPECT_EQ(ReadFile(outside), "not the program's\n");
    }
    // symlink_status looks at the entry itself; fs::status would follow a link and report its
    // target.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(queue.Path())));
    auto pending = queue.Pending();
    ASSERT_TRUE(pending) << pending.error().text;
    EXPECT_THAT(calls(*pending), ElementsAre("F4XYZ", "G0ABC"));
  }
}

TEST(Append, NeverAppendsThroughALinkAtTheOutboxName) {
  TempDir tmp;
  const fs::path outside = tmp / "outside.adi";
  WriteFile(outside, "not the program's\n");
  Queue queue((tmp / "data").string());
  fs::create_directories(tmp / "data");
  // The folder is made by hand because the link must be in place before the first append creates
  // the outbox.
  fs::create_symlink(outside, queue.Path());

  auto parked = queue.Append(contact("DL1ABC"));
  ASSERT_FALSE(parked);
  // With O_NOFOLLOW a link as the last part of the path fails with ELOOP, and this is the system's
  // text for it.
  EXPECT_EQ(parked.error().text, fmt::format("offlineq: open {}: too many levels of symbolic links", queue.Path()));
  EXPECT_EQ(ReadFile(outside), "not the program's\n");
}

TEST(RewriteSince, KeepsWhatWasParkedAfterTheReading) {
  TempDir tmp;
  Queue queue(tmp.path().string());
  ASSERT_TRUE(queue.Append(contact("A1AAA")));
  ASSERT_TRUE(queue.Append(contact("B1BBB")));
  Snapshot read;
  ASSERT_TRUE(queue.Read(read));

  // Parked while the replay was storing: one contact and one record that
  // is no contact, which this replay never read and so may not drop.
  ASSERT_TRUE(queue.Append(contact("C1CCC")));
  // It has no queue id, band, mode or date, so parseContacts counts it as unreadable. It can
  // survive the rewrite only by being copied as bytes.
  const std::string odd = "<CALL:4>W1AW <EOR>\n";
  WriteFile(queue.Path(), ReadFile(queue.Path()) + odd);

  // The replay stored A1AAA and keeps B1BBB.
  auto left = queue.RewriteSince(read, std::span(read.qsos).subspan(1));
  ASSERT_TRUE(left) << left.error().text;
  // B1BBB was kept and C1CCC arrived later. The odd record stays in the file but is not part of
  // this number.
  EXPECT_EQ(*left, 2u);
  auto back = queue.Pending();
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_THAT(calls(*back), ElementsAre("B1BBB", "C1CCC"));
  EXPECT_TRUE(ReadFile(queue.Path()).ends_with(odd));
  // The header was part of what was read, so it is not in the appended rest; withRecords writes it
  // anew.
  EXPECT_THAT(ReadFile(queue.Path()), StartsWith(kExpectedHeader));
}

TEST(RewriteSince, RemovesTheOutboxWhenNothingIsLeft) {
  TempDir tmp;
  Queue queue(tmp.path().string());
  ASSERT_TRUE(queue.Append(contact("A1AAA")));
  Snapshot read;
  ASSERT_TRUE(queue.Read(read));
  // Nothing kept and nothing but blank text after the bytes read: RewriteSince removes the file
  // and gives 0.
  auto left = queue.RewriteSince(read, {});
  ASSERT_TRUE(left) << left.error().text;
  EXPECT_EQ(*left, 0u);
  EXPECT_FALSE(fs::exists(queue.Path()));
}

TEST(RewriteSince, AnOutboxCreatedAfterAnEmptyReadingKeepsOneHeader) {
  TempDir tmp;
  Queue queue(tmp.path().string());
  Snapshot read;  // nothing there yet
  ASSERT_TRUE(queue.Read(read));
  ASSERT_TRUE(queue.Append(contact("A1AAA")));
  const std::string before = ReadFile(queue.Path());
  // An empty reading is the start of any file, so everything in the outbox counts as appended, its
  // header included. RewriteSince takes that header off before it writes its own; otherwise the
  // file would hold two.
  auto left = queue.RewriteSince(read, {});
  ASSERT_TRUE(left) << left.error().text;
  EXPECT_EQ(*left, 1u);
  EXPECT_EQ(ReadFile(queue.Path()), before);
}

TEST(RewriteSince, AnOutboxChangedOtherwiseIsLeftAlone) {
  TempDir tmp;
  Queue queue(tmp.path().string());
  ASSERT_TRUE(queue.Append(contact("A1AAA")));
  Snapshot read;
  ASSERT_TRUE(queue.Read(read));
  // The new file shares the header with the old one but differs in its first record, so it no
  // longer starts with the bytes read.
  ASSERT_TRUE(queue.Rewrite(std::vector<qso::QSO>{contact("Z9ZZZ")}));  // not an append
  const std::string changed = ReadFile(queue.Path());
  auto left = queue.RewriteSince(read, {});
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().text, "offlineq: outbox changed since it was read");
  // The check comes before any write or removal, so a refused replay costs no contact.
  EXPECT_EQ(ReadFile(queue.Path()), changed);
}

// ---- Archives. ------------------------------------------------------------------------

TEST(Archive, CopiesTheOutboxUnderTheLocalMinuteAndNeverReplacesAnEarlierCopy) {
  TempDir tmp;
  Queue queue(tmp.path().string());
  // Starting at second 5 and moving on by 20, the copies fall at 19:42:05, 19:42:25 and 19:42:45,
  // all in one minute and so all after the same name.
  auto at = localTime(2026, 3, 7, 19, 42, 5);
  // Captured by reference, so each step of `at` in the loop moves the queue's clock.
  queue.Now = [&] { return at; };

  auto none = queue.Archive();
  ASSERT_TRUE(none) << none.error().text;
  // A missing outbox is a success with an empty path, and no archive file is made.
  EXPECT_EQ(*none, "");
  EXPECT_THAT(filesIn(tmp.path()), IsEmpty());

  // Three replays within one minute: each copy keeps a file of its own, the
  // first under the minute's name.
  std::vector<std::string> copies;
  for (const char* call : {"A1AAA", "B1BBB", "C1CCC"}) {
    ASSERT_TRUE(queue.Append(contact(call)));
    auto archived = queue.Archive();
    ASSERT_TRUE(archived) << archived.error().text;
    // The outbox keeps its contacts after an archive, so the three copies hold one, two and three
    // contacts and can be told apart below.
    EXPECT_EQ(ReadFile(*archived), ReadFile(queue.Path()));
    copies.push_back(ReadFile(*archived));
    at += std::chrono::seconds(20);
  }
  // The listing is in byte order, where "-" comes before "."; that is why the "-2" and "-3" names
  // stand ahead of the first copy.
  EXPECT_THAT(filesIn(tmp.path()),
              ElementsAre("karvex-pending-2026-03-07-1942-2.adi", "karvex-pending-2026-03-07-1942-3.adi",
                          "karvex-pending-2026-03-07-1942.adi", "karvex-pending.adi"));
  EXPECT_EQ(ReadFile(tmp / "karvex-pending-2026-03-07-1942.adi"), copies[0]);
  EXPECT_EQ(ReadFile(tmp / "karvex-pending-2026-03-07-1942-2.adi"), copies[1]);
  EXPECT_EQ(ReadFile(tmp / "karvex-pending-2026-03-07-1942-3.adi"), copies[2]);
  EXPECT_NE(copies[0], copies[2]);

  // Hour and minute are padded to two digits, and the first name carries no number.
  EXPECT_EQ(Queue::ArchiveName(localTime(2027, 11, 30, 8, 5, 0)), "karvex-pending-2027-11-30-0805.adi");
  EXPECT_EQ(Queue::ArchiveName(localTime(2027, 11, 30, 8, 5, 0), 12), "karvex-pending-2027-11-30-0805-12.adi");
}

// ---- Which logbook a contact waits for. ---------------------------------------------------

TEST(WaitsFor, AContactGoesOnlyIntoTheSharedLogbookItWasParkedFor) {
  const std::string club = "db1:3306/club";
  qso::QSO untagged = contact("A1AAA");
  qso::QSO forClub = ForLogbook(contact("B1BBB"), club);
  // WaitsFor trims the tag, so one of blanks counts as no tag and the contact may go into any
  // shared logbook.
  qso::QSO blankTag = ForLogbook(contact("C1CCC"), "  ");
  struct Case {
    const char* name;
    // A reference, not a copy: the contacts are declared before the loop and outlive every case.
    const qso::QSO& q;
    std::string logbook;
    bool waits;
  };
  for (const Case& c : {Case{"tagged, its logbook", forClub, club, true},
                        Case{"tagged, another shared logbook", forClub, "db2:3306/club", false},
                        Case{"tagged, a local logbook", forClub, "", false},
                        Case{"older record, a shared logbook", untagged, club, true},
                        Case{"older record, a local logbook", untagged, "", false},
                        Case{"blank tag, a shared logbook", blankTag, club, true}}) {
    // The logbook name is compared whole, so the same database name on another host does not
    // match. An empty name is refused before the tag is looked at, even for a contact without one.
    EXPECT_EQ(WaitsFor(c.q, c.logbook), c.waits) << c.name;
  }

  // The tag travels through the outbox and stays out of the stored record;
  // the queue id stays with it.
  TempDir tmp;
  Queue queue(tmp.path().string());
  auto id = queue.Append(forClub);
  ASSERT_TRUE(id) << id.error().text;
  auto back = queue.Pending();
  ASSERT_TRUE(back && back->size() == 1u);
  EXPECT_TRUE(WaitsFor((*back)[0], club));
  EXPECT_FALSE(WaitsFor((*back)[0], "db1:3306/other"));
  qso::QSO stored = ToStore((*back)[0]);
  ASSERT_TRUE(stored.extras);
  EXPECT_FALSE(stored.extras->contains(std::string(kLogbookKey)));
  // The queue id must go into the logbook with the contact, or a replay that was cut off could not
  // recognise it the next time.
  EXPECT_EQ(QueueID(stored), *id);
}

// ---- The page's record. -------------------------------------------------------------------

TEST(OfflineStatus, TravelsUnderItsJSONNames) {
  // The values are matched to the members by position, so a change of their order in the struct
  // must be followed here.
  nlohmann::json j = OfflineStatus{true, 3, "/d/karvex-pending.adi", ""};
  // The comparison is between parsed objects, so the order of the members in the text does not
  // matter.
  EXPECT_EQ(j, nlohmann::json::parse(R"({"offline":true,"pending":3,"path":"/d/karvex-pending.adi","error":""})"));
}

// ---- Parks racing replays. ------------------------------------------------------------------

// Several threads park while others replay in turns, each replay "storing"
// every contact it read into a shared log: no contact may be lost or stored
// twice, and the outbox ends empty.
TEST(Queue, ParksDuringReplaysAreNeitherLostNorStoredTwice) {
  TempDir tmp;
  Queue queue(tmp.path().string());
  constexpr int kParkers = 4;
  constexpr int kEach = 60;
  std::mutex logMu;
  std::map<std::string, int> stored;  // queue id -> times stored
  // The queue's own lock covers one operation, not the whole span from Read to RewriteSince.
  // Without this mutex two replays could read the same contacts and both store them. Parks do not
  // take it, so they can fall between the two steps.
  std::mutex replayMu;                // replays run one at a time
  std::atomic<int> parkersLeft{kParkers};
  std::atomic<int> failures{0};

  auto replay = [&] {
    std::lock_guard one(replayMu);
    Snapshot read;
    // The comma expression counts the failure and gives void, which lets the lambda return in one
    // statement.
    if (!queue.Read(read)) return ++failures, void();
    std::vector<qso::QSO> kept;
    for (std::size_t i = 0; i < read.qsos.size(); ++i) {
      // Keeps indexes 2, 5, 8 and so on. Since n contacts leave n / 3 behind, repeated replays
      // come to an end: 10 leave 3, then 1, then 0.
      if (i % 3 == 2) {
        kept.push_back(read.qsos[i]);  // the logbook refused this one for now
        continue;
      }
      std::lock_guard lock(logMu);
      // Counted before the outbox is rewritten, as a real replay stores first. Contacts that are
      // kept are not counted, so each should reach exactly one.
      ++stored[QueueID(read.qsos[i])];
    }
    if (!queue.RewriteSince(read, kept)) ++failures;
  };

  // Declared after everything the threads use, so they are joined before any of it is destroyed,
  // even on an early exit.
  std::vector<std::jthread> threads;
  for (int p = 0; p < kParkers; ++p) {
    // `p` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        if (!queue.Append(contact(fmt::format("P{}N{}", p, i)))) ++failures;
      }
      // Comes after the thread's last append; when it reaches 0 the replaying threads leave their
      // loop.
      --parkersLeft;
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (parkersLeft.load() > 0) replay();
    });
  }
  // The replaying threads may stop with contacts still waiting, so a last round of replays on this
  // thread empties the outbox. With the threads gone, the log can also be read without its mutex.
  threads.clear();  // joins
  while (queue.Count() > 0) replay();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(fs::exists(queue.Path()));
  // 4 times 60 makes 240 different ids: a lost contact would make the number smaller. The loop
  // below catches the other error, one stored twice.
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kParkers * kEach));
  for (const auto& [id, times] : stored) EXPECT_EQ(times, 1) << id;
}

}  // namespace
}  // namespace karvex::offlineq
