/*
 * Turns text into Morse audio and scores decoded text against what was sent. keyTimes lays the
 * text out as key-down intervals in milliseconds, and SynthesizeCW renders these sample by sample
 * through envelopeAt, adds the second tone and the noise, and clips the sum to 16 bits. Both seed
 * their own random engines from the signal's seed, so equal settings repeat the same timing and
 * noise. The remaining functions make random text, measure the decoder's errors and store samples
 * as raw bytes.
 */
#include "testsupport/cw_signal.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <stdexcept>

namespace karvex::testing {

namespace {

const std::map<char, std::string_view>& morse() {
  static const std::map<char, std::string_view> m = {
      {'A', ".-"},     {'B', "-..."},   {'C', "-.-."},   {'D', "-.."},    {'E', "."},      {'F', "..-."},
      {'G', "--."},    {'H', "...."},   {'I', ".."},     {'J', ".---"},   {'K', "-.-"},    {'L', ".-.."},
      {'M', "--"},     {'N', "-."},     {'O', "---"},    {'P', ".--."},   {'Q', "--.-"},   {'R', ".-."},
      {'S', "..."},    {'T', "-"},      {'U', "..-"},    {'V', "...-"},   {'W', ".--"},    {'X', "-..-"},
      {'Y', "-.--"},   {'Z', "--.."},   {'0', "-----"},  {'1', ".----"},  {'2', "..---"},  {'3', "...--"},
      {'4', "....-"},  {'5', "....."},  {'6', "-...."},  {'7', "--..."},  {'8', "---.."},  {'9', "----."},
      {'.', ".-.-.-"}, {',', "--..--"}, {'?', "..--.."}, {'/', "-..-."},  {'=', "-...-"},  {'+', ".-.-."},
      {'!', "-.-.--"}, {':', "---..."}, {'-', "-....-"}, {'@', ".--.-."},
  };
  return m;
}

// A key-down interval in ms.
struct Mark {
  double start, end;
};

// Moves a time cursor t over the text and records a mark for each dot and dash, so the marks come
// out in time order, as envelopeAt needs. A character without a table entry, other than a blank,
// throws std::invalid_argument.
std::vector<Mark> keyTimes(const CWSignal& sig) {
  std::vector<Mark> marks;
  std::vector<char> chars;
  for (char c : sig.text) chars.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  // The floor of 1 avoids dividing by zero for a one-character text. Blanks count too: in a
  // five-character text, index 2 gives 2/4, so a change from 20 to 30 wpm stands at 25 there.
  const double lastIdx = std::max<std::size_t>(1, chars.size() - 1);
  std::mt19937 rng(sig.seed * 7919 + 1);
  std::uniform_real_distribution<double> spread(-sig.jitter, sig.jitter);
  auto jittered = [&](double ms) { return sig.jitter > 0 ? ms * (1 + spread(rng)) : ms; };
  double t = sig.leadMs;
  bool afterChar = false;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const double wpm = sig.wpmEnd > 0 ? sig.wpm + (sig.wpmEnd - sig.wpm) * (i / lastIdx) : sig.wpm;
    // PARIS is 50 dits long, so a dit lasts 60000 / 50 / wpm ms: 60 ms at 20 wpm.
    const double dit = 1200 / wpm;
    // Farnsworth: the time a word is slower by, spread over its 19 gap units.
    double gapUnit = dit;
    if (sig.farnsworthWpm > 0 && sig.farnsworthWpm < wpm) {
      const double c = wpm, s = sig.farnsworthWpm;
      // The word's other 31 units stay at character speed, 31 × 1.2 = 37.2. For 20 wpm characters
      // at 10 wpm overall, the gap unit is about 217.9 ms: 19 of them make 4140 ms, and with 1860
      // ms of keying the word takes 6 s.
      gapUnit = 1000 * (60 * c - 37.2 * s) / (c * s) / 19;
    }
    if (chars[i] == ' ') {
      if (afterChar) t += jittered(4 * gapUnit);  // the letter gap is already there: 3 + 4 = 7
      // Clearing this makes a run of blanks count as one word gap; leading blanks add nothing
      // either.
      afterChar = false;
      continue;
    }
    auto it = morse().find(chars[i]);
    if (it == morse().end()) throw std::invalid_argument(std::string("no Morse for ") + chars[i]);
    for (std::size_t e = 0; e < it->second.size(); ++e) {
      if (e > 0) t += jittered(dit);
      const double len = jittered(it->second[e] == '.' ? dit : 3 * dit);
      marks.push_back({t, t + len});
      t += len;
    }
    // Also added after the last character, but the audio's end is taken from the last mark, so it
    // lengthens nothing.
    t += jittered(3 * gapUnit);
    afterChar = true;
  }
  return marks;
}

// The keying envelope: 0 or 1, with raised-cosine edges of `edgeMs` inside
// each mark.
double envelopeAt(const std::vector<Mark>& marks, std::size_t& next, double ms, double edgeMs) {
  while (next < marks.size() && marks[next].end <= ms) ++next;
  // The cursor `next` only moves forward, so a caller must ask for times in rising order and start
  // with it at 0.
  if (next >= marks.size() || ms < marks[next].start) return 0;
  const Mark& m = marks[next];
  // A mark shorter than two edges gets edges of half its length, so rise and fall meet in the
  // middle: 8 ms gives 4 ms each.
  const double edge = std::min(edgeMs, (m.end - m.start) / 2);
  if (ms < m.start + edge) return 0.5 - 0.5 * std::cos(std::numbers::pi * (ms - m.start) / edge);
  if (ms > m.end - edge) return 0.5 - 0.5 * std::cos(std::numbers::pi * (m.end - ms) / edge);
  return 1;
}

}  // namespace

CWAudio SynthesizeCW(const CWSignal& sig) {
  const auto marks = keyTimes(sig);
  const double endMs = (marks.empty() ? sig.leadMs : marks.back().end) + sig.tailMs;
  const auto n = static_cast<std::size_t>(endMs * sig.sampleRate / 1000);
  const double fs = sig.sampleRate;

  // The tone's power is A²/2; white noise of variance σ² spreads evenly
  // over fs/2, so 500 Hz of it holds σ² × 500 / (fs/2).
  double sigma = 0;
  if (sig.snrDB) {
    const double tonePower = sig.amplitude * sig.amplitude / 2;
    const double noiseIn500 = tonePower / std::pow(10, *sig.snrDB / 10);
    // At amplitude 3000 and 10 dB, the tone power is 4.5 million and the noise in 500 Hz 450000;
    // at 16000 Hz the variance is 16 times that, so sigma is about 2683.
    sigma = std::sqrt(noiseIn500 * (fs / 2) / 500);
  }
  std::mt19937 rng(sig.seed);
  std::normal_distribution<double> noise(0, 1);

  CWAudio out;
  out.samples.resize(n);
  out.firstKeyDownMs = marks.empty() ? 0 : marks.front().start;
  double phase = 0, iphase = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double ms = i * 1000.0 / fs;
    const double hz = sig.pitchEndHz > 0 ? sig.pitchHz + (sig.pitchEndHz - sig.pitchHz) * (ms / endMs) : sig.pitchHz;
    // Summing the phase step by step keeps the wave continuous while the pitch drifts.
    phase += 2 * std::numbers::pi * hz / fs;
    double x = sig.amplitude * envelopeAt(marks, next, ms, 5) * std::sin(phase);
    if (sig.interferer) {
      iphase += 2 * std::numbers::pi * sig.interferer->pitchHz / fs;
      if (ms >= sig.interferer->startMs) {
        x += sig.amplitude * std::pow(10, sig.interferer->levelDB / 20) * std::sin(iphase);
      }
    }
    if (sigma > 0) x += sigma * noise(rng);
    // Noise and the second tone can push the sum out of range; clamping before the cast keeps a
    // peak from wrapping to the opposite sign.
    out.samples[i] = static_cast<std::int16_t>(std::clamp(std::lround(x), -32768L, 32767L));
  }
  return out;
}

std::string RandomCWText(std::size_t chars, std::uint32_t seed) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789=+/?";
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::uniform_int_distribution<int> wordLength(2, 6);
  std::string out;
  // Words are added whole, so the text can run up to 6 characters past `chars`.
  while (out.size() < chars) {
    if (!out.empty()) out += ' ';
    for (int n = wordLength(rng); n > 0; --n) out += kAlphabet[pick(rng)];
  }
  return out;
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // One row replaces the full table: before the update row[j] belongs to the previous character
    // of a, row[j - 1] is already the new one, and diag keeps the old row[j - 1] that was
    // overwritten.
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

double CharErrorRate(std::string_view sent, std::string_view decoded) {
  while (!decoded.empty() && decoded.front() == ' ') decoded.remove_prefix(1);
  while (!decoded.empty() && decoded.back() == ' ') decoded.remove_suffix(1);
  if (sent.empty()) return decoded.empty() ? 0 : 1;
  // Extra characters can take this above 1: "CQ" decoded as "CQ DE" has distance 3 and rate 1.5.
  return static_cast<double>(EditDistance(sent, decoded)) / static_cast<double>(sent.size());
}

void WritePCM(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
  std::string bytes;
  bytes.reserve(samples.size() * 2);
  for (std::int16_t s : samples) {
    // Splitting the unsigned value by hand fixes the byte order whatever the host's: -2 is written
    // as FE FF.
    const auto u = static_cast<std::uint16_t>(s);
    bytes.push_back(static_cast<char>(u & 0xff));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace karvex::testing
