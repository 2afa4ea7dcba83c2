// The page's GetFlexState, through the operation table and encoded as the
// page receives it, with a FlexRadio of 8 slices and 30 meters on the fake
// radio. Reported: the median, p99 and worst call while a slow command
// holds the poll thread and the command queue is full (target: p99 under
// 1 ms, never waiting for the queue), beside the same calls with the queue
// idle, and the time a fifth command waits before it is refused.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "rig/cat/catlog.h"
#include "rig/cat/flex/flex_testing.h"
#include "rig/cat/service.h"
#include "testsupport/fake_flex.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::size_t benchmark_sink = 0;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median, p99, worst;
};

Figures Sample(const bridge::OperationTable& table, int calls) {
  std::vector<double> took;
  took.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    auto t0 = Clock::now();
    auto answer = table.Answer("GetFlexState", bridge::Json::array());
    std::string text = answer ? std::move(*answer).Text() : "";
    took.push_back(Ms(Clock::now() - t0));
    benchmark_sink += text.size();
  }
  std::sort(took.begin(), took.end());
  return {took[took.size() / 2], took[took.size() * 99 / 100], took.back()};
}

void Run() {
  SetLogHook([](std::string_view) {});
  Service service(Service::Context{});
  bridge::OperationTable table;
  service.RegisterOperations(table);
  service.Start();
  auto m = service.manager();

  karvex::testing::FakeFlex radio({.ip = "127.0.0.91", .udpPort = 0});
  auto flex = NewFlex(radio.IP(), radio.Port(), false);
  FlexProbe probe{*flex};
  m->Start(flex);
  while (!probe.HasHandle()) std::this_thread::sleep_for(5ms);
  for (int i = 0; i < 8; ++i) {
    probe.Status(fmt::format("slice {} RF_frequency=14.{:03} mode=USB in_use=1 active={} ant_list=ANT1,ANT2,RX_A "
                             "rxant=ANT1 txant=ANT1 filter_lo=100 filter_hi=2800",
                             i, 100 + i, i == 0 ? 1 : 0));
  }
  for (int id = 1; id <= 30; ++id) {
    probe.Status(fmt::format("meter {0}.src=SLC#{0}.num={1}#{0}.nam=M{0}#{0}.unit=dBm", id, id % 8));
    probe.SetMeterVal(id, -id);
  }

  const Figures idle = Sample(table, 5000);

  // A slow command holds the poll thread; four more fill the queue, and a
  // fifth is refused once its wait is over.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding{false};
  auto slow = std::async(std::launch::async, [&] {
    return m->FlexDo([&](FlexController&) -> Status {
      holding = true;
      released.wait_for(30s);
      return {};
    });
  });
  while (!holding) std::this_thread::sleep_for(1ms);
  std::vector<std::future<Status>> queued;
  std::vector<Clock::time_point> offered;
  for (int i = 0; i < 5; ++i) {
    offered.push_back(Clock::now());
    queued.push_back(std::async(std::launch::async, [&] { return m->FlexDo([](FlexController&) { return Status{}; }); }));
  }
  auto ready = [](std::future<Status>& f) { return f.wait_for(0s) == std::future_status::ready; };
  while (std::none_of(queued.begin(), queued.end(), ready)) std::this_thread::sleep_for(1ms);
  const auto refusedAt = std::find_if(queued.begin(), queued.end(), ready);
  const double refusedMs = Ms(Clock::now() - offered[static_cast<std::size_t>(refusedAt - queued.begin())]);
  Status refused = refusedAt->get();
  queued.erase(refusedAt);

  const Figures busy = Sample(table, 5000);
  release.set_value();
  bool ok = static_cast<bool>(slow.get());
  for (auto& q : queued) ok = static_cast<bool>(q.get()) && ok;

  std::printf("GetFlexState (8 slices, 30 meters, through the table): with the queue full and the poll thread held "
              "median %.4f ms, p99 %.4f ms, worst %.4f ms (target p99 < 1 ms); queue idle median %.4f ms, p99 %.4f ms, "
              "worst %.4f ms\n",
              busy.median, busy.p99, busy.worst, idle.median, idle.p99, idle.worst);
  std::printf("a fifth command meanwhile: \"%s\" after %.0f ms; the held and queued commands %s\n",
              refused ? "taken" : refused.error().text.c_str(), refusedMs, ok ? "all ran" : "FAILED");
  service.Stop();
  SetLogHook(nullptr);
}

}  // namespace
}  // namespace karvex::cat

int main() {
  karvex::cat::Run();
  return 0;
}
