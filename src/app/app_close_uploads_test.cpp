// The close-time uploads inside the program: the close sequence plans the
// upload step from the contacts waiting in the open logbook, and the step
// signs and sends LoTW's through the real TQSL to a loopback stand-in of the
// service, marking what went up.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/apptest.h"
#include "online/logbooks/tqsl_fixture.h"
#include "testsupport/http_stub.h"
#include "testsupport/test_child.h"

namespace karvex::app {
namespace {

using Started = apptest::JournaledApp;
using extsvc::testing::TQSLHome;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Json = nlohmann::json;

constexpr std::string_view kAccepted = "<!-- .UPL. accepted -->\n<!-- .UPLMESSAGE. File queued -->\n";

// armLoTW stores a LoTW entry signing with the fixture's location.
void armLoTW(Started& s, std::vector<std::string> flags = {"N", "R"}) {
  extsvc::ExternalServices e = s.app.extsvc->Load();
  e.lotw.tqsl_path = extsvc::testing::kTQSLProgram;
  e.lotw.station_location = "Home";
  e.lotw.force_station_callsign = "W1AW";
  e.lotw.upload_flags = std::move(flags);
  e.lotw.auto_upload = true;
  ASSERT_TRUE(s.app.extsvc->Save(e));
}

std::vector<std::int64_t> logContacts(Started& s, int n, const std::string& lotwSent) {
  auto repo = s.app.openLogbook->qso.load();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < n; ++i) {
    qso::QSO q;
    q.callsign = fmt::format("DL{}AB", i + 1);
    q.qso_date = std::chrono::sys_days{std::chrono::year{2024} / 3 / (i + 1)} + std::chrono::hours(12);
    q.band = "20m";
    q.mode = "SSB";
    q.station_callsign = "W1AW";
    q.lotw_sent = lotwSent;
    auto id = repo->Add(q);
    EXPECT_TRUE(id) << id.error().text;
    ids.push_back(id.value_or(0));
  }
  return ids;
}

std::string lotwSent(Started& s, std::int64_t id) {
  auto q = s.app.openLogbook->qso.load()->GetByID(id);
  return q ? q->lotw_sent : "<gone>";
}

// The step as the page saw it when the sequence ended.
Json finalStep(const Started& s) {
  for (const std::string& l : s.journal.Lines()) {
    if (l.starts_with("shutdown:done ")) return Json::parse(l.substr(std::string("shutdown:done ").size())).back();
  }
  return {};
}

class CloseUploadsThroughTQSL : public ::testing::Test {
 protected:
  void SetUp() override {
    // A test's child signs with the parent's TQSL folder and sends to the
    // parent's stand-in.
    if (karvex::testing::IsTestChild()) return;
    KARVEX_REQUIRE_PEER(extsvc::testing::TQSLAvailable(), "TQSL (/usr/bin/tqsl, trustedqsl) and a display");
    ASSERT_TRUE(home_.Make()) << "TQSL fixture";
    stub_.Answer("/lotw/upload", karvex::testing::StubAnswer::Ok(std::string(kAccepted), "text/html"));
    home_.SetUploadURL(stub_.Url("/lotw/upload"));
  }
  TQSLHome home_;
  karvex::testing::HttpStub stub_;
};

TEST_F(CloseUploadsThroughTQSL, WaitingContactsGoUpInOneSignedBatchAndAreMarked) {
  Started s;
  armLoTW(s);
  std::vector<std::int64_t> ids = logContacts(s, 5, "N");
  // Cloudlog keeps no upload status: nothing ever waits for it.
  EXPECT_THAT(s.app.extsvc->closeUploadIDs(s.app.openLogbook->qso.load().get(), extsvc::Service::Cloudlog), IsEmpty());
  std::vector<ShutdownStep> steps = s.app.plannedShutdownSteps();
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].ID, "extsvc-upload");
  EXPECT_EQ(steps[0].Label, "Uploading 5 QSO(s) to online logbooks");

  ASSERT_TRUE(s.app.openLogbook->qso.load()->Delete(ids[2]));  // between the plan and the step
  s.app.runShutdownTasks(steps);

  EXPECT_EQ(finalStep(s), Json::parse(R"({"id":"extsvc-upload","label":"Uploading 5 QSO(s) to online logbooks",
                                          "status":"done","detail":"4 uploaded"})"));
  ASSERT_EQ(stub_.Requests().size(), 1u) << "one TQSL run";
  for (std::int64_t id : {ids[0], ids[1], ids[3], ids[4]}) EXPECT_EQ(lotwSent(s, id), "Y") << id;
  EXPECT_EQ(s.app.closeUploads.count(), 0);
}

TEST_F(CloseUploadsThroughTQSL, NothingWaitingPlansNoStepAndRunsNoTQSL) {
  struct Case {
    std::string name;
    std::function<void(Started&)> setUp;
  } cases[] = {
      {"not armed", [](Started& s) { logContacts(s, 2, "N"); }},
      {"sent already", [](Started& s) {
         armLoTW(s);
         logContacts(s, 2, "Y");
       }},
      {"flag not listed", [](Started& s) {
         armLoTW(s, {"R"});
         logContacts(s, 2, "N");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started s;
    c.setUp(s);
    EXPECT_EQ(s.app.closeUploads.count(), 0);
    EXPECT_THAT(s.app.plannedShutdownSteps(), IsEmpty());
    EXPECT_EQ(s.app.closeUploads.flush(), 0);
  }
  EXPECT_THAT(stub_.Requests(), IsEmpty());
}

// A program on a data folder of the test's, opened and closed at will.
struct OnFolder {
  apptest::QuietWindow window;
  App app;
  explicit OnFolder(const std::filesystem::path& data) : app(data.string()) {
    app.windowPlacement = false;
    apptest::StartQuietly(app, window);
  }
};

// The environment variable `name` as the process has it now, or "".
std::string envNow(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The crashing program is a TestChild, not a fork: the stand-in of the
// service runs a thread of the test's own.
TEST_F(CloseUploadsThroughTQSL, ABatchCutOffByACrashIsSignedAgainAndMarkedOnce) {
  if (karvex::testing::IsTestChild()) {
    karvex::testing::EnvScope tqsl;
    for (const char* name : {"TQSLDIR", "HOME"}) tqsl.Set(name, karvex::testing::TestChildParam(name).c_str());
    OnFolder crashing(karvex::testing::TestChildParam("DATA"));
    karvex::testing::TellParent("open");
    karvex::testing::AwaitParentGo();
    crashing.app.closeUploads.flush();
    ::_exit(3);  // not reached when the kill comes in time
  }

  karvex::testing::TempDir dir;
  const auto data = dir / "data";
  std::vector<std::int64_t> ids;
  {
    OnFolder first(data);
    extsvc::ExternalServices e = first.app.extsvc->Load();
    e.lotw.tqsl_path = extsvc::testing::kTQSLProgram;
    e.lotw.station_location = "Home";
    e.lotw.force_station_callsign = "W1AW";
    e.lotw.auto_upload = true;
    ASSERT_TRUE(first.app.extsvc->Save(e));
    for (int i = 0; i < 3; ++i) {
      qso::QSO q;
      q.callsign = fmt::format("G{}XYZ", i + 1);
      q.qso_date = std::chrono::sys_days{std::chrono::year{2024} / 4 / (i + 1)} + std::chrono::hours(9);
      q.band = "40m";
      q.mode = "CW";
      q.station_callsign = "W1AW";
      q.lotw_sent = "N";
      auto id = first.app.openLogbook->qso.load()->Add(q);
      ASSERT_TRUE(id) << id.error().text;
      ids.push_back(*id);
    }
  }

  // The program dies (kill -9) the moment the service has the batch, before
  // a single contact is marked.
  std::atomic<pid_t> victim{0};
  stub_.Respond("/lotw/upload", [&](const karvex::testing::StubRequest&) {
    if (pid_t p = victim.exchange(0); p > 0) ::kill(p, SIGKILL);
    return karvex::testing::StubAnswer::Ok(std::string(kAccepted), "text/html");
  });
  {
    karvex::testing::TestChild child(
        dir, {{"DATA", data.string()}, {"TQSLDIR", envNow("TQSLDIR")}, {"HOME", envNow("HOME")}});
    ASSERT_EQ(child.Heard(), "open") << child.Output();
    victim = child.pid();
    child.Go();
    const std::optional<int> status = child.Ended(std::chrono::minutes(3));
    ASSERT_TRUE(status) << "the child still runs:\n" << child.Output();
    ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "status " << *status << "\n" << child.Output();
  }
  ASSERT_EQ(stub_.Requests().size(), 1u);

  OnFolder next(data);
  for (std::int64_t id : ids) EXPECT_EQ(next.app.openLogbook->qso.load()->GetByID(id)->lotw_sent, "N") << "marked before the crash";
  EXPECT_EQ(next.app.closeUploads.count(), 3);
  EXPECT_EQ(next.app.closeUploads.flush(), 3);  // TQSL signs the batch again
  EXPECT_EQ(stub_.Requests().size(), 2u);
  for (std::int64_t id : ids) EXPECT_EQ(next.app.openLogbook->qso.load()->GetByID(id)->lotw_sent, "Y") << id;
  EXPECT_EQ(next.app.closeUploads.count(), 0);
  EXPECT_EQ(next.app.closeUploads.flush(), 0);
  EXPECT_EQ(stub_.Requests().size(), 2u);
}

}  // namespace
}  // namespace karvex::app
