/*
 * Makes the Icom console callable by name from the page. Registration stores closures that look up
 * the manager at each call. Reads take the first part of the manager's answer and fall back to an
 * empty record, while controls wrap one controller call and pass it through icomDo to the
 * manager's queue. Push-to-talk alone goes to the manager directly. Without a manager the controls
 * fail with "cat not initialized", so the page can call them at any time after registration.
 */
#include "cat/icom_ops.h"

#include <fmt/format.h>

#include "base/error.h"

namespace karvex::cat {

namespace {

// Every queued Icom operation answers the missing manager the same way.
Status icomDo(const ManagerSource& manager, std::function<Status(IcomController&)> fn) {
  // The source is asked anew at each call, so an operation registered before the manager exists
  // starts working as soon as there is one. The local shared pointer keeps the manager alive for
  // the length of the call.
  auto m = manager();
  if (!m) return Fail("cat not initialized");
  return m->IcomDo(std::move(fn));
}

}  // namespace

// Each closure captures by copy, so the table can go on using the manager source and the log
// function after this function has returned. An operation's name is what the page calls it by, so
// renaming one breaks its callers.
void RegisterIcomOperations(bridge::OperationTable& table, ManagerSource manager, AppLog appLog) {
  table.Add("GetIcomState", [=] {
    auto m = manager();
    // Only the record itself is passed on. Without a manager the page gets a default one, whose
    // Available is false, and not an error.
    return m ? m->IcomState().first : IcomTXState{};
  });
  table.Add("IcomScopeData", [=] {
    auto m = manager();
    // As with the state, a missing manager gives an empty sweep and no error.
    return m ? m->IcomScope().first : ScopeSweep{};
  });
  table.Add("IcomRefresh", [=] { return icomDo(manager, [](IcomController& c) { return c.RefreshIcom(); }); });
  // The value is captured by copy because the inner function is handed on to run on the poll
  // thread. The setters below follow the same pattern.
  table.Add("IcomSetAFGain", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetAFGain(v); }); });
  table.Add("IcomSetRFGain", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetRFGain(v); }); });
  table.Add("IcomSetNB", [=](bool on) { return icomDo(manager, [on](IcomController& c) { return c.SetNB(on); }); });
  table.Add("IcomSetNBLevel", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetNBLevel(v); }); });
  table.Add("IcomSetNR", [=](bool on) { return icomDo(manager, [on](IcomController& c) { return c.SetNR(on); }); });
  table.Add("IcomSetNRLevel", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetNRLevel(v); }); });
  table.Add("IcomSetANF", [=](bool on) { return icomDo(manager, [on](IcomController& c) { return c.SetANF(on); }); });
  table.Add("IcomSetAPF", [=](bool on) { return icomDo(manager, [on](IcomController& c) { return c.SetAPF(on); }); });
  table.Add("IcomSetAGC", [=](std::string s) {
    // The string is copied into the queued function, which therefore does not depend on this
    // call's parameter.
    return icomDo(manager, [s](IcomController& c) { return c.SetAGC(s); });
  });
  table.Add("IcomSetPreamp", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetPreamp(v); }); });
  table.Add("IcomSetAtt", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetAtt(v); }); });
  // The controller's method has a different name from the operation here, as it has for
  // IcomSetSplit below.
  table.Add("IcomSetFilter", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetIcomFilter(v); }); });
  table.Add("IcomSetRFPower", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetRFPower(v); }); });
  table.Add("IcomSetMicGain", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetMicGain(v); }); });
  table.Add("IcomSetSplit", [=](bool on) { return icomDo(manager, [on](IcomController& c) { return c.SetIcomSplit(on); }); });
  table.Add("IcomSetAntenna", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetAntenna(v); }); });
  table.Add("IcomSetPBTInner", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetPBTInner(v); }); });
  table.Add("IcomSetPBTOuter", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetPBTOuter(v); }); });
  table.Add("IcomSetManualNotch", [=](bool on) { return icomDo(manager, [on](IcomController& c) { return c.SetManualNotch(on); }); });
  table.Add("IcomSetNotchPos", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetNotchPos(v); }); });
  table.Add("IcomSetSquelch", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetSquelch(v); }); });
  table.Add("IcomSetComp", [=](bool on) { return icomDo(manager, [on](IcomController& c) { return c.SetComp(on); }); });
  table.Add("IcomSetCompLevel", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetCompLevel(v); }); });
  table.Add("IcomSetMonitor", [=](bool on) { return icomDo(manager, [on](IcomController& c) { return c.SetMonitor(on); }); });
  table.Add("IcomSetMonLevel", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetMonLevel(v); }); });
  table.Add("IcomSetVOX", [=](bool on) { return icomDo(manager, [on](IcomController& c) { return c.SetVOX(on); }); });
  table.Add("IcomSetVOXGain", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetVOXGain(v); }); });
  table.Add("IcomSetAntiVOX", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetAntiVOX(v); }); });
  table.Add("IcomTune", [=] { return icomDo(manager, [](IcomController& c) { return c.TuneATU(); }); });
  table.Add("IcomSetPower", [=](bool on) { return icomDo(manager, [on](IcomController& c) { return c.SetPower(on); }); });
  table.Add("IcomSetScope", [=](bool on) { return icomDo(manager, [on](IcomController& c) { return c.SetScope(on); }); });
  table.Add("IcomSetScopeMode", [=](bool on) { return icomDo(manager, [on](IcomController& c) { return c.SetScopeMode(on); }); });
  // Both edges travel in one queued call, so no other queued operation can come between the low
  // and the high one.
  table.Add("IcomSetScopeEdges", [=](std::int64_t low, std::int64_t high) {
    return icomDo(manager, [low, high](IcomController& c) { return c.SetScopeEdges(low, high); });
  });
  table.Add("IcomSetRIT", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetRIT(v); }); });
  table.Add("IcomSetRITOn", [=](bool on) { return icomDo(manager, [on](IcomController& c) { return c.SetRITOn(on); }); });
  table.Add("IcomSetXITOn", [=](bool on) { return icomDo(manager, [on](IcomController& c) { return c.SetXITOn(on); }); });
  table.Add("IcomStopCW", [=] { return icomDo(manager, [](IcomController& c) { return c.StopCW(); }); });
  table.Add("IcomSetKeySpeed", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetKeySpeed(v); }); });
  table.Add("IcomSetBreakIn", [=](int v) { return icomDo(manager, [v](IcomController& c) { return c.SetBreakIn(v); }); });
  // The queued function takes its own copy of the text, which leaves the original for the log line
  // below.
  table.Add("IcomSendCW", [=](std::string text) -> Status {
    auto st = icomDo(manager, [text](IcomController& c) { return c.SendCW(text); });
    // The log function may be empty and is tested first. Logging does not use up the failure: the
    // same status still goes back to the page. With no manager, for example, the line ends in
    // "failed: cat not initialized".
    if (!st && appLog) appLog(fmt::format("icom cw: IcomSendCW({}) failed: {}", Quote(text), st.error().text));
    return st;
  });
  // Push-to-talk is an operation of every driver: it keys whatever radio is
  // active, of any make.
  table.Add("IcomSetPTT", [=](bool on) -> Status {
    auto m = manager();
    if (!m) return Fail("cat not initialized");
    return m->SetPTT(on);
  });
}

}  // namespace karvex::cat
