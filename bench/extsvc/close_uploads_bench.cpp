// The close-time flush of a LoTW backlog: 10,000 waiting contacts signed by
// the real TQSL and sent to a loopback stand-in of the service, through the
// upload manager (records built, one batch, every contact marked). Beside
// it, the floor it stands on: one bare TQSL run over as many records.
// Target: the flush under 20 s. Then QRZ in "on_close" mode (below).
#include <atomic>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "online/logbooks/close_flush.h"
#include "online/logbooks/lotw.h"
#include "online/logbooks/manager.h"
#include "online/logbooks/tqsl_fixture.h"
#include "online/logbooks/uploads.h"
#include "platform/childrun/childrun.h"
#include "testsupport/http_stub.h"

namespace {

using namespace karvex;
namespace fs = std::filesystem;

constexpr std::int64_t kContacts = 10'000;

// record: a distinct contact per id, all inside the certificate's dates.
std::string record(std::int64_t id) {
  std::string call = fmt::format("DL{}AB", id);
  std::int64_t day = 1 + id % 28, minute = id % 1440;
  return fmt::format("<CALL:{}>{} <QSO_DATE:8>2024{:02d}{:02d} <TIME_ON:6>{:02d}{:02d}00 <BAND:3>20m <MODE:3>SSB <EOR>\n",
                     call.size(), call, 1 + (id / 28) % 12, day, minute / 60, minute % 60);
}

struct Peer {
  extsvc::testing::TQSLHome home;
  karvex::testing::HttpStub stub;
  bool ready = false;
  Peer() {
    if (!extsvc::testing::TQSLAvailable() || !home.Make()) return;
    stub.Answer("/lotw/upload",
                karvex::testing::StubAnswer::Ok("<!-- .UPL. accepted -->\n<!-- .UPLMESSAGE. queued -->\n", "text/html"));
    home.SetUploadURL(stub.Url("/lotw/upload"));
    ready = true;
  }
};

Peer& peer() {
  static Peer p;
  return p;
}

extsvc::ExternalServices lotwArmed() {
  extsvc::ExternalServices e;
  e.lotw.tqsl_path = extsvc::testing::kTQSLProgram;
  e.lotw.station_location = "Home";
  e.lotw.upload_flags = {"N", "R"};
  e.lotw.auto_upload = true;
  e.lotw.upload_mode = "on_close";
  return e;
}

void BM_FlushLoTWBacklog(benchmark::State& state) {
  if (!peer().ready) return state.SkipWithError("TQSL (trustedqsl) and a display are needed");
  std::vector<std::int64_t> ids;
  for (std::int64_t i = 1; i <= kContacts; ++i) ids.push_back(i);
  std::atomic<std::int64_t> marked{0};
  extsvc::Deps d;
  d.BuildADIF = [](const extsvc::LogbookRef&, std::int64_t id, const std::string&) -> std::optional<std::string> {
    return record(id);
  };
  d.MarkUploaded = [&](const extsvc::LogbookRef&, extsvc::Service, std::int64_t, const std::string&) -> Status {
    ++marked;
    return {};
  };
  d.CloseUploadIDs = [&](const extsvc::LogbookRef&, extsvc::Service s) {
    return s == extsvc::Service::LoTW ? ids : std::vector<std::int64_t>{};
  };
  d.Uploads[static_cast<std::size_t>(extsvc::Service::LoTW)] = [](const extsvc::UploadCall& c) {
    return extsvc::UploadLoTW("", c.record, c.entry);
  };
  auto manager = extsvc::NewManager(d);
  manager->SetConfig(lotwArmed());
  for (auto _ : state) {
    marked = 0;
    std::int64_t stored = manager->FlushOnClose();
    if (stored != kContacts || marked != kContacts) {
      state.SkipWithError(fmt::format("stored {}, marked {}", stored, marked.load()).c_str());
      break;
    }
  }
  state.counters["contacts"] = static_cast<double>(kContacts);
}
BENCHMARK(BM_FlushLoTWBacklog)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The reference: TQSL alone, signing and sending as many records (others,
// so that both start with contacts TQSL has not signed before; the second
// iteration of each signs its contacts again).
void BM_BareTQSLRun(benchmark::State& state) {
  if (!peer().ready) return state.SkipWithError("TQSL (trustedqsl) and a display are needed");
  fs::path file = peer().home.dir() / "bare.adi";
  {
    std::string text = "bench\n<PROGRAMID:6>Karvex <EOH>\n";
    for (std::int64_t i = kContacts + 1; i <= 2 * kContacts; ++i) text += record(i) + "\n";
    karvex::testing::WriteFile(file, text);
  }
  for (auto _ : state) {
    auto run = childrun::Run(extsvc::testing::kTQSLProgram, {"-d", "-x", "-a", "all", "-l", "Home", "-u", file.string()});
    if (!run || run->exitCode != 0) {
      state.SkipWithError(run ? run->output.c_str() : run.error().text.c_str());
      break;
    }
  }
  state.counters["contacts"] = static_cast<double>(kContacts);
}
BENCHMARK(BM_BareTQSLRun)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// ---- QRZ in "on_close" mode: 1,000 waiting contacts, one request each, to a
// loopback stand-in answering at once. Target: under 10 s. Beside it, the
// same number of bare requests over one client, as the flush sends them.

constexpr std::int64_t kQRZContacts = 1'000;

struct QRZPeer {
  karvex::testing::HttpStub stub{karvex::testing::HttpStub::Scheme::Https};
  QRZPeer() { stub.Answer("/api", karvex::testing::StubAnswer::Ok("RESULT=OK&LOGID=1&COUNT=1")); }
  extsvc::ClientOptions options() const {
    extsvc::ClientOptions o;
    o.caFile = stub.CaFile();
    o.endpoints.qrz = stub.Url("");
    return o;
  }
};

void BM_FlushQRZOnClose(benchmark::State& state) {
  QRZPeer qrz;
  std::vector<std::int64_t> ids;
  for (std::int64_t i = 1; i <= kQRZContacts; ++i) ids.push_back(i);
  std::atomic<std::int64_t> marked{0};
  extsvc::Deps d;
  d.Client = qrz.options();
  d.BuildADIF = [](const extsvc::LogbookRef&, std::int64_t id, const std::string&) -> std::optional<std::string> {
    return record(id);
  };
  d.MarkUploaded = [&](const extsvc::LogbookRef&, extsvc::Service, std::int64_t, const std::string&) -> Status {
    ++marked;
    return {};
  };
  d.CloseUploadIDs = [&](const extsvc::LogbookRef&, extsvc::Service s) {
    return s == extsvc::Service::QRZ ? ids : std::vector<std::int64_t>{};
  };
  d.Uploads = extsvc::UploadFunctions();
  auto manager = extsvc::NewManager(d);
  extsvc::ExternalServices e;
  e.qrz.api_key = "bench-key";
  e.qrz.auto_upload = true;
  e.qrz.upload_mode = "on_close";
  manager->SetConfig(e);
  for (auto _ : state) {
    marked = 0;
    std::int64_t stored = manager->FlushOnClose();
    if (stored != kQRZContacts || marked != kQRZContacts) {
      state.SkipWithError(fmt::format("stored {}, marked {}", stored, marked.load()).c_str());
      break;
    }
  }
  state.counters["contacts"] = static_cast<double>(kQRZContacts);
}
BENCHMARK(BM_FlushQRZOnClose)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BareQRZRequests(benchmark::State& state) {
  QRZPeer qrz;
  const std::string url = extsvc::JoinURL(qrz.options().endpoints.qrz, "/api");
  extsvc::Client client(qrz.options());
  for (auto _ : state) {
    for (std::int64_t i = 1; i <= kQRZContacts; ++i) {
      auto reply = client.Do(extsvc::Context{},
                             extsvc::Request::PostForm(url, {{"KEY", "bench-key"}, {"ACTION", "INSERT"}, {"ADIF", record(i)}}));
      if (!reply || reply->status != 200) {
        state.SkipWithError("request failed");
        return;
      }
    }
  }
  state.counters["contacts"] = static_cast<double>(kQRZContacts);
}
BENCHMARK(BM_BareQRZRequests)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
