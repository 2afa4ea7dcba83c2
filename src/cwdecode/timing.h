// The keying half of the CW decoder: it takes one key decision per hop (tone
// heard or not), debounces it, measures marks and spaces, keeps the running
// dit, dah and letter-gap estimates, and turns each finished character into
// text. The tone analysis in front of it (decoder.h) decides the key; this
// part never sees audio, which lets its rules be driven hop by hop.
//
// Times are in milliseconds, lengths in hops. Not thread-safe: it belongs to
// the decoder's thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace karvex::cwdecode {

class Timing {
 public:
  using TextFn = std::function<void(const std::string&)>;

  // `biasMs` is taken off every measured mark and added to every measured
  // space: the analysis window stretches a tone by about that much.
  Timing(double hopMs, double biasMs, TextFn onText);

  // Hop takes the undebounced key decision of one hop.
  void Hop(bool rawKey);
  // LockReset starts afresh on a newly locked tone: the character and word
  // in progress are dropped, the speed estimates stay.
  void LockReset();
  // FlushPending emits the character in progress and a word space after
  // it, as when the tone is lost or moves.
  void FlushPending();
  // Reset returns to the start state, speed estimates included.
  void Reset();

  double MuDit() const { return muDit_; }
  bool Key() const { return key_; }

 private:
  int glitchHops() const;
  void endMark(int hops);
  void endSpace(int hops);
  void spaceProgress();
  void flushChar();
  void emit(const std::string& text);

  double hopMs_;
  double biasMs_;
  TextFn onText_;

  bool key_ = false;
  int stableHops_ = 0;
  int pendHops_ = 0;

  double muLetterGap_ = 0;
  double muDit_ = 60;
  double muDah_ = 180;
  int marksSeen_ = 0;
  std::vector<double> elemMs_;
  std::string pattern_;

  bool charEmitted_ = true;
  bool wordEmitted_ = true;
  bool textSince_ = false;
};

}  // namespace karvex::cwdecode
