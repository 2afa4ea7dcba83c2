// The "icom-net" driver of the rig-control service, with the radio's receive
// audio played on the listening device when the settings ask for it.
#include <fmt/format.h>

#include "base/error.h"
#include "cat/icom_net.h"
#include "cat/rx_audio.h"
#include "cat/service.h"

namespace karvex::cat {

Result<std::vector<std::int16_t>> DecodePCM16(std::span<const std::uint8_t> payload) {
  if (payload.size() < 2) return Failf("pcm16: payload too short ({} bytes)", payload.size());
  std::vector<std::int16_t> samples(payload.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(payload[2 * i] | (payload[2 * i + 1] << 8));
  }
  return samples;
}

AudioSink Service::icomNetAudioSink() const {
  std::shared_ptr<RxAudioMonitor> monitor = context_.audio ? context_.audio() : nullptr;
  if (!monitor) return {};
  const std::string device = monitor->ListeningDevice();
  monitor->StopMonitor();
  if (auto st = monitor->StartMonitorSink(device); !st) {
    log(fmt::format("icom-net audio: cannot start output sink: {}", st.error().text));
    return {};
  }
  log(fmt::format("icom-net audio: RX audio streaming ENABLED (experimental) → {}", Quote(device)));
  return [monitor](std::vector<std::uint8_t> payload) {
    // A payload that does not decode is one lost packet of audio.
    if (auto samples = DecodePCM16(payload)) monitor->PushMonitorAudio(*samples);
  };
}

std::shared_ptr<Backend> Service::makeIcomNet(const CATSettings& s) const {
  AudioSink sink = s.IcomNetAudio ? icomNetAudioSink() : AudioSink{};
  return NewIcomNet(s.IcomNetHost, s.IcomNetUser, s.IcomNetPass, s.IcomAddr, s.DigitalDefault, std::move(sink),
                    context_.icomNet);
}

}  // namespace karvex::cat
