// The serial-line CW keyer: Morse sent by switching one modem line of a
// serial port (DTR or RTS) in Morse timing, the radio's key input wired to
// that line; the other line of the same port may be held as push-to-talk for
// the whole transmission. No keyer hardware and no byte on the port.
//
// Timing, at w words per minute (w bounded to 5..99 at use): the dit is
// 1200/w ms, the dah three dits, one dit between the elements of a
// character; three gap units after every character and four more for each
// space. The gap unit is one dit, or 1200/f ms when a Farnsworth speed f
// below w is set, so characters keep their speed and the spaces stretch.
// Every wait is a one-shot wait on the keyer's clock (the steady clock
// unless another is given), cut short by Stop (the abort of the text being
// keyed) or Close; nothing polls between elements.
//
// Thread rules: Send, Stop, SetSpeed and ApplyConfig may be called from any
// thread and never wait for the keying; Close waits until the keyer's task
// has ended. The busy callback runs on the keyer's task.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "platform/serial/line_control.h"
#include "audio/cw/winkeyer/config.h"
#include "audio/cw/winkeyer/keyer_clock.h"

namespace karvex::winkeyer {

using lineCtl = platform::LineControl;

// openLineCtl opens a port for line control: the name trimmed, a bare name
// (no "/") looked for under /dev, a path used as it is. Errors: "no serial
// port" for a blank name, "open <name>: <cause>".
Result<std::unique_ptr<lineCtl>> openLineCtl(const std::string& name);

// MorsePattern gives the dits and dahs of a character ("." and "-"): the
// letters, the digits and 14 marks; empty for any other character.
std::string_view MorsePattern(char c);

struct Timing {
  std::chrono::nanoseconds dit;
  std::chrono::nanoseconds gap;  // the unit of the spaces after characters and words
};

// TimingFor is the timing of one character at a speed and a Farnsworth
// speed (0: off), the speed bounded to 5..99.
Timing TimingFor(std::int64_t wpm, std::int64_t farnsworth);

class serialKeyer {
 public:
  // Texts waiting behind the one being keyed; one more is dropped.
  static constexpr std::size_t kQueueSize = 256;

  using BusyFn = std::function<void(bool busy)>;

  // newSerialKeyer takes over the line control, drives both lines to rest
  // and starts the keyer's task, which keys in the time of `clock` (null:
  // the steady clock).
  static std::shared_ptr<serialKeyer> newSerialKeyer(std::unique_ptr<lineCtl> line, BusyFn onBusy,
                                                     const Config& config,
                                                     std::shared_ptr<KeyerClock> clock = nullptr);
  ~serialKeyer();
  serialKeyer(const serialKeyer&) = delete;
  serialKeyer& operator=(const serialKeyer&) = delete;

  // Send queues a text without waiting; false when the queue was full and
  // the text was dropped.
  bool Send(std::string text);
  // Stop ends the text being keyed (or waiting out its lead-in), drops every
  // queued text and keys off at once; push-to-talk falls after the tail.
  void Stop();
  // SetSpeed applies from the next character.
  void SetSpeed(std::int64_t wpm);
  // ApplyConfig takes the key line, inversion, push-to-talk, lead-in, tail,
  // speed and Farnsworth speed at once and drives both lines to rest.
  void ApplyConfig(const Config& config);
  // Close ends the task, waits for it and closes the line control. Later
  // calls do nothing.
  void Close();

 private:
  serialKeyer(std::unique_ptr<lineCtl> line, BusyFn onBusy, const Config& config,
              std::shared_ptr<KeyerClock> clock);

  void run();
  // keyText keys one text; `abort` is the abort generation taken with it.
  void keyText(const std::string& text, std::uint64_t abort);
  Timing dits();
  // wait: true when the length passed, false when cut by Close or an abort.
  bool wait(std::chrono::nanoseconds length, std::uint64_t abort);
  bool mark(std::chrono::nanoseconds length, std::uint64_t abort);
  bool interrupted(std::uint64_t abort);
  void storeLines(const Config& config);
  void setKey(bool on);
  void setPTT(bool on);
  void idle();
  void setLine(bool dtr, bool on);
  void logTransmission(const std::string& text);

  std::unique_ptr<lineCtl> line_;
  std::shared_ptr<KeyerClock> clock_;
  std::atomic<bool> keyDTR_{true};
  std::atomic<bool> invert_{false};
  std::atomic<bool> usePTT_{false};
  std::atomic<std::int32_t> leadMs_{0};
  std::atomic<std::int32_t> tailMs_{0};
  BusyFn onBusy_;

  // mu_ guards the speeds, the abort generation, the queue and the stop
  // flag; it is never held while waiting or switching a line.
  std::mutex mu_;
  std::condition_variable cv_;
  std::int64_t wpm_ = 0;
  std::int64_t farns_ = 0;
  std::uint64_t abort_ = 0;  // raised (incremented) by every Stop
  std::deque<std::string> in_;
  bool stop_ = false;

  std::once_flag closed_;
  std::thread task_;  // last: started once everything above is set
};

}  // namespace karvex::winkeyer
