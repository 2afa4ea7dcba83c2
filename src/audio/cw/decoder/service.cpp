/*
 * Runs a CW decoder on captured audio and hands its text and status to the emit callback. A start
 * builds a Run, lists it in runs_ and gives it two threads: one streams samples into the decoder,
 * the other refreshes the target pitch. A stop raises the run's signal and forgets the run as
 * current, without joining; the threads are joined by a later start or by the destructor. cwMu_
 * guards which run is current, runsMu_ the list, and where both are needed cwMu_ is taken first.
 */
#include "audio/cw/decoder/service.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

namespace karvex::cw {

namespace {

constexpr int kSampleRate = 16000;
constexpr auto kFollowEvery = std::chrono::seconds(1);

// The match is exact and case-sensitive: "cw" does not count.
bool isCWMode(const std::string& mode) { return mode == "CW" || mode == "CWL" || mode == "CWU"; }

}  // namespace

Service::Service(Deps deps) : deps_(std::move(deps)) {
  if (!deps_.engine) deps_.engine = audio::DefaultEngine();
}

Service::~Service() {
  std::vector<std::shared_ptr<Run>> runs;
  {
    std::lock_guard lock(runsMu_);
    runs.swap(runs_);
  }
  // Every stop is raised before the first join, so several runs wind down side by side.
  for (const auto& run : runs) run->stop->Raise();
  // The tasks end at their next capture poll; their threads join here.
  for (const auto& run : runs) {
    // The capture task goes first because its end raises done, which wakes the follow task from
    // its wait.
    if (run->capture.joinable()) run->capture.join();
    if (run->follow.joinable()) run->follow.join();
  }
}

void Service::emit(const std::string& name, const nlohmann::json& payload) {
  if (deps_.emit) deps_.emit(name, payload);
}

void Service::log(const std::string& line) {
  if (deps_.log) deps_.log(line);
}

// Gives "" when there is no settings callback, store or value; StartCWDecoder turns that into its
// error.
std::string Service::fromRadioDevice() {
  auto store = deps_.settings ? deps_.settings() : nullptr;
  if (!store) return "";
  auto device = store->Get("audio.from_radio");
  return device ? *device : "";
}

int Service::cwTargetPitch() {
  // Read without cwMu_: this is called with and without it held.
  if (int own = cwPitchHz_.load(); own > 0) return own;
  if (!deps_.flexState) return 0;
  auto [flex, isFlex] = deps_.flexState();
  if (!isFlex || !flex.Available || !isCWMode(flex.Mode) || flex.CWPitch <= 0) return 0;
  return flex.CWPitch;
}

std::vector<std::shared_ptr<Service::Run>> Service::takeFinishedRuns() {
  std::vector<std::shared_ptr<Run>> finished;
  std::lock_guard lock(runsMu_);
  // Live runs move to the front; the tail from keep on is handed out, then its emptied pointers
  // are erased.
  auto keep = std::partition(runs_.begin(), runs_.end(), [](const auto& r) { return !r->done->Raised(); });
  finished.assign(std::make_move_iterator(keep), std::make_move_iterator(runs_.end()));
  runs_.erase(keep, runs_.end());
  return finished;
}

Status Service::StartCWDecoder() {
  // Runs that ended by themselves are joined here, outside cwMu_, which
  // their capture tasks take on the way out.
  auto finished = takeFinishedRuns();
  // Dropping the last owner destroys the Run, whose jthread members join.
  finished.clear();

  std::lock_guard lock(cwMu_);
  if (cwStop_) return {};
  const std::string device = fromRadioDevice();
  if (device.empty()) return Fail("no RX audio device configured (set \"From radio\" in Audio settings)");

  auto run = std::make_shared<Run>();
  run->device = device;
  run->decoder = cwdecode::New(
      kSampleRate, [this](const std::string& text) { emit("cw:text", text); },
      [this](const cwdecode::Status& s) { emit("cw:status", s); });
  run->decoder->SetTarget(cwTargetPitch());
  cwDecoder_ = run->decoder;
  // Set before the threads start and with cwMu_ held, so a capture that fails at once still finds
  // its own stop here to clear.
  cwStop_ = run->stop;
  {
    std::lock_guard runsLock(runsMu_);
    runs_.push_back(run);
  }
  // The tasks hold the run by address: it lives in runs_ until they are
  // joined, so the last owner is never one of its own threads.
  Run* r = run.get();
  run->capture = std::jthread([this, r] { captureTask(*r); });
  run->follow = std::jthread([this, r] { cwFollowPitch(*r); });
  return {};
}

void Service::captureTask(Run& run) {
  auto& decoder = *run.decoder;
  Status st = deps_.engine->StreamCapture(run.device, *run.stop, [&decoder](std::vector<std::int16_t> samples) {
    decoder.Process(samples);
  });
  if (!st) {
    log(fmt::format("cw: capture failed: {}", st.error().text));
    emit("cw:error", st.error().text);
  }
  {
    std::lock_guard lock(cwMu_);
    // After a stop and a new start, cwStop_ belongs to the newer run, which a late end of this one
    // must not clear.
    if (cwStop_ == run.stop) {
      cwStop_.reset();
      cwDecoder_.reset();
    }
  }
  run.done->Raise();
}

void Service::cwFollowPitch(Run& run) {
  // A stop ends the capture at its next poll, and with it this loop.
  while (!run.done->WaitReal(kFollowEvery)) {
    if (run.stop->Raised()) break;
    run.decoder->SetTarget(cwTargetPitch());
  }
}

void Service::StopCWDecoder() {
  audio::SignalPtr stop;
  {
    std::lock_guard lock(cwMu_);
    stop = std::move(cwStop_);
    cwStop_.reset();
    cwDecoder_.reset();
  }
  if (stop) stop->Raise();
}

bool Service::CWDecoderRunning() {
  std::lock_guard lock(cwMu_);
  return cwStop_ != nullptr;
}

void Service::SetCWDecoderPitch(std::int64_t hz) {
  // Clamped before narrowing: -5 gives 0, and 5000000000 gives 2147483647 rather than a wrapped
  // value.
  const auto pitch = static_cast<int>(std::clamp<std::int64_t>(hz, 0, std::numeric_limits<int>::max()));
  std::shared_ptr<cwdecode::Decoder> decoder;
  {
    std::lock_guard lock(cwMu_);
    cwPitchHz_.store(pitch);
    // The copy keeps the decoder alive if the run ends before SetTarget, which runs outside the
    // lock.
    decoder = cwDecoder_;
  }
  if (decoder) decoder->SetTarget(cwTargetPitch());
}

int Service::GetCWDecoderPitch() {
  std::lock_guard lock(cwMu_);
  return cwPitchHz_.load();
}

// The lambdas hold this, so the table must not be called once the service is gone.
void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("StartCWDecoder", [this] { return StartCWDecoder(); });
  table.Add("StopCWDecoder", [this] { StopCWDecoder(); });
  table.Add("CWDecoderRunning", [this] { return CWDecoderRunning(); });
  table.Add(
      "SetCWDecoderPitch", [this](std::int64_t hz) { SetCWDecoderPitch(hz); }, bridge::Absent::Refused);
  table.Add("GetCWDecoderPitch", [this] { return GetCWDecoderPitch(); });
}

}  // namespace karvex::cw
