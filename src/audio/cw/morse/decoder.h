// The CW decoder: received Morse code in 16-bit mono audio turned into text.
//
// It finds the tone by itself with a bank of Goertzel filters from 400 to
// 1000 Hz (30 Hz apart), or listens at a pitch it is given. Every 5 ms (one
// hop) each filter's level is smoothed over a part of a dit and compared
// with the noise of the whole bank: a tone is taken only when it keys, on
// well above the noise part of the time and down in it the rest, so neither
// noise nor a steady carrier is ever locked. The lock follows a tone that
// drifts to a neighbouring filter. The key is decided from the locked
// level between a mark level and a space level learnt from the marks and
// spaces themselves; the keying half (timing.h) measures the elements and
// emits characters. Everything runs inside Process, on the caller's
// thread, and so do both callbacks.
//
// SetTarget is the one call another thread may make while Process runs.
// Every buffer is made at construction: a hop allocates nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/cw/morse/timing.h"

namespace karvex::cwdecode {

// Status: what the decoder reports every 100 ms.
struct Status {
  int WPM = 0;         // "wpm": 1200 / dit estimate; 0 while no tone is locked and no pitch is given
  int Pitch = 0;       // "pitch": Hz of the tone being decoded; 0 while searching
  double Level = 0;    // "level": input level 0 to 1 of the last analysis window
  bool Active = false; // "active": the undebounced key decision of the last hop
};
void to_json(nlohmann::json& j, const Status& s);

class Decoder {
 public:
  using TextFn = std::function<void(const std::string&)>;
  using StatusFn = std::function<void(const Status&)>;

  // A rate of 0 or less means 16000 Hz. Either callback may be empty.
  Decoder(int sampleRate, TextFn onText, StatusFn onStatus);
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // SetTarget: listen at this pitch from the next hop on; 0 or less
  // returns to searching for the tone. Any thread.
  void SetTarget(int hz);
  // Process feeds samples; every `hop` samples, once the window is full,
  // one hop of analysis runs and may call the callbacks.
  void Process(std::span<const std::int16_t> samples);
  // Reset returns to the start state; the given pitch and the callbacks
  // stay, and the envelope and bank noise are seeded afresh.
  void Reset();
  // The status as the next report would give it; on the Process thread.
  cwdecode::Status Status() const;

 private:
  void hopStep();
  double goertzelPower(double coeff) const;
  void bankPass();
  double smoothed(const std::vector<double>& raw, int at) const;
  void updateNoise();
  void updateKeyingScores();
  bool search();
  void track();
  void lockOn(int idx);
  void replayHistory(int idx);
  void seedEnvelope(double spaceDB, double markDB);
  void decideKey(double levelDB);
  void watchTone();
  void emitStatus(int target);
  cwdecode::Status report(int target) const;

  // configuration
  int fs_;
  int hop_;
  int win_;
  double hopMs_;
  std::vector<double> window_;
  int statusEvery_;

  // sample ring
  std::vector<double> ring_;
  int rpos_ = 0;
  int filled_ = 0;
  int acc_ = 0;

  // analysis: per bank frequency, the raw powers of the last hops (a ring
  // of kRawHops), the smoothed level history in dB (a ring of kHistoryHops)
  // and how often it stood above and below the noise.
  std::vector<double> ws_;
  std::vector<double> freqs_;
  std::vector<double> coeffs_;
  std::vector<double> raw_;      // [bin * kRawHops + hop]
  std::vector<double> history_;  // [bin * kHistoryHops + hop]
  std::vector<double> historySum_;  // of each bin's history
  std::vector<double> above_;
  std::vector<double> below_;
  std::vector<double> nbuf_;
  int rawAt_ = 0;
  int historyAt_ = 0;
  int historyFilled_ = 0;
  double noisePower_ = 0;
  bool haveNoise_ = false;

  // given pitch
  std::atomic<std::int32_t> targetHz_{0};
  double targetFor_ = 0;
  double targetCoeff_ = 0;
  std::vector<double> targetRaw_;

  // tone tracking
  int lockIdx_ = -1;
  int neighbourHops_ = 0;
  int neighbourIdx_ = -1;
  int quietHops_ = 0;

  // envelope
  double spaceDB_ = 0;
  double markDB_ = 0;
  bool envSeeded_ = false;
  int markHops_ = 0;

  // keying and timing
  bool rawKey_ = false;
  Timing timing_;

  // output
  double lastPitch_ = 0;
  double lastRMS_ = 0;
  int sinceStatus_ = 0;
  StatusFn onStatus_;
};

// New builds a decoder (shared: the run that feeds it and the task that
// follows the radio's pitch both hold it).
std::shared_ptr<Decoder> New(int sampleRate, Decoder::TextFn onText, Decoder::StatusFn onStatus);

}  // namespace karvex::cwdecode
