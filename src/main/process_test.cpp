// The real program, started from a copy in a folder of its own (its data
// folder is beside it), with a private runtime folder for its instance guard.
#include <arpa/inet.h>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <iterator>
#include <regex>
#include <sstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "refdata/dxcc/testdata.h"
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
  pid_t pid() const { return pid_; }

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

// A connection to 127.0.0.1:port, or -1.
int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One HTTP/1.1 request to 127.0.0.1; gives the whole response (empty when
// none came within the bound).
std::string httpPost(int port, const std::string& path, const std::string& token, const std::string& body) {
  int fd = connectLoopback(port);
  if (fd < 0) return {};
  timeval bound{std::chrono::duration_cast<std::chrono::seconds>(kHangBound).count(), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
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

TEST(Process, SecondStartEndsAtOnceAndPresentsTheFirst) {
  // The running first instance, played by a guard held in this test: a
  // window, which has no address, or a browser shell, which has one.
  struct Case {
    const char* name;
    std::string address;
    std::string out;
  };
  const std::string address = "http://127.0.0.1:8413/?token=" + std::string(64, 'f');
  const Case cases[] = {
      {"window", "", ""},
      {"browser shell", address, "Karvex: open " + address + "\n"},
  };
  for (const auto& c : cases) {
    Install in;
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
    first.SetAddress(c.address);
    ASSERT_TRUE(first.acquireSingleInstance());

    Process second(in, {"--profile", "Home"});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(), 0) << c.name;
    EXPECT_EQ(second.out(), c.out) << c.name;
    EXPECT_EQ(second.err(), "") << c.name;
    EXPECT_FALSE(fs::exists(in.appDir / "data")) << c.name << ": nothing written";

    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, kHangBound, [&] { return presented == 1; })) << c.name;
  }
}

// CPU time (user and system) the process has used so far.
std::chrono::milliseconds cpuTime(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // Fields after the command name, which is in parentheses: state is the 3rd
  // field of the line, utime the 14th and stime the 15th.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
  if (fields.size() < 13) return {};
  long ticks = std::stol(fields[11]) + std::stol(fields[12]);
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

// SpinFor keeps this thread busy until it has had `cpu` of processor time.
// On a busy machine a program that spins meanwhile gets about the share of
// the processors this thread gets, so its processor time is weighed against
// `cpu`, not against the wall time, which the load stretches.
void SpinFor(std::chrono::milliseconds cpu) {
  auto used = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
  const auto until = used() + cpu;
  volatile std::uint64_t sink = 0;
  while (used() < until) {
    for (int i = 0; i < 10000; ++i) sink = sink + static_cast<std::uint64_t>(i);
  }
}

// The processor time `pid` takes while this thread burns `cpu` of its own.
std::chrono::milliseconds programCpuWhileSpinning(pid_t pid, std::chrono::milliseconds cpu) {
  auto before = cpuTime(pid);
  SpinFor(cpu);
  return cpuTime(pid) - before;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Process, RunningOutOfDescriptorsNeitherSpinsNorFloodsTheLog) {
  Install in;
  // With a country file in place start-up downloads nothing.
  fs::create_directories(in.appDir / "data");
  fs::copy_file(karvex::dxcc::testdata::TestCtyDat(), in.appDir / "data" / "cty.dat");
  Process program(in, {"--serve"});
  ASSERT_TRUE(program.started());
  std::string out;
  auto open = program.waitForOutput(std::regex(R"(Karvex: open http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)\n)"), out);
  ASSERT_TRUE(open) << "stdout: " << out << "\nstderr: " << program.err();
  int port = std::stoi((*open)[1]);
  std::string token = (*open)[2];
  ASSERT_TRUE(httpPost(port, "/api/GetStartupStatus", token, "[]").starts_with("HTTP/1.1 200"));
  // Start-up's background work (the first awards folder, the lists' seeding,
  // the planner's statistics) must be over before the program's idle time is
  // measured: it is over once the program takes almost no processor time.
  // A loaded machine stretches that work, so the ceiling is generous, and a
  // program that never settles fails here rather than being measured busy.
  bool idle = false;
  for (auto until = std::chrono::steady_clock::now() + 5min; !idle && std::chrono::steady_clock::now() < until;) {
    auto before = cpuTime(program.pid());
    std::this_thread::sleep_for(200ms);
    idle = cpuTime(program.pid()) - before < 20ms;
  }
  ASSERT_TRUE(idle) << "the program never fell idle after its start";

  // What the idle program takes while this thread spins for a second: on a
  // loaded machine that second stretches, and the program's own timers take
  // their share of it, so the flood is judged against this.
  const auto quiet = programCpuWhileSpinning(program.pid(), 1s);

  // Leave the program a few descriptors more than it holds now.
  size_t held = 0;
  for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/" + std::to_string(program.pid()) + "/fd")) ++held;
  rlimit limit{};
  ASSERT_EQ(::prlimit(program.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  limit.rlim_cur = held + 4;
  ASSERT_EQ(::prlimit(program.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  // Far more idle connections than it can take.
  std::vector<int> flood;
  for (int i = 0; i < 200; ++i) {
    int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    flood.push_back(fd);
  }
  auto cpu = programCpuWhileSpinning(program.pid(), 1s);
  EXPECT_LT(cpu - quiet, 500ms) << "the program spins while it cannot accept: it had " << cpu.count()
                                << " ms of processor time (" << quiet.count()
                                << " ms without the flood) while this test's thread had 1000 ms";

  // A real request still gets through.
  std::string resp = httpPost(port, "/api/GetStartupStatus", token, "[]");
  EXPECT_TRUE(resp.starts_with("HTTP/1.1 200")) << resp;
  for (int fd : flood) ::close(fd);

  std::string log = ReadFile(in.appDir / "data" / "karvex.log");
  // One line says that connections cannot be accepted; not one per try.
  EXPECT_EQ(countOf(log, "serve: "), 1u) << log.substr(0, 4000);
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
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

namespace karvex::main {
namespace {

TEST(Process, StartAfterAnUpdateWaitsForTheOldProgramThenDeletesItsCopy) {
  Install in;
  fs::path old = in.exe;
  old += ".old";
  karvex::testing::WriteFile(old, "the program before the update");

  // The old program still runs: played by a guard held in this test.
  instance::Guard::Config config;
  config.folder = in.runtime;
  auto first = std::make_unique<instance::Guard>(config);
  ASSERT_TRUE(first->acquireSingleInstance());

  Process updated(in, {"--post-update", "--serve"});
  ASSERT_TRUE(updated.started());
  std::this_thread::sleep_for(500ms);  // long enough for a start that did not wait to be done
  EXPECT_TRUE(fs::exists(old)) << "deleted while the old program ran";
  EXPECT_EQ(updated.out().find("Karvex: open"), std::string::npos);

  first.reset();  // the old program has ended
  std::string out;
  ASSERT_TRUE(updated.waitForOutput(std::regex("Karvex: open "), out)) << updated.err();
  EXPECT_FALSE(fs::exists(old));
  updated.signal(SIGTERM);
  EXPECT_EQ(updated.wait(), 0);

  // A start that is not after an update leaves such a file alone.
  karvex::testing::WriteFile(old, "kept");
  Process plain(in, {"--serve"});
  ASSERT_TRUE(plain.waitForOutput(std::regex("Karvex: open "), out)) << plain.err();
  EXPECT_TRUE(fs::exists(old));
  plain.signal(SIGTERM);
  EXPECT_EQ(plain.wait(), 0);
}

}  // namespace
}  // namespace karvex::main
