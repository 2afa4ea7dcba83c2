// The audio engine: the device lists for the page, and the stream loops
// every audio feature stands on (capture to a callback, one buffer played
// to its end, a render stream fed from a pcmRing).
//
// All audio inside the program is 16,000 samples a second, one channel,
// signed 16-bit little-endian (32,000 bytes a second). Capture always
// delivers it; rendering takes the format of its input.
//
// Device ids: an empty id means the default device of its direction, and an
// id that names no active device (one unplugged since it was chosen) falls
// back to the default device too, without an error.
//
// Each stream runs on its caller's thread until it ends; callers start it on
// a thread of its own. Nothing here logs or tells the user; the callers
// decide. Nothing is cached: every listing and stream asks the system anew.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/engine/clock.h"
#include "audio/engine/codec.h"
#include "base/error.h"
#include "platform/audio/audio_system.h"

namespace karvex::audio {

// Device: one endpoint as the page sees it.
struct Device {
  std::string ID;     // "id"
  std::string Name;   // "name": the device's name, or its id when it has none
  bool Default = false;  // "default": the system's default of its direction
};
void to_json(nlohmann::json& j, const Device& d);

// Recorded: what recordPCM captured, and the capture's error; after a
// failure the bytes hold what came before it.
struct Recorded {
  Bytes pcm;
  Status err;
};

class Engine {
 public:
  using ChunkFn = std::function<void(Bytes chunk)>;
  using SamplesFn = std::function<void(std::vector<std::int16_t> samples)>;

  Engine(std::shared_ptr<platform::AudioSystem> system, std::shared_ptr<Clock> clock);

  // The active capture (input) and render (output) devices, sorted by name
  // byte for byte, devices of equal name in the system's order. Errors: the
  // system's set-up error, "enum endpoints: %w".
  Result<std::vector<Device>> ListInputDevices();
  Result<std::vector<Device>> ListOutputDevices();
  // DeviceName: "(none)" for an empty id, else the name of the device with
  // that id (inputs first), else the id itself.
  std::string DeviceName(const std::string& id);

  // captureStream calls `chunk` once per packet (frames × 2 bytes, zeros for
  // a packet marked silent) until `stop` is raised, then returns no error.
  // Errors: the set-up error, "no audio endpoint (id %q): %w",
  // "initialize capture: %w", "start capture: %w", and the device's own
  // text when it fails while running.
  Status captureStream(const std::string& id, const Signal& stop, const ChunkFn& chunk);
  // recordPCM gathers every chunk into one buffer.
  Recorded recordPCM(const std::string& id, const Signal& stop);
  // StreamCapture hands each non-empty chunk on as samples.
  Status StreamCapture(const std::string& id, const Signal& stop, const SamplesFn& samples);

  // playPCM plays the buffer to its end and waits until the device has
  // played it out; it returns no error when stopped, and at once, opening
  // nothing, for an empty buffer. A trailing part frame is not played. It
  // waits for the device to play out at most a buffer's length and 0.5 s.
  // It is bounded: a device that fails (its writes, or telling how much it
  // holds), writes that move nothing for 1 s ("the device stopped taking
  // audio") and a run past the buffer's length and 2 s ("the playback ran
  // past its message's length") end it with an error, the device closed.
  // Errors as captureStream's, with "bad audio format" for a block
  // alignment of 0 or less, "initialize render: %w", "start render: %w".
  Status playPCM(const std::string& id, std::span<const std::uint8_t> pcm, int sampleRate, int channels,
                 int bitsPerSample, const Signal& stop);
  // renderStream plays what the ring holds, silence while it holds nothing,
  // until `stop` is raised.
  Status renderStream(const std::string& id, int sampleRate, int channels, int bitsPerSample, const Signal& stop,
                      pcmRing& ring);

  Clock& clock() { return *clock_; }

 private:
  Result<std::vector<Device>> listEndpoints(platform::AudioDirection dir);
  Result<std::string> openDevice(platform::AudioSession& session, platform::AudioDirection dir,
                                 const std::string& id);
  struct RenderSetup;
  Result<RenderSetup> openRender(const std::string& id, int sampleRate, int channels, int bitsPerSample);

  std::shared_ptr<platform::AudioSystem> system_;
  std::shared_ptr<Clock> clock_;
};

// DefaultEngine: the system's sound devices and the real clock.
std::shared_ptr<Engine> DefaultEngine();

// The device lists of the default engine.
Result<std::vector<Device>> ListInputDevices();
Result<std::vector<Device>> ListOutputDevices();
std::string DeviceName(const std::string& id);

}  // namespace karvex::audio
