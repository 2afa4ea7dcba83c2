// The rig-control service of the program: it owns the one rig-control
// Manager for the whole run, the CAT settings of the active profile and the
// choice of driver they make, the fan-out of every new rig state, and the
// page operations of rig control. The program makes the manager in its
// rig-control start-up slot and stops it in both lists of stops at close.
//
// Threads: every operation may be called from any thread once the service
// is made. reloadCAT runs on the start-up thread at start and on background
// tasks afterwards; two may overlap, and the last Start or Stop of the
// manager decides which driver runs. The queued operations block their
// caller until the manager's poll thread ran them, or fail within the
// manager's queue wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "rig/cat/backend.h"
#include "rig/cat/flex_ops.h"
#include "rig/cat/icom_console.h"
#include "rig/cat/icom_net.h"
#include "rig/cat/manager.h"
#include "rig/cat/rig_hooks.h"
#include "rig/cat/rx_audio.h"
#include "rig/cat/settings.h"
#include "rig/cat/yaesu_console.h"
#include "core/settings/store.h"

namespace karvex::cat {

// DriverMaker builds the driver of one backend name from the settings; it
// opens nothing. A null result means no driver (rig control stops).
using DriverMaker = std::function<std::shared_ptr<Backend>(const CATSettings& s)>;

class Service {
 public:
  struct Context {
    // Receives every rig state the manager hands over, on its threads,
    // before the fan-out below (which skips a state that repeats the last
    // one); may be empty.
    std::function<void(const RigState&)> onState;
    // The manager's clock; empty: the system clock.
    std::shared_ptr<Clock> clock;
    // The settings store once start-up made it; empty or null: none.
    std::function<std::shared_ptr<settings::Store>()> settings;
    // The application log (lines without the "cat: " of the CAT log).
    std::function<void(const std::string& line)> log;
    // Page events; the caller drops them while no page is attached.
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
    // The outbound radio-state datagrams of the UDP links.
    std::function<void(const RigState& s)> radioUDP;
    // The station accessories and rig sharing; null: none.
    std::shared_ptr<RigHooks> hooks;
    // restartAsync of the program: runs a restart in the background and
    // logs a slow one. Empty: the restart runs at once on the caller.
    std::function<void(const std::string& name, std::function<void()> restart)> restart;
    // Runs short work in the background. Empty: at once on the caller.
    std::function<void(std::function<void()> work)> background;
    // The audio engine's receive monitor; empty or null: no audio engine,
    // and networked radios run without receive audio.
    std::function<std::shared_ptr<RxAudioMonitor>()> audio;
    // Where the "icom-net" driver finds the radio's streams; tests move
    // them to free ports.
    IcomNetOptions icomNet;
  };

  explicit Service(Context context);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  // SetIcomNetOptions moves where the "icom-net" driver finds the radio's
  // streams (tests of the whole program: to a fake's free ports). Before Start.
  void SetIcomNetOptions(IcomNetOptions options) { context_.icomNet = std::move(options); }

  // Start makes the manager with a 250 ms poll and no driver; once only.
  void Start();
  // Stop stops the manager's driver; nothing before Start, safe twice.
  void Stop();
  // The manager, or null before Start.
  std::shared_ptr<Manager> manager() const;

  // SetDriverMaker makes `name` choose a driver (replacing an earlier
  // maker). The service itself knows "kenwood", "xiegu", "icom",
  // "icom-net", "omnirig", "tci", "yaesu" and "flex"; the other network radios
  // join here at start-up.
  // A backend name without a maker stops rig control. Names are compared
  // exactly.
  void SetDriverMaker(const std::string& name, DriverMaker maker);
  // SetHooks replaces the station accessories' hooks (null: none); start-up
  // sets them as those subsystems join.
  void SetHooks(std::shared_ptr<RigHooks> hooks);

  // ---- The settings and the driver choice.

  struct ReadResult {
    CATSettings settings;
    Status err;
  };
  // ReadSettings: the stored settings. Without a store: "db not
  // initialized" with "omnirig", rig 1 and 250 ms and otherwise zero; a
  // failing read: its error with an all-zero record.
  ReadResult ReadSettings() const;
  // reloadCAT applies the stored settings: poll interval and command delay,
  // the spot flags, rig sharing, then Stop, or Start with the driver the
  // backend names. Does nothing without a manager or when the read fails
  // (the running driver then stays).
  void reloadCAT();
  // RestartIfWaiting reloads rig control when it waits for the saved
  // passwords to be unlocked (the network radio's password is sealed under
  // the passphrase), so that the radio is logged in to once it opens.
  void RestartIfWaiting();

  // Set by reloadCAT, read by the cluster spots and the UDP decodes: forward
  // cluster spots to the radio's panadapter; forward decodes as spots; how
  // long such a decode spot stays (seconds).
  std::atomic<bool> catFlexSpots{false};
  std::atomic<bool> catFlexDecodeSpots{false};
  std::atomic<int> catFlexDecodeSecs{0};

  // ---- Page operations.

  // GetCATSettings: ReadSettings as a result. Errors: "db not initialized",
  // the store's.
  Result<CATSettings> GetCATSettings() const;
  // SaveCATSettings normalises and writes the 34 keys, then restarts rig
  // control in the background without waiting. An empty network password
  // keeps the stored one; with `clearNetPass` it removes it. The first
  // failing write is returned and nothing restarts. Error: "db not
  // initialized".
  Status SaveCATSettings(const CATSettings& s, bool clearNetPass = false);
  // GetCATState: the manager's state; all zero without a manager.
  RigState GetCATState() const;
  // SetCATFrequency tunes the radio and waits; a queue or driver error is
  // logged and returned; the motorised antenna follows in the background
  // either way. Error: "cat not initialized" without a manager.
  Status SetCATFrequency(std::int64_t hz);
  // SetCATMode sets the mode and waits; errors as SetCATFrequency's.
  Status SetCATMode(const std::string& mode);
  // SwitchCATRig stores the OmniRig slot and restarts rig control in the
  // background. Errors: "rig num must be 1 or 2, got <n>", "db not
  // initialized", the store's.
  Status SwitchCATRig(int rig);

  // ---- The Yaesu console (yaesu_ops.cpp). Every queued operation answers
  // "CAT not initialized" without a manager (the two CW ones "cat not
  // initialized"), else the manager's errors ("cat not running", "cat
  // busy", "active CAT backend is not a Yaesu") or the driver's.

  // GetYaesuState: the console record; all zero without a manager or a
  // Yaesu driver. Never queued, never an error.
  YaesuTXState GetYaesuState() const;
  Status RefreshYaesuPanel();
  Status SetYaesuPower(int watts);
  Status SetYaesuMicGain(int percent);
  Status SetYaesuAFGain(int percent);
  Status SetYaesuRFGain(int percent);
  Status SetYaesuSquelch(int percent);
  Status SetYaesuAGC(const std::string& name);
  Status SetYaesuPreamp(int level);
  Status SetYaesuAtt(int db);
  Status SetYaesuNB(bool on);
  Status SetYaesuNR(bool on);
  Status SetYaesuNRLevel(int level);
  Status SetYaesuNarrow(bool on);
  Status SetYaesuVOX(bool on);
  Status SetYaesuSplit(bool on);
  Status SetYaesuBand(const std::string& band);
  Status SetYaesuModeRaw(const std::string& mode);
  Status SetYaesuSplitOffset(std::int64_t hz);
  Status SetYaesuKeySpeed(int wpm);
  Status SetYaesuBreakIn(bool on);
  Status TuneYaesuATU();
  Status YaesuZeroIn();
  // YaesuSendCW also logs "yaesu cw: YaesuSendCW(<text quoted>) failed: <err>".
  Status YaesuSendCW(const std::string& text);
  Status YaesuStopCW();

  // ---- The Icom console, band scope and CW keyer (icom_ops.cpp). Every
  // queued operation answers "cat not initialized" without a manager, else
  // the manager's errors ("cat not running", "cat busy", "active CAT backend
  // is not an Icom") or the driver's. Arguments pass on unchanged: the
  // driver clamps and refuses.

  // GetIcomState and IcomScopeData: the console record and the latest
  // sweep; all zero without a manager or an Icom driver. Never queued,
  // never an error.
  IcomTXState GetIcomState() const;
  ScopeSweep IcomScopeData() const;
  Status IcomRefresh();
  Status IcomSetAFGain(int percent);
  Status IcomSetRFGain(int percent);
  Status IcomSetNB(bool on);
  Status IcomSetNBLevel(int percent);
  Status IcomSetNR(bool on);
  Status IcomSetNRLevel(int percent);
  Status IcomSetANF(bool on);
  Status IcomSetAPF(bool on);
  Status IcomSetAGC(const std::string& name);
  Status IcomSetPreamp(int preamp);
  Status IcomSetAtt(int db);
  Status IcomSetFilter(int filter);
  Status IcomSetRFPower(int percent);
  Status IcomSetMicGain(int percent);
  Status IcomSetSplit(bool on);
  Status IcomSetAntenna(int antenna);
  Status IcomSetPBTInner(int position);
  Status IcomSetPBTOuter(int position);
  Status IcomSetManualNotch(bool on);
  Status IcomSetNotchPos(int position);
  Status IcomSetSquelch(int percent);
  Status IcomSetComp(bool on);
  Status IcomSetCompLevel(int percent);
  Status IcomSetMonitor(bool on);
  Status IcomSetMonLevel(int percent);
  Status IcomSetVOX(bool on);
  Status IcomSetVOXGain(int percent);
  Status IcomSetAntiVOX(int percent);
  Status IcomTune();
  Status IcomSetPower(bool on);
  Status IcomSetScope(bool on);
  Status IcomSetScopeMode(bool fixed);
  Status IcomSetScopeEdges(std::int64_t lowHz, std::int64_t highHz);
  Status IcomSetRIT(int hz);
  Status IcomSetRITOn(bool on);
  Status IcomSetXITOn(bool on);
  // IcomSendCW also logs "icom cw: IcomSendCW(<text quoted>) failed: <err>".
  Status IcomSendCW(const std::string& text);
  Status IcomStopCW();
  Status IcomSetKeySpeed(int wpm);
  Status IcomSetBreakIn(int mode);
  // IcomSetPTT keys the active radio whatever its make (the manager's SetPTT).
  Status IcomSetPTT(bool on);

  // The CAT settings, the rig operations, the Yaesu, Icom and FlexRadio
  // consoles and the wire-trace switch (SetCIVTrace, CIVTraceEnabled).
  void RegisterOperations(bridge::OperationTable& table);

 private:
  // fanOut is the manager's change callback: the log line, "cat:state",
  // the UDP links, the amplifiers, the relay rules.
  void fanOut(const RigState& s);
  std::shared_ptr<Backend> makeDriver(const CATSettings& s) const;
  void restartCAT();
  std::atomic<bool> waitingForUnlock_{false};  // the stand-in driver runs
  void runInBackground(std::function<void()> work) const;
  void log(const std::string& line) const;
  // The "icom-net" driver (service_icomnet.cpp).
  std::shared_ptr<Backend> makeIcomNet(const CATSettings& s) const;
  AudioSink icomNetAudioSink() const;
  std::shared_ptr<settings::Store> store() const;
  // yaesuDo queues one console operation: "CAT not initialized" without a
  // manager, else the manager's YaesuDo.
  Status yaesuDo(std::function<Status(YaesuController&)> fn);
  void registerYaesuOperations(bridge::OperationTable& table);
  // icomDo queues one Icom console operation: "cat not initialized" without
  // a manager, else the manager's IcomDo.
  Status icomDo(std::function<Status(IcomController&)> fn);
  void registerIcomOperations(bridge::OperationTable& table);

  std::shared_ptr<RigHooks> hooks() const { return hooks_.load(); }

  Context context_;
  // The FlexRadio console, discovery and per-band tables (flex_ops.h).
  FlexOps flex_;
  std::atomic<std::shared_ptr<RigHooks>> hooks_;
  mutable std::mutex mu_;  // manager_, makers_
  std::shared_ptr<Manager> manager_;
  std::map<std::string, DriverMaker> makers_;
  std::atomic<bool> quiet_{false};  // set while going: no more fan-out
  std::mutex lastMu_;
  RigState last_;  // the last state fanned out; all zero at first
};

}  // namespace karvex::cat
