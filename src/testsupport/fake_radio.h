// A fake radio on a pseudo-terminal pair, for tests of the radio drivers over
// a real serial path. The driver opens Path() as it would open a serial port;
// the fake reads what it writes, cuts it into frames at a terminator (";" for
// Kenwood and Yaesu text CAT, "\xFD" for CI-V) and answers each frame from a
// request -> reply table, after a delay when one is set. A frame found
// nowhere in the table is answered by the handler when there is one, else by
// the configured "unknown" reply (empty: silence). Stray bytes can be pushed
// at any time, as a radio with automatic information on would.
//
// SerialBridge puts a device on a loopback TCP port, as a serial-over-network
// bridge does, so the bridge transport meets the same fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace karvex::testing {

class FakeRadio {
 public:
  struct Options {
    std::string terminator = ";";  // the byte(s) ending every request frame
    std::string unknownReply;      // the answer to an unknown frame; empty: none
  };
  // A handler sees each frame that is not in the table; a reply (possibly
  // empty) ends the search, nullopt falls through to the unknown reply.
  using Handler = std::function<std::optional<std::string>(const std::string& frame)>;

  FakeRadio();
  explicit FakeRadio(Options options);
  ~FakeRadio();
  FakeRadio(const FakeRadio&) = delete;
  FakeRadio& operator=(const FakeRadio&) = delete;

  // The device path of the pty's far end: what a driver opens.
  const std::string& Path() const;

  // Answer sets the reply to one request frame (terminator included),
  // replacing an earlier one. The reply may hold several frames (a stray one
  // first, say); an empty reply is silence.
  void Answer(const std::string& request, const std::string& reply,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Silence makes the fake ignore a request (also one it answered before).
  void Silence(const std::string& request);
  void SetHandler(Handler handler);
  // SetDelay delays every answer that has no delay of its own.
  void SetDelay(std::chrono::milliseconds delay);
  // Send pushes bytes to the driver now, unasked.
  void Send(const std::string& bytes);

  // Every frame received so far, in order.
  std::vector<std::string> Requests() const;
  int Count(const std::string& request) const;
  // WaitFor waits (at most `timeout`) until `request` arrived `n` times in all.
  bool WaitFor(const std::string& request, int n, std::chrono::milliseconds timeout) const;
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class SerialBridge {
 public:
  // Listens on 127.0.0.1 at a free port; each connection is joined to the
  // device (opened raw) until either side closes. Aborts if it cannot listen.
  explicit SerialBridge(std::string device);
  ~SerialBridge();
  SerialBridge(const SerialBridge&) = delete;
  SerialBridge& operator=(const SerialBridge&) = delete;

  std::uint16_t port() const;
  // Connections accepted so far.
  int Connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace karvex::testing
