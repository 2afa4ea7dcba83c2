// The real program, started from a copy in a folder of its own (its data
// folder is beside it), with a private runtime folder for its instance guard.
#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <regex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/instance/instance.h"
#include "testsupport/testsupport.h"

extern char** environ;

namespace karvex::main {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using karvex::testing::ReadFile;
using karvex::testing::TempDir;

// Bounds against a hang only; nothing here measures speed.
constexpr auto kHangBound = 60s;

// A copy of the program in <tmp>/app with its own runtime folder.
struct Install {
  TempDir tmp;
  fs::path appDir = tmp / "app";
  fs::path exe = appDir / "karvex";
  fs::path runtime = tmp / "run";

  Install() {
    fs::create_directories(appDir);
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(KARVEX_EXE, exe);
  }
};

class Process {
 public:
  Process(const Install& in, std::vector<std::string> args) : out_(in.tmp / "stdout"), err_(in.tmp / "stderr") {
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + in.runtime.string(), "HOME=" + in.tmp.path().string(),
                                    "PATH=/usr/bin:/bin"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    args.insert(args.begin(), in.exe.string());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto argv = pointers(args);
    auto envp = pointers(env);
    if (posix_spawn(&pid_, in.exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }

  // Waits for the end; the exit status, or -1 when it did not end normally.
  int wait() {
    auto deadline = std::chrono::steady_clock::now() + kHangBound;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void signal(int sig) { ::kill(pid_, sig); }

  // Waits until standard output holds a match of re.
  std::optional<std::smatch> waitForOutput(const std::regex& re, std::string& out) {
    auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (std::chrono::steady_clock::now() < deadline) {
      out = ReadFile(out_);
      std::smatch m;
      if (std::regex_search(out, m, re)) return m;
      int status;
      if (::waitpid(pid_, &status, WNOHANG) != 0) {
        pid_ = -1;
        return std::nullopt;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  std::string out() const { return ReadFile(out_); }
  std::string err() const { return ReadFile(err_); }

 private:
  static std::vector<char*> pointers(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (auto& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  }

  fs::path out_, err_;
  pid_t pid_ = -1;
};

// One HTTP/1.1 request to 127.0.0.1; gives the whole response.
std::string httpPost(int port, const std::string& path, const std::string& token, const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nX-Karvex-Token: " + token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  [[maybe_unused]] auto sent = ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string resp;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) resp.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return resp;
}

TEST(Process, SecondStartEndsAtOnceWritingNothingAndPresentsTheFirst) {
  Install in;
  // The running first instance, played by a guard held in this test.
  std::mutex mu;
  std::condition_variable cv;
  int presented = 0;
  instance::Guard::Config config;
  config.folder = in.runtime;
  instance::Guard first(config);
  first.OnPresent([&] {
    std::lock_guard lock(mu);
    ++presented;
    cv.notify_all();
  });
  ASSERT_TRUE(first.acquireSingleInstance());

  Process second(in, {"--profile", "Home"});
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.out(), "");
  EXPECT_EQ(second.err(), "");
  EXPECT_FALSE(fs::exists(in.appDir / "data")) << "nothing written";

  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, kHangBound, [&] { return presented == 1; }));
}

TEST(Process, DataFolderThatCannotBeCreatedIsShownToThePage) {
  Install in;
  karvex::testing::WriteFile(in.appDir / "data", "a file where the folder should be");
  Process program(in, {"--serve"});
  ASSERT_TRUE(program.started());

  std::string out;
  auto open = program.waitForOutput(std::regex(R"(Karvex: open (http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))\n)"), out);
  ASSERT_TRUE(open) << "stdout: " << out << "\nstderr: " << program.err();
  std::string wantErr = "cannot create data dir: mkdir " + (in.appDir / "data").string() + ": not a directory";
  EXPECT_NE(out.find("Karvex: " + wantErr + "\n"), std::string::npos) << out;

  int port = std::stoi((*open)[2]);
  std::string resp = httpPost(port, "/api/GetStartupStatus", (*open)[3], "[]");
  ASSERT_TRUE(resp.starts_with("HTTP/1.1 200")) << resp;
  auto body = nlohmann::json::parse(resp.substr(resp.find("\r\n\r\n") + 4), nullptr, false);
  EXPECT_EQ(body, (nlohmann::json{{"result", {{"ok", false}, {"err", wantErr}, {"db_path", ""}}}})) << resp;

  // Asked to stop, the program quits with status 0.
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace
}  // namespace karvex::main
