/*
 * Compares rig snapshots and turns them into JSON for the page, with one template writing the
 * members for both to_json overloads, so the two nlohmann JSON types cannot drift apart in what
 * they contain.
 */
#include "rig/cat/backend.h"

#include "base/local_time.h"

#include <fmt/format.h>

namespace karvex::cat {

bool RigState::SameFields(const RigState& o) const {
  return Enabled == o.Enabled && Connected == o.Connected && Backend == o.Backend && RigNum == o.RigNum &&
         Rig == o.Rig && FreqHz == o.FreqHz && RxFreqHz == o.RxFreqHz && Split == o.Split && Mode == o.Mode &&
         Vfo == o.Vfo && Band == o.Band && Error == o.Error;
}

std::string FormatUpdatedAt(std::chrono::system_clock::time_point t) { return FormatLocalRFC3339(t); }

namespace {

template <class J>
void WriteState(J& j, const RigState& s) {
  // Starts from an empty object, so nothing a reused value held survives. Only the ordered type
  // keeps the order of these assignments; nlohmann::json sorts its keys.
  j = J::object();
  j["enabled"] = s.Enabled;
  j["connected"] = s.Connected;
  if (!s.Backend.empty()) j["backend"] = s.Backend;
  if (s.RigNum != 0) j["rig_num"] = s.RigNum;
  if (!s.Rig.empty()) j["rig"] = s.Rig;
  if (s.FreqHz != 0) j["freq_hz"] = s.FreqHz;
  if (s.RxFreqHz != 0) j["freq_rx_hz"] = s.RxFreqHz;
  if (s.Split) j["split"] = true;
  if (!s.Mode.empty()) j["mode"] = s.Mode;
  if (!s.Band.empty()) j["band"] = s.Band;
  if (!s.Vfo.empty()) j["vfo"] = s.Vfo;
  if (!s.Error.empty()) j["error"] = s.Error;
  j["updated_at"] = FormatUpdatedAt(s.UpdatedAt);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const RigState& s) { WriteState(j, s); }
void to_json(nlohmann::json& j, const RigState& s) { WriteState(j, s); }

}  // namespace karvex::cat
