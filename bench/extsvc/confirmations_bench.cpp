// Confirmation downloads end to end: 50,000 confirmations of a generated
// SQLite logbook of 100,000 contacts, served by the loopback HTTPS stand-in
// as a QRZ FETCH (about 25 MB: each record carries the fields QRZ sends),
// a LoTW report and an eQSL inbox, started through the page operation and
// run on the caller's thread. Every contact is found and marked, one
// statement each, as the run does.
//
// Reported beside the time: the process's peak memory and the "qslmgr:log"
// events a second (QRZ sends one per record). Target: under 30 s and under
// 500 MB each. Run each in a process of its own (the bench target does) so
// that the peak is the run's own.
//
// Reference (BM_Marks): the same 50,000 marks alone, one statement each,
// and in transactions of 500. Reference of the LoTW run (BM_LoTWMarks): its
// 50,000 marks as bare updates in one transaction, the least the log's
// writes can cost; the run's target is 1.5 times that.
#include <chrono>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "../loggen.h"
#include "../report.h"
#include "core/db/db.h"
#include "online/logbooks/service.h"
#include "online/logbooks/stores_testing.h"
#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace {

using namespace karvex;
using Json = nlohmann::json;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;

constexpr std::int64_t kLog = 100'000;
constexpr std::int64_t kConfirmations = 50'000;

void Abort(const std::string& why) {
  fmt::print(stderr, "{}\n", why);
  std::exit(1);
}

void field(std::string& out, std::string_view name, std::string_view value) {
  if (!value.empty()) out += fmt::format("<{}:{}>{}", name, value.size(), value);
}

// A station with the generated logbook, its three accounts and clients
// pointed at the stand-in.
struct Station : extsvc::testing::StationStores {
  std::shared_ptr<db::DB> copyDB;  // the run's own copy of the generated logbook
  HttpStub stub{HttpStub::Scheme::Https};
  std::vector<std::int64_t> confirmed;  // every other contact, oldest first
  std::int64_t logEvents = 0;
  Json done;
  std::unique_ptr<extsvc::AppService> svc;

  Station() {
    store->SetProfile(1);
    // The generated file is made once and copied: the run marks its copy,
    // and the peak memory stays the run's rather than the generator's.
    const auto generated = bench::DataDir() / fmt::format("log-{}.db", kLog);
    {
      auto made = bench::EnsureLogbook(generated, kLog);
      if (!made) Abort("logbook: " + made.error().text);
      (*made)->Close();
    }
    const auto copy = tmp / "confirm.db";
    std::filesystem::copy_file(generated, copy);
    copyDB = db::Open(copy.string()).value();
    repo = std::make_shared<qso::Repo>(copyDB);
    if (auto st = copyDB->Exec("UPDATE qso SET station_callsign = 'W1AW'"); !st) Abort("logbook: " + st.error().text);

    extsvc::ClientOptions o;
    o.caFile = stub.CaFile();
    o.endpoints.qrz = o.endpoints.eqsl = o.endpoints.lotw = stub.Url("");
    svc = std::make_unique<extsvc::AppService>(extsvc::AppService::Deps{
        .settings = [this] { return store; },
        .logbook = [this] { return repo; },
        .scope = [] { return std::string("p1."); },
        .profileCallsign = []() -> Result<std::string> { return std::string("W1AW"); },
        .logbookInUse = [this] { return extsvc::LogbookRef{"p1:logbook.db", repo}; },
        .emit = [this](const std::string& name, const Json& payload) {
          if (name == "qslmgr:log") ++logEvents;
          if (name == "qslmgr:done") done = payload;
        },
        .log = {},
        .client = o,
    });
    extsvc::ExternalServices e;
    e.qrz.api_key = "bench-key";
    e.eqsl.username = "W1AW";
    e.eqsl.password = "eqsl pw";
    e.lotw.username = "W1AW";
    e.lotw.password = "lotw pw";
    if (auto saved = svc->Save(e); !saved) Abort("settings: " + saved.error().text);
  }
  ~Station() {
    svc.reset();
    copyDB->Close();
  }

  // records: every other contact of the log as the service confirms it.
  std::string records(const std::string& service) {
    std::string out;
    out.reserve(kConfirmations * (service == "qrz" ? 520 : 200));
    std::int64_t n = 0;
    auto st = repo->IterateAll([&](const qso::QSO& q) -> Status {
      if (n++ % 2 != 0 || static_cast<std::int64_t>(confirmed.size()) == kConfirmations) return {};
      confirmed.push_back(q.id);
      auto start = std::chrono::floor<std::chrono::seconds>(q.qso_date);
      field(out, "call", q.callsign);
      field(out, "qso_date", fmt::format("{:%Y%m%d}", start));
      field(out, "time_on", fmt::format("{:%H%M%S}", start));
      field(out, "band", q.band);
      field(out, "mode", q.mode);
      field(out, "station_callsign", "W1AW");
      if (service == "qrz") {
        field(out, "app_qrzlog_status", "C");
        field(out, "qrzcom_qso_download_date", "20240601");
        field(out, "app_qrzlog_logid", fmt::format("{}", 900000000 + q.id));
        field(out, "freq", "14.074");
        field(out, "rst_sent", q.rst_sent);
        field(out, "rst_rcvd", q.rst_rcvd);
        field(out, "gridsquare", q.grid);
        field(out, "country", q.country);
        field(out, "name", q.name);
        field(out, "qth", q.qth);
        field(out, "my_gridsquare", "FN31pr");
        field(out, "lotw_qsl_rcvd", "N");
        field(out, "app_qrzlog_qsldate", "20240601");
        field(out, "comment", "Thanks for the contact, 73 and good DX from the other side of the world");
        field(out, "qsl_via", "LoTW, eQSL or the bureau");
      } else {
        field(out, "qslrdate", "20240601");
      }
      out += "<eor>\n";
      return {};
    });
    if (!st) Abort("logbook: " + st.error().text);
    return out;
  }
  void serve(const std::string& service) {
    std::string body = records(service);
    if (service == "qrz") {
      stub.Answer("/api", StubAnswer::Ok(fmt::format("RESULT=OK&COUNT={}&ADIF={}", confirmed.size(), body)));
    } else if (service == "eqsl") {
      stub.Answer("/qslcard/DownloadInBox.cfm",
                  StubAnswer::Ok(R"(<a href="../downloadedfiles/W1AW.adi">.ADI file</a>)", "text/html"));
      stub.Answer("/downloadedfiles/W1AW.adi", StubAnswer::Ok("<ADIF_VER:5>3.1.0<EOH>\n" + body));
    } else {
      stub.Answer("/lotwuser/lotwreport.adi", StubAnswer::Ok("<PROGRAMID:4>LoTW<EOH>\n" + body));
    }
    replyBytes = body.size();
  }
  std::size_t replyBytes = 0;
};

const char* const kServices[] = {"qrz", "lotw", "eqsl"};

void BM_DownloadConfirmations(benchmark::State& state) {
  const std::string service = kServices[state.range(0)];
  state.SetLabel(service);
  Station station;
  station.serve(service);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (auto st = station.svc->DownloadConfirmations(service, false, ""); !st) {
      return state.SkipWithError(st.error().text.c_str());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const std::int64_t uploaded = station.done.value("uploaded", std::int64_t{-1});
  if (uploaded != static_cast<std::int64_t>(station.confirmed.size())) {
    return state.SkipWithError(fmt::format("{} of {} marked: {}", uploaded, station.confirmed.size(),
                                           station.done.dump()).c_str());
  }
  state.counters["confirmations"] = static_cast<double>(uploaded);
  state.counters["reply_MB"] = static_cast<double>(station.replyBytes) / 1e6;
  state.counters["log_events_per_s"] = static_cast<double>(station.logEvents) / seconds;
  state.counters["peak_rss_MB"] = bench::PeakRSSMegabytes();
}
BENCHMARK(BM_DownloadConfirmations)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Args: marks per transaction (1: each its own statement, as the run does).
void BM_Marks(benchmark::State& state) {
  const std::int64_t perTx = state.range(0);
  state.SetLabel(perTx == 1 ? "one statement each" : fmt::format("transactions of {}", perTx));
  Station station;
  (void)station.records("qrz");  // the ids marked
  constexpr std::string_view kMark =
      "UPDATE qso SET qrzcom_qso_download_status = 'Y', qrzcom_qso_download_date = ?, updated_at = ? WHERE id = ?";
  for (auto _ : state) {
    const auto& all = station.confirmed;
    if (perTx == 1) {
      for (std::int64_t q : all) {
        if (auto st = station.repo->MarkQRZConfirmed(q, "20240601"); !st) {
          return state.SkipWithError(st.error().text.c_str());
        }
      }
      continue;
    }
    for (std::size_t at = 0; at < all.size(); at += static_cast<std::size_t>(perTx)) {
      const std::size_t end = std::min(all.size(), at + static_cast<std::size_t>(perTx));
      auto st = station.copyDB->InTx([&](db::Tx& tx) -> Status {
        for (std::size_t i = at; i < end; ++i) {
          if (auto r = tx.Exec(kMark, {std::string("20240601"), db::NowISO(), all[i]}); !r) {
            return std::unexpected(r.error());
          }
        }
        return {};
      });
      if (!st) return state.SkipWithError(st.error().text.c_str());
    }
  }
  state.counters["marks"] = static_cast<double>(station.confirmed.size());
}
BENCHMARK(BM_Marks)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The marks of the LoTW run, one bare update each, all in one transaction.
void BM_LoTWMarks(benchmark::State& state) {
  Station station;
  (void)station.records("lotw");  // the ids marked
  constexpr std::string_view kMark = "UPDATE qso SET lotw_rcvd = 'Y', lotw_rcvd_date = ?, updated_at = ? WHERE id = ?";
  for (auto _ : state) {
    auto st = station.copyDB->InTx([&](db::Tx& tx) -> Status {
      auto stmt = tx.Prepare(kMark);
      if (!stmt) return std::unexpected(stmt.error());
      db::Args values{std::string("20240601"), db::NowISO(), std::int64_t{0}};
      for (std::int64_t id : station.confirmed) {
        values[2] = id;
        if (auto r = (*stmt)->Run(values, nullptr); !r) return std::unexpected(r.error());
      }
      return {};
    });
    if (!st) return state.SkipWithError(st.error().text.c_str());
  }
  state.counters["marks"] = static_cast<double>(station.confirmed.size());
}
BENCHMARK(BM_LoTWMarks)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
