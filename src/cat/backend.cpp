#include "cat/backend.h"

namespace karvex::cat {

bool RigState::SameFields(const RigState& o) const {
  return Enabled == o.Enabled && Connected == o.Connected && Backend == o.Backend && RigNum == o.RigNum &&
         Rig == o.Rig && FreqHz == o.FreqHz && RxFreqHz == o.RxFreqHz && Split == o.Split && Mode == o.Mode &&
         Vfo == o.Vfo && Band == o.Band && Error == o.Error;
}

}  // namespace karvex::cat
