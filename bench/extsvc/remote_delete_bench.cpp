// Deleting 1,000 contacts with remote deletes on, QRZ and Club Log both
// used.
//
// - The page's delete call: it hands the records to the deleter's thread and
//   returns ("BM_DeleteCallHeld", against a stalling stand-in, so that any
//   wait for a service would show).
// - The withdrawal on the deleter's thread, contact after contact, over the
//   one client it makes for the run:
//   - Quick: a loopback stand-in answering at once. Beside it, the floor: as
//     many bare form posts over one client made by hand.
//   - Stalling: a stand-in that never answers within the 20 s time-out. One
//     contact is timed (two requests, QRZ then Club Log) and the time for
//     1,000 reported from it ("withdrawal_of_1000_h"), since a real run
//     would last hours.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "online/logbooks/remote_delete.h"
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

// withdraw runs the remote part as the deleter's thread does and counts its lines.
std::size_t withdraw(const std::vector<qso::QSO>& deleted) {
  std::size_t lines = 0;
  extsvc::DeleteRemoteCopies({}, nullptr, bothUsed(), deleted, [&](const std::string&) { ++lines; });
  return lines;
}

void BM_RemoteDeletesQuick(benchmark::State& state) {
  Peer peer(StubAnswer::Ok("RESULT=OK&COUNT=1"), StubAnswer::Ok("OK"));
  const auto deleted = contacts(kContacts);
  for (auto _ : state) {
    if (std::size_t lines = withdraw(deleted); lines != 2 * kContacts) {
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
  double seconds = 0;
  for (auto _ : state) {
    const auto start = steady_clock::now();
    withdraw(deleted);
    seconds = duration<double>(steady_clock::now() - start).count();
  }
  state.counters["withdrawal_per_contact_s"] = seconds;
  state.counters["withdrawal_of_1000_h"] = seconds * kContacts / 3600.0;
}
BENCHMARK(BM_RemoteDeletesStalling)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_DeleteCallHeld(benchmark::State& state) {
  Peer peer(StubAnswer::Stalled(), StubAnswer::Stalled());
  const auto deleted = contacts(kContacts);
  extsvc::RemoteDeleter deleter([](const std::string&) {});
  for (auto _ : state) {
    // What the delete call does once the log has changed: the accounts and
    // a copy of the records handed over.
    deleter.Submit(bothUsed(), std::vector<qso::QSO>(deleted.begin(), deleted.end()));
  }
  state.counters["contacts"] = static_cast<double>(kContacts);
  peer.stub.Release();
}
BENCHMARK(BM_DeleteCallHeld)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
