// Relay automation with one relay board that never answers (a loopback
// listener that takes connections and sends nothing) while the rig changes
// four times a second, 20 m and 40 m by turns, each state a new frequency.
//
// Measured: the states offered, runs started and applied, the most states
// waiting at once, the longest wait of a rig state (from a change to the
// start of a run with it or a newer state; for the reference, to the start
// of its own run, the states still waiting when the offers end included),
// the log lines written, the longest time the rig hook took, and whether
// and when the newest state was applied.
//
// The reference in the same run: one task per rig change, serialised by one
// lock, each doing the same run (read the boards, switch, log a failure)
// against a second driver cache on the same silent board.
//
// Usage: karvex_relayauto_bench [seconds]   (60 by default)
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/db/db.h"
#include "core/db/migrate.h"
#include "station/service/relayauto.h"
#include "station/service/relays.h"

using namespace karvex;
using namespace std::chrono;
using station::RelayAutoConfig;
using station::RelayAutoRule;

namespace {

// SilentBoard listens on loopback and never accepts: every connection the
// kernel completes waits for an answer that never comes.
struct SilentBoard {
  SilentBoard() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1024) != 0) std::abort();
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    host = fmt::format("127.0.0.1:{}", ntohs(a.sin_port));
  }
  ~SilentBoard() { ::close(fd); }
  int fd = -1;
  std::string host;
};

double Seconds(steady_clock::duration d) { return duration<double>(d).count(); }

// Reference: a task per rig change, all waiting on one lock.
class PerChangeTasks {
 public:
  PerChangeTasks(station::RelayBoards& boards, RelayAutoConfig config) : boards_(boards), config_(std::move(config)) {}

  void Offer(std::int64_t hz, std::string band) {
    const auto at = steady_clock::now();
    std::lock_guard lock(listMu_);
    const std::size_t slot = arrivals_.size();
    arrivals_.push_back(at);
    begun_.push_back(false);
    tasks_.emplace_back([this, hz, band, slot] {
      std::lock_guard run(runMu_);
      if (stop_.stop_requested()) return;
      {
        std::lock_guard l(listMu_);
        begun_[slot] = true;
        longest_ = std::max(longest_, steady_clock::now() - arrivals_[slot]);
      }
      ++started_;
      runOnce(hz, band);
      ++finished_;
    });
  }

  // Snapshot at the end of the offers: waiting tasks and the longest wait.
  void Snapshot() {
    const auto now = steady_clock::now();
    std::lock_guard l(listMu_);
    waitingAtEnd_ = 0;
    longestAtEnd_ = longest_;
    for (std::size_t i = 0; i < arrivals_.size(); ++i) {
      if (begun_[i]) continue;
      ++waitingAtEnd_;
      longestAtEnd_ = std::max(longestAtEnd_, now - arrivals_[i]);
    }
    startedAtEnd_ = started_.load();
    finishedAtEnd_ = finished_.load();
    logAtEnd_ = log_.load();
  }

  void Stop() {
    stop_.request_stop();
    std::lock_guard l(listMu_);
    tasks_.clear();  // joins: the waiting tasks see the stop, the running one is cancelled
  }

  int waitingAtEnd_ = 0;
  steady_clock::duration longestAtEnd_{};
  int startedAtEnd_ = 0, finishedAtEnd_ = 0;
  long logAtEnd_ = 0;

 private:
  void runOnce(std::int64_t hz, const std::string& band) {
    auto actions = station::planRelayActions(config_, hz, band);
    std::map<std::string, bool> read;
    bool unknown = false;
    for (const auto& a : actions) unknown = unknown || !last_.contains(fmt::format("{}|{}", a.device_id, a.relay));
    if (unknown) {
      for (const auto& b : boards_.GetStationStatus(stop_.get_token())) {
        for (const auto& r : b.relays) read[fmt::format("{}|{}", b.id, r.number)] = r.on;
      }
    }
    for (const auto& a : actions) {
      const std::string key = fmt::format("{}|{}", a.device_id, a.relay);
      auto known = last_.contains(key) ? std::optional<bool>(last_[key])
                                       : (read.contains(key) ? std::optional<bool>(read[key]) : std::nullopt);
      if (known && *known == a.on) {
        last_[key] = a.on;
        continue;
      }
      if (boards_.StationSetRelay(a.device_id, a.relay, a.on, stop_.get_token())) {
        last_[key] = a.on;
      } else if (!stop_.stop_requested()) {
        ++log_;
      }
    }
  }

  station::RelayBoards& boards_;
  RelayAutoConfig config_;
  std::mutex runMu_;
  std::mutex listMu_;
  std::vector<steady_clock::time_point> arrivals_;
  std::vector<bool> begun_;
  std::vector<std::jthread> tasks_;
  steady_clock::duration longest_{};
  std::atomic<int> started_{0}, finished_{0};
  std::atomic<long> log_{0};
  std::map<std::string, bool> last_;
  std::stop_source stop_;
};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  SilentBoard board;
  auto handle = db::OpenSQLiteTemp();
  if (!handle || !db::Migrate(**handle, {})) {
    std::fprintf(stderr, "no scratch settings database\n");
    return 1;
  }
  auto store = std::make_shared<settings::Store>(*handle);
  std::atomic<long> logLines{0};
  std::atomic<long> events{0};
  station::Deps deps{
      .settings = [&] { return store; },
      .emit = [&](const std::string&, const nlohmann::json&) { ++events; },
      .log = [&](const std::string&) { ++logLines; },
      .spawn = [](std::function<void()> work) { std::thread(std::move(work)).detach(); },
      .restart = [](const std::string&, std::function<void()> restart) { restart(); },
      .rig = [] { return std::shared_ptr<cat::Manager>(); },
  };

  station::StationDevice dev;
  dev.id = "silent";
  dev.type = "webswitch";
  dev.host = board.host;
  RelayAutoConfig config;
  config.enabled = true;
  RelayAutoRule on20, on40;
  on20.device_id = on40.device_id = "silent";
  on20.mode = on40.mode = "band";
  on20.relay = 1;
  on20.bands = {"20m"};
  on40.relay = 2;
  on40.bands = {"40m"};
  config.rules = {on20, on40};

  auto boards = std::make_shared<station::RelayBoards>(deps);
  station::RelayAutomation automation(deps, boards);
  if (!boards->SaveStationDevices({dev}) || !automation.SaveRelayAuto(config)) {
    std::fprintf(stderr, "cannot store the settings\n");
    return 1;
  }
  station::RelayBoards referenceBoards(deps);
  PerChangeTasks reference(referenceBoards, config);

  // The rig: four changes a second, as rig control's callback hands them
  // over (the hook only, timed, as the rig's thread would call it).
  const auto start = steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::int64_t lastHz = 0;
  int offered = 0;
  steady_clock::duration longestHook{};
  for (auto next = start; next < end; next += milliseconds(250)) {
    std::this_thread::sleep_until(next);
    const bool twenty = offered % 2 == 0;
    lastHz = (twenty ? 14'000'000 : 7'000'000) + 100 * offered;
    const std::string band = twenty ? "20m" : "40m";
    const auto t0 = steady_clock::now();
    if (automation.relayAutoOn()) automation.applyRelayAuto(lastHz, band);
    longestHook = std::max(longestHook, steady_clock::now() - t0);
    reference.Offer(lastHz, band);
    ++offered;
  }
  const auto ours = automation.Stats();
  const long oursLog = logLines.load();
  reference.Snapshot();

  // The newest state: applied by the run after the one under way.
  const auto lastOffer = steady_clock::now();
  while (!automation.Idle()) std::this_thread::sleep_for(milliseconds(20));
  const auto after = automation.Stats();
  const double newestWait = Seconds(steady_clock::now() - lastOffer);
  reference.Stop();
  automation.Stop();

  fmt::print("relay automation, one board that never answers, rig changing 4/s for {} s\n", seconds);
  fmt::print("  rig states offered                      {}\n", offered);
  fmt::print("  latest-value worker   runs started      {}\n", ours.runsStarted);
  fmt::print("                        runs applied      {}\n", ours.runsApplied);
  fmt::print("                        most waiting      {}   (target: at most 1)\n", ours.mostWaiting);
  fmt::print("                        states replaced   {}\n", ours.statesReplaced);
  fmt::print("                        longest wait      {:.1f} s\n", Seconds(ours.longestWait));
  fmt::print("                        log lines         {}\n", oursLog);
  fmt::print("                        longest hook call {:.3f} ms\n", duration<double, std::milli>(longestHook).count());
  fmt::print("                        newest state applied: {} ({:.1f} s after the last change, {} more run(s))\n",
             after.lastAppliedHz == lastHz ? "yes" : "NO", newestWait, after.runsStarted - ours.runsStarted);
  fmt::print("  reference: one task per change behind one lock\n");
  fmt::print("                        runs started      {}\n", reference.startedAtEnd_);
  fmt::print("                        runs finished     {}\n", reference.finishedAtEnd_);
  fmt::print("                        runs waiting      {}\n", reference.waitingAtEnd_);
  fmt::print("                        longest wait      {:.1f} s (and growing)\n", Seconds(reference.longestAtEnd_));
  fmt::print("                        log lines         {}\n", reference.logAtEnd_);
  const bool ok = ours.mostWaiting <= 1 && after.lastAppliedHz == lastHz && after.runsStarted - ours.runsStarted <= 1;
  return ok ? 0 : 2;
}
