/*
 * Runs a Python SMTP script as a child process and hands tests what it wrote. The constructor ties
 * two pipes to the child's standard input and output, starts it and waits for one line of JSON
 * naming the ports; the start failures it checks for leave a text in error_. After that, results
 * come through files in the temporary folder, read afresh on each call. The input pipe stays open
 * for the object's life, and closing it tells the script to end.
 */
#include "testsupport/smtp_sink.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace karvex::testing {

namespace fs = std::filesystem;

namespace {

// Debian's interpreter: aiosmtpd is installed for it, not for a python3
// that another tool put first on PATH.
const char* DebianPython() { return "/usr/bin/python3"; }

std::string ScriptPath() {
  const char* src = std::getenv("KARVEX_SOURCE_DIR");
  fs::path root = src != nullptr ? fs::path(src) : fs::path(KARVEX_TESTSUPPORT_DIR).parent_path().parent_path();
  return (root / "src" / "testsupport" / "smtp_sink.py").string();
}

}  // namespace

SmtpSink::SmtpSink() {
  if (!fs::exists(DebianPython())) {
    error_ = "no /usr/bin/python3";
    return;
  }
  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting our end of its input, which would hide the end
  // of file it waits for. The copies made by dup2 onto 0 and 1 do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // Its own complaints (a client that gave up on TLS, say) go to a file.
  const std::string errors = (dir_.path() / "sink.log").string();
  posix_spawn_file_actions_addopen(&fa, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string script = ScriptPath(), folder = dir_.path().string();
  std::string python = DebianPython();
  std::vector<char*> argv = {python.data(), script.data(), folder.data(), const_cast<char*>(kPassword), nullptr};
  int rc = posix_spawn(&pid_, python.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  // With our copy of the write end closed, a child that dies early shows up as end of file.
  close(out[1]);
  stdin_ = in[1];
  if (rc != 0) {
    // A failed spawn leaves the pid unspecified; -1 keeps the destructor from waiting for or
    // killing another process.
    pid_ = -1;
    close(out[0]);
    error_ = "cannot start the SMTP sink";
    return;
  }
  // The script prints its ports once every server listens (making the
  // certificates first takes a moment on a loaded machine).
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    // Waking at least every half second keeps the deadline checked. The line may arrive in several
    // reads.
    if (poll(&p, 1, 500) <= 0) continue;
    char buf[512];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  try {
    // No output or a partial line fails to parse, which also lands in the catch below.
    const nlohmann::json ports = nlohmann::json::parse(line.substr(0, line.find('\n')));
    for (const auto& [kind, port] : ports.items()) ports_[kind] = port.get<int>();
  } catch (const std::exception&) {
    error_ = "the SMTP sink did not start (is python3-aiosmtpd installed?)";
  }
}

SmtpSink::~SmtpSink() {
  if (stdin_ >= 0) close(stdin_);
  if (pid_ <= 0) return;
  // Waits up to 100 * 50 ms = 5 seconds, then kills and reaps the child, all before dir_ is
  // destroyed.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

int SmtpSink::port(const std::string& kind) const {
  auto it = ports_.find(kind);
  // 0 stands for an unknown kind or a failed start.
  return it == ports_.end() ? 0 : it->second;
}

std::vector<nlohmann::json> SmtpSink::Messages(const std::string& kind) const {
  std::vector<nlohmann::json> out;
  // Counting up keeps 10 after 2; the first missing number ends the list.
  for (int n = 1;; ++n) {
    fs::path p = dir_.path() / kind / (std::to_string(n) + ".json");
    if (!fs::exists(p)) break;
    out.push_back(nlohmann::json::parse(ReadFile(p)));
  }
  return out;
}

std::vector<nlohmann::json> SmtpSink::Events() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(dir_.path() / "events.jsonl");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

std::string SmtpSink::Everything() const {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
    if (e.path().extension() == ".eml" || e.path().filename() == "events.jsonl") all += ReadFile(e.path());
  }
  return all;
}

}  // namespace karvex::testing
