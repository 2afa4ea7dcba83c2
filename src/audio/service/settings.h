// The audio settings of the active station profile: fourteen "audio." keys,
// read in one call with their defaults and written one key at a time, and
// the record the Settings dialog reads and saves.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/settings/store.h"

namespace karvex::audiosvc {

struct AudioSettings {
  std::string FromRadio{};        // capture device of the radio's receive audio
  std::string ToRadio{};          // render device that feeds the transmitter
  std::string RecordingDevice{};  // the operator's microphone
  std::string ListeningDevice{};  // local listening
  bool QSORecord = false;         // record every QSO
  std::string QSODir{};           // empty: "Recordings" in the data folder
  std::int64_t PrerollSeconds = 8;
  std::string PTTMethod = "none";  // "none", "cat", "rts" or "dtr"
  std::string PTTPort{};
  std::string Format = "wav";  // "wav" or "mp3"
  std::int64_t FromGain = 100;  // percent
  std::int64_t MicGain = 100;
  std::int64_t TXGain = 100;
  std::int64_t QSOPlayGain = 100;
  bool operator==(const AudioSettings&) const = default;
};

void to_json(nlohmann::ordered_json& j, const AudioSettings& s);
void from_json(const nlohmann::json& j, AudioSettings& s);

// ReadAudioSettings: the stored settings over the defaults; no store gives
// the defaults and no error, a failed read the defaults with the error.
std::pair<AudioSettings, Status> ReadAudioSettings(settings::Store* store);
// NormalizeForSave: the record as it is stored.
AudioSettings NormalizeForSave(AudioSettings s);
// WriteAudioSettings stores all fourteen keys, normalised; the first failing
// write ends it. Error: "db not initialized" without a store.
Status WriteAudioSettings(settings::Store* store, const AudioSettings& s);

}  // namespace karvex::audiosvc
