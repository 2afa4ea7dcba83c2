// The sound devices, as the audio engine sees them: endpoints of either
// direction under a text id that stays the same from one run to the next,
// capture streams that always deliver the program's format (16,000 samples a
// second, one channel, signed 16-bit little-endian), and render streams that
// tell how many frames are still queued for the device.
//
// The engine drives these in loops of its own (it asks for waiting packets,
// keeps the render buffer full), so a stream does no timing of its own and
// never waits longer than a device write takes. Every stream belongs to the
// session it was opened in and to the thread that opened it; the session
// must outlive its streams.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace karvex::platform {

enum class AudioDirection { Render = 0, Capture = 1 };

struct AudioEndpoint {
  std::string id;    // stable across runs; empty when it cannot be read
  std::string name;  // the device's own name; may be empty
};

struct PCMFormat {
  int sampleRate = 16000;
  int channels = 1;
  int bitsPerSample = 16;
  int BlockAlign() const { return channels * bitsPerSample / 8; }
};

// The program's capture format.
inline constexpr PCMFormat kCaptureFormat{16000, 1, 16};

struct CapturePacket {
  std::uint32_t frames = 0;
  bool silent = false;             // the device marked the packet as silence
  std::vector<std::uint8_t> data;  // frames × 2 bytes; empty: the packet carries no data
};

class CaptureStream {
 public:
  // Stops the stream and releases the device.
  virtual ~CaptureStream() = default;
  virtual Status Start() = 0;
  // NextPacketSize gives the frames of the next waiting packet, 0 when
  // none waits. It never waits for the device.
  virtual Result<std::uint32_t> NextPacketSize() = 0;
  // TakePacket removes the next waiting packet.
  virtual Result<CapturePacket> TakePacket() = 0;
};

class RenderStream {
 public:
  // Stops the stream and releases the device.
  virtual ~RenderStream() = default;
  virtual Status Start() = 0;
  // The device buffer's length in frames.
  virtual std::uint32_t BufferFrames() = 0;
  // Frames written and not yet played.
  virtual Result<std::uint32_t> QueuedFrames() = 0;
  // Write queues whole frames, at most the free part of the buffer.
  virtual Status Write(std::span<const std::uint8_t> frames) = 0;
};

class AudioSession {
 public:
  virtual ~AudioSession() = default;
  // The active endpoints of a direction in the order the system lists them.
  virtual Result<std::vector<AudioEndpoint>> Endpoints(AudioDirection dir) = 0;
  // The system's default endpoint of a direction.
  virtual Result<AudioEndpoint> DefaultEndpoint(AudioDirection dir) = 0;
  // OpenCapture opens an endpoint (by its exact id) for capture in the
  // program's format, converting from the device's own rate and channels
  // when it refuses that format. Not started.
  virtual Result<std::unique_ptr<CaptureStream>> OpenCapture(const std::string& id) = 0;
  // OpenRender opens an endpoint for playing PCM of the given format with
  // about a second of buffer. Not started.
  virtual Result<std::unique_ptr<RenderStream>> OpenRender(const std::string& id, PCMFormat format) = 0;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // Begin sets the sound system up for one operation (a listing or a
  // stream) on the calling thread; the session ends it again. The device
  // list is read anew when no other session is open.
  virtual Result<std::unique_ptr<AudioSession>> Begin() = 0;
};

// PortAudioSystem: the system's sound devices through PortAudio. Ids are
// "<host API>:<device name>", with "#2", "#3" … after a name that repeats
// within its host API, since PortAudio's device numbers change between runs.
std::shared_ptr<AudioSystem> PortAudioSystem();

}  // namespace karvex::platform
