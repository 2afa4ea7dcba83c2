#include "platform/instance/instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace karvex::instance {

namespace fs = std::filesystem;

namespace {

// A folder only this user can enter: the lock and the socket in it cannot be
// replaced or read by anyone else.
bool isPrivateFolder(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool isFolder(const fs::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder for the guard's files, or an empty path when none is usable.
fs::path guardFolder(const fs::path& configured) {
  if (!configured.empty()) {
    ::mkdir(configured.c_str(), 0700);
    return isFolder(configured) ? configured : fs::path();
  }
  // The runtime folder is taken on the same terms as the fallback below: a
  // folder that others may enter could hold a planted lock or socket.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    if (isPrivateFolder(runtime)) return runtime;
  }
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  fs::path own = tmp / ("karvex-" + std::to_string(::geteuid()));
  ::mkdir(own.c_str(), 0700);
  return isPrivateFolder(own) ? own : fs::path();
}

bool fillAddress(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

void setTimeout(int fd, int option, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

Guard::Guard() : Guard(Config{}) {}

Guard::Guard(Config config) : config_(std::move(config)) {
  if (!config_.now) config_.now = [] { return std::chrono::steady_clock::now(); };
  if (!config_.sleep) config_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  folder_ = guardFolder(config_.folder);
  folderUsable_ = !folder_.empty();
}

Guard::~Guard() {
  if (listener_.joinable()) {
    listener_.request_stop();
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    listener_.join();
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    // Removed while the lock is still held, so a successor's socket is never
    // the one removed.
    ::unlink(SocketPath().c_str());
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (lockFd_ >= 0) ::close(lockFd_);
}

std::string Guard::LockPath() const {
  return folderUsable_ ? (folder_ / (std::string(kGuardName) + ".lock")).string() : std::string();
}

std::string Guard::SocketPath() const {
  return folderUsable_ ? (folder_ / (std::string(kGuardName) + ".sock")).string() : std::string();
}

bool Guard::acquireSingleInstance() {
  if (Held()) return true;
  if (!folderUsable_) return true;  // no guard possible: run without one
  int fd = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    lockFd_ = fd;
    startListener();
    return true;
  }
  int err = errno;
  ::close(fd);
  if (err != EWOULDBLOCK) return true;
  runningAddress_ = focusExistingWindow();
  return false;
}

bool Guard::acquireInstance(bool wait) {
  if (acquireSingleInstance()) return true;
  if (!wait) return false;
  auto deadline = config_.now() + kPostUpdateWait;
  while (config_.now() < deadline) {
    config_.sleep(kPostUpdateRetry);
    if (acquireSingleInstance()) return true;
  }
  return false;
}

std::string Guard::focusExistingWindow() {
  sockaddr_un addr;
  if (!folderUsable_ || !fillAddress(SocketPath(), addr)) return {};
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  setTimeout(fd, SO_SNDTIMEO, 1);
  setTimeout(fd, SO_RCVTIMEO, 1);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, kPresentRequest.data(), kPresentRequest.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(kPresentRequest.size())) {
    ::shutdown(fd, SHUT_WR);
    // The answer holds the address with its access token: taken only from a
    // holder running as this user.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::geteuid()) {
      char buf[512];
      for (ssize_t n; answer.size() < kMaxAddress && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        answer.append(buf, static_cast<size_t>(n));
      }
    }
  }
  ::close(fd);
  // One line; anything else (an older holder says nothing) is no address.
  if (answer.size() > kMaxAddress || !answer.ends_with('\n')) return {};
  answer.pop_back();
  if (answer.find_first_of("\r\n") != std::string::npos) return {};
  return answer;
}

void Guard::OnPresent(std::function<void()> present) {
  std::lock_guard lock(presentMu_);
  present_ = std::move(present);
}

void Guard::SetAddress(std::string address) {
  std::lock_guard lock(presentMu_);
  address_ = std::move(address);
}

// Without a listener the guard still works; only a second start can then
// not bring this window forward.
void Guard::startListener() {
  sockaddr_un addr;
  std::string path = SocketPath();
  if (!fillAddress(path, addr)) return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // Holding the lock, any socket left here belongs to an instance that ended.
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 4) != 0) {
    ::close(fd);
    return;
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return;
  }
  listenFd_ = fd;
  listener_ = std::jthread([this](std::stop_token stop) { listen(stop); });
}

void Guard::listen(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      int conn = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn >= 0) {
        serveOne(conn);
        ::close(conn);
      }
    }
  }
}

void Guard::serveOne(int conn) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) return;
  // A client that connects and says nothing must not hold up the listener.
  setTimeout(conn, SO_RCVTIMEO, 1);
  std::string request;
  char buf[32];
  while (request.size() < kPresentRequest.size()) {
    ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  if (request != kPresentRequest) return;
  std::function<void()> present;
  std::string address;
  {
    std::lock_guard lock(presentMu_);
    present = present_;
    address = address_;
  }
  if (present) present();
  if (address.empty()) return;
  address.push_back('\n');
  setTimeout(conn, SO_SNDTIMEO, 1);
  [[maybe_unused]] auto n = ::send(conn, address.data(), address.size(), MSG_NOSIGNAL);
}

}  // namespace karvex::instance
