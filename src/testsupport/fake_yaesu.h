// A Yaesu radio on a pseudo-terminal, built on FakeRadio: it keeps the
// values its text CAT commands set and read ("PC050;" sets what "PC;"
// answers), rejects what it doesn't know with "?;" as the radio does, takes
// KY text into a keyer, and logs when each frame arrived.
//
// It starts as an FTDX10 (ID 0761) on VFO A at 14.074 MHz USB, receiving,
// with ST for split and VS for the VFO (FR and FT unknown). Exact answers
// set on radio() take precedence over the model (a scripted "KY;" reply, a
// stray frame, a delay).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/fake_radio.h"

namespace karvex::testing {

class FakeYaesu {
 public:
  using Clock = std::chrono::steady_clock;

  FakeYaesu();
  ~FakeYaesu();
  FakeYaesu(const FakeYaesu&) = delete;
  FakeYaesu& operator=(const FakeYaesu&) = delete;

  FakeRadio& radio() { return radio_; }
  const std::string& Path() const { return radio_.Path(); }

  // Set makes the radio know a command and hold a value for it:
  // Set("FA", "014074000") answers "FA;" with "FA014074000;".
  void Set(const std::string& prefix, const std::string& value);
  std::string Get(const std::string& prefix) const;
  // Forget makes the radio answer "?;" to the command, as one that lacks it.
  void Forget(const std::string& prefix);
  // Mute makes the radio ignore the command altogether.
  void Mute(const std::string& prefix);
  // RejectKeyerText makes the radio answer "?;" to KY text.
  void RejectKeyerText(bool reject);

  // The text of every KY command keyed so far ("KY CQ DE K;" gives "CQ DE K").
  std::vector<std::string> Keyed() const;
  // Every frame received with the time it arrived.
  std::vector<std::pair<Clock::time_point, std::string>> Log() const;
  // The frames that set something (those longer than their command).
  std::vector<std::string> Sets() const;
  void ClearLog();

 private:
  std::optional<std::string> answer(const std::string& frame);

  mutable std::mutex mu_;
  std::map<std::string, std::string> values_;  // command letters (+ digit) -> value
  std::set<std::string> muted_;
  bool rejectKeyerText_ = false;
  std::vector<std::string> keyed_;
  std::vector<std::pair<Clock::time_point, std::string>> log_;
  std::vector<std::string> sets_;
  FakeRadio radio_;  // last: its thread calls answer() until it is gone
};

}  // namespace karvex::testing
