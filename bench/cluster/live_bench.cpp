// The live spots inside the program, on a started App:
// - ClusterSpotStatuses for a batch of 50 spots on generated logs of 100k
//   and 1M contacts, with the worked sets held (the page's steady state:
//   target under 50 ms) and with the sets read again (the first batch after
//   a change of the log);
// - a burst of 10,000 spot and console lines from three fake nodes on
//   loopback: the time until the page has the last event, and the longest
//   the spot queue grew.
#include <atomic>
#include <filesystem>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../loggen.h"
#include "../report.h"
#include "app/app.h"
#include "core/applog/applog.h"
#include "core/db/db.h"
#include "cluster/nodes/fake_node.h"

namespace karvex::bench {
namespace {

// A window that does nothing: the App emits page events only while it has one.
class NoWindow : public shell::Window {
 public:
  void Show() override {}
  void Minimise() override {}
  void Maximise() override {}
  void Unmaximise() override {}
  void ToggleMaximise() override {}
  bool IsMaximised() override { return false; }
  std::pair<int, int> Position() override { return {0, 0}; }
  std::pair<int, int> Size() override { return {1400, 900}; }
  void SetPosition(int, int) override {}
  void SetSize(int, int) override {}
  void SetMinSize(int, int) override {}
  void SetMaxSize(int, int) override {}
  void SetAlwaysOnTop(bool) override {}
  void Quit() override {}
  Status OpenURL(const std::string&) override { return {}; }
  void StartDrag() override {}
};

// Started is an App on a data folder of its own, with the country file of
// the host when there is one (the entity look-ups are part of the cost).
struct Started {
  std::filesystem::path dir;
  NoWindow window;
  std::unique_ptr<app::App> app;
  std::atomic<std::int64_t> events{0};

  Started() {
    dir = std::filesystem::temp_directory_path() / fmt::format("karvex-live-bench-{}", ::getpid());
    std::filesystem::create_directories(dir / "data");
    const std::filesystem::path cty = "/usr/share/hamradio-files/cty.dat";
    if (std::filesystem::exists(cty)) std::filesystem::copy_file(cty, dir / "data" / "cty.dat");
    // The POTA activators are asked for at a closed port of this machine,
    // never at the public service.
    if (auto settings = db::Open((dir / "data" / "settings.db").string())) {
      (void)(*settings)->Exec("INSERT INTO settings (key, value) VALUES ('pota.api_url', 'https://127.0.0.1:1')");
      (*settings)->Close();
    }
    app = std::make_unique<app::App>((dir / "data").string());
    dxcc::ManagerOptions nowhere;
    nowhere.publisher = "https://127.0.0.1:1";
    app->countryFileOptions = nowhere;
    app->events.Attach([this](const std::string& name, const nlohmann::json&) {
      if (name == "cluster:spot" || name == "cluster:line") ++events;
    });
    app->Startup(window);
    if (auto m = app->countryFile->manager()) (void)m->LoadFromDisk();
  }
  ~Started() {
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void useLog(std::int64_t contacts) {
    app->openLogbook->useLogbook(logbook::OpenLogbook::Logbook{GeneratedLogbook(contacts), "sqlite", ""});
    app->liveSpots->dropSpotStatusSets();
  }
};

Started& Program() {
  static Started* s = new Started();
  return *s;
}

std::vector<livespots::SpotQuery> FiftySpots() {
  static const char* calls[] = {"K1ABC", "DL1ABC", "JA1XYZ", "VK2AB", "G4ABC", "IK1ABC", "F5XYZ", "PY2AB",
                                "ZS6AB", "EA8ABC"};
  static const char* bands[] = {"20m", "40m", "15m", "10m", "80m"};
  static const char* modes[] = {"CW", "FT8", "SSB", "FT4", "RTTY"};
  std::vector<livespots::SpotQuery> out;
  for (int i = 0; i < 50; ++i) out.push_back({calls[i % 10], bands[i % 5], modes[(i / 5) % 5], i % 7 ? "" : "US-0001"});
  return out;
}

void RunStatuses(benchmark::State& state, bool held) {
  Started& s = Program();
  s.useLog(state.range(0));
  auto queries = FiftySpots();
  (void)s.app->liveSpots->ClusterSpotStatuses(queries);  // the sets are read once
  for (auto _ : state) {
    if (!held) s.app->liveSpots->dropSpotStatusSets();
    auto answers = s.app->liveSpots->ClusterSpotStatuses(queries);
    benchmark::DoNotOptimize(answers.data());
  }
  state.counters["peak_rss_MB"] = PeakRSSMegabytes();
}

void BM_SpotStatusesHeld(benchmark::State& state) { RunStatuses(state, true); }
BENCHMARK(BM_SpotStatusesHeld)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpotStatusesRead(benchmark::State& state) { RunStatuses(state, false); }
BENCHMARK(BM_SpotStatusesRead)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Three nodes send their share of 10,000 lines (two spot lines to one
// console notice) as fast as the loopback takes them.
void BM_ThreeNodeBurst(benchmark::State& state) {
  Started& s = Program();
  constexpr int kLines = 10'000;
  std::vector<std::unique_ptr<cluster::testing::FakeNode>> nodes;
  std::vector<std::string> bursts(3);
  for (int n = 0; n < 3; ++n) {
    nodes.push_back(std::make_unique<cluster::testing::FakeNode>());
    cluster::ServerConfig c;
    c.Name = fmt::format("Node {}", n);
    c.Host = "127.0.0.1";
    c.Port = nodes.back()->Port();
    c.Enabled = true;
    c.LoginOverride = "K1XX";
    auto saved = s.app->liveSpots->SaveClusterServer(c);
    if (!saved) {
      state.SkipWithError(saved.error().text.c_str());
      return;
    }
  }
  for (int i = 0; i < kLines; ++i) {
    std::string& b = bursts[i % 3];
    if (i % 3 == 2) {
      b += fmt::format("WWV de W0MU <18Z> :   SFI=150, A=5, K=1, No Storms -> No Storms {}\r\n", i);
    } else {
      b += fmt::format("DX de W3LPL:     {:.1f}  DL{}AB       CW 599 {}                1234Z\r\n",
                       14000.0 + (i % 70), i % 10, i);
    }
  }
  for (auto& n : nodes) {
    while (n->Connections() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n->Send("login:\r\nHello\r\n");
  }
  while (true) {
    bool all = true;
    for (const auto& st : s.app->liveSpots->GetClusterStatus()) all = all && st.State == cluster::State::Connected;
    if (all && s.app->liveSpots->GetClusterStatus().size() == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the login lines reach the page
  for (auto _ : state) {
    const std::int64_t start = s.events.load();
    std::vector<std::thread> senders;
    for (int n = 0; n < 3; ++n) senders.emplace_back([&, n] { nodes[n]->Send(bursts[n]); });
    for (auto& t : senders) t.join();
    // Two events for a spot line (its line and its spot), one for a notice.
    const std::int64_t want = start + kLines + (kLines - kLines / 3);
    while (s.events.load() < want) std::this_thread::yield();
  }
  state.counters["peak_queue"] = static_cast<double>(s.app->liveSpots->events()->peak());
  state.counters["dropped"] = static_cast<double>(s.app->liveSpots->events()->dropped());
  state.counters["peak_rss_MB"] = PeakRSSMegabytes();
  s.app->liveSpots->DisconnectAllClusters();
}
BENCHMARK(BM_ThreeNodeBurst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace karvex::bench

int main(int argc, char** argv) {
  (void)karvex::applog::Init((std::filesystem::temp_directory_path() / "karvex-live-bench-log").string());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
