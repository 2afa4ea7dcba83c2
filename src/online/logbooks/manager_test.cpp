/*
 * Drives the auto-upload manager with scripted services, a hand-advanced clock and callbacks that
 * record what was sent, marked, logged and reported. Most tests build a Harness, arm services
 * through SetConfig, log a contact and then call Advance, which is when the uploads run; replies
 * may therefore be scripted after the contact is logged, as long as the clock has not moved. The
 * journal tests build a second Harness on the same path to play the next start of the program. The
 * two pool tests leave the harness out and run on real threads, so they wait on condition
 * variables instead of a clock.
 */
#include "online/logbooks/manager.h"
#include "online/logbooks/test_timers.h"
#include "testsupport/testsupport.h"

#include <deque>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace karvex::extsvc {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using std::chrono::seconds;

// Thrown by a scripted service to leave an attempt unanswered, as a process
// killed mid-request does; the test clock drops the attempt.
struct Hang {};

// Scripted services and a recorder of everything the manager does.
struct Harness {
  std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
  // Guards the recorded lines and the reply script inside the callbacks. The tests read them
  // without it, so no attempt may still be running when Advance returns.
  std::mutex mu;
  std::vector<std::string> log;
  std::vector<std::string> sent;    // "qrz 7 STATION" in the order attempts started
  std::vector<std::string> marked;  // "qrz 7 logid"
  std::vector<std::string> errors;  // "qrz 7: text"
  std::map<Service, std::deque<Result<UploadReply>>> script;  // replies in turn; empty: ok
  // Feeds both the record and the station-call check. Lookups use operator[], so a contact without
  // an entry reads as an empty callsign.
  std::map<std::int64_t, std::string> stationCalls;
  // Unset means every contact is eligible; a test that sets it decides per service and contact.
  std::function<bool(Service, std::int64_t)> eligible;
  // Read afresh whenever the manager asks for the open logbook, so assigning it in mid-test acts
  // as a profile switch.
  std::string logbook = "p1:/logbook.db";
  // Declared after the mutex and the records, so it is destroyed before them and a callback that
  // runs during its destruction still finds them.
  std::unique_ptr<Manager> manager;
  std::int64_t hangOn = 0;  // an attempt for this contact never comes back
  // Kept as a member so a test can replace a callback and have journal() build a manager from the
  // changed set.
  Deps d;

  // journal remakes the manager with a journal at `path`.
  void journal(const std::string& path) {
    // The old manager goes before the new one is made, so two never share the timers. Its
    // configuration goes with it: call SetConfig after journal(), not before.
    manager.reset();
    d.Journal = std::make_shared<AttemptJournal>(path);
    manager = NewManager(d);
  }

  // Wires every callback to this object by capturing `this`. That holds because the mutex member
  // makes Harness neither copyable nor movable.
  Harness() {
    d.Pool = timers;
    d.BuildADIF = [this](const LogbookRef&, std::int64_t id, const std::string& station) -> std::optional<std::string> {
      // Contact 404 plays one that has no record to upload.
      if (id == 404) return std::nullopt;
      // The upload callback recognises a hanging contact only by its record text, so the marker
      // carries the choice across.
      if (id == hangOn) return std::string("HANG<EOR>\n");
      // A forced station callsign wins over the contact's own. With "W1AW" the record becomes
      // "<STATION_CALLSIGN:4>W1AW<EOR>" and a newline.
      std::string call = station.empty() ? stationCalls[id] : station;
      return "<STATION_CALLSIGN:" + std::to_string(call.size()) + ">" + call + "<EOR>\n";
    };
    d.MarkUploaded = [this](const LogbookRef&, Service s, std::int64_t id, const std::string& logID) -> Status {
      std::lock_guard lock(mu);
      // An empty log id leaves a trailing space, so such a mark reads "qrz 7 " and expectations
      // must include it.
      marked.push_back(fmt::format("{} {} {}", ServiceName(s), id, logID));
      return {};
    };
    d.NotifyError = [this](Service s, std::int64_t id, const std::string& e) {
      std::lock_guard lock(mu);
      errors.push_back(fmt::format("{} {}: {}", ServiceName(s), id, e));
    };
    d.ShouldUpload = [this](const LogbookRef&, Service s, std::int64_t id) { return !eligible || eligible(s, id); };
    d.StationCallOf = [this](const LogbookRef&, std::int64_t id) { return stationCalls[id]; };
    d.Log = [this](const std::string& line) {
      std::lock_guard lock(mu);
      log.push_back(line);
    };
    d.Logbook = [this] { return LogbookRef{logbook, nullptr}; };
    for (Service s : kServices) {
      // The upload functions sit in an array indexed by the Service value, so each lambda captures
      // its own `s` by value to name itself in the records.
      d.Uploads[static_cast<std::size_t>(s)] = [this, s](const UploadCall& c) -> Result<UploadReply> {
        std::unique_lock lock(mu);
        if (hangOn != 0 && c.record.find("HANG") != std::string::npos) {
          sent.push_back(fmt::format("{} {}", ServiceName(s), c.record));
          // Thrown after the attempt is recorded, so a hanging request still counts as sent.
          // Unwinding releases the lock.
          throw Hang{};
        }
        // An entry is the service name, a space and the whole record, which lets services() cut it
        // at the first space.
        sent.push_back(fmt::format("{} {}", ServiceName(s), c.record));
        auto& replies = script[s];
        // A service with no script left accepts the contact with log id 42, which is where the
        // "42" in the expected marks comes from.
        if (replies.empty()) return UploadReply{true, "42", "inserted"};
        auto r = replies.front();
        replies.pop_front();
        return r;
      };
    }
    manager = NewManager(d);
  }

  // Makes an entry that counts as fully configured by filling the credential fields with a dummy
  // value. Tests then blank single fields to see what is reported missing.
  static ServiceConfig armed(Service s, std::string mode) {
    ServiceConfig c;
    c.auto_upload = true;
    c.upload_mode = std::move(mode);
    c.api_key = c.email = c.password = c.tqsl_path = c.station_location = c.code = c.url = c.station_id = "x";
    // QRZ and LoTW keep an empty callsign and username, so the tests that upload to them also show
    // that neither field is required there.
    if (s != Service::QRZ && s != Service::LoTW) c.callsign = c.username = "W1AW";
    return c;
  }
  // Reduces recorded lines to their service names, keeping order and duplicates, for tests that
  // care only about who was called and when.
  std::vector<std::string> services(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.substr(0, l.find(' ')));
    return out;
  }
};

TEST(ManagerConfig, ArmingLine) {
  Harness h;
  ExternalServices e;
  h.manager->SetConfig(e);
  // The padded, capitalised mode is not recognised as "delayed" and falls back to "immediate",
  // both in the arming line and in what Config() returns.
  e.qrz = Harness::armed(Service::QRZ, " Delayed ");
  e.clublog = Harness::armed(Service::Clublog, "delayed");
  e.clublog.password = "";  // on but incomplete: still named
  h.manager->SetConfig(e);
  // Exactly one line per SetConfig call: the first for the empty configuration, the second for the
  // two armed services.
  EXPECT_THAT(h.log, ElementsAre("extsvc: auto-upload disabled for every service",
                                 "extsvc: auto-upload armed for qrz(immediate) clublog(delayed)"));
  EXPECT_EQ(h.manager->Config().qrz.upload_mode, "immediate");
  EXPECT_EQ(h.manager->Config().clublog.callsign, "W1AW");
}

TEST(ManagerScheduling, ImmediateStartsInServiceOrderLoTWWaitsForClose) {
  Harness h;
  ExternalServices e;
  for (Service s : kServices) e.Entry(s) = Harness::armed(s, "immediate");
  e.lotw.upload_mode = "on_close";
  h.manager->SetConfig(e);
  h.stationCalls[7] = "W1AW";
  h.manager->OnQSOLogged(7);
  // Advancing by zero runs what is already due without letting any delay or retry gap pass.
  h.timers->Advance(seconds(0));
  EXPECT_THAT(h.services(h.sent), ElementsAre("qrz", "clublog", "hrdlog", "eqsl", "cloudlog"));
  EXPECT_THAT(h.marked, ElementsAre("qrz 7 42", "clublog 7 42", "hrdlog 7 42", "eqsl 7 42", "cloudlog 7 42"));
  EXPECT_THAT(h.log, Contains("extsvc: qrz upload of QSO 7 OK (logid=\"42\") \"inserted\""));
  EXPECT_THAT(h.log, Contains("extsvc: eqsl uploading QSO 7\u2026"));

  // LoTW, were it given an immediate mode, comes third.
  h.sent.clear();
  e.lotw.upload_mode = "immediate";
  h.manager->SetConfig(e);
  h.manager->OnQSOLogged(7);
  h.timers->Advance(seconds(0));
  EXPECT_THAT(h.services(h.sent), ElementsAre("qrz", "clublog", "lotw", "hrdlog", "eqsl", "cloudlog"));
}

TEST(ManagerScheduling, DelayedWaitsOneToTwoMinutesEvenWhenSwitchedOff) {
  Harness h;
  ExternalServices e;
  e.qrz = Harness::armed(Service::QRZ, "delayed");
  h.manager->SetConfig(e);
  // Each delay is picked separately, so forty uploads sample the range. Logging the same contact
  // again does not merge them: all forty are sent.
  for (int i = 0; i < 40; ++i) h.manager->OnQSOLogged(7);
  // An upload already scheduled is still made after its service is switched off, as the forty
  // sends below show.
  h.manager->SetConfig(ExternalServices{});  // switched off meanwhile

  int scheduled = 0;
  for (const auto& line : h.log) {
    int m = 0, s = 0;
    if (std::sscanf(line.c_str(), "extsvc: qrz upload of QSO 7 scheduled in %dm%ds", &m, &s) == 2) {
      ++scheduled;
      // Accepts 1m0s up to 1m59s, and 2m0s as the upper limit.
      EXPECT_TRUE(m == 1 || (m == 2 && s == 0)) << line;
      // sscanf reports two conversions even if the final "s" does not match, so the ending is
      // checked on its own.
      EXPECT_THAT(line, ::testing::EndsWith("s")) << "whole seconds";
    }
  }
  EXPECT_EQ(scheduled, 40);
  h.timers->Advance(seconds(59));
  EXPECT_THAT(h.sent, IsEmpty());
  // 59 and 61 seconds make 120, the longest delay allowed, so by now every upload must have run.
  h.timers->Advance(seconds(61));
  EXPECT_EQ(h.sent.size(), 40u);
  EXPECT_EQ(h.marked.size(), 40u);
}

TEST(ManagerScheduling, CloudlogMissingFieldsAndServicesWithoutFunction) {
  Harness h;
  ExternalServices e;
  e.cloudlog = Harness::armed(Service::Cloudlog, "immediate");
  // A field holding only blanks counts as missing.
  e.cloudlog.station_id = " ";
  h.manager->SetConfig(e);
  h.manager->OnQSOLogged(7);
  h.timers->Advance(seconds(0));
  EXPECT_THAT(h.log, Contains("extsvc: cloudlog auto-upload is ON but not configured \u2014 missing station ID (QSO 7 "
                              "not sent)"));
  EXPECT_THAT(h.sent, IsEmpty());

  e.cloudlog.auto_upload = false;
  h.manager->SetConfig(e);
  // SetConfig writes its own arming line, so the log is emptied after it. What remains must come
  // from OnQSOLogged, and a service that is switched off says nothing.
  h.log.clear();
  h.manager->OnQSOLogged(8);
  EXPECT_THAT(h.log, IsEmpty());

  // Cloudlog without its fields holds up none of the services before it.
  e.cloudlog.auto_upload = true;
  e.qrz = Harness::armed(Service::QRZ, "immediate");
  h.manager->SetConfig(e);
  h.manager->OnQSOLogged(9);
  h.timers->Advance(seconds(0));
  EXPECT_THAT(h.services(h.sent), ElementsAre("qrz"));
}

TEST(ManagerRetries, UnreachableServiceGetsFourAttempts) {
  Harness h;
  ExternalServices e;
  e.hrdlog = Harness::armed(Service::HRDLog, "immediate");
  h.manager->SetConfig(e);
  h.stationCalls[7] = "W1AW";
  // Five failures are scripted, one more than the attempts allowed, so the script never falls back
  // to a success within the limit.
  for (int i = 0; i < 5; ++i) h.script[Service::HRDLog].push_back(Fail("hrdlog: connection refused"));
  h.manager->OnQSOLogged(7);
  h.timers->Advance(seconds(0));
  EXPECT_EQ(h.sent.size(), 1u);
  // The gaps double: attempts start at 0, 1, 3 and 7 seconds, hence the steps of 1, 2 and 4.
  h.timers->Advance(seconds(1));
  EXPECT_EQ(h.sent.size(), 2u);
  h.timers->Advance(seconds(2));
  EXPECT_EQ(h.sent.size(), 3u);
  h.timers->Advance(seconds(4));
  EXPECT_EQ(h.sent.size(), 4u);
  h.timers->Advance(seconds(600));
  EXPECT_EQ(h.sent.size(), 4u) << "at most four attempts";
  EXPECT_EQ(h.timers->Waiting(), 0u);
  EXPECT_THAT(h.log, Contains("extsvc: hrdlog upload of QSO 7 will retry (attempt 2) in 1s"));
  EXPECT_THAT(h.log, Contains("extsvc: hrdlog upload of QSO 7 will retry (attempt 3) in 2s"));
  EXPECT_THAT(h.log, Contains("extsvc: hrdlog upload of QSO 7 will retry (attempt 4) in 4s"));
  // Each failed attempt is reported to the operator, not just the last one.
  EXPECT_EQ(h.errors.size(), 4u);
  EXPECT_THAT(h.errors, Contains("hrdlog 7: hrdlog: connection refused"));
  EXPECT_THAT(h.marked, IsEmpty());
}

TEST(ManagerRetries, RejectionsRetryAndMarkedContactStops) {
  Harness h;
  ExternalServices e;
  e.eqsl = Harness::armed(Service::EQSL, "immediate");
  h.manager->SetConfig(e);
  // A refusal without a message is reported as "upload rejected"; one with a message passes its
  // text on.
  h.script[Service::EQSL] = {UploadReply{false, "", ""}, UploadReply{false, "", "bad record"}};
  bool marked = false;
  h.eligible = [&](Service, std::int64_t) { return !marked; };
  h.manager->OnQSOLogged(7);
  // One second covers the first attempt and its first retry, using up both scripted replies.
  h.timers->Advance(seconds(1));
  EXPECT_THAT(h.errors, ElementsAre("eqsl 7: upload rejected", "eqsl 7: bad record"));
  marked = true;  // marked by the operator's own upload meanwhile
  // The third attempt falls due two seconds after the second. Eligibility is asked again before
  // it, so it ends in a log line with nothing sent and no further retry.
  h.timers->Advance(seconds(10));
  EXPECT_THAT(h.log, Contains("extsvc: eqsl upload of QSO 7 skipped (not eligible)"));
  EXPECT_EQ(h.sent.size(), 2u);
  EXPECT_EQ(h.timers->Waiting(), 0u);
}

TEST(ManagerGuard, BaseCallDecidesAndForcedCallGoesIntoRecord) {
  Harness h;
  ExternalServices e;
  e.qrz = Harness::armed(Service::QRZ, "immediate");
  e.qrz.force_station_callsign = "w1aw";
  h.manager->SetConfig(e);
  // Three cases against the forced call: 7 matches once "/P" is dropped, 8 belongs to another
  // station, and 9 has no callsign, which is let through.
  h.stationCalls = {{7, "W1AW/P"}, {8, "DL1ABC"}, {9, ""}};
  for (std::int64_t id : {7, 8, 9}) h.manager->OnQSOLogged(id);
  h.timers->Advance(seconds(60));
  // The forced call is entered as "w1aw" but reaches the record in capitals.
  EXPECT_THAT(h.sent, ElementsAre("qrz <STATION_CALLSIGN:4>W1AW<EOR>\n", "qrz <STATION_CALLSIGN:4>W1AW<EOR>\n"));
  EXPECT_THAT(h.marked, ElementsAre("qrz 7 42", "qrz 9 42"));
  // A minute has passed and there is one error, so a blocked contact is not retried.
  EXPECT_THAT(h.errors,
              ElementsAre("qrz 8: station callsign DL1ABC does not match qrz logbook W1AW \u2014 not uploaded"));
  EXPECT_THAT(h.log, Contains("extsvc: qrz upload of QSO 8 BLOCKED: station callsign DL1ABC does not match qrz "
                              "logbook W1AW \u2014 not uploaded"));
}

TEST(ManagerGuard, NoRecordEndsAtOnce) {
  Harness h;
  ExternalServices e;
  e.qrz = Harness::armed(Service::QRZ, "immediate");
  h.manager->SetConfig(e);
  h.manager->OnQSOLogged(404);
  // Long enough for every retry gap, so the empty results below show that a contact without a
  // record is neither retried nor reported as an error.
  h.timers->Advance(seconds(60));
  EXPECT_THAT(h.log, Contains("extsvc: qrz upload of QSO 404 skipped (no record)"));
  EXPECT_THAT(h.sent, IsEmpty());
  EXPECT_THAT(h.errors, IsEmpty());
}

TEST(ManagerLogbook, UploadScheduledUnderAnotherLogbookIsDropped) {
  Harness h;
  ExternalServices e;
  e.qrz = Harness::armed(Service::QRZ, "delayed");
  e.clublog = Harness::armed(Service::Clublog, "immediate");
  h.manager->SetConfig(e);
  // The failed first attempt leaves a retry waiting, so the switch meets both kinds of pending
  // work: a delayed upload and a retry.
  h.script[Service::Clublog] = {Fail("timeout")};
  h.manager->OnQSOLogged(7);
  h.timers->Advance(seconds(0));
  h.logbook = "p2:/other.db";  // profile switched: contact 7 there is another contact
  h.timers->Advance(seconds(120));
  // The single send is Club Log's first attempt, made before the switch.
  EXPECT_THAT(h.services(h.sent), ElementsAre("clublog"));
  EXPECT_THAT(h.marked, IsEmpty());
  EXPECT_THAT(h.log, Contains("extsvc: qrz upload of QSO 7 dropped: another logbook is open"));
  EXPECT_THAT(h.log, Contains("extsvc: clublog upload of QSO 7 dropped: another logbook is open"));
}

TEST(BaseCall, LongestPartOfSlashedCall) {
  struct Case {
    std::string call, base;
  };
  // The cases pin down that blanks are trimmed, letters are capitalised and the longest part wins.
  // For parts of equal length the first is taken: "AB/CD" gives "AB".
  for (const auto& [call, base] : std::vector<Case>{{" w1aw/p ", "W1AW"},
                                                    {"F/W1AW", "W1AW"},
                                                    {"DL/W1AW/MM", "W1AW"},
                                                    {"AB/CD", "AB"},
                                                    {"W1AW", "W1AW"},
                                                    {"", ""}}) {
    EXPECT_EQ(BaseCall(call), base) << call;
  }
  EXPECT_TRUE(SameBaseCall("W1AW/P", "w1aw"));
  EXPECT_FALSE(SameBaseCall("DL1ABC", "W1AW"));
}

TEST(ManagerJournal, AttemptInFlightAtTheEndIsTriedOnceAtTheNextStart) {
  karvex::testing::TempDir tmp;
  const std::string path = (tmp / "uploads-in-flight.json").string();
  ExternalServices e;
  e.qrz = Harness::armed(Service::QRZ, "immediate");
  e.cloudlog = Harness::armed(Service::Cloudlog, "immediate");
  {
    // The program dies while the requests are under way: nothing answers.
    Harness h;
    h.journal(path);
    h.manager->SetConfig(e);
    h.manager->OnQSOLogged(7);
    h.manager->OnQSOLogged(8);
    h.script[Service::QRZ] = {UploadReply{true, "1", ""}};  // 7 goes up
    // Contact 8 hangs before the script is consulted, so the one scripted QRZ reply goes to
    // contact 7.
    h.hangOn = 8;
    h.timers->Advance(seconds(0));
    EXPECT_THAT(h.marked, ElementsAre("qrz 7 1", "cloudlog 7 42"));
  }
  // Opened after the first harness is gone, so it sees only what had reached the disk.
  AttemptJournal after(path);
  EXPECT_THAT(after.Of("p1:/logbook.db"), ElementsAre(Attempt{Service::QRZ, "p1:/logbook.db", 8}))
      << "cloudlog keeps no mark and is not recorded";

  Harness next;
  next.journal(path);
  next.manager->SetConfig(e);
  next.script[Service::QRZ] = {Fail("qrz: timeout")};
  next.manager->ResumeRecorded();
  // A normal upload would have retried after one second; a minute without a second send shows that
  // a resumed one gets a single attempt.
  next.timers->Advance(seconds(60));
  EXPECT_THAT(next.services(next.sent), ElementsAre("qrz")) << "once, without retries";
  EXPECT_THAT(AttemptJournal(path).Of("p1:/logbook.db"), IsEmpty()) << "its last attempt failed";
}

// A start whose QRZ key waits for the unlock keeps QRZ's records; the
// unlock takes them up, and no later call takes them up again.
TEST(ManagerJournal, RecordsOfAServiceNotArmedAtTheStartWaitForItOnce) {
  karvex::testing::TempDir tmp;
  const std::string path = (tmp / "uploads-in-flight.json").string();
  {
    AttemptJournal before(path);
    // Two services hold a record for the same contact, and only one of them is armed at the start.
    ASSERT_TRUE(before.AddAll({Attempt{Service::QRZ, "p1:/logbook.db", 7}, Attempt{Service::Clublog, "p1:/logbook.db", 7}}));
  }
  ExternalServices locked;
  locked.clublog = Harness::armed(Service::Clublog, "immediate");
  Harness h;
  h.journal(path);
  h.manager->SetConfig(locked);
  h.manager->ResumeRecorded();
  h.timers->Advance(seconds(0));
  EXPECT_THAT(h.services(h.sent), ElementsAre("clublog"));
  // Club Log's record is gone after its success, while QRZ's is left untouched.
  EXPECT_THAT(AttemptJournal(path).Of("p1:/logbook.db"), ElementsAre(Attempt{Service::QRZ, "p1:/logbook.db", 7}));

  ExternalServices unlocked = locked;
  unlocked.qrz = Harness::armed(Service::QRZ, "immediate");
  h.manager->SetConfig(unlocked);
  h.manager->ResumeRecorded();
  // The second call comes before the clock has run the upload taken up by the first, and must not
  // schedule it again.
  h.manager->ResumeRecorded();
  h.timers->Advance(seconds(0));
  EXPECT_THAT(h.services(h.sent), ElementsAre("clublog", "qrz")) << "each record once";
  EXPECT_THAT(AttemptJournal(path).Of("p1:/logbook.db"), IsEmpty());
}

// A contact logged while a service's key waits for the unlock goes nowhere
// with the empty key it reads as: its upload is recorded, and the unlock
// that arms the service sends it once. A service that keeps no record
// (Cloudlog) and one that uploads at the close are not recorded.
TEST(ManagerJournal, AContactLoggedWhileItsKeyWaitsGoesUpAfterTheUnlock) {
  karvex::testing::TempDir tmp;
  const std::string path = (tmp / "uploads-in-flight.json").string();
  std::vector<Service> waiting{Service::QRZ, Service::Cloudlog, Service::LoTW};
  ExternalServices locked;
  for (Service s : kServices) locked.Entry(s) = Harness::armed(s, s == Service::LoTW ? "on_close" : "immediate");
  locked.qrz.api_key = locked.cloudlog.api_key = locked.lotw.key_password = "";  // as read while locked
  Harness h;
  // Set before journal(), which builds the manager from `d`. The lambda holds `waiting` by
  // reference, so clearing the list later changes its answer.
  h.d.Waiting = [&] { return waiting; };
  h.journal(path);
  h.manager->SetConfig(locked);
  h.manager->ResumeRecorded();
  // As the logging road does: recorded before the answer, then scheduled.
  h.manager->RecordDue(7);
  // RecordDue has already recorded the contact; logging it must not add a second record, as the
  // single entry below shows.
  h.manager->OnQSOLogged(7);
  h.timers->Advance(seconds(0));
  EXPECT_THAT(h.services(h.sent), ElementsAre("clublog", "hrdlog", "eqsl")) << "the others wait";
  EXPECT_THAT(AttemptJournal(path).Of("p1:/logbook.db"), ElementsAre(Attempt{Service::QRZ, "p1:/logbook.db", 7}));

  waiting.clear();
  ExternalServices unlocked = locked;
  unlocked.qrz.api_key = unlocked.cloudlog.api_key = unlocked.lotw.key_password = "x";
  h.manager->SetConfig(unlocked);
  h.manager->ResumeRecorded();
  h.manager->ResumeRecorded();
  h.timers->Advance(seconds(0));
  // `sent` was not emptied, so the first three names are from before the unlock and only "qrz" is
  // new. Cloudlog had no record and is not made up for.
  EXPECT_THAT(h.services(h.sent), ElementsAre("clublog", "hrdlog", "eqsl", "qrz")) << "once, after the unlock";
  EXPECT_THAT(h.marked, Contains("qrz 7 42"));
  EXPECT_THAT(AttemptJournal(path).Of("p1:/logbook.db"), IsEmpty());
}

// A contact is recorded as it is logged: uploads still waiting for their
// delay when the program ends are made at the next start.
TEST(ManagerJournal, UploadsWaitingForTheirDelayAreRecordedWhenTheContactIsLogged) {
  karvex::testing::TempDir tmp;
  const std::string path = (tmp / "uploads-in-flight.json").string();
  ExternalServices e;
  e.qrz = Harness::armed(Service::QRZ, "delayed");
  e.clublog = Harness::armed(Service::Clublog, "delayed");
  e.cloudlog = Harness::armed(Service::Cloudlog, "delayed");
  {
    Harness h;
    h.journal(path);
    h.manager->SetConfig(e);
    h.manager->OnQSOLogged(7);
    h.manager->OnQSOLogged(8);
    EXPECT_THAT(h.sent, IsEmpty()) << "still waiting for their delay";
    // Records are kept contact by contact and, within a contact, in service order. The next start
    // sends them in the same order.
    EXPECT_THAT(AttemptJournal(path).Of("p1:/logbook.db"),
                ElementsAre(Attempt{Service::QRZ, "p1:/logbook.db", 7}, Attempt{Service::Clublog, "p1:/logbook.db", 7},
                            Attempt{Service::QRZ, "p1:/logbook.db", 8}, Attempt{Service::Clublog, "p1:/logbook.db", 8}))
        << "on disk before the delay, cloudlog not recorded";
  }
  Harness next;
  next.journal(path);
  next.manager->SetConfig(e);
  next.manager->ResumeRecorded();
  // Resumed uploads go out at once even though both services are set to "delayed".
  next.timers->Advance(seconds(0));
  EXPECT_THAT(next.marked, ElementsAre("qrz 7 42", "clublog 7 42", "qrz 8 42", "clublog 8 42"));
  EXPECT_THAT(AttemptJournal(path).Of("p1:/logbook.db"), IsEmpty());
}

// The service took the contact but its mark could not be written: the
// record stays, so the next start sends it again and the duplicate answer
// marks it.
TEST(ManagerJournal, AContactTakenButNotMarkedStaysRecorded) {
  karvex::testing::TempDir tmp;
  const std::string path = (tmp / "uploads-in-flight.json").string();
  ExternalServices e;
  e.qrz = Harness::armed(Service::QRZ, "immediate");
  {
    Harness h;
    // Replaced before journal() is called, so the manager it builds gets the failing mark.
    h.d.MarkUploaded = [](const LogbookRef&, Service, std::int64_t, const std::string&) -> Status {
      return Fail("database is locked");
    };
    h.journal(path);
    h.manager->SetConfig(e);
    h.manager->OnQSOLogged(7);
    h.timers->Advance(seconds(60));
    EXPECT_THAT(h.services(h.sent), ElementsAre("qrz")) << "taken: not sent again in this run";
  }
  EXPECT_THAT(AttemptJournal(path).Of("p1:/logbook.db"), ElementsAre(Attempt{Service::QRZ, "p1:/logbook.db", 7}));
  Harness next;
  next.journal(path);
  next.manager->SetConfig(e);
  next.script[Service::QRZ] = {UploadReply{true, "", "already in logbook"}};
  next.manager->ResumeRecorded();
  next.timers->Advance(seconds(0));
  // The duplicate answer carries no log id, hence the trailing space. This time the mark succeeds,
  // and the record is cleared.
  EXPECT_THAT(next.marked, ElementsAre("qrz 7 "));
  EXPECT_THAT(AttemptJournal(path).Of("p1:/logbook.db"), IsEmpty());
}

// The real pool: an attempt runs on a worker and a retry waits on a timer.
TEST(ManagerPool, RetriesOnRealTimers) {
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  Deps d;
  d.BuildADIF = [](const LogbookRef&, std::int64_t, const std::string&) { return std::optional<std::string>("<EOR>\n"); };
  d.Uploads[static_cast<std::size_t>(Service::QRZ)] = [&](const UploadCall& c) -> Result<UploadReply> {
    EXPECT_EQ(c.client.timeout, seconds(20));
    std::lock_guard lock(mu);
    ++calls;
    cv.notify_all();
    // Only the first call fails, so a second call can come only from the retry.
    if (calls == 1) return Fail("timeout");
    return UploadReply{true, "", ""};
  };
  auto m = NewManager(std::move(d));
  ExternalServices e;
  e.qrz = Harness::armed(Service::QRZ, "immediate");
  m->SetConfig(e);
  m->OnQSOLogged(1);
  // Declared after the manager, so it is released before the manager is destroyed and a worker
  // waiting for the mutex can still finish.
  std::unique_lock lock(mu);
  // Ten seconds leave ample room for the one-second gap before the retry.
  EXPECT_TRUE(cv.wait_for(lock, seconds(10), [&] { return calls == 2; }));
}

// The real pool: a request holds its thread, so six services armed at once
// start six uploads together, each still under way when the last one starts;
// none waits for another's answer.
TEST(ManagerPool, SlowUploadsRunSideBySide) {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  std::vector<int> sawStarted;
  Deps d;
  d.BuildADIF = [](const LogbookRef&, std::int64_t, const std::string&) { return std::optional<std::string>("<EOR>\n"); };
  for (Service s : kServices) {
    d.Uploads[static_cast<std::size_t>(s)] = [&](const UploadCall&) -> Result<UploadReply> {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      // A service slow to answer: it answers once all six are under way, or
      // after its time-out.
      cv.wait_for(lock, seconds(3), [&] { return started == 6; });
      // Notes how many uploads had started when this one answers. Side by side, each notes 6; one
      // after another, the first would time out after three seconds and note 1.
      sawStarted.push_back(started);
      cv.notify_all();
      return UploadReply{true, "", ""};
    };
  }
  auto m = NewManager(std::move(d));
  ExternalServices e;
  for (Service s : kServices) e.Entry(s) = Harness::armed(s, "immediate");
  m->SetConfig(e);
  m->OnQSOLogged(1);
  std::unique_lock lock(mu);
  // Even six uploads in turn, each waiting its full three seconds, need about 18. The 30-second
  // limit therefore lets a serial run reach the check below, which shows the counts.
  ASSERT_TRUE(cv.wait_for(lock, seconds(30), [&] { return sawStarted.size() == 6; }));
  EXPECT_THAT(sawStarted, ::testing::Each(6)) << "every upload was under way while the others started";
}

}  // namespace
}  // namespace karvex::extsvc
