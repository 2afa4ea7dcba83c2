// The audio engine as rig control sees it: the receive monitor that plays a
// networked radio's receive audio on the listening device. The program
// hands one in once it has an audio engine; without one, networked radios
// run without receive audio.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace karvex::cat {

class RxAudioMonitor {
 public:
  virtual ~RxAudioMonitor() = default;
  // The listening device of the audio settings.
  virtual std::string ListeningDevice() = 0;
  // StopMonitor stops a running receive monitor; nothing when none runs.
  virtual void StopMonitor() = 0;
  // StartMonitorSink starts a monitor that only plays, on `device`.
  virtual Status StartMonitorSink(const std::string& device) = 0;
  // PushMonitorAudio appends PCM (16 kHz mono 16-bit little-endian) to the
  // running monitor.
  virtual void PushMonitorAudio(std::span<const std::uint8_t> pcm) = 0;
};

}  // namespace karvex::cat
