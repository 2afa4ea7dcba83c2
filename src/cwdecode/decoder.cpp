/*
 * Follows the level of one tone in a stream of samples and turns it into key down or key up for
 * the Morse timing, which holds the text callback. Process feeds a ring, and each hop measures the
 * last window: at the target pitch if one is set, otherwise at the locked bank frequency, or
 * across the whole bank while searching for one. The level then drives a floor and a peak, the key
 * decision lies between them, and the timing gets one key state per hop. Search hops that find no
 * tone skip those steps and only report status.
 */
#include "cwdecode/decoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace karvex::cwdecode {

namespace {

constexpr int kDefaultRate = 16000;
constexpr double kBankLowHz = 400;
constexpr double kBankHighHz = 1000;
constexpr double kBankStepHz = 30;
// A bank pass while locked or listening at a given pitch comes every this
// many hops; searching passes every hop.
constexpr int kBankEvery = 8;

double coeffFor(double hz, int fs) { return 2 * std::cos(2 * std::numbers::pi * hz / fs); }

int hopOf(int fs) { return std::max(1, fs * 5 / 1000); }
// At 16000 samples a second the hop is 80 samples (5 ms) and the window max(256, 320) = 320, or 20
// ms, so successive windows overlap by three quarters.
int winOf(int fs) { return std::max(fs * 16 / 1000, 4 * hopOf(fs)); }

}  // namespace

void to_json(nlohmann::json& j, const Status& s) {
  j = nlohmann::json{{"wpm", s.WPM}, {"pitch", s.Pitch}, {"level", s.Level}, {"active", s.Active}};
}

Decoder::Decoder(int sampleRate, TextFn onText, StatusFn onStatus)
    : fs_(sampleRate > 0 ? sampleRate : kDefaultRate),
      hop_(hopOf(fs_)),
      win_(winOf(fs_)),
      hopMs_(static_cast<double>(hop_) / fs_ * 1000),
      biasMs_(0.6 * win_ / fs_ * 1000),
      window_(win_),
      statusEvery_(std::max(1, static_cast<int>(100 / hopMs_))),
      ring_(win_),
      ws_(win_),
      timing_(hopMs_, biasMs_, std::move(onText)),
      onStatus_(std::move(onStatus)) {
  // A Hamming window: the edges fall to 0.08, which keeps a strong tone from spilling far into
  // other bank frequencies.
  for (int i = 0; i < win_; ++i) window_[i] = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (win_ - 1));
  for (double f = kBankLowHz; f <= kBankHighHz; f += kBankStepHz) {
    freqs_.push_back(f);
    coeffs_.push_back(coeffFor(f, fs_));
  }
  mags_.assign(freqs_.size(), 0);
  nbuf_.assign(freqs_.size(), 0);
}

std::shared_ptr<Decoder> New(int sampleRate, Decoder::TextFn onText, Decoder::StatusFn onStatus) {
  return std::make_shared<Decoder>(sampleRate, std::move(onText), std::move(onStatus));
}

void Decoder::SetTarget(int hz) { targetHz_.store(hz, std::memory_order_relaxed); }

void Decoder::Process(std::span<const std::int16_t> samples) {
  for (std::int16_t s : samples) {
    ring_[rpos_] = s;
    if (++rpos_ == win_) rpos_ = 0;
    if (filled_ < win_) ++filled_;
    ++acc_;
    // The first hop waits for a full window, 320 samples at the default rate; after that one comes
    // every 80.
    if (acc_ >= hop_ && filled_ >= win_) {
      acc_ = 0;
      hopStep();
    }
  }
}

// The target pitch is kept. Clearing envSeeded_ makes the next level measured at a target start a
// new floor and peak.
void Decoder::Reset() {
  rpos_ = filled_ = acc_ = 0;
  lockIdx_ = candIdx_ = -1;
  candHops_ = quietHops_ = bankTick_ = betterHops_ = 0;
  haveBankNoise_ = envSeeded_ = rawKey_ = false;
  timing_.Reset();
}

cwdecode::Status Decoder::Status() const { return report(targetHz_.load(std::memory_order_relaxed)); }

cwdecode::Status Decoder::report(int target) const {
  const bool listening = lockIdx_ >= 0 || target > 0;
  const double dit = timing_.MuDit();
  // A dit of 60 ms gives 1200 / 60 = 20 words a minute. The speed reads 0 while nothing is locked
  // or targeted.
  return {
      .WPM = dit > 0 && listening ? static_cast<int>(std::lround(1200 / dit)) : 0,
      .Pitch = static_cast<int>(std::lround(lastPitch_)),
      .Level = lastRMS_,
      .Active = rawKey_,
  };
}

// The Goertzel recurrence gives the power at one frequency, with c being twice the cosine of its
// angle per sample. The lower limit keeps silence at -120 dB instead of the logarithm of zero.
double Decoder::goertzelDB(double c) const {
  double s1 = 0, s2 = 0;
  for (double x : ws_) {
    const double s = c * s1 + x - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = std::max(s1 * s1 + s2 * s2 - c * s1 * s2, 1e-12);
  return 10 * std::log10(power);
}

void Decoder::bankPass() {
  for (std::size_t i = 0; i < coeffs_.size(); ++i) mags_[i] = goertzelDB(coeffs_[i]);
}

// median: the middle of the last bank pass (the 11th lowest of 21).
double Decoder::median() {
  // nth_element reorders what it works on, so it gets a copy: the indexes of mags_ must go on
  // matching freqs_.
  std::copy(mags_.begin(), mags_.end(), nbuf_.begin());
  const auto mid = nbuf_.begin() + static_cast<std::ptrdiff_t>(nbuf_.size() / 2);
  std::nth_element(nbuf_.begin(), mid, nbuf_.end());
  return *mid;
}

void Decoder::updateBankNoise(double m) {
  if (!haveBankNoise_) {
    bankNoiseDB_ = m;
    haveBankNoise_ = true;
  } else {
    bankNoiseDB_ += 0.2 * (m - bankNoiseDB_);
  }
}

void Decoder::lockOn(int idx, double m, double best) {
  lockIdx_ = idx;
  // Starting from the bank's middle and the tone's own level lets a search lock be judged in the
  // same hop, its span already above the 6 dB decideKey asks for.
  floorDB_ = m;
  peakDB_ = best;
  envSeeded_ = true;
  quietHops_ = bankTick_ = betterHops_ = 0;
  timing_.LockReset();
  lastPitch_ = freqs_[idx];
}

void Decoder::hopStep() {
  double sumSq = 0;
  for (int i = 0; i < win_; ++i) {
    // rpos_ is the next slot to overwrite and so the oldest sample; reading from there puts the
    // window in time order.
    int at = rpos_ + i;
    if (at >= win_) at -= win_;
    const double x = ring_[at];
    sumSq += x * x;
    ws_[i] = window_[i] * x;
  }
  lastRMS_ = std::min(1.0, 4 * std::sqrt(sumSq / win_) / 32768);

  const int target = targetHz_.load(std::memory_order_relaxed);
  double b = 0;
  if (target > 0) {
    if (target != targetFor_) {
      targetFor_ = target;
      targetCoeff_ = coeffFor(target, fs_);
      // Levels at the old pitch say nothing about the new one, so the envelope starts afresh.
      envSeeded_ = false;
    }
    b = goertzelDB(targetCoeff_);
    lastPitch_ = target;
    // Dropping the lock makes the decoder search again once the target is cleared.
    lockIdx_ = -1;
    if (++bankTick_ >= kBankEvery) {
      bankTick_ = 0;
      bankPass();
      updateBankNoise(median());
    }
  } else if (lockIdx_ < 0) {
    if (!searchHop(b)) {
      lastPitch_ = 0;
      rawKey_ = false;
      emitStatus(target);
      return;
    }
  } else {
    lockedHop(b);
  }
  envelope(b);
  decideKey(b);
  if (lockIdx_ >= 0) watchTone();
  timing_.Hop(rawKey_);
  emitStatus(target);
}

// searchHop runs the whole bank; true when a tone locked this hop (its level
// in b).
bool Decoder::searchHop(double& b) {
  bankPass();
  const auto bestIt = std::max_element(mags_.begin(), mags_.end());  // the first of equals
  const int bestIdx = static_cast<int>(bestIt - mags_.begin());
  const double best = *bestIt;
  const double m = median();
  updateBankNoise(m);
  // A wobble of one bank step still counts as the same candidate, measured from where it began:
  // after 5, a 6 counts on but a 7 starts over.
  if (candIdx_ < 0 || std::abs(bestIdx - candIdx_) > 1) {
    candIdx_ = bestIdx;
    candHops_ = 1;
  } else {
    ++candHops_;
  }
  // A strong tone locks at once; a weaker one must stay put for 30 ms.
  if (best - m > 12 || (candHops_ >= 6 && best - m > 8.5)) {
    lockOn(bestIdx, m, best);
    b = best;
    return true;
  }
  return false;
}

void Decoder::lockedHop(double& b) {
  b = goertzelDB(coeffs_[lockIdx_]);
  lastPitch_ = freqs_[lockIdx_];
  if (++bankTick_ < kBankEvery) return;
  bankTick_ = 0;
  bankPass();
  int bestIdx = -1;
  for (int i = 0; i < static_cast<int>(mags_.size()); ++i) {
    // The steps beside the lock are only 30 Hz away and pick up the locked tone itself, so they
    // cannot count as rivals.
    if (std::abs(i - lockIdx_) <= 1) continue;
    if (bestIdx < 0 || mags_[i] > mags_[bestIdx]) bestIdx = i;
  }
  const double m = median();
  updateBankNoise(m);
  if (bestIdx >= 0 && mags_[bestIdx] > b + 6) {
    // A winning pass adds two and a losing one takes one off, so a single miss slows a rival down
    // without sending it back to zero.
    betterHops_ += 2;
  } else if (betterHops_ > 0) {
    --betterHops_;
  }
  // A stronger station elsewhere takes the lock only after it has stood out
  // on twelve passes in a row (480 ms), so a burst of noise cannot.
  if (betterHops_ >= 24 && bestIdx >= 0) {
    // Has to come before lockOn, which resets the timing for the new station.
    timing_.FlushPending();
    lockOn(bestIdx, m, mags_[bestIdx]);
    b = goertzelDB(coeffs_[lockIdx_]);
  }
}

void Decoder::envelope(double b) {
  if (!envSeeded_) {
    floorDB_ = b;
    // Seeded at 40 the peak is 46, and the decay below makes it 45.976 in the same hop. The span
    // is then just under 6 dB, so the first hop reads key up.
    peakDB_ = b + 6;
    envSeeded_ = true;
  }
  // The floor follows falls fast and rises slowly, and only between marks;
  // the peak follows rises fast and decays slowly.
  if (b < floorDB_) {
    floorDB_ += 0.3 * (b - floorDB_);
  } else if (!rawKey_) {
    floorDB_ += 0.015 * (b - floorDB_);
  }
  if (b > peakDB_) {
    peakDB_ += 0.4 * (b - peakDB_);
  } else {
    peakDB_ += 0.004 * (b - peakDB_);
  }
  peakDB_ = std::max(peakDB_, floorDB_);
}

void Decoder::decideKey(double b) {
  if (peakDB_ - floorDB_ < 6 || (haveBankNoise_ && peakDB_ < bankNoiseDB_ + 9.5)) {
    rawKey_ = false;
    return;
  }
  // The base lies at most 30 dB under the peak, so a very deep floor cannot pull the thresholds
  // down. With floor 20 and peak 60 it is 30: the key goes down above 46.5 and stays down above
  // 41.4.
  const double base = std::max(floorDB_, peakDB_ - 30);
  const double span = peakDB_ - base;
  // Hysteresis: 55 % of the span to key down, 38 % to stay down.
  rawKey_ = b > base + (rawKey_ ? 0.38 : 0.55) * span;
}

void Decoder::watchTone() {
  if (rawKey_) {
    quietHops_ = 0;
    return;
  }
  // The wait is 2 s or twelve dits, whichever is longer: 400 hops of 5 ms, or 480 when a dit lasts
  // 200 ms. Slow sending thus keeps its lock through long gaps.
  const int limit = static_cast<int>(std::max(2000.0, 12 * timing_.MuDit()) / hopMs_);
  if (++quietHops_ > limit) {
    timing_.FlushPending();
    lockIdx_ = candIdx_ = -1;
    candHops_ = 0;
    rawKey_ = false;
    lastPitch_ = 0;
  }
}

void Decoder::emitStatus(int target) {
  ++sinceStatus_;
  // The count runs through search hops too, so status goes on arriving, about every 100 ms, while
  // no tone is found.
  if (sinceStatus_ < statusEvery_ || !onStatus_) return;
  sinceStatus_ = 0;
  onStatus_(report(target));
}

}  // namespace karvex::cwdecode
