#include "audio/cw/morse/decoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace karvex::cwdecode {

namespace {

constexpr int kDefaultRate = 16000;
constexpr double kBankLowHz = 400;
constexpr double kBankHighHz = 1000;
constexpr double kBankStepHz = 30;
constexpr int kRawHops = 8;         // the longest smoothing
constexpr int kHistoryHops = 256;   // 1.28 s, replayed on a lock
// A keying tone stands 6 dB over the bank's noise for its marks and under
// 3 dB over it for its spaces; each share is followed over about a second.
constexpr double kAboveRatio = 4;
constexpr double kBelowRatio = 2;
constexpr double kScoreMs = 1000;
constexpr double kLockAbove = 0.08;  // noise stands there for under 1 % of the time
constexpr double kLockBelow = 0.2;   // a steady carrier never falls there
constexpr int kRecentHops = 16;     // the level that picks among neighbours
constexpr int kNeighbourHops = 40;   // a drift moves the lock after 200 ms
constexpr double kMinSpanDB = 7;     // between space and mark, to key at all
constexpr double kCarrierMs = 1500;  // a mark this long is a carrier

double coeffFor(double hz, int fs) { return 2 * std::cos(2 * std::numbers::pi * hz / fs); }

int hopOf(int fs) { return std::max(1, fs * 5 / 1000); }
int winOf(int fs) { return std::max(fs * 16 / 1000, 4 * hopOf(fs)); }

double toDB(double power) { return 10 * std::log10(std::max(power, 1e-12)); }

}  // namespace

void to_json(nlohmann::json& j, const Status& s) {
  j = nlohmann::json{{"wpm", s.WPM}, {"pitch", s.Pitch}, {"level", s.Level}, {"active", s.Active}};
}

Decoder::Decoder(int sampleRate, TextFn onText, StatusFn onStatus)
    : fs_(sampleRate > 0 ? sampleRate : kDefaultRate),
      hop_(hopOf(fs_)),
      win_(winOf(fs_)),
      hopMs_(static_cast<double>(hop_) / fs_ * 1000),
      window_(win_),
      statusEvery_(std::max(1, static_cast<int>(100 / hopMs_))),
      ring_(win_),
      ws_(win_),
      targetRaw_(kRawHops),
      timing_(hopMs_, std::move(onText)),
      onStatus_(std::move(onStatus)) {
  for (int i = 0; i < win_; ++i) window_[i] = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (win_ - 1));
  for (double f = kBankLowHz; f <= kBankHighHz; f += kBankStepHz) {
    freqs_.push_back(f);
    coeffs_.push_back(coeffFor(f, fs_));
  }
  const std::size_t bins = freqs_.size();
  raw_.assign(bins * kRawHops, 0);
  history_.assign(bins * kHistoryHops, 0);
  historySum_.assign(bins, 0);
  above_.assign(bins, 0);
  below_.assign(bins, 0);
  nbuf_.assign(bins, 0);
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
    if (acc_ >= hop_ && filled_ >= win_) {
      acc_ = 0;
      hopStep();
    }
  }
}

void Decoder::Reset() {
  rpos_ = filled_ = acc_ = 0;
  std::fill(raw_.begin(), raw_.end(), 0);
  std::fill(history_.begin(), history_.end(), 0);
  std::fill(historySum_.begin(), historySum_.end(), 0);
  std::fill(above_.begin(), above_.end(), 0);
  std::fill(below_.begin(), below_.end(), 0);
  std::fill(targetRaw_.begin(), targetRaw_.end(), 0);
  rawAt_ = historyAt_ = historyFilled_ = 0;
  haveNoise_ = envSeeded_ = rawKey_ = false;
  targetFor_ = 0;
  lockIdx_ = neighbourIdx_ = -1;
  neighbourHops_ = quietHops_ = markHops_ = 0;
  timing_.Reset();
}

cwdecode::Status Decoder::Status() const { return report(targetHz_.load(std::memory_order_relaxed)); }

cwdecode::Status Decoder::report(int target) const {
  const bool listening = lockIdx_ >= 0 || target > 0;
  const double dit = timing_.MuDit();
  return {
      .WPM = dit > 0 && listening ? static_cast<int>(std::lround(1200 / dit)) : 0,
      .Pitch = static_cast<int>(std::lround(lastPitch_)),
      .Level = lastRMS_,
      .Active = rawKey_,
  };
}

double Decoder::goertzelPower(double c) const {
  double s1 = 0, s2 = 0;
  for (double x : ws_) {
    const double s = c * s1 + x - s2;
    s2 = s1;
    s1 = s;
  }
  return std::max(s1 * s1 + s2 * s2 - c * s1 * s2, 1e-12);
}

// smoothed: the mean of the last powers of a raw ring, over about a quarter
// of a dit: longer smoothing at slow speeds gains on the noise, and at high
// speeds must not fill the gaps.
double Decoder::smoothed(const std::vector<double>& raw, int base) const {
  const int k = static_cast<int>(std::clamp(std::lround(timing_.MuDit() / (4 * hopMs_)), 1L, long{kRawHops}));
  double sum = 0;
  for (int i = 0; i < k; ++i) sum += raw[base + (rawAt_ - i + kRawHops) % kRawHops];
  return sum / k;
}

void Decoder::bankPass() {
  const int bins = static_cast<int>(freqs_.size());
  for (int i = 0; i < bins; ++i) raw_[i * kRawHops + rawAt_] = goertzelPower(coeffs_[i]);
  for (int i = 0; i < bins; ++i) nbuf_[i] = smoothed(raw_, i * kRawHops);
  for (int i = 0; i < bins; ++i) {
    double& slot = history_[i * kHistoryHops + historyAt_];
    const double level = toDB(nbuf_[i]);
    historySum_[i] += level - slot;
    slot = level;
  }
}

// The noise: the median of the bank's smoothed levels (a tone takes a few
// of the 21 filters at most).
void Decoder::updateNoise() {
  const auto mid = nbuf_.begin() + static_cast<std::ptrdiff_t>(nbuf_.size() / 2);
  std::vector<double>& work = nbuf_;
  // nbuf_ holds the smoothed levels in bin order; the scores read them
  // before the median reorders them.
  updateKeyingScores();
  std::nth_element(work.begin(), mid, work.end());
  if (!haveNoise_) {
    noisePower_ = *mid;
    haveNoise_ = true;
  } else {
    noisePower_ += 0.05 * (*mid - noisePower_);
  }
}

void Decoder::updateKeyingScores() {
  if (!haveNoise_) return;
  const double a = hopMs_ / kScoreMs;
  for (std::size_t i = 0; i < nbuf_.size(); ++i) {
    above_[i] += a * ((nbuf_[i] > kAboveRatio * noisePower_ ? 1.0 : 0.0) - above_[i]);
    below_[i] += a * ((nbuf_[i] < kBelowRatio * noisePower_ ? 1.0 : 0.0) - below_[i]);
  }
}

void Decoder::hopStep() {
  double sumSq = 0;
  for (int i = 0; i < win_; ++i) {
    int at = rpos_ + i;
    if (at >= win_) at -= win_;
    const double x = ring_[at];
    sumSq += x * x;
    ws_[i] = window_[i] * x;
  }
  lastRMS_ = std::min(1.0, 4 * std::sqrt(sumSq / win_) / 32768);

  rawAt_ = (rawAt_ + 1) % kRawHops;
  historyAt_ = (historyAt_ + 1) % kHistoryHops;
  historyFilled_ = std::min(historyFilled_ + 1, kHistoryHops);
  bankPass();
  updateNoise();

  const int target = targetHz_.load(std::memory_order_relaxed);
  if (target > 0) {
    if (target != targetFor_) {
      targetFor_ = target;
      targetCoeff_ = coeffFor(target, fs_);
      envSeeded_ = false;
    }
    targetRaw_[rawAt_] = goertzelPower(targetCoeff_);
    lastPitch_ = target;
    lockIdx_ = -1;
    decideKey(toDB(smoothed(targetRaw_, 0)));
    timing_.Hop(rawKey_);
  } else if (lockIdx_ < 0) {
    if (!search()) {
      lastPitch_ = 0;
      rawKey_ = false;
    }
  } else {
    track();
    decideKey(history_[lockIdx_ * kHistoryHops + historyAt_]);
    watchTone();
    if (lockIdx_ >= 0) timing_.Hop(rawKey_);
  }
  emitStatus(target);
}

// search locks on the filter that keys most clearly, if one does; the
// history of the last 1.28 s is decoded at once, so the marks that made the
// lock are not lost.
bool Decoder::search() {
  int best = -1;
  double bestScore = 0;
  for (int i = 0; i < static_cast<int>(freqs_.size()); ++i) {
    if (above_[i] < kLockAbove || below_[i] < kLockBelow) continue;
    const double score = std::min(above_[i], below_[i]);
    if (score > bestScore) {
      bestScore = score;
      best = i;
    }
  }
  if (best < 0) return false;
  // The tone spills into the filters beside it, which key with it: the
  // lock goes to the loudest of them.
  const auto recent = [&](int bin) {
    double sum = 0;
    for (int i = 0; i < kRecentHops; ++i) sum += history_[bin * kHistoryHops + (historyAt_ - i + kHistoryHops) % kHistoryHops];
    return sum;
  };
  int loudest = best;
  double loudestLevel = recent(best);
  for (int i = std::max(0, best - 3); i <= std::min(static_cast<int>(freqs_.size()) - 1, best + 3); ++i) {
    if (above_[i] < 0.5 * above_[best]) continue;
    if (const double level = recent(i); level > loudestLevel) {
      loudest = i;
      loudestLevel = level;
    }
  }
  lockOn(loudest);
  return true;
}

void Decoder::lockOn(int idx) {
  lockIdx_ = idx;
  lastPitch_ = freqs_[idx];
  neighbourIdx_ = -1;
  neighbourHops_ = quietHops_ = 0;
  timing_.LockReset();
  replayHistory(idx);
}

void Decoder::replayHistory(int idx) {
  const int n = historyFilled_;
  const double* h = &history_[static_cast<std::size_t>(idx) * kHistoryHops];
  double peak = -1e9;
  for (int i = 0; i < n; ++i) peak = std::max(peak, h[i]);
  seedEnvelope(toDB(noisePower_), peak - 1.5);
  rawKey_ = false;
  // A mark already running when the history begins is no whole mark: the
  // keying half starts at the first space.
  bool started = false;
  for (int i = n - 1; i >= 0; --i) {
    const double level = h[(historyAt_ - i + kHistoryHops) % kHistoryHops];
    decideKey(level);
    if (!rawKey_) started = true;
    if (started) timing_.Hop(rawKey_);
  }
}

// track moves the lock to a neighbouring filter that has been louder over
// the last 1.28 s, for 200 ms: a drifting tone is followed without losing
// what is decoded.
void Decoder::track() {
  const double mean = historySum_[lockIdx_] / kHistoryHops;
  int better = -1;
  for (int n : {lockIdx_ - 1, lockIdx_ + 1}) {
    if (n < 0 || n >= static_cast<int>(freqs_.size())) continue;
    if (historySum_[n] / kHistoryHops > mean + 1 && (better < 0 || historySum_[n] > historySum_[better])) better = n;
  }
  if (better < 0 || better != neighbourIdx_) {
    neighbourIdx_ = better;
    neighbourHops_ = better < 0 ? 0 : 1;
    return;
  }
  if (++neighbourHops_ < kNeighbourHops) return;
  lockIdx_ = better;
  lastPitch_ = freqs_[better];
  neighbourIdx_ = -1;
  neighbourHops_ = 0;
}

void Decoder::seedEnvelope(double spaceDB, double markDB) {
  spaceDB_ = spaceDB;
  markDB_ = markDB;
  envSeeded_ = true;
  markHops_ = 0;
}

// decideKey: key down well over the space level, towards the mark level,
// with hysteresis; each level learns from the hops on its side. A mark that
// never ends is a carrier: it becomes the space level.
void Decoder::decideKey(double x) {
  if (!envSeeded_) seedEnvelope(x, x + 6);
  // Clean audio falls far below any noise between marks: the threshold is
  // taken within the 30 dB under the mark level.
  const double base = std::max(spaceDB_, markDB_ - 30);
  const double span = markDB_ - base;
  const bool key = span >= kMinSpanDB && x > base + (rawKey_ ? 0.45 : 0.6) * span;
  if (key) {
    markDB_ += (x > markDB_ ? 0.3 : 0.03) * (x - markDB_);
    if (++markHops_ * hopMs_ > kCarrierMs) {
      seedEnvelope(x, x + 6);
      rawKey_ = false;
      return;
    }
  } else {
    markHops_ = 0;
    spaceDB_ += 0.03 * (x - spaceDB_);  // the mean of the noise, not its troughs
    if (x > markDB_) markDB_ += 0.3 * (x - markDB_);
  }
  rawKey_ = key;
}

void Decoder::watchTone() {
  if (rawKey_) {
    quietHops_ = 0;
    return;
  }
  const int limit = static_cast<int>(std::max(2000.0, 12 * timing_.MuDit()) / hopMs_);
  if (++quietHops_ > limit) {
    timing_.FlushPending();
    lockIdx_ = -1;
    rawKey_ = false;
    lastPitch_ = 0;
  }
}

void Decoder::emitStatus(int target) {
  ++sinceStatus_;
  if (sinceStatus_ < statusEvery_ || !onStatus_) return;
  sinceStatus_ = 0;
  onStatus_(report(target));
}

}  // namespace karvex::cwdecode
