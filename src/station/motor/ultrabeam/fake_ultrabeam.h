// A loopback TCP peer that plays an UltraBeam controller for the client's
// tests. Its framing is written here on its own, from the protocol, so the
// client's packet code is checked against a second reading of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace karvex::ultrabeam::testing {

struct Request {
  std::uint8_t seq = 0;
  std::uint8_t code = 0;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> raw;  // as it came, escaped
};

class FakeUltrabeam {
 public:
  // What the controller reports to a status request.
  struct State {
    int frequency = 14200;
    int band = 5;
    int direction = 0;
    int motorsMoving = 0;
    int freqMin = 6;
    int freqMax = 54;
    int progressTotal = 0;
    int progressCurrent = 0;
    std::vector<int> elements{5200, 5000, 4800};
  };
  // What to do with the requests of one command code.
  enum class Reply { Answer, Silent, Hold, Hangup };

  FakeUltrabeam();  // listens on 127.0.0.1 at a free port
  ~FakeUltrabeam();
  FakeUltrabeam(const FakeUltrabeam&) = delete;
  FakeUltrabeam& operator=(const FakeUltrabeam&) = delete;

  std::uint16_t port() const;
  void SetState(const State& s);
  State GetState() const;
  // ResultCode answers every request of `code` with `result` (0 restores).
  void ResultCode(std::uint8_t code, std::uint8_t result);
  // SetReply: Silent drops the request, Hold keeps its answer until
  // ReleaseHeld, Hangup closes the connection.
  void SetReply(std::uint8_t code, Reply how);
  // ReleaseHeld sends the held answers now; ReleaseHeldBefore sends them
  // just ahead of the answer to the next request of `code`, as late replies
  // that come while the client waits for another.
  void ReleaseHeld();
  void ReleaseHeldBefore(std::uint8_t code);
  // Sent counts the pushes (Send, ReleaseHeld) written to the client.
  int Sent() const;
  // Held counts the answers kept back by Hold and not yet released.
  int Held() const;
  // Next answer to `code` is these bytes instead, once.
  void Garble(std::uint8_t code, std::vector<std::uint8_t> bytes);
  // Send pushes bytes to the client now.
  void Send(const std::vector<std::uint8_t>& bytes);
  // Refuse closes the listener (new connections are refused); Listen reopens it on the same port.
  void Refuse();
  void Listen();

  std::vector<Request> Requests() const;
  int Count(std::uint8_t code) const;
  bool WaitFor(std::uint8_t code, int n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  int Connections() const;

  // The frame of a reply as the controller sends it.
  static std::vector<std::uint8_t> Frame(std::uint8_t seq, std::uint8_t code, const std::vector<std::uint8_t>& data);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace karvex::ultrabeam::testing
