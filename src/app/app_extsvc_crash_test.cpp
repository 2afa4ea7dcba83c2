// The online logbooks' work a program killed (kill -9) leaves undone: the
// automatic uploads of contacts already logged are made by the next start on
// the same data folder.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/apptest.h"
#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using ::testing::UnorderedElementsAre;

// A program on a data folder of the test's, trusting the stub's authority.
struct OnFolder {
  apptest::QuietWindow window;
  App app;
  OnFolder(const std::filesystem::path& data, const HttpStub& stub) : app(data.string()) {
    app.windowPlacement = false;
    app.httpCaFile = stub.CaFile();
    apptest::StartQuietly(app, window);
    for (const char* key : {"extsvc.base.qrz", "extsvc.base.clublog"}) {
      EXPECT_TRUE(app.settings->SetGlobal(key, stub.Url("")));
    }
    // The first start on the folder read the addresses before they were set.
    extsvc::SetDefaultClientOptions(app.extsvc->clientOptions());
  }
  ~OnFolder() { extsvc::SetDefaultClientOptions({}); }
};

qso::QSO contact(const std::string& call, int day, const std::string& qrzLogID = "") {
  qso::QSO q;
  q.callsign = call;
  q.qso_date = std::chrono::sys_days{std::chrono::year{2024} / 5 / day} + std::chrono::hours(10);
  q.band = "20m";
  q.mode = "SSB";
  if (!qrzLogID.empty()) q.extras = qso::Extras{{"APP_KARVEX_QRZ_LOGID", qrzLogID}};
  return q;
}

// runChildAndKill runs `work` in a child process and kills it (SIGKILL) once
// the child has written a line to its pipe (or ended); gives that line.
std::string runChildAndKill(const std::function<void(int pipeOut)>& work) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  EXPECT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    work(fds[1]);
    for (;;) ::pause();  // until the kill
  }
  ::close(fds[1]);
  std::string said;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    said.append(buf, static_cast<std::size_t>(n));
    if (said.ends_with('\n')) break;
  }
  ::close(fds[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  return said;
}

void say(int fd, const std::string& text) {
  const std::string line = text + "\n";
  EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

// Contacts logged while QRZ uploads wait for their delay: the program dies
// before any of them is due, and the next start sends and marks each one.
TEST(KilledProgram, UploadsOfContactsAlreadyLoggedAreMadeAtTheNextStart) {
  karvex::testing::TempDir dir;
  const auto data = dir / "data";
  HttpStub stub{HttpStub::Scheme::Https};
  std::atomic<int> logIDs{500};
  stub.Respond("/api", [&](const karvex::testing::StubRequest&) {
    return StubAnswer::Ok(fmt::format("RESULT=OK&LOGID={}&COUNT=1", ++logIDs));
  });

  const std::string logged = runChildAndKill([&](int out) {
    OnFolder first(data, stub);
    extsvc::ExternalServices e = first.app.extsvc->Load();
    e.qrz.api_key = "qrz-key";
    e.qrz.auto_upload = true;
    e.qrz.upload_mode = "delayed";
    if (!first.app.extsvc->Save(e)) ::_exit(2);
    std::string ids;
    for (int day = 1; day <= 3; ++day) {
      auto id = first.app.AddQSO(contact(fmt::format("DL{}AA", day), day));
      if (!id) ::_exit(2);
      ids += std::to_string(*id) + " ";
    }
    // The contacts' follow-up has scheduled their uploads, a minute or two
    // away: the kill comes now.
    first.app.tasks.Drain();
    say(out, ids);
  });
  ASSERT_FALSE(logged.empty()) << "the child did not log its contacts";
  EXPECT_TRUE(stub.Requests().empty()) << "nothing was due before the kill";

  OnFolder next(data, stub);
  auto status = [&](std::int64_t id) {
    auto q = next.app.qso.load()->GetByID(id);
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
  }, std::chrono::seconds(60))) << "marked: " << status(ids[0]) << status(ids[1]) << status(ids[2]);
  std::vector<std::string> sent;
  for (const auto& r : stub.Requests()) sent.push_back(r.Field("ACTION"));
  EXPECT_THAT(sent, ::testing::ElementsAre("INSERT", "INSERT", "INSERT"));
}

}  // namespace
}  // namespace karvex::app
