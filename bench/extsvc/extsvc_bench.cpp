// The automatic upload manager under a burst of logging: 1,000 contacts
// logged in 10 s, six services armed (qrz, lotw and eqsl at once; clublog,
// hrdlog and cloudlog after the one-to-two-minute delay), every upload a
// scripted call that answers after 50 ms, the attempts recorded in a journal
// file as the program records them. Reported, for the manager and for the
// reference, a plain road that gives every upload a thread of its own which
// sleeps through its delay, measured in the same run:
// - the threads added to the idle process at the peak (target: under 16);
// - the resident memory added at the peak (target: under 50 MB);
// - how late each upload started after its time: the moment the contact was
//   logged, or that moment plus the delay drawn for it (target: within
//   100 ms for every one). Two moments are timed: when the attempt began (it
//   asks whether the contact is still to be sent) and when its request went
//   out, after the attempt is recorded on disk; beside them, the time of one
//   write of the journal file on the same disk, measured before the roads.
//
// The manager runs on its own pool and the real clock, and the delays are the
// real 60 to 120 s, so a run lasts about four and a half minutes.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "online/logbooks/manager.h"
#include "core/files/files.h"

namespace karvex::extsvc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kContacts = 1000;
constexpr auto kLoggingTime = 10s;
constexpr auto kUploadTime = 50ms;
constexpr auto kLateTarget = 100ms;
constexpr std::size_t kThreadTarget = 16;
constexpr double kMemoryTargetMB = 50;

bool Delayed(Service s) { return s == Service::Clublog || s == Service::HRDLog || s == Service::Cloudlog; }

std::size_t Threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

double RSSMegabytes() {
  std::ifstream f("/proc/self/statm");
  long size = 0, resident = 0;
  f >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Peak: the process's threads and resident memory, sampled every 5 ms from
// a thread of its own (counted in the idle figure, so not in the growth).
class Peak {
 public:
  Peak() : sampler_([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        sample();
        std::this_thread::sleep_for(5ms);
      }
    }) {
    std::this_thread::sleep_for(20ms);
  }
  void Reset() {
    std::lock_guard lock(mu_);
    threads_ = 0;
    rss_ = 0;
  }
  std::pair<std::size_t, double> Get() {
    sample();
    std::lock_guard lock(mu_);
    return {threads_, rss_};
  }

 private:
  void sample() {
    const std::size_t t = Threads();
    const double m = RSSMegabytes();
    std::lock_guard lock(mu_);
    threads_ = std::max(threads_, t);
    rss_ = std::max(rss_, m);
  }
  std::mutex mu_;
  std::size_t threads_ = 0;
  double rss_ = 0;
  std::jthread sampler_;
};

// Uploads: the scripted services. Each upload's due time is set before it
// can start; the upload notes how late it started, then answers after 50 ms.
class Uploads {
 public:
  Uploads()
      : due_(kServices.size() * (kContacts + 1)),
        began_(due_.size(), Clock::duration::min()),
        late_(due_.size(), Clock::duration::min()) {}

  void Due(Service s, std::int64_t id, Clock::time_point at) {
    std::lock_guard lock(mu_);
    due_[slot(s, id)] = at;
  }
  // Began: the attempt asks about its contact (the first time only).
  void Began(Service s, std::int64_t id) {
    const auto now = Clock::now();
    std::lock_guard lock(mu_);
    auto& b = began_[slot(s, id)];
    if (b == Clock::duration::min()) b = now - due_[slot(s, id)];
  }
  UploadReply Upload(Service s, std::int64_t id) {
    const auto started = Clock::now();
    {
      std::lock_guard lock(mu_);
      late_[slot(s, id)] = started - due_[slot(s, id)];
    }
    std::this_thread::sleep_for(kUploadTime);
    ++done_;
    return UploadReply{true, std::to_string(id), "inserted"};
  }
  int Done() const { return done_.load(); }

  struct Lateness {
    int count = 0, missing = 0, overTarget = 0;
    double medianMs = 0, p99Ms = 0, maxMs = 0;
  };
  // Of: the lateness of the attempts' beginnings or of their requests.
  Lateness Of(bool delayed, bool requests) {
    std::lock_guard lock(mu_);
    const auto& late = requests ? late_ : began_;
    std::vector<double> ms;
    Lateness out;
    for (Service s : kServices) {
      if (Delayed(s) != delayed) continue;
      for (std::int64_t id = 1; id <= kContacts; ++id) {
        const auto l = late[slot(s, id)];
        if (l == Clock::duration::min()) {
          ++out.missing;
          continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(l).count());
        if (l > kLateTarget) ++out.overTarget;
      }
    }
    std::sort(ms.begin(), ms.end());
    out.count = static_cast<int>(ms.size());
    if (!ms.empty()) {
      out.medianMs = ms[ms.size() / 2];
      out.p99Ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
      out.maxMs = ms.back();
    }
    return out;
  }

 private:
  static std::size_t slot(Service s, std::int64_t id) {
    return static_cast<std::size_t>(s) * (kContacts + 1) + static_cast<std::size_t>(id);
  }
  std::mutex mu_;
  std::vector<Clock::time_point> due_;
  std::vector<Clock::duration> began_;
  std::vector<Clock::duration> late_;
  std::atomic<int> done_{0};
};

// The contact id is sent as the record's call, so the scripted service knows
// which upload it is.
std::string Record(std::int64_t id) {
  const std::string call = std::to_string(id);
  return "<STATION_CALLSIGN:4>W1AW<CALL:" + std::to_string(call.size()) + ">" + call + "<EOR>\n";
}

std::int64_t IDOf(const std::string& record) {
  const auto at = record.find("<CALL:");
  const auto start = record.find('>', at) + 1;
  std::int64_t id = 0;
  std::from_chars(record.data() + start, record.data() + record.size(), id);
  return id;
}

// Seconds of a whole-second duration as the manager logs it ("1m37s", "2m0s").
std::optional<long> SecondsOf(std::string_view text) {
  long total = 0, n = 0;
  bool digits = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      n = n * 10 + (c - '0');
      digits = true;
    } else if (digits && (c == 'h' || c == 'm' || c == 's')) {
      total += n * (c == 'h' ? 3600 : c == 'm' ? 60 : 1);
      n = 0;
      digits = false;
    } else {
      return std::nullopt;
    }
  }
  return digits ? std::nullopt : std::optional<long>(total);
}

ExternalServices SixArmed() {
  ExternalServices e;
  for (Service s : kServices) {
    ServiceConfig& c = e.Entry(s);
    for (auto field : {&ServiceConfig::api_key, &ServiceConfig::url, &ServiceConfig::station_id, &ServiceConfig::email,
                       &ServiceConfig::password, &ServiceConfig::code, &ServiceConfig::qth_nickname,
                       &ServiceConfig::tqsl_path, &ServiceConfig::station_location, &ServiceConfig::key_password}) {
      c.*field = "x";
    }
    c.username = c.callsign = c.force_station_callsign = "W1AW";
    c.upload_flags = {"N", "R"};
    c.auto_upload = true;
    c.upload_mode = std::string(Delayed(s) ? kModeDelayed : kModeImmediate);
  }
  return e;
}

struct Figures {
  std::size_t threads = 0;  // added at the peak
  double memoryMB = 0;      // added at the peak
  Uploads::Lateness immediateBegan, immediate, delayedBegan, delayed;
  double seconds = 0;
};

// Quiet: the process's threads and memory now, before a road is built; the
// peak is followed from here.
std::pair<std::size_t, double> Quiet(Peak& peak) {
  peak.Reset();
  const auto now = peak.Get();
  peak.Reset();
  return now;
}

// LogBurst logs the contacts at an even pace, noting each one's time as the
// due time of its immediate uploads, and waits until every upload is done.
template <class LogOne>
Figures LogBurst(Peak& peak, std::pair<std::size_t, double> idle, Uploads& uploads, LogOne logOne,
                 std::chrono::seconds wait) {
  const auto [idleThreads, idleMB] = idle;
  const auto start = Clock::now();
  for (std::int64_t id = 1; id <= kContacts; ++id) {
    // In clock ticks: a whole number of seconds divided by the contacts would
    // round down to whole seconds and log them in bursts of a hundred.
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(kLoggingTime) * (id - 1) / kContacts);
    const auto now = Clock::now();
    for (Service s : kServices) {
      if (!Delayed(s)) uploads.Due(s, id, now);
    }
    logOne(id);
  }
  const int all = kContacts * static_cast<int>(kServices.size());
  while (uploads.Done() < all && Clock::now() - start < wait) std::this_thread::sleep_for(50ms);
  Figures f;
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto [threads, mb] = peak.Get();
  f.threads = threads - idleThreads;
  f.memoryMB = mb - idleMB;
  f.immediateBegan = uploads.Of(false, false);
  f.immediate = uploads.Of(false, true);
  f.delayedBegan = uploads.Of(true, false);
  f.delayed = uploads.Of(true, true);
  return f;
}

Figures RunManager(Peak& peak, const std::filesystem::path& dir, std::chrono::seconds wait) {
  Uploads uploads;
  Deps d;
  d.BuildADIF = [](const LogbookRef&, std::int64_t id, const std::string&) -> std::optional<std::string> {
    return Record(id);
  };
  d.MarkUploaded = [](const LogbookRef&, Service, std::int64_t, const std::string&) -> Status { return {}; };
  d.NotifyError = [](Service, std::int64_t, const std::string&) {};
  d.ShouldUpload = [&uploads](const LogbookRef&, Service s, std::int64_t id) {
    uploads.Began(s, id);
    return true;
  };
  d.StationCallOf = [](const LogbookRef&, std::int64_t) { return std::string("W1AW"); };
  d.Logbook = [] { return LogbookRef{"p1||/bench/logbook.db", nullptr}; };
  // The delay of each delayed upload is known from its line, written just
  // before its timer is set.
  d.Log = [&uploads](const std::string& line) {
    static constexpr std::string_view kScheduled = " scheduled in ";
    const auto at = line.find(kScheduled);
    if (at == std::string::npos) return;
    const auto now = Clock::now();
    std::string_view head(line.data(), at);  // "extsvc: qrz upload of QSO 7"
    const auto service = ParseService(head.substr(8, head.find(' ', 8) - 8));
    std::int64_t id = 0;
    std::from_chars(head.data() + head.rfind(' ') + 1, head.data() + head.size(), id);
    const auto secs = SecondsOf(std::string_view(line).substr(at + kScheduled.size()));
    if (!service || !secs) std::abort();
    uploads.Due(*service, id, now + std::chrono::seconds(*secs));
  };
  d.Journal = std::make_shared<AttemptJournal>((dir / "uploads-in-flight.json").string());
  for (Service s : kServices) {
    d.Uploads[static_cast<std::size_t>(s)] = [&uploads, s](const UploadCall& c) -> Result<UploadReply> {
      return uploads.Upload(s, IDOf(c.record));
    };
  }
  const auto idle = Quiet(peak);
  auto manager = NewManager(std::move(d));
  manager->SetConfig(SixArmed());
  return LogBurst(peak, idle, uploads, [&](std::int64_t id) { manager->OnQSOLogged(id); }, wait);
}

// The reference: one thread per upload, which sleeps through the delay
// drawn for it and then uploads.
Figures RunThreads(Peak& peak, std::chrono::seconds wait) {
  Uploads uploads;
  std::mt19937_64 rnd(42);
  std::vector<std::jthread> threads;
  threads.reserve(kContacts * kServices.size());
  const auto idle = Quiet(peak);
  Figures f = LogBurst(
      peak, idle, uploads,
      [&](std::int64_t id) {
        for (Service s : kServices) {
          const std::chrono::seconds delay(Delayed(s) ? 60 + std::uniform_int_distribution<int>(0, 60)(rnd) : 0);
          const auto due = Clock::now() + delay;
          if (Delayed(s)) uploads.Due(s, id, due);
          threads.emplace_back([&uploads, s, id, due] {
            std::this_thread::sleep_until(due);
            uploads.Began(s, id);
            (void)Record(id);
            uploads.Upload(s, id);
          });
        }
      },
      wait);
  threads.clear();
  return f;
}

// JournalWrites times writes of a journal file of 20 entries in `dir`, the
// way the journal replaces its file.
void JournalWrites(const std::filesystem::path& dir) {
  nlohmann::json j = nlohmann::json::array();
  for (int i = 0; i < 20; ++i) j.push_back({{"service", "qrz"}, {"logbook", "p1||/bench/logbook.db"}, {"qso_id", i}});
  const std::string text = j.dump();
  const std::string path = (dir / "write-time.json").string();
  std::vector<double> ms;
  for (int i = 0; i < 200; ++i) {
    const auto start = Clock::now();
    if (!files::WriteFile(path, text, 0600)) std::abort();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("one write of the journal file on this disk: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
              ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());
}

void Print(const char* road, const Figures& f) {
  std::printf("%s (%.1f s):\n", road, f.seconds);
  std::printf("  threads added at the peak: %zu (target < %zu)\n", f.threads, kThreadTarget);
  std::printf("  memory added at the peak: %.1f MB (target < %.0f MB)\n", f.memoryMB, kMemoryTargetMB);
  for (auto [label, l] : {std::pair{"at once, attempts began", f.immediateBegan},
                          std::pair{"at once, requests sent", f.immediate},
                          std::pair{"delayed, attempts began", f.delayedBegan},
                          std::pair{"delayed, requests sent", f.delayed}}) {
    std::printf("  %s: %d (%d never), late by median %.1f ms, p99 %.1f ms, max %.1f ms; "
                "%d later than %lld ms (target 0)\n",
                label, l.count, l.missing, l.medianMs, l.p99Ms, l.maxMs, l.overTarget,
                static_cast<long long>(std::chrono::milliseconds(kLateTarget).count()));
  }
}

int run() {
  const auto dir = std::filesystem::temp_directory_path() / ("karvex-extsvc-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  Peak peak;
  const auto [idleThreads, idleMB] = peak.Get();
  std::printf("%d contacts logged in %lld s, six services armed (three at once, three delayed), uploads of %lld ms\n",
              kContacts, static_cast<long long>(kLoggingTime.count()),
              static_cast<long long>(std::chrono::milliseconds(kUploadTime).count()));
  std::printf("real clock and the real delays of 60 to 120 s: no wait is shortened\n");
  std::printf("idle process: %zu threads (the sampler's included), %.1f MB resident\n", idleThreads, idleMB);
  JournalWrites(dir);
  const auto wait = std::chrono::seconds(600);
  Print("upload manager", RunManager(peak, dir, wait));
  Print("reference, a thread per upload", RunThreads(peak, wait));
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace karvex::extsvc

int main() { return karvex::extsvc::run(); }
