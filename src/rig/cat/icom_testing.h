// A test Icom console that talks to no radio: it records each operation
// with its arguments as the page passed them ("SetAFGain 150") and answers
// with the error it was told to give, or success.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "rig/cat/icom_console.h"

namespace karvex::cat::testing {

// Setters and actions all go through note(), which records the call and picks the result. They
// leave state_ and sweep_ alone, so after SetAFGain(150) IcomState() still returns what SetState()
// last stored. One mutex guards every field, so a test may inspect the calls while another thread
// works the console.
class RecordingIcom : public IcomController {
 public:
  // Returns a copy taken under the lock, in the order the calls arrived. Later operations do not
  // change a list the test already holds.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // FailWith makes every later operation fail with `text`.
  void FailWith(std::string text) {
    std::lock_guard lock(mu_);
    failure_ = std::move(text);
  }
  // Replaces the whole state: fields the test leaves at their defaults do not keep values from an
  // earlier SetState().
  void SetState(IcomTXState s) {
    std::lock_guard lock(mu_);
    state_ = std::move(s);
  }
  void SetSweep(ScopeSweep s) {
    std::lock_guard lock(mu_);
    sweep_ = std::move(s);
  }

  // Reading the state or the sweep is not recorded and is not affected by FailWith(), so polling
  // adds nothing to Calls().
  IcomTXState IcomState() override {
    std::lock_guard lock(mu_);
    return state_;
  }
  ScopeSweep ScopeData() override {
    std::lock_guard lock(mu_);
    return sweep_;
  }
  Status RefreshIcom() override { return note("RefreshIcom"); }
  // Text arguments pass through Quote() while numbers and flags are written bare, so a test must
  // expect the quoted form here.
  Status SendCW(const std::string& text) override { return note("SendCW " + Quote(text)); }
  Status SetAFGain(int v) override { return note("SetAFGain " + std::to_string(v)); }
  Status SetAGC(const std::string& text) override { return note("SetAGC " + Quote(text)); }
  // Flags are spelled out because std::to_string(true) would give "1"; SetANF(true) is recorded as
  // "SetANF true". The std::string around the name is needed, as two character pointers cannot be
  // added.
  Status SetANF(bool v) override { return note(std::string("SetANF ") + (v ? "true" : "false")); }
  Status SetAPF(bool v) override { return note(std::string("SetAPF ") + (v ? "true" : "false")); }
  Status SetAntenna(int v) override { return note("SetAntenna " + std::to_string(v)); }
  Status SetAntiVOX(int v) override { return note("SetAntiVOX " + std::to_string(v)); }
  Status SetAtt(int v) override { return note("SetAtt " + std::to_string(v)); }
  Status SetBreakIn(int v) override { return note("SetBreakIn " + std::to_string(v)); }
  Status SetComp(bool v) override { return note(std::string("SetComp ") + (v ? "true" : "false")); }
  Status SetCompLevel(int v) override { return note("SetCompLevel " + std::to_string(v)); }
  Status SetIcomFilter(int v) override { return note("SetIcomFilter " + std::to_string(v)); }
  Status SetIcomSplit(bool v) override { return note(std::string("SetIcomSplit ") + (v ? "true" : "false")); }
  Status SetKeySpeed(int v) override { return note("SetKeySpeed " + std::to_string(v)); }
  Status SetManualNotch(bool v) override { return note(std::string("SetManualNotch ") + (v ? "true" : "false")); }
  Status SetMicGain(int v) override { return note("SetMicGain " + std::to_string(v)); }
  Status SetMonLevel(int v) override { return note("SetMonLevel " + std::to_string(v)); }
  Status SetMonitor(bool v) override { return note(std::string("SetMonitor ") + (v ? "true" : "false")); }
  Status SetNB(bool v) override { return note(std::string("SetNB ") + (v ? "true" : "false")); }
  Status SetNBLevel(int v) override { return note("SetNBLevel " + std::to_string(v)); }
  Status SetNR(bool v) override { return note(std::string("SetNR ") + (v ? "true" : "false")); }
  Status SetNRLevel(int v) override { return note("SetNRLevel " + std::to_string(v)); }
  Status SetNotchPos(int v) override { return note("SetNotchPos " + std::to_string(v)); }
  Status SetPBTInner(int v) override { return note("SetPBTInner " + std::to_string(v)); }
  Status SetPBTOuter(int v) override { return note("SetPBTOuter " + std::to_string(v)); }
  Status SetPower(bool v) override { return note(std::string("SetPower ") + (v ? "true" : "false")); }
  Status SetPreamp(int v) override { return note("SetPreamp " + std::to_string(v)); }
  Status SetRFGain(int v) override { return note("SetRFGain " + std::to_string(v)); }
  Status SetRFPower(int v) override { return note("SetRFPower " + std::to_string(v)); }
  // Values are recorded without range checks and keep their sign: SetRIT(-50) becomes "SetRIT
  // -50".
  Status SetRIT(int v) override { return note("SetRIT " + std::to_string(v)); }
  Status SetRITOn(bool v) override { return note(std::string("SetRITOn ") + (v ? "true" : "false")); }
  Status SetScope(bool v) override { return note(std::string("SetScope ") + (v ? "true" : "false")); }
  // Both edges go into one entry, low first, separated by a space: (14000000, 14350000) gives
  // "SetScopeEdges 14000000 14350000". Their order is not checked.
  Status SetScopeEdges(std::int64_t low, std::int64_t high) override {
    return note("SetScopeEdges " + std::to_string(low) + " " + std::to_string(high));
  }
  Status SetScopeMode(bool v) override { return note(std::string("SetScopeMode ") + (v ? "true" : "false")); }
  Status SetSquelch(int v) override { return note("SetSquelch " + std::to_string(v)); }
  Status SetVOX(bool v) override { return note(std::string("SetVOX ") + (v ? "true" : "false")); }
  Status SetVOXGain(int v) override { return note("SetVOXGain " + std::to_string(v)); }
  Status SetXITOn(bool v) override { return note(std::string("SetXITOn ") + (v ? "true" : "false")); }
  Status StopCW() override { return note("StopCW"); }
  Status TuneATU() override { return note("TuneATU"); }

 private:
  // Recording and choosing the result happen under one lock, so a FailWith() from another thread
  // applies either wholly before or wholly after a call.
  Status note(std::string call) {
    std::lock_guard lock(mu_);
    // The call is stored before the failure check, so an operation that is told to fail still
    // appears in Calls().
    calls_.push_back(std::move(call));
    if (failure_) return Fail(*failure_);
    return {};
  }

  // Mutable so that the const Calls() can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  // Empty means success. Being optional, it tells "no failure" from a failure with empty text, and
  // once set it stays set for the life of the object.
  std::optional<std::string> failure_;
  IcomTXState state_;
  ScopeSweep sweep_;
};

}  // namespace karvex::cat::testing
