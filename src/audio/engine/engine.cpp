/*
 * Lists audio devices, captures from them and plays to them through the platform's audio system.
 * Each operation begins a session of its own, resolves the device id to an endpoint, and then runs
 * a polling loop on the caller's thread. Those loops sleep on the injected clock and end when the
 * stop signal is raised or the device reports an error that the loop passes on. Capture hands its
 * packets to a callback, while playback takes its bytes either from one finished message or
 * continuously from a ring.
 */
#include "audio/engine/engine.h"

#include <algorithm>
#include <cstring>

namespace karvex::audio {

using platform::AudioDirection;
using namespace std::chrono_literals;

namespace {

constexpr auto kCaptureIdle = 10ms;  // no packet waiting
constexpr auto kRenderRefill = 8ms;  // between refills of the render buffer
constexpr auto kDrainPoll = 10ms;    // while the last frames play out
constexpr auto kDrainMargin = 500ms;  // beyond the buffer's own length
// A playback may run its message's length and this much more: a device that
// takes frames more slowly than it plays them cannot keep the transmitter
// keyed for good.
constexpr auto kPlaybackOverrun = 2s;
// Writes that move nothing for this long: the device has stopped.
constexpr auto kPlaybackStall = 1s;

}  // namespace

void to_json(nlohmann::json& j, const Device& d) { j = {{"id", d.ID}, {"name", d.Name}, {"default", d.Default}}; }

Engine::Engine(std::shared_ptr<platform::AudioSystem> system, std::shared_ptr<Clock> clock)
    : system_(std::move(system)), clock_(std::move(clock)) {}

// Builds the list from a fresh session on every call, so it reflects what the system reports at
// that moment. Failing to begin the session or to enumerate is an error; a missing default is not.
Result<std::vector<Device>> Engine::listEndpoints(AudioDirection dir) {
  auto session = system_->Begin();
  if (!session) return std::unexpected(session.error());
  // Without a default the list is still good; no entry is marked.
  std::string defaultId;
  if (auto d = (*session)->DefaultEndpoint(dir)) defaultId = d->id;
  auto endpoints = (*session)->Endpoints(dir);
  if (!endpoints) return FailWrap("enum endpoints", endpoints.error());
  std::vector<Device> out;
  out.reserve(endpoints->size());
  for (auto& e : *endpoints) {
    Device d;
    d.ID = e.id;
    d.Name = e.name.empty() ? e.id : e.name;
    // The empty check matters when there is no default: defaultId is then empty too, and an
    // endpoint without an id would be marked.
    d.Default = !e.id.empty() && e.id == defaultId;
    out.push_back(std::move(d));
  }
  // The sort is stable so that devices sharing a name keep the order the system gave them.
  std::stable_sort(out.begin(), out.end(), [](const Device& a, const Device& b) { return a.Name < b.Name; });
  return out;
}

Result<std::vector<Device>> Engine::ListInputDevices() { return listEndpoints(AudioDirection::Capture); }
Result<std::vector<Device>> Engine::ListOutputDevices() { return listEndpoints(AudioDirection::Render); }

// Searches capture devices first, then render devices, and skips a direction whose listing fails.
// An id found in neither comes back unchanged, so the caller still has something to show.
std::string Engine::DeviceName(const std::string& id) {
  if (id.empty()) return "(none)";
  for (auto dir : {AudioDirection::Capture, AudioDirection::Render}) {
    auto list = listEndpoints(dir);
    if (!list) continue;
    for (const auto& d : *list) {
      if (d.ID == id) return d.Name;
    }
  }
  return id;
}

// Only resolves the id; opening the endpoint is left to the caller. An empty or unknown id falls
// through to the default, so the call fails only when there is no default either.
Result<std::string> Engine::openDevice(platform::AudioSession& session, AudioDirection dir, const std::string& id) {
  if (!id.empty()) {
    // A failed listing counts as no match: the default device serves.
    if (auto endpoints = session.Endpoints(dir)) {
      for (const auto& e : *endpoints) {
        if (e.id == id) return e.id;
      }
    }
  }
  auto d = session.DefaultEndpoint(dir);
  if (!d) return FailWrap(fmt::format("no audio endpoint (id {})", Quote(id)), d.error());
  return d->id;
}

// Blocks until the stop signal is raised, which counts as success, or until a stream call fails.
// The chunk callback runs on this same thread, so a slow one delays the next packet. The session
// is declared before the stream and therefore outlives it.
Status Engine::captureStream(const std::string& id, const Signal& stop, const ChunkFn& chunk) {
  auto session = system_->Begin();
  if (!session) return std::unexpected(session.error());
  auto endpoint = openDevice(**session, AudioDirection::Capture, id);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto stream = (*session)->OpenCapture(*endpoint);
  if (!stream) return FailWrap("initialize capture", stream.error());
  if (auto st = (*stream)->Start(); !st) return FailWrap("start capture", st.error());
  auto& s = **stream;
  while (!stop.Raised()) {
    auto size = s.NextPacketSize();
    if (!size) return std::unexpected(size.error());
    if (*size == 0) {
      clock_->Sleep(kCaptureIdle);
      continue;
    }
    while (*size != 0) {
      auto packet = s.TakePacket();
      if (!packet) return std::unexpected(packet.error());
      if (packet->frames > 0) {
        // Two bytes a frame: 16-bit mono. The buffer starts as zeros, so a silent packet, or one
        // with less data than its frame count promises, still yields its full length: 160 frames
        // give 320 bytes. That keeps the recording's timing intact.
        Bytes buf(static_cast<std::size_t>(packet->frames) * 2, 0);
        if (!packet->silent && !packet->data.empty()) {
          std::memcpy(buf.data(), packet->data.data(), std::min(buf.size(), packet->data.size()));
        }
        chunk(std::move(buf));
      }
      size = s.NextPacketSize();
      if (!size) return std::unexpected(size.error());
    }
  }
  return {};
}

// Audio gathered before a failure stays in the result beside the error.
Recorded Engine::recordPCM(const std::string& id, const Signal& stop) {
  Recorded r;
  // At 16000 samples a second and two bytes each, a second takes 32000 bytes. Longer recordings
  // simply grow the buffer.
  r.pcm.reserve(128000);  // 4 s
  r.err = captureStream(id, stop, [&r](Bytes chunk) { r.pcm.insert(r.pcm.end(), chunk.begin(), chunk.end()); });
  return r;
}

Status Engine::StreamCapture(const std::string& id, const Signal& stop, const SamplesFn& samples) {
  return captureStream(id, stop, [&samples](Bytes chunk) {
    if (!chunk.empty()) samples(bytesToInt16(chunk));
  });
}

// Keeps the session alive for as long as the stream opened from it. Members are destroyed in
// reverse order of declaration, so these two must stay in this order.
struct Engine::RenderSetup {
  std::unique_ptr<platform::AudioSession> session;
  std::unique_ptr<platform::RenderStream> stream;  // dies before its session
  std::size_t align = 0;
  std::uint32_t bufferFrames = 0;
};

// Opens the stream but does not start it, because both callers fill the buffer first.
Result<Engine::RenderSetup> Engine::openRender(const std::string& id, int sampleRate, int channels,
                                               int bitsPerSample) {
  RenderSetup r;
  auto session = system_->Begin();
  if (!session) return std::unexpected(session.error());
  r.session = std::move(*session);
  auto endpoint = openDevice(*r.session, AudioDirection::Render, id);
  if (!endpoint) return std::unexpected(endpoint.error());
  platform::PCMFormat format{sampleRate, channels, bitsPerSample};
  // The frame size is a divisor in playPCM, so zero has to be refused here.
  if (format.BlockAlign() <= 0) return Fail("bad audio format");
  auto stream = r.session->OpenRender(*endpoint, format);
  if (!stream) return FailWrap("initialize render", stream.error());
  r.stream = std::move(*stream);
  r.align = static_cast<std::size_t>(format.BlockAlign());
  r.bufferFrames = r.stream->BufferFrames();
  return r;
}

// Plays one message in three stages: fill the buffer and start, refill until every frame is
// written, then wait for the buffer to drain. It blocks throughout. A raised stop signal ends it
// early and still returns success.
Status Engine::playPCM(const std::string& id, std::span<const std::uint8_t> pcm, int sampleRate, int channels,
                       int bitsPerSample, const Signal& stop) {
  if (pcm.empty()) return {};
  auto setup = openRender(id, sampleRate, channels, bitsPerSample);
  if (!setup) return std::unexpected(setup.error());
  auto& s = *setup->stream;
  const std::size_t align = setup->align;
  const std::uint32_t bufferFrames = setup->bufferFrames;
  // Counts whole frames; with 2-byte frames, 5 bytes make 2 and the last byte is not played.
  const std::size_t total = pcm.size() / align;
  // For example, 8000 frames at 16000 a second last 500 ms, which puts the deadline 2.5 s from
  // now.
  const auto length = std::chrono::milliseconds(1000LL * static_cast<long long>(total) / sampleRate);
  const auto endBy = clock_->Now() + length + kPlaybackOverrun;
  std::size_t pos = 0;
  // Writes at most n frames from the current position, fewer near the end. The position moves only
  // after a successful write.
  auto fill = [&](std::uint32_t n) -> Status {
    if (n == 0 || pos >= total) return {};
    std::size_t k = std::min<std::size_t>(n, total - pos);
    if (auto st = s.Write(pcm.subspan(pos * align, k * align)); !st) return st;
    pos += k;
    return {};
  };
  // A device that cannot say what it holds has failed (one unplugged answers
  // so): writing on regardless is what keeps a dead device's driver busy.
  auto queued = [&]() -> Result<std::uint32_t> {
    auto q = s.QueuedFrames();
    if (!q) return std::unexpected(q.error());
    // The cap keeps bufferFrames minus this value from wrapping around, as both are unsigned.
    return std::min(*q, bufferFrames);
  };
  // Filling before the start gives the device audio from its first moment.
  if (auto st = fill(bufferFrames); !st) return st;
  if (auto st = s.Start(); !st) return FailWrap("start render", st.error());
  auto lastMove = clock_->Now();
  std::uint32_t lastQueued = bufferFrames;
  while (pos < total) {
    if (stop.Raised()) return {};
    auto q = queued();
    if (!q) return std::unexpected(q.error());
    const std::size_t before = pos;
    if (auto st = fill(bufferFrames - *q); !st) return st;
    const auto now = clock_->Now();
    // Either sign of life resets the stall timer: frames were accepted, or the device holds fewer
    // than at the last look. A full buffer that is slowly playing out therefore does not count as
    // stalled.
    if (pos != before || *q < lastQueued) lastMove = now;
    lastQueued = *q;
    if (now - lastMove >= kPlaybackStall) return Fail("the device stopped taking audio");
    if (now >= endBy) return Fail("the playback ran past its message's length");
    clock_->Sleep(kRenderRefill);
  }
  // A device that stops taking frames (a stuck driver, a null device) would
  // otherwise hold the playback for good: the drain ends once a full
  // buffer's time and a margin have passed.
  const auto drainUntil =
      std::min(endBy, clock_->Now() + std::chrono::milliseconds(1000LL * bufferFrames / sampleRate) + kDrainMargin);
  // A buffer of 1600 frames at 16000 a second gets 100 ms plus the 500 ms margin, unless the
  // overall deadline comes sooner. Running out of this time is not an error, since every frame has
  // been written by then.
  while (!stop.Raised() && clock_->Now() < drainUntil) {
    auto q = s.QueuedFrames();
    if (!q) return std::unexpected(q.error());
    if (*q == 0) break;
    clock_->Sleep(kDrainPoll);
  }
  return {};
}

// Plays from the ring until the stop signal is raised or a write fails. An empty ring does not end
// it, and bytes still queued in the ring at the stop are left there.
Status Engine::renderStream(const std::string& id, int sampleRate, int channels, int bitsPerSample,
                            const Signal& stop, pcmRing& ring) {
  auto setup = openRender(id, sampleRate, channels, bitsPerSample);
  if (!setup) return std::unexpected(setup.error());
  auto& s = *setup->stream;
  const std::size_t align = setup->align;
  const std::uint32_t bufferFrames = setup->bufferFrames;
  // Silence stands in for audio that has not arrived, so the device never
  // runs dry.
  auto fill = [&](std::uint32_t n) -> Status {
    if (n == 0) return {};
    Bytes area(static_cast<std::size_t>(n) * align, 0);
    // The pull may give less than asked, and the rest of the area stays zero: if 320 bytes are
    // wanted and 100 are queued, 220 bytes of silence follow them.
    Bytes got = ring.pull(static_cast<long long>(area.size()));
    std::copy(got.begin(), got.end(), area.begin());
    return s.Write(area);
  };
  if (auto st = fill(bufferFrames); !st) return st;
  if (auto st = s.Start(); !st) return FailWrap("start render", st.error());
  while (!stop.Raised()) {
    auto q = s.QueuedFrames();
    std::uint32_t queued = q ? std::min(*q, bufferFrames) : 0;
    if (auto st = fill(bufferFrames - queued); !st) return st;
    clock_->Sleep(kRenderRefill);
  }
  return {};
}

// The engine is built on the first call and shared by later ones; the language guarantees a single
// initialization even when threads race to it.
std::shared_ptr<Engine> DefaultEngine() {
  static auto engine = std::make_shared<Engine>(platform::PortAudioSystem(), RealClock());
  return engine;
}

Result<std::vector<Device>> ListInputDevices() { return DefaultEngine()->ListInputDevices(); }
Result<std::vector<Device>> ListOutputDevices() { return DefaultEngine()->ListOutputDevices(); }
std::string DeviceName(const std::string& id) { return DefaultEngine()->DeviceName(id); }

}  // namespace karvex::audio
