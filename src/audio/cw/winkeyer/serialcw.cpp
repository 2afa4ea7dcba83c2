/*
 * Keys Morse by switching DTR and RTS from one task. Send queues texts under mu_; run takes them
 * in order, raises push-to-talk, waits out the lead-in, keys through keyText and mark, then holds
 * for the tail. Its timed waits go through the keyer's clock on cv_, so a change to the queue,
 * abort_ or stop_ must be followed by a notify to end them early. Line settings are atomics read
 * at each switch; the speeds are read under mu_ for each character.
 */
#include "audio/cw/winkeyer/serialcw.h"

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "audio/cw/winkeyer/log.h"

namespace karvex::winkeyer {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

struct MorseEntry {
  char c;
  std::string_view pattern;
};

// The International Morse code of the letters and digits, and the marks the
// keyer sends.
constexpr std::array<MorseEntry, 50> kMorse{{
    {'A', ".-"},     {'B', "-..."},   {'C', "-.-."},   {'D', "-.."},    {'E', "."},      {'F', "..-."},
    {'G', "--."},    {'H', "...."},   {'I', ".."},     {'J', ".---"},   {'K', "-.-"},    {'L', ".-.."},
    {'M', "--"},     {'N', "-."},     {'O', "---"},    {'P', ".--."},   {'Q', "--.-"},   {'R', ".-."},
    {'S', "..."},    {'T', "-"},      {'U', "..-"},    {'V', "...-"},   {'W', ".--"},    {'X', "-..-"},
    {'Y', "-.--"},   {'Z', "--.."},   {'0', "-----"},  {'1', ".----"},  {'2', "..---"},  {'3', "...--"},
    {'4', "....-"},  {'5', "....."},  {'6', "-...."},  {'7', "--..."},  {'8', "---.."},  {'9', "----."},
    {'.', ".-.-.-"}, {',', "--..--"}, {'?', "..--.."}, {'/', "-..-."},  {'=', "-...-"},  {'+', ".-.-."},
    {'-', "-....-"}, {':', "---..."}, {'(', "-.--."},  {')', "-.--.-"}, {';', "-.-.-."}, {'"', ".-..-."},
    {'\'', ".----."}, {'@', ".--.-."},
}};

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The first `n` characters of a UTF-8 text, cut on a character boundary.
std::string_view FirstChars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. With n = 2, an ASCII
    // letter, a two-byte letter and another ASCII letter are cut after 3 bytes.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == n) break;
  }
  return s.substr(0, i);
}

class SteadyClock final : public KeyerClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint until,
                 const std::function<bool()>& done) override {
    return cv.wait_until(lock, until, done);
  }
};

}  // namespace

std::shared_ptr<KeyerClock> SteadyKeyerClock() {
  static const auto clock = std::make_shared<SteadyClock>();
  return clock;
}

std::string_view MorsePattern(char c) {
  // The table holds capitals only, so keyText passes each character through Upper first.
  for (const auto& e : kMorse) {
    if (e.c == c) return e.pattern;
  }
  return {};
}

Timing TimingFor(std::int64_t wpm, std::int64_t farnsworth) {
  const std::int64_t w = std::clamp<std::int64_t>(wpm, 5, 99);
  // 1.2e9 ns is the dit at 1 WPM: 20 WPM gives 60 ms, and 150 is bounded to 99, giving 12,121,212
  // ns.
  const nanoseconds dit(static_cast<std::int64_t>(1.2e9 / static_cast<double>(w)));
  // Compared with the bounded speed: at 25 WPM, 15 gives a gap unit of 80 ms, while 25 or 30
  // leaves it at the 48 ms dit.
  if (farnsworth > 0 && farnsworth < w) {
    return {dit, nanoseconds(static_cast<std::int64_t>(1.2e9 / static_cast<double>(farnsworth)))};
  }
  return {dit, dit};
}

Result<std::unique_ptr<lineCtl>> openLineCtl(const std::string& name) {
  std::string path = Trimmed(name);
  if (path.empty()) return Fail("no serial port");
  if (path.find('/') == std::string::npos) path = "/dev/" + path;
  auto ctl = platform::OpenLineControl(path);
  if (!ctl) return Failf("open {}: {}", name, ctl.error().text);
  return ctl;
}

std::shared_ptr<serialKeyer> serialKeyer::newSerialKeyer(std::unique_ptr<lineCtl> line, BusyFn onBusy,
                                                         const Config& config, std::shared_ptr<KeyerClock> clock) {
  // The constructor is private, which rules out make_shared.
  return std::shared_ptr<serialKeyer>(new serialKeyer(std::move(line), std::move(onBusy), config, std::move(clock)));
}

serialKeyer::serialKeyer(std::unique_ptr<lineCtl> line, BusyFn onBusy, const Config& config,
                         std::shared_ptr<KeyerClock> clock)
    : line_(std::move(line)),
      clock_(clock ? std::move(clock) : SteadyKeyerClock()),
      onBusy_(std::move(onBusy)),
      wpm_(config.WPM),
      farns_(config.Farnsworth) {
  // Must precede idle, which needs the inversion to know the rest level; both come before the task
  // can touch the lines.
  storeLines(config);
  idle();
  task_ = std::thread([this] { run(); });
}

serialKeyer::~serialKeyer() { Close(); }

bool serialKeyer::Send(std::string text) {
  {
    std::lock_guard lock(mu_);
    if (in_.size() >= kQueueSize) return false;
    in_.push_back(std::move(text));
  }
  cv_.notify_all();
  return true;
}

void serialKeyer::Stop() {
  {
    std::lock_guard lock(mu_);
    // A generation rather than a flag: the text in hand holds the old number and ends, while one
    // queued later takes the new number, so nothing has to be reset.
    ++abort_;
    in_.clear();
  }
  cv_.notify_all();
  setKey(false);
}

void serialKeyer::SetSpeed(std::int64_t wpm) {
  std::lock_guard lock(mu_);
  wpm_ = wpm;
}

void serialKeyer::ApplyConfig(const Config& config) {
  storeLines(config);
  {
    std::lock_guard lock(mu_);
    wpm_ = config.WPM;
    farns_ = config.Farnsworth;
  }
  idle();
}

void serialKeyer::Close() {
  // The join comes before the line is closed because run still drives both lines to rest on its
  // way out. Must not be called from the busy callback, which runs on the very task being joined.
  std::call_once(closed_, [this] {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (task_.joinable()) task_.join();
    line_->Close();
  });
}

void serialKeyer::storeLines(const Config& config) {
  // Case and surrounding space are ignored; any value but "rts", an empty one included, keys on
  // DTR.
  keyDTR_.store(ToLowerASCII(TrimSpace(config.CWKeyLine)) != "rts");
  invert_.store(config.CWInvert);
  usePTT_.store(config.UsePTT);
  // Bounded so that the narrowing cannot wrap. A negative lead-in is kept, and wait treats it as
  // already passed.
  leadMs_.store(static_cast<std::int32_t>(std::clamp<std::int64_t>(config.LeadInMs, INT32_MIN, INT32_MAX)));
  tailMs_.store(static_cast<std::int32_t>(std::clamp<std::int64_t>(config.TailMs, INT32_MIN, INT32_MAX)));
}

// A line meant on is set, one meant off cleared; inversion swaps both.
void serialKeyer::setLine(bool dtr, bool on) {
  const bool level = on != invert_.load();
  // The keying goes on whatever a line change answers.
  if (dtr) {
    (void)line_->SetDTR(level);
  } else {
    (void)line_->SetRTS(level);
  }
}

void serialKeyer::setKey(bool on) { setLine(keyDTR_.load(), on); }

void serialKeyer::setPTT(bool on) {
  // Push-to-talk takes whichever line is not the key line.
  if (usePTT_.load()) setLine(!keyDTR_.load(), on);
}

void serialKeyer::idle() {
  setLine(true, false);
  setLine(false, false);
}

Timing serialKeyer::dits() {
  std::lock_guard lock(mu_);
  return TimingFor(wpm_, farns_);
}

bool serialKeyer::interrupted(std::uint64_t abort) {
  std::lock_guard lock(mu_);
  return stop_ || abort_ != abort;
}

bool serialKeyer::wait(nanoseconds length, std::uint64_t abort) {
  if (length <= 0ns) return true;
  const auto deadline = clock_->Now() + length;
  std::unique_lock lock(mu_);
  // The condition is tested under mu_ before sleeping, so a Stop or Close that came first still
  // ends the wait at once.
  return !clock_->WaitUntil(lock, cv_, deadline, [&] { return stop_ || abort_ != abort; });
}

bool serialKeyer::mark(nanoseconds length, std::uint64_t abort) {
  setKey(true);
  const bool passed = wait(length, abort);
  // Runs on both outcomes. If Stop keyed off just before the key went down here, the wait returns
  // at once and this line releases the key.
  setKey(false);
  return passed;
}

void serialKeyer::keyText(const std::string& text, std::uint64_t abort) {
  for (char raw : text) {
    if (interrupted(abort)) {
      setKey(false);
      return;
    }
    const char c = Upper(raw);
    // Read once per character, so a speed change never alters the elements within one.
    const Timing t = dits();
    if (c == ' ') {
      // The character before has already waited 3 gap units, so 4 more make a word space of 7: at
      // 20 WPM, 180 + 240 = 420 ms.
      if (!wait(4 * t.gap, abort)) return;
      continue;
    }
    const std::string_view pattern = MorsePattern(c);
    // Skipped without taking any time; the bytes of a multi-byte UTF-8 character all end here.
    if (pattern.empty()) continue;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (!mark(pattern[i] == '.' ? t.dit : 3 * t.dit, abort)) return;
      // The last element has no dit after it, as the 3 gap units below follow instead: E at 20 WPM
      // is 60 ms down, then 180 ms up.
      if (i + 1 < pattern.size() && !wait(t.dit, abort)) return;
    }
    if (!wait(3 * t.gap, abort)) return;
  }
}

void serialKeyer::logTransmission(const std::string& text) {
  Log(fmt::format("winkeyer serial: TX {} ptt={} line={} lead={}ms tail={}ms", Quote(FirstChars(text, 40)),
                  usePTT_.load(), keyDTR_.load() ? "DTR-CW/RTS-PTT" : "RTS-CW/DTR-PTT", leadMs_.load(),
                  tailMs_.load()));
}

void serialKeyer::run() {
  for (;;) {
    std::string text;
    std::uint64_t abort = 0;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stop_ || !in_.empty(); });
      // Tested before the queue is read, so Close drops the texts still waiting.
      if (stop_) break;
      text = std::move(in_.front());
      in_.pop_front();
      // Taken with the text, so a Stop during the lead-in ends it too.
      abort = abort_;
    }
    // Called without mu_ held, so the callback may call Send or Stop.
    if (onBusy_) onBusy_(true);
    logTransmission(text);
    setPTT(true);
    // A lead-in cut by Stop skips the keying but still goes through the tail below, where
    // push-to-talk is released.
    if (wait(std::chrono::milliseconds(leadMs_.load()), abort)) keyText(text, abort);

    // Texts that come before the tail has passed go out in the same
    // transmission, each followed by a full tail.
    bool closing = false;
    for (;;) {
      const std::int32_t tail = tailMs_.load();
      // A tail of zero or less becomes 5 ms.
      const auto length = tail > 0 ? std::chrono::milliseconds(tail) : 5ms;
      const auto deadline = clock_->Now() + length;
      std::unique_lock lock(mu_);
      // The condition leaves out abort_, so a Stop during the tail does not shorten it.
      if (!clock_->WaitUntil(lock, cv_, deadline, [&] { return stop_ || !in_.empty(); })) {
        break;
      }
      if (stop_) {
        closing = true;
        break;
      }
      text = std::move(in_.front());
      in_.pop_front();
      abort = abort_;
      // keyText takes mu_ itself through interrupted, dits and wait, so holding it here would
      // deadlock.
      lock.unlock();
      keyText(text, abort);
    }
    if (closing) {
      // Releases key and push-to-talk before the end of the transmission is reported.
      idle();
      if (onBusy_) onBusy_(false);
      break;
    }
    setPTT(false);
    if (onBusy_) onBusy_(false);
  }
  idle();
}

}  // namespace karvex::winkeyer
