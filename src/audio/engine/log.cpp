/*
 * Keeps one shared, immutable sink per hook behind a single mutex. A setter swaps the pointer and
 * a sender copies it, so a line being delivered keeps its sink alive even when another thread
 * replaces it.
 */
#include "audio/engine/log.h"

#include <memory>
#include <mutex>

namespace karvex::audio {

namespace {

std::mutex sinkMu;
std::shared_ptr<const LineSink> logSink;
std::shared_ptr<const LineSink> notifySink;

void set(std::shared_ptr<const LineSink>& slot, LineSink s) {
  // An empty function becomes a null pointer, which is what send tests before calling.
  auto next = s ? std::make_shared<const LineSink>(std::move(s)) : nullptr;
  std::lock_guard lock(sinkMu);
  slot = std::move(next);
}

void send(const std::shared_ptr<const LineSink>& slot, const std::string& line) {
  std::shared_ptr<const LineSink> s;
  {
    std::lock_guard lock(sinkMu);
    s = slot;
  }
  // Called outside the lock, so a sink may take locks of its own.
  if (s) (*s)(line);
}

}  // namespace

void SetLogf(LineSink sink) { set(logSink, std::move(sink)); }
void SetNotify(LineSink sink) { set(notifySink, std::move(sink)); }
void LogLine(const std::string& line) { send(logSink, line); }
void NotifyLine(const std::string& line) { send(notifySink, line); }

}  // namespace karvex::audio
