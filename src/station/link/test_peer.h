// The far end of a device link in tests: a loopback TCP listener that takes
// one connection at a time and lets the test read and write it by hand, as a
// PowerGenius, an Antenna Genius or a serial bridge would.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace karvex::devlink::testing {

class LoopbackPeer {
 public:
  LoopbackPeer();  // listens on 127.0.0.1, a free port
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  int Port() const { return port_; }
  // Accept waits for the next connection and makes it the current one
  // (closing the one before); false when none came in time.
  bool Accept(std::chrono::milliseconds limit = std::chrono::seconds(20));
  int Accepted() const { return accepted_; }
  // ReadLine gives the next line without its "\n"; nothing when the time ran
  // out or the client closed.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // ReadBytes gives exactly n bytes, or nothing.
  std::optional<std::vector<std::uint8_t>> ReadBytes(std::size_t n,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Quiet: true when nothing arrives within `span`.
  bool Quiet(std::chrono::milliseconds span);
  // WaitClosed: true once the client has closed its end.
  bool WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool Write(const std::string& bytes);
  bool Write(const std::vector<std::uint8_t>& bytes);
  void CloseConn();
  void StopListening();  // later dials are refused

 private:
  bool fill(std::chrono::milliseconds limit);
  int listenFd_ = -1;
  int conn_ = -1;
  int port_ = 0;
  int accepted_ = 0;
  std::string pending_;
};

// PtyPeer is the device's end of a pseudo-terminal pair, as a relay board or
// a rotator controller on a USB-serial adapter: the client opens Path(), the
// test reads what it wrote and writes replies.
class PtyPeer {
 public:
  PtyPeer();  // a raw pair
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  const std::string& Path() const { return path_; }
  // ReadBytes gives exactly n bytes, or nothing when they did not come in time.
  std::optional<std::vector<std::uint8_t>> ReadBytes(std::size_t n,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(20));
  // ReadUntil gives what came up to and including `end`, or nothing.
  std::optional<std::string> ReadUntil(char end, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Quiet: true when nothing arrives within `span`.
  bool Quiet(std::chrono::milliseconds span);
  bool Write(const std::string& bytes);
  // Pull closes the device's end, as an adapter pulled from its socket:
  // the client's writes fail from now on.
  void Pull();

 private:
  bool fill(std::chrono::milliseconds limit);
  int master_ = -1;
  int slave_ = -1;  // kept open so a client's close is no hang-up between opens
  std::string path_;
  std::string pending_;
};

}  // namespace karvex::devlink::testing
