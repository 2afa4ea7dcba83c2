#include "online/logbooks/manager.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>
#include <utility>

#include "base/text.h"
#include "core/db/migrate.h"
#include "online/logbooks/close_flush.h"

namespace karvex::extsvc {

namespace {

using std::chrono::seconds;

constexpr int kMaxAttempts = 4;  // the first and three retries
constexpr auto kUploadDeadline = seconds(30);
// An upload function holds its thread for the whole request (up to the
// client's 20 s), so uploads under way each have a worker of their own and a
// slow service holds up no other attempt; the ceiling keeps a flood of
// contacts to an unreachable service from costing a thread each.
constexpr std::size_t kMaxUploadsAtOnce = 32;

// One scheduled upload: everything an attempt needs, fixed when the contact
// was logged, so a later configuration or profile switch cannot change it.
struct Job {
  Service service;
  std::int64_t id = 0;
  ServiceConfig entry;
  std::string logbook;
};

// Elsewhere: the contact belongs to a logbook that is not open; its record
// stays for the day that logbook is open again. Unmarked: the service took
// the contact but the mark could not be written; its record stays, so the
// next start sends it again, the service answers it as a duplicate, and
// that answer marks it.
enum class Outcome { Stored, Final, Retry, Elsewhere, Unmarked };

}  // namespace

std::string BaseCall(std::string_view call) {
  std::string c = ToUpperASCII(TrimSpace(call));
  if (c.find('/') == std::string::npos) return c;
  std::string_view best;
  std::string_view rest = c;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.size() > best.size()) best = part;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(best);
}

bool SameBaseCall(std::string_view a, std::string_view b) { return BaseCall(a) == BaseCall(b); }

std::string LogbookCallsign(Service s, const ServiceConfig& entry) {
  switch (s) {
    case Service::QRZ:
    case Service::LoTW: return entry.force_station_callsign;
    case Service::Clublog:
    case Service::HRDLog: return entry.callsign;
    case Service::EQSL: return entry.username;
    case Service::Cloudlog: return {};
  }
  return {};
}

std::string RecordStationCallsign(Service s, const ServiceConfig& entry) {
  return s == Service::QRZ || s == Service::LoTW ? entry.force_station_callsign : std::string();
}

struct Manager::State : std::enable_shared_from_this<Manager::State> {
  explicit State(Deps d) : deps(withPool(std::move(d))), rnd(std::chrono::system_clock::now().time_since_epoch().count()) {}

  static Deps withPool(Deps d) {
    if (!d.Pool) d.Pool = PoolTimers(kMaxUploadsAtOnce);
    return d;
  }

  const Deps deps;
  mutable std::mutex mu;  // guards cfg, rnd and resumed
  ExternalServices cfg;
  std::mt19937_64 rnd;
  // The logbooks and services whose recorded uploads were tried again in
  // this run: what happens to them after that is in the journal already.
  std::set<std::pair<std::string, Service>> resumed;

  template <class... A>
  void logf(fmt::format_string<A...> f, A&&... args) const {
    if (deps.Log) deps.Log("extsvc: " + fmt::format(f, std::forward<A>(args)...));
  }

  LogbookRef logbook() const { return deps.Logbook ? deps.Logbook() : LogbookRef{}; }

  seconds drawDelay() {
    std::lock_guard lock(mu);
    return seconds(60 + std::uniform_int_distribution<int>(0, 60)(rnd));
  }

  void schedule(Job job) {
    if (job.entry.upload_mode == kModeDelayed) {
      seconds delay = drawDelay();
      logf("{} upload of QSO {} scheduled in {}", ServiceName(job.service), job.id, db::FormatDuration(delay));
      deps.Pool->After(delay, task(std::move(job), 0));
    } else {
      deps.Pool->Post(task(std::move(job), 0));
    }
  }

  // A task holds the state weakly: once the manager is gone nothing runs.
  std::function<void()> task(Job job, int attempt) {
    return [weak = weak_from_this(), job = std::move(job), attempt] {
      if (auto self = weak.lock()) self->attempt(job, attempt);
    };
  }

  void attempt(const Job& job, int n) {
    Outcome out = upload(job, logbook());
    if (out == Outcome::Elsewhere || out == Outcome::Unmarked) return;
    if (out != Outcome::Retry || n + 1 >= kMaxAttempts) {
      forget(job);
      return;
    }
    seconds wait(1 << n);
    logf("{} upload of QSO {} will retry (attempt {}) in {}", ServiceName(job.service), job.id, n + 2,
         db::FormatDuration(wait));
    deps.Pool->After(wait, task(job, n + 1));
  }

  // upload makes one attempt on `open`, the logbook taken as it starts, and
  // reads and marks the contact there alone; `runClient`, when given, is the
  // client the attempt's requests go through.
  Outcome upload(const Job& job, const LogbookRef& open, Client* runClient = nullptr) {
    const std::string_view name = ServiceName(job.service);
    if (open.identity != job.logbook) {
      logf("{} upload of QSO {} dropped: another logbook is open", name, job.id);
      return Outcome::Elsewhere;
    }
    if (deps.ShouldUpload && !deps.ShouldUpload(open, job.service, job.id)) {
      logf("{} upload of QSO {} skipped (not eligible)", name, job.id);
      return Outcome::Final;
    }
    if (auto blocked = guard(job, open)) {
      logf("{} upload of QSO {} BLOCKED: {}", name, job.id, *blocked);
      if (deps.NotifyError) deps.NotifyError(job.service, job.id, *blocked);
      return Outcome::Final;
    }
    logf("{} uploading QSO {}\u2026", name, job.id);
    const auto deadline = std::chrono::steady_clock::now() + kUploadDeadline;
    auto record = deps.BuildADIF(open, job.id, RecordStationCallsign(job.service, job.entry));
    if (!record) {
      logf("{} upload of QSO {} skipped (no record)", name, job.id);
      return Outcome::Final;
    }
    const auto& send = deps.Uploads[static_cast<std::size_t>(job.service)];
    if (!send) return Outcome::Final;
    remember(job);
    auto reply = send(UploadCall{deadline, deps.Client, *record, job.entry, runClient});
    std::string failure;
    if (!reply) {
      failure = reply.error().text;
    } else if (!reply->ok) {
      failure = reply->message.empty() ? "upload rejected" : reply->message;
    } else {
      logf("{} upload of QSO {} OK (logid={}) {}", name, job.id, QuotePeer(reply->log_id), QuotePeer(reply->message));
      if (deps.MarkUploaded) {
        if (auto marked = deps.MarkUploaded(open, job.service, job.id, reply->log_id); !marked) return Outcome::Unmarked;
      }
      return Outcome::Stored;
    }
    logf("{} upload of QSO {} failed: {}", name, job.id, failure);
    if (deps.NotifyError) deps.NotifyError(job.service, job.id, failure);
    return Outcome::Retry;
  }

  // Cloudlog keeps no mark, so a repeated attempt could not be answered as a
  // duplicate: it is never recorded.
  void remember(const Job& job) const {
    if (!deps.Journal || job.service == Service::Cloudlog) return;
    if (auto st = deps.Journal->Add({job.service, job.logbook, job.id}); !st) {
      logf("record {} upload of QSO {}: {}", ServiceName(job.service), job.id, st.error().text);
    }
  }
  void rememberAll(const std::vector<Job>& jobs) const {
    if (!deps.Journal) return;
    std::vector<Attempt> due;
    for (const Job& job : jobs) {
      if (job.service != Service::Cloudlog) due.push_back({job.service, job.logbook, job.id});
    }
    if (due.empty()) return;
    if (auto st = deps.Journal->AddAll(due); !st) {
      logf("record the uploads of QSO {}: {}", jobs.front().id, st.error().text);
    }
  }
  // dueJobs: the automatic uploads a contact just stored is due for, under
  // the record and the logbook of now; `quiet` leaves the configuration's
  // complaint to the caller that schedules them.
  // `waiting` (when given) receives those of the services that wait for
  // the unlock, which are to be recorded only.
  std::vector<Job> dueJobs(std::int64_t id, bool quiet, std::vector<Job>* waiting = nullptr) const {
    ExternalServices now;
    {
      std::lock_guard lock(mu);
      now = cfg;
    }
    const std::string open = logbook().identity;
    const std::vector<Service> held = deps.Waiting ? deps.Waiting() : std::vector<Service>{};
    std::vector<Job> jobs;
    for (Service s : kServices) {
      const ServiceConfig& entry = now.Entry(s);
      if (entry.auto_upload && entry.upload_mode != kModeOnClose && deps.Uploads[static_cast<std::size_t>(s)] &&
          std::ranges::find(held, s) != held.end()) {
        if (waiting) waiting->push_back(Job{s, id, entry, open});
        continue;
      }
      if (s == Service::Cloudlog && entry.auto_upload) {
        auto missing = MissingFields(s, entry);
        if (!missing.empty()) {
          if (!quiet) {
            logf("cloudlog auto-upload is ON but not configured \u2014 missing {} (QSO {} not sent)",
                 fmt::join(missing, ", "), id);
          }
          break;  // the last service: those before it still go
        }
      }
      if (!Armed(s, entry) || entry.upload_mode == kModeOnClose) continue;
      if (!deps.Uploads[static_cast<std::size_t>(s)]) continue;
      jobs.push_back(Job{s, id, entry, open});
    }
    return jobs;
  }
  void forget(const Job& job) const {
    if (!deps.Journal) return;
    if (auto st = deps.Journal->Remove({job.service, job.logbook, job.id}); !st) {
      logf("record {} upload of QSO {}: {}", ServiceName(job.service), job.id, st.error().text);
    }
  }

  // guard: the reason a contact may not go up under the service's logbook
  // callsign, or none.
  std::optional<std::string> guard(const Job& job, const LogbookRef& open) const {
    std::string logbookCall = LogbookCallsign(job.service, job.entry);
    if (logbookCall.empty() || !deps.StationCallOf) return std::nullopt;
    std::string station = deps.StationCallOf(open, job.id);
    if (station.empty() || SameBaseCall(station, logbookCall)) return std::nullopt;
    return fmt::format("station callsign {} does not match {} logbook {} \u2014 not uploaded", ToUpperASCII(station),
                       ServiceName(job.service), ToUpperASCII(logbookCall));
  }
};

Manager::Manager(Deps deps) : state_(std::make_shared<State>(std::move(deps))) {}

Manager::~Manager() { state_->deps.Pool->Shutdown(); }

std::unique_ptr<Manager> NewManager(Deps deps) { return std::make_unique<Manager>(std::move(deps)); }

void Manager::SetConfig(const ExternalServices& e) {
  ExternalServices n = e;
  std::string armed;
  for (Service s : kServices) {
    n.Entry(s) = e.Entry(s).Normalised();
    if (n.Entry(s).auto_upload) {
      armed += fmt::format("{}{}({})", armed.empty() ? "" : " ", ServiceName(s), n.Entry(s).upload_mode);
    }
  }
  {
    std::lock_guard lock(state_->mu);
    state_->cfg = std::move(n);
  }
  if (armed.empty()) {
    state_->logf("auto-upload disabled for every service");
  } else {
    state_->logf("auto-upload armed for {}", armed);
  }
}

ExternalServices Manager::Config() const {
  std::lock_guard lock(state_->mu);
  return state_->cfg;
}

void Manager::RecordDue(std::int64_t id) {
  std::vector<Job> waiting;
  std::vector<Job> jobs = state_->dueJobs(id, true, &waiting);
  jobs.insert(jobs.end(), waiting.begin(), waiting.end());
  state_->rememberAll(jobs);
}

void Manager::OnQSOLogged(std::int64_t id) {
  std::vector<Job> waiting;
  std::vector<Job> jobs = state_->dueJobs(id, false, &waiting);
  // Written down before any of them waits for its delay or a worker; those
  // RecordDue wrote already cost no write. A program that dies before they
  // are made makes them at its next start. The waiting ones are only
  // written down: the unlock takes them up.
  std::vector<Job> recorded = jobs;
  recorded.insert(recorded.end(), waiting.begin(), waiting.end());
  state_->rememberAll(recorded);
  for (Job& job : jobs) state_->schedule(std::move(job));
}

void Manager::ResumeRecorded() {
  if (!state_->deps.Journal) return;
  const ExternalServices cfg = Config();
  const std::string logbook = state_->logbook().identity;
  // A service not armed yet (its key waits for the unlock) keeps its records
  // for the call that follows the unlock.
  std::set<Service> now;
  {
    std::lock_guard lock(state_->mu);
    for (Service s : kServices) {
      if (!Armed(s, cfg.Entry(s)) || !state_->deps.Uploads[static_cast<std::size_t>(s)]) continue;
      if (state_->resumed.emplace(logbook, s).second) now.insert(s);
    }
  }
  for (const Attempt& a : state_->deps.Journal->Of(logbook)) {
    const ServiceConfig& entry = cfg.Entry(a.service);
    if (!now.contains(a.service)) continue;
    state_->logf("{} upload of QSO {} was due when the program ended; trying once more", ServiceName(a.service),
                 a.id);
    state_->deps.Pool->Post(state_->task(Job{a.service, a.id, entry, logbook}, kMaxAttempts - 1));
  }
}

namespace {

// closeServices: the close-time services but those whose key or password
// waits for the unlock: signed or sent without it, their contacts would
// fail (LoTW's key stays locked without its password). Their contacts keep
// their status for a close after the unlock.
std::vector<Service> closeServices(const Deps& d, const ExternalServices& cfg) {
  std::vector<Service> out = CloseServices(cfg, d.Uploads);
  if (!d.Waiting) return out;
  const std::vector<Service> held = d.Waiting();
  std::erase_if(out, [&](Service s) { return std::ranges::find(held, s) != held.end(); });
  return out;
}

}  // namespace

std::int64_t Manager::CloseUploadCount() const {
  const Deps& d = state_->deps;
  if (!d.CloseUploadIDs) return 0;
  std::int64_t waiting = 0;
  const LogbookRef open = state_->logbook();
  for (Service s : closeServices(d, Config())) {
    waiting += static_cast<std::int64_t>(d.CloseUploadIDs(open, s).size());
  }
  return waiting;
}

std::int64_t Manager::FlushOnClose() {
  const Deps& d = state_->deps;
  if (!d.CloseUploadIDs) return 0;
  const ExternalServices cfg = Config();
  // The logbook open as the close begins is the one every upload of the
  // flush lists, reads and marks.
  const LogbookRef open = state_->logbook();
  std::int64_t stored = 0;
  for (Service s : closeServices(d, cfg)) {
    const std::vector<std::int64_t> ids = d.CloseUploadIDs(open, s);
    if (s == Service::LoTW) {
      if (!ids.empty()) stored += FlushLoTW(d, open, cfg.Entry(s), ids);
      continue;
    }
    // One client for the service's whole run: the contacts go one after
    // another over the connections of the first.
    Client runClient(d.Client);
    for (std::int64_t id : ids) {
      Job job{s, id, cfg.Entry(s), open.identity};
      Outcome out = state_->upload(job, open, &runClient);
      if (out == Outcome::Stored || out == Outcome::Unmarked) ++stored;
      if (out != Outcome::Unmarked) state_->forget(job);
    }
  }
  return stored;
}

}  // namespace karvex::extsvc
