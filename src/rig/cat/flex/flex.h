// The FlexRadio driver: the radio's network API over one TCP command link
// (numbered commands out; replies, status and messages in) and the model of
// slices, transmitter, tuner, amplifier and meters kept from the status
// lines the radio sends.
//
// Threads: the rig-control manager calls Connect, ReadState, Disconnect and
// the commands on its poll thread; Interrupt comes from the thread that
// stops the manager. One reader task per link takes every incoming line.
// `mu_` guards every field; `wmu_` serialises the writing of one command
// line. The two are never held together, and `mu_` is never held across
// network input or output, a sleep or a callback. Members whose names end
// in "Locked" expect `mu_` to be held by their caller.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "rig/cat/backend.h"
#include "rig/cat/flex_console.h"

#include <nlohmann/json.hpp>

namespace karvex::cat {

namespace flex {

// One slice (receiver) of the radio, as its status lines describe it.
struct Slice {
  std::int64_t freqHz = 0;
  std::string mode;
  bool active = false;
  bool tx = false;
  bool inUse = false;
  std::string agcMode;
  int agcThreshold = 0;
  int audioLevel = 0;
  bool mute = false;
  bool nb = false;
  int nbLevel = 0;
  bool nr = false;
  int nrLevel = 0;
  bool anf = false;
  int anfLevel = 0;
  bool apf = false;
  int apfLevel = 0;
  bool wnb = false;
  int wnbLevel = 0;
  bool lmsNR = false;
  int lmsNRLevel = 0;
  bool lmsANF = false;
  int lmsANFLevel = 0;
  bool speexNR = false;
  int speexNRLevel = 0;
  bool rnnoise = false;
  bool anft = false;
  bool nrf = false;
  int nrfLevel = 0;
  bool dspV4 = false;  // the radio speaks the newer noise-reduction keys
  int daxCh = 0;
  bool rit = false;
  int ritFreq = 0;
  bool xit = false;
  int xitFreq = 0;
  int filterLo = 0;
  int filterHi = 0;
  std::string rxAnt;
  std::string txAnt;
  std::vector<std::string> antList;
  std::vector<std::string> txAntList;
};

// The transmitter, CW keyer and tuner.
struct TX {
  int rfPower = 0;
  int tunePower = 0;
  bool tune = false;
  bool inhibit = false;
  bool transmitting = false;
  bool voxEnable = false;
  int voxLevel = 0;
  int voxDelay = 0;
  bool procEnable = false;
  int procLevel = 0;
  bool mon = false;
  int monLevel = 0;
  int micLevel = 0;
  int filterLow = 0;
  int filterHigh = 0;
  bool dax = false;
  std::string atuStatus;
  bool atuMemories = false;
  int cwSpeed = 0;
  int cwPitch = 0;
  int cwBreakInDelay = 0;
  bool cwSidetone = false;
  int cwMonLevel = 0;
};

struct Amp {
  std::string handle;
  std::string model;
  bool operate = false;
  std::string fault;
};

struct MeterInfo {
  std::string src;
  std::string name;
  std::string unit;
  int slc = -1;
  double lo = 0;
  double hi = 0;
};

// A radio that takes no line for this long is taken for stuck: the write
// fails and the link is dropped, so no caller waits on it for longer.
inline constexpr std::chrono::seconds kWriteLimit{3};

// The radio's side of the link: an open TCP socket shared by the record and
// its reader. Close wakes a blocked read or write; the socket itself is
// released with the last holder, so its number is never reused under a
// thread still using it.
class Link {
 public:
  explicit Link(int fd) : fd_(fd) {}
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  int fd() const { return fd_; }
  void Close();
  // WriteAll writes every byte within `limit` or fails with the cause.
  Status WriteAll(std::string_view bytes, std::chrono::milliseconds limit = kWriteLimit);
  // Backlog: the bytes written that the radio has not taken yet.
  std::size_t Backlog() const;
  // Writable: a short line would go into the socket without a wait.
  bool Writable() const;
  // The local address of the link, as text without port (for the meter stream).
  std::string LocalAddress() const;
  std::string PeerAddress() const;

 private:
  int fd_;
  std::atomic<bool> closed_{false};
};

// Status-line value rules.
bool SplitKV(std::string_view word, std::string& key, std::string& value);
std::vector<std::string> SplitCSV(std::string_view s);
// AtoiDefault: a trimmed decimal integer, else a real number cut toward
// zero, else `def`.
int AtoiDefault(std::string_view s, int def);
double ParseFloatDefault(std::string_view s, double def);
// ParseMHz reads a frequency in MHz as Hz, halves rounded away from zero.
std::optional<std::int64_t> ParseMHz(std::string_view s);
// ParseInt reads a whole trimmed decimal int, or nothing.
std::optional<int> ParseInt(std::string_view s);
// FindSpotTrigger finds "spot <n> triggered" anywhere in a line.
std::optional<int> FindSpotTrigger(std::string_view line);
// LogText bounds and quotes a text the radio sent before it goes into a log
// line; status lines are long, so more of them is kept than QuotePeer keeps.
std::string LogText(std::string_view s);

}  // namespace flex

class MeterStream;

class Flex : public Backend, public Interruptible, public Spotter, public FlexController, public SplitControl {
 public:
  using SpotClick = std::function<void(const std::string& call, std::int64_t freqHz)>;
  using TimeSource = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr int kDefaultPort = 4992;
  static constexpr std::chrono::seconds kDialLimit{5};
  static constexpr std::size_t kReadChunk = 64 * 1024;
  static constexpr std::size_t kMaxLine = 1024 * 1024;
  // Command numbers further back than this whose replies never came are
  // forgotten, so a radio that stops answering cannot grow the maps.
  static constexpr int kReplyWindow = 4096;
  // A transmit status echoing a key the program set less than this long ago
  // carries the radio's older value and is not applied.
  static constexpr std::chrono::milliseconds kTxHoldOff{1200};
  // A spot is dropped rather than written while this much is still
  // waiting for the radio: a flood of spots must not fill the link that
  // the operator's commands take.
  static constexpr std::size_t kSpotBacklog = 32 * 1024;
  static constexpr std::chrono::milliseconds kConfirmLimit{3000};

  Flex(std::string host, int port, bool spots);
  ~Flex() override;
  Flex(const Flex&) = delete;
  Flex& operator=(const Flex&) = delete;

  Status Connect() override;
  void Disconnect() override;
  std::string Name() const override { return "flex"; }
  Result<RigState> ReadState() override;
  Status SetFrequency(std::int64_t hz) override;
  Status SetMode(const std::string& mode) override;
  Status SetPTT(bool on) override;
  void Interrupt() override;

  // Console operations that choose slices.
  Status SetSplit(bool on) override;
  Status SetActiveSlice(int index) override;
  Status SetTXSlice(int index) override;
  // Split for the sharing clients: SetSplitOn is SetSplit; SetSplitTX
  // tunes the transmit slice, and fails while split is off.
  Status SetSplitOn(bool on) override { return SetSplit(on); }
  Status SetSplitTX(std::int64_t hz) override;

  // The transmitter, tuner and amplifier. Levels out of range are clamped.
  Status SetRFPower(int percent) override;
  Status SetTunePower(int percent) override;
  Status SetTune(bool on) override;
  Status SetTXInhibit(bool on) override;
  Status SetVOX(bool on) override;
  Status SetVOXLevel(int level) override;
  Status SetVOXDelay(int level) override;
  Status SetProcessor(bool on) override;
  Status SetProcessorLevel(int level) override;
  Status SetMon(bool on) override;
  Status SetMonLevel(int level) override;
  Status SetMic(int level) override;
  Status SetTXFilter(int low, int high) override;
  Status SetATUMemories(bool on) override;
  Status ATUStart() override;
  Status ATUBypass() override;
  Status SetMicProfile(const std::string& name) override;
  Status SetAmpOperate(bool on) override;

  // The followed slice's receive settings; levels are clamped.
  Status SetAGCMode(const std::string& mode) override;
  Status SetAGCThreshold(int level) override;
  Status SetAudioLevel(int level) override;
  Status SetMute(bool on) override;
  Status SetRXAntenna(const std::string& name) override;
  Status SetTXAntenna(const std::string& name) override;
  Status SetNB(bool on) override;
  Status SetNBLevel(int level) override;
  Status SetNR(bool on) override;
  Status SetNRLevel(int level) override;
  Status SetANF(bool on) override;
  Status SetANFLevel(int level) override;
  Status SetRIT(bool on) override;
  Status SetRITFreq(int hz) override;
  Status SetXIT(bool on) override;
  Status SetXITFreq(int hz) override;
  Status SetAPF(bool on) override;
  Status SetAPFLevel(int level) override;
  Status SetLMSNR(bool on) override;
  Status SetLMSNRLevel(int level) override;
  Status SetLMSANF(bool on) override;
  Status SetLMSANFLevel(int level) override;
  Status SetSpeexNR(bool on) override;
  Status SetSpeexNRLevel(int level) override;
  Status SetRNN(bool on) override;
  Status SetANFT(bool on) override;
  Status SetNRF(bool on) override;
  Status SetNRFLevel(int level) override;
  Status SetDAX(int channel) override;
  Status SetWNB(bool on) override;
  Status SetWNBLevel(int level) override;
  Status SetFilter(int low, int high) override;
  Status SetCWFilter(int width) override;

  // CW: the keyer's settings and text sent through the radio's keyer.
  Status SetCWSpeed(int wpm) override;
  Status SetCWPitch(int hz) override;
  Status SetCWBreakInDelay(int ms) override;
  Status SetCWSidetone(bool on) override;
  Status SetSidetoneLevel(int level) override;
  Status SetTXDAX(bool on) override;
  Status SendCW(const std::string& text) override;
  Status StopCW() override;
  Status BackspaceCW(int count) override;

  // Panadapter spots: one spot per callsign; the radio's list is cleared
  // when a link is ready.
  Status SendSpot(const SpotInfo& spot) override;
  Status ClearSpots();

  // The console's copy of the model; sends nothing.
  FlexTXState FlexState() override;

  // The radio's meter port, and the spacing of the keep-alives that hold
  // the path to it open (tests shorten it).
  static constexpr int kMeterPort = 4991;
  static constexpr std::chrono::seconds kKeepaliveEvery{10};
  void SetKeepaliveEvery(std::chrono::milliseconds every);

  // The application's callback for a spot the operator triggers on the
  // radio; it runs on a task of its own.
  void SetOnSpotClick(SpotClick fn);
  // Tests move the clock of the transmit hold-off.
  void SetTimeSource(TimeSource now);

 private:
  friend struct FlexProbe;

  struct SliceRef {
    const flex::Slice* slice = nullptr;
    int index = -1;
  };
  struct Operating {
    SliceRef main, rx, tx;  // rx and tx only while the radio works split
  };
  std::vector<int> sortedSliceIdxLocked() const;
  SliceRef txSliceLocked() const;
  SliceRef mainSliceLocked() const;
  SliceRef splitPartnerLocked(SliceRef of) const;
  Operating operatingLocked() const;

  // post writes one command and returns its number; `numberedLocked` runs
  // under mu_ with the number, before the write, when there is a link. A
  // write the radio does not take within the write limit drops the link.
  // A spot is dropped instead of written while the radio is behind.
  enum class Lane { Operator, Spot };
  Result<int> post(const std::string& cmd, const std::function<void(int)>& numberedLocked = {},
                   Lane lane = Lane::Operator);
  // send is post for callers that only log a failure: 0 when nothing was
  // written.
  int send(const std::string& cmd, const std::function<void(int)>& numberedLocked = {});
  // command is post for the operator's commands: the failure is theirs.
  Status command(const std::string& cmd, const std::function<void(int)>& numberedLocked = {});
  bool roomForSpot(const flex::Link& link);
  void dropLink(const std::shared_ptr<flex::Link>& link, const std::string& cause);
  void reader(std::shared_ptr<flex::Link> link);
  void handleLine(std::string_view line);
  void handleReply(std::string_view rest);
  // confirmed sends a command and waits (at most kConfirmLimit) for the
  // radio's answer to it: "flex: <cmd> refused (code C: text)" or
  // "flex: no answer to <cmd>" unless it took it.
  Status confirmed(const std::string& cmd);
  void handleSpotTrigger(std::string_view line);
  void handleStatus(std::string_view body);
  void statusSlice(const std::vector<std::string_view>& words, std::string_view body);
  void statusTransmit(const std::vector<std::string_view>& words, std::string_view body);
  void statusClient(const std::vector<std::string_view>& words, std::string_view body);
  void statusCWX(const std::vector<std::string_view>& words, std::string_view body);
  void statusATU(const std::vector<std::string_view>& words, std::string_view body);
  void statusProfile(const std::vector<std::string_view>& words, std::string_view body);
  void statusInterlock(const std::vector<std::string_view>& words);
  void statusAmplifier(const std::vector<std::string_view>& words, std::string_view body);
  void statusMeter(const std::vector<std::string_view>& words, std::string_view body);
  void statusSpot(const std::vector<std::string_view>& words, std::string_view body);
  void dropMetersLocked(const std::function<bool(int id, const flex::MeterInfo&)>& which);
  void subscribeMeter(int id);
  Status txSet(const std::string& cmd, const std::string& holdKey, const std::function<void(flex::TX&)>& update);
  bool connected() const;
  void startMeters(const std::shared_ptr<flex::Link>& link);
  void udpReader(std::shared_ptr<MeterStream> stream);
  void udpKeepalive(std::shared_ptr<MeterStream> stream);
  void parseVita(std::span<const std::uint8_t> datagram, int count);
  void stopMeters(std::shared_ptr<MeterStream> stream);
  // sendSlice sets `key` on the followed slice: `apply` changes the local
  // model (may be empty), `value` is what the radio is sent.
  Status sendSlice(const std::string& key, const std::string& value, const std::function<void(flex::Slice&)>& apply);
  Status sendFilter(std::optional<std::pair<int, int>> edges, int cwWidth);
  void clearSpotsOnConnect(std::shared_ptr<flex::Link> link);
  void forgetOldRepliesLocked();
  std::chrono::steady_clock::time_point now() const;
  void joinReaders();

  const std::string host_;
  const int port_;

  mutable std::mutex mu_;  // every field below
  std::shared_ptr<flex::Link> conn_;
  std::function<void()> dialCancel_;
  std::mutex wmu_;  // the writing of one command line
  int seq_ = 0;
  std::string model_;
  bool gotHandle_ = false;
  std::map<int, flex::Slice> slices_;
  int pinnedSlice_ = -1;
  flex::TX tx_;
  flex::Amp amp_;
  std::vector<std::string> micProfiles_;
  std::string micProfile_;
  std::map<std::string, std::chrono::steady_clock::time_point> txSetAt_;
  std::string lastStateSig_;
  std::string boundClientID_;
  std::shared_ptr<MeterStream> udpConn_;
  std::map<int, flex::MeterInfo> meterMeta_;
  std::map<int, double> meterVal_;
  std::map<int, bool> meterSub_;
  int vitaSeen_ = 0;
  std::chrono::milliseconds keepaliveEvery_ = kKeepaliveEvery;
  bool spotsEnabled_ = false;
  std::map<int, std::string> pendingSpot_;
  std::map<int, bool> pendingSplit_;
  std::map<int, std::string> spotCall_;
  std::map<std::string, int> spotByCall_;
  std::map<int, std::string> sentCmds_;
  // Answers a caller waits for, by command number (confirmed).
  struct Awaited {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::pair<std::string, std::string>> reply;  // code, data
  };
  std::map<int, std::shared_ptr<Awaited>> awaited_;
  SpotClick onSpotClick_;
  TimeSource now_;

  std::mutex tasksMu_;  // the reader and spot-clearing tasks, joined before the record goes
  std::vector<std::thread> readers_;

  // Spots dropped in the current run of a radio that is behind (logged
  // when the run starts and when it ends); under wmu_.
  int spotsDropped_ = 0;

  // Touched by the reader task alone.
  bool meterRawLogged_ = false;
  bool txRawLogged_ = false;
};

// The radio's mode words and the logbook's modes. flexModeToADIF reads a
// slice's mode; adifModeToFlex gives the word to set, or empty when the
// radio has none (SSB is LSB below 10 MHz, else USB).
std::string flexModeToADIF(std::string_view radioMode);
std::string adifModeToFlex(std::string_view logMode, std::int64_t freqHz);

// scaleMeter reads a meter's raw value in its unit (dB-like /128, volts and
// amperes /256, temperatures /64, anything else unscaled).
double scaleMeter(std::int16_t raw, std::string_view unit);

// flexEncode readies a text for a spot command, whose keys are cut at
// blanks: trimmed, then every byte up to 0x20 and 0x7F becomes 0x7F.
std::string flexEncode(std::string_view s);

// One radio heard on the network.
struct FlexRadio {
  std::string IP;
  int Port = 4992;
  std::string Model;
  std::string Nickname;
  std::string Serial;
  std::string Callsign;
};
void to_json(nlohmann::json& j, const FlexRadio& r);

inline constexpr std::size_t kMaxDiscovered = 64;

// parseFlexDiscovery reads one discovery datagram; nothing without "ip=".
std::optional<FlexRadio> parseFlexDiscovery(std::span<const std::uint8_t> datagram);

// DiscoverFlex listens on UDP 4992 of every interface for `listen` (0 or
// less: 2 s) and returns each radio once, at most kMaxDiscovered of them. `listening` (tests) runs once the
// socket is bound.
Result<std::vector<FlexRadio>> DiscoverFlex(std::chrono::milliseconds listen,
                                             const std::function<void()>& listening = {});

// NewFlex: a driver for the radio at `host` (blanks trimmed) and `port`
// (0: 4992), showing spots when `spots`. Opens nothing.
std::shared_ptr<Flex> NewFlex(const std::string& host, int port, bool spots);

}  // namespace karvex::cat
