// A page of the log as the page asks for it, on the generated log of 1M
// contacts: the default view (500 contacts), a filtered view (band 20m,
// 10,000 contacts) and "All" (200,000 contacts). Each is timed as the shells
// carry it, from the operation to the frame's text (what remains is the
// socket), and beside it, in the same run, the store's share (the same page
// walked with nothing written) and the earlier road (the page as a list of
// records, then a JSON tree, then its text). The JSON share is the first
// minus the second.
//
// The 200,000-contact page also reports memory: the resident size's peak
// growth while the page is made and sent, and what stays once the frame is
// gone and the shell has handed back what it freed.
//
// The logbook is generated once into $KARVEX_BENCH_DATA and reused.
#include <curl/curl.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "../loggen.h"
#include "../raw_page.h"
#include "app/app.h"
#include "platform/shell/calls.h"
#include "platform/shell/shell.h"
#include "logbook/qso/repo.h"

namespace karvex::bench {
namespace {

using Json = nlohmann::json;

constexpr std::int64_t kLogSize = 1'000'000;

struct Bridge {
  std::filesystem::path data = DataDir() / "bridge-bench-app";
  std::unique_ptr<app::App> app;
  bridge::OperationTable table;
  std::shared_ptr<qso::Repo> repo;

  Bridge() {
    std::filesystem::create_directories(data);
    app = std::make_unique<app::App>(data.string());
    repo = std::make_shared<qso::Repo>(GeneratedLogbook(kLogSize));
    app->openLogbook->qso.store(repo);
    app->logbook->RegisterOperations(table);
  }
};

Bridge& TheBridge() {
  static auto* b = new Bridge();
  return *b;
}

Json Filter(std::int64_t limit, bool band20m) {
  Json f = {{"limit", limit}};
  if (band20m) f["conditions"] = Json::array({{{"field", "band"}, {"op", "eq"}, {"value", "20m"}}});
  return f;
}

// The answer as a shell sends it: the frame's text.
std::string Frame(const Json& filter) {
  return shell::ReplyFrame(7, TheBridge().table.Answer("ListQSOFiltered", Json::array({filter})));
}

void Report(benchmark::State& state, std::int64_t rows, std::size_t bytes) {
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["bytes_per_row"] = rows > 0 ? static_cast<double>(bytes) / static_cast<double>(rows) : 0;
}

// The frame, as the shells make it now.
void BridgeFrame(benchmark::State& state, std::int64_t limit, bool band20m) {
  const Json filter = Filter(limit, band20m);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string frame = Frame(filter);
    if (frame.find("\"error\"") < 40) state.SkipWithError(frame.c_str());
    bytes = frame.size();
    benchmark::DoNotOptimize(frame);
  }
  Report(state, Json::parse(Frame(filter))["result"].size(), bytes);
}

// The store's share: the same page walked, each contact read and dropped.
void StoreWalk(benchmark::State& state, std::int64_t limit, bool band20m) {
  const auto filter = Filter(limit, band20m).get<qso::QueryFilter>();
  std::int64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    auto st = TheBridge().repo->VisitFiltered(filter, [&](const qso::QSO& q) -> Status {
      benchmark::DoNotOptimize(q);
      ++rows;
      return {};
    });
    if (!st) state.SkipWithError(st.error().text.c_str());
  }
  Report(state, rows, 0);
}

// The earlier road: a list of records, a JSON tree, its text.
void TreeFrame(benchmark::State& state, std::int64_t limit, bool band20m) {
  const auto filter = Filter(limit, band20m).get<qso::QueryFilter>();
  std::int64_t rows = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto list = TheBridge().repo->ListFiltered(filter);
    if (!list) state.SkipWithError(list.error().text.c_str());
    rows = static_cast<std::int64_t>(list->size());
    Json reply = {{"id", 7}, {"result", *list}};
    std::string frame = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    bytes = frame.size();
    benchmark::DoNotOptimize(frame);
  }
  Report(state, rows, bytes);
}

BENCHMARK_CAPTURE(BridgeFrame, Page500, 500, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StoreWalk, Page500, 500, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TreeFrame, Page500, 500, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BridgeFrame, Filtered20m, 10'000, true)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(StoreWalk, Filtered20m, 10'000, true)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(TreeFrame, Filtered20m, 10'000, true)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- Memory of a page of 200,000 contacts. ---------------------------------------

// Resident size now and its peak since the last ResetPeak, in MB.
double StatusMB(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The frame of the page, made the way `tree` says: as now, or by the earlier
// road (records, a JSON tree, its text).
std::size_t AllPageFrame(const Json& filter, bool tree) {
  if (!tree) return Frame(filter).size();
  auto list = TheBridge().repo->ListFiltered(filter.get<qso::QueryFilter>());
  if (!list) return 0;
  Json reply = {{"id", 7}, {"result", *list}};
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace).size();
}

void AllPage(benchmark::State& state, bool tree) {
  const Json filter = Filter(200'000, false);
  TheBridge();  // the logbook opened before measuring
  double before = 0, peak = 0, after = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    before = StatusMB("VmRSS:");
    ResetPeak();
    state.ResumeTiming();
    bytes = AllPageFrame(filter, tree);
    shell::AfterFrameSent(bytes);  // as the shells do once the frame is sent
    state.PauseTiming();
    peak = StatusMB("VmHWM:");
    after = StatusMB("VmRSS:");
    state.ResumeTiming();
  }
  if (bytes == 0) state.SkipWithError("no page");
  state.counters["frame_MB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["rss_peak_growth_MB"] = peak - before;
  state.counters["rss_after_growth_MB"] = after - before;
}
BENCHMARK_CAPTURE(StoreWalk, AllPageStore, 200'000, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(AllPage, Now, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(AllPage, EarlierTree, true)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- The same pages over HTTP. ---------------------------------------------------

// HTTPBridge serves the bridge's operations as the browser shell does, on a
// loopback port, and calls them as a script would: POST /api/<operation>
// with the token in its header, on one connection kept open.
class HTTPBridge {
 public:
  HTTPBridge() {
    options_.operations = &TheBridge().table;
    options_.std_log = [](std::string_view) {};
    std::promise<std::string> listening;
    serve_.on_listening = [&listening](const std::string& url, int) { listening.set_value(url); };
    auto url = listening.get_future();
    thread_ = std::jthread([this] { (void)shell::RunBrowserShell(options_, serve_); });
    if (url.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return;
    const std::string address = url.get();  // http://127.0.0.1:PORT/?token=HEX
    base_ = address.substr(0, address.find('/', 7));
    token_header_ = "X-Karvex-Token: " + address.substr(address.find("token=") + 6);
    curl_ = curl_easy_init();
    headers_ = curl_slist_append(headers_, token_header_.c_str());
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &HTTPBridge::Collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
  }
  ~HTTPBridge() {
    if (curl_ != nullptr) (void)Call("WindowQuit", "[]");
    curl_slist_free_all(headers_);
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
  }
  HTTPBridge(const HTTPBridge&) = delete;
  HTTPBridge& operator=(const HTTPBridge&) = delete;

  bool ready() const { return curl_ != nullptr; }

  // Call gives the answer's body, or nothing when the request failed.
  std::optional<std::string> Call(const std::string& op, const std::string& args) {
    body_.clear();
    const std::string url = base_ + "/api/" + op;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, args.c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(args.size()));
    long status = 0;
    if (curl_easy_perform(curl_) != CURLE_OK) return std::nullopt;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return std::nullopt;
    return std::move(body_);
  }

 private:
  static std::size_t Collect(char* data, std::size_t size, std::size_t n, void* to) {
    static_cast<std::string*>(to)->append(data, size * n);
    return size * n;
  }

  shell::Options options_;
  shell::ServeOptions serve_;
  std::jthread thread_;
  std::string base_, token_header_, body_;
  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ThreadCPUms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The page over HTTP against its reference (the same statement read raw),
// in turns in one process so that a busy machine slows both alike; neither
// side always comes first. Reports the ratio HTTP / raw of the medians and
// of the best times. The HTTP side's processor time is spread over the
// shell's threads, so only the clock is compared.
void HTTPAgainstRaw(benchmark::State& state, std::int64_t limit, bool band20m) {
  const Json filter = Filter(limit, band20m);
  RawPage raw(kLogSize, filter.get<qso::QueryFilter>(), limit);
  if (!raw.error().empty()) return state.SkipWithError(raw.error().c_str());
  HTTPBridge http;
  if (!http.ready()) return state.SkipWithError("the browser shell did not start listening");
  const std::string args = Json::array({filter}).dump();
  using Clock = std::chrono::steady_clock;
  std::vector<double> raw_ms, http_ms;
  std::size_t bytes = 0, raw_rows = 0;
  bool raw_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const auto t0 = Clock::now();
      if ((turn == 0) == raw_first) {
        raw_rows = raw.Read();
        raw_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      } else {
        auto body = http.Call("ListQSOFiltered", args);
        http_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!body || !body->starts_with("{\"result\":[")) return state.SkipWithError("the page's call failed");
        bytes = body->size();
      }
    }
    raw_first = !raw_first;
  }
  state.counters["rows"] = static_cast<double>(raw_rows);
  state.counters["body_MB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["raw_median_ms"] = Median(raw_ms);
  state.counters["http_median_ms"] = Median(http_ms);
  state.counters["ratio_median"] = Median(http_ms) / Median(raw_ms);
  state.counters["ratio_best"] =
      *std::min_element(http_ms.begin(), http_ms.end()) / *std::min_element(raw_ms.begin(), raw_ms.end());
}
BENCHMARK_CAPTURE(HTTPAgainstRaw, Filtered20m, 10'000, true)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();
BENCHMARK_CAPTURE(HTTPAgainstRaw, AllPage, 200'000, false)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace karvex::bench

BENCHMARK_MAIN();
