/*
 * Samples are kept twice, as PCM bytes and as MP3 frames, each gathered in a memory buffer that
 * flush writes out to its own scratch file. Reading back and filing both flush first, so the
 * scratch files then hold every sample taken. A failed scratch write is kept in failed_, which
 * later appends, reads and saves return before touching any data.
 */
#include "audio/engine/recording.h"

#include <algorithm>

#include "base/text.h"
#include "core/files/atomic.h"

namespace karvex::audio {

namespace {

// About 2 s of samples: the scratch files see a write every few seconds.
constexpr std::size_t kFlushBytes = 64 * 1024;
// What a copy into the target reads at a time.
constexpr std::size_t kCopyBytes = 1 << 20;

std::string_view asText(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

Status copyInto(const files::ScratchFile& from, files::AtomicFile& to) {
  std::string block;
  for (std::uint64_t at = 0; at < from.Size(); at += block.size()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBytes, from.Size() - at));
    if (auto st = from.ReadAt(at, n, block); !st) return st;
    if (auto st = to.Write(block); !st) return st;
  }
  return {};
}

}  // namespace

Result<Recording> Recording::Open(const std::string& dir) {
  auto pcm = files::ScratchFile::Create(dir);
  if (!pcm) return std::unexpected(pcm.error());
  auto mp3 = files::ScratchFile::Create(dir);
  if (!mp3) return std::unexpected(mp3.error());
  auto stream = MP3Stream::Start();
  if (!stream) return std::unexpected(stream.error());
  return Recording(std::move(*pcm), std::move(*mp3), std::move(*stream));
}

// Assigning fresh objects gives the buffers' memory back, which clear() need not do. pendingAt_
// may stay stale because failed_ keeps later calls from reaching encode.
Status Recording::broken(Error e) {
  failed_ = e;
  pcmBuf_ = std::string();
  mp3Buf_ = Bytes();
  pending_ = std::vector<std::int16_t>();
  return std::unexpected(std::move(e));
}

Status Recording::Append(std::span<const std::int16_t> samples) {
  if (failed_) return std::unexpected(*failed_);
  if (finished_) return Fail("the recording is already filed");
  for (auto s : samples) {
    // Unsigned, so that the shift brings in no sign bits: -2 is 0xFFFE and is stored as FE, then
    // FF.
    const auto u = static_cast<std::uint16_t>(s);
    pcmBuf_.push_back(static_cast<char>(u & 0xFF));
    pcmBuf_.push_back(static_cast<char>(u >> 8));
  }
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  // A first call with 128000 samples leaves 112000 pending; blocks of 640 then shrink that by
  // 15360 each, so the eighth has caught up.
  encode(kEncodeStepSamples);
  samples_ += samples.size();
  if (pcmBuf_.size() < kFlushBytes && mp3Buf_.size() < kFlushBytes) return {};
  return flush();
}

void Recording::encode(std::size_t most) {
  const std::size_t n = std::min(most, pending_.size() - pendingAt_);
  stream_.Add(std::span(pending_).subspan(pendingAt_, n), mp3Buf_);
  pendingAt_ += n;
  if (pendingAt_ == pending_.size()) {
    pending_.clear();
    // Moving the rest down only once over half is consumed keeps the copying small against the
    // samples encoded.
    pendingAt_ = 0;
  } else if (pendingAt_ > pending_.size() / 2) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_));
    pendingAt_ = 0;
  }
}

Status Recording::flush() {
  if (failed_) return std::unexpected(*failed_);
  // Each buffer is emptied only after its own write succeeded, so no bytes are written twice or
  // dropped unwritten.
  if (auto st = pcm_.Append(pcmBuf_); !st) return broken(st.error());
  pcmBuf_.clear();
  if (auto st = mp3_.Append(asText(mp3Buf_)); !st) return broken(st.error());
  mp3Buf_.clear();
  return {};
}

Result<Bytes> Recording::PCM() {
  if (auto st = flush(); !st) return std::unexpected(st.error());
  Bytes pcm;
  pcm.reserve(static_cast<std::size_t>(pcm_.Size()));
  std::string block;
  for (std::uint64_t at = 0; at < pcm_.Size(); at += block.size()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBytes, pcm_.Size() - at));
    if (auto st = pcm_.ReadAt(at, n, block); !st) return std::unexpected(st.error());
    pcm.insert(pcm.end(), block.begin(), block.end());
  }
  return pcm;
}

Status Recording::Save(const std::string& path) {
  if (ToLowerASCII(path).ends_with(".mp3")) return saveMP3(path);
  return saveWAV(path);
}

Status Recording::saveWAV(const std::string& path) {
  if (auto st = flush(); !st) return st;
  auto file = files::AtomicFile::Create(path, 0644);
  if (!file) return std::unexpected(file.error());
  // The header carries the PCM length, so the flush above has to come first.
  if (auto st = file->Write(wavHeader(static_cast<std::uint32_t>(pcm_.Size()))); !st) return st;
  if (auto st = copyInto(pcm_, *file); !st) return st;
  return file->Commit();
}

Status Recording::saveMP3(const std::string& path) {
  if (failed_) return std::unexpected(*failed_);
  // The stream is finished once; a second save, say after a bad target folder, copies the same
  // frames again.
  if (!finished_) {
    encode(pending_.size());
    stream_.Finish(mp3Buf_);
    finished_ = true;
  }
  if (auto st = flush(); !st) return st;
  auto file = files::AtomicFile::Create(path, 0644);
  if (!file) return std::unexpected(file.error());
  if (auto st = copyInto(mp3_, *file); !st) return st;
  return file->Commit();
}

}  // namespace karvex::audio
