#include "audio/cw/morse/timing.h"

#include <algorithm>
#include <cmath>

#include "audio/cw/morse/morse.h"

namespace karvex::cwdecode {

namespace {

// A character has at most this many elements; a ninth means the list is
// not a character (noise keyed the tone on and off) and it starts again.
constexpr std::size_t kMaxElements = 8;
// Marks held back before the speed is taken from them.
constexpr std::size_t kSeedMarks = 4;
// Held marks are decoded with what they tell after this much silence, so a
// short call is not kept back for good.
constexpr double kSeedAfterMs = 1200;
// After this long a pause the next transmission's speed is learnt afresh.
constexpr double kPauseMs = 3000;
constexpr std::size_t kLetterGapHistory = 12;
constexpr double kRate = 0.2;  // how fast the estimates follow each element

}  // namespace

Timing::Timing(double hopMs, TextFn onText) : hopMs_(hopMs), onText_(std::move(onText)) {
  held_.reserve(kSeedMarks + 1);
  pattern_.reserve(kMaxElements + 1);
  letterGaps_.reserve(kLetterGapHistory);
  sortBuf_.reserve(kLetterGapHistory);
}

void Timing::emit(const std::string& text) {
  if (onText_) onText_(text);
}

double Timing::MuDit() const { return (dotMs_ + innerGapMs_) / 2; }

int Timing::glitchHops() const {
  const long g = std::lround(0.25 * MuDit() / hopMs_);
  return static_cast<int>(std::clamp(g, 1L, 4L));
}

void Timing::Hop(bool rawKey) {
  if (rawKey == key_) {
    stableHops_ += pendHops_ + 1;
    pendHops_ = 0;
  } else if (++pendHops_ > glitchHops()) {
    const double ended = stableHops_ * hopMs_;
    const bool wasMark = key_;
    key_ = rawKey;
    stableHops_ = pendHops_;
    pendHops_ = 0;
    if (wasMark) {
      endMark(ended);
    } else {
      endGap(ended);
    }
  }
  if (!key_) gapProgress();
}

void Timing::endMark(double ms) {
  if (ms < 10) return;  // a click, not an element
  wordOpen_ = true;
  if (!seeded_) {
    held_.push_back({ms, 0});
    if (held_.size() >= kSeedMarks) seed();
    return;
  }
  classifyMark(ms);
}

void Timing::endGap(double ms) {
  if (!seeded_) {
    if (!held_.empty()) held_.back().gapMs = ms;
    return;
  }
  if (pattern_.empty() && !charOpen_ && !textSince_) return;  // the silence before the first mark
  if (ms < charEndMs()) {
    classifyInnerGap(ms);
  } else {
    noteLetterGap(ms);
  }
}

void Timing::gapProgress() {
  const double ms = stableHops_ * hopMs_;
  if (!seeded_) {
    if (!held_.empty() && ms > std::max(kSeedAfterMs, 6 * dashMs_)) seed();
    if (!seeded_) return;
  }
  if (charOpen_ && ms > charEndMs()) flushChar();
  if (wordOpen_ && ms > wordGapMs()) wordSpace();
  if (ms > std::max(kPauseMs, 25 * MuDit()) && textSince_) {
    seeded_ = false;
    letterGaps_.clear();
    letterGapNext_ = 0;
    textSince_ = false;
  }
}

// seed takes the speed from the held marks and decodes them with it. Marks
// of two kinds split where their lengths jump; marks all alike are dits
// when the gaps between them are as long, dahs when a third as long.
void Timing::seed() {
  sortBuf_.clear();
  for (const Element& e : held_) sortBuf_.push_back(e.markMs);
  std::sort(sortBuf_.begin(), sortBuf_.end());
  std::size_t split = 0;
  double bestRatio = 1;
  for (std::size_t i = 1; i < sortBuf_.size(); ++i) {
    const double r = sortBuf_[i] / sortBuf_[i - 1];
    if (r > bestRatio) {
      bestRatio = r;
      split = i;
    }
  }
  auto mean = [&](std::size_t from, std::size_t to) {
    double s = 0;
    for (std::size_t i = from; i < to; ++i) s += sortBuf_[i];
    return s / static_cast<double>(to - from);
  };
  double shortestGap = 0;
  for (const Element& e : held_) {
    if (e.gapMs > 0 && (shortestGap == 0 || e.gapMs < shortestGap)) shortestGap = e.gapMs;
  }
  if (bestRatio >= 1.8) {
    dotMs_ = mean(0, split);
    dashMs_ = mean(split, sortBuf_.size());
  } else {
    // Gaps a third as long as the marks are the gaps inside a character of
    // dahs. The middle gap, not the shortest: a dip inside a mark is no gap.
    const double m = mean(0, sortBuf_.size());
    sortBuf_.clear();
    for (const Element& e : held_) {
      if (e.gapMs > 0) sortBuf_.push_back(e.gapMs);
    }
    double middleGap = 0;
    if (!sortBuf_.empty()) {
      const auto mid = sortBuf_.begin() + static_cast<std::ptrdiff_t>(sortBuf_.size() / 2);
      std::nth_element(sortBuf_.begin(), mid, sortBuf_.end());
      middleGap = *mid;
    }
    // Gaps as long as the marks are the gaps inside a character of dits
    // (far likelier than dahs each a letter of its own); longer ones leave
    // it to the kind the estimates so far are nearer to.
    bool dahs = std::abs(std::log(m / dashMs_)) < std::abs(std::log(m / dotMs_));
    if (middleGap > 0 && m > 2 * middleGap) dahs = true;
    if (middleGap > 0 && middleGap >= m / 2 && middleGap < 2 * m) dahs = false;
    if (dahs) {
      dashMs_ = m;
      dotMs_ = m / 3;
    } else {
      dotMs_ = m;
      dashMs_ = 3 * m;
    }
  }
  dotMs_ = std::clamp(dotMs_, 20.0, 240.0);
  dashMs_ = std::clamp(dashMs_, 2 * dotMs_, 4.5 * dotMs_);
  innerGapMs_ = shortestGap > 0 && shortestGap < 2 * dotMs_ ? shortestGap : dotMs_;
  innerGapMs_ = std::clamp(innerGapMs_, 0.4 * dotMs_, 1.6 * dotMs_);
  seeded_ = true;

  std::vector<Element> held;
  held.swap(held_);
  for (const Element& e : held) {
    classifyMark(e.markMs);
    if (e.gapMs <= 0) continue;
    if (e.gapMs < charEndMs()) {
      classifyInnerGap(e.gapMs);
      continue;
    }
    noteLetterGap(e.gapMs);
    flushChar();
    if (e.gapMs > wordGapMs()) wordSpace();
  }
  held.clear();
  held_.swap(held);  // keeps the reserved room
}

void Timing::classifyMark(double ms) {
  const bool dit = ms < std::sqrt(dotMs_ * dashMs_);
  // A mark far beyond a dah (two run together, a fade) says little about
  // the speed.
  const double len = std::min(ms, 1.5 * dashMs_);
  if (dit) {
    dotMs_ += kRate * (len - dotMs_);
  } else {
    dashMs_ += kRate * (len - dashMs_);
  }
  dotMs_ = std::clamp(dotMs_, 20.0, 240.0);
  dashMs_ = std::clamp(dashMs_, 2 * dotMs_, 4.5 * dotMs_);
  innerGapMs_ = std::clamp(innerGapMs_, 0.4 * dotMs_, 1.6 * dotMs_);
  pattern_ += dit ? '.' : '-';
  if (pattern_.size() > kMaxElements) pattern_.clear();
  charOpen_ = true;
  wordOpen_ = true;
}

void Timing::classifyInnerGap(double ms) {
  innerGapMs_ += kRate * (ms - innerGapMs_);
  innerGapMs_ = std::clamp(innerGapMs_, 0.4 * dotMs_, 1.6 * dotMs_);
}

void Timing::noteLetterGap(double ms) {
  if (letterGaps_.size() < kLetterGapHistory) {
    letterGaps_.push_back(ms);
  } else {
    letterGaps_[letterGapNext_] = ms;
    letterGapNext_ = (letterGapNext_ + 1) % kLetterGapHistory;
  }
}

// The gap between characters is 3 dits, inside one 1; as measured, both are
// short by the bias that lengthens a dit mark.
double Timing::charEndMs() const {
  const double bias = (dotMs_ - innerGapMs_) / 2;
  return 2 * MuDit() - bias;
}

// A word gap is 7 dits, or 7/3 of the usual gap between characters when
// Farnsworth spacing stretches them: most gaps that end a character end no
// word, so their median is the usual one.
double Timing::wordGapMs() const {
  const double bias = (dotMs_ - innerGapMs_) / 2;
  double gap = 5 * MuDit() - bias;
  if (letterGaps_.size() >= 3) {
    std::vector<double>& s = sortBuf_;
    s.assign(letterGaps_.begin(), letterGaps_.end());
    const auto mid = s.begin() + static_cast<std::ptrdiff_t>((s.size() - 1) / 2);
    std::nth_element(s.begin(), mid, s.end());
    gap = std::max(gap, 1.6 * *mid);
  }
  return gap;
}

void Timing::flushChar() {
  charOpen_ = false;
  if (pattern_.empty()) return;
  const std::size_t elements = pattern_.size();
  if (auto c = LookupMorse(pattern_)) {
    emit(std::string(1, *c));
    textSince_ = true;
  } else if (elements <= 7) {
    emit("?");
    textSince_ = true;
  }
  pattern_.clear();
}

void Timing::wordSpace() {
  if (textSince_) emit(" ");
  wordOpen_ = false;
}

void Timing::FlushPending() {
  if (!seeded_ && !held_.empty()) seed();
  flushChar();
  if (wordOpen_) wordSpace();
}

void Timing::LockReset() {
  held_.clear();
  seeded_ = false;
  pattern_.clear();
  letterGaps_.clear();
  letterGapNext_ = 0;
  charOpen_ = false;
  wordOpen_ = false;
  textSince_ = false;
  key_ = false;
  stableHops_ = 0;
  pendHops_ = 0;
}

void Timing::Reset() {
  LockReset();
  dotMs_ = 60;
  dashMs_ = 180;
  innerGapMs_ = 60;
}

}  // namespace karvex::cwdecode
