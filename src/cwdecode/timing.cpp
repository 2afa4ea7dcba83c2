/*
 * Turns one key decision per hop into Morse text by measuring how long the key stays down and up.
 * Hop debounces the decision and passes the length of each finished run to endMark, which collects
 * elements, or to endSpace, which tunes the speed estimates. While the key is up, spaceProgress
 * compares the growing space with those estimates, so a character comes out without waiting for
 * the next mark. Classifying its elements in flushChar moves the estimates again.
 */
#include "cwdecode/timing.h"

#include <algorithm>
#include <cmath>

#include "cwdecode/morse.h"

namespace karvex::cwdecode {

namespace {

// A character has at most this many elements; a ninth means the list is
// not a character (noise keyed the tone on and off) and it starts again.
constexpr std::size_t kMaxElements = 8;

}  // namespace

Timing::Timing(double hopMs, double biasMs, TextFn onText)
    : hopMs_(hopMs), biasMs_(biasMs), onText_(std::move(onText)) {
  elemMs_.reserve(kMaxElements + 1);
  pattern_.reserve(kMaxElements);
}

void Timing::emit(const std::string& text) {
  if (onText_) onText_(text);
}

// With a 60 ms dit and 5 ms hops, 3.6 rounds to 4 and is clamped to 3.
int Timing::glitchHops() const {
  long g = std::lround(0.3 * muDit_ / hopMs_);
  return static_cast<int>(std::clamp(g, 1L, 3L));
}

void Timing::Hop(bool rawKey) {
  if (rawKey == key_) {
    // Hops of an absorbed glitch count towards the run they interrupted, so a drop-out does not
    // shorten a mark.
    stableHops_ += pendHops_ + 1;
    pendHops_ = 0;
  } else if (++pendHops_ > glitchHops()) {
    const int ended = stableHops_;
    const bool wasMark = key_;
    key_ = rawKey;
    // The hops that proved the change already belong to the new run.
    stableHops_ = pendHops_;
    pendHops_ = 0;
    if (wasMark) {
      endMark(ended);
    } else {
      endSpace(ended);
    }
    if (key_) {
      charEmitted_ = false;
      wordEmitted_ = false;
    }
  }
  if (!key_) spaceProgress();
}

void Timing::endMark(int hops) {
  const double ms = hops * hopMs_ - biasMs_;
  if (ms < 10) return;  // a click, not an element
  elemMs_.push_back(ms);
  // A first mark shorter than the estimate must be a dit at a faster speed; a longer one could be
  // either kind, so it changes nothing here.
  if (marksSeen_ == 0 && ms < muDit_) muDit_ = std::max(ms, 20.0);
  ++marksSeen_;
  if (elemMs_.size() > kMaxElements) elemMs_.clear();
}

void Timing::endSpace(int hops) {
  const double ms = hops * hopMs_ + biasMs_;
  if (marksSeen_ > 0 && ms > std::max(12 * muDit_, 600.0)) {
    // A new transmission, perhaps another station at another speed.
    muDit_ = 60;
    muDah_ = 180;
    marksSeen_ = 0;
    muLetterGap_ = 0;
    elemMs_.clear();
    return;
  }
  if (marksSeen_ > 0 && ms > 2.2 * muDit_ && ms < 9.2 * muDit_) {
    muLetterGap_ = muLetterGap_ == 0 ? ms : muLetterGap_ + 0.2 * (ms - muLetterGap_);
  }
  // Gaps within a character last about one dit, so they refine the dit estimate too, faster during
  // the first marks.
  if (marksSeen_ >= 1 && ms >= 0.35 * muDit_ && ms <= 1.7 * muDit_) {
    const double k = marksSeen_ < 8 ? 0.35 : 0.08;
    muDit_ = std::clamp(muDit_ + k * (ms - muDit_), 20.0, 240.0);
  }
}

void Timing::spaceProgress() {
  const double ms = stableHops_ * hopMs_ + biasMs_;
  if (!charEmitted_ && ms > 2.2 * muDit_) {
    flushChar();
    charEmitted_ = true;
  }
  if (!wordEmitted_) {
    // With a 60 ms dit this is 276 ms; a learnt letter gap of 180 ms raises it to 288.
    double wordGap = 4.6 * muDit_;
    if (muLetterGap_ > 0) wordGap = std::max(wordGap, 1.6 * muLetterGap_);
    if (ms > wordGap) {
      if (textSince_) emit(" ");
      wordEmitted_ = true;
    }
  }
}

void Timing::flushChar() {
  if (elemMs_.empty()) return;
  const auto [mnIt, mxIt] = std::minmax_element(elemMs_.begin(), elemMs_.end());
  const double mn = *mnIt, mx = *mxIt;
  // With dits and dahs both in the character, split between them; otherwise
  // the estimates decide what a lone kind of element is.
  const double threshold = mx >= 2 * mn ? std::sqrt(mn * mx) : std::sqrt(muDit_ * muDah_);
  const double rate = marksSeen_ > 8 ? 0.18 : 0.45;
  pattern_.clear();
  for (double len : elemMs_) {
    if (len < threshold) {
      pattern_ += '.';
      muDit_ += rate * (len - muDit_);
    } else {
      pattern_ += '-';
      muDah_ += rate * (len - muDah_);
    }
  }
  muDit_ = std::clamp(muDit_, 20.0, 240.0);
  // Clamped after the dit, whose final value sets these bounds.
  muDah_ = std::clamp(muDah_, 2 * muDit_, 4.8 * muDit_);
  const std::size_t elements = elemMs_.size();
  elemMs_.clear();
  if (auto c = LookupMorse(pattern_)) {
    emit(std::string(1, *c));
    textSince_ = true;
  } else if (elements <= 7) {
    emit("?");
    textSince_ = true;
  }
}

void Timing::FlushPending() {
  if (!charEmitted_) {
    flushChar();
    charEmitted_ = true;
  }
  if (!wordEmitted_ && textSince_ && onText_) {
    emit(" ");
    wordEmitted_ = true;
  }
}

void Timing::LockReset() {
  marksSeen_ = 0;
  elemMs_.clear();
  // Set as already emitted, so silence after the lock yields nothing until a mark clears both
  // flags.
  charEmitted_ = true;
  wordEmitted_ = true;
  textSince_ = false;
  key_ = false;
  stableHops_ = 0;
  pendHops_ = 0;
}

void Timing::Reset() {
  LockReset();
  muDit_ = 60;
  muDah_ = 180;
  muLetterGap_ = 0;
}

}  // namespace karvex::cwdecode
