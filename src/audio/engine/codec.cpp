/*
 * Cuts payloads to whole samples, queues PCM bytes under a lock, and converts between bytes and
 * samples by shifts, so the result does not depend on the machine's byte order.
 */
#include "audio/engine/codec.h"

#include <algorithm>

namespace karvex::audio {

Result<Bytes> pcm16Codec::Decode(std::span<const std::uint8_t> payload) const {
  if (payload.size() == 1) return Failf("pcm16: payload too short ({} bytes)", payload.size());
  // Clearing the lowest bit rounds the size down to even: 5 bytes give 4.
  return Bytes(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(payload.size() & ~std::size_t{1}));
}

Result<Bytes> pcm16Codec::Encode(std::span<const std::uint8_t> pcm) const { return Bytes(pcm.begin(), pcm.end()); }

void pcmRing::Push(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  std::lock_guard lock(mu_);
  // A push this large replaces the whole queue with its own tail.
  if (bytes.size() >= max_) {
    buf_.assign(bytes.end() - static_cast<std::ptrdiff_t>(max_), bytes.end());
    return;
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  // With a maximum of 16000, 10000 queued and 10000 pushed make 20000, so the first 4000 go.
  if (buf_.size() > max_) buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(buf_.size() - max_));
}

Bytes pcmRing::pull(long long n) {
  if (n <= 0) return {};
  std::lock_guard lock(mu_);
  // Only a positive n gets here; a negative one would turn into a huge unsigned count and drain
  // the queue.
  auto k = static_cast<std::ptrdiff_t>(std::min<std::size_t>(static_cast<std::size_t>(n), buf_.size()));
  Bytes out(buf_.begin(), buf_.begin() + k);
  buf_.erase(buf_.begin(), buf_.begin() + k);
  return out;
}

std::size_t pcmRing::Len() const {
  std::lock_guard lock(mu_);
  return buf_.size();
}

std::shared_ptr<pcmRing> newPCMRing(std::size_t max) { return std::make_shared<pcmRing>(max); }

std::vector<std::int16_t> bytesToInt16(std::span<const std::uint8_t> pcm) {
  std::vector<std::int16_t> out(pcm.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Bytes 0x00 0x80 combine to 0x8000, which the cast makes -32768.
    out[i] = static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
  }
  return out;
}

Bytes int16ToBytes(std::span<const std::int16_t> samples) {
  Bytes out(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto v = static_cast<std::uint16_t>(samples[i]);
    out[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
    out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return out;
}

}  // namespace karvex::audio
