// What the outbound links send: the rotator frequency text, the N1MM
// RadioInfo document, and the one-datagram UDP send they share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace karvex::udp {

// RadioState: what EmitRadioState sends.
struct RadioState {
  std::string StationName;
  std::string OpCall;
  std::int64_t RxFreqHz = 0;
  std::int64_t TxFreqHz = 0;
  std::string Mode;
};

// tensOfHz: hertz divided by 10, truncated toward zero.
constexpr std::int64_t tensOfHz(std::int64_t hz) { return hz / 10; }

// BuildPstFreq: "<PST><FREQUENCY>n</FREQUENCY></PST>", n in tens of hertz.
std::string BuildPstFreq(std::int64_t hz);

// BuildN1MMRadioInfo: the RadioInfo document on one line; the station name
// KARVEX when empty, the receive frequency as TXFreq when txHz is 0.
std::string BuildN1MMRadioInfo(std::string_view stationName, std::int64_t rxHz, std::int64_t txHz,
                               std::string_view mode, std::string_view opCall);

// xmlEsc escapes & < > " '.
std::string xmlEsc(std::string_view s);

// SendUDP sends the payload as one IPv4 datagram to "host:port" (a write
// deadline of 2 s). Errors: "dial <address>: …", the write's.
Status SendUDP(const std::string& address, std::string_view payload);

}  // namespace karvex::udp
