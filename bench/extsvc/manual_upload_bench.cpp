// Manual uploads of 10,000 contacts per service, started through the page
// operation and run on the caller's thread against a loopback HTTPS
// stand-in answering at once, over a SQLite logbook of generated contacts
// (records built, each contact marked as the program marks it).
//
// QRZ, eQSL and HRDLog send one request per contact, Club Log documents of
// 100 records. Each runs twice:
// - "reused": the run's one client keeps its connection, as the stand-in
//   (like the real services) keeps it open;
// - "new_connection": the stand-in answers "Connection: close", so every
//   request opens a new TCP and TLS connection: the reference the reuse is
//   measured against.
// Target with reuse: at least 200 contacts a second for QRZ.
//
// QRZ again for 1,000 contacts beside curl posting the same forms over one
// reused connection, in the same run: the run aims at no more than 1.5 times
// curl. Beside the times on the clock, the ratio of the processor time each
// side costs the process.
//
// LoTW: the same 10,000 signed by the real TQSL in one run and sent to a
// loopback stand-in (one upload, so there is no per-request connection to
// compare). TQSL needs a display: run it under xvfb-run.
#include <curl/curl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../loggen.h"
#include "core/db/db.h"
#include "interchange/adif/writer.h"
#include "online/logbooks/form.h"
#include "online/logbooks/service.h"
#include "online/logbooks/stores_testing.h"
#include "online/logbooks/tqsl_fixture.h"
#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace {

using namespace karvex;
using Json = nlohmann::json;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;

constexpr std::int64_t kContacts = 10'000;

// A station with a logbook of kContacts generated contacts and every
// account filled in, its clients pointed at the stand-in.
struct Station : extsvc::testing::StationStores {
  HttpStub stub{HttpStub::Scheme::Https};
  std::vector<std::int64_t> ids;
  Json done;  // the last "qslmgr:done"
  std::unique_ptr<extsvc::AppService> svc;

  Station() {
    store->SetProfile(1);
    bench::LogGenerator gen(kContacts);
    auto batch = gen.Batch(kContacts);
    // The station of TQSL's test certificate, so that LoTW signs them all.
    for (auto& q : batch) {
      q.station_callsign = q.operator_ = "W1AW";
      q.my_grid.clear();
      q.my_country.clear();
      q.my_dxcc.reset();
      q.my_cq_zone.reset();
      q.my_itu_zone.reset();
      if (q.extras) q.extras->erase("OWNER_CALLSIGN");
    }
    if (auto st = repo->AddBatch(batch); !st) Abort("logbook: " + st.error().text);
    auto listed = repo->ListForUploadFull("qrzcom_qso_upload_status", "");
    if (!listed) Abort("logbook: " + listed.error().text);
    for (const auto& q : *listed) ids.push_back(q.id);

    extsvc::ClientOptions o;
    o.caFile = stub.CaFile();
    o.endpoints.qrz = o.endpoints.clublog = o.endpoints.eqsl = o.endpoints.hrdlog = stub.Url("");
    o.clublogAppKey = "0123456789abcdef0123456789abcdef01234567";
    extsvc::AppService::Deps d{
        .settings = [this] { return store; },
        .logbook = [this] { return repo; },
        .scope = [] { return std::string("p1."); },
        .profileCallsign = []() -> Result<std::string> { return std::string("W1AW"); },
        .logbookInUse = [this] { return extsvc::LogbookRef{"p1:logbook.db", repo}; },
        .emit = [this](const std::string& name, const Json& payload) {
          if (name == "qslmgr:done") done = payload;
        },
        .log = {},
        .client = o,
    };
    svc = std::make_unique<extsvc::AppService>(std::move(d));
    extsvc::ExternalServices e;
    e.qrz.api_key = "bench-key";
    e.clublog.email = "op@example.org";
    e.clublog.password = "club pw";
    e.clublog.callsign = "W1AW";
    e.hrdlog.callsign = "W1AW";
    e.hrdlog.code = "hrd-code";
    e.eqsl.username = "W1AW";
    e.eqsl.password = "eqsl pw";
    e.lotw.tqsl_path = extsvc::testing::kTQSLProgram;
    e.lotw.station_location = "Home";
    if (auto st = svc->Save(e); !st) Abort("settings: " + st.error().text);
  }
  static void Abort(const std::string& why) {
    fmt::print(stderr, "{}\n", why);
    std::exit(1);
  }

  // upload runs one manual upload to the end (no task pool: the caller's
  // thread) and gives how many contacts it reported sent.
  std::int64_t upload(const std::string& service) { return upload(service, ids); }
  std::int64_t upload(const std::string& service, const std::vector<std::int64_t>& chosen) {
    done = nullptr;
    if (auto st = svc->UploadQSOsManual(service, chosen); !st) return -1;
    return done.is_object() ? done.value("uploaded", std::int64_t{-1}) : -1;
  }
};

struct ServiceCase {
  const char* name;
  const char* path;
  const char* reply;
};
constexpr ServiceCase kServices[] = {
    {"qrz", "/api", "RESULT=OK&LOGID=1&COUNT=1"},
    {"clublog", "/putlogs.php", "OK"},
    {"hrdlog", "/NewEntry.aspx", "<insert>1"},
    {"eqsl", "/qslcard/ImportADIF.cfm", "Result: 1 out of 1 records added"},
};

// Args: the service (index in kServices), and 1 for connections reused, 0
// for a new connection per request.
void BM_ManualUpload(benchmark::State& state) {
  const ServiceCase& sc = kServices[state.range(0)];
  const bool reuse = state.range(1) == 1;
  state.SetLabel(fmt::format("{} {}", sc.name, reuse ? "reused" : "new_connection"));
  Station station;
  StubAnswer answer = StubAnswer::Ok(sc.reply, "text/plain");
  station.stub.Answer(sc.path, reuse ? std::move(answer) : std::move(answer).With("Connection", "close"));
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::int64_t sent = station.upload(sc.name);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (sent != kContacts) {
      state.SkipWithError(fmt::format("{} of {} sent", sent, kContacts).c_str());
      return;
    }
  }
  auto reqs = station.stub.Requests();
  state.counters["contacts"] = static_cast<double>(kContacts);
  state.counters["requests"] = static_cast<double>(reqs.size());
  state.counters["connections"] = reqs.empty() ? 0.0 : static_cast<double>(reqs.back().connection);
  state.counters["contacts_per_s"] = static_cast<double>(kContacts) * state.iterations() / seconds;
}
BENCHMARK(BM_ManualUpload)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The reference of a manual QRZ upload: curl, reusing one connection, posts
// to the same stand-in the forms the run sends (made before the timing from
// the same records), one after another.
class CurlForms {
 public:
  CurlForms(const Station& station, const std::vector<std::int64_t>& ids) : url_(station.stub.Url("/api")) {
    auto repo = station.repo;
    (void)repo->IterateByIDs(ids, [&](const qso::QSO& q) -> Status {
      forms_.push_back(extsvc::FormEncode(
          {{"KEY", "bench-key"}, {"ACTION", "INSERT"}, {"ADIF", adif::SingleRecordADIF(q)}}));
      return {};
    });
    curl_ = curl_easy_init();
    ca_ = station.stub.CaFile().string();
    curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl_, CURLOPT_CAINFO, ca_.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &CurlForms::Drop);
  }
  ~CurlForms() { curl_easy_cleanup(curl_); }
  CurlForms(const CurlForms&) = delete;
  CurlForms& operator=(const CurlForms&) = delete;

  // Send posts every form and gives how many were answered 200.
  std::int64_t Send() {
    std::int64_t ok = 0;
    for (const auto& form : forms_) {
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, form.c_str());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
      long status = 0;
      if (curl_easy_perform(curl_) == CURLE_OK && curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
          status == 200) {
        ++ok;
      }
    }
    return ok;
  }

 private:
  static std::size_t Drop(char*, std::size_t size, std::size_t n, void*) { return size * n; }

  std::string url_, ca_;
  std::vector<std::string> forms_;
  CURL* curl_ = nullptr;
};

// A manual QRZ upload of 1,000 contacts against the reference above, in
// turns in one process (neither side always first), the connection reused on
// both. Reports the ratio run / curl of the medians and of the best times.
void BM_ManualUploadAgainstCurl(benchmark::State& state) {
  constexpr std::size_t kChosen = 1'000;
  Station station;
  station.stub.Answer("/api", StubAnswer::Ok(kServices[0].reply, "text/plain"));
  const std::vector<std::int64_t> chosen(station.ids.begin(), station.ids.begin() + kChosen);
  CurlForms curl(station, chosen);
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); };
  // The processor time of the whole process (the stand-in's thread and any
  // of the run's own included): on a busy machine it moves far less than the
  // time on the clock.
  auto cpuMs = [] {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  };
  std::vector<double> run_ms, curl_ms, run_cpu_ms, curl_cpu_ms;
  bool run_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const auto t0 = Clock::now();
      const double cpu0 = cpuMs();
      if ((turn == 0) == run_first) {
        const std::int64_t sent = station.upload("qrz", chosen);
        run_ms.push_back(ms(t0));
        run_cpu_ms.push_back(cpuMs() - cpu0);
        if (sent != static_cast<std::int64_t>(kChosen)) return state.SkipWithError("the run missed contacts");
      } else {
        const std::int64_t sent = curl.Send();
        curl_ms.push_back(ms(t0));
        curl_cpu_ms.push_back(cpuMs() - cpu0);
        if (sent != static_cast<std::int64_t>(kChosen)) return state.SkipWithError("curl missed contacts");
      }
    }
    run_first = !run_first;
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  state.counters["run_median_ms"] = median(run_ms);
  state.counters["curl_median_ms"] = median(curl_ms);
  state.counters["ratio_median"] = median(run_ms) / median(curl_ms);
  state.counters["ratio_best"] = best(run_ms) / best(curl_ms);
  state.counters["cpu_ratio_median"] = median(run_cpu_ms) / median(curl_cpu_ms);
  state.counters["cpu_ratio_best"] = best(run_cpu_ms) / best(curl_cpu_ms);
}
BENCHMARK(BM_ManualUploadAgainstCurl)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

void BM_ManualUploadLoTW(benchmark::State& state) {
  if (!extsvc::testing::TQSLAvailable()) return state.SkipWithError("TQSL (trustedqsl) and a display are needed");
  extsvc::testing::TQSLHome home;
  if (auto st = home.Make(); !st) return state.SkipWithError(st.error().text.c_str());
  HttpStub lotw;
  lotw.Answer("/lotw/upload", StubAnswer::Ok("<!-- .UPL. accepted -->\n<!-- .UPLMESSAGE. queued -->\n", "text/html"));
  home.SetUploadURL(lotw.Url("/lotw/upload"));
  Station station;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::int64_t sent = station.upload("lotw");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (sent != kContacts) {
      state.SkipWithError(fmt::format("{} of {} sent", sent, kContacts).c_str());
      return;
    }
  }
  state.counters["contacts"] = static_cast<double>(kContacts);
  state.counters["contacts_per_s"] = static_cast<double>(kContacts) * state.iterations() / seconds;
}
BENCHMARK(BM_ManualUploadLoTW)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
