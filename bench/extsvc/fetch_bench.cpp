// A QRZ logbook download (FETCH) of a 64 MiB reply over loopback HTTPS: its
// time and the process's peak memory, beside a bare libcurl download of the
// same reply into a growing buffer as the reference.
//
// The stub runs in a child process, so the peak memory reported is the
// client's alone. Each benchmark should run in a process of its own (the
// bench target does) because the peak is the process's lifetime peak.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "../report.h"
#include "online/logbooks/qrz.h"
#include "testsupport/http_stub.h"

namespace {

constexpr std::size_t kReplyBytes = std::size_t{64} << 20;

// The reply as the logbook writes it: its head, then the records with their
// angle brackets written as HTML references.
std::string MakeReply() {
  std::string reply = "RESULT=OK&COUNT=0&ADIF=";
  const std::string record =
      "&lt;CALL:4&gt;W1AW &lt;QSO_DATE:8&gt;20240713 &lt;TIME_ON:6&gt;184000 &lt;BAND:3&gt;20m "
      "&lt;MODE:3&gt;SSB &lt;APP_QRZLOG_LOGID:9&gt;123456789 &lt;eor&gt;\n";
  while (reply.size() + record.size() <= kReplyBytes) reply += record;
  reply.append(kReplyBytes - reply.size(), '\n');
  return reply;
}

struct Stub {
  pid_t pid = -1;
  int toChild = -1;
  std::string base;
  std::string caFile;
};
Stub stub;

// StartStub forks the stub: the child serves the reply until the parent
// closes the pipe, and tells the parent its address and CA file.
void StartStub() {
  int up[2], down[2];
  if (pipe(up) != 0 || pipe(down) != 0) std::abort();
  stub.pid = fork();
  if (stub.pid == 0) {
    close(up[0]);
    close(down[1]);
    {
      karvex::testing::HttpStub s(karvex::testing::HttpStub::Scheme::Https);
      s.Answer("/api", karvex::testing::StubAnswer::Ok(MakeReply(), "text/plain"));
      std::string line = s.Url("") + "\n" + s.CaFile().string() + "\n";
      if (write(up[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
      char c;
      while (read(down[0], &c, 1) > 0) {
      }
    }
    _exit(0);
  }
  close(up[1]);
  close(down[0]);
  stub.toChild = down[1];
  std::string got;
  char buf[512];
  for (ssize_t n; got.find('\n', got.find('\n') + 1) == std::string::npos && (n = read(up[0], buf, sizeof buf)) > 0;) {
    got.append(buf, static_cast<std::size_t>(n));
  }
  close(up[0]);
  auto nl = got.find('\n');
  stub.base = got.substr(0, nl);
  stub.caFile = got.substr(nl + 1, got.find('\n', nl + 1) - nl - 1);
}

void StopStub() {
  close(stub.toChild);
  waitpid(stub.pid, nullptr, 0);
}

void Report(benchmark::State& state, double baselineMB) {
  state.counters["reply_MB"] = static_cast<double>(kReplyBytes) / (1 << 20);
  state.counters["baseline_rss_MB"] = baselineMB;
  state.counters["peak_rss_MB"] = karvex::bench::PeakRSSMegabytes();
  state.counters["peak_over_baseline_MB"] = karvex::bench::PeakRSSMegabytes() - baselineMB;
}

size_t Append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The reference: the same POST and reply through a bare handle, the body
// appended to a string as it comes, nothing decoded.
void BM_PlainDownload(benchmark::State& state) {
  const double baseline = karvex::bench::PeakRSSMegabytes();
  const std::string url = stub.base + "/api";
  const std::string form = "ACTION=FETCH&KEY=bench&OPTION=ALL";
  for (auto _ : state) {
    std::string body;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, stub.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(c) != CURLE_OK || body.size() != kReplyBytes) state.SkipWithError("download failed");
    curl_easy_cleanup(c);
    benchmark::DoNotOptimize(body.data());
  }
  Report(state, baseline);
}
BENCHMARK(BM_PlainDownload)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FetchQRZ(benchmark::State& state) {
  const double baseline = karvex::bench::PeakRSSMegabytes();
  karvex::extsvc::ClientOptions o;
  o.caFile = stub.caFile;
  o.endpoints.qrz = stub.base;
  o.timeout = std::chrono::seconds(120);
  for (auto _ : state) {
    karvex::extsvc::Client client(o);
    auto got = karvex::extsvc::FetchQRZ({}, &client, "bench", "ALL");
    if (!got || !got->adif.starts_with("<CALL:4>W1AW")) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(got->adif.data());
  }
  Report(state, baseline);
}
BENCHMARK(BM_FetchQRZ)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  StartStub();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  StopStub();
  return 0;
}
