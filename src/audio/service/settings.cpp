/*
 * Carries the audio settings between three forms: texts under "audio." keys in the store, the
 * AudioSettings record, and the JSON object exchanged with the page. Reading fetches the keys in
 * one call and replaces a text it can't accept with a default, so a bad stored value doesn't fail
 * the read. Saving first normalises a copy of the record, then sets the keys in turn. The JSON
 * names differ from the store keys in places, such as "recording_device" for "audio.rec_device",
 * so a new setting has to be added to each form.
 */
#include "audio/service/settings.h"

#include <charconv>
#include <vector>

#include "base/json_members.h"
#include "base/text.h"

namespace karvex::audiosvc {

namespace {

// The keys in field order; ReadAudioSettings asks for them in one call.
const std::vector<std::string>& keys() {
  // Built once, on the first call. A key looked up in ReadAudioSettings but absent here would
  // never be asked for.
  static const std::vector<std::string> k = {
      "audio.from_radio",      "audio.to_radio",     "audio.rec_device", "audio.listen_device", "audio.qso_record",
      "audio.qso_dir",         "audio.preroll_seconds", "audio.ptt_method", "audio.ptt_port",   "audio.qso_format",
      "audio.from_gain",       "audio.mic_gain",     "audio.tx_gain",    "audio.qso_play_gain",
  };
  return k;
}

// intIn: the text as a decimal integer (an optional sign, nothing else)
// when it lies in [lo, hi], else `fallback`.
std::int64_t intIn(const std::string& text, std::int64_t lo, std::int64_t hi, std::int64_t fallback) {
  std::string_view s = text;
  // std::from_chars takes a leading minus but not a plus, so the plus is dropped first: "+12" is
  // parsed as "12".
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing text: "5s" parses as 5 but stops at the "s", so the fallback is
  // returned. A number too large for 64 bits sets ec and falls back too.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return fallback;
  return v >= lo && v <= hi ? v : fallback;
}

// Exact, lower-case match: "CAT" and an empty text both become "none".
std::string pttOf(const std::string& m) { return m == "rts" || m == "dtr" || m == "cat" ? m : "none"; }
// The same range and default that ReadAudioSettings gives intIn for the gains, so a saved level
// reads back unchanged: 400 stays, 401 and 0 become 100.
std::int64_t levelOf(std::int64_t v) { return v >= 1 && v <= 400 ? v : 100; }

}  // namespace

void to_json(nlohmann::ordered_json& j, const AudioSettings& s) {
  // An ordered_json keeps its members in the order they are added, so the lines below also fix the
  // order of the output.
  j = nlohmann::ordered_json::object();
  j["from_radio"] = s.FromRadio;
  j["to_radio"] = s.ToRadio;
  j["recording_device"] = s.RecordingDevice;
  j["listening_device"] = s.ListeningDevice;
  j["qso_record"] = s.QSORecord;
  j["qso_dir"] = s.QSODir;
  j["preroll_seconds"] = s.PrerollSeconds;
  j["ptt_method"] = s.PTTMethod;
  j["ptt_port"] = s.PTTPort;
  j["format"] = s.Format;
  j["from_gain"] = s.FromGain;
  j["mic_gain"] = s.MicGain;
  j["tx_gain"] = s.TXGain;
  j["qso_play_gain"] = s.QSOPlayGain;
}

// Ranges and spellings are not checked here; NormalizeForSave settles them when the record is
// saved.
void from_json(const nlohmann::json& j, AudioSettings& s) {
  MustBeObject(j, "audio settings");
  ReadMember(j, "from_radio", s.FromRadio);
  ReadMember(j, "to_radio", s.ToRadio);
  ReadMember(j, "recording_device", s.RecordingDevice);
  ReadMember(j, "listening_device", s.ListeningDevice);
  ReadMember(j, "qso_record", s.QSORecord);
  ReadMember(j, "qso_dir", s.QSODir);
  ReadMember(j, "preroll_seconds", s.PrerollSeconds);
  ReadMember(j, "ptt_method", s.PTTMethod);
  ReadMember(j, "ptt_port", s.PTTPort);
  ReadMember(j, "format", s.Format);
  ReadMember(j, "from_gain", s.FromGain);
  ReadMember(j, "mic_gain", s.MicGain);
  ReadMember(j, "tx_gain", s.TXGain);
  ReadMember(j, "qso_play_gain", s.QSOPlayGain);
}

std::pair<AudioSettings, Status> ReadAudioSettings(settings::Store* store) {
  AudioSettings s;
  if (!store) return {s, {}};
  auto got = store->GetMany(keys());
  if (!got) return {s, std::unexpected(got.error())};
  auto v = [&](const std::string& key) { return (*got)[key]; };
  s.FromRadio = v("audio.from_radio");
  s.ToRadio = v("audio.to_radio");
  s.RecordingDevice = v("audio.rec_device");
  s.ListeningDevice = v("audio.listen_device");
  // Only the text "1", which the save writes for true, counts as on; "true" reads as off.
  s.QSORecord = v("audio.qso_record") == "1";
  s.QSODir = v("audio.qso_dir");
  s.PrerollSeconds = intIn(v("audio.preroll_seconds"), 1, 60, 8);
  s.PTTMethod = pttOf(v("audio.ptt_method"));
  s.PTTPort = v("audio.ptt_port");
  const std::string format = v("audio.qso_format");
  s.Format = format == "mp3" ? "mp3" : "wav";
  s.FromGain = intIn(v("audio.from_gain"), 1, 400, 100);
  s.MicGain = intIn(v("audio.mic_gain"), 1, 400, 100);
  s.TXGain = intIn(v("audio.tx_gain"), 1, 400, 100);
  s.QSOPlayGain = intIn(v("audio.qso_play_gain"), 1, 400, 100);
  return {s, {}};
}

AudioSettings NormalizeForSave(AudioSettings s) {
  s.QSODir = Trimmed(s.QSODir);
  // Zero passes here although reading accepts only 1 to 60: it is stored as "0" and comes back as
  // 8. 75 or -1 is already replaced by 8 before the save.
  if (s.PrerollSeconds > 60 || s.PrerollSeconds < 0) s.PrerollSeconds = 8;
  s.PTTMethod = pttOf(s.PTTMethod);
  s.PTTPort = Trimmed(s.PTTPort);
  if (s.Format != "mp3") s.Format = "wav";
  s.FromGain = levelOf(s.FromGain);
  s.MicGain = levelOf(s.MicGain);
  s.TXGain = levelOf(s.TXGain);
  s.QSOPlayGain = levelOf(s.QSOPlayGain);
  return s;
}

Status WriteAudioSettings(settings::Store* store, const AudioSettings& in) {
  if (!store) return Fail("db not initialized");
  // Works on a copy, so the caller's record keeps the values it came with.
  const AudioSettings s = NormalizeForSave(in);
  const std::pair<const char*, std::string> values[] = {
      {"audio.from_radio", s.FromRadio},
      {"audio.to_radio", s.ToRadio},
      {"audio.rec_device", s.RecordingDevice},
      {"audio.listen_device", s.ListeningDevice},
      {"audio.qso_record", s.QSORecord ? "1" : "0"},
      {"audio.qso_dir", s.QSODir},
      {"audio.preroll_seconds", std::to_string(s.PrerollSeconds)},
      {"audio.ptt_method", s.PTTMethod},
      {"audio.ptt_port", s.PTTPort},
      {"audio.qso_format", s.Format},
      {"audio.from_gain", std::to_string(s.FromGain)},
      {"audio.mic_gain", std::to_string(s.MicGain)},
      {"audio.tx_gain", std::to_string(s.TXGain)},
      {"audio.qso_play_gain", std::to_string(s.QSOPlayGain)},
  };
  // Keys set before a failing one are not put back, so an error can leave the new values stored
  // only in part.
  for (const auto& [key, value] : values) {
    if (auto st = store->Set(key, value); !st) return st;
  }
  return {};
}

}  // namespace karvex::audiosvc
