// A fake CI-V radio (Icom or Xiegu) on a pseudo-terminal pair: it keeps a
// small radio state (frequency, mode and filter, data mode, split, transmit,
// meters, the console's levels and switches, RIT, attenuator, antenna, the
// CW text keyed) and answers the CI-V reads and sets the drivers use, with
// FB for a set it takes and FA for a command it refuses. It can echo every
// frame it receives, as a one-wire CI-V bus does, send transceive frames,
// scope frames and noise unasked, stay silent (for one command, one request
// or altogether), delay every answer, and answer one request late.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testsupport/fake_radio.h"

namespace karvex::testing {

class FakeCIV {
 public:
  using Bytes = std::vector<std::uint8_t>;

  struct State {
    std::int64_t freqHz = 14'074'000;
    std::uint8_t mode = 0x01;  // USB
    std::uint8_t filter = 1;
    bool data = false;
    bool split = false;
    std::int64_t txFreqHz = 0;
    bool transmitting = false;
    int sMeter = 0;  // levels 0-255
    int power = 0;
    int swr = 0;
    std::uint8_t agc = 1;
    std::uint8_t att = 0;  // BCD dB
    std::uint8_t preamp = 0;
    std::map<std::uint8_t, int> levels;              // 14 xx, 0-255; missing: 0
    std::map<std::uint8_t, std::uint8_t> switches;   // 16 xx other than AGC and preamp
    int ritHz = 0;
    bool ritOn = false;
    bool xitOn = false;
    std::uint8_t antenna = 0;  // 0x00 ANT1, 0x01 ANT2
    std::string cw;            // text keyed from 17 frames, in order
    int cwStops = 0;
  };

  struct Options {
    std::uint8_t address = 0x94;
    // The identity answered to 19 00; none: the radio does not answer it.
    std::optional<std::uint8_t> id;
    bool echo = false;  // every received frame comes back first, from E0
  };
  static Options Icom(std::uint8_t address = 0x94) { return Options{address, address, false}; }
  static Options Xiegu() { return Options{0x70, std::nullopt, false}; }

  explicit FakeCIV(Options options);
  ~FakeCIV();
  FakeCIV(const FakeCIV&) = delete;
  FakeCIV& operator=(const FakeCIV&) = delete;

  const std::string& Path() const;

  void Update(const std::function<void(State&)>& change);
  State Get() const;

  // Reject answers FA to every request with this command byte; Mute leaves
  // them unanswered; Off makes the whole radio silent (echoes still come
  // back: the bus carries them without the radio).
  void Reject(std::uint8_t cmd);
  void Mute(std::uint8_t cmd);
  void Unmute(std::uint8_t cmd);
  void Off(bool off);
  // SetDelay delays every answer.
  void SetDelay(std::chrono::milliseconds delay);
  // Answer gives one request payload (command first) a fixed answer of its
  // own: the frames of `replies` (each a payload from the radio), after
  // `delay`. An empty list is silence for that request.
  void Answer(const Bytes& request, const std::vector<Bytes>& replies,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0));

  // Transceive sends a frame from the radio to `to`, unasked.
  void Transceive(const Bytes& payload, std::uint8_t to = 0x00);
  // Stream sends frames from the radio to E0 in one write, unasked (a run of
  // scope frames, say).
  void Stream(const std::vector<Bytes>& payloads);
  // ScopeFrame builds a waveform frame's payload: 27 00, the main/sub byte
  // when given, sequence, total, then `body`. ScopeHead is the body head of
  // a sweep's first frame: a mode byte and two BCD frequencies.
  static Bytes ScopeFrame(std::optional<std::uint8_t> mainSub, std::uint8_t seq, std::uint8_t total,
                          const Bytes& body);
  static Bytes ScopeHead(std::int64_t first, std::int64_t second);
  // Raw pushes bytes unasked (noise, broken frames).
  void Raw(const Bytes& bytes);

  // The payloads (command first) of the frames addressed to the radio, in
  // order of arrival.
  std::vector<Bytes> Requests() const;
  // Every frame received, as the bytes on the wire (from the end of the
  // previous frame to its own end byte).
  std::vector<Bytes> Wire() const;
  int Count(const Bytes& payload) const;
  bool WaitFor(const Bytes& payload, int n, std::chrono::milliseconds timeout) const;
  void ClearRequests();

  // The wire form of a frame from the radio, and of one from the controller.
  std::string FromRadio(const Bytes& payload, std::uint8_t to = 0xE0) const;
  std::string ToRadio(const Bytes& payload) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  FakeRadio radio_;
};

}  // namespace karvex::testing
