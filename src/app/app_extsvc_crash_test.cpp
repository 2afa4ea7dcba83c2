// The online logbooks' work a program killed (kill -9) leaves undone: the
// automatic uploads of contacts already logged, and the withdrawal of
// contacts already deleted, are made by the next start on the same data
// folder.
//
// The killed program is a TestChild, not a fork: the service's stand-in
// runs a thread of the test's own.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/apptest.h"
#include "core/settings/waiting.h"
#include "testsupport/http_stub.h"
#include "testsupport/test_child.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

using karvex::testing::AwaitKill;
using karvex::testing::AwaitParentGo;
using karvex::testing::HttpStub;
using karvex::testing::IsTestChild;
using karvex::testing::StubAnswer;
using karvex::testing::TellParent;
using karvex::testing::TestChild;
using karvex::testing::TestChildParam;

// ---- The program on a data folder. ------------------------------------------------

// A program on a data folder of the test's, its online logbooks at the
// service's stand-in (`base`) and trusting the stand-in's authority (`caFile`).
struct OnFolder {
  apptest::QuietWindow window;
  App app;
  OnFolder(const std::filesystem::path& data, const std::string& base, const std::filesystem::path& caFile)
      : app(data.string()) {
    app.windowPlacement = false;
    app.httpCaFile = caFile;
    apptest::StartQuietly(app, window);
    for (const char* key : {"extsvc.base.qrz", "extsvc.base.clublog"}) {
      EXPECT_TRUE(app.settings->SetGlobal(key, base));
    }
    // The first start on the folder read the addresses before they were set.
    extsvc::SetDefaultClientOptions(app.extsvc->clientOptions());
  }
  OnFolder(const std::filesystem::path& data, const HttpStub& stub) : OnFolder(data, stub.Url(""), stub.CaFile()) {}
  // The child's: the folder and the stand-in the parent named.
  OnFolder() : OnFolder(TestChildParam("DATA"), TestChildParam("BASE"), TestChildParam("CA")) {}
  ~OnFolder() { extsvc::SetDefaultClientOptions({}); }
};

std::map<std::string, std::string> childParams(const std::filesystem::path& data, const HttpStub& stub) {
  return {{"DATA", data.string()}, {"BASE", stub.Url("")}, {"CA", stub.CaFile().string()}};
}

qso::QSO contact(const std::string& call, int day, const std::string& qrzLogID = "") {
  qso::QSO q;
  q.callsign = call;
  q.qso_date = std::chrono::sys_days{std::chrono::year{2024} / 5 / day} + std::chrono::hours(10);
  q.band = "20m";
  q.mode = "SSB";
  if (!qrzLogID.empty()) q.extras = qso::Extras{{"APP_KARVEX_QRZ_LOGID", qrzLogID}};
  return q;
}

// ---- Uploads. ---------------------------------------------------------------------

// The two waits of an automatic upload the program can die in: the delay
// of "delayed", and the follow-up of the contact ("immediate", the
// follow-ups held behind other background work). The next start sends and
// marks each contact the page was told was logged.
struct UploadWait {
  const char* name;
  const char* mode;
  bool followUpsHeld;
};
constexpr UploadWait kUploadWaits[] = {
    {"its delay", "delayed", false},
    {"its follow-up", "immediate", true},
};

// The child's part: logs three contacts and says their numbers.
[[noreturn]] void logContactsAndAwaitKill(const UploadWait& wait) {
  OnFolder first;
  extsvc::ExternalServices e = first.app.extsvc->Load();
  e.qrz.api_key = "qrz-key";
  e.qrz.auto_upload = true;
  e.qrz.upload_mode = wait.mode;
  if (!first.app.extsvc->Save(e)) ::_exit(2);
  std::promise<void> never;
  std::shared_future<void> held = never.get_future().share();
  if (wait.followUpsHeld) {
    for (int i = 0; i < 8; ++i) first.app.tasks.Submit([held] { held.wait(); });
  } else {
    first.app.tasks.Drain();
  }
  std::string ids;
  for (int day = 1; day <= 3; ++day) {
    auto id = first.app.logbook->AddQSO(contact(fmt::format("DL{}AA", day), day));
    if (!id) ::_exit(2);
    ids += std::to_string(*id) + " ";
  }
  // Held follow-ups never run; else the follow-ups have scheduled the
  // uploads, a minute or two away. The kill comes now.
  if (!wait.followUpsHeld) first.app.tasks.Drain();
  TellParent(ids);
  AwaitKill();
}

TEST(KilledProgram, UploadsOfContactsAlreadyLoggedAreMadeAtTheNextStart) {
  if (IsTestChild()) logContactsAndAwaitKill(kUploadWaits[std::stoi(TestChildParam("CASE"))]);

  for (std::size_t c = 0; c < std::size(kUploadWaits); ++c) {
    SCOPED_TRACE(kUploadWaits[c].name);
    karvex::testing::TempDir dir;
    const auto data = dir / "data";
    HttpStub stub{HttpStub::Scheme::Https};
    std::atomic<int> logIDs{500};
    stub.Respond("/api", [&](const karvex::testing::StubRequest&) {
      return StubAnswer::Ok(fmt::format("RESULT=OK&LOGID={}&COUNT=1", ++logIDs));
    });

    std::string logged;
    {
      auto params = childParams(data, stub);
      params["CASE"] = std::to_string(c);
      TestChild child(dir, params);
      logged = child.Heard().value_or("");
      ASSERT_TRUE(child.Killed()) << child.Output();
      ASSERT_FALSE(logged.empty()) << "the child did not log its contacts:\n" << child.Output();
    }
    EXPECT_TRUE(stub.Requests().empty()) << "nothing was sent before the kill";

    OnFolder next(data, stub);
    auto status = [&](std::int64_t id) {
      auto q = next.app.openLogbook->qso.load()->GetByID(id);
      return q ? q->qrzcom_qso_upload_status : std::string("<gone>");
    };
    std::vector<std::int64_t> ids;
    for (std::istringstream in(logged); in.good();) {
      std::int64_t id = 0;
      if (in >> id) ids.push_back(id);
    }
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_TRUE(karvex::testing::WaitUntil([&] {
      for (std::int64_t id : ids) {
        if (status(id) != "Y") return false;
      }
      return true;
    }, std::chrono::minutes(2))) << "marked: " << status(ids[0]) << status(ids[1]) << status(ids[2]);
    std::vector<std::string> sent;
    for (const auto& r : stub.Requests()) sent.push_back(r.Field("ACTION"));
    EXPECT_THAT(sent, ::testing::ElementsAre("INSERT", "INSERT", "INSERT"));
  }
}

// ---- Remote deletes. --------------------------------------------------------------

// Two deleted contacts: the program dies as the service gets the first
// withdrawal; the next start asks for both, the log keeping neither.
TEST(KilledProgram, RemoteDeletesNotMadeAreMadeAtTheNextStart) {
  if (IsTestChild()) {
    OnFolder first;
    extsvc::ExternalServices e = first.app.extsvc->Load();
    e.delete_remote = true;
    e.qrz.api_key = "qrz-key";
    if (!first.app.extsvc->Save(e)) ::_exit(2);
    auto repo = first.app.openLogbook->qso.load();
    const std::int64_t a = repo->Add(contact("W1AW", 1, "777")).value_or(0);
    const std::int64_t b = repo->Add(contact("K1ABC", 2, "778")).value_or(0);
    const std::int64_t kept = repo->Add(contact("G4XYZ", 3, "779")).value_or(0);
    if (a == 0 || b == 0 || kept == 0) ::_exit(2);
    TellParent("logged");
    AwaitParentGo();  // the parent's stand-in kills this program at the first request
    if (!first.app.logbook->DeleteQSOs({a, b})) ::_exit(2);
    TellParent("deleted");
    AwaitKill();
  }

  karvex::testing::TempDir dir;
  const auto data = dir / "data";
  HttpStub stub{HttpStub::Scheme::Https};
  std::atomic<pid_t> victim{0};
  stub.Respond("/api", [&](const karvex::testing::StubRequest&) {
    if (pid_t p = victim.exchange(0); p > 0) ::kill(p, SIGKILL);
    return StubAnswer::Ok("RESULT=OK&COUNT=1");
  });

  {
    TestChild child(dir, childParams(data, stub));
    ASSERT_EQ(child.Heard(), "logged") << child.Output();
    victim = child.pid();
    child.Go();
    ASSERT_TRUE(stub.WaitForRequests(1, std::chrono::minutes(2))) << "no withdrawal was asked:\n" << child.Output();
    ASSERT_TRUE(child.Killed()) << child.Output();
  }
  ASSERT_EQ(stub.Requests().size(), 1u);

  stub.Respond("/api", [](const karvex::testing::StubRequest&) { return StubAnswer::Ok("RESULT=OK&COUNT=1"); });
  OnFolder next(data, stub);
  ASSERT_TRUE(stub.WaitForRequests(3, std::chrono::minutes(2)));
  std::vector<std::string> asked;
  for (const auto& r : stub.Requests()) asked.push_back(r.Field("ACTION") + " " + r.Field("LOGIDS"));
  EXPECT_THAT(asked, ::testing::ElementsAre("DELETE 777", "DELETE 777", "DELETE 778"));
  EXPECT_EQ(next.app.openLogbook->qso.load()->Count().value_or(-1), 1) << "only the contact not deleted is left";
}

// ---- Under a passphrase. ----------------------------------------------------------

// The program dies with an upload waiting for its delay and a withdrawal
// under way, the service's key sealed under the passphrase. The next start
// cannot read the key: both wait, recorded, for the unlock, which makes them.
TEST(KilledProgram, WorkLeftUnderAPassphraseWaitsForTheUnlock) {
  constexpr const char* kPassphrase = "horse battery";
  if (IsTestChild()) {
    OnFolder first;
    if (!first.app.secretSvc->SetPassphrase(kPassphrase)) ::_exit(2);
    extsvc::ExternalServices e = first.app.extsvc->Load();
    e.delete_remote = true;
    e.qrz.api_key = "qrz-key";
    e.qrz.auto_upload = true;
    e.qrz.upload_mode = "delayed";
    if (!first.app.extsvc->Save(e)) ::_exit(2);
    const std::int64_t doomed = first.app.openLogbook->qso.load()->Add(contact("W1AW", 1, "777")).value_or(0);
    auto sent = first.app.logbook->AddQSO(contact("K1ABC", 2));
    if (doomed == 0 || !sent) ::_exit(2);
    first.app.tasks.Drain();  // its upload is a minute or two away
    TellParent(std::to_string(*sent));
    AwaitParentGo();  // the parent's stand-in kills this program at the first request
    if (!first.app.logbook->DeleteQSO(doomed)) ::_exit(2);
    AwaitKill();
  }

  karvex::testing::TempDir dir;
  const auto data = dir / "data";
  HttpStub stub{HttpStub::Scheme::Https};
  std::atomic<pid_t> victim{0};
  stub.Respond("/api", [&](const karvex::testing::StubRequest&) {
    if (pid_t p = victim.exchange(0); p > 0) ::kill(p, SIGKILL);
    return StubAnswer::Ok("RESULT=OK&LOGID=901&COUNT=1");
  });

  std::int64_t sent = 0;
  {
    TestChild child(dir, childParams(data, stub));
    const std::string said = child.Heard().value_or("");
    ASSERT_FALSE(said.empty()) << child.Output();
    sent = std::stoll(said);
    victim = child.pid();
    child.Go();
    ASSERT_TRUE(stub.WaitForRequests(1, std::chrono::minutes(2))) << "no withdrawal was asked:\n" << child.Output();
    ASSERT_TRUE(child.Killed()) << child.Output();
  }

  apptest::LogTail lines;
  OnFolder next(data, stub);
  const std::string deletesWait =
      "extsvc: 1 deleted QSO(s) not yet withdrawn from the online logbooks: " + std::string(settings::kWaitingForUnlock);
  EXPECT_TRUE(karvex::testing::WaitUntil([&] {
    const auto seen = lines.Lines();
    return std::ranges::find(seen, deletesWait) != seen.end();
  }, std::chrono::minutes(1))) << ::testing::PrintToString(lines.Lines());
  ASSERT_EQ(stub.Requests().size(), 1u) << "nothing goes out without the key";
  EXPECT_EQ(next.app.openLogbook->qso.load()->GetByID(sent)->qrzcom_qso_upload_status, "R");

  ASSERT_TRUE(next.app.secretSvc->UnlockSecrets(kPassphrase));
  ASSERT_TRUE(stub.WaitForRequests(3, std::chrono::minutes(2)));
  std::vector<std::string> asked;
  for (const auto& r : stub.Requests()) asked.push_back(r.Field("ACTION") + " " + r.Field("LOGIDS"));
  EXPECT_THAT(std::vector(asked.begin() + 1, asked.end()), ::testing::UnorderedElementsAre("DELETE 777", "INSERT "));
  EXPECT_TRUE(karvex::testing::WaitUntil(
      [&] { return next.app.openLogbook->qso.load()->GetByID(sent)->qrzcom_qso_upload_status == "Y"; }, std::chrono::minutes(2)));
}

}  // namespace
}  // namespace karvex::app
