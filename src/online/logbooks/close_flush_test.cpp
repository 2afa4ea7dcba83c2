/*
 * Runs the manager's close-time flush against CloseHarness, whose hooks play the logbook and the
 * upload services and write down what they were asked. A test fills waiting, adjusts d and cfg,
 * then calls manager() and FlushOnClose() and compares the recorded calls, marks, errors and log
 * lines. Some tests swap the scripted upload functions for the real ones and put an HTTP stub
 * behind them. The settings in d and cfg have to be in place before manager() is called, while
 * waiting, gone and replies are looked up when a hook runs.
 */
#include "online/logbooks/close_flush.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "online/logbooks/test_timers.h"
#include "online/logbooks/uploads.h"
#include "testsupport/http_stub.h"

namespace karvex::extsvc {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// keyed: an entry with only a key and automatic upload in a mode.
ServiceConfig keyed(std::string mode) {
  ServiceConfig c;
  c.api_key = "k";
  c.auto_upload = true;
  c.upload_mode = std::move(mode);
  return c;
}

// A logbook of contacts waiting per service, scripted upload functions, and
// a record of every call, mark and report.
struct CloseHarness {
  // Guards sent, marked, errors, log and replies, which the hooks change; the tests read them
  // without it once the flush has returned.
  std::mutex mu;
  std::map<Service, std::vector<std::int64_t>> waiting;
  std::set<std::int64_t> gone;             // deleted since they were listed
  std::vector<std::string> sent;           // "qrz <record>" per call
  std::vector<std::string> marked;         // "lotw 7"
  std::vector<std::string> errors;         // "lotw 0: text"
  std::vector<std::string> log;
  std::map<Service, std::vector<Result<UploadReply>>> replies;  // in turn; none left: stored
  Deps d;
  ExternalServices cfg;

  // The hooks capture this, so the harness must stay in place and outlive the managers made from
  // it. LoTW starts out armed and in close mode; a test that wants it out of the way turns
  // auto_upload off.
  CloseHarness() {
    d.Pool = std::make_shared<ManualTimers>();
    d.BuildADIF = [this](const LogbookRef&, std::int64_t id, const std::string&) -> std::optional<std::string> {
      if (gone.contains(id)) return std::nullopt;
      // The tag carries the number of digits in the id: contact 13 becomes "<APP_ID:2>13 <EOR>"
      // and a newline.
      return "<APP_ID:" + std::to_string(std::to_string(id).size()) + ">" + std::to_string(id) + " <EOR>\n";
    };
    d.ShouldUpload = [this](const LogbookRef&, Service, std::int64_t id) { return !gone.contains(id); };
    d.MarkUploaded = [this](const LogbookRef&, Service s, std::int64_t id, const std::string&) -> Status {
      std::lock_guard lock(mu);
      marked.push_back(fmt::format("{} {}", ServiceName(s), id));
      return {};
    };
    d.NotifyError = [this](Service s, std::int64_t id, const std::string& e) {
      std::lock_guard lock(mu);
      errors.push_back(fmt::format("{} {}: {}", ServiceName(s), id, e));
    };
    d.CloseUploadIDs = [this](const LogbookRef&, Service s) { return waiting[s]; };
    d.Log = [this](const std::string& line) {
      std::lock_guard lock(mu);
      log.push_back(line);
    };
    for (Service s : kServices) {
      d.Uploads[static_cast<std::size_t>(s)] = [this, s](const UploadCall& c) -> Result<UploadReply> {
        std::lock_guard lock(mu);
        sent.push_back(fmt::format("{} {}", ServiceName(s), c.record));
        auto& queue = replies[s];
        // Scripted replies are used up in call order, and a call after the last one counts as
        // stored, so a test lists replies only as far as the last one that matters to it.
        if (queue.empty()) return UploadReply{true, "", "uploaded"};
        auto r = queue.front();
        queue.erase(queue.begin());
        return r;
      };
    }
    cfg.lotw.tqsl_path = "/usr/bin/tqsl";
    cfg.lotw.station_location = "Home";
    cfg.lotw.upload_flags = {"N", "R"};
    cfg.lotw.auto_upload = true;
    cfg.lotw.upload_mode = "on_close";
  }

  // Builds a new manager from d and cfg as they stand now, so a test that changes them calls this
  // again.
  std::unique_ptr<Manager> manager() {
    auto m = NewManager(d);
    m->SetConfig(cfg);
    return m;
  }
  // Gives count consecutive ids: ids(10001, 10000) runs from 10001 to 20000.
  std::vector<std::int64_t> ids(std::int64_t from, std::int64_t count) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = 0; i < count; ++i) out.push_back(from + i);
    return out;
  }
  // The text expected in sent for one LoTW batch. Each record already ends in a newline and the
  // joiner puts another between two records, so a blank line separates them, with none after the
  // last.
  static std::string records(std::vector<std::int64_t> ids) {
    std::string out = "lotw ";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) out += "\n";
      out += "<APP_ID:" + std::to_string(std::to_string(ids[i]).size()) + ">" + std::to_string(ids[i]) + " <EOR>\n";
    }
    return out;
  }
};

// Each service is left out for a different reason: LoTW has automatic upload off, QRZ is in
// another mode and eQSL lacks its login. The count and the flush must agree on that, though all
// three have contacts waiting.
TEST(CloseUploads, OnlyArmedServicesInCloseModeTakePart) {
  CloseHarness h;
  h.waiting[Service::LoTW] = {1, 2};
  h.waiting[Service::QRZ] = {3};
  h.waiting[Service::EQSL] = {4};
  h.cfg.qrz = keyed("immediate");  // served after logging
  h.cfg.eqsl = keyed("on_close");   // no user name or password: not armed
  h.cfg.lotw.auto_upload = false;
  auto m = h.manager();
  EXPECT_EQ(m->CloseUploadCount(), 0);
  EXPECT_EQ(m->FlushOnClose(), 0);
  EXPECT_THAT(h.sent, IsEmpty());

  // A service without an upload function is left out like one not armed.
  h.cfg.lotw.auto_upload = true;
  h.d.Uploads[static_cast<std::size_t>(Service::LoTW)] = nullptr;
  EXPECT_EQ(h.manager()->CloseUploadCount(), 0);

  // Without the hook that lists waiting contacts there is nothing to count or send, even with LoTW
  // armed.
  CloseHarness none;
  none.d.CloseUploadIDs = nullptr;
  none.waiting[Service::LoTW] = {1};
  EXPECT_EQ(none.manager()->CloseUploadCount(), 0);
  EXPECT_EQ(none.manager()->FlushOnClose(), 0);
  EXPECT_THAT(none.sent, IsEmpty());
}

// The count is taken while all five contacts exist, so it says 5. Contact 13 disappears before the
// flush, which asks about each contact again and stores the other 4.
TEST(CloseUploads, LoTWGoesAsOneBatchOfTheContactsStillThere) {
  CloseHarness h;
  h.waiting[Service::LoTW] = {11, 12, 13, 14, 15};
  auto m = h.manager();
  EXPECT_EQ(m->CloseUploadCount(), 5);
  h.gone = {13};
  EXPECT_EQ(m->FlushOnClose(), 4);
  EXPECT_THAT(h.sent, ElementsAre(CloseHarness::records({11, 12, 14, 15})));
  EXPECT_THAT(h.marked, ElementsAre("lotw 11", "lotw 12", "lotw 14", "lotw 15"));
  EXPECT_THAT(h.errors, IsEmpty());
  EXPECT_THAT(h.log, Contains("extsvc: lotw batch upload OK (4 QSOs)"));

  // Nothing left to send: no batch at all.
  CloseHarness empty;
  empty.waiting[Service::LoTW] = {21};
  empty.gone = {21};
  EXPECT_EQ(empty.manager()->FlushOnClose(), 0);
  EXPECT_THAT(empty.sent, IsEmpty());
  // With its only contact gone the record list is empty, so the batch loop does not run and logs
  // neither a success nor a failure.
  EXPECT_THAT(empty.log, ::testing::Not(Contains(::testing::HasSubstr("batch"))));
}

// The three cases take the three branches of the failure text in uploadBatch: the error of a
// failed call, the message of a reply that is not ok, and the fixed text when that message is
// empty.
TEST(CloseUploads, ARefusedBatchIsReportedOnceAndMarksNothing) {
  struct Case {
    std::string name;
    Result<UploadReply> reply;
    std::string failure;
  } cases[] = {
      {"error", Fail("lotw: tqsl failed (code 2): rejected"), "lotw: tqsl failed (code 2): rejected"},
      {"not taken", UploadReply{false, "", "over quota"}, "over quota"},
      {"not taken, no reason", UploadReply{false, "", ""}, "upload rejected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseHarness h;
    h.waiting[Service::LoTW] = {1, 2, 3};
    h.replies[Service::LoTW] = {c.reply};
    EXPECT_EQ(h.manager()->FlushOnClose(), 0);
    EXPECT_EQ(h.sent.size(), 1u);
    EXPECT_THAT(h.marked, IsEmpty());
    EXPECT_THAT(h.errors, ElementsAre("lotw 0: " + c.failure));
    EXPECT_THAT(h.log, Contains("extsvc: lotw batch upload (3 QSOs) failed: " + c.failure));
  }
}

// Left-out positions start at 0 within the batch, so {1, 3} of the contacts 1, 2, 3, 4 means
// contacts 2 and 4. Contacts 1 and 3 are marked, and the log line names the ids rather than the
// positions.
TEST(CloseUploads, ContactsTheSignerLeftOutStayUnmarked) {
  CloseHarness h;
  h.waiting[Service::LoTW] = {1, 2, 3, 4};
  UploadReply partial{true, "", "uploaded to LoTW"};
  partial.left_out = {1, 3};
  h.replies[Service::LoTW] = {partial};
  EXPECT_EQ(h.manager()->FlushOnClose(), 2);
  EXPECT_THAT(h.marked, ElementsAre("lotw 1", "lotw 3"));
  EXPECT_THAT(h.log, Contains("extsvc: lotw batch: TQSL left out 2 QSO(s), not marked: 2, 4"));
  EXPECT_THAT(h.errors, IsEmpty());
}

// With a limit of 10000, the 25001 contacts make batches of 10000, 10000 and 5001. The second
// reply is a failure and the third call finds no scripted reply, which counts as stored, so the
// result is 10000 + 0 + 5001 = 15001.
TEST(CloseUploads, ALargeBacklogGoesInRunsThatStandOnTheirOwn) {
  CloseHarness h;
  h.waiting[Service::LoTW] = h.ids(1, 25001);
  h.replies[Service::LoTW] = {UploadReply{true, "", ""}, Fail("lotw: tqsl failed (code -1): tqsl exit code -1")};
  EXPECT_EQ(h.manager()->FlushOnClose(), 15001);
  ASSERT_EQ(h.sent.size(), 3u);
  EXPECT_EQ(h.sent[0], CloseHarness::records(h.ids(1, 10000)));
  EXPECT_EQ(h.sent[1], CloseHarness::records(h.ids(10001, 10000)));
  EXPECT_EQ(h.sent[2], CloseHarness::records(h.ids(20001, 5001)));
  EXPECT_EQ(h.marked.size(), 15001u);
  EXPECT_EQ(h.marked.front(), "lotw 1");
  // The first batch fills marks 0 to 9999 and the refused one adds none, so mark 10000 is the
  // first contact of the third batch.
  EXPECT_EQ(h.marked[10000], "lotw 20001");
  EXPECT_THAT(h.errors, ElementsAre("lotw 0: lotw: tqsl failed (code -1): tqsl exit code -1"));
  EXPECT_THAT(h.log, Contains("extsvc: lotw batch upload OK (10000 QSOs)"));
  EXPECT_THAT(h.log, Contains("extsvc: lotw batch upload (10000 QSOs) failed: lotw: tqsl failed (code -1): tqsl exit code -1"));
  EXPECT_THAT(h.log, Contains("extsvc: lotw batch upload OK (5001 QSOs)"));
}

// Three QRZ contacts and one for LoTW give a count of 4. The second QRZ reply is a failure, so
// contact 8 is reported under its own id, while 9 and the LoTW batch still go: 3 are stored.
TEST(CloseUploads, OtherServicesGoOneByOneWithoutRetries) {
  CloseHarness h;
  h.cfg.qrz = keyed("on_close");
  h.cfg.cloudlog = keyed("on_close");
  h.cfg.cloudlog.url = "https://log.example";
  h.cfg.cloudlog.station_id = "1";
  h.waiting[Service::QRZ] = {7, 8, 9};
  h.waiting[Service::LoTW] = {1};
  h.replies[Service::QRZ] = {UploadReply{true, "", ""}, Fail("qrz: http 500")};
  auto m = h.manager();
  EXPECT_EQ(m->CloseUploadCount(), 4);
  EXPECT_EQ(m->FlushOnClose(), 3);
  // qrz before lotw, each contact once; cloudlog has nothing waiting.
  ASSERT_EQ(h.sent.size(), 4u);
  EXPECT_THAT(h.sent[0], ::testing::StartsWith("qrz <APP_ID:1>7"));
  EXPECT_THAT(h.sent[1], ::testing::StartsWith("qrz <APP_ID:1>8"));
  EXPECT_THAT(h.sent[2], ::testing::StartsWith("qrz <APP_ID:1>9"));
  EXPECT_THAT(h.sent[3], ::testing::StartsWith("lotw "));
  EXPECT_THAT(h.marked, ElementsAre("qrz 7", "qrz 9", "lotw 1"));
  EXPECT_THAT(h.errors, ElementsAre("qrz 8: qrz: http 500"));
  EXPECT_THAT(h.log, ::testing::Not(Contains(::testing::HasSubstr("will retry"))));
}

// Uses the real upload functions against a local stub, so that the requests and the reuse of the
// connection can be seen.
TEST(CloseUploads, QRZContactsGoToTheServiceOneByOneAndAFailureIsNotRetried) {
  karvex::testing::HttpStub qrz(karvex::testing::HttpStub::Scheme::Https);
  std::atomic<int> answered{0};
  qrz.Respond("/api", [&](const karvex::testing::StubRequest&) {
    // The answers depend on the number of the request: the first and fourth are accepted with log
    // ids 101 and 104, the second is an HTTP error and the third a refusal inside a 200 reply. A
    // repeated request would shift these numbers and show up in the marks.
    switch (++answered) {
      case 2: return karvex::testing::StubAnswer::Status(500, "down");
      case 3: return karvex::testing::StubAnswer::Ok("RESULT=FAIL&REASON=invalid+qso");
      default: return karvex::testing::StubAnswer::Ok(fmt::format("RESULT=OK&LOGID={}&COUNT=1", 100 + answered));
    }
  });
  CloseHarness h;
  // The stub speaks https, so the client needs its CA file as well as its address.
  h.d.Client.caFile = qrz.CaFile();
  h.d.Client.endpoints.qrz = qrz.Url("");
  // Replaces the harness's scripted table, so sent and replies play no part in this test.
  h.d.Uploads = UploadFunctions();
  h.cfg.qrz = keyed("on_close");
  h.cfg.lotw.auto_upload = false;
  h.waiting[Service::QRZ] = {7, 8, 9, 10};
  std::vector<std::string> marks;
  // Takes the place of the harness's hook, which drops the log id, because the id shows which
  // answer belongs to which contact.
  h.d.MarkUploaded = [&](const LogbookRef&, Service s, std::int64_t id, const std::string& logID) -> Status {
    marks.push_back(fmt::format("{} {} {}", ServiceName(s), id, logID));
    return {};
  };
  EXPECT_EQ(h.manager()->FlushOnClose(), 2);
  auto reqs = qrz.Requests();
  ASSERT_EQ(reqs.size(), 4u) << "one request per contact, none again";
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].Field("ACTION"), "INSERT");
    EXPECT_EQ(reqs[i].connection, 1) << "each upload reuses the connection of the one before";
    // Contacts 7, 8 and 9 have one digit and contact 10 has two, hence the tag length that changes
    // at i = 3.
    EXPECT_EQ(reqs[i].Field("ADIF"), fmt::format("<APP_ID:{}>{} <EOR>\n", i < 3 ? 1 : 2, 7 + i));
  }
  EXPECT_THAT(marks, ElementsAre("qrz 7 101", "qrz 10 104"));
  ASSERT_EQ(h.errors.size(), 2u);
  EXPECT_THAT(h.errors[0], ::testing::StartsWith("qrz 8: qrz: http 500"));
  EXPECT_THAT(h.errors[1], ::testing::StartsWith("qrz 9: "));
  EXPECT_THAT(h.log, ::testing::Not(Contains(::testing::HasSubstr("will retry"))));
}

// eQSL and HRDLog take one request per contact too: the close's run goes
// over the connection of its first request instead of a handshake each.
TEST(CloseUploads, EQSLAndHRDLogReuseOneConnectionForTheWholeRun) {
  struct Case {
    Service service;
    std::string path, answer;
  };
  for (const auto& c : std::vector<Case>{
           {Service::EQSL, "/qslcard/ImportADIF.cfm", "Result: 1 out of 1 records added"},
           {Service::HRDLog, "/NewEntry.aspx", "<insert>1"},
       }) {
    karvex::testing::HttpStub stub(karvex::testing::HttpStub::Scheme::Https);
    stub.Answer(c.path, karvex::testing::StubAnswer::Ok(c.answer));
    CloseHarness h;
    h.d.Client.caFile = stub.CaFile();
    // Both endpoints lead to the same stub, which is given an answer for the path of the case at
    // hand; the request paths are checked below.
    h.d.Client.endpoints.eqsl = stub.Url("");
    h.d.Client.endpoints.hrdlog = stub.Url("");
    h.d.Uploads = UploadFunctions();
    h.cfg.lotw.auto_upload = false;
    ServiceConfig& entry = h.cfg.Entry(c.service);
    // The assignment replaces the whole entry, so the login fields must be set after it. All four
    // are filled so that the same entry is armed for either service.
    entry = keyed("on_close");
    entry.username = entry.callsign = "W1AW";
    entry.password = entry.code = "secret";
    h.waiting[c.service] = {7, 8, 9};
    EXPECT_EQ(h.manager()->FlushOnClose(), 3) << ServiceName(c.service);
    auto reqs = stub.Requests();
    ASSERT_EQ(reqs.size(), 3u) << ServiceName(c.service);
    for (const auto& r : reqs) {
      EXPECT_EQ(r.path, c.path);
      EXPECT_EQ(r.connection, 1) << ServiceName(c.service) << ": each upload reuses the connection of the one before";
    }
  }
}

// The operator switches logbook while the close's uploads go: every contact
// is listed, read and marked in the logbook open as the close began.
TEST(CloseUploads, TheWholeFlushWorksOnTheLogbookOpenAsItBegan) {
  CloseHarness h;
  // Guards open and seen, and is separate from the harness's own mutex.
  std::mutex mu;
  std::string open = "p1||/home.db";
  std::vector<std::string> seen;
  auto note = [&](std::string what) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(what));
  };
  // After the switch this hook gives the second logbook, so a step that asked again during the
  // flush would show "p2" in seen.
  h.d.Logbook = [&] {
    std::lock_guard lock(mu);
    return LogbookRef{open, nullptr};
  };
  h.d.CloseUploadIDs = [&](const LogbookRef& l, Service s) {
    note(fmt::format("list {} {}", ServiceName(s), l.identity));
    return h.waiting[s];
  };
  h.d.BuildADIF = [&](const LogbookRef& l, std::int64_t id, const std::string&) -> std::optional<std::string> {
    note(fmt::format("read {} {}", id, l.identity));
    return std::string("<EOR>\n");
  };
  h.d.MarkUploaded = [&](const LogbookRef& l, Service s, std::int64_t id, const std::string&) -> Status {
    note(fmt::format("mark {} {} {}", ServiceName(s), id, l.identity));
    return {};
  };
  // Copied out before the table entry is replaced, because the replacement passes the call on to
  // it.
  const UploadFunction qrz = h.d.Uploads[static_cast<std::size_t>(Service::QRZ)];
  h.d.Uploads[static_cast<std::size_t>(Service::QRZ)] = [&](const UploadCall& c) {
    {
      std::lock_guard lock(mu);
      open = "p2||/portable.db";  // the switch comes while the first request is under way
    }
    return qrz(c);
  };
  h.cfg.qrz = keyed("on_close");
  h.waiting[Service::QRZ] = {7, 8};
  h.waiting[Service::LoTW] = {9};
  EXPECT_EQ(h.manager()->FlushOnClose(), 3);
  // The switch happens during the upload of contact 7, yet its mark, contact 8 and even the later
  // listing for LoTW still name the first logbook.
  EXPECT_THAT(seen, ElementsAre("list qrz p1||/home.db", "read 7 p1||/home.db", "mark qrz 7 p1||/home.db",
                                "read 8 p1||/home.db", "mark qrz 8 p1||/home.db", "list lotw p1||/home.db",
                                "read 9 p1||/home.db", "mark lotw 9 p1||/home.db"));
}

}  // namespace
}  // namespace karvex::extsvc
