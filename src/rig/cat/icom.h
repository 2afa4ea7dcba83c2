// The Icom driver: CI-V over a transport (a serial port for the "icom"
// backend; the network transport makes the same driver with an open
// function of its own).
//
// Request/reply discipline: every request first throws away replies still
// waiting from earlier requests, then waits for the first frame of the radio
// that its predicate accepts, with a fixed time-out. A reader thread per
// connection cuts the received stream into frames and keeps only the
// radio's own: scope frames (27) go to one queue, everything else to the
// reply queue, both bounded and dropping their oldest entry.
//
// Threads: the rig-control manager's poll thread alone calls Connect,
// Disconnect, ReadState and the commands, so the request/reply sequence
// holds no lock. Interrupt comes from the thread stopping the manager;
// IcomState and ScopeData from the page's threads, under dspMu_.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "rig/cat/backend.h"
#include "rig/cat/civ/civ.h"
#include "rig/cat/civ_transport.h"
#include "rig/cat/icom_console.h"

namespace karvex::cat {

// The fixed waits of CI-V requests. Tests shorten them; the program never
// changes them.
struct CIVTiming {
  std::chrono::milliseconds ack{400};    // a command's FB/FA
  std::chrono::milliseconds read{350};   // frequency, mode, split, identification
  std::chrono::milliseconds quick{150};  // meters, levels, switches
  std::chrono::milliseconds readerRead{60};
};

// The mode byte and data flag `modeCode` gives a mode name, and the name a
// mode byte is reported as. `freqHz` decides the sideband of "SSB".
struct IcomModeCode {
  std::uint8_t mode = 0;
  bool data = false;
};
Result<IcomModeCode> IcomModeCodeFor(const std::string& name, std::int64_t freqHz);
// IcomModeName: "SSB" (or `digital` with the data flag on LSB/USB), "AM",
// "CW", "RTTY", "FM", or empty for any other byte.
std::string IcomModeName(std::uint8_t mode, bool data, const std::string& digital);

class IcomSerial : public Backend, public Interruptible, public IcomController {
 public:
  using Transport = std::shared_ptr<CIVTransport>;
  // The open function yields the connection; it may watch the cancel signal
  // while it dials.
  using OpenFunc = std::function<Result<Transport>(const std::shared_ptr<CancelSignal>& cancel)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  IcomSerial(OpenFunc open, int rigAddr, std::string digital);
  ~IcomSerial() override;
  IcomSerial(const IcomSerial&) = delete;
  IcomSerial& operator=(const IcomSerial&) = delete;

  // Backend
  Status Connect() override;
  void Disconnect() override;
  std::string Name() const override { return "icom"; }
  Result<RigState> ReadState() override;
  Status SetFrequency(std::int64_t hz) override;
  Status SetMode(const std::string& mode) override;
  Status SetPTT(bool on) override;

  // Interruptible
  void Interrupt() override;

  // IcomController: the console (icom_controls.cpp), CW keying
  // (icom_cw.cpp) and the band scope (icom_scope.cpp).
  IcomTXState IcomState() override;
  Status RefreshIcom() override;
  ScopeSweep ScopeData() override;
  Status SendCW(const std::string& text) override;
  Status SetAFGain(int percent) override;
  Status SetAGC(const std::string& name) override;
  Status SetANF(bool on) override;
  Status SetAPF(bool on) override;
  Status SetAntenna(int antenna) override;
  Status SetAntiVOX(int percent) override;
  Status SetAtt(int db) override;
  Status SetBreakIn(int mode) override;
  Status SetComp(bool on) override;
  Status SetCompLevel(int percent) override;
  Status SetIcomFilter(int filter) override;
  Status SetIcomSplit(bool on) override;
  Status SetKeySpeed(int wpm) override;
  Status SetManualNotch(bool on) override;
  Status SetMicGain(int percent) override;
  Status SetMonLevel(int percent) override;
  Status SetMonitor(bool on) override;
  Status SetNB(bool on) override;
  Status SetNBLevel(int percent) override;
  Status SetNR(bool on) override;
  Status SetNRLevel(int percent) override;
  Status SetNotchPos(int position) override;
  Status SetPBTInner(int position) override;
  Status SetPBTOuter(int position) override;
  Status SetPower(bool on) override;
  Status SetPreamp(int preamp) override;
  Status SetRFGain(int percent) override;
  Status SetRFPower(int percent) override;
  Status SetRIT(int hz) override;
  Status SetRITOn(bool on) override;
  Status SetScope(bool on) override;
  Status SetScopeEdges(std::int64_t lowHz, std::int64_t highHz) override;
  Status SetScopeMode(bool fixed) override;
  Status SetSquelch(int percent) override;
  Status SetVOX(bool on) override;
  Status SetVOXGain(int percent) override;
  Status SetXITOn(bool on) override;
  Status StopCW() override;
  Status TuneATU() override;

  // Test seams: shorter waits, a clock the test drives.
  void SetTiming(const CIVTiming& t) { timing_ = t; }
  void SetClock(Clock now) { now_ = std::move(now); }

  // Read by tests after Connect.
  bool DualScope() const { return dualScope_; }
  const std::string& Model() const { return model_; }

 private:
  using Predicate = std::function<bool(const civ::Decoded&)>;

  // Request/reply.
  Status write(std::span<const std::uint8_t> payload);
  Result<civ::Decoded> recv(std::chrono::milliseconds timeout, const Predicate& accept);
  Status exec(std::span<const std::uint8_t> payload);
  std::optional<civ::Decoded> ask(std::span<const std::uint8_t> payload, std::chrono::milliseconds timeout,
                                  const Predicate& accept);
  void reader(const Transport& t, std::stop_token stop);
  void stopTasks();

  // Read primitives.
  Result<std::int64_t> readFreq();
  std::optional<std::uint8_t> readMode();
  bool readDataMode();
  std::optional<bool> readSplit();
  std::optional<std::int64_t> readTXFreq();
  bool readTX();
  std::optional<int> readMeter(std::uint8_t sub);
  std::optional<int> readLevel(std::uint8_t sub);
  std::optional<std::uint8_t> readSwitch(std::uint8_t sub);
  std::optional<std::uint8_t> readSwitchSub(std::uint8_t cmd, std::uint8_t sub);
  std::optional<int> readAtt();
  std::optional<int> readAnt();
  std::optional<std::pair<std::uint8_t, std::uint8_t>> readModeFilter();
  void readRIT(IcomTXState& into);

  // Polling.
  RigState heldState(RigState st) const;
  // holdSilent: a network poll held while the radio is silent on a live link.
  RigState holdSilent(RigState st);
  Result<RigState> failedPoll(RigState st, const Error& err);
  void readDSP();
  void refreshFrontPanel();

  // Console sets: the record changes only once the radio has said FB.
  void setCache(const std::function<void(IcomTXState&)>& change);
  Status setLevel(std::uint8_t sub, int percent, int IcomTXState::*field);
  Status setSwitch(std::uint8_t cmd, std::uint8_t sub, bool on, bool IcomTXState::*field);

  // Band scope.
  struct ScopeAssembly;
  std::vector<std::uint8_t> scopeCmd(std::initializer_list<std::uint8_t> head,
                                     std::initializer_list<std::uint8_t> tail) const;
  void scopeReadCfg();
  void scopeLoop(std::stop_token stop);
  void scopeFrame(ScopeAssembly& a, const civ::Decoded& f);
  void netScopeFeeder(ByteChunkQueue& chunks, std::stop_token stop);

  std::uint8_t rigAddr_;
  std::string digital_;
  OpenFunc open_;
  CIVTiming timing_;
  Clock now_;

  Transport port_;
  std::string model_ = "Icom";
  BoundedQueue<civ::Decoded> respCh_{64};
  BoundedQueue<civ::Decoded> specCh_{32};
  std::atomic<bool> readerDone_{true};
  std::jthread reader_;
  std::jthread scopeTask_;
  std::jthread scopeFeeder_;
  ByteChunkQueue* scopeChunks_ = nullptr;  // the transport's scope stream, while connected
  bool dualScope_ = false;

  // The latest sweep; it outlives connections (the page keeps its picture
  // and sequence across a reconnect).
  std::mutex scopeMu_;
  std::vector<std::uint8_t> scopeAmp_;
  std::int64_t scopeLow_ = 0;
  std::int64_t scopeHigh_ = 0;
  std::int64_t scopeSeq_ = 0;
  bool scopeFixed_ = true;
  bool scopeSeen_ = false;

  // Polling state; survives reconnections but for dspLoaded_.
  std::int64_t curFreq_ = 0;
  std::uint8_t curModeByte_ = 0;  // 0 also stands for "no mode read yet"
  std::uint64_t pollN_ = 0;
  bool splitOn_ = false;
  std::int64_t splitTXFreq_ = 0;
  int readFails_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastGoodAt_;
  std::chrono::seconds silentGrace_{30};
  // Whether the radio ever answered a frequency read at rigAddr_; a radio
  // that never did is held only for the first grace after linkUpAt_, and
  // once that ran out (addressReported_) not at all.
  bool heardRadio_ = false;
  std::chrono::steady_clock::time_point linkUpAt_{};
  bool addressReported_ = false;
  bool dspLoaded_ = false;
  std::int64_t lastSetFreq_ = 0;
  std::chrono::steady_clock::time_point lastSetFreqAt_{};

  std::mutex dspMu_;
  IcomTXState dsp_;

  std::mutex dialMu_;
  std::shared_ptr<CancelSignal> dialCancel_;
};

// OpenSerialCIV opens a serial port at 8N1 as a CI-V transport.
Result<IcomSerial::Transport> OpenSerialCIV(const std::string& portName, int baud);

// NewIcomSerial makes the serial-port driver: baud <= 0 becomes 115200, an
// address outside 1-255 becomes 0x98, an empty digital mode "FT8".
std::unique_ptr<IcomSerial> NewIcomSerial(const std::string& portName, int baud, int rigAddr,
                                          const std::string& digital);

}  // namespace karvex::cat
