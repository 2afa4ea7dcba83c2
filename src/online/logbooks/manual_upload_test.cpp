// Manual uploads over a real settings database and a SQLite logbook, with a
// loopback stub in the online logbooks' place, real TQSL for LoTW, and a
// recorder of the page events and the application log.
#include "online/logbooks/manual_upload.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "online/logbooks/service.h"
#include "online/logbooks/stores_testing.h"
#include "online/logbooks/page_events_testing.h"
#include "online/logbooks/tqsl_fixture.h"
#include "logbook/qso/testdata.h"
#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::extsvc {
namespace {

using Json = nlohmann::json;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using karvex::testing::StubRequest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kAppKey = "0123456789abcdef0123456789abcdef01234567";

// The day is taken in UTC, as system_clock counts it, and written as YYYYMMDD, so that 1 May 2024
// gives "20240501". The tests compare it with the stored upload dates after the run, so a run that
// crosses midnight UTC would not match.
std::string today() {
  auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  std::chrono::year_month_day ymd(day);
  return fmt::format("{:04d}{:02d}{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// Counts the end-of-record tags in an ADIF document. Each search starts one character past the
// last hit, otherwise the same tag would be found for ever. The match is exact, so a tag in lower
// case would not count.
std::size_t countRecords(const std::string& doc) {
  std::size_t n = 0;
  for (auto at = doc.find("<EOR>"); at != std::string::npos; at = doc.find("<EOR>", at + 1)) ++n;
  return n;
}

// A station with its logbook and accounts; the runs it starts wait in a
// queue until the test lets them go.
struct Desk : testing::StationStores, testing::PageEvents {
  // When false, the service is handed a null logbook, which is how a test plays a closed database.
  // The repo itself stays open, so the test can still read it.
  bool open = true;
  HttpStub stub{HttpStub::Scheme::Https};
  // Guards logLines while the service writes to it. The tests read the lines without the lock,
  // which holds only because they do so after the run has returned.
  std::mutex mu;
  std::vector<std::string> logLines;
  std::vector<std::function<void()>> queued;
  // Declared after the stub, the log lines and the queue that its callbacks use, so it is
  // destroyed before them. Keep that order when adding members.
  std::unique_ptr<AppService> svc;
  bridge::OperationTable table;

  // The callbacks hold `this`. That stays valid because the mutex member makes a Desk impossible
  // to copy or move. The accounts are saved last, through the service itself, so the service has
  // to exist first.
  Desk() {
    store->SetProfile(3);
    ClientOptions o;
    o.caFile = stub.CaFile();
    o.endpoints.qrz = o.endpoints.clublog = o.endpoints.eqsl = o.endpoints.hrdlog = stub.Url("");
    o.clublogAppKey = std::string(kAppKey);
    AppService::Deps d{
        .settings = [this] { return store; },
        .logbook = [this] { return open ? repo : nullptr; },
        .scope = [] { return std::string("p3."); },
        .profileCallsign = []() -> Result<std::string> { return std::string("F4ABC"); },
        .logbookInUse = [this] { return LogbookRef{"p3:logbook.db", open ? repo : nullptr}; },
        .emit = [this](const std::string& name, const Json& payload) { record(name, payload); },
        .log = [this](const std::string& line) {
          std::lock_guard lock(mu);
          logLines.push_back(line);
        },
        .tqslPaths = {},
        .spawn = [this](std::function<void()> work) { queued.push_back(std::move(work)); },
        .client = o,
    };
    svc = std::make_unique<AppService>(std::move(d));
    svc->RegisterOperations(table);
    ExternalServices e;
    e.qrz.api_key = "qrz-key";
    e.clublog.email = "op@example.org";
    e.clublog.password = "club pw";
    e.clublog.callsign = "F4ABC";
    e.hrdlog.callsign = "F4ABC";
    e.hrdlog.code = "hrd-code";
    e.eqsl.username = "F4ABC";
    e.eqsl.password = "eqsl pw";
    e.lotw.tqsl_path = testing::kTQSLProgram;
    e.lotw.station_location = "Home";
    // An EXPECT and not an ASSERT, since GoogleTest's fatal assertions cannot be used in a
    // constructor. A failed save is reported, and the test goes on.
    EXPECT_TRUE(svc->Save(e));
  }

  // logMany logs n contacts one minute apart, DL<n> calling.
  std::vector<std::int64_t> logMany(int n, const std::function<void(qso::QSO&)>& fill = {}) {
    std::vector<qso::QSO> batch;
    for (int i = 0; i < n; ++i) {
      qso::QSO q;
      q.callsign = fmt::format("DL{}AB", i);
      // Distinct times give the newest-first lists one definite order: ids[0] is the oldest
      // contact, the last id the newest.
      q.qso_date = qso::testdata::At(2024, 5, 1, 12, 0) + std::chrono::minutes(i);
      q.band = "20m";
      q.mode = "SSB";
      // Runs after the defaults are set, so a test can override them as well as add fields.
      if (fill) fill(q);
      batch.push_back(q);
    }
    std::vector<std::int64_t> ids;
    for (const auto& q : batch) ids.push_back(repo->Add(q).value());
    return ids;
  }
  // upload starts a run through the page operation and lets it go.
  void upload(const std::string& service, const std::vector<std::int64_t>& ids) {
    // The operation only queues the run; runQueued then does the work on the test's own thread, so
    // results can be checked as soon as upload returns. A failed ASSERT here leaves this helper,
    // not the test that called it.
    auto r = table.Call("UploadQSOsManual", Json::array({service, ids}));
    ASSERT_TRUE(r) << r.error();
    runQueued();
  }
  // The queue is emptied before anything runs, so work that queues more work does not disturb the
  // loop; the new work waits for the next call. The clear is needed because a moved-from vector
  // has no guaranteed content.
  void runQueued() {
    auto work = std::move(queued);
    queued.clear();
    for (auto& w : work) w();
  }
  qso::QSO get(std::int64_t id) { return repo->GetByID(id).value(); }
};

// ---- Candidates and starting a run.

TEST(ManualUpload, FindListsByStatusNewestFirstAndRefusesOtherServices) {
  Desk d;
  auto ids = d.logMany(5);
  // ids[2] is left out on purpose: its status stays as it was logged, beside ids[4], whose status
  // is set to "" explicitly.
  for (auto [at, status] : {std::pair{0, "R"}, {1, "Y"}, {3, "R"}, {4, ""}}) {
    auto q = d.get(ids[at]);
    q.lotw_sent = status;
    ASSERT_TRUE(d.repo->Update(q));
  }
  auto listed = [&](const std::string& service, const std::string& status) {
    auto r = d.table.Call("FindQSOsForUpload", Json::array({service, status}));
    std::vector<std::int64_t> out;
    // This lambda returns a value, so it cannot ASSERT. A refused call becomes {-1}, an id no
    // contact has, and so cannot pass for an empty list.
    if (!r) return std::vector<std::int64_t>{-1};
    for (const auto& q : *r) out.push_back(q["id"].get<std::int64_t>());
    return out;
  };
  // The status is matched without regard to case or surrounding blanks: " r " finds the contacts
  // stored as "R".
  EXPECT_THAT(listed("lotw", " r "), ElementsAre(ids[3], ids[0]));
  EXPECT_THAT(listed("lotw", ""), ElementsAre(ids[4], ids[2]));  // unset and empty alike
  EXPECT_THAT(listed("lotw", "y"), ElementsAre(ids[1]));
  // Each service has its own status field. Only the LoTW one was set above, so for QRZ all five
  // contacts still count as having none.
  EXPECT_THAT(listed("qrz", ""), ElementsAre(ids[4], ids[3], ids[2], ids[1], ids[0]));

  struct Case {
    std::string op, service, want;
  } refused[] = {
      {"FindQSOsForUpload", "cloudlog", "unknown service \"cloudlog\""},
      {"FindQSOsForUpload", "LoTW", "unknown service \"LoTW\""},
      {"UploadQSOsManual", "cloudlog", "unknown service \"cloudlog\""},
      {"UploadQSOsManual", "", "unknown service \"\""},
  };
  for (const auto& c : refused) {
    // The second argument takes the kind each operation expects, a status or a list of ids, so
    // that the service name is the only thing left to refuse. Names must match exactly: "LoTW" is
    // not "lotw".
    auto r = d.table.Call(c.op, Json::array({c.service, c.op == "FindQSOsForUpload" ? Json("R") : Json::array()}));
    ASSERT_FALSE(r) << c.op << " " << c.service;
    EXPECT_EQ(r.error(), c.want);
  }
  // Only the service is passed here, and the closed logbook is still what gets reported.
  d.open = false;
  for (const char* op : {"FindQSOsForUpload", "UploadQSOsManual"}) {
    auto r = d.table.Call(op, Json::array({"lotw"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "db not initialized");
  }
  // Covers all the refused uploads above: a refusal must come from the call itself and leave no
  // run behind.
  EXPECT_THAT(d.queued, IsEmpty());
}

// The paged form follows its cursor to the same list, in the same order;
// it refuses what the whole form refuses, and a limit that is no whole
// number.
TEST(ManualUpload, FindPagesFollowTheirCursorToTheWholeList) {
  Desk d;
  auto ids = d.logMany(5);
  std::vector<std::int64_t> walked;
  // The cursor is the date and id of the last place reached; an empty date with id 0 asks for the
  // first page. The braces make a JSON array here, because the elements are not key and value
  // pairs.
  Json after = {"", 0};
  std::size_t pages = 0;
  // The bound keeps a cursor that never ends from hanging the test. Five contacts at two a page
  // come as 2, 2 and 1; the third page has a null `next` and breaks the loop before the increment,
  // so `pages` ends at 2.
  for (; pages < 10; ++pages) {
    auto r = d.table.Call("FindQSOsForUploadPage", Json::array({"qrz", " ", after[0], after[1], 2}));
    ASSERT_TRUE(r) << r.error();
    for (const auto& q : (*r)["rows"]) walked.push_back(q["id"].get<std::int64_t>());
    if ((*r)["next"].is_null()) break;
    after = {(*r)["next"]["qso_date"], (*r)["next"]["id"]};
  }
  EXPECT_EQ(pages, 2u);
  EXPECT_THAT(walked, ElementsAre(ids[4], ids[3], ids[2], ids[1], ids[0]));

  auto refused = d.table.Call("FindQSOsForUploadPage", Json::array({"cloudlog", "R", "", 0, 2}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unknown service \"cloudlog\"");
  // The service is valid and the logbook open, so the limit of 2.5 is the only reason left to
  // refuse.
  auto fraction = d.table.Call("FindQSOsForUploadPage", Json::array({"qrz", "R", "", 0, 2.5}));
  ASSERT_FALSE(fraction);
  EXPECT_THAT(fraction.error(), HasSubstr("not a whole number"));
  d.open = false;
  auto closed = d.table.Call("FindQSOsForUploadPage", Json::array({"qrz", "R", "", 0, 2}));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "db not initialized");
}

TEST(ManualUpload, FindAnswersTheRecordsInTheirJSONForm) {
  Desk d;
  auto ids = d.logMany(2, [](qso::QSO& q) {
    q.name = "Jos\xe9";  // a byte that is not UTF-8, as an old import may leave
    q.comment = "line \"one\"\n\ttwo";
    q.extras = qso::Extras{{"APP_X", "1"}};
  });
  auto answer = d.table.Answer("FindQSOsForUpload", Json::array({"qrz", ""}));
  ASSERT_TRUE(answer) << answer.error();
  // The ordered form keeps keys in the order they were written. The comparison below is of text,
  // so key order, escapes and the treatment of the bad byte all count, not just equal values.
  nlohmann::ordered_json want = nlohmann::ordered_json::array();
  for (auto id : {ids[1], ids[0]}) want.push_back(d.get(id));
  EXPECT_EQ(std::move(*answer).Text(), bridge::EncodeJSON(want));
}

TEST(ManualUpload, ReturnsAtOnceAndRunsWithTheAccountsOfTheCall) {
  Desk d;
  d.stub.Answer("/api", StubAnswer::Ok("RESULT=OK&LOGID=77"));
  auto ids = d.logMany(1);
  // The call must only queue the run: no request has reached the stub until the queue is let go.
  ASSERT_TRUE(d.table.Call("UploadQSOsManual", Json::array({"qrz", ids})));
  EXPECT_TRUE(d.stub.Requests().empty());
  ASSERT_EQ(d.queued.size(), 1u);

  // The key is changed between the call and the run. The request must still carry the old one,
  // which shows that the accounts are copied when the operation is called and not when the run
  // starts.
  ExternalServices changed = d.svc->Load();
  changed.qrz.api_key = "another-key";
  ASSERT_TRUE(d.svc->Save(changed));
  d.runQueued();
  ASSERT_EQ(d.stub.Requests().size(), 1u);
  EXPECT_EQ(d.stub.Requests()[0].Field("KEY"), "qrz-key");
}

// ---- Club Log: documents of 100 records.

TEST(ManualUpload, ClublogSendsBatchesOfAHundredAndGoesOnAfterAFailedOne) {
  for (bool secondFails : {false, true}) {
    SCOPED_TRACE(secondFails);
    Desk d;
    std::atomic<int> seen = 0;
    d.stub.Respond("/putlogs.php", [&](const StubRequest&) {
      // The count is raised before secondFails is tested, so it advances in both turns of the
      // loop. The expected messages hold "Internal error" without its tags: the HTML is stripped
      // from the reported text.
      if (++seen == 2 && secondFails) return StubAnswer::Status(500, "<html><b>Internal error</b></html>");
      return StubAnswer::Ok("OK");
    });
    auto ids = d.logMany(250);
    std::vector<std::int64_t> given = ids;
    // An id without a contact counts in the total of the closing report, 251, but not in the 250
    // records announced and sent.
    given.push_back(ids.back() + 1000);  // no such contact
    d.upload("clublog", given);

    auto reqs = d.stub.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& r : reqs) {
      for (const auto& p : r.parts) {
        if (p.name == "file") sizes.push_back(countRecords(p.data));
      }
    }
    EXPECT_THAT(sizes, ElementsAre(100, 100, 50));
    EXPECT_EQ(d.lines().front(), "Club Log: uploading 250 QSO(s) in batches of 100\u2026");
    // With the second batch lost, 100 + 50 = 150 contacts are uploaded.
    const std::size_t uploaded = secondFails ? 150 : 250;
    if (secondFails) {
      // The running figure counts the records gone through, failed ones included: it ends at
      // 250/250 here, while the closing report says 150.
      EXPECT_THAT(d.linesFrom("Club Log: "),
                  ElementsAre(StartsWith("Club Log: uploading"), "Club Log: 100/250 uploaded",
                              "Club Log: batch of 100 FAILED: clublog: batch upload failed: HTTP 500 \u2014 "
                              "Internal error",
                              "Club Log: 250/250 uploaded"));
      // The second batch starts at index 100, hence DL100AB first. The application log names each
      // lost contact with its id; only the start of that long list is compared.
      std::string want = "extsvc: Club Log batch FAILED (clublog: batch upload failed: HTTP 500 \u2014 Internal error) "
                         "\u2014 QSOs: DL100AB#" + std::to_string(ids[100]) + ", DL101AB#" + std::to_string(ids[101]);
      EXPECT_THAT(d.logLines, Contains(StartsWith(want)));
    } else {
      EXPECT_THAT(d.linesFrom("Club Log: "),
                  ElementsAre(StartsWith("Club Log: uploading"), "Club Log: 100/250 uploaded",
                              "Club Log: 200/250 uploaded", "Club Log: 250/250 uploaded"));
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      bool inFailed = secondFails && i >= 100 && i < 200;
      auto q = d.get(ids[i]);
      ASSERT_EQ(q.clublog_qso_upload_status, inFailed ? "" : "Y") << i;
      ASSERT_EQ(q.clublog_qso_upload_date, inFailed ? "" : today()) << i;
    }
    EXPECT_THAT(d.payloads("qslmgr:done"), ElementsAre(Json{{"uploaded", uploaded}, {"total", 251}}));
    EXPECT_THAT(d.payloads("toast"), ElementsAre(fmt::format("Club Log: {}/251 QSO uploaded", uploaded)));
    // Club Log contacts are marked without an event for each one, unlike the QRZ and LoTW runs
    // below.
    EXPECT_THAT(d.payloads("extsvc:uploaded"), IsEmpty());
    // Every batch went over the run's one connection.
    EXPECT_EQ(reqs.back().connection, 1);
  }
}

// ---- HRDLog: one request per contact, marks in groups of 200.

TEST(ManualUpload, HRDLogMarksInGroupsAndReportsEveryFifty) {
  Desk d;
  std::atomic<int> seen = 0;
  std::mutex mu;
  std::map<int, std::size_t> markedBefore;  // request number -> contacts marked when it came
  d.stub.Respond("/NewEntry.aspx", [&](const StubRequest&) {
    int n = ++seen;
    // Requests 201 and 401 are the first after a full group, and 450 is the last of the run. The
    // exact counts 200 and 400 show that a group is marked before the next request goes out; the
    // last 50 are marked only after request 450.
    if (n == 201 || n == 401 || n == 450) {
      std::lock_guard lock(mu);
      markedBefore[n] = d.repo->ListForUploadFull("hrdlog_qso_upload_status", "Y").value().size();
    }
    return StubAnswer::Ok("<insert>1");
  });
  auto ids = d.logMany(450);
  d.upload("hrdlog", ids);

  EXPECT_EQ(d.stub.Requests().size(), 450u);
  EXPECT_EQ(markedBefore, (std::map<int, std::size_t>{{201, 200}, {401, 400}, {450, 400}}));
  std::vector<std::string> want{"HRDLog: uploading 450 QSO(s) (one request each)\u2026"};
  for (int n = 50; n <= 450; n += 50) want.push_back(fmt::format("HRDLog: {}/450 uploaded", n));
  EXPECT_THAT(d.lines(), ElementsAreArray(want));
  EXPECT_EQ(d.repo->ListForUploadFull("hrdlog_qso_upload_status", "Y").value().size(), 450u);
  EXPECT_EQ(d.get(ids[449]).hrdlog_qso_upload_date, today());
  EXPECT_THAT(d.payloads("qslmgr:done"), ElementsAre(Json{{"uploaded", 450}, {"total", 450}}));
  EXPECT_EQ(d.stub.Requests().back().connection, 1);
}

TEST(ManualUpload, HRDLogFailureIsReportedAndLeftUnmarked) {
  Desk d;
  std::atomic<int> seen = 0;
  d.stub.Respond("/NewEntry.aspx", [&](const StubRequest&) {
    // The 60th request carries ids[59], which is DL59AB.
    return ++seen == 60 ? StubAnswer::Status(500, "down") : StubAnswer::Ok("<insert>1");
  });
  auto ids = d.logMany(120);
  d.upload("hrdlog", ids);

  // A line comes after 50, 100 and 120 contacts gone through, but the figure counts only those
  // accepted: 99 and 119 after the one failure. Club Log's running figure differs in this.
  EXPECT_THAT(d.linesFrom("HRDLog: "), ElementsAre(StartsWith("HRDLog: uploading 120"), "HRDLog: 50/120 uploaded",
                                                  "HRDLog: 99/120 uploaded", "HRDLog: 119/120 uploaded"));
  EXPECT_THAT(d.lines(), Contains("DL59AB \u2014 FAILED: hrdlog: http 500: down"));
  EXPECT_EQ(d.get(ids[59]).hrdlog_qso_upload_status, "");
  EXPECT_EQ(d.repo->ListForUploadFull("hrdlog_qso_upload_status", "Y").value().size(), 119u);
  EXPECT_THAT(d.payloads("toast"), ElementsAre("HRDLog: 119/120 QSO uploaded"));
}

// ---- QRZ and eQSL: one request per contact, marked one by one.

TEST(ManualUpload, QRZStoresTheLogIDAndLeavesAFailureAsItWas) {
  Desk d;
  std::atomic<int> seen = 0;
  d.stub.Respond("/api", [&](const StubRequest&) {
    return ++seen == 2 ? StubAnswer::Status(500, "busy") : StubAnswer::Ok("RESULT=OK&LOGID=9001");
  });
  // Starting from "N" rather than empty shows that a failed contact keeps its old status and is
  // not reset.
  auto ids = d.logMany(2, [](qso::QSO& q) { q.qrzcom_qso_upload_status = "N"; });
  d.upload("qrz", ids);

  EXPECT_THAT(d.lines(), ElementsAre("DL0AB \u2014 OK", "DL1AB \u2014 FAILED: qrz: http 500: busy"));
  auto ok = d.get(ids[0]);
  EXPECT_EQ(ok.qrzcom_qso_upload_status, "Y");
  EXPECT_EQ(ok.extras.value_or(qso::Extras{})["APP_KARVEX_QRZ_LOGID"], "9001");
  EXPECT_EQ(d.get(ids[1]).qrzcom_qso_upload_status, "N");
  EXPECT_THAT(d.payloads("extsvc:uploaded"),
              ElementsAre(Json{{"service", "qrz"}, {"qso_id", ids[0]}, {"log_id", "9001"}}));
  EXPECT_THAT(d.payloads("toast"), ElementsAre("QRZ.com: 1/2 QSO uploaded"));
  // The key travels in the body only, never in a line.
  EXPECT_EQ(d.stub.Requests()[0].Field("KEY"), "qrz-key");
  for (const auto& l : d.logLines) EXPECT_THAT(l, Not(HasSubstr("qrz-key")));
}

// A run longer than a read slice and a mark group: the contacts go in the
// order given, each group is marked while the next one goes out, and every
// contact keeps the log id of its own request.
TEST(ManualUpload, QRZSendsInTheGivenOrderAndMarksInGroups) {
  Desk d;
  std::atomic<int> seen = 0;
  std::mutex mu;
  std::map<int, std::size_t> markedBefore;  // request number -> contacts marked when it came
  // Five more than a read slice, so the run cannot be served by one slice. The stub answers each
  // request with its own number as the log id, which lets a mixed-up id be noticed.
  const int total = static_cast<int>(kManualReadSlice) + 5;
  const int group = static_cast<int>(kPerContactMarkGroup);
  // Keeps the four sampled requests apart. If two fell on the same number, the map would hold
  // fewer than four entries and the size check below would fail.
  ASSERT_GT(total, 2 * group + 1);
  d.stub.Respond("/api", [&](const StubRequest&) {
    int n = ++seen;
    if (n == group || n == group + 1 || n == 2 * group + 1 || n == total) {
      std::lock_guard lock(mu);
      markedBefore[n] = d.repo->ListForUploadFull("qrzcom_qso_upload_status", "Y").value().size();
    }
    return StubAnswer::Ok(fmt::format("RESULT=OK&LOGID={}&COUNT=1", n));
  });
  auto logged = d.logMany(total);
  // The reverse of the logging order, so contacts sent in the order they are stored would be
  // caught.
  std::vector<std::int64_t> given(logged.rbegin(), logged.rend());  // newest first
  d.upload("qrz", given);

  auto requests = d.stub.Requests();
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(total));
  // A group is marked whole (one statement) while the next one goes out,
  // and before the first request after that one: at request n, every group
  // sent in full but the last is marked, and that one may be.
  ASSERT_EQ(markedBefore.size(), 4u);
  for (const auto& [n, marked] : markedBefore) {
    SCOPED_TRACE(n);
    // With groups of 200: request 200 gives 0 groups, so nothing may be marked; request 201 gives
    // 1, so 0 or 200 marked; request 401 gives 2, so 200 or 400.
    const std::size_t done = static_cast<std::size_t>((n - 1) / group);  // groups sent in full before n
    EXPECT_EQ(marked % kPerContactMarkGroup, 0u);
    EXPECT_LE(marked, done * kPerContactMarkGroup);
    EXPECT_GE(marked, (done == 0 ? 0 : done - 1) * kPerContactMarkGroup);
  }
  // Samples both ends of the run, both sides of the first group's end, and both sides of position
  // kManualReadSlice, where an error of one would show.
  for (int i : {0, group - 1, group, total - 6, total - 5, total - 1}) {
    SCOPED_TRACE(i);
    const int call = total - 1 - i;  // the i-th id given is the contact logged at `call`
    EXPECT_THAT(requests[static_cast<std::size_t>(i)].Field("ADIF"), HasSubstr(fmt::format(">DL{}AB", call)));
    auto q = d.get(given[static_cast<std::size_t>(i)]);
    EXPECT_EQ(q.qrzcom_qso_upload_status, "Y");
    EXPECT_EQ(q.qrzcom_qso_upload_date, today());
    // Requests go one after another, so the contact at index i was request i + 1 and must hold
    // that log id.
    EXPECT_EQ(q.extras.value_or(qso::Extras{})["APP_KARVEX_QRZ_LOGID"], std::to_string(i + 1));
  }
  EXPECT_EQ(d.repo->ListForUploadFull("qrzcom_qso_upload_status", "Y").value().size(), static_cast<std::size_t>(total));
  EXPECT_EQ(d.payloads("extsvc:uploaded").size(), static_cast<std::size_t>(total));
  EXPECT_EQ(d.lines().front(), fmt::format("DL{}AB \u2014 OK", total - 1));
  EXPECT_THAT(d.payloads("qslmgr:done"), ElementsAre(Json{{"uploaded", total}, {"total", total}}));
  EXPECT_EQ(requests.back().connection, 1);
}

TEST(ManualUpload, EQSLSkipsADeletedContact) {
  Desk d;
  d.stub.Answer("/qslcard/ImportADIF.cfm", StubAnswer::Ok("Result: 1 out of 1 records added"));
  auto ids = d.logMany(3);
  ASSERT_TRUE(d.repo->Delete(ids[1]));
  d.upload("eqsl", ids);

  // The skipped line has no callsign because there was no record to read one from. The contact
  // costs no request, the next one still goes out, and the total stays 3.
  EXPECT_THAT(d.lines(), ElementsAre("DL0AB \u2014 OK", " \u2014 skipped (no record)", "DL2AB \u2014 OK"));
  EXPECT_EQ(d.stub.Requests().size(), 2u);
  EXPECT_EQ(d.get(ids[2]).eqsl_sent, "Y");
  EXPECT_THAT(d.payloads("qslmgr:done"), ElementsAre(Json{{"uploaded", 2}, {"total", 3}}));
}

// ---- LoTW through real TQSL.

class ManualLoTW : public ::testing::Test {
 protected:
  // One TQSL home serves the whole suite. Without TQSL home_ stays null, so SetUp has to check for
  // the program before it touches home_. The outcome of Make is kept in made_ and asserted in
  // SetUp, so each test reports a failed setup.
  static void SetUpTestSuite() {
    if (!testing::TQSLAvailable()) return;
    home_ = new testing::TQSLHome();
    made_ = home_->Make();
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override {
    KARVEX_REQUIRE_PEER(testing::TQSLAvailable(), "TQSL (/usr/bin/tqsl, trustedqsl) and a display");
    ASSERT_TRUE(made_) << made_.error().text;
    // TQSL reads the outcome from the HTML comments in the answer, so their form matters and not
    // just the 200 status.
    lotw_.Answer("/lotw/upload", StubAnswer::Ok("<html><body>\n<!-- .UPL. accepted -->\n"
                                                "<!-- .UPLMESSAGE. File queued -->\n</body></html>\n",
                                                "text/html"));
    // The stub is new for each test while the home is shared, so the address has to be set again
    // each time.
    home_->SetUploadURL(lotw_.Url("/lotw/upload"));
  }

  static testing::TQSLHome* home_;
  static Status made_;
  HttpStub lotw_;
};
testing::TQSLHome* ManualLoTW::home_ = nullptr;
Status ManualLoTW::made_;

TEST_F(ManualLoTW, SignsTheContactsStillThereAndMarksThem) {
  Desk d;
  auto ids = d.logMany(10, [](qso::QSO& q) { q.lotw_sent = "R"; });
  ASSERT_TRUE(d.repo->Delete(ids[4]));
  d.upload("lotw", ids);

  // The first line counts the ids given, the second the contacts really uploaded; the deleted one
  // makes the difference. The nine go up in a single signed file, hence one request.
  EXPECT_THAT(d.lines(), ElementsAre("Signing 10 QSO(s) with TQSL\u2026", "LoTW: 9 QSO(s) uploaded"));
  EXPECT_EQ(lotw_.Requests().size(), 1u);
  EXPECT_EQ(d.payloads("extsvc:uploaded").size(), 9u);
  EXPECT_EQ(d.repo->ListForUploadFull("lotw_sent", "Y").value().size(), 9u);
  EXPECT_THAT(d.payloads("qslmgr:done"), ElementsAre(Json{{"uploaded", 9}, {"total", 10}}));
  EXPECT_THAT(d.payloads("toast"), ElementsAre("LoTW: 9/10 QSO uploaded"));
}

TEST_F(ManualLoTW, LeavesUnsignedContactsUnmarked) {
  Desk d;
  auto ids = d.logMany(3, [](qso::QSO& q) { q.lotw_sent = "R"; });
  // Before the certificate's first day: TQSL leaves it out.
  auto old = d.get(ids[1]);
  old.qso_date = qso::testdata::At(1930, 1, 2, 12, 0);
  ASSERT_TRUE(d.repo->Update(old));
  d.upload("lotw", ids);

  EXPECT_THAT(d.lines(), ElementsAre("Signing 3 QSO(s) with TQSL\u2026", "LoTW: 2 QSO(s) uploaded"));
  EXPECT_EQ(d.get(ids[0]).lotw_sent, "Y");
  // A contact TQSL left out keeps its "R" and can be found for upload again. The run itself still
  // counts as a success, with 2 of 3 in the closing report.
  EXPECT_EQ(d.get(ids[1]).lotw_sent, "R");
  EXPECT_EQ(d.get(ids[2]).lotw_sent, "Y");
  EXPECT_THAT(d.payloads("qslmgr:done"), ElementsAre(Json{{"uploaded", 2}, {"total", 3}}));
}

TEST_F(ManualLoTW, NothingLeftToSignFailsAndMarksNothing) {
  Desk d;
  auto ids = d.logMany(2, [](qso::QSO& q) { q.lotw_sent = "R"; });
  for (auto id : ids) ASSERT_TRUE(d.repo->Delete(id));
  d.upload("lotw", ids);

  const std::string failed = "LoTW upload failed: lotw: empty adif record";
  EXPECT_THAT(d.lines(), ElementsAre("Signing 2 QSO(s) with TQSL\u2026", failed));
  // A failed LoTW run shows two toasts, the error and then the usual closing count, and still
  // sends qslmgr:done with 0 uploaded.
  EXPECT_THAT(d.payloads("toast"), ElementsAre(failed, "LoTW: 0/2 QSO uploaded"));
  EXPECT_THAT(d.payloads("qslmgr:done"), ElementsAre(Json{{"uploaded", 0}, {"total", 2}}));
  EXPECT_TRUE(lotw_.Requests().empty());
}

}  // namespace
}  // namespace karvex::extsvc
