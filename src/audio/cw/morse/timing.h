// The keying half of the CW decoder: it takes one key decision per hop (tone
// heard or not), debounces it, measures marks and spaces, and turns each
// finished character into text. The tone analysis in front of it
// (decoder.h) decides the key; this part never sees audio, which lets its
// rules be driven hop by hop.
//
// Speed is learnt from whole elements only: after a lock (or a long pause)
// the first marks and the gaps between them are held back until their
// lengths tell a dit from a dah, then decoded with the estimates they gave.
// Marks and the gaps inside characters are measured with the same key
// decision, so a bias that stretches every mark and shortens every gap
// cancels out of the dit (the mean of a dit mark and an inner gap). The gap
// that ends a word is told from the usual gap between characters, whatever
// that is: Farnsworth spacing stretches both alike.
//
// Times are in milliseconds, lengths in hops. Not thread-safe: it belongs to
// the decoder's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace karvex::cwdecode {

class Timing {
 public:
  using TextFn = std::function<void(const std::string&)>;

  Timing(double hopMs, TextFn onText);

  // Hop takes the undebounced key decision of one hop.
  void Hop(bool rawKey);
  // LockReset starts afresh on a newly locked tone: the character and word
  // in progress are dropped and the speed is learnt again from the next
  // whole marks (the estimates so far stand in until then).
  void LockReset();
  // FlushPending emits what is held back or in progress and a word space
  // after it, as when the tone is lost.
  void FlushPending();
  // Reset returns to the start state, speed estimates included.
  void Reset();

  // The dit estimate in ms (start 60).
  double MuDit() const;
  bool Key() const { return key_; }

 private:
  struct Element {
    double markMs;
    double gapMs;  // the gap after it; 0 while it runs
  };

  int glitchHops() const;
  void endMark(double ms);
  void endGap(double ms);
  void gapProgress();
  void seed();
  void classifyMark(double ms);
  void classifyInnerGap(double ms);
  void noteLetterGap(double ms);
  double charEndMs() const;
  double wordGapMs() const;
  void flushChar();
  void wordSpace();
  void emit(const std::string& text);

  double hopMs_;
  TextFn onText_;

  // debounced key
  bool key_ = false;
  int stableHops_ = 0;
  int pendHops_ = 0;

  // estimates, as measured (marks long and gaps short by the same bias)
  double dotMs_ = 60;
  double dashMs_ = 180;
  double innerGapMs_ = 60;
  std::vector<double> letterGaps_;  // the last gaps that ended characters
  std::size_t letterGapNext_ = 0;

  // learning the speed: whole elements held back until they tell it
  bool seeded_ = false;
  std::vector<Element> held_;

  // the character in progress
  std::string pattern_;
  bool charOpen_ = false;
  bool wordOpen_ = false;
  bool textSince_ = false;
  mutable std::vector<double> sortBuf_;  // work room for the medians
};

}  // namespace karvex::cwdecode
