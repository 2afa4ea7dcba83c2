// Deleting 1,000 contacts with remote deletes on, QRZ and Club Log both
// used: how long the page's delete call is held by the remote part, which
// runs on its thread, contact after contact, over the one client it makes
// for the run (as the program sends them).
//
// - Quick: a loopback stand-in answering at once. Beside it, the floor: as
//   many bare form posts over one client made by hand.
// - Stalling: a stand-in that never answers within the 20 s time-out. One
//   contact is timed (two requests, QRZ then Club Log) and the hold for
//   1,000 reported from it ("held_for_1000_h"), since a real run would last
//   hours.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "extsvc/remote_delete.h"
#include "testsupport/http_stub.h"

namespace {

using namespace karvex;
using namespace std::chrono;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;

constexpr std::size_t kContacts = 1'000;

std::vector<qso::QSO> contacts(std::size_t n) {
  std::vector<qso::QSO> out;
  for (std::size_t i = 1; i <= n; ++i) {
    qso::QSO q;
    q.id = static_cast<std::int64_t>(i);
    q.callsign = fmt::format("DL{}AB", i);
    q.band = "20m";
    q.qso_date = sys_days{year{2024} / 3 / 7} + minutes(static_cast<int>(i));
    q.extras = qso::Extras{{std::string(extsvc::kQRZLogIDKey), std::to_string(100000 + i)}};
    out.push_back(std::move(q));
  }
  return out;
}

extsvc::ExternalServices bothUsed() {
  extsvc::ExternalServices e;
  e.delete_remote = true;
  e.qrz.api_key = "bench-key";
  e.clublog.email = "op@example.org";
  e.clublog.password = "pw";
  e.clublog.callsign = "F4ABC";
  e.clublog.api_key = "bench-app";
  return e;
}

struct Peer {
  HttpStub stub{HttpStub::Scheme::Https};
  Peer(StubAnswer qrz, StubAnswer clublog) {
    stub.Answer("/api", std::move(qrz));
    stub.Answer("/delete.php", std::move(clublog));
    extsvc::ClientOptions o;
    o.caFile = stub.CaFile();
    o.endpoints.qrz = stub.Url("");
    o.endpoints.clublog = stub.Url("");
    extsvc::SetDefaultClientOptions(o);
  }
  ~Peer() { extsvc::SetDefaultClientOptions({}); }
};

// held runs the remote part as the delete call does and counts its lines.
std::size_t held(const std::vector<qso::QSO>& deleted) {
  std::size_t lines = 0;
  extsvc::DeleteRemoteCopies({}, nullptr, bothUsed(), deleted, [&](const std::string&) { ++lines; });
  return lines;
}

void BM_RemoteDeletesQuick(benchmark::State& state) {
  Peer peer(StubAnswer::Ok("RESULT=OK&COUNT=1"), StubAnswer::Ok("OK"));
  const auto deleted = contacts(kContacts);
  for (auto _ : state) {
    if (std::size_t lines = held(deleted); lines != 2 * kContacts) {
      state.SkipWithError(fmt::format("{} lines", lines).c_str());
      break;
    }
  }
  state.counters["contacts"] = static_cast<double>(kContacts);
}
BENCHMARK(BM_RemoteDeletesQuick)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BarePostsReusedClient(benchmark::State& state) {
  Peer peer(StubAnswer::Ok("RESULT=OK&COUNT=1"), StubAnswer::Ok("OK"));
  extsvc::Client client(extsvc::DefaultClientOptions());
  const std::string qrz = peer.stub.Url("/api"), clublog = peer.stub.Url("/delete.php");
  for (auto _ : state) {
    for (std::size_t i = 1; i <= kContacts; ++i) {
      auto a = extsvc::postForm({}, &client, qrz, {{"KEY", "bench-key"}, {"ACTION", "DELETE"}, {"LOGIDS", "1"}},
                                seconds(20));
      auto b = extsvc::postForm({}, &client, clublog, {{"dxcall", "DL1AB"}, {"bandid", "20"}}, seconds(20));
      if (!a || !b) {
        state.SkipWithError("request failed");
        return;
      }
    }
  }
  state.counters["contacts"] = static_cast<double>(kContacts);
}
BENCHMARK(BM_BarePostsReusedClient)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RemoteDeletesStalling(benchmark::State& state) {
  // Both services stall past the 20 s time-out of each request.
  Peer peer(StubAnswer::Slow(seconds(25)), StubAnswer::Slow(seconds(25)));
  const auto deleted = contacts(1);
  double secondsHeld = 0;
  for (auto _ : state) {
    const auto start = steady_clock::now();
    held(deleted);
    secondsHeld = duration<double>(steady_clock::now() - start).count();
  }
  state.counters["held_per_contact_s"] = secondsHeld;
  state.counters["held_for_1000_h"] = secondsHeld * kContacts / 3600.0;
}
BENCHMARK(BM_RemoteDeletesStalling)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
