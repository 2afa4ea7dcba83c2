// Test doubles of the ACOM tests: telemetry frames made to order, a clock the
// test moves by hand, an amplifier on a pseudo-terminal pair, and a serial
// port wrapper that records the modem lines (a pty has none).
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "station/amp/acom/client.h"
#include "station/amp/acom/model.h"

namespace karvex::acom::testing {

struct FrameFields {
  int state = 6;
  int dc = 0;
  int temp = 300;
  int drive = 0;
  int fwd = 0;
  int refl = 0;
  int swr = 100;
  int err = 255;
  int bandFan = 0x35;
};

inline Frame MakeFrame(const FrameFields& v, bool goodChecksum = true) {
  Frame f{};
  f[0] = 0x55;
  f[1] = 0x2F;
  f[2] = 0x48;
  f[3] = static_cast<std::uint8_t>(v.state << 4);
  auto word = [&f](std::size_t at, int x) {
    f[at] = static_cast<std::uint8_t>(x & 0xFF);
    f[at + 1] = static_cast<std::uint8_t>((x >> 8) & 0xFF);
  };
  word(8, v.dc);
  word(16, v.temp);
  word(20, v.drive);
  word(22, v.fwd);
  word(24, v.refl);
  word(26, v.swr);
  f[66] = static_cast<std::uint8_t>(v.err);
  f[69] = static_cast<std::uint8_t>(v.bandFan);
  unsigned sum = 0;
  for (std::size_t i = 0; i < kFrameSize - 1; ++i) sum += f[i];
  f[71] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
  if (!goodChecksum) f[71] = static_cast<std::uint8_t>(f[71] + 1);
  return f;
}

inline std::vector<std::uint8_t> Bytes(const Frame& f) { return {f.begin(), f.end()}; }

// FakeClock stands still until the test moves it; a sleep moves it to the
// end of the sleep at once (and yields a little, so a retrying worker does
// not spin the processor).
class FakeClock final : public devlink::Clock {
 public:
  TimePoint Now() override { return TimePoint(std::chrono::nanoseconds(ns_.load())); }
  bool SleepUntil(TimePoint until, const StopSignal& stop) override {
    if (stop.Closed()) return false;
    const long long to = until.time_since_epoch().count();
    long long at = ns_.load();
    while (at < to && !ns_.compare_exchange_weak(at, to)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
  }
  // The reads wait on the link's own time-outs, not on slices of this clock.
  std::chrono::milliseconds Slice(TimePoint) override { return std::chrono::milliseconds(2); }
  void Advance(std::chrono::nanoseconds d) { ns_ += d.count(); }
  // AdvanceUntil moves the clock a step at a time until `done` holds: the
  // worker may take a frame's start time before or after any one step.
  bool AdvanceUntil(const std::function<bool()>& done, std::chrono::nanoseconds step,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Advance(step);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  std::atomic<long long> ns_{1'000'000'000'000};
};

// FakeAmp is the amplifier's end of a pseudo-terminal pair. The client
// opens Path(); the test reads what it wrote and writes frames back.
class FakeAmp {
 public:
  FakeAmp() { Reopen(); }
  ~FakeAmp() { CloseMaster(); }
  FakeAmp(const FakeAmp&) = delete;
  FakeAmp& operator=(const FakeAmp&) = delete;

  // Reopen starts a new pair, as a new adapter plugged in.
  void Reopen() {
    CloseMaster();
    int slave = -1;
    char name[256];
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) std::abort();
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::close(slave);  // so the client's close is seen as a hang-up
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::lock_guard lock(mu_);
    path_ = name;
    received_.clear();
  }
  // CloseMaster pulls the adapter. Its name may soon belong to another
  // test's pair, so from now on the name leads nowhere.
  void CloseMaster() {
    {
      std::lock_guard lock(mu_);
      path_ = "/dev/null/pulled";
    }
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  std::string Path() const {
    std::lock_guard lock(mu_);
    return path_;
  }

  void Send(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (errno == EAGAIN) {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      } else {
        return;
      }
    }
  }
  void Send(const Frame& f) { Send(Bytes(f)); }

  // Count gives how often `seq` occurs in what the client wrote so far.
  int Count(std::span<const std::uint8_t> seq) {
    pump(0);
    int n = 0;
    for (auto it = received_.begin();;) {
      it = std::search(it, received_.end(), seq.begin(), seq.end());
      if (it == received_.end()) return n;
      ++n;
      ++it;
    }
  }
  bool WaitCount(std::span<const std::uint8_t> seq, int n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Count(seq) < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pump(20);
    }
    return true;
  }
  // WaitHangup: true once the client has closed its end.
  bool WaitHangup(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pump(20)) return true;
    }
    return false;
  }
  std::vector<std::uint8_t> Received() {
    pump(0);
    return received_;
  }

 private:
  // pump reads what is there; true when the client's end is closed.
  bool pump(int waitMs) {
    if (master_ < 0) return true;
    pollfd p{master_, POLLIN, 0};
    ::poll(&p, 1, waitMs);
    std::uint8_t buf[4096];
    for (;;) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) {
        received_.insert(received_.end(), buf, buf + n);
        continue;
      }
      return n < 0 && errno == EIO;
    }
  }

  mutable std::mutex mu_;
  int master_ = -1;
  std::string path_;
  std::vector<std::uint8_t> received_;
};

// LineEvent is one modem-line change asked of the port, with the time.
struct LineEvent {
  std::string line;
  bool on;
  std::chrono::steady_clock::time_point at;
};

// Recorder watches every port the client opens through RecordingOpener.
struct Recorder {
  std::mutex mu;
  std::vector<LineEvent> events;
  std::vector<std::chrono::steady_clock::time_point> opens;  // ports opened
  int failedReads = 0;
  bool failRTSHigh = false;

  std::vector<LineEvent> Events() {
    std::lock_guard lock(mu);
    return events;
  }
  std::vector<std::chrono::steady_clock::time_point> Opens() {
    std::lock_guard lock(mu);
    return opens;
  }
};

class RecordingPort final : public platform::ByteLink {
 public:
  RecordingPort(std::unique_ptr<platform::ByteLink> inner, Recorder& rec, devlink::Clock& clock)
      : inner_(std::move(inner)), rec_(rec), clock_(clock) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    auto r = inner_->Read(buf);
    if (!r) {
      std::lock_guard lock(rec_.mu);
      ++rec_.failedReads;
    }
    return r;
  }
  using ByteLink::Write;
  karvex::Status Write(std::span<const std::uint8_t> bytes) override { return inner_->Write(bytes); }
  void SetReadTimeout(std::chrono::milliseconds t) override { inner_->SetReadTimeout(t); }
  karvex::Status SetDTR(bool on) override { return record("DTR", on); }
  karvex::Status SetRTS(bool on) override { return record("RTS", on); }
  karvex::Status ResetInputBuffer() override { return inner_->ResetInputBuffer(); }
  void Close() override { inner_->Close(); }

 private:
  karvex::Status record(const char* line, bool on) {
    std::lock_guard lock(rec_.mu);
    rec_.events.push_back({line, on, clock_.Now()});
    if (on && rec_.failRTSHigh && std::string(line) == "RTS") return Fail("serial: set RTS: Input/output error");
    return {};
  }
  std::unique_ptr<platform::ByteLink> inner_;
  Recorder& rec_;
  devlink::Clock& clock_;
};

// RecordingOpener opens the amplifier's current pty (whatever port the
// configuration names) and records the port's use.
inline SerialOpener RecordingOpener(FakeAmp& amp, Recorder& rec, devlink::Clock& clock) {
  return [&amp, &rec, &clock](const std::string&, const platform::SerialConfig& c)
             -> Result<std::unique_ptr<platform::ByteLink>> {
    auto port = platform::SerialPort::Open(amp.Path(), c);
    if (!port) return std::unexpected(port.error());
    {
      std::lock_guard lock(rec.mu);
      rec.opens.push_back(clock.Now());
    }
    return std::unique_ptr<platform::ByteLink>(new RecordingPort(std::move(*port), rec, clock));
  };
}

}  // namespace karvex::acom::testing
