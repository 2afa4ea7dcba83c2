// The voice keyer, push-to-talk, the receive monitor and the microphone
// path: the operations of the voice-keyer panel and of its settings.
#include <filesystem>
#include <system_error>

#include "audio/service/service.h"
#include "base/text.h"

namespace karvex::audiosvc {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kWAVHeader = 44;

bool lineMethod(const std::string& m) { return m == "rts" || m == "dtr"; }

}  // namespace

void to_json(nlohmann::json& j, const DVKMessage& m) {
  j = {{"slot", m.slot}, {"label", m.label}, {"has_audio", m.has_audio}, {"duration_sec", m.duration_sec}};
}

void to_json(nlohmann::json& j, const DVKStatus& s) {
  j = {{"recording", s.recording}, {"playing", s.playing}, {"rec_slot", s.rec_slot}};
}

// ---- Slots. -----------------------------------------------------------------------

std::string Service::dvkDir() {
  fs::path dir = fs::path(deps_.dataDir ? deps_.dataDir() : "") / "dvk";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir.string();
}

std::string Service::dvkPath(std::int64_t slot) { return (fs::path(dvkDir()) / fmt::format("dvk{}.wav", slot)).string(); }

std::vector<DVKMessage> Service::GetDVKMessages() {
  auto st = store();
  std::vector<DVKMessage> out;
  for (std::int64_t slot = 1; slot <= 6; ++slot) {
    DVKMessage m;
    m.slot = slot;
    if (st) m.label = st->Get(fmt::format("audio.dvk.label{}", slot)).value_or("");
    std::error_code ec;
    const auto size = fs::file_size(dvkPath(slot), ec);
    if (!ec && size > kWAVHeader) {
      m.has_audio = true;
      m.duration_sec = static_cast<double>(size - kWAVHeader) / 32000.0;
    }
    out.push_back(std::move(m));
  }
  return out;
}

Status Service::SetDVKLabel(std::int64_t slot, const std::string& label) {
  auto st = store();
  if (!st) return Fail("db not initialized");
  if (slot < 1 || slot > 6) return Fail("bad slot");
  return st->Set(fmt::format("audio.dvk.label{}", slot), Trimmed(label));
}

DVKStatus Service::dvkStatus() {
  DVKStatus s;
  if (auto mgr = manager()) {
    s.recording = mgr->IsRecording();
    s.playing = mgr->IsPlaying();
  }
  s.rec_slot = dvkRecSlot_.load();
  return s;
}

Status Service::DVKStartRecord(std::int64_t slot) {
  auto mgr = manager();
  if (!mgr) return Fail("audio not initialized");
  if (slot < 1 || slot > 6) return Fail("bad slot");
  const AudioSettings s = GetAudioSettings().first;
  dvkRecSlot_.store(slot);
  return mgr->StartRecording(s.RecordingDevice);
}

Status Service::DVKStopRecord() {
  auto mgr = manager();
  if (!mgr) return Fail("audio not initialized");
  return mgr->StopRecording(dvkPath(dvkRecSlot_.load()));
}

void Service::DVKCancelRecord() {
  if (auto mgr = manager()) mgr->CancelRecording();
}

Result<std::string> Service::slotFile(std::int64_t slot) {
  std::string path = dvkPath(slot);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size <= kWAVHeader) return Failf("no recording in slot {}", slot);
  return path;
}

Status Service::DVKPlay(std::int64_t slot) {
  auto mgr = manager();
  if (!mgr) return Fail("audio not initialized");
  auto path = slotFile(slot);
  if (!path) return std::unexpected(path.error());
  const AudioSettings s = GetAudioSettings().first;
  keyForPlayback(s, "dvk: PTT on failed: {}");
  if (auto played = mgr->Play(s.ToRadio, *path, static_cast<int>(s.TXGain)); !played) {
    playFailed();
    return played;
  }
  return {};
}

Status Service::DVKPreview(std::int64_t slot) {
  auto mgr = manager();
  if (!mgr) return Fail("audio not initialized");
  const AudioSettings s = GetAudioSettings().first;
  return mgr->Play(s.ListeningDevice, dvkPath(slot), static_cast<int>(s.TXGain));
}

void Service::DVKStop() {
  if (auto mgr = manager()) mgr->StopPlayback();
}

// ---- Push-to-talk. ------------------------------------------------------------------

std::string Service::backendName() const {
  auto r = rig();
  return r ? r->Backend() : "";
}

Status Service::pttKey(const AudioSettings& s) {
  const std::string& method = s.PTTMethod;
  if (method != "cat" && !lineMethod(method)) return {};
  // Keying by one method while another holds the transmitter would leave the
  // first keyed behind the release of the second: it lets go first.
  releaseOtherMethod(method);
  if (method == "cat") {
    auto r = rig();
    if (!r) return Fail("CAT not initialized");
    // Without the lock: the command queue may take half a second.
    if (auto st = r->SetPTT(true); !st) {
      log(fmt::format("ptt: CAT SetPTT failed: {}", st.error().text));
      return st;
    }
    {
      std::lock_guard lock(pttMu_);
      pttKeyedMethod_ = "cat";
      ++pttGen_;
    }
    log(fmt::format("dvk: PTT keyed (CAT via {})", r->Backend()));
    return {};
  }
  const std::string port = Trimmed(s.PTTPort);
  if (port.empty()) return Fail("no PTT COM port configured");
  const std::string upper = ToUpperASCII(method);
  std::lock_guard lock(pttMu_);
  if (pttPort_) {
    // Keyed already: this keying is the one a planned release must not undo.
    ++pttGen_;
    return {};
  }
  auto opened = deps_.openLine ? deps_.openLine(port) : platform::OpenLineControl(port, platform::LineRefusal::Error);
  if (!opened) return FailWrap(fmt::format("open {}", port), opened.error());
  auto& line = **opened;
  // Only the keying line counts; the other is cleared because Linux raises
  // both as it opens the port.
  Status keyed = method == "rts" ? line.SetRTS(true) : line.SetDTR(true);
  if (!keyed) {
    clearAndClose(line);
    return FailWrap(fmt::format("assert {} on {}", upper, port), keyed.error());
  }
  (void)(method == "rts" ? line.SetDTR(false) : line.SetRTS(false));
  pttPort_ = std::move(*opened);
  pttKeyedMethod_ = method;
  ++pttGen_;
  log(fmt::format("dvk: PTT keyed ({} on {})", upper, port));
  return {};
}

void Service::clearAndClose(platform::LineControl& line) {
  // The port keeps its lines as they are when it closes (HUPCL is off so
  // that opening and closing never key by themselves): both go down first.
  (void)line.SetRTS(false);
  (void)line.SetDTR(false);
  line.Close();
}

void Service::releaseOtherMethod(const std::string& method) {
  std::string keyed;
  std::unique_ptr<platform::LineControl> port;
  {
    std::lock_guard lock(pttMu_);
    if (pttKeyedMethod_.empty() || pttKeyedMethod_ == method) return;
    keyed = std::exchange(pttKeyedMethod_, "");
    port = std::move(pttPort_);
  }
  release(keyed, std::move(port));
}

void Service::release(const std::string& method, std::unique_ptr<platform::LineControl> port) {
  // By what keyed: the port held for a line, the radio for CAT.
  if (port) {
    clearAndClose(*port);
    log("dvk: PTT released");
  }
  if (method == "cat") {
    if (auto r = rig()) {
      if (auto st = r->SetPTT(false); !st) log(fmt::format("dvk: PTT off (CAT) failed: {}", st.error().text));
    }
    log("dvk: PTT released");
  }
}

void Service::pttUnkey() {
  std::string method;
  std::unique_ptr<platform::LineControl> port;
  {
    std::lock_guard lock(pttMu_);
    method = std::exchange(pttKeyedMethod_, "");
    port = std::move(pttPort_);
    txPttKeyed_ = false;
  }
  release(method, std::move(port));
}

std::uint64_t Service::pttGenNow() {
  std::lock_guard lock(pttMu_);
  return pttGen_;
}

void Service::unkeyIfCurrent(std::uint64_t gen) {
  if (pttGenNow() == gen) pttUnkey();
}

void Service::releaseLater(std::uint64_t gen, std::chrono::nanoseconds after, bool afterPlayback) {
  std::lock_guard lock(delayedMu_);
  // Finished releases give their threads back.
  delayed_.remove_if([](const Delayed& d) { return d.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto quit = quit_;
  auto clock = pttClock_;
  delayed_.push_back({std::jthread([this, gen, after, afterPlayback, done, quit, clock] {
                        // At close the release comes at once: no transmitter
                        // stays keyed behind a program that has gone.
                        const bool closing = clock->WaitFor(*quit, after);
                        if (afterPlayback && !closing) {
                          releaseAfterPlayback(gen);
                        } else {
                          unkeyIfCurrent(gen);
                        }
                        done->store(true);
                      }),
                      done});
}

void Service::releaseAfterPlayback(std::uint64_t gen) {
  // A playback that replaced the one whose end planned this release keys on
  // with the same push-to-talk: hand the release on to its end. Asked again
  // after, so an end that came in between is not missed.
  auto mgr = manager();
  if (mgr && mgr->IsPlaying()) {
    {
      std::lock_guard lock(pttMu_);
      if (pttGen_ != gen) return;
      dvkPttKeyed_ = true;
    }
    if (mgr->IsPlaying()) return;
    std::lock_guard lock(pttMu_);
    dvkPttKeyed_ = false;
  }
  unkeyIfCurrent(gen);
}

void Service::keyForPlayback(const AudioSettings& s, std::string_view failLine) {
  if (auto st = pttKey(s); !st) {
    log(fmt::format(fmt::runtime(failLine), st.error().text));
    return;
  }
  if (s.PTTMethod.empty() || s.PTTMethod == "none") return;
  std::lock_guard lock(pttMu_);
  dvkPttKeyed_ = true;
}

void Service::playFailed() {
  std::uint64_t gen = 0;
  bool keyed = false;
  {
    std::lock_guard lock(pttMu_);
    gen = pttGen_;
    keyed = std::exchange(dvkPttKeyed_, false);
  }
  if (keyed) dvkUnkeyPTT(gen);
}

void Service::onAudioChange() {
  const DVKStatus status = dvkStatus();
  auto mgr = manager();
  const bool txGone = mgr && !mgr->TXAudioActive();
  std::uint64_t gen = 0;
  bool release = false, txRelease = false;
  {
    std::lock_guard lock(pttMu_);
    if (!status.playing) {
      gen = pttGen_;
      release = std::exchange(dvkPttKeyed_, false);
    }
    // Transmit audio that ended on its own (a device that failed) lets go
    // of the transmitter it keyed.
    if (txGone && txPttKeyed_) {
      txPttKeyed_ = false;
      txRelease = true;
    }
  }
  if (release) dvkUnkeyPTT(gen);
  if (txRelease) pttUnkey();
  if (deps_.emit) deps_.emit("audio:status", status);
}

Status Service::TestPTT(const AudioSettings& s) {
  const std::string& method = s.PTTMethod;
  if (lineMethod(method)) {
    log(fmt::format("ptt: TestPTT method={} port={}", Quote(method), Quote(s.PTTPort)));
  } else {
    std::string backend = backendName();
    log(fmt::format("ptt: TestPTT method={} (CAT via {} — serial port not used)", Quote(method),
                    backend.empty() ? "no CAT backend" : backend));
  }
  if (method.empty() || method == "none") return Fail("PTT method is None (VOX) — pick CAT, RTS or DTR first");
  if (lineMethod(method) && TrimSpace(s.PTTPort).empty()) {
    return Failf("select a COM port for {} PTT", ToUpperASCII(method));
  }
  if (auto st = pttKey(s); !st) return st;
  releaseLater(pttGenNow(), method == "cat" ? std::chrono::nanoseconds(kTestHoldCAT) : kTestHoldLine);
  return {};
}

// ---- Levels, monitor and microphone path. -----------------------------------------------

void Service::AudioApplyLevels(std::int64_t fromGain, std::int64_t micGain) {
  if (auto st = store()) {
    if (fromGain > 0) (void)st->Set("audio.from_gain", std::to_string(fromGain));
    if (micGain > 0) (void)st->Set("audio.mic_gain", std::to_string(micGain));
  }
  if (auto mgr = manager()) mgr->SetMonitorGain(static_cast<int>(fromGain));
  if (auto rec = recorder()) {
    rec->SetGains(fromGain > 0 ? static_cast<double>(fromGain) / 100 : 1.0,
                  micGain > 0 ? static_cast<double>(micGain) / 100 : 1.0);
  }
}

Status Service::AudioStartMonitor() {
  auto mgr = manager();
  if (!mgr) return Fail("audio not initialized");
  const AudioSettings s = GetAudioSettings().first;
  if (TrimSpace(s.FromRadio).empty()) {
    return Fail("no \"From radio\" capture device set — pick the rig's USB Audio CODEC in Settings → Audio");
  }
  log(fmt::format("audio: RX monitor start (from={} → listen={})", Quote(s.FromRadio), Quote(s.ListeningDevice)));
  mgr->SetMonitorGain(static_cast<int>(s.FromGain));
  return mgr->StartMonitor(s.FromRadio, s.ListeningDevice);
}

void Service::AudioStopMonitor() {
  auto mgr = manager();
  if (!mgr) return;
  mgr->StopMonitor();
  log("audio: RX monitor stopped");
}

bool Service::AudioMonitorActive() {
  auto mgr = manager();
  return mgr && mgr->MonitorActive();
}

Status Service::AudioStartTX() {
  auto mgr = manager();
  if (!mgr) return Fail("audio not initialized");
  const AudioSettings s = GetAudioSettings().first;
  if (TrimSpace(s.ToRadio).empty()) {
    return Fail("no \"To radio\" device set — pick the rig's USB Audio CODEC output in Settings → Audio");
  }
  // Asked first: keying and then failing would release the push-to-talk the
  // running microphone path holds.
  if (mgr->TXAudioActive()) return Fail("TX audio already running");
  if (auto st = pttKey(s); !st) return st;
  if (auto st = mgr->StartTXAudio(s.RecordingDevice, s.ToRadio); !st) {
    pttUnkey();
    return st;
  }
  {
    std::lock_guard lock(pttMu_);
    txPttKeyed_ = !pttKeyedMethod_.empty();
  }
  // Transmit audio that failed before the note above was made ended
  // without its change seeing it.
  if (!mgr->TXAudioActive()) pttUnkey();
  log(fmt::format("audio: TX start (mic={} → to-radio={}, ptt={})", Quote(s.RecordingDevice), Quote(s.ToRadio),
                  Quote(s.PTTMethod)));
  return {};
}

void Service::AudioStopTX() {
  if (auto mgr = manager()) mgr->StopTXAudio();
  pttUnkey();
  log("audio: TX stopped");
}

bool Service::AudioTXActive() {
  auto mgr = manager();
  return mgr && mgr->TXAudioActive();
}

}  // namespace karvex::audiosvc
