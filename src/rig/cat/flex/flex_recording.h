// A test FlexRadio: a driver that is always connected, talks to no radio,
// records each console call with its arguments as they reached it
// ("SetRFPower 150", "SetRXAntenna \"ANT1\""), answers with the error it was
// told to give or success, and can hold the poll thread in its read.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "rig/cat/backend.h"
#include "rig/cat/flex_console.h"

namespace karvex::cat::testing {

// Stands in for the radio driver in tests of code that drives the Flex console. A console setter
// turns its name and arguments into one line of text and hands it to note, which stores the line
// and picks the answer, while the test steers and inspects the object from its own thread.
// ReadState returns a fixed connected state and can be parked between Hold and Release, so a test
// can act while a poll is under way. One mutex guards the recorded calls, the chosen failure, the
// state and the hold flags.
class RecordingFlex final : public Backend, public Interruptible, public FlexController {
 public:
  std::vector<std::string> Calls() const {
    // The list is copied under the lock, so the caller can walk it while other threads go on
    // recording.
    std::lock_guard lock(mu_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard lock(mu_);
    // Only the recorded lines go; a failure set by FailWith and a state set by SetState stay in
    // force.
    calls_.clear();
  }
  // FailWith makes every later console call fail with `text`.
  void FailWith(std::string text) {
    // The failure also covers SetPTT, as that goes through note. Connect, SetFrequency, SetMode
    // and ReadState do not consult it and keep succeeding.
    std::lock_guard lock(mu_);
    failure_ = std::move(text);
  }
  void SetState(FlexTXState s) {
    // FlexState returns exactly this value until the next SetState. The recorded setters do not
    // touch it, so SetRFPower(50) leaves the reported power as it was.
    std::lock_guard lock(mu_);
    state_ = std::move(s);
  }
  // Hold makes the next reads of the state wait until Release; Held tells
  // that the poll thread is waiting there.
  void Hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    // The flag changes under the mutex that the waiting read uses, so the read cannot check the
    // old value and then miss the wake-up.
    hold_ = false;
    cv_.notify_all();
  }
  bool Held() const {
    // After Release this can still be true for a moment, until the woken read has the mutex again
    // and clears the flag.
    std::lock_guard lock(mu_);
    return held_;
  }

  Status Connect() override { return {}; }
  void Disconnect() override {}
  // A stop of rig control ends a held read.
  void Interrupt() override { Release(); }
  std::string Name() const override { return "flex"; }
  Result<RigState> ReadState() override {
    // A unique_lock is needed because the wait gives the mutex up while it sleeps; Release, Held
    // and the setters can run meanwhile.
    std::unique_lock lock(mu_);
    // The mutex is kept from here until the wait gives it up, so a test that sees Held return true
    // knows the read is already waiting. Without a hold this stores false.
    held_ = hold_;
    // The condition is tested before sleeping and after each wake-up: with no hold the read passes
    // straight through, and a stray wake-up does not end it.
    cv_.wait(lock, [&] { return !hold_; });
    held_ = false;
    RigState st;
    st.Connected = true;
    // The frequency is the same on each read, as SetFrequency stores nothing.
    st.FreqHz = 14'074'000;
    return st;
  }
  // Frequency and mode changes succeed without being recorded, so they do not show up in Calls.
  Status SetFrequency(std::int64_t) override { return {}; }
  Status SetMode(const std::string&) override { return {}; }
  // The std::string is needed for the joining: a literal and the result of the ?: are both plain
  // char pointers, which + cannot add.
  Status SetPTT(bool v) override { return note(std::string("SetPTT ") + (v ? "true" : "false")); }

  FlexTXState FlexState() override {
    std::lock_guard lock(mu_);
    return state_;
  }
  Status ATUBypass() override { return note("ATUBypass"); }
  Status ATUStart() override { return note("ATUStart"); }
  // Numbers are recorded without clamping, so a test sees just what the caller passed:
  // BackspaceCW(-5) gives "BackspaceCW -5".
  Status BackspaceCW(int v) override { return note("BackspaceCW " + std::to_string(v)); }
  // Text arguments are quoted so that the recorded line shows where they begin and end.
  Status SendCW(const std::string& v) override { return note("SendCW " + Quote(v)); }
  Status SetAGCMode(const std::string& v) override { return note("SetAGCMode " + Quote(v)); }
  Status SetAGCThreshold(int v) override { return note("SetAGCThreshold " + std::to_string(v)); }
  Status SetANF(bool v) override { return note(std::string("SetANF ") + (v ? "true" : "false")); }
  Status SetANFLevel(int v) override { return note("SetANFLevel " + std::to_string(v)); }
  Status SetANFT(bool v) override { return note(std::string("SetANFT ") + (v ? "true" : "false")); }
  Status SetAPF(bool v) override { return note(std::string("SetAPF ") + (v ? "true" : "false")); }
  Status SetAPFLevel(int v) override { return note("SetAPFLevel " + std::to_string(v)); }
  Status SetATUMemories(bool v) override { return note(std::string("SetATUMemories ") + (v ? "true" : "false")); }
  Status SetActiveSlice(int v) override { return note("SetActiveSlice " + std::to_string(v)); }
  Status SetAmpOperate(bool v) override { return note(std::string("SetAmpOperate ") + (v ? "true" : "false")); }
  Status SetAudioLevel(int v) override { return note("SetAudioLevel " + std::to_string(v)); }
  Status SetCWBreakInDelay(int v) override { return note("SetCWBreakInDelay " + std::to_string(v)); }
  Status SetCWFilter(int v) override { return note("SetCWFilter " + std::to_string(v)); }
  Status SetCWPitch(int v) override { return note("SetCWPitch " + std::to_string(v)); }
  Status SetCWSidetone(bool v) override { return note(std::string("SetCWSidetone ") + (v ? "true" : "false")); }
  Status SetCWSpeed(int v) override { return note("SetCWSpeed " + std::to_string(v)); }
  Status SetDAX(int v) override { return note("SetDAX " + std::to_string(v)); }
  // Both edges are written in the order given and are not swapped or checked: SetFilter(200, -100)
  // gives "SetFilter 200 -100".
  Status SetFilter(int a, int b) override {
    return note("SetFilter " + std::to_string(a) + " " + std::to_string(b));
  }
  Status SetLMSANF(bool v) override { return note(std::string("SetLMSANF ") + (v ? "true" : "false")); }
  Status SetLMSANFLevel(int v) override { return note("SetLMSANFLevel " + std::to_string(v)); }
  Status SetLMSNR(bool v) override { return note(std::string("SetLMSNR ") + (v ? "true" : "false")); }
  Status SetLMSNRLevel(int v) override { return note("SetLMSNRLevel " + std::to_string(v)); }
  Status SetMic(int v) override { return note("SetMic " + std::to_string(v)); }
  Status SetMicProfile(const std::string& v) override { return note("SetMicProfile " + Quote(v)); }
  Status SetMon(bool v) override { return note(std::string("SetMon ") + (v ? "true" : "false")); }
  Status SetMonLevel(int v) override { return note("SetMonLevel " + std::to_string(v)); }
  Status SetMute(bool v) override { return note(std::string("SetMute ") + (v ? "true" : "false")); }
  Status SetNB(bool v) override { return note(std::string("SetNB ") + (v ? "true" : "false")); }
  Status SetNBLevel(int v) override { return note("SetNBLevel " + std::to_string(v)); }
  Status SetNR(bool v) override { return note(std::string("SetNR ") + (v ? "true" : "false")); }
  Status SetNRF(bool v) override { return note(std::string("SetNRF ") + (v ? "true" : "false")); }
  Status SetNRFLevel(int v) override { return note("SetNRFLevel " + std::to_string(v)); }
  Status SetNRLevel(int v) override { return note("SetNRLevel " + std::to_string(v)); }
  Status SetProcessor(bool v) override { return note(std::string("SetProcessor ") + (v ? "true" : "false")); }
  Status SetProcessorLevel(int v) override { return note("SetProcessorLevel " + std::to_string(v)); }
  Status SetRFPower(int v) override { return note("SetRFPower " + std::to_string(v)); }
  Status SetRIT(bool v) override { return note(std::string("SetRIT ") + (v ? "true" : "false")); }
  Status SetRITFreq(int v) override { return note("SetRITFreq " + std::to_string(v)); }
  Status SetRNN(bool v) override { return note(std::string("SetRNN ") + (v ? "true" : "false")); }
  Status SetRXAntenna(const std::string& v) override { return note("SetRXAntenna " + Quote(v)); }
  Status SetSidetoneLevel(int v) override { return note("SetSidetoneLevel " + std::to_string(v)); }
  Status SetSpeexNR(bool v) override { return note(std::string("SetSpeexNR ") + (v ? "true" : "false")); }
  Status SetSpeexNRLevel(int v) override { return note("SetSpeexNRLevel " + std::to_string(v)); }
  Status SetSplit(bool v) override { return note(std::string("SetSplit ") + (v ? "true" : "false")); }
  Status SetTXAntenna(const std::string& v) override { return note("SetTXAntenna " + Quote(v)); }
  Status SetTXDAX(bool v) override { return note(std::string("SetTXDAX ") + (v ? "true" : "false")); }
  Status SetTXFilter(int a, int b) override {
    return note("SetTXFilter " + std::to_string(a) + " " + std::to_string(b));
  }
  Status SetTXInhibit(bool v) override { return note(std::string("SetTXInhibit ") + (v ? "true" : "false")); }
  Status SetTXSlice(int v) override { return note("SetTXSlice " + std::to_string(v)); }
  Status SetTune(bool v) override { return note(std::string("SetTune ") + (v ? "true" : "false")); }
  Status SetTunePower(int v) override { return note("SetTunePower " + std::to_string(v)); }
  Status SetVOX(bool v) override { return note(std::string("SetVOX ") + (v ? "true" : "false")); }
  Status SetVOXDelay(int v) override { return note("SetVOXDelay " + std::to_string(v)); }
  Status SetVOXLevel(int v) override { return note("SetVOXLevel " + std::to_string(v)); }
  Status SetWNB(bool v) override { return note(std::string("SetWNB ") + (v ? "true" : "false")); }
  Status SetWNBLevel(int v) override { return note("SetWNBLevel " + std::to_string(v)); }
  Status SetXIT(bool v) override { return note(std::string("SetXIT ") + (v ? "true" : "false")); }
  Status SetXITFreq(int v) override { return note("SetXITFreq " + std::to_string(v)); }
  Status StopCW() override { return note("StopCW"); }

 private:
  // Records one call and answers it under a single lock, so calls from several threads land whole,
  // in the order they took the mutex.
  Status note(std::string call) {
    std::lock_guard lock(mu_);
    // Recording comes before the failure check, so a call that is answered with an error still
    // appears in Calls.
    calls_.push_back(std::move(call));
    // The text is read and not moved out, because the same failure has to answer the later calls
    // too.
    if (failure_) return Fail(*failure_);
    return {};
  }

  // Mutable because the const readers Calls and Held have to lock it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  // True while a read is parked in ReadState; hold_ is the request, this is the sign that it took
  // effect.
  bool held_ = false;
  std::vector<std::string> calls_;
  // An optional rather than a plain string, so that FailWith("") still makes calls fail.
  std::optional<std::string> failure_;
  FlexTXState state_;
};

}  // namespace karvex::cat::testing
