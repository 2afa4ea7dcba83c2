/*
 * Puts two motor controller clients behind one antenna interface. Calls go straight to the shared
 * client and its errors come back as they are, while a status is copied into the common record on
 * each call. The differences are settled here: the SteppIR refuses element operations without
 * touching its client, and its frequency range comes from the adapter's settings instead of the
 * controller.
 */
#include "station/motor/antenna/motorant.h"

namespace karvex::motorant {

namespace {

constexpr const char* kNoElementControl = "individual element control is not available on the SteppIR";

// Common takes the fields both clients' status records share.
template <class ClientStatus>
motorStatus Common(const ClientStatus& s, int freqMin, int freqMax) {
  // MotorsMoving is a number in both records, and anything but 0 counts as moving: the UltraBeam's
  // 2 gives true just as the SteppIR's 1 does.
  return motorStatus{.Connected = s.Connected,
                     .Direction = s.Direction,
                     .Frequency = s.Frequency,
                     .Band = s.Band,
                     .Moving = s.MotorsMoving != 0,
                     .FreqMin = freqMin,
                     .FreqMax = freqMax};
}

}  // namespace

// ---- UltraBeam -------------------------------------------------------------

std::vector<int> ubAdapter::Elements() { return c_->GetStatus()->ElementLengths; }
int ubAdapter::LastSetKHz() { return c_->LastSetKHz(); }
Result<std::vector<int>> ubAdapter::ReadElements() { return c_->ReadElements(); }
karvex::Status ubAdapter::Retract() { return c_->Retract(); }
karvex::Status ubAdapter::SetDirection(int direction, std::source_location caller) {
  return c_->SetDirection(direction, caller);
}
karvex::Status ubAdapter::SetElement(int element, int lengthMM) { return c_->ModifyElement(element, lengthMM); }
karvex::Status ubAdapter::SetFrequency(int kHz, int direction, std::source_location caller) {
  return c_->SetFrequency(kHz, direction, caller);
}
karvex::Status ubAdapter::Start() { return c_->Start(); }
void ubAdapter::Stop() { c_->Stop(); }

// The range as the controller reports it: 0 and 0 while disconnected.
motorStatus ubAdapter::Status() {
  auto s = *c_->GetStatus();
  return Common(s, s.FreqMin, s.FreqMax);
}

// ---- SteppIR ---------------------------------------------------------------

std::vector<int> steppirAdapter::Elements() { return {}; }
int steppirAdapter::LastSetKHz() { return c_->LastSetKHz(); }
Result<std::vector<int>> steppirAdapter::ReadElements() { return Fail(kNoElementControl); }
karvex::Status steppirAdapter::Retract() { return c_->Retract(); }
// The caller's location is dropped, as the SteppIR client's commands take none.
karvex::Status steppirAdapter::SetDirection(int direction, std::source_location) { return c_->SetDirection(direction); }
karvex::Status steppirAdapter::SetElement(int, int) { return Fail(kNoElementControl); }
karvex::Status steppirAdapter::SetFrequency(int kHz, int direction, std::source_location) {
  return c_->SetFrequency(kHz, direction);
}
karvex::Status steppirAdapter::Start() { return c_->Start(); }
void steppirAdapter::Stop() { c_->Stop(); }

// Dereferenced without a check because the client's GetStatus gives an empty Status, not an error,
// before the first poll.
motorStatus steppirAdapter::Status() { return Common(*c_->GetStatus(), freqMin_, freqMax_); }

}  // namespace karvex::motorant
