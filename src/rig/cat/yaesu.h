// The driver for Yaesu radios that speak the Yaesu text CAT protocol over a
// serial port: commands of two upper-case letters and parameters ended by
// ";", answered in the same form. At connect it identifies the model and
// learns which receive-VFO and split commands this radio answers; every poll
// reads both VFOs, the active VFO, split and mode, then the console panel.
// The same object is the radio's YaesuController (console and CW keying).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "rig/cat/backend.h"
#include "rig/cat/yaesu_console.h"

namespace karvex::platform {
class SerialPort;
}

namespace karvex::cat {

// The radio answered "?;": the command is not available on this radio.
// Callers test for it with isYaesuUnsupported, never by its text.
const Error& errYaesuUnsupported();
bool isYaesuUnsupported(const Error& e);

// Model name of the identification digits ("0761" -> "FTDX10"), or nothing.
std::optional<std::string> yaesuModelName(std::string_view idDigits);

// A row of the mode table: the mode a poll reports (empty for the data rows,
// which report the digital default) and the radio's own name of the mode.
struct YaesuModeRow {
  std::string_view mode;  // empty: the digital default
  std::string_view raw;   // empty for the FM/AM variants the panel doesn't name
};
std::optional<YaesuModeRow> yaesuModeByDigit(char c);

// parseYaesuFreq reads "FA014074000;" with prefix "FA" as 14074000; nothing
// unless the rest is a decimal number above 0.
std::optional<std::int64_t> parseYaesuFreq(std::string_view reply, std::string_view prefix);

// yaesuStateDigit gives the digit that follows the prefix ("ST1;" -> '1').
std::optional<char> yaesuStateDigit(std::string_view reply, std::string_view prefix);

// yaesuSplitFromReply tells from an ST or FT reply whether split is on. FT
// names the transmitting VFO (1 = B), so its meaning depends on the VFO
// receiving.
bool yaesuSplitFromReply(std::string_view reply, std::string_view splitCmd, std::string_view vfo);

// yaesuModeDigit gives the MD mode character for a mode name at a frequency:
// SSB and the data modes pick their sideband from the frequency (lower below
// 10 MHz; a frequency not read yet counts as high).
std::optional<char> yaesuModeDigit(std::string_view mode, std::int64_t freqHz);

// The console helpers.
int yaesuPercentFromRaw(int v);  // 0..255 -> 0..100
int yaesuRawFromPercent(int p);  // 0..100 (clamped) -> 0..255
double yaesuWatts(int meter);    // power meter -> watts
Result<int> yaesuBandCode(std::string_view band);
Result<char> yaesuRawModeDigit(std::string_view mode);
std::string yaesuSplitCommand(std::string_view splitCmd, std::string_view vfo, bool on);
std::string yaesuAGCName(int code);
int yaesuAGCCode(std::string_view name);

// The text that goes out in KY commands: upper case, the keyer's characters
// only, blanks collapsed.
std::string filterYaesuCW(std::string_view text);
// yaesuCWBufferFull: whether a "KY;" status reply says the buffer is full.
bool yaesuCWBufferFull(std::string_view reply);

// meterPeak holds a meter's peak for 1.5 s, then lets it fall by a quarter
// of the gap on every update, so a short burst stays readable.
struct meterPeak {
  int val = 0;
  std::chrono::steady_clock::time_point at{};
  int update(int v, std::chrono::steady_clock::time_point now);
  void clear() { *this = meterPeak{}; }
};

class Yaesu final : public Backend, public YaesuController, public SplitControl {
 public:
  // Time of the waits that last seconds (meter peak hold, CW pacing, the
  // keyer-buffer wait and the short pauses between commands). The reads of
  // the port keep real time: they are bounded by the port's own time-out.
  struct Clock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    static Clock Real();
  };

  Yaesu(std::string portName, int baud, std::string digital, Clock clock);
  ~Yaesu() override;

  // Backend.
  Status Connect() override;
  void Disconnect() override;
  std::string Name() const override { return "yaesu"; }
  Result<RigState> ReadState() override;
  Status SetFrequency(std::int64_t hz) override;
  Status SetMode(const std::string& mode) override;
  Status SetPTT(bool on) override;

  // YaesuController.
  Status RefreshYaesu() override;
  Status SendCW(const std::string& text) override;
  Status SetYaesuAFGain(int percent) override;
  Status SetYaesuAGC(const std::string& name) override;
  Status SetYaesuAtt(int db) override;
  Status SetYaesuBand(const std::string& band) override;
  Status SetYaesuBreakIn(bool on) override;
  Status SetYaesuKeySpeed(int wpm) override;
  Status SetYaesuMicGain(int percent) override;
  Status SetYaesuModeRaw(const std::string& mode) override;
  Status SetYaesuNB(bool on) override;
  Status SetYaesuNR(bool on) override;
  Status SetYaesuNRLevel(int level) override;
  Status SetYaesuNarrow(bool on) override;
  Status SetYaesuPower(int watts) override;
  Status SetYaesuPreamp(int level) override;
  Status SetYaesuRFGain(int percent) override;
  Status SetYaesuSplit(bool on) override;
  Status SetYaesuSplitOffset(std::int64_t offsetHz) override;
  // Split for the sharing clients: SetSplitOn is SetYaesuSplit;
  // SetSplitTX sets the transmit VFO (the one not receiving) and leaves
  // split as it is.
  Status SetSplitOn(bool on) override { return SetYaesuSplit(on); }
  Status SetSplitTX(std::int64_t hz) override;
  Status SetYaesuSquelch(int percent) override;
  Status SetYaesuVOX(bool on) override;
  Status StopCW() override;
  Status TuneYaesuATU() override;
  YaesuTXState YaesuState() override;
  Status YaesuZeroIn() override;

 private:
  // All of these expect the caller to hold mu.
  Status write(std::string_view command);
  Result<std::string> ask(std::string_view command);
  Result<std::size_t> readUntil(std::span<std::uint8_t> buf, std::chrono::steady_clock::time_point deadline);
  std::optional<int> askNum(const std::string& command, std::string_view prefix, std::size_t digits);
  void readPanel(const std::string& mode, bool split, std::int64_t freqHz);
  void readMeters();
  void readPanelSettings();
  Status setAndRefresh(const std::string& command);
  Status writeOnly(std::string_view command);
  std::string modeVFOSuffix() const;
  std::string findSplitCommand();
  Status splitWithOffsetLocked(std::int64_t offsetHz);

  // CW keying (its own file).
  bool cwStatusUnsupported();
  int keyerWPM();
  Status waitCWBuffer(std::chrono::milliseconds limit);
  Status drainCWReply();

  const std::string portName_;
  const int baud_;
  const std::string digital_;
  const Clock clock_;

  std::mutex mu_;  // guards the port, every exchange and every field below
  std::unique_ptr<platform::SerialPort> port_;
  std::string model_;
  std::string splitCmd_;  // "ST" or "FT"; empty when neither answered
  std::string rxVFOCmd_;  // "FR" when the radio answered it, else VS is used
  std::int64_t curFreq_ = 0;
  std::int64_t curRXFreq_ = 0;
  std::string curVFO_ = "A";
  YaesuTXState panel_;
  int panelCycle_ = 0;
  bool panelLoaded_ = false;
  std::set<std::string> unsupported_;  // commands the radio rejected, as sent
  meterPeak powerPeak_, powerWPeak_, swrPeak_;
  int metersLogged_ = 0;
};

// NewYaesu makes the driver from the CAT settings: a baud rate below 1 means
// 38400, an empty digital default "FT8". It opens nothing.
std::unique_ptr<Yaesu> NewYaesu(std::string_view portName, int baud, std::string_view digital,
                                Yaesu::Clock clock = Yaesu::Clock::Real());

}  // namespace karvex::cat
