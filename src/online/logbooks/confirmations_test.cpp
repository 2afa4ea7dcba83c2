// Confirmation downloads over a real settings database and a SQLite logbook,
// with a loopback HTTPS stub serving the QRZ logbook, the eQSL inbox and the
// LoTW report, and the hand-written country file for the entities.
#include "online/logbooks/confirmations.h"

#include <chrono>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "online/logbooks/page_events_testing.h"
#include "online/logbooks/service.h"
#include "online/logbooks/stores_testing.h"
#include "logbook/qso/testdata.h"
#include "refdata/service/testdata.h"
#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::extsvc {
namespace {

using Json = nlohmann::json;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using karvex::testing::StubRequest;
using qso::testdata::At;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The stub matches on the bare path, since the endpoints are set to stub.Url("") and the client
// appends the rest. kInboxFile is where the inbox page's link leads:
// "../downloadedfiles/W1AW.adi", taken relative to /qslcard/DownloadInBox.cfm, resolves to
// /downloadedfiles/W1AW.adi. Change the link in serveInbox and this constant together.
constexpr std::string_view kQRZPath = "/api";
constexpr std::string_view kInboxPath = "/qslcard/DownloadInBox.cfm";
constexpr std::string_view kInboxFile = "/downloadedfiles/W1AW.adi";
constexpr std::string_view kReportPath = "/lotwuser/lotwreport.adi";
// The full key of the row in the settings table, for rawSetting. The run's own "Window:" line
// shows the same key with a single "p3.", as it was before the store added its prefix.
constexpr std::string_view kDateKey = "p3.p3.extsvc.qrz.last_download";

// UTC, because system_clock counts from the Unix epoch in UTC, so the expected date doesn't depend
// on the machine's time zone. With dashes it has the form of the stored date and the QRZ option
// ("2024-03-01"), without them the form of an ADIF date ("20240301").
std::string today(bool dashes) {
  std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
  // fmt::runtime is needed because the format string is chosen while running; fmt checks plain
  // format strings at compile time and would refuse this one.
  return fmt::format(dashes ? fmt::runtime("{:04d}-{:02d}-{:02d}") : fmt::runtime("{:04d}{:02d}{:02d}"),
                     static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// rec writes one ADIF record of the given fields.
std::string rec(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  // The length is the value's size in bytes, as the reader needs it to find the value's end:
  // {"call", "DL1ABC"} becomes "<call:6>DL1ABC". An empty value is still written, with length 0,
  // so a test can send a field that is present but blank.
  std::string out;
  for (auto [name, value] : fields) out += fmt::format("<{}:{}>{}", name, value.size(), value);
  return out + "<EOR>\n";
}

// COUNT is independent of the records and stays 0 unless a test sets it. The closing counts must
// therefore come from the parsed records: a reply with COUNT=0 and two records is still reported
// as "of 2 returned".
std::string qrzReply(const std::string& records, int count = 0) {
  return fmt::format("RESULT=OK&COUNT={}&ADIF={}", count, records);
}

// A station W1AW with its accounts, its logbook and the three services on
// the stub. Runs wait in a queue until the test lets them go.
struct Station : testing::StationStores, testing::PageEvents {
  // Read by the logbook callbacks at each call, so a test can close the logbook after the service
  // was built. False makes both of them hand out a null repository.
  bool open = true;
  HttpStub stub{HttpStub::Scheme::Https};
  // Work handed to the service's spawn callback. Holding it back lets a test look at the state
  // between the accepted call and the run itself, and keeps the run on the test's own thread.
  std::vector<std::function<void()>> queued;
  // How often the service asked for the award statistics to be dropped; a run that changed the log
  // is expected to do so once, a run that changed nothing not at all.
  int invalidations = 0;
  // Empty by default, which the service sees as a failed statistics query. The callback looks this
  // member up on each call, so a test may replace it between two calls.
  std::function<Result<std::vector<AwardRowTotals>>(const std::string&)> awardStats;
  // Declared after the stub, the queue and the other members its callbacks reach through "this",
  // so it is destroyed before them. The table comes after it and goes first.
  std::unique_ptr<AppService> svc;
  bridge::OperationTable table;

  // The profile is chosen before anything is saved, so the accounts written at the end land under
  // the same prefix that the runs read later.
  Station() {
    store->SetProfile(3);
    ClientOptions o;
    o.caFile = stub.CaFile();
    // One stub plays all three services, told apart by path alone. Its certificate is handed over
    // as the CA file, because the stub speaks HTTPS with a certificate no public authority signed.
    o.endpoints.qrz = o.endpoints.eqsl = o.endpoints.lotw = stub.Url("");
    // The profile's callsign is given in lower case with a trailing space on purpose: the tests
    // expect "W1AW" in the report lines, in LoTW's owner query and in added contacts, so the
    // service has to trim and upper-case it.
    svc = std::make_unique<AppService>(AppService::Deps{
        .settings = [this] { return store; },
        .logbook = [this] { return open ? repo : nullptr; },
        .scope = [] { return std::string("p3."); },
        .profileCallsign = []() -> Result<std::string> { return std::string("w1aw "); },
        .logbookInUse = [this] { return LogbookRef{"p3:logbook.db", open ? repo : nullptr}; },
        .emit = [this](const std::string& name, const Json& payload) { record(name, payload); },
        .log = {},
        .tqslPaths = {},
        .spawn = [this](std::function<void()> work) { queued.push_back(std::move(work)); },
        .client = o,
        .enrichContacted = [](qso::QSO& q) { refdata::enrichContactedFromCty(q, refdata::testdata::TestCty()); },
        .invalidateAwardStats = [this] { ++invalidations; },
        .awardStats = [this](const std::string& code) -> Result<std::vector<AwardRowTotals>> {
          // An error rather than an empty list, so a test that forgets to set statistics meets the
          // failure path and not a plausible empty result.
          if (!awardStats) return Fail("no statistics");
          return awardStats(code);
        },
    });
    // Has to come before the first table.Call, since the tests start downloads and read the
    // counters through the operations registered here.
    svc->RegisterOperations(table);
    ExternalServices e;
    e.qrz.api_key = "qrz-key";
    e.eqsl.username = "W1AW";
    // Both passwords contain "pw", which no expected report line does; the failure tests search
    // the lines for it to prove that a password never reaches the page.
    e.eqsl.password = "eqsl pw";
    e.lotw.username = "w1aw";
    e.lotw.password = "lotw pw";
    // EXPECT and not ASSERT, because gtest's ASSERT macros return from the function and can't be
    // used in a constructor.
    EXPECT_TRUE(svc->Save(e));
  }

  std::int64_t log(std::string call, qso::Time at, std::string band, std::string mode,
                   const std::function<void(qso::QSO&)>& fill = {}) {
    // The contact goes straight into the repository, past the service's enrichContacted callback,
    // so a test that needs an entity number on a logged contact sets dxcc in "fill". That function
    // runs last before the insert and may override the four basic fields too.
    qso::QSO q;
    q.callsign = std::move(call);
    q.qso_date = at;
    q.band = std::move(band);
    q.mode = std::move(mode);
    if (fill) fill(q);
    return repo->Add(q).value();
  }
  qso::QSO get(std::int64_t id) { return repo->GetByID(id).value(); }
  std::int64_t count() { return repo->Count().value(); }

  // A later call for the same path is meant to replace the answer, and an answer stays in place
  // for repeated requests: a second run of a test gets the same reply again.
  void serveQRZ(std::string reply) { stub.Answer(std::string(kQRZPath), StubAnswer::Ok(std::move(reply), "text/plain")); }
  // eQSL takes two requests: the first returns a web page whose link names the file, the second
  // fetches that file. Both answers have to be in place, or the run ends at the page without any
  // ADIF.
  void serveInbox(std::string file) {
    stub.Answer(std::string(kInboxPath),
                StubAnswer::Ok(R"(<li><a href="../downloadedfiles/W1AW.adi">.ADI file</a>)", "text/html"));
    stub.Answer(std::string(kInboxFile), StubAnswer::Ok(std::move(file)));
  }
  void serveReport(std::string report) { stub.Answer(std::string(kReportPath), StubAnswer::Ok(std::move(report))); }
  // Wraps the same records in the envelope each service uses, so a test can loop over all three.
  // QRZ gets its key=value reply without an ADIF header; the other two need text closed by <EOH>
  // in front of the records.
  void serve(const std::string& service, const std::string& records) {
    if (service == "qrz") serveQRZ(qrzReply(records));
    if (service == "eqsl") serveInbox("<ADIF_VER:5>3.1.0<EOH>\n" + records);
    if (service == "lotw") serveReport("<PROGRAMID:4>LoTW<EOH>\n" + records);
  }

  void storeDate(const std::string& service, const std::string& date) {
    // Written through the store with the scope already in the key, just as a run does, so the row
    // ends up under "p3.p3." where the next run looks for it. A failed ASSERT here leaves this
    // helper but not the calling test.
    ASSERT_TRUE(store->Set("p3." + lastDownloadKey(service), date));
  }
  // rawSetting reads a settings row by its full key; "<none>" without one.
  std::string rawSetting(std::string_view key) {
    // Goes past the store to the table, so the key is taken as it stands and no prefix is added.
    // That is what lets the tests pin down where the date is really kept.
    auto row = settingsDB->QueryRow("SELECT value FROM settings WHERE key = ?", {std::string(key)});
    return row ? row->Text(0) : std::string("<none>");
  }

  // download starts a run through the page operation and lets it go.
  void download(const std::string& service, bool addMissing = false, const std::string& since = "last") {
    // The call itself merely accepts the request and queues the work, so success here says nothing
    // about the download; a service that can't be downloaded is accepted too and refused inside
    // the run.
    auto r = table.Call("DownloadConfirmations", Json::array({service, addMissing, since}));
    ASSERT_TRUE(r) << r.error();
    runQueued();
  }
  void runQueued() {
    // The queue is emptied before the work starts, because work that spawns more would append to
    // "queued" and could invalidate the iterators of a loop over it. Anything queued during the
    // loop waits for the next call.
    auto work = std::move(queued);
    queued.clear();
    for (auto& w : work) w();
  }
  // done: the one closing event, which must be the last.
  Json done() {
    auto all = names();
    // Counts over all events recorded since the station was built, so this helper suits a test
    // that has let one run go so far. After a second run, read payloads("qslmgr:done").back()
    // instead.
    EXPECT_EQ(std::count(all.begin(), all.end(), "qslmgr:done"), 1);
    // The empty() test comes first so that back() isn't called on an empty list. In that case the
    // count above has already failed.
    EXPECT_FALSE(all.empty() || all.back() != "qslmgr:done") << "the closing event is not the last";
    auto d = payloads("qslmgr:done");
    // Without a closing event this returns JSON null, which equals no doneOf value, so the
    // caller's comparison fails instead of reading past the end.
    return d.empty() ? Json() : d.back();
  }
  std::vector<std::string> options() {
    std::vector<std::string> out;
    // In order of arrival, so the list shows both which windows were asked for and how many
    // requests were made: {"MODSINCE:2024-03-01", "ALL"} is one windowed try followed by one full
    // fetch.
    for (const auto& r : stub.Requests()) {
      if (r.path == kQRZPath) out.push_back(r.Field("OPTION"));
    }
    return out;
  }
};

// "uploaded" is marks plus additions; "total" is the confirmations handled, including those
// without a contact in the log. Records of another of the operator's calls and QRZ records that
// aren't confirmed count in neither.
Json doneOf(int uploaded, int total) { return Json{{"uploaded", uploaded}, {"total", total}}; }

// ---- The window and the QRZ fetch. ------------------------------------------

TEST(ConfirmationWindow, QRZChoosesItsOptionFromTheSinceArgument) {
  // The stored date matters for "last" alone, which is trimmed and read in either case, though the
  // line quotes the argument untouched. A chosen date asks for contacts by their own date, from
  // that day to today; "last" asks by date of modification. An empty argument means everything,
  // even with a date stored.
  struct Case {
    std::string stored, since, option, fetchLine, windowLine;
  } cases[] = {
      {"2024-03-01", " LAST ", "MODSINCE:2024-03-01",
       "Fetching QRZ.com logbook (records modified since 2024-03-01)\u2026",
       "Window: since=\" LAST \" \u2192 resolved date=\"2024-03-01\" (key p3.extsvc.qrz.last_download)"},
      {"2024-03-01", "2024-02-01", "BETWEEN:2024-02-01+" + today(true),
       "Fetching QRZ.com logbook (QSOs from 2024-02-01 to " + today(true) + ")\u2026",
       "Window: since=\"2024-02-01\" \u2192 resolved date=\"2024-02-01\" (key p3.extsvc.qrz.last_download)"},
      {"", "last", "ALL", "Fetching QRZ.com logbook (full \u2014 no since date)\u2026",
       "Window: since=\"last\" \u2192 resolved date=\"\" (key p3.extsvc.qrz.last_download)"},
      {"2024-03-01", "", "ALL", "Fetching QRZ.com logbook (full \u2014 no since date)\u2026",
       "Window: since=\"\" \u2192 resolved date=\"\" (key p3.extsvc.qrz.last_download)"},
  };
  for (const auto& c : cases) {
    Station s;
    if (!c.stored.empty()) s.storeDate("qrz", c.stored);
    s.serveQRZ(qrzReply(""));
    s.download("qrz", false, c.since);
    // Exactly one option also means exactly one request: a window that QRZ accepts isn't followed
    // by a full fetch.
    EXPECT_THAT(s.options(), ElementsAre(c.option)) << c.since;
    auto lines = s.lines();
    // An ASSERT, since the two lines are indexed next and a short list would be read past its end.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.windowLine);
    EXPECT_EQ(lines[1], c.fetchLine);
    // The date row carries the profile's prefix twice.
    EXPECT_EQ(s.rawSetting(kDateKey), today(true)) << c.since;
    EXPECT_EQ(s.stub.Requests().at(0).Field("KEY"), "qrz-key");
  }
}

// Both services are asked with the default "last", once without a stored date and once with
// 2024-03-01. eQSL wants the date as digits with hour and minute, 202403010000, while LoTW takes
// it with its dashes. An empty report is a complete download, so the date moves to today in all
// four cases.
TEST(ConfirmationWindow, EQSLAndLoTWNameTheirWindow) {
  struct Case {
    std::string service, stored;
    std::vector<std::string> head;
    std::string query;  // what the service was asked for, in its own form
  } cases[] = {
      {"eqsl", "", {"Downloading full eQSL Inbox (all received confirmations)\u2026"}, ""},
      {"eqsl",
       "2024-03-01",
       {"Downloading eQSL Inbox (confirmations received since 2024-03-01)\u2026"},
       "202403010000"},
      {"lotw",
       "",
       {"Downloading all LoTW confirmations for W1AW\u2026",
        "Window: since=\"last\" \u2192 resolved=\"\" (scope owncall=\"W1AW\")"},
       ""},
      {"lotw",
       "2024-03-01",
       {"Downloading LoTW confirmations for W1AW received since 2024-03-01\u2026",
        "Window: since=\"last\" \u2192 resolved=\"2024-03-01\" (scope owncall=\"W1AW\")"},
       "2024-03-01"},
  };
  for (const auto& c : cases) {
    Station s;
    if (!c.stored.empty()) s.storeDate(c.service, c.stored);
    s.serve(c.service, "");
    s.download(c.service);
    auto lines = s.lines();
    ASSERT_GE(lines.size(), c.head.size());
    for (std::size_t i = 0; i < c.head.size(); ++i) EXPECT_EQ(lines[i], c.head[i]) << c.service;
    const StubRequest first = s.stub.Requests().at(0);
    if (c.service == "eqsl") {
      // Stays empty when the query has no such field, so an expected "" accepts an absent field as
      // well as a blank one.
      std::string since;
      for (const auto& [n, v] : first.queryFields) {
        if (n == "RcvdSince") since = v;
      }
      EXPECT_EQ(since, c.query);
    } else {
      std::string since, owncall;
      for (const auto& [n, v] : first.queryFields) {
        if (n == "qso_qslsince") since = v;
        if (n == "qso_owncall") owncall = v;
      }
      EXPECT_EQ(since, c.query);
      // Checked with and without a date: the report has to be limited to the owner's call in both,
      // because LoTW records aren't filtered by station afterwards.
      EXPECT_EQ(owncall, "W1AW");
    }
    EXPECT_EQ(s.rawSetting("p3.p3." + lastDownloadKey(c.service)), today(true));
    EXPECT_EQ(s.done(), doneOf(0, 0));
  }
}

TEST(ConfirmationWindow, QRZRefusingAWindowFallsBackToTheWholeLogbookOnce) {
  // The stored date is one of modification: a confirmation of an older
  // contact that arrives in the full logbook is still marked.
  Station s;
  s.storeDate("qrz", "2024-03-01");
  std::int64_t old = s.log("DL1ABC", At(2023, 6, 1, 12), "20m", "CW");
  // Refuses whatever isn't "ALL", so the contact can be marked only if the run really made the
  // second request. The option list below then proves that it tried the window once and didn't
  // repeat it.
  s.stub.Respond(std::string(kQRZPath), [](const StubRequest& r) {
    if (r.Field("OPTION") == "ALL") {
      return StubAnswer::Ok(qrzReply(rec({{"call", "DL1ABC"}, {"qso_date", "20230601"}, {"time_on", "1200"},
                                          {"band", "20m"}, {"mode", "CW"}, {"app_qrzlog_status", "C"},
                                          {"qrzcom_qso_download_date", "20240310"}})));
    }
    return StubAnswer::Ok("RESULT=FAIL&REASON=invalid option");
  });
  s.download("qrz");
  EXPECT_THAT(s.options(), ElementsAre("MODSINCE:2024-03-01", "ALL"));
  EXPECT_THAT(s.linesFrom("QRZ.com refused"),
              ElementsAre("QRZ.com refused MODSINCE:2024-03-01 (qrz: invalid option) \u2014 fetching the full "
                          "logbook instead\u2026"));
  EXPECT_EQ(s.get(old).qrzcom_qso_download_status, "Y");
  // The date comes from the record, not from the day of the run.
  EXPECT_EQ(s.get(old).qrzcom_qso_download_date, "20240310");
  EXPECT_EQ(s.done(), doneOf(1, 1));
  // The full fetch completed and covers more than the refused window, so the date may move on.
  EXPECT_EQ(s.rawSetting(kDateKey), today(true));
}

// A refused window is followed by the full fetch whatever the reason given, a bad key included,
// but a refused full fetch ends the run: with an empty "since" the first request is already "ALL"
// and there is no second. The stored date, the award statistics and the report of confirmations
// stay untouched.
TEST(ConfirmationWindow, QRZFetchFailuresEndTheRunWithoutASecondFullFetch) {
  struct Case {
    std::string since;
    std::vector<std::string> options;
  } cases[] = {
      {"", {"ALL"}},
      {"last", {"MODSINCE:2024-03-01", "ALL"}},
      {"2024-01-01", {"BETWEEN:2024-01-01+" + today(true), "ALL"}},
  };
  for (const auto& c : cases) {
    Station s;
    s.storeDate("qrz", "2024-03-01");
    s.serveQRZ("RESULT=AUTH&REASON=invalid api key");
    s.download("qrz", false, c.since);
    EXPECT_EQ(s.options(), c.options) << c.since;
    auto lines = s.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Fetch failed: qrz: invalid api key");
    EXPECT_THAT(s.names(), Not(Contains("qslmgr:confirmations")));
    EXPECT_EQ(s.done(), doneOf(0, 0));
    EXPECT_EQ(s.rawSetting(kDateKey), "2024-03-01");
    EXPECT_EQ(s.invalidations, 0);
  }
}

// ---- QRZ records. -----------------------------------------------------------

TEST(QRZConfirmations, MatchMarkClearAndSkip) {
  Station s;
  // Sits exactly on the limit: 12:00:00 against the record's 12:10:00 is 600 seconds, which still
  // matches. It also shows that SSB meets USB and that "20M" meets "20m".
  std::int64_t near = s.log("DL1ABC", At(2024, 3, 1, 12, 0), "20m", "SSB");
  // One second past the limit: 13:00:00 against 13:10:01 is 601 seconds, so the record is reported
  // as not in the log and this contact stays unmarked.
  std::int64_t far = s.log("DL2ABC", At(2024, 3, 1, 13, 0), "20m", "CW");
  // Already confirmed with a date of its own. The record brings 20240306, and a QRZ confirmation
  // must not overwrite the earlier 20240101.
  std::int64_t before = s.log("I1ABC", At(2024, 3, 2, 9, 0), "40m", "CW", [](qso::QSO& q) {
    q.qrzcom_qso_download_status = "Y";
    q.qrzcom_qso_download_date = "20240101";
  });
  // Marked as confirmed, while QRZ answers "N". The run takes the mark back: the status becomes
  // "N" and the date is emptied.
  std::int64_t wrong = s.log("K1ABC", At(2024, 3, 3, 10, 0), "15m", "FT8", [](qso::QSO& q) {
    q.qrzcom_qso_download_status = "Y";
    q.qrzcom_qso_download_date = "20240101";
  });
  // The same "N" from QRZ for a contact that was never marked. There is nothing to take back, so
  // the status stays empty and no line is written.
  std::int64_t unconfirmed = s.log("K2ABC", At(2024, 3, 3, 11, 0), "15m", "FT8");
  // Confirmed on QRZ, but under station call k9xyz, which isn't the W1AW this run works for. The
  // record is skipped before matching, even though this contact would fit it.
  std::int64_t other = s.log("VK2ABC", At(2024, 3, 4, 8, 0), "20m", "CW", [](qso::QSO& q) {
    q.station_callsign = "K9XYZ";
  });

  std::string records =
      // Ten minutes later, in USB: the same contact.
      rec({{"call", "DL1ABC"}, {"qso_date", "20240301"}, {"time_on", "121000"}, {"band", "20M"}, {"mode", "USB"},
           {"app_qrzlog_status", "c"}}) +
      // Ten minutes and one second: another one.
      rec({{"call", "DL2ABC"}, {"qso_date", "20240301"}, {"time_on", "131001"}, {"band", "20m"}, {"mode", "CW"},
           {"app_qrzlog_status", "C"}, {"qrzcom_qso_download_date", "20240305"}}) +
      rec({{"call", "I1ABC"}, {"qso_date", "20240302"}, {"time_on", "0900"}, {"band", "40m"}, {"mode", "CW"},
           {"app_qrzlog_status", " C "}, {"qrzcom_qso_download_date", "20240306"}}) +
      rec({{"call", "K1ABC"}, {"qso_date", "20240303"}, {"time_on", "1000"}, {"band", "15m"}, {"mode", "FT8"},
           {"app_qrzlog_status", "N"}}) +
      rec({{"call", "K2ABC"}, {"qso_date", "20240303"}, {"time_on", "1100"}, {"band", "15m"}, {"mode", "FT8"},
           {"app_qrzlog_status", "N"}}) +
      // Logged under another of the operator's calls.
      rec({{"call", "VK2ABC"}, {"qso_date", "20240304"}, {"time_on", "0800"}, {"band", "20m"}, {"mode", "CW"},
           {"app_qrzlog_status", "C"}, {"station_callsign", "k9xyz"}}) +
      // No status: not a confirmation either way.
      rec({{"call", "VK2ABC"}, {"qso_date", "20240304"}, {"time_on", "0800"}, {"band", "20m"}, {"mode", "CW"}}) +
      // No band: no contact.
      rec({{"call", "GM1ABC"}, {"qso_date", "20240304"}, {"time_on", "0800"}, {"mode", "CW"},
           {"app_qrzlog_status", "C"}});
  s.serveQRZ(qrzReply(records, 8));
  s.download("qrz");

  // The lines show the record's own time and mode, not the log's: DL1ABC appears with 12:10 and
  // USB though it is logged at 12:00 in SSB. K2ABC, VK2ABC and GM1ABC get no line of their own.
  EXPECT_THAT(s.linesFrom("Callsign: "),
              ElementsAre("Callsign: DL1ABC  Date: 2024-03-01 12:10  Band: 20m  Mode: USB  ### UPDATED ###",
                          "Callsign: DL2ABC  Date: 2024-03-01 13:10  Band: 20m  Mode: CW  ### NOT IN LOG ###",
                          "Callsign: I1ABC  Date: 2024-03-02 09:00  Band: 40m  Mode: CW  ### ALREADY CONFIRMED ###",
                          "Callsign: K1ABC  Date: 2024-03-03 10:00  Band: 15m  Mode: FT8  ### NOT CONFIRMED ON QRZ "
                          "\u2014 flag cleared ###"));
  EXPECT_EQ(s.get(near).qrzcom_qso_download_status, "Y");
  EXPECT_EQ(s.get(near).qrzcom_qso_download_date, today(false));  // the record gave no date
  EXPECT_EQ(s.get(far).qrzcom_qso_download_status, "");
  EXPECT_EQ(s.get(before).qrzcom_qso_download_date, "20240101");  // left as it was
  EXPECT_EQ(s.get(wrong).qrzcom_qso_download_status, "N");
  EXPECT_EQ(s.get(wrong).qrzcom_qso_download_date, "");
  EXPECT_EQ(s.get(unconfirmed).qrzcom_qso_download_status, "");
  EXPECT_EQ(s.get(other).qrzcom_qso_download_status, "");

  auto lines = s.lines();
  EXPECT_THAT(lines, Contains("QRZ RESULT=OK COUNT=8, ADIF " + std::to_string(records.size()) + " bytes"));
  // All eight records are parsed and counted here, even those dropped later. The names are the
  // union over the records, each once and in alphabetical order.
  EXPECT_THAT(lines, Contains("Parsed 8 record(s). Fields seen: app_qrzlog_status, band, call, mode, qrzcom_qso_"
                              "download_date, qso_date, station_callsign, time_on"));
  // Of the eight records three count as returned: DL1ABC, DL2ABC and I1ABC. Only DL1ABC was newly
  // marked; I1ABC had its mark before.
  EXPECT_THAT(lines, Contains("Confirmed 1, added 0 (of 3 returned)"));
  EXPECT_THAT(lines, Contains("Cleared 1 QSO(s) that QRZ.com does NOT confirm \u2014 they had been marked wrongly "
                              "by an earlier version"));
  EXPECT_EQ(lines.back(), "Skipped 1 QSO(s) logged under another of your callsigns (scoped to W1AW).");
  EXPECT_EQ(s.payloads("qslmgr:confirmations").at(0).size(), 3u);
  EXPECT_EQ(s.done(), doneOf(1, 3));
  // Once for the run, not once for each contact changed.
  EXPECT_EQ(s.invalidations, 1);
  // Still the six contacts logged above: without addMissing, the unmatched DL2ABC record adds
  // nothing.
  EXPECT_EQ(s.count(), 6);
}

// A cleared mark appears in neither closing number, so the run ends with 0 of 0 although the log
// changed. Deciding on the refresh from those numbers would leave the awards counting a contact
// that is no longer confirmed.
TEST(QRZConfirmations, OnlyClearingStillRefreshesTheAwards) {
  Station s;
  std::int64_t id = s.log("K1ABC", At(2024, 3, 3, 10, 0), "15m", "FT8",
                          [](qso::QSO& q) { q.qrzcom_qso_download_status = "Y"; });
  s.serveQRZ(qrzReply(rec({{"call", "K1ABC"}, {"qso_date", "20240303"}, {"time_on", "1000"}, {"band", "15m"},
                           {"mode", "FT8"}, {"app_qrzlog_status", "N"}})));
  s.download("qrz");
  EXPECT_EQ(s.get(id).qrzcom_qso_download_status, "N");
  EXPECT_EQ(s.done(), doneOf(0, 0));
  EXPECT_EQ(s.invalidations, 1);
}

TEST(QRZConfirmations, AChosenWindowDropsOlderRecordsSilently) {
  Station s;
  // One minute before the chosen day begins. The stub returns the record regardless of the window,
  // so the run itself has to drop it, without a line and without counting it. A "last" run keeps
  // such older records, because its date is one of modification.
  std::int64_t older = s.log("DL1ABC", At(2024, 2, 29, 23, 59), "20m", "CW");
  // The first instant of the chosen day belongs to the window.
  std::int64_t inside = s.log("DL2ABC", At(2024, 3, 1, 0, 0), "20m", "CW");
  s.serveQRZ(qrzReply(
      rec({{"call", "DL1ABC"}, {"qso_date", "20240229"}, {"time_on", "2359"}, {"band", "20m"}, {"mode", "CW"},
           {"app_qrzlog_status", "C"}}) +
      rec({{"call", "DL2ABC"}, {"qso_date", "20240301"}, {"time_on", "0000"}, {"band", "20m"}, {"mode", "CW"},
           {"app_qrzlog_status", "C"}})));
  s.download("qrz", false, "2024-03-01");
  EXPECT_EQ(s.get(older).qrzcom_qso_download_status, "");
  EXPECT_EQ(s.get(inside).qrzcom_qso_download_status, "Y");
  EXPECT_THAT(s.linesFrom("Callsign: DL1ABC"), IsEmpty());
  EXPECT_EQ(s.done(), doneOf(1, 1));
}

TEST(Confirmations, AddingMissingContacts) {
  // QRZ: the owner's call as station; a second record of the same contact
  // in the same run finds it already confirmed.
  {
    Station s;
    std::string r = rec({{"call", "JA1ABC"}, {"qso_date", "20240301"}, {"time_on", "1200"}, {"band", "20m"},
                         {"mode", "CW"}, {"app_qrzlog_status", "C"}, {"qrzcom_qso_download_date", "20240302"},
                         {"app_qrzlog_logid", "123"}});
    // The same record twice. The first adds the contact and enters it in the run's index; the
    // second must find it there, or the log would hold the contact twice.
    s.serveQRZ(qrzReply(r + r));
    s.download("qrz", true);
    auto added = s.repo->List({}).value();
    ASSERT_EQ(added.size(), 1u);
    const qso::QSO& q = added[0];
    EXPECT_EQ(q.station_callsign, "W1AW");
    // The contact came from the QRZ logbook, so it counts as uploaded there from the start and
    // needs no sending back.
    EXPECT_EQ(q.qrzcom_qso_upload_status, "Y");
    EXPECT_EQ(q.qrzcom_qso_download_status, "Y");
    EXPECT_EQ(q.qrzcom_qso_download_date, "20240302");
    ASSERT_TRUE(q.extras);
    // A field the log has no column for, kept under its name in upper case although the record
    // sent it in lower case.
    EXPECT_EQ(q.extras->at("APP_QRZLOG_LOGID"), "123");
    EXPECT_EQ(q.country, "");  // the hand-written file has no JA: nothing invented
    EXPECT_THAT(s.linesFrom("Callsign: "),
                ElementsAre("Callsign: JA1ABC  Date: 2024-03-01 12:00  Band: 20m  Mode: CW  ### ADDED ###",
                            "Callsign: JA1ABC  Date: 2024-03-01 12:00  Band: 20m  Mode: CW  ### ALREADY CONFIRMED ###"));
    EXPECT_THAT(s.lines(), Contains("Confirmed 0, added 1 (of 2 returned)"));
    // The second record is among the two returned but changes nothing, so it doesn't count as
    // uploaded.
    EXPECT_EQ(s.done(), doneOf(1, 2));
  }
  // eQSL and LoTW: a later record of the same contact marks the one added.
  struct Case {
    // "station" is the call sent in the record and "wantStation" the one expected on the added
    // contact. Without a call, eQSL falls back to the owner's, while LoTW leaves the field empty.
    // The member pointers let one test body check the columns of either service.
    std::string service, station, wantStation;
    std::string qso::QSO::*sent;
    std::string qso::QSO::*rcvd;
    std::string qso::QSO::*rcvdDate;
  } cases[] = {
      {"eqsl", "", "W1AW", &qso::QSO::eqsl_sent, &qso::QSO::eqsl_rcvd, &qso::QSO::eqsl_rcvd_date},
      {"lotw", "", "", &qso::QSO::lotw_sent, &qso::QSO::lotw_rcvd, &qso::QSO::lotw_rcvd_date},
      {"lotw", "W1AW/4", "W1AW/4", &qso::QSO::lotw_sent, &qso::QSO::lotw_rcvd, &qso::QSO::lotw_rcvd_date},
  };
  for (const auto& c : cases) {
    Station s;
    std::string r = rec({{"call", "K1ABC"}, {"qso_date", "20240301"}, {"time_on", "1200"}, {"band", "20m"},
                         {"mode", "CW"}, {"qslrdate", "20240303"}, {"station_callsign", c.station}});
    // Unlike QRZ, these services mark a contact again even if it is confirmed already. The first
    // record adds it and the second marks it, so both count: matched 1, added 1, uploaded 2, and
    // still one contact in the log.
    s.serve(c.service, r + r);
    s.download(c.service, true);
    auto added = s.repo->List({}).value();
    ASSERT_EQ(added.size(), 1u) << c.service;
    const qso::QSO& q = added[0];
    EXPECT_EQ(q.station_callsign, c.wantStation) << c.service;
    EXPECT_EQ(q.*c.sent, "Y");
    EXPECT_EQ(q.*c.rcvd, "Y");
    EXPECT_EQ(q.*c.rcvdDate, "20240303");
    // The record carries neither country nor entity number; both come from the enrichContacted
    // callback, which looks K1ABC up in the test country file.
    EXPECT_EQ(q.country, "United States");
    EXPECT_EQ(q.dxcc, 291);
    // Cut after "of 2 " because the rest of the sentence differs between the two services.
    EXPECT_THAT(s.lines(), Contains(HasSubstr("Matched 1, added 1 (of 2 ")));
    EXPECT_EQ(s.done(), doneOf(2, 2)) << c.service;
  }
}

// ---- eQSL and LoTW records. -------------------------------------------------

TEST(InboxConfirmations, EQSLMatchesWithinTenMinutesAndListsTheRest) {
  Station s;
  // The tolerance works backwards too: the record's 11:50:00 is 600 seconds before 12:00:00 and
  // matches, with LSB meeting SSB.
  std::int64_t near = s.log("DL1ABC", At(2024, 3, 1, 12, 0), "20m", "SSB");
  // 12:49:59 is 601 seconds before 13:00:00, so this contact isn't the one meant.
  std::int64_t far = s.log("DL2ABC", At(2024, 3, 1, 13, 0), "20m", "CW");
  std::int64_t again = s.log("I1ABC", At(2024, 3, 2, 9, 0), "40m", "CW", [](qso::QSO& q) {
    q.eqsl_rcvd = "Y";
    q.eqsl_rcvd_date = "20240101";
  });
  s.serveInbox("<ADIF_VER:5>3.1.0<EOH>\n" +
               rec({{"call", "DL1ABC"}, {"qso_date", "20240301"}, {"time_on", "115000"}, {"band", "20m"},
                    {"mode", "LSB"}}) +
               rec({{"call", "DL2ABC"}, {"qso_date", "20240301"}, {"time_on", "124959"}, {"band", "20m"},
                    {"mode", "CW"}, {"qslrdate", "20240302"}}) +
               rec({{"call", "I1ABC"}, {"qso_date", "20240302"}, {"time_on", "0905"}, {"band", "40m"},
                    {"mode", "CW"}, {"qslrdate", "20240310"}}) +
               rec({{"call", "GM1ABC"}, {"qso_date", "20240302"}, {"time_on", "0905"}, {"band", "40m"},
                    {"mode", "CW"}, {"station_callsign", "K9XYZ"}}));
  s.download("eqsl");
  EXPECT_EQ(s.get(near).eqsl_rcvd, "Y");
  // The record has no qslrdate, so the day of the run stands in for it.
  EXPECT_EQ(s.get(near).eqsl_rcvd_date, today(false));
  EXPECT_EQ(s.get(far).eqsl_rcvd, "");
  EXPECT_EQ(s.get(again).eqsl_rcvd_date, "20240310");  // marked again with the new date
  auto lines = s.lines();
  EXPECT_THAT(s.linesFrom("Callsign: "), IsEmpty());
  EXPECT_THAT(lines, Contains("Matched 2 of 3 eQSL confirmation(s)"));
  // The seconds are cut off, not rounded: 12:49:59 is shown as 12:49Z.
  EXPECT_THAT(lines, Contains("  \u26a0 no local QSO for: DL2ABC \u00b7 2024-03-01 12:49Z \u00b7 20m \u00b7 CW"));
  EXPECT_EQ(lines.back(), "Skipped 1 confirmation(s) logged under another of your callsigns (scoped to W1AW).");
  // Four records came, but the one for K9XYZ is skipped before counting, which leaves three, two
  // of them matched.
  EXPECT_EQ(s.done(), doneOf(2, 3));
  // With no stored date the query leaves the date field out altogether rather than sending it
  // blank.
  EXPECT_EQ(s.stub.Requests().at(0).queryFields.size(), 2u);  // user and password only
}

TEST(InboxConfirmations, LoTWNeedsTheSameMinuteAndMode) {
  Station s;
  // 12:00:30 and the record's 12:00:59 are 29 seconds apart but share their minute, which is what
  // counts. The band is still compared without regard to case.
  std::int64_t exact = s.log("W1ABC", At(2024, 3, 1, 12, 0, 30), "20m", "CW");
  // The record says SSB. LoTW's mode has to be the same text, so the grouping of LSB, USB and SSB
  // that serves QRZ and eQSL doesn't apply here.
  std::int64_t usb = s.log("W2ABC", At(2024, 3, 1, 12, 0), "20m", "USB");
  // The record says 12:01, one minute later; well within the tolerance of the other services, but
  // not a match for LoTW.
  std::int64_t later = s.log("W3ABC", At(2024, 3, 1, 12, 0), "20m", "CW");
  std::int64_t other = s.log("W4ABC", At(2024, 3, 1, 12, 0), "20m", "CW", [](qso::QSO& q) {
    q.station_callsign = "K9XYZ";  // LoTW's report is for the owner's call already
  });
  std::string records =
      rec({{"call", "W1ABC"}, {"qso_date", "20240301"}, {"time_on", "120059"}, {"band", "20M"}, {"mode", "CW"},
           {"qslrdate", "20240305"}}) +
      rec({{"call", "W2ABC"}, {"qso_date", "20240301"}, {"time_on", "1200"}, {"band", "20m"}, {"mode", "SSB"}}) +
      rec({{"call", "W3ABC"}, {"qso_date", "20240301"}, {"time_on", "1201"}, {"band", "20m"}, {"mode", "CW"}}) +
      rec({{"call", "W4ABC"}, {"qso_date", "20240301"}, {"time_on", "1200"}, {"band", "20m"}, {"mode", "CW"},
           {"station_callsign", "K9XYZ"}});
  // Padded to 1,500 bytes with header text, which the reader passes over.
  std::string head = "<PROGRAMID:4>LoTW";
  // The 6 is the length of "<EOH>\n", so head, padding, end mark and records add up to 1500. The
  // records have to leave room for that: the subtraction is unsigned and would wrap to a huge
  // count otherwise.
  std::string report = head + std::string(1500 - head.size() - records.size() - 6, ' ') + "<EOH>\n" + records;
  ASSERT_EQ(report.size(), 1500u);
  s.serveReport(report);
  s.download("lotw");
  EXPECT_EQ(s.get(exact).lotw_rcvd, "Y");
  EXPECT_EQ(s.get(exact).lotw_rcvd_date, "20240305");
  EXPECT_EQ(s.get(usb).lotw_rcvd, "");
  EXPECT_EQ(s.get(later).lotw_rcvd, "");
  // Marked in spite of its other station call, since the station filter isn't applied to LoTW.
  EXPECT_EQ(s.get(other).lotw_rcvd, "Y");
  EXPECT_EQ(s.get(other).lotw_rcvd_date, today(false));
  auto lines = s.lines();
  // The size is told in whole kilobytes: 1500 bytes are about 1.46 KB and appear as 1.
  EXPECT_THAT(lines, Contains("LoTW returned 1 KB of ADIF"));
  EXPECT_THAT(lines, Contains("Matched 2 of 4 confirmed QSO(s)"));
  EXPECT_THAT(s.linesFrom("  \u26a0 no local QSO for: "),
              ElementsAre("  \u26a0 no local QSO for: W2ABC \u00b7 2024-03-01 12:00Z \u00b7 20m \u00b7 SSB",
                          "  \u26a0 no local QSO for: W3ABC \u00b7 2024-03-01 12:01Z \u00b7 20m \u00b7 CW"));
  EXPECT_EQ(s.done(), doneOf(2, 4));
}

// ---- The report. ------------------------------------------------------------

TEST(ConfirmationReport, FlagsWhatThisServiceHadNotConfirmed) {
  // The two logged contacts are the state before the run: entity 230 confirmed on 20m CW and
  // entity 248 on 40m CW. None of the six calls in the report is in the log, which shows that the
  // flags are worked out from the entity and don't need a matched contact.
  Station s;
  // Confirmed on LoTW before: Germany on 20m CW. A paper card counts as well.
  s.log("DL9AAA", At(2023, 1, 1), "20m", "CW", [](qso::QSO& q) {
    q.dxcc = 230;
    q.lotw_rcvd = "Y";
  });
  s.log("I9AAA", At(2023, 1, 1), "40m", "CW", [](qso::QSO& q) {
    q.dxcc = 248;
    q.qsl_rcvd = "Y";
  });
  auto r = [](std::string_view call, std::string_view band, std::string_view mode, std::string_view time) {
    return rec({{"call", call}, {"qso_date", "20240301"}, {"time_on", time}, {"band", band}, {"mode", mode}});
  };
  // The order matters, because the run remembers what it has flagged. W1ABC brings the first
  // confirmation of the United States and sets all four flags; K1ABC follows on the same band, and
  // FT4 falls into the same digital class as FT8, so nothing about it is new.
  s.serveReport("<EOH>\n" + r("DL1ABC", "20m", "SSB", "1200") + r("DL2ABC", "40m", "CW", "1201") +
                r("W1ABC", "20m", "FT8", "120304") + r("K1ABC", "20m", "FT4", "1204") +
                r("I1ABC", "40m", "CW", "1205") + r("JA1ABC", "20m", "CW", "1206"));
  s.download("lotw");
  auto report = s.payloads("qslmgr:confirmations").at(0);
  struct Want {
    std::string call, country;
    bool dxcc, band, mode, slot;
  } want[] = {
      {"DL1ABC", "Fed. Rep. of Germany", false, false, true, true},   // phone is new
      {"DL2ABC", "Fed. Rep. of Germany", false, true, false, true},   // 40m is new
      {"W1ABC", "United States", true, true, true, true},             // a new entity...
      {"K1ABC", "United States", false, false, false, false},         // ...flagged once
      {"I1ABC", "Italy", false, false, false, false},                 // by paper card
      {"JA1ABC", "", false, false, false, false},                     // no entity
  };
  // Checked before the loop, which indexes the report by the positions of "want"; the report keeps
  // the order of the records.
  ASSERT_EQ(report.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const Json& e = report[i];
    const Want& w = want[i];
    EXPECT_EQ(e["callsign"], w.call);
    EXPECT_EQ(e["country"], w.country) << w.call;
    EXPECT_EQ(e["new_dxcc"], w.dxcc) << w.call;
    EXPECT_EQ(e["new_band"], w.band) << w.call;
    EXPECT_EQ(e["new_mode"], w.mode) << w.call;
    EXPECT_EQ(e["new_slot"], w.slot) << w.call;
  }
  // "120304" keeps its seconds here, although LoTW matching and the report lines go by the minute.
  EXPECT_EQ(report[2]["qso_date"], "2024-03-01T12:03:04Z");
  EXPECT_EQ(report[2]["band"], "20m");
  EXPECT_EQ(report[2]["mode"], "FT8");
  // Six confirmations handled, none matched, and none added because addMissing is off.
  EXPECT_EQ(s.done(), doneOf(0, 6));
  EXPECT_EQ(s.invalidations, 0);  // nothing marked or added
}

// The head is trimmed before it is cut: a line break followed by 400 bytes shows the first 300 of
// them, and a reply of blanks shows no head at all. In the last case the two-byte character would
// fill bytes 300 and 301, so the cut moves back to 299.
TEST(ConfirmationReport, EmptyRepliesAndTheADIFHead) {
  struct Case {
    std::string adif;
    std::string head;  // "" for no head line
  } cases[] = {
      {"", ""},
      {" \r\n\t ", ""},
      {"\n" + std::string(400, 'x'), std::string(300, 'x')},
      // Cut on a character boundary, never inside one.
      {std::string(299, 'x') + "\u00e9" + "tail", std::string(299, 'x')},
  };
  for (const auto& c : cases) {
    Station s;
    s.serveQRZ("RESULT=OK&COUNT=0&ADIF=" + c.adif);
    s.download("qrz");
    auto heads = s.linesFrom("ADIF head: ");
    if (c.head.empty()) {
      EXPECT_THAT(heads, IsEmpty());
    } else {
      EXPECT_THAT(heads, ElementsAre("ADIF head: " + c.head));
    }
    auto sent = s.payloads("qslmgr:confirmations");
    ASSERT_EQ(sent.size(), 1u);
    // An empty report is sent as null, not as an empty array, and it is sent all the same; the
    // page has to cope with both forms.
    EXPECT_TRUE(sent[0].is_null());
    EXPECT_THAT(s.lines(), Contains("Confirmed 0, added 0 (of 0 returned)"));
    EXPECT_EQ(s.done(), doneOf(0, 0));
    // A reply without records still counts as a complete download, so the date moves on.
    EXPECT_EQ(s.rawSetting(kDateKey), today(true));
    EXPECT_EQ(s.invalidations, 0);
  }
}

// ---- Replies cut short. -----------------------------------------------------

TEST(ConfirmationsCutShort, KeepTheirDateForEveryService) {
  // "mark" points to the column the service sets, so the same check of a handled and a lost record
  // serves all three.
  struct Case {
    std::string service, name;
    std::string qso::QSO::*mark;
  } cases[] = {
      {"qrz", "QRZ.com", &qso::QSO::qrzcom_qso_download_status},
      {"eqsl", "eQSL", &qso::QSO::eqsl_rcvd},
      {"lotw", "LoTW", &qso::QSO::lotw_rcvd},
  };
  for (const auto& c : cases) {
    Station s;
    s.storeDate(c.service, "2024-01-01");
    std::int64_t first = s.log("DL1ABC", At(2024, 3, 1, 12), "20m", "CW");
    std::int64_t cut = s.log("DL2ABC", At(2024, 3, 1, 13), "20m", "CW");
    auto r = [](std::string_view call, std::string_view time) {
      return rec({{"call", call}, {"qso_date", "20240301"}, {"time_on", time}, {"band", "20m"}, {"mode", "CW"},
                  {"app_qrzlog_status", "C"}});
    };
    std::string second = r("DL2ABC", "1300");
    // The second record ends after "<call:6>DL2": six bytes are announced and three arrive, so the
    // reader meets the end of the data inside the field. The record before it is whole and has to
    // be handled as usual.
    s.serve(c.service, r("DL1ABC", "1200") + second.substr(0, second.find("DL2ABC") + 3));
    s.download(c.service);
    EXPECT_EQ(s.get(first).*c.mark, "Y") << c.service;
    EXPECT_EQ(s.get(cut).*c.mark, "") << c.service;
    auto lines = s.lines();
    auto parseError = std::find(lines.begin(), lines.end(), "Parse error: read field call: unexpected EOF");
    ASSERT_NE(parseError, lines.end()) << c.service;
    EXPECT_THAT(lines, Contains("The download was INCOMPLETE \u2014 " + c.name +
                                " cut the ADIF short, so the records after that point were not read."));
    EXPECT_THAT(lines, Contains("The last-download date has NOT been moved, so nothing is lost: run it again (a "
                                "narrower window returns less data)."));
    // The report went out before the error was told.
    auto names = s.names();
    auto report = std::find(names.begin(), names.end(), "qslmgr:confirmations");
    ASSERT_NE(report, names.end());
    EXPECT_EQ(s.payloads("qslmgr:confirmations").at(0).size(), 1u);
    // The date stays although DL1ABC was marked. The next run fetches that record again, which
    // does no harm, while DL2ABC would be missed if the date moved.
    EXPECT_EQ(s.rawSetting("p3.p3." + lastDownloadKey(c.service)), "2024-01-01") << c.service;
    // The broken record isn't counted at all, so the total is 1 and not 2.
    EXPECT_EQ(s.done(), doneOf(1, 1)) << c.service;
  }
}

// A log that refuses the writes (as a full disk or a lost server does): each
// refused mark or addition is told, the date stays, and the next run, once
// the log takes writes again, brings the same confirmations in.
TEST(ConfirmationsNotSaved, KeepTheDateUntilTheLogTookThem) {
  // Each service gets one record for a logged contact and one for an unknown call, so that both
  // ways of writing, the mark and the addition, are refused once.
  struct Case {
    std::string service;
    std::string qso::QSO::*mark;
  } cases[] = {
      {"qrz", &qso::QSO::qrzcom_qso_download_status},
      {"eqsl", &qso::QSO::eqsl_rcvd},
      {"lotw", &qso::QSO::lotw_rcvd},
  };
  for (const auto& c : cases) {
    Station s;
    s.storeDate(c.service, "2024-01-01");
    std::int64_t known = s.log("DL1ABC", At(2024, 3, 1, 12), "20m", "CW");
    auto r = [](std::string_view call, std::string_view time) {
      return rec({{"call", call}, {"qso_date", "20240301"}, {"time_on", time}, {"band", "20m"}, {"mode", "CW"},
                  {"app_qrzlog_status", "C"}});
    };
    s.serve(c.service, r("DL1ABC", "1200") + r("DL2ABC", "1300"));
    // Set up after DL1ABC was logged, since the insert trigger would have refused that contact
    // too. RAISE(ABORT) makes SQLite fail the statement with the given message, much as a real
    // write error would.
    ASSERT_TRUE(s.logbookDB->ExecScript(
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON qso BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON qso BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"));
    s.download(c.service, /*addMissing=*/true);
    EXPECT_EQ(s.get(known).*c.mark, "") << c.service;
    EXPECT_EQ(s.count(), 1) << c.service;
    auto lines = s.lines();
    // One line for the refused mark and one for the refused addition.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("### NOT SAVED: ") != std::string::npos; }),
              2)
        << c.service << ::testing::PrintToString(lines);
    EXPECT_THAT(lines, Contains("2 confirmation(s) could not be saved to the log \u2014 the last-download date has "
                                "NOT been moved, so they come again on the next run."))
        << c.service;
    EXPECT_EQ(s.rawSetting("p3.p3." + lastDownloadKey(c.service)), "2024-01-01") << c.service;
    // Refused confirmations count in the total but not as uploaded.
    EXPECT_EQ(s.done(), doneOf(0, 2)) << c.service;

    // The stub still holds the same reply, so the second run sees the same two records and now has
    // to mark the one contact and add the other.
    ASSERT_TRUE(s.logbookDB->ExecScript("DROP TRIGGER refuse_update; DROP TRIGGER refuse_insert;"));
    s.download(c.service, /*addMissing=*/true);
    EXPECT_EQ(s.get(known).*c.mark, "Y") << c.service;
    EXPECT_EQ(s.count(), 2) << c.service;
    // Once everything has been written the date is free to move.
    EXPECT_NE(s.rawSetting("p3.p3." + lastDownloadKey(c.service)), "2024-01-01") << c.service;
  }
}

// A LoTW report larger than one write of marks: the writes that the log took
// stay and are counted, the refused one is told contact by contact and keeps
// the date, so none of them is lost or counted twice.
TEST(ConfirmationsNotSaved, LoTWKeepsTheWritesTheLogTook) {
  Station s;
  s.storeDate("lotw", "2024-01-01");
  // Two more than one write takes, 10002 with the present constant: a full first write of 10000
  // marks and a second one of 2.
  const std::size_t n = kMarksPerWrite + 2;
  std::vector<qso::QSO> contacts(n);
  std::string report;
  for (std::size_t i = 0; i < n; ++i) {
    auto& q = contacts[i];
    // The calls have to differ, because all contacts share minute, band and mode, and the call is
    // then the one thing that ties a record to its contact.
    q.callsign = fmt::format("DL{}ABC", i);
    q.qso_date = At(2024, 3, 1, 12);
    q.band = "20m";
    q.mode = "CW";
    report += rec({{"call", q.callsign}, {"qso_date", "20240301"}, {"time_on", "1200"}, {"band", "20m"},
                   {"mode", "CW"}, {"qslrdate", "20240305"}});
  }
  ASSERT_TRUE(s.repo->AddBatch(contacts));
  std::vector<std::int64_t> ids;
  // Ids in ascending order, so position i in "ids" stands for the i-th contact and the border
  // between the two writes can be addressed by kMarksPerWrite.
  ASSERT_TRUE(s.logbookDB->Query("SELECT id FROM qso ORDER BY id", {}, [&](const db::Row& row) -> Status {
    ids.push_back(row.Int(0));
    return {};
  }));
  ASSERT_EQ(ids.size(), n);
  // Refuses the very last contact alone. The first write never touches it and goes through; the
  // second holds it and fails.
  ASSERT_TRUE(s.logbookDB->ExecScript(fmt::format(
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON qso WHEN OLD.id = {} BEGIN SELECT RAISE(ABORT, 'disk full'); END",
      ids.back())));
  s.serve("lotw", report);
  s.download("lotw");

  EXPECT_EQ(s.get(ids.front()).lotw_rcvd, "Y");
  EXPECT_EQ(s.get(ids[kMarksPerWrite - 1]).lotw_rcvd_date, "20240305");
  // The trigger doesn't refuse this contact itself, but it shares a transaction with the one
  // refused, so its mark is rolled back too. That is why two lines say NOT SAVED and not one.
  EXPECT_EQ(s.get(ids[kMarksPerWrite]).lotw_rcvd, "");
  EXPECT_EQ(s.get(ids.back()).lotw_rcvd, "");
  auto lines = s.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("### NOT SAVED: ") != std::string::npos; }),
            2);
  EXPECT_THAT(lines, Contains(fmt::format("Matched {} of {} confirmed QSO(s)", kMarksPerWrite, n)));
  // One failed write is enough to hold the date, even with 10000 marks saved.
  EXPECT_EQ(s.rawSetting("p3.p3." + lastDownloadKey("lotw")), "2024-01-01");
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces.
  EXPECT_EQ(s.done(), (Json{{"uploaded", kMarksPerWrite}, {"total", n}}));
}

// ---- Refusals and failures. -------------------------------------------------

TEST(ConfirmationRuns, RefusalsAndFailuresEndWithZeros) {
  {
    // A service without downloads is refused inside the run: the call succeeds, one line and the
    // closing event follow, and nothing is requested from the network.
    Station s;
    s.download("hrdlog");
    EXPECT_THAT(s.lines(), ElementsAre("Confirmation download isn't available for hrdlog yet."));
    EXPECT_EQ(s.done(), doneOf(0, 0));
    EXPECT_THAT(s.stub.Requests(), IsEmpty());
  }
  {
    // A closed logbook is refused by the call itself. No work is queued, so no closing event will
    // come and the caller has to go by the error.
    Station s;
    s.open = false;
    auto r = s.table.Call("DownloadConfirmations", Json::array({"qrz", false, "last"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "db not initialized");
    EXPECT_THAT(s.queued, IsEmpty());
  }
  struct Case {
    std::string service;
    // Runs after the station is built, so the accounts are saved by then and a test can close the
    // logbook without losing them; the settings live in a database of their own.
    std::function<void(Station&)> setUp;
    std::string last;
  } cases[] = {
      {"eqsl", [](Station& s) { s.stub.Answer(std::string(kInboxPath), StubAnswer::Status(500)); },
       "Download failed: eqsl: http 500"},
      {"lotw", [](Station& s) { s.stub.Answer(std::string(kReportPath), StubAnswer::Status(503)); },
       "Download failed: lotw: http 503"},
      {"qrz",
       [](Station& s) {
         // The download has to succeed here, so that the run gets as far as reading the log and
         // fails there.
         s.serveQRZ(qrzReply(""));
         s.logbookDB->Close();
       },
       "Error reading local log: sql: database is closed"},
      {"lotw",
       [](Station& s) {
         s.serve("lotw", "");
         s.logbookDB->Close();
       },
       "Error reading local log: sql: database is closed"},
  };
  for (const auto& c : cases) {
    Station s;
    c.setUp(s);
    s.download(c.service);
    auto lines = s.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last) << c.service;
    for (const auto& l : lines) EXPECT_THAT(l, Not(HasSubstr("pw"))) << "a password in a line";
    EXPECT_EQ(s.done(), doneOf(0, 0));
    // No date was stored before, and a failed run must not create one: the next "last" would skip
    // everything older.
    EXPECT_EQ(s.rawSetting("p3.p3." + lastDownloadKey(c.service)), "<none>");
  }
}

TEST(ConfirmationRuns, OneRunAtATime) {
  Station s;
  s.log("K1ABC", At(2024, 3, 1, 12), "20m", "CW");
  s.serve("lotw", rec({{"call", "JA1ABC"}, {"qso_date", "20240301"}, {"time_on", "1200"}, {"band", "20m"},
                       {"mode", "CW"}}));
  // The place is taken when the call is accepted, not when the work starts: the first run is still
  // waiting in the queue, and the second call is refused already.
  ASSERT_TRUE(s.table.Call("DownloadConfirmations", Json::array({"lotw", true, ""})));
  auto second = s.table.Call("DownloadConfirmations", Json::array({"lotw", true, ""}));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "a confirmation download is already running");
  s.runQueued();
  // K1ABC from before and JA1ABC, added by the one accepted run.
  EXPECT_EQ(s.count(), 2);
  // Once the run has closed, the next one may start.
  s.download("lotw", true, "");
  EXPECT_EQ(s.count(), 2);
  // The last of two closing events, as both runs of this station are recorded.
  EXPECT_EQ(s.payloads("qslmgr:done").back(), doneOf(1, 1));  // marked, not added again
}

// ---- The DXCC counters. -----------------------------------------------------

TEST(SlotStats, FromTheDXCCStatisticsOrZeros) {
  Station s;
  std::string asked;
  s.awardStats = [&](const std::string& code) -> Result<std::vector<AwardRowTotals>> {
    asked = code;
    // "total" carries the entities and "grand_total" the band slots, so WORKED 120/480 becomes
    // dxcc_worked 120 and slots_worked 480. The labels must match whole: "WORKED CW" and
    // "CONFIRMED CW" are given to show that they neither replace the main rows nor fill the cw
    // fields, which stay 0.
    return std::vector<AwardRowTotals>{{"WORKED", 120, 480},
                                       {"CONFIRMED", 90, 300},
                                       {"VALIDATED", 80, 250},
                                       {"WORKED CW", 60, 100},
                                       {"CONFIRMED CW", 50, 90}};
  };
  auto r = s.table.Call("GetSlotStats", Json::array());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(asked, "DXCC");
  EXPECT_EQ(*r, (Json{{"slots_worked", 480}, {"slots_confirmed", 300}, {"dxcc_worked", 120},
                      {"dxcc_confirmed", 90}, {"ph_worked", 0}, {"ph_confirmed", 0}, {"cw_worked", 0},
                      {"cw_confirmed", 0}, {"dig_worked", 0}, {"dig_confirmed", 0}}));

  const qso::SlotStats zeros;
  // A failed query gives zeros instead of an error, so the page gets a value it can show in any
  // case.
  s.awardStats = [](const std::string&) -> Result<std::vector<AwardRowTotals>> { return Fail("snapshot failed"); };
  EXPECT_EQ(s.svc->GetSlotStats(), zeros);
  s.awardStats = [](const std::string&) -> Result<std::vector<AwardRowTotals>> {
    return std::vector<AwardRowTotals>{{"WORKED", 1, 1}};
  };
  // The statistics would answer with 1 here, so the zeros below can come only from the closed
  // logbook.
  s.open = false;
  EXPECT_EQ(s.svc->GetSlotStats(), zeros);
}

}  // namespace
}  // namespace karvex::extsvc
