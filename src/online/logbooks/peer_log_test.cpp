// What the online logbooks answer reaches the program's log as one entry per
// line, whatever bytes the answer holds.
#include <gtest/gtest.h>

#include "core/applog/log_tail.h"
#include "online/logbooks/clublog.h"
#include "online/logbooks/hrdlog.h"
#include "online/logbooks/log.h"
#include "online/logbooks/manager.h"
#include "online/logbooks/qrz.h"
#include "online/logbooks/remote_delete.h"
#include "online/logbooks/test_timers.h"
#include "testsupport/http_stub.h"
#include "testsupport/log_lines.h"

namespace karvex::extsvc {
namespace {

using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using std::chrono::seconds;
using namespace std::string_literals;

// The number in each ADIF tag is the length of its value, W1AW being 4 characters and 20240101
// being 8, so a changed value needs a changed number.
const std::string kRecord = "<CALL:4>W1AW<QSO_DATE:8>20240101<TIME_ON:4>1200<BAND:3>20M<EOR>\n";
// A reply made to forge an entry of its own and to drive the reader's terminal.
const std::string kForged = "\n15:44:00.000 extsvc: FORGED entry\r\x1b[2J\x07" "bell\0nul"s;

// One account for both Club Log routes, the upload through the manager and the direct delete; the
// QRZ and HRDLog cases pass their keys as literals instead. Automatic upload is on because the
// manager starts the upload by itself, with no call that asks for one.
ServiceConfig account() {
  ServiceConfig c;
  c.auto_upload = true;
  c.upload_mode = "immediate";
  c.email = "op@example.org";
  c.password = "pw";
  c.callsign = "W1AW";
  c.api_key = "KEY";
  c.code = "code";
  return c;
}

// The services played by one stub, and the program's log behind the
// package's sink, as start-up sets it.
struct Services {
  // Declared first and so destroyed last: the client that talks to the stub is gone before the
  // stub is.
  HttpStub stub{HttpStub::Scheme::Https};
  ClientOptions options;
  std::unique_ptr<Client> client;
  applog::testing::FileLog file;
  karvex::testing::LogLines handed;

  Services() {
    options.caFile = stub.CaFile();
    options.endpoints.qrz = options.endpoints.clublog = options.endpoints.hrdlog = stub.Url("");
    client = std::make_unique<Client>(options);
    SetLogf([this](const std::string& line) { log(line); });
  }
  // The sink captures `this`, so it is taken out before the members it writes to are destroyed.
  ~Services() { SetLogf(nullptr); }
  // Every line goes two ways: `handed` keeps it as the package gave it, `file` as the program's
  // log writes it. The test compares the two.
  void log(const std::string& line) {
    handed.Add(line);
    file.log.Print(line);
  }

  // uploadThroughTheManager: one automatic Club Log upload, its lines
  // logged as the manager logs them.
  void uploadThroughTheManager() {
    Deps d;
    auto timers = std::make_shared<ManualTimers>();
    d.Pool = timers;
    d.Client = options;
    d.BuildADIF = [](const LogbookRef&, std::int64_t, const std::string&) -> std::optional<std::string> {
      return kRecord;
    };
    d.Log = [this](const std::string& line) { log(line); };
    // The store is null; the record's text comes from BuildADIF, which gives the same record for
    // whatever id is asked.
    d.Logbook = [] { return LogbookRef{"p1:/logbook.db", nullptr}; };
    d.Uploads[static_cast<std::size_t>(Service::Clublog)] = UploadClublogCall;
    auto manager = NewManager(d);
    ExternalServices e;
    e.clublog = account();
    manager->SetConfig(e);
    manager->OnQSOLogged(7);
    // The clock moves by nothing, which is enough for an immediate upload. Its lines must be in
    // the log when this returns, because the test reads them right after the call.
    timers->Advance(seconds(0));
  }
};

// Each case sends kForged through another route into the log. The text in front of it makes a
// plausible reply of that service, and as kForged holds no "&" it stays part of the last field of
// a QRZ reply. The calls' results are dropped: only the log is judged.
TEST(PeerTextInTheLog, HostileRepliesStayOneEntryEach) {
  struct Case {
    std::string name, path;
    StubAnswer answer;
    std::function<void(Services&)> call;
  };
  const std::vector<Case> cases = {
      {"qrz insert", "/api", StubAnswer::Ok("RESULT=OK&LOGID=1" + kForged),
       [](Services& s) { (void)UploadQRZ({}, s.client.get(), "KEY", kRecord); }},
      {"qrz status", "/api", StubAnswer::Ok("RESULT=OK" + kForged),
       [](Services& s) { (void)TestQRZ({}, s.client.get(), "KEY"); }},
      {"qrz delete", "/api", StubAnswer::Ok("RESULT=OK&COUNT=1" + kForged),
       [](Services& s) { (void)DeleteQRZ({}, s.client.get(), "KEY", {"5"}); }},
      {"hrdlog upload", "/NewEntry.aspx", StubAnswer::Ok("<insert>1" + kForged),
       [](Services& s) { (void)UploadHRDLog({}, s.client.get(), "W1AW", "code", kRecord); }},
      {"club log upload", "/realtime.php", StubAnswer::Ok("OK" + kForged),
       [](Services& s) { s.uploadThroughTheManager(); }},
      {"club log refusal", "/realtime.php", StubAnswer::Status(403, "refused" + kForged),
       [](Services& s) { s.uploadThroughTheManager(); }},
      {"club log delete", "/delete.php", StubAnswer::Ok("Deleted 1 QSO" + kForged),
       [](Services& s) {
         (void)DeleteClublog({}, s.client.get(), account(), "K1ABC",
                             qso::Time(std::chrono::sys_days(std::chrono::year(2024) / 3 / 7)), "20M");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh set for each case, so that the counts below cover the lines of one call only.
    Services s;
    s.stub.Answer(c.path, c.answer);
    c.call(s);
    const auto handed = s.handed.Lines();
    // Guards the checks below: if no line carried the reply, they would hold without having tested
    // anything.
    const bool told = std::ranges::any_of(handed, [](const std::string& l) { return l.find("FORGED") != l.npos; });
    ASSERT_TRUE(told) << "the reply reached the log";
    const auto entries = s.file.Entries();
    // kForged begins with a line feed, so a reply written raw would split one handed line into two
    // entries and the counts would differ.
    EXPECT_EQ(entries.size(), handed.size()) << "one entry per line logged";
    for (const auto& e : entries) {
      EXPECT_EQ(applog::testing::FileLog::Flaw(e), "") << e;
      // Skips the entry's own time, 12 characters as in "15:44:00.000" and a blank, to see that
      // the forged time does not open the text.
      EXPECT_FALSE(e.substr(13).starts_with("15:44:00.000")) << e;
    }
  }
}

}  // namespace
}  // namespace karvex::extsvc
