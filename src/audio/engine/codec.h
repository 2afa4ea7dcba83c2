// The audio payload codec of the rig's network audio, the byte queue between
// a producer and a render stream, and the conversion of PCM bytes to
// samples. PCM bytes are signed 16-bit little-endian samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace karvex::audio {

using Bytes = std::vector<std::uint8_t>;

class Codec {
 public:
  virtual ~Codec() = default;
  virtual Result<Bytes> Decode(std::span<const std::uint8_t> payload) const = 0;
  virtual Result<Bytes> Encode(std::span<const std::uint8_t> pcm) const = 0;
  virtual std::string Name() const = 0;
};

// pcm16Codec: payloads that are raw 16-bit PCM already.
class pcm16Codec final : public Codec {
 public:
  // Decode copies the payload cut to an even length. One byte alone fails:
  // "pcm16: payload too short (1 bytes)"; no bytes give no bytes.
  Result<Bytes> Decode(std::span<const std::uint8_t> payload) const override;
  // Encode copies its input; never an error.
  Result<Bytes> Encode(std::span<const std::uint8_t> pcm) const override;
  std::string Name() const override { return "pcm16"; }
};

// pcmRing: a bounded byte queue, oldest bytes first. It never holds more
// than its maximum: a push beyond it drops the oldest bytes. Any thread;
// each operation holds the lock only while it copies.
class pcmRing {
 public:
  explicit pcmRing(std::size_t max) : max_(max) {}
  void Push(std::span<const std::uint8_t> bytes);
  // pull removes and gives the first min(n, queued) bytes; nothing for n of
  // 0 or less. It never waits.
  Bytes pull(long long n);
  std::size_t Len() const;

 private:
  mutable std::mutex mu_;
  Bytes buf_;
  std::size_t max_;
};

std::shared_ptr<pcmRing> newPCMRing(std::size_t max);

// bytesToInt16: little-endian byte pairs to samples, an odd last byte dropped.
std::vector<std::int16_t> bytesToInt16(std::span<const std::uint8_t> pcm);
// int16ToBytes: the reverse.
Bytes int16ToBytes(std::span<const std::int16_t> samples);

}  // namespace karvex::audio
