// The Icom console, band scope and CW keyer operations of the page. None of
// them talks to the radio itself: the queued ones go through the manager's
// IcomDo (push-to-talk through its SetPTT) and run on its poll thread; the
// two reads take the driver's latest record without queueing.
#include <fmt/format.h>

#include "rig/cat/service.h"

namespace karvex::cat {

// The common path of the queued operations. Three refusals can come back besides the radio's own
// error: "cat not initialized" from here when there is no manager, and from the manager "cat not
// running" without a driver or "active CAT backend is not an Icom" for another make. The manager
// is fetched once, so the one tested is the one used.
Status Service::icomDo(std::function<Status(IcomController&)> fn) {
  auto m = manager();
  if (!m) return Fail("cat not initialized");
  return m->IcomDo(std::move(fn));
}

// Has no way to report an error: without a manager, or with another make active, the caller gets a
// default record, which the page sees as available = false. The flag returned beside the state
// decides this, so a record from a non-Icom driver is dropped.
IcomTXState Service::GetIcomState() const {
  auto m = manager();
  if (!m) return {};
  auto [state, isIcom] = m->IcomState();
  return isIcom ? state : IcomTXState{};
}

// Follows the same rule as GetIcomState: no manager or no Icom gives an empty sweep, with no
// amplitudes and a sequence number of 0, rather than an error.
ScopeSweep Service::IcomScopeData() const {
  auto m = manager();
  if (!m) return {};
  auto [sweep, isIcom] = m->IcomScope();
  return isIcom ? sweep : ScopeSweep{};
}

Status Service::IcomRefresh() {
  return icomDo([](IcomController& c) { return c.RefreshIcom(); });
}
// Like the other percentage setters, this passes the number on without a range check: 150 reaches
// the controller as 150. Any limit has to be applied further down.
Status Service::IcomSetAFGain(int percent) {
  return icomDo([=](IcomController& c) { return c.SetAFGain(percent); });
}
Status Service::IcomSetRFGain(int percent) {
  return icomDo([=](IcomController& c) { return c.SetRFGain(percent); });
}
Status Service::IcomSetNB(bool on) {
  return icomDo([=](IcomController& c) { return c.SetNB(on); });
}
Status Service::IcomSetNBLevel(int percent) {
  return icomDo([=](IcomController& c) { return c.SetNBLevel(percent); });
}
Status Service::IcomSetNR(bool on) {
  return icomDo([=](IcomController& c) { return c.SetNR(on); });
}
Status Service::IcomSetNRLevel(int percent) {
  return icomDo([=](IcomController& c) { return c.SetNRLevel(percent); });
}
Status Service::IcomSetANF(bool on) {
  return icomDo([=](IcomController& c) { return c.SetANF(on); });
}
Status Service::IcomSetAPF(bool on) {
  return icomDo([=](IcomController& c) { return c.SetAPF(on); });
}
// Capturing by value copies the string, so the closure carries its own name. Case and blanks are
// left alone: " fast " goes on with its spaces. When the serial driver's poll reads the setting
// back it reports FAST, MID or SLOW.
Status Service::IcomSetAGC(const std::string& name) {
  return icomDo([=](IcomController& c) { return c.SetAGC(name); });
}
Status Service::IcomSetPreamp(int preamp) {
  return icomDo([=](IcomController& c) { return c.SetPreamp(preamp); });
}
// Takes decibels, not a percentage. The serial driver's poll rereads the attenuator on one poll in
// eight, in turn with AGC, preamp and filter, so a change made at the radio can take several polls
// to show.
Status Service::IcomSetAtt(int db) {
  return icomDo([=](IcomController& c) { return c.SetAtt(db); });
}
// The controller's method is SetIcomFilter, not SetFilter; split has the same difference in its
// name.
Status Service::IcomSetFilter(int filter) {
  return icomDo([=](IcomController& c) { return c.SetIcomFilter(filter); });
}
Status Service::IcomSetRFPower(int percent) {
  return icomDo([=](IcomController& c) { return c.SetRFPower(percent); });
}
Status Service::IcomSetMicGain(int percent) {
  return icomDo([=](IcomController& c) { return c.SetMicGain(percent); });
}
// While split is in effect, the serial driver's poll reports the transmit frequency as FreqHz and
// the receive frequency as RxFreqHz. It rereads the split setting on one poll in four.
Status Service::IcomSetSplit(bool on) {
  return icomDo([=](IcomController& c) { return c.SetIcomSplit(on); });
}
Status Service::IcomSetAntenna(int antenna) {
  return icomDo([=](IcomController& c) { return c.SetAntenna(antenna); });
}
Status Service::IcomSetPBTInner(int position) {
  return icomDo([=](IcomController& c) { return c.SetPBTInner(position); });
}
Status Service::IcomSetPBTOuter(int position) {
  return icomDo([=](IcomController& c) { return c.SetPBTOuter(position); });
}
Status Service::IcomSetManualNotch(bool on) {
  return icomDo([=](IcomController& c) { return c.SetManualNotch(on); });
}
Status Service::IcomSetNotchPos(int position) {
  return icomDo([=](IcomController& c) { return c.SetNotchPos(position); });
}
Status Service::IcomSetSquelch(int percent) {
  return icomDo([=](IcomController& c) { return c.SetSquelch(percent); });
}
Status Service::IcomSetComp(bool on) {
  return icomDo([=](IcomController& c) { return c.SetComp(on); });
}
Status Service::IcomSetCompLevel(int percent) {
  return icomDo([=](IcomController& c) { return c.SetCompLevel(percent); });
}
Status Service::IcomSetMonitor(bool on) {
  return icomDo([=](IcomController& c) { return c.SetMonitor(on); });
}
Status Service::IcomSetMonLevel(int percent) {
  return icomDo([=](IcomController& c) { return c.SetMonLevel(percent); });
}
Status Service::IcomSetVOX(bool on) {
  return icomDo([=](IcomController& c) { return c.SetVOX(on); });
}
Status Service::IcomSetVOXGain(int percent) {
  return icomDo([=](IcomController& c) { return c.SetVOXGain(percent); });
}
Status Service::IcomSetAntiVOX(int percent) {
  return icomDo([=](IcomController& c) { return c.SetAntiVOX(percent); });
}
Status Service::IcomTune() {
  return icomDo([](IcomController& c) { return c.TuneATU(); });
}
// A switch, not a level: the transmit power percentage goes through IcomSetRFPower.
Status Service::IcomSetPower(bool on) {
  return icomDo([=](IcomController& c) { return c.SetPower(on); });
}
Status Service::IcomSetScope(bool on) {
  return icomDo([=](IcomController& c) { return c.SetScope(on); });
}
Status Service::IcomSetScopeMode(bool fixed) {
  return icomDo([=](IcomController& c) { return c.SetScopeMode(fixed); });
}
// Both edges travel in one call, so the controller receives them as a pair. Neither their order
// nor their range is checked here. They are 64-bit because a frequency in Hz can pass the 32-bit
// limit, as 14000000000 does.
Status Service::IcomSetScopeEdges(std::int64_t lowHz, std::int64_t highHz) {
  return icomDo([=](IcomController& c) { return c.SetScopeEdges(lowHz, highHz); });
}
// The offset is signed, so -12345 is passed on as it is. It is set apart from the two switches
// below, and there is no second offset for XIT.
Status Service::IcomSetRIT(int hz) {
  return icomDo([=](IcomController& c) { return c.SetRIT(hz); });
}
Status Service::IcomSetRITOn(bool on) {
  return icomDo([=](IcomController& c) { return c.SetRITOn(on); });
}
Status Service::IcomSetXITOn(bool on) {
  return icomDo([=](IcomController& c) { return c.SetXITOn(on); });
}
// Takes the queued path like the send it stops, so it is refused in the same cases, for example
// when no Icom is active.
Status Service::IcomStopCW() {
  return icomDo([](IcomController& c) { return c.StopCW(); });
}
Status Service::IcomSetKeySpeed(int wpm) {
  return icomDo([=](IcomController& c) { return c.SetKeySpeed(wpm); });
}
Status Service::IcomSetBreakIn(int mode) {
  return icomDo([=](IcomController& c) { return c.SetBreakIn(mode); });
}

// The only operation here that also logs its failure. The text is quoted in the log line, so
// blanks at its ends can be seen, and the same error still goes back to the caller.
Status Service::IcomSendCW(const std::string& text) {
  Status sent = icomDo([&](IcomController& c) { return c.SendCW(text); });
  if (!sent) log(fmt::format("icom cw: IcomSendCW({}) failed: {}", Quote(text), sent.error().text));
  return sent;
}

// Push-to-talk is an operation of every driver: the console's MOX keys
// whatever radio is active, of any make.
Status Service::IcomSetPTT(bool on) {
  // Leaves out icomDo because that would refuse a radio of another make. The missing manager is
  // therefore tested here again, with the same error text.
  auto m = manager();
  if (!m) return Fail("cat not initialized");
  return m->SetPTT(on);
}

// Binds each name the page calls to its method. The closures hold this, so the service must
// outlive any call made through the table. A new queued operation also needs a row in the test's
// QueuedOps and a higher count there, now 44: 41 queued ones, the two reads and push-to-talk.
void Service::registerIcomOperations(bridge::OperationTable& table) {
  table.Add("GetIcomState", [this] { return GetIcomState(); });
  table.Add("IcomRefresh", [this] { return IcomRefresh(); });
  table.Add("IcomSetAFGain", [this](int v) { return IcomSetAFGain(v); });
  table.Add("IcomSetRFGain", [this](int v) { return IcomSetRFGain(v); });
  table.Add("IcomSetNB", [this](bool v) { return IcomSetNB(v); });
  table.Add("IcomSetNBLevel", [this](int v) { return IcomSetNBLevel(v); });
  table.Add("IcomSetNR", [this](bool v) { return IcomSetNR(v); });
  table.Add("IcomSetNRLevel", [this](int v) { return IcomSetNRLevel(v); });
  table.Add("IcomSetANF", [this](bool v) { return IcomSetANF(v); });
  table.Add("IcomSetAPF", [this](bool v) { return IcomSetAPF(v); });
  table.Add("IcomSetAGC", [this](std::string v) { return IcomSetAGC(v); });
  table.Add("IcomSetPreamp", [this](int v) { return IcomSetPreamp(v); });
  table.Add("IcomSetAtt", [this](int v) { return IcomSetAtt(v); });
  table.Add("IcomSetFilter", [this](int v) { return IcomSetFilter(v); });
  table.Add("IcomSetRFPower", [this](int v) { return IcomSetRFPower(v); });
  table.Add("IcomSetMicGain", [this](int v) { return IcomSetMicGain(v); });
  table.Add("IcomSetSplit", [this](bool v) { return IcomSetSplit(v); });
  table.Add("IcomSetAntenna", [this](int v) { return IcomSetAntenna(v); });
  table.Add("IcomSetPBTInner", [this](int v) { return IcomSetPBTInner(v); });
  table.Add("IcomSetPBTOuter", [this](int v) { return IcomSetPBTOuter(v); });
  table.Add("IcomSetManualNotch", [this](bool v) { return IcomSetManualNotch(v); });
  table.Add("IcomSetNotchPos", [this](int v) { return IcomSetNotchPos(v); });
  table.Add("IcomSetSquelch", [this](int v) { return IcomSetSquelch(v); });
  table.Add("IcomSetComp", [this](bool v) { return IcomSetComp(v); });
  table.Add("IcomSetCompLevel", [this](int v) { return IcomSetCompLevel(v); });
  table.Add("IcomSetMonitor", [this](bool v) { return IcomSetMonitor(v); });
  table.Add("IcomSetMonLevel", [this](int v) { return IcomSetMonLevel(v); });
  table.Add("IcomSetVOX", [this](bool v) { return IcomSetVOX(v); });
  table.Add("IcomSetVOXGain", [this](int v) { return IcomSetVOXGain(v); });
  table.Add("IcomSetAntiVOX", [this](int v) { return IcomSetAntiVOX(v); });
  table.Add("IcomTune", [this] { return IcomTune(); });
  table.Add("IcomSetPower", [this](bool v) { return IcomSetPower(v); });
  table.Add("IcomSetScope", [this](bool v) { return IcomSetScope(v); });
  table.Add("IcomScopeData", [this] { return IcomScopeData(); });
  table.Add("IcomSetScopeMode", [this](bool v) { return IcomSetScopeMode(v); });
  // The one entry with two arguments; the page must send the low edge first.
  table.Add("IcomSetScopeEdges", [this](std::int64_t low, std::int64_t high) { return IcomSetScopeEdges(low, high); });
  table.Add("IcomSetRIT", [this](int v) { return IcomSetRIT(v); });
  table.Add("IcomSetRITOn", [this](bool v) { return IcomSetRITOn(v); });
  table.Add("IcomSetXITOn", [this](bool v) { return IcomSetXITOn(v); });
  table.Add("IcomSendCW", [this](std::string v) { return IcomSendCW(v); });
  table.Add("IcomStopCW", [this] { return IcomStopCW(); });
  table.Add("IcomSetKeySpeed", [this](int v) { return IcomSetKeySpeed(v); });
  table.Add("IcomSetBreakIn", [this](int v) { return IcomSetBreakIn(v); });
  table.Add("IcomSetPTT", [this](bool v) { return IcomSetPTT(v); });
}

}  // namespace karvex::cat
