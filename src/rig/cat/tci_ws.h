// The WebSocket client link of the TCI driver, kept apart so the WebSocket
// library is compiled in this one unit. A link runs its own I/O thread:
// every operation on the socket (the read loop, each write, the close, an
// interrupt) is carried out on that thread, one after another, so no two
// threads ever touch the stream, and the socket is closed only there.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace karvex::cat {

class WSLink {
 public:
  // Called on the link's thread: each whole text message, and once when
  // reading ends (closed by either side, or broken).
  using OnMessage = std::function<void(std::string_view text)>;
  using OnEnd = std::function<void()>;

  struct Dialing;

  ~WSLink();
  WSLink(const WSLink&) = delete;
  WSLink& operator=(const WSLink&) = delete;

  // Dial connects to host:port (a bare IPv6 address without brackets) and
  // does the handshake for `target` within `timeout`. `dialing`, when given,
  // can abort the dial from another thread. Reading starts once the caller
  // calls Start.
  static Result<std::unique_ptr<WSLink>> Dial(const std::string& host, int port, const std::string& target,
                                              std::chrono::milliseconds timeout, std::shared_ptr<Dialing> dialing);
  // MakeDialing gives a handle whose Abort ends a dial at once.
  static std::shared_ptr<Dialing> MakeDialing();
  static void Abort(const std::shared_ptr<Dialing>& dialing);

  void Start(OnMessage onMessage, OnEnd onEnd);
  // Write sends one text message; a write that does not finish within
  // `deadline` fails and breaks the link.
  Status Write(std::string_view text, std::chrono::milliseconds deadline);
  // Close sends a close frame with status 1000, then closes the socket and
  // waits for the link's thread to end. Never fails.
  void Close();
  // Interrupt closes the socket from any thread (on the link's thread), so
  // a read in progress ends.
  void Interrupt();

 private:
  struct State;
  explicit WSLink(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace karvex::cat
