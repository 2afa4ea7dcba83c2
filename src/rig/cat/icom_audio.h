// The pieces the network transport shares with its receive-audio stream:
// the stream handshake, and the audio stream itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "rig/cat/civ_transport.h"
#include "rig/cat/icom_net.h"
#include "rig/cat/icom_net_socket.h"
#include "rig/cat/icom_net_wire.h"

namespace karvex::cat::icn {

using Clock = std::function<std::chrono::steady_clock::time_point()>;
Clock ClockOf(const IcomNetOptions& options);

// Handshake greets the radio on one stream and returns the radio's
// identifier of it. Errors: "handshake timeout", "dial canceled".
Result<std::uint32_t> Handshake(const UdpStream& s, const CancelSignal* cancel, const IcomNetOptions& options);

// Canceled: the dial's cancel signal is closed.
inline bool Canceled(const CancelSignal* c) { return c != nullptr && c->closed.load(); }

// AnswerPing sends a ping back with our identifiers; send errors are of no
// consequence (the radio pings again).
void AnswerPing(const UdpStream& s, std::span<const std::uint8_t> ping, std::uint32_t own, std::uint32_t remote);

// SendRetransmits asks the radio again for the packets `seq` says are due.
void SendRetransmits(const UdpStream& s, RxSequence& seq, std::uint32_t own, std::uint32_t remote);

// IcomAudio is the receive-audio stream: it keeps itself alive, asks for
// lost packets and hands each payload to the sink.
class IcomAudio {
 public:
  static Result<std::unique_ptr<IcomAudio>> Dial(const std::string& host, AudioSink sink, const CancelSignal* cancel,
                                                 const IcomNetOptions& options);
  ~IcomAudio() { Close(); }
  IcomAudio(const IcomAudio&) = delete;
  IcomAudio& operator=(const IcomAudio&) = delete;
  void Close();

 private:
  IcomAudio(UdpStream conn, std::uint32_t remote, AudioSink sink, const IcomNetOptions& options);
  void pump(std::stop_token stop);
  void handle(std::span<const std::uint8_t> d);

  UdpStream conn_;
  std::uint32_t aID_;
  std::uint32_t aRemote_;
  AudioSink sink_;
  IcomNetOptions options_;
  Clock now_;
  RxSequence rx_;
  int dumped_ = 0;
  std::once_flag closeOnce_;
  std::jthread task_;
};

}  // namespace karvex::cat::icn
