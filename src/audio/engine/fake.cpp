/*
 * Stands in for the sound system and the clock with state that a test scripts and reads back.
 * FakeAudio's setters write one mutex-guarded State; Begin hands out sessions, and these open
 * streams, all sharing that State, so a change made by the test reaches streams already running.
 * Captures drain the packet queue of their endpoint, and renders append to its played bytes while
 * each query plays some frames out. The clock moves by Advance or by the sleeps themselves, and
 * keeps a record of which waiters have looked at the newest time.
 */
#include "audio/engine/fake.h"

#include <algorithm>
#include <set>
#include <thread>

namespace karvex::audio {

using namespace std::chrono_literals;
using platform::AudioDirection;

// ---- FakeClock. -------------------------------------------------------------

Clock::TimePoint FakeClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

// Look keeps, for one waiting thread, which Advance it has taken in; made
// and used with the clock's lock held.
class FakeClock::Look {
 public:
  // A new waiter counts as having taken in the latest Advance, since its deadline is worked out
  // from the current time under the same lock.
  explicit Look(FakeClock& c) : c_(c), it_(c.seen_.insert(c.advances_)) { ++c_.waiting_; }
  // A waiter that leaves may have been the last one behind, so Settled is woken to test again.
  ~Look() {
    c_.seen_.erase(it_);
    --c_.waiting_;
    c_.looked_.notify_all();
  }
  // Taken in after each test of the time that leaves the thread waiting.
  void Seen() {
    // Replaces only this thread's entry; multiset iterators of the other waiters stay valid.
    // Without a new Advance there is nothing to report and Settled is not woken.
    if (*it_ == c_.advances_) return;
    c_.seen_.erase(it_);
    it_ = c_.seen_.insert(c_.advances_);
    c_.looked_.notify_all();
  }

 private:
  FakeClock& c_;
  std::multiset<std::uint64_t>::iterator it_;
};

void FakeClock::Sleep(std::chrono::nanoseconds d) {
  std::unique_lock lock(mu_);
  if (autoAdvance_) {
    // Only the time moves here, not advances_: Settled follows the calls of Advance, not these
    // sleeps.
    if (!frozen_) now_ += d;
    cv_.notify_all();
    lock.unlock();
    // Let the other threads of the test run between the passes of a loop.
    std::this_thread::sleep_for(50us);
    return;
  }
  const TimePoint until = now_ + d;
  // Declared after the lock and so destroyed before it, which keeps the Look destructor under the
  // mutex. For a sleep of 10 ms, an Advance of 4 ms is marked as seen and the wait goes on; a
  // further 6 ms ends it.
  Look look(*this);
  while (now_ < until) {
    look.Seen();
    cv_.wait(lock);
  }
}

// Moves no time itself, even on a clock that runs on its own; the time has to come from Advance or
// another thread's Sleep. The signal is tested first, so a raised signal gives true even when the
// time is up as well.
bool FakeClock::WaitFor(const Signal& s, std::chrono::nanoseconds d) {
  std::unique_lock lock(mu_);
  const TimePoint until = now_ + d;
  Look look(*this);
  cv_.notify_all();
  for (;;) {
    if (s.Raised()) return true;
    if (now_ >= until) return false;
    look.Seen();
    // The signal does not wake this clock: look again every millisecond.
    cv_.wait_for(lock, 1ms);
  }
}

void FakeClock::FreezeSleeps() {
  std::lock_guard lock(mu_);
  frozen_ = true;
}

// Time and count change under one lock, so a waiter cannot see the new time with the old count.
void FakeClock::Advance(std::chrono::nanoseconds d) {
  {
    std::lock_guard lock(mu_);
    now_ += d;
    ++advances_;
  }
  cv_.notify_all();
}

int FakeClock::Waiting() {
  std::lock_guard lock(mu_);
  return waiting_;
}

bool FakeClock::Settled(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // The smallest entry is the waiter furthest behind. With advances_ at 3 and entries {2, 3} one
  // thread has still to look; {3, 3} or an empty set is settled. The result is false if the limit
  // passes first.
  return looked_.wait_for(lock, limit, [&] { return seen_.empty() || *seen_.begin() == advances_; });
}

// ---- FakeAudio. -------------------------------------------------------------

struct FakeAudio::State {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Endpoint> endpoints;
  std::map<AudioDirection, std::string> defaults;
  std::string beginError;
  std::map<AudioDirection, std::string> listErrors;
  std::map<std::string, std::string> openErrors;
  std::map<std::string, std::string> dryErrors;
  std::map<std::string, std::deque<Packet>> packets;
  std::map<std::string, std::vector<std::uint8_t>> played;
  std::map<std::string, platform::PCMFormat> formats;
  std::set<std::string> held;
  struct Fault {
    FakeAudio::RenderFault what = FakeAudio::RenderFault::None;
    std::string err;
    std::uint32_t after = 0;  // frames still to take before it strikes
  };
  std::map<std::string, Fault> renderFaults;
  int hung = 0;
  std::map<std::string, int> captures;
  std::uint32_t renderBuffer = 1600;
  std::uint32_t playPerQuery = 400;
  // Index 0 is render and 1 is capture, in both arrays.
  int opened[2] = {0, 0};
  int open[2] = {0, 0};

  bool has(AudioDirection dir, const std::string& id) {
    return std::any_of(endpoints.begin(), endpoints.end(),
                       [&](const Endpoint& e) { return e.dir == dir && e.id == id; });
  }
};

class FakeCapture final : public platform::CaptureStream {
 public:
  FakeCapture(std::shared_ptr<FakeAudio::State> st, std::string id) : st_(std::move(st)), id_(std::move(id)) {}
  // Undoes the counts that OpenCapture made. The constructor must not lock, because it runs while
  // OpenCapture holds the mutex.
  ~FakeCapture() override {
    std::lock_guard lock(st_->mu);
    --st_->open[1];
    --st_->captures[id_];
    st_->cv.notify_all();
  }
  Status Start() override { return {}; }
  Result<std::uint32_t> NextPacketSize() override {
    std::lock_guard lock(st_->mu);
    auto& q = st_->packets[id_];
    // A packet without frames is still reported as 1, since 0 means that nothing waits and the
    // packet would never be taken.
    if (!q.empty()) return std::max<std::uint32_t>(q.front().frames, 1);
    // Looked at only when the queue is empty, so queued packets are delivered before the failure
    // shows.
    if (auto e = st_->dryErrors.find(id_); e != st_->dryErrors.end()) return Fail(e->second);
    return 0u;
  }
  Result<platform::CapturePacket> TakePacket() override {
    std::lock_guard lock(st_->mu);
    auto& q = st_->packets[id_];
    if (q.empty()) return Fail("fake: no packet waits");
    // The queue belongs to the endpoint, not the stream: a packet left by one capture goes to the
    // next, and two open at once would share them.
    FakeAudio::Packet p = std::move(q.front());
    q.pop_front();
    st_->cv.notify_all();
    return platform::CapturePacket{p.frames, p.silent, std::move(p.data)};
  }

 private:
  std::shared_ptr<FakeAudio::State> st_;
  std::string id_;
};

class FakeRender final : public platform::RenderStream {
 public:
  // The block alignment must be at least 1, as Write divides by it.
  FakeRender(std::shared_ptr<FakeAudio::State> st, std::string id, platform::PCMFormat f)
      : st_(std::move(st)), id_(std::move(id)), align_(static_cast<std::size_t>(f.BlockAlign())) {}
  ~FakeRender() override {
    std::unique_lock lock(st_->mu);
    // The wait gives up the mutex, so the test can call Release meanwhile. Until then the stream
    // still counts as open and its owner's thread is stuck here.
    st_->cv.wait(lock, [&] { return !st_->held.contains(id_); });
    --st_->open[0];
    st_->cv.notify_all();
  }
  Status Start() override { return {}; }
  std::uint32_t BufferFrames() override {
    std::lock_guard lock(st_->mu);
    return st_->renderBuffer;
  }
  Result<std::uint32_t> QueuedFrames() override {
    std::lock_guard lock(st_->mu);
    if (fault() == FakeAudio::RenderFault::Fail) return Fail(st_->renderFaults[id_].err);
    // Each query plays frames out before it reports. The min keeps the unsigned count from
    // wrapping: 250 queued at 400 per query leaves 0.
    queued_ -= std::min(queued_, st_->playPerQuery);
    return queued_;
  }
  Status Write(std::span<const std::uint8_t> frames) override {
    std::unique_lock lock(st_->mu);
    if (fault() == FakeAudio::RenderFault::Hang) {
      ++st_->hung;
      st_->cv.notify_all();
      // Any change of the fault ends the wait, and the fault is tested again below: None lets the
      // held write go through, Fail makes it return the error.
      st_->cv.wait(lock, [&] { return fault() != FakeAudio::RenderFault::Hang; });
      --st_->hung;
    }
    if (fault() == FakeAudio::RenderFault::Fail) return Fail(st_->renderFaults[id_].err);
    auto n = static_cast<std::uint32_t>(frames.size() / align_);
    // The countdown follows the fault test, so the write that uses it up is still taken whole:
    // with 200 frames left, a write of 400 succeeds and the next call meets the fault.
    if (auto f = st_->renderFaults.find(id_); f != st_->renderFaults.end()) f->second.after -= std::min(f->second.after, n);
    // Filling the buffer exactly is allowed; one frame more is an error, which exposes a caller
    // that ignores the free room.
    if (n + queued_ > st_->renderBuffer) return Fail("fake: write beyond the buffer");
    auto& out = st_->played[id_];
    out.insert(out.end(), frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(n * align_));
    queued_ += n;
    st_->cv.notify_all();
    return {};
  }

 private:
  std::shared_ptr<FakeAudio::State> st_;
  std::string id_;
  std::size_t align_;
  std::uint32_t queued_ = 0;

  // Under the state's lock.
  FakeAudio::RenderFault fault() const {
    auto f = st_->renderFaults.find(id_);
    if (f == st_->renderFaults.end() || f->second.after > 0) return FakeAudio::RenderFault::None;
    return f->second.what;
  }
};

class FakeSession final : public platform::AudioSession {
 public:
  explicit FakeSession(std::shared_ptr<FakeAudio::State> st) : st_(std::move(st)) {}
  Result<std::vector<platform::AudioEndpoint>> Endpoints(AudioDirection dir) override {
    std::lock_guard lock(st_->mu);
    if (auto e = st_->listErrors.find(dir); e != st_->listErrors.end()) return Fail(e->second);
    std::vector<platform::AudioEndpoint> out;
    for (const auto& e : st_->endpoints) {
      if (e.dir == dir) out.push_back({e.id, e.name});
    }
    return out;
  }
  Result<platform::AudioEndpoint> DefaultEndpoint(AudioDirection dir) override {
    std::lock_guard lock(st_->mu);
    auto d = st_->defaults.find(dir);
    // The default may name an endpoint that has been removed, and then there is no default.
    if (d == st_->defaults.end() || !st_->has(dir, d->second)) return Fail("no default device");
    for (const auto& e : st_->endpoints) {
      if (e.dir == dir && e.id == d->second) return platform::AudioEndpoint{e.id, e.name};
    }
    return Fail("no default device");
  }
  Result<std::unique_ptr<platform::CaptureStream>> OpenCapture(const std::string& id) override {
    // The id is not checked against the endpoints, so choosing a device that exists is left to the
    // caller.
    std::lock_guard lock(st_->mu);
    if (auto e = st_->openErrors.find(id); e != st_->openErrors.end()) return Fail(e->second);
    ++st_->opened[1];
    ++st_->open[1];
    ++st_->captures[id];
    st_->cv.notify_all();
    return std::make_unique<FakeCapture>(st_, id);
  }
  Result<std::unique_ptr<platform::RenderStream>> OpenRender(const std::string& id, platform::PCMFormat f) override {
    std::lock_guard lock(st_->mu);
    if (auto e = st_->openErrors.find(id); e != st_->openErrors.end()) return Fail(e->second);
    ++st_->opened[0];
    ++st_->open[0];
    st_->formats[id] = f;
    st_->cv.notify_all();
    return std::make_unique<FakeRender>(st_, id, f);
  }

 private:
  std::shared_ptr<FakeAudio::State> st_;
};

FakeAudio::FakeAudio() : state_(std::make_shared<State>()) {}
FakeAudio::~FakeAudio() = default;

void FakeAudio::AddEndpoint(Dir dir, std::string id, std::string name, bool isDefault) {
  std::lock_guard lock(state_->mu);
  // Copied before the next line moves the id away. A later default of the same direction replaces
  // this one.
  if (isDefault) state_->defaults[dir] = id;
  state_->endpoints.push_back({dir, std::move(id), std::move(name)});
}

void FakeAudio::RemoveEndpoint(Dir dir, const std::string& id) {
  std::lock_guard lock(state_->mu);
  // The entry in `defaults` stays, so adding the same id again makes it the default once more.
  std::erase_if(state_->endpoints, [&](const Endpoint& e) { return e.dir == dir && e.id == id; });
}

void FakeAudio::SetBeginError(std::string err) {
  std::lock_guard lock(state_->mu);
  state_->beginError = std::move(err);
}

void FakeAudio::SetListError(Dir dir, std::string err) {
  std::lock_guard lock(state_->mu);
  state_->listErrors[dir] = std::move(err);
}

void FakeAudio::FailOpen(const std::string& id, std::string err) {
  std::lock_guard lock(state_->mu);
  state_->openErrors[id] = std::move(err);
}

void FakeAudio::FailWhenDry(const std::string& id, std::string err) {
  std::lock_guard lock(state_->mu);
  // An entry with an empty text would still fail the capture, so clearing means erasing it.
  if (err.empty()) {
    state_->dryErrors.erase(id);
  } else {
    state_->dryErrors[id] = std::move(err);
  }
}

void FakeAudio::Queue(const std::string& id, std::vector<Packet> packets) {
  std::lock_guard lock(state_->mu);
  auto& q = state_->packets[id];
  for (auto& p : packets) q.push_back(std::move(p));
  state_->cv.notify_all();
}

void FakeAudio::QueuePCM(const std::string& id, std::vector<std::uint8_t> pcm) {
  // Counted before the buffer is moved. The lock is left to Queue, because the mutex cannot be
  // taken twice by one thread.
  auto frames = static_cast<std::uint32_t>(pcm.size() / 2);
  Queue(id, {Packet{std::move(pcm), frames, false}});
}

std::size_t FakeAudio::Pending(const std::string& id) {
  std::lock_guard lock(state_->mu);
  return state_->packets[id].size();
}

void FakeAudio::SetRenderBuffer(std::uint32_t frames) {
  std::lock_guard lock(state_->mu);
  state_->renderBuffer = frames;
}

void FakeAudio::SetPlayPerQuery(std::uint32_t frames) {
  std::lock_guard lock(state_->mu);
  state_->playPerQuery = frames;
}

std::vector<std::uint8_t> FakeAudio::Played(const std::string& id) {
  std::lock_guard lock(state_->mu);
  // A copy of everything written to the endpoint since the fake was made, across all its streams.
  return state_->played[id];
}

std::optional<platform::PCMFormat> FakeAudio::RenderFormat(const std::string& id) {
  std::lock_guard lock(state_->mu);
  auto f = state_->formats.find(id);
  if (f == state_->formats.end()) return std::nullopt;
  return f->second;
}

void FakeAudio::SetRenderFault(const std::string& id, RenderFault fault, std::string err, std::uint32_t after) {
  {
    std::lock_guard lock(state_->mu);
    // Replaces the former fault together with its countdown, so `after` counts from this call.
    state_->renderFaults[id] = {fault, std::move(err), after};
  }
  state_->cv.notify_all();
}

int FakeAudio::Hung() {
  std::lock_guard lock(state_->mu);
  return state_->hung;
}

void FakeAudio::HoldRelease(const std::string& id) {
  std::lock_guard lock(state_->mu);
  state_->held.insert(id);
}

void FakeAudio::Release(const std::string& id) {
  {
    std::lock_guard lock(state_->mu);
    state_->held.erase(id);
  }
  state_->cv.notify_all();
}

int FakeAudio::Opened(Dir dir) {
  std::lock_guard lock(state_->mu);
  return state_->opened[dir == Dir::Capture ? 1 : 0];
}

int FakeAudio::Open(Dir dir) {
  std::lock_guard lock(state_->mu);
  return state_->open[dir == Dir::Capture ? 1 : 0];
}

int FakeAudio::Captures(const std::string& id) {
  std::lock_guard lock(state_->mu);
  return state_->captures[id];
}

bool FakeAudio::WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  // The condition may call back into this fake, so it is polled outside
  // the lock.
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look, so a condition met during the final sleep still counts.
  return cond();
}

Result<std::unique_ptr<platform::AudioSession>> FakeAudio::Begin() {
  std::lock_guard lock(state_->mu);
  // Tested at each Begin, so an empty text clears the error, and sessions already begun are not
  // touched.
  if (!state_->beginError.empty()) return Fail(state_->beginError);
  return std::make_unique<FakeSession>(state_);
}

}  // namespace karvex::audio
