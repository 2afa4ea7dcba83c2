// The "icom-net" driver of the rig-control service, with the radio's receive
// audio played on the listening device when the settings ask for it.
#include <fmt/format.h>

#include "audio/engine/codec.h"
#include "base/error.h"
#include "rig/cat/icom_net.h"
#include "rig/cat/rx_audio.h"
#include "rig/cat/service.h"

namespace karvex::cat {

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
  return [monitor, codec = std::make_shared<audio::pcm16Codec>()](std::vector<std::uint8_t> payload) {
    // A payload that does not decode is one lost packet of audio.
    const audio::Codec& c = *codec;
    if (auto pcm = c.Decode(payload)) monitor->PushMonitorAudio(*pcm);
  };
}

std::shared_ptr<Backend> Service::makeIcomNet(const CATSettings& s) const {
  AudioSink sink = s.IcomNetAudio ? icomNetAudioSink() : AudioSink{};
  return NewIcomNet(s.IcomNetHost, s.IcomNetUser, s.IcomNetPass, s.IcomAddr, s.DigitalDefault, std::move(sink),
                    context_.icomNet);
}

}  // namespace karvex::cat
