// CW sending with the Yaesu radio's own keyer: the text goes over CAT in KY
// commands and the radio keys it at its keyer speed.
#include <array>
#include <atomic>

#include "base/text.h"
#include "rig/cat/catlog.h"
#include "rig/cat/yaesu.h"
#include "platform/serial/serial.h"

namespace karvex::cat {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A text of 50 characters goes out as 24, 24 and 2. The cut ignores word boundaries, so a chunk
// may begin or end with a blank.
constexpr std::size_t kChunk = 24;  // characters of text per KY command
constexpr auto kBufferWait = 4s;
constexpr auto kBufferPoll = 50ms;
constexpr auto kDrainTime = 200ms;
constexpr int kDefaultWPM = 20;

// ";" must stay out of this set: it ends a CAT command, so one inside the text would cut the KY
// command short.
constexpr std::string_view kCWPunctuation = "/?.,-=+:()";

constexpr std::string_view kNoCWOverCAT =
    "this radio does not accept CW over CAT (it answered \"?;\" to KY). Switch the keyer engine to \"Serial port "
    "(DTR=CW / RTS=PTT)\" on the rig's OTHER COM port — the standard one, CAT keeping the enhanced one — with PC "
    "KEYING set to DTR in the rig's CW menu";

// One status reply per program run is enough to see what a model answers.
std::atomic<bool> gStatusReplyLogged{false};

// 4000 ms reads "4s", 1500 ms reads "1500ms".
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

}  // namespace

std::string filterYaesuCW(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool keep = (c >= 'A' && c <= 'Z') || IsDigitASCII(c) || kCWPunctuation.find(c) != std::string_view::npos;
    // A blank is added only after a non-blank, which drops leading blanks and collapses runs. A
    // dropped character leaves no gap of its own: "a # b" becomes "A B".
    if (c == ' ') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else if (keep) {
      out += c;
    }
  }
  // Runs are already collapsed, so at most one blank can be left at the end.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool yaesuCWBufferFull(std::string_view reply) {
  const std::string r = ToUpperASCII(TrimSpace(reply));
  if (!r.starts_with("KY")) return false;
  // Blanks and ";" after the prefix are skipped: "KY1;" and "KY 1;" both reach the '1', while
  // "KY;" runs off the end and counts as not full.
  std::size_t i = 2;
  while (i < r.size() && (r[i] == ' ' || r[i] == ';')) ++i;
  return i < r.size() && r[i] == '1';
}

// Takes mu_ itself, and mu_ is not recursive, so SendCW calls this only after its locked block has
// ended.
bool Yaesu::cwStatusUnsupported() {
  std::lock_guard lock(mu_);
  return unsupported_.contains("KY;");
}

// The speed is the last one the panel read; anything below 4, including the initial 0, counts as
// 20 wpm.
int Yaesu::keyerWPM() {
  std::lock_guard lock(mu_);
  return panel_.KeySpeed < 4 ? kDefaultWPM : panel_.KeySpeed;
}

// Text that filters to nothing succeeds without using the port, even when disconnected. The chunks
// are views into filtered, which must outlive the loop.
Status Yaesu::SendCW(const std::string& text) {
  std::string_view rest;
  const std::string filtered = filterYaesuCW(text);
  rest = filtered;
  while (!rest.empty()) {
    if (auto w = waitCWBuffer(kBufferWait); !w) return w;
    const std::string_view chunk = rest.substr(0, kChunk);
    rest.remove_prefix(chunk.size());
    {
      // The lock is taken per chunk, not for the whole send, so the
      // console state stays readable meanwhile.
      std::lock_guard lock(mu_);
      // Writing and draining share one lock, so no other exchange can take a "?;" meant for this
      // chunk.
      if (auto w = write(fmt::format("KY {};", chunk)); !w) return w;
      if (auto d = drainCWReply(); !d) return d;
    }
    if (!rest.empty() && cwStatusUnsupported()) {
      // Without a buffer report, wait out the keying: ten dot lengths of
      // 1200/wpm ms per character.
      const double ms = 1200.0 / keyerWPM() * 10 * static_cast<double>(chunk.size());
      clock_.sleep(std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
    }
  }
  return {};
}

// Fails only when there is no port or the buffer stays full to the limit. A status that can't be
// read counts as permission to send.
Status Yaesu::waitCWBuffer(std::chrono::milliseconds limit) {
  const auto deadline = clock_.now() + limit;
  for (;;) {
    std::string reply;
    {
      std::lock_guard lock(mu_);
      if (!port_) return Fail("yaesu: not connected");
      if (unsupported_.contains("KY;")) return {};
      auto r = ask("KY;");
      if (!r) {
        if (isYaesuUnsupported(r.error())) {
          // Stored with its ";", the spelling cwStatusUnsupported looks up. Other failures are not
          // stored, so the next chunk asks again.
          unsupported_.insert("KY;");
          Printf("yaesu cw: this rig does not answer KY; — pacing the send by keying time instead");
        } else {
          Printf("yaesu cw: KY status query failed ({}) — sending anyway", r.error().text);
        }
        return {};
      }
      reply = std::move(*r);
    }
    const bool full = yaesuCWBufferFull(reply);
    // exchange returns the old value, so one caller at most logs, whatever the thread.
    if (!gStatusReplyLogged.exchange(true)) Printf("yaesu cw: KY status reply is {} (full={})", QuotePeer(reply), full);
    if (!full) return {};
    // Tested after a reply, so the radio is asked at least once. The sleep below runs with mu_
    // released.
    if (clock_.now() >= deadline) {
      return Failf("yaesu: the keyer buffer stayed full for {} (last reply {})", durationText(limit), QuotePeer(reply));
    }
    clock_.sleep(kBufferPoll);
  }
}

// The caller holds mu_. A failed read ends the listening as success, since silence is no refusal.
Status Yaesu::drainCWReply() {
  if (!port_) return Fail("yaesu: not connected");
  // Real time, because the port reads are real; a clock that moves only on sleep would never reach
  // this deadline.
  const auto deadline = SteadyClock::now() + kDrainTime;
  std::string buf;
  std::array<std::uint8_t, 32> chunk{};
  while (SteadyClock::now() < deadline) {
    auto n = readUntil(chunk, deadline);
    if (!n) return {};
    buf.append(reinterpret_cast<const char*>(chunk.data()), *n);
    // One read may bring several frames or part of one; the unfinished rest stays in buf for the
    // next read.
    for (auto end = buf.find(';'); end != std::string::npos; end = buf.find(';')) {
      std::string frame = buf.substr(0, end + 1);
      buf.erase(0, end + 1);
      TraceText("yaesu", "RX", frame);
      if (TrimSpace(frame) == "?;") return Fail(std::string(kNoCWOverCAT));
      Printf("yaesu cw: rig answered {} to KY — ignoring", QuotePeer(frame));
    }
    // Only frames matter here; a stream without ";" is dropped, not kept.
    if (buf.size() > 512) buf.clear();
  }
  return {};
}

Status Yaesu::StopCW() { return writeOnly("TX0;"); }

}  // namespace karvex::cat
