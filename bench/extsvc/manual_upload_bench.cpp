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
// LoTW: the same 10,000 signed by the real TQSL in one run and sent to a
// loopback stand-in (one upload, so there is no per-request connection to
// compare). TQSL needs a display: run it under xvfb-run.
#include <atomic>
#include <memory>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../loggen.h"
#include "core/db/db.h"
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
  std::int64_t upload(const std::string& service) {
    done = nullptr;
    if (auto st = svc->UploadQSOsManual(service, ids); !st) return -1;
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
