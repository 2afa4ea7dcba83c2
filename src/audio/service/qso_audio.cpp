// The QSO window from the page's entry strip: begun when a callsign is
// entered, restarted for another, paused to play the exchange back on the
// air, resumed, and discarded when the entry is cleared; and a recording of
// one contact on demand while automatic recording is off.
#include <filesystem>

#include "audio/service/service.h"
#include "base/text.h"

namespace karvex::audiosvc {

namespace fs = std::filesystem;

// The result is the recorder's state after the call, not whether this call began anything; without
// a recorder it is false.
bool Service::QSOAudioBegin() {
  auto rec = recorder();
  if (!rec) return false;
  rec->BeginQSO();
  return rec->Active();
}

bool Service::QSOAudioRestart() {
  auto rec = recorder();
  if (!rec) return false;
  rec->RestartQSO();
  return rec->Active();
}

bool Service::QSOAudioResetClock() {
  auto rec = recorder();
  if (!rec) return false;
  rec->ResetQSOClock();
  return rec->Active();
}

// On-demand recording is offered only while automatic recording is off and a From Radio device is
// set; a name of blanks counts as unset.
bool Service::QSOAudioManualReady() {
  if (!recorder()) return false;
  const AudioSettings s = GetAudioSettings().first;
  return !s.QSORecord && !TrimSpace(s.FromRadio).empty();
}

// If the recorder already runs, the settings are not read and qsoRecManual_ stays as it was, so a
// recorder started elsewhere is not later taken for a manual one.
bool Service::QSOAudioManualStart() {
  auto rec = recorder();
  if (!rec) return false;
  {
    // The lock covers both the Running check and Start, so two calls at once cannot both find the
    // recorder stopped and start it.
    std::lock_guard lock(runMu_);
    if (!rec->Running()) {
      const AudioSettings s = GetAudioSettings().first;
      if (TrimSpace(s.FromRadio).empty()) return false;
      if (auto st = rec->Start(s.FromRadio, s.RecordingDevice, static_cast<int>(s.PrerollSeconds)); !st) {
        log(fmt::format("qso-rec: manual start failed: {}", st.error().text));
        return false;
      }
      // The settings hold percentages: 100 becomes a gain of 1.0.
      rec->SetGains(static_cast<double>(s.FromGain) / 100, static_cast<double>(s.MicGain) / 100);
      qsoRecManual_.store(true);
      log("qso-rec: manual recording started by the operator");
    }
  }
  rec->BeginQSO();
  return rec->Active();
}

bool Service::QSOAudioStop() {
  auto rec = recorder();
  return rec && rec->PauseQSO();
}

bool Service::QSOAudioResume() {
  auto rec = recorder();
  return rec && rec->ResumeQSO();
}

Status Service::QSOAudioPlayOnAir() {
  auto rec = recorder();
  auto mgr = manager();
  if (!rec || !mgr) {
    log("qso-rec: play refused — audio subsystem not initialised");
    return Fail("audio not initialized");
  }
  if (!rec->Paused()) {
    log("qso-rec: play refused — the recording is still running (stop it first)");
    return Fail("stop the recording before playing it on the air");
  }
  auto pcm = rec->PeekQSO();
  if (!pcm) {
    log(fmt::format("qso-rec: play refused — {}", pcm.error().text));
    return std::unexpected(pcm.error());
  }
  const AudioSettings s = GetAudioSettings().first;
  if (TrimSpace(s.ToRadio).empty()) {
    log(fmt::format("qso-rec: play refused — Settings → Audio → \"To Radio (TX out)\" is empty (from_radio={}, mic={})",
                    Quote(s.FromRadio), Quote(s.RecordingDevice)));
    return Fail("Settings → Audio → \"To Radio (TX out)\" is empty — that is the output that feeds the transmitter "
                "(the recording mic has nothing to do with playing back)");
  }
  // The name is fixed, so each playback replaces the file of the one before. Without a data folder
  // the path is relative to the working directory.
  const std::string path = (fs::path(deps_.dataDir ? deps_.dataDir() : "") / "qso_playback.wav").string();
  if (auto st = audio::WritePCM(path, *pcm); !st) return FailWrap("prepare playback", st.error());
  // Keying comes after every refusal and after the file is written, so those returns have nothing
  // to undo; from here on a failure has to go through playFailed.
  keyForPlayback(s, "qso-rec: PTT on failed before playback: {}");
  if (auto played = mgr->Play(s.ToRadio, path, static_cast<int>(s.QSOPlayGain)); !played) {
    log(fmt::format("qso-rec: playback on {} failed: {}", Quote(s.ToRadio), played.error().text));
    playFailed();
    return played;
  }
  log(fmt::format("qso-rec: playing the recording on the air ({} bytes)", pcm->size()));
  return {};
}

void Service::QSOAudioCancel() {
  auto rec = recorder();
  if (!rec) return;
  // Active is asked before DiscardQSO, so that the log line tells of a recording that was really
  // in progress.
  if (rec->Active()) log("qso-rec: in-progress recording discarded (callsign cleared)");
  rec->DiscardQSO();
  stopManualQSORecorder();
}

void Service::stopManualQSORecorder() {
  auto rec = recorder();
  // exchange tests and clears the flag in one atomic step: of two callers only one goes on to
  // Stop, and a recorder not started by hand is left running.
  if (!rec || !qsoRecManual_.exchange(false)) return;
  {
    // This is the mutex QSOAudioManualStart holds while it starts the recorder, so a stop cannot
    // fall into the middle of a start.
    std::lock_guard lock(runMu_);
    rec->Stop();
  }
  log("qso-rec: manual recording finished — sound devices released");
}

}  // namespace karvex::audiosvc
