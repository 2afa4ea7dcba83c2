// A fake Icom radio on the network, for the transport's tests and
// benchmark: three UDP streams on 127.0.0.2 (free ports), the handshake and
// login of the protocol, and CI-V payloads passed to and from a CI-V radio
// behind a pseudo-terminal (or dropped when there is none). It records every
// packet the program sends, per stream, and sends packets on request.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "rig/cat/icom_net.h"
#include "rig/cat/icom_net_wire.h"

namespace karvex::cat::testing {

class FakeNetRadio {
 public:
  enum Stream { kCtrl = 0, kCIV = 1, kAudio = 2 };
  struct Options {
    std::uint32_t token = 0x11223344;
    std::uint32_t loginError = 0;
    bool answerLogin = true;
    bool answerHello = true;  // answer are-you-there on every stream
    std::array<std::uint8_t, 6> mac = {0x00, 0x90, 0xC7, 0x01, 0x02, 0x03};
    std::string civPty = {};  // the CI-V radio's pseudo-terminal; empty: none
  };
  explicit FakeNetRadio(Options options);
  ~FakeNetRadio();
  FakeNetRadio(const FakeNetRadio&) = delete;
  FakeNetRadio& operator=(const FakeNetRadio&) = delete;

  // NetOptions: the fake's ports, free local ports for the program and
  // short dial waits.
  IcomNetOptions NetOptions() const;
  static std::uint32_t RadioID(Stream s) { return 0xA0B0C000u + static_cast<std::uint32_t>(s); }

  std::vector<icn::Bytes> Received(Stream s) const;
  // WaitFor waits up to 60 s for a received packet that `match` accepts.
  std::optional<icn::Bytes> WaitFor(Stream s, const std::function<bool(const icn::Bytes&)>& match) const;
  void Clear(Stream s);

  // Send sends raw bytes to the program's end of a stream.
  void Send(Stream s, std::span<const std::uint8_t> bytes);
  // SendCIV sends a CI-V data packet with the given sequence number.
  void SendCIV(std::uint16_t seq, std::span<const std::uint8_t> payload);
  // SendCIVNext sends a CI-V data packet with the radio's next sequence
  // number, shared with the radio's replies.
  void SendCIVNext(std::span<const std::uint8_t> payload);
  void SendAudio(std::uint16_t seq, std::size_t length);
  // ProgramAddress: where the program's end of a stream is, once it spoke.
  std::optional<sockaddr_in> ProgramAddress(Stream s) const {
    std::lock_guard lock(mu_);
    return peers_[s];
  }
  // SetSilent stops every answer on the CI-V stream (the control stream still
  // answers).
  void SetCIVSilent(bool silent) { civSilent_.store(silent); }

 private:
  void loop(std::stop_token stop);
  void handle(Stream s, const icn::Bytes& d, const sockaddr_in& from);
  void ptyToNet();

  Options options_;
  int fds_[3] = {-1, -1, -1};
  std::uint16_t ports_[3] = {};
  int pty_ = -1;
  mutable std::mutex mu_;
  std::vector<icn::Bytes> received_[3];
  std::optional<sockaddr_in> peers_[3];
  std::atomic<std::uint16_t> civSeq_{1};
  std::atomic<bool> civSilent_{false};
  std::jthread task_;
};

}  // namespace karvex::cat::testing
