// The sound devices through PortAudio's blocking streams.
//
// PortAudio reads its device list when it is initialised and keeps it until
// it is terminated; its initialisation is counted. Every operation therefore
// initialises it for itself and terminates it at its end, so a listing made
// while no stream runs sees devices plugged in since, and one made while a
// stream runs reuses the list that stream was opened from (the indexes it
// holds stay valid). Initialising, terminating and opening are not safe to
// run side by side, so they share one lock; reads and writes of a stream are
// its own thread's business.
#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/audio/audio_system.h"

namespace karvex::platform {

namespace {

std::mutex paMu;

std::string paText(PaError err) { return Pa_GetErrorText(err); }

// ALSA writes its complaints about absent cards straight to standard error
// (dozens of lines on a machine without sound hardware); none of them says
// more than the error PortAudio then returns.
void quietALSA(const char*, int, const char*, int, const char*, ...) {}

struct DeviceEntry {
  PaDeviceIndex index;
  AudioEndpoint endpoint;
  int maxInput;
  int maxOutput;
  double defaultRate;
  double highInputLatency;
};

// Converts what a device delivers at its own rate and channel count to the
// program's format: channels averaged, rate changed by linear interpolation
// with the position carried from one packet to the next.
class ToProgramFormat {
 public:
  ToProgramFormat(int channels, double rate) : channels_(channels), step_(rate / kCaptureFormat.sampleRate) {}

  void Convert(const std::int16_t* in, std::size_t frames, std::vector<std::uint8_t>& out) {
    for (std::size_t f = 0; f < frames; ++f) {
      int sum = 0;
      for (int c = 0; c < channels_; ++c) sum += in[f * channels_ + c];
      mono_.push_back(static_cast<double>(sum) / channels_);
    }
    while (pos_ + 1 < static_cast<double>(mono_.size())) {
      auto i = static_cast<std::size_t>(pos_);
      double frac = pos_ - static_cast<double>(i);
      double v = mono_[i] + (mono_[i + 1] - mono_[i]) * frac;
      auto s = static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
      out.push_back(static_cast<std::uint8_t>(s & 0xFF));
      out.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
      pos_ += step_;
    }
    // Keep the sample the next position still leans on.
    auto used = static_cast<std::size_t>(pos_);
    if (used > 0) {
      used = std::min(used, mono_.size());
      mono_.erase(mono_.begin(), mono_.begin() + static_cast<std::ptrdiff_t>(used));
      pos_ -= static_cast<double>(used);
    }
  }

 private:
  int channels_;
  double step_;
  double pos_ = 0;
  std::vector<double> mono_;
};

class PaCapture final : public CaptureStream {
 public:
  PaCapture(PaStream* s, int channels, double rate, bool native)
      : s_(s), channels_(channels), native_(native), convert_(channels, rate) {}
  ~PaCapture() override {
    if (started_) Pa_AbortStream(s_);
    Pa_CloseStream(s_);
  }

  Status Start() override {
    if (PaError err = Pa_StartStream(s_); err != paNoError) return Fail(paText(err));
    started_ = true;
    return {};
  }

  Result<std::uint32_t> NextPacketSize() override {
    if (!pending_.empty()) return static_cast<std::uint32_t>(pending_.size() / 2);
    // One read takes everything the device holds, so the packet just taken
    // was all that waited. Saying so ends the engine's pass even on a device
    // that is not paced in real time and always has more.
    if (std::exchange(justTaken_, false)) return 0u;
    long avail = Pa_GetStreamReadAvailable(s_);
    if (avail < 0) return Fail(paText(static_cast<PaError>(avail)));
    if (avail == 0) return 0u;
    std::vector<std::int16_t> raw(static_cast<std::size_t>(avail) * channels_);
    PaError err = Pa_ReadStream(s_, raw.data(), static_cast<unsigned long>(avail));
    // An overflow lost audio before this read; what was read is good.
    if (err != paNoError && err != paInputOverflowed) return Fail(paText(err));
    if (native_) {
      pending_.resize(raw.size() * 2);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        pending_[2 * i] = static_cast<std::uint8_t>(raw[i] & 0xFF);
        pending_[2 * i + 1] = static_cast<std::uint8_t>((raw[i] >> 8) & 0xFF);
      }
    } else {
      convert_.Convert(raw.data(), static_cast<std::size_t>(avail), pending_);
    }
    return static_cast<std::uint32_t>(pending_.size() / 2);
  }

  Result<CapturePacket> TakePacket() override {
    CapturePacket p;
    p.frames = static_cast<std::uint32_t>(pending_.size() / 2);
    p.data = std::move(pending_);
    pending_.clear();
    justTaken_ = true;
    return p;
  }

 private:
  PaStream* s_;
  int channels_;
  bool native_;
  bool started_ = false;
  bool justTaken_ = false;
  ToProgramFormat convert_;
  std::vector<std::uint8_t> pending_;
};

class PaRender final : public RenderStream {
 public:
  PaRender(PaStream* s, PCMFormat format, std::uint32_t bufferFrames)
      : s_(s), align_(format.BlockAlign()), bufferFrames_(bufferFrames) {}
  ~PaRender() override {
    // The engine drains what it wants played before it lets go; whatever is
    // left was stopped on purpose.
    if (started_) Pa_AbortStream(s_);
    Pa_CloseStream(s_);
  }

  Status Start() override {
    if (PaError err = Pa_StartStream(s_); err != paNoError) return Fail(paText(err));
    started_ = true;
    // Frames written before the start waited here: a blocking stream takes
    // writes only once it runs.
    std::vector<std::uint8_t> first = std::move(prefill_);
    prefill_.clear();
    return Write(first);
  }

  std::uint32_t BufferFrames() override { return bufferFrames_; }

  Result<std::uint32_t> QueuedFrames() override {
    if (!started_) return static_cast<std::uint32_t>(prefill_.size() / align_);
    long avail = Pa_GetStreamWriteAvailable(s_);
    if (avail < 0) return Fail(paText(static_cast<PaError>(avail)));
    auto free = std::min<std::uint32_t>(static_cast<std::uint32_t>(avail), bufferFrames_);
    return bufferFrames_ - free;
  }

  Status Write(std::span<const std::uint8_t> frames) override {
    const auto n = frames.size() / align_;
    if (n == 0) return {};
    if (!started_) {
      prefill_.insert(prefill_.end(), frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(n * align_));
      return {};
    }
    // Never more than the stream says it has room for: a blocking write
    // waits inside PortAudio for room, and on a device that has failed the
    // room never comes (the write loops there for good, printing as it
    // goes). What does not fit is the engine's to write again.
    long room = Pa_GetStreamWriteAvailable(s_);
    if (room < 0) return Fail(paText(static_cast<PaError>(room)));
    const auto take = std::min<std::size_t>(n, static_cast<std::size_t>(room));
    if (take == 0) return {};
    PaError err = Pa_WriteStream(s_, frames.data(), static_cast<unsigned long>(take));
    if (err != paNoError && err != paOutputUnderflowed) return Fail(paText(err));
    return {};
  }

 private:
  PaStream* s_;
  std::size_t align_;
  std::uint32_t bufferFrames_;
  bool started_ = false;
  std::vector<std::uint8_t> prefill_;
};

Result<PaSampleFormat> sampleFormat(int bits) {
  switch (bits) {
    case 8: return paUInt8;
    case 16: return paInt16;
    case 24: return paInt24;
    case 32: return paInt32;
    default: return Failf("unsupported sample size {} bits", bits);
  }
}

class PaSession final : public AudioSession {
 public:
  explicit PaSession(std::vector<DeviceEntry> devices) : devices_(std::move(devices)) {}
  ~PaSession() override {
    std::lock_guard lock(paMu);
    Pa_Terminate();
  }

  Result<std::vector<AudioEndpoint>> Endpoints(AudioDirection dir) override {
    std::vector<AudioEndpoint> out;
    for (const auto& d : devices_) {
      if (serves(d, dir)) out.push_back(d.endpoint);
    }
    return out;
  }

  Result<AudioEndpoint> DefaultEndpoint(AudioDirection dir) override {
    std::lock_guard lock(paMu);
    PaDeviceIndex idx = dir == AudioDirection::Capture ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    for (const auto& d : devices_) {
      if (d.index == idx && serves(d, dir)) return d.endpoint;
    }
    return Fail(dir == AudioDirection::Capture ? "no default capture device" : "no default render device");
  }

  Result<std::unique_ptr<CaptureStream>> OpenCapture(const std::string& id) override {
    const DeviceEntry* d = find(id, AudioDirection::Capture);
    if (!d) return Failf("no capture device {}", id);
    std::lock_guard lock(paMu);
    PaStreamParameters in{d->index, 1, paInt16, d->highInputLatency, nullptr};
    double rate = kCaptureFormat.sampleRate;
    bool native = Pa_IsFormatSupported(&in, nullptr, rate) == paFormatIsSupported;
    if (!native) {
      in.channelCount = std::min(2, d->maxInput);
      rate = d->defaultRate;
    }
    PaStream* s = nullptr;
    if (PaError err = Pa_OpenStream(&s, &in, nullptr, rate, paFramesPerBufferUnspecified, paClipOff, nullptr, nullptr);
        err != paNoError) {
      return Fail(paText(err));
    }
    return std::make_unique<PaCapture>(s, in.channelCount, rate, native);
  }

  Result<std::unique_ptr<RenderStream>> OpenRender(const std::string& id, PCMFormat format) override {
    const DeviceEntry* d = find(id, AudioDirection::Render);
    if (!d) return Failf("no render device {}", id);
    auto fmtCode = sampleFormat(format.bitsPerSample);
    if (!fmtCode) return std::unexpected(fmtCode.error());
    std::lock_guard lock(paMu);
    PaStreamParameters out{d->index, format.channels, *fmtCode, 1.0, nullptr};
    PaStream* s = nullptr;
    if (PaError err =
            Pa_OpenStream(&s, nullptr, &out, format.sampleRate, paFramesPerBufferUnspecified, paClipOff, nullptr, nullptr);
        err != paNoError) {
      return Fail(paText(err));
    }
    long avail = Pa_GetStreamWriteAvailable(s);
    std::uint32_t buffer = avail > 0 ? static_cast<std::uint32_t>(avail) : 0;
    if (const PaStreamInfo* info = Pa_GetStreamInfo(s); buffer == 0 && info) {
      buffer = static_cast<std::uint32_t>(info->outputLatency * format.sampleRate);
    }
    return std::make_unique<PaRender>(s, format, std::max<std::uint32_t>(buffer, 1));
  }

 private:
  static bool serves(const DeviceEntry& d, AudioDirection dir) {
    return dir == AudioDirection::Capture ? d.maxInput > 0 : d.maxOutput > 0;
  }
  const DeviceEntry* find(const std::string& id, AudioDirection dir) const {
    for (const auto& d : devices_) {
      if (d.endpoint.id == id && serves(d, dir)) return &d;
    }
    return nullptr;
  }

  std::vector<DeviceEntry> devices_;
};

// readDevices lists PortAudio's devices under their stable ids. Called with
// paMu held, after a successful initialisation.
std::vector<DeviceEntry> readDevices() {
  std::vector<DeviceEntry> out;
  std::map<std::string, int> seen;
  PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (!info) continue;
    const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
    std::string name = info->name ? info->name : "";
    std::string id = fmt::format("{}:{}", host && host->name ? host->name : "?", name);
    if (int n = ++seen[id]; n > 1) id += fmt::format("#{}", n);
    out.push_back(DeviceEntry{i, AudioEndpoint{id, name}, info->maxInputChannels, info->maxOutputChannels,
                              info->defaultSampleRate, info->defaultHighInputLatency});
  }
  return out;
}

class PaSystem final : public AudioSystem {
 public:
  Result<std::unique_ptr<AudioSession>> Begin() override {
    std::lock_guard lock(paMu);
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(quietALSA); });
    if (PaError err = Pa_Initialize(); err != paNoError) return Failf("Pa_Initialize: {}", paText(err));
    return std::make_unique<PaSession>(readDevices());
  }
};

}  // namespace

std::shared_ptr<AudioSystem> PortAudioSystem() {
  static auto system = std::make_shared<PaSystem>();
  return system;
}

}  // namespace karvex::platform
