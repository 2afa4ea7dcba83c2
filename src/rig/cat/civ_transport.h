// The connection under the Icom driver: a serial port, or the Icom network
// protocol's CI-V stream. The driver needs only these few calls, so either
// link carries the same driver unchanged.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "rig/cat/bounded_queue.h"

namespace karvex::cat {

class CIVTransport {
 public:
  virtual ~CIVTransport() = default;
  virtual Status Close() = 0;
  // Read waits at most the read time-out and gives 0 bytes, no error, when
  // nothing came.
  virtual Result<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;
  virtual Status SetDTR(bool on) = 0;
  virtual Status SetRTS(bool on) = 0;
  virtual Status SetReadTimeout(std::chrono::milliseconds timeout) = 0;
  virtual Result<std::size_t> Write(std::span<const std::uint8_t> bytes) = 0;
};

// A transport whose own link tells whether the radio is still heard (the
// network transport's control stream); a serial port cannot tell.
class AliveTransport {
 public:
  virtual ~AliveTransport() = default;
  virtual bool Alive() = 0;
};

// A transport that delivers the radio's scope stream apart from the command
// stream, in chunks of bytes.
using ByteChunkQueue = BoundedQueue<std::vector<std::uint8_t>>;
class ScopeTransport {
 public:
  virtual ~ScopeTransport() = default;
  virtual ByteChunkQueue& ScopeChan() = 0;
};

// CancelSignal is closed once to abort a connection attempt and every wait
// for a reply of that connection.
struct CancelSignal {
  std::atomic<bool> closed{false};
};

}  // namespace karvex::cat
