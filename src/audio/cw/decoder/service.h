// The CW decoder on the radio's receive audio, as one service of the
// program: one run at a time of a decoder fed by the capture of the
// "From radio" device, listening at the operator's pitch or else at a
// FlexRadio's CW pitch (followed every second), else searching by itself.
// Decoded characters go to the page as "cw:text", the decoder's status every
// 100 ms of audio as "cw:status", and a failed capture as "cw:error".
//
// Thread rules: every operation may be called from any thread. A run has two
// tasks: the capture task, which alone feeds the decoder (so "cw:text" and
// "cw:status" come from it, in order), and the pitch follow, which only
// sets the decoder's pitch. The destructor ends the runs and waits for
// their tasks; a stop never waits longer than a capture poll.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/engine/engine.h"
#include "base/error.h"
#include "core/bridge/bridge.h"
#include "rig/cat/flex_console.h"
#include "audio/cw/morse/decoder.h"
#include "core/settings/store.h"

namespace karvex::cw {

class Service {
 public:
  struct Deps {
    // The settings store once start-up made it; null before (or without one).
    std::function<std::shared_ptr<settings::Store>()> settings;
    // Sends a page event; nothing while there is no page.
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
    // The process log; empty: nothing is logged.
    std::function<void(const std::string& line)> log;
    // The active radio's FlexRadio console, read without the command queue:
    // (state, true) when the active radio is a FlexRadio. Empty: no rig
    // control.
    std::function<std::pair<cat::FlexTXState, bool>()> flexState;
    // The audio engine the capture runs on; null: the system's.
    std::shared_ptr<audio::Engine> engine;
  };

  explicit Service(Deps deps);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // ---- Page operations ----
  // StartCWDecoder starts a run on the "From radio" device; success at
  // once, changing nothing, while one runs.
  Status StartCWDecoder();
  // StopCWDecoder ends the run; nothing is emitted. Nothing when none runs.
  void StopCWDecoder();
  bool CWDecoderRunning();
  // SetCWDecoderPitch stores the operator's pitch (negative: 0, automatic)
  // and hands the pitch to listen at to a running decoder at once.
  void SetCWDecoderPitch(std::int64_t hz);
  int GetCWDecoderPitch();

  // cwTargetPitch: the operator's pitch, else a FlexRadio's CW pitch while
  // it is in a CW mode, else 0 (search).
  int cwTargetPitch();

  void RegisterOperations(bridge::OperationTable& table);

 private:
  struct Run {
    audio::SignalPtr stop = audio::NewSignal();
    audio::SignalPtr done = audio::NewSignal();  // the capture task has ended
    std::shared_ptr<cwdecode::Decoder> decoder;
    std::string device;
    std::jthread capture, follow;
  };

  void captureTask(Run& run);
  void cwFollowPitch(Run& run);
  std::vector<std::shared_ptr<Run>> takeFinishedRuns();
  std::string fromRadioDevice();
  void emit(const std::string& name, const nlohmann::json& payload);
  void log(const std::string& line);

  Deps deps_;
  std::mutex cwMu_;
  audio::SignalPtr cwStop_;                         // present while a run is on
  std::shared_ptr<cwdecode::Decoder> cwDecoder_;    // that run's decoder
  std::atomic<int> cwPitchHz_{0};
  // Every run whose tasks may still be alive, so they are waited for.
  std::mutex runsMu_;
  std::vector<std::shared_ptr<Run>> runs_;
};

}  // namespace karvex::cw
