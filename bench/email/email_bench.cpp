// The diagnostic-log mail at its largest usual size: a 10 MiB log, a 10 MiB
// rotated log and a small crash log, sent by the e-mail service over
// STARTTLS to the local SMTP sink (aiosmtpd, which also parses and stores
// every message). Reported: the message size the sink received and the time
// per mail. Target: under 5 s. The reference, in the same run, is a bare
// libcurl upload over the same STARTTLS server of a ready-made message of
// the same size, which shows what the sink and TLS cost by themselves.
#include <filesystem>
#include <random>
#include <cstring>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include "core/db/db.h"
#include "core/db/migrate.h"
#include "online/email/service.h"
#include "testsupport/smtp_sink.h"
#include "testsupport/testsupport.h"

namespace {

using namespace karvex;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1u << 20;

// Log-like text: lines of varied words, so base64 sees ordinary bytes.
std::string LogText(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size + 128);
  while (out.size() < size) {
    out += fmt::format("12:{:02}:{:02}.{:03} cat: poll {} Hz mode {} ok\n", rng() % 60, rng() % 60, rng() % 1000,
                       14000000 + rng() % 350000, rng() % 2 ? "USB" : "CW");
  }
  out.resize(size);
  return out;
}

struct Fixture {
  karvex::testing::SmtpSink sink;
  karvex::testing::TempDir tmp;
  std::string logPath = (tmp / "karvex.log").string();
  std::shared_ptr<db::DB> settingsDB = db::Open((tmp / "settings.db").string()).value();
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(settingsDB);
  std::unique_ptr<email::Service> svc;

  Fixture() {
    if (!sink.ok()) return;
    (void)db::Migrate(*settingsDB, {});
    store->SetProfile(1);
    karvex::testing::WriteFile(logPath, LogText(10 * kMiB, 1));
    karvex::testing::WriteFile(logPath + ".1", LogText(10 * kMiB, 2));
    karvex::testing::WriteFile(tmp / "karvex-crash.log", LogText(64 * 1024, 3));
    email::EmailSettings s;
    s.enabled = true;
    s.host = "127.0.0.1";
    s.port = sink.port("starttls");
    s.user = "w1aw@example.org";
    s.password = karvex::testing::SmtpSink::kPassword;
    (void)email::WriteEmailSettings(store.get(), s);
    svc = std::make_unique<email::Service>(email::Service::Deps{
        .settings = [this] { return store; },
        .logbook = {},
        .myCall = [] { return std::string("W1AW"); },
        .dataDir = [this] { return tmp.path().string(); },
        .logPath = [this] { return logPath; },
        .version = "bench",
        .programSetting = [](std::string_view, std::string_view) { return std::string("team@example.org"); },
        .caFile = [this] { return sink.CaFile().string(); },
        .log = {},
        .now = {},
    });
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_LogMail(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.sink.ok()) {
    state.SkipWithError(f.sink.error().c_str());
    return;
  }
  for (auto _ : state) {
    if (auto sent = f.svc->SendLogToDeveloper(); !sent) {
      state.SkipWithError(sent.error().text.c_str());
      return;
    }
  }
  auto mails = f.sink.Messages("starttls");
  state.counters["message_MiB"] = mails.back()["size"].get<double>() / kMiB;
  state.counters["attachments"] = static_cast<double>(mails.back()["attachments"].size());
}
BENCHMARK(BM_LogMail)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

struct Reader {
  const std::string* data;
  std::size_t at = 0;
};
size_t ReadMessage(char* buf, size_t size, size_t n, void* user) {
  auto* r = static_cast<Reader*>(user);
  std::size_t k = std::min(size * n, r->data->size() - r->at);
  std::memcpy(buf, r->data->data() + r->at, k);
  r->at += k;
  return k;
}

// The same number of bytes, already in their final form, with no MIME work.
void BM_BareCurlUpload(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.sink.ok()) {
    state.SkipWithError(f.sink.error().c_str());
    return;
  }
  const double size = f.sink.Messages("starttls").empty() ? 27.5 * kMiB
                                                          : f.sink.Messages("starttls").back()["size"].get<double>();
  std::string message = "From: w1aw@example.org\r\nTo: team@example.org\r\nSubject: bare\r\n\r\n";
  std::string line(76, 'A');
  while (message.size() < size) message += line + "\r\n";
  for (auto _ : state) {
    CURL* h = curl_easy_init();
    std::string url = fmt::format("smtp://127.0.0.1:{}/bench", f.sink.port("starttls"));
    curl_slist* rcpt = curl_slist_append(nullptr, "<team@example.org>");
    Reader r{&message};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(h, CURLOPT_CAINFO, f.sink.CaFile().c_str());
    curl_easy_setopt(h, CURLOPT_USERNAME, "w1aw@example.org");
    curl_easy_setopt(h, CURLOPT_PASSWORD, karvex::testing::SmtpSink::kPassword);
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, "<w1aw@example.org>");
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadMessage);
    curl_easy_setopt(h, CURLOPT_READDATA, &r);
    CURLcode rc = curl_easy_perform(h);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) {
      state.SkipWithError(curl_easy_strerror(rc));
      return;
    }
  }
  state.counters["message_MiB"] = static_cast<double>(message.size()) / kMiB;
}
BENCHMARK(BM_BareCurlUpload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
