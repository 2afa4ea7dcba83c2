// The Yaesu console operations of the page. Each settings or action call is
// queued on the manager's poll thread through yaesuDo; the state is read
// from the driver directly under its own lock.
#include <fmt/format.h>

#include "rig/cat/catlog.h"
#include "rig/cat/service.h"

namespace karvex::cat {

// Common path of the console settings and actions. The manager is fetched once, so the test and
// the call concern the same one. Errors from the manager, such as "cat not running" or a backend
// that is not a Yaesu, come back unchanged.
Status Service::yaesuDo(std::function<Status(YaesuController&)> fn) {
  auto m = manager();
  if (!m) return Fail("CAT not initialized");
  return m->YaesuDo(std::move(fn));
}

// Answers with a default record, whose Available is false, both without a manager and with a radio
// of another make. The page therefore gets a record in every case and no error text.
YaesuTXState Service::GetYaesuState() const {
  auto m = manager();
  if (!m) return {};
  auto [state, isYaesu] = m->YaesuState();
  return isYaesu ? state : YaesuTXState{};
}

// Returns only whether the refresh worked; the values it read are fetched with GetYaesuState.
Status Service::RefreshYaesuPanel() {
  return yaesuDo([](YaesuController& y) { return y.RefreshYaesu(); });
}
// The value is captured by copy and passed on as given. Neither this method nor the similar ones
// below check a range, so refusing or limiting a value is left to the driver.
Status Service::SetYaesuPower(int watts) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuPower(watts); });
}
Status Service::SetYaesuMicGain(int percent) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuMicGain(percent); });
}
Status Service::SetYaesuAFGain(int percent) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuAFGain(percent); });
}
Status Service::SetYaesuRFGain(int percent) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuRFGain(percent); });
}
Status Service::SetYaesuSquelch(int percent) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuSquelch(percent); });
}
// [=] copies the string into the function, so the queued call does not refer to the caller's
// argument.
Status Service::SetYaesuAGC(const std::string& name) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuAGC(name); });
}
Status Service::SetYaesuPreamp(int level) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuPreamp(level); });
}
// Takes decibels, not a step number; the console record reports 0, 6, 12 or 18.
Status Service::SetYaesuAtt(int db) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuAtt(db); });
}
Status Service::SetYaesuNB(bool on) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuNB(on); });
}
Status Service::SetYaesuNR(bool on) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuNR(on); });
}
// A level is separate from the on/off switch of SetYaesuNR; the record gives its range as 1..15.
Status Service::SetYaesuNRLevel(int level) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuNRLevel(level); });
}
Status Service::SetYaesuNarrow(bool on) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuNarrow(on); });
}
Status Service::SetYaesuVOX(bool on) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuVOX(on); });
}
Status Service::SetYaesuSplit(bool on) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuSplit(on); });
}
// The band goes by name, such as "20m". A name without a band code, such as "2m", comes back as
// the driver's error.
Status Service::SetYaesuBand(const std::string& band) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuBand(band); });
}
// Expects the radio's own mode names as found in RawMode, for example "DATA-L", not the mode names
// of RigState.
Status Service::SetYaesuModeRaw(const std::string& mode) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuModeRaw(mode); });
}
// A signed distance in Hz and not a transmit frequency, carried as 64 bits like the other
// frequency values.
Status Service::SetYaesuSplitOffset(std::int64_t hz) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuSplitOffset(hz); });
}
// Also affects CW pacing: on a radio without a buffer status, SendCW computes its pauses from the
// key speed held in the console record.
Status Service::SetYaesuKeySpeed(int wpm) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuKeySpeed(wpm); });
}
Status Service::SetYaesuBreakIn(bool on) {
  return yaesuDo([=](YaesuController& y) { return y.SetYaesuBreakIn(on); });
}
Status Service::TuneYaesuATU() {
  return yaesuDo([](YaesuController& y) { return y.TuneYaesuATU(); });
}
Status Service::YaesuZeroIn() {
  return yaesuDo([](YaesuController& y) { return y.YaesuZeroIn(); });
}

// The CW pair answers a missing manager in lower case, as the keyer of the
// main window expects from every CW engine.
Status Service::YaesuSendCW(const std::string& text) {
  auto m = manager();
  // Written out instead of calling yaesuDo, whose message for the same case begins with "CAT" in
  // capitals.
  if (!m) return Fail("cat not initialized");
  // text is captured by reference, unlike in the setters, so this relies on YaesuDo not returning
  // before the function has finished with it.
  Status sent = m->YaesuDo([&](YaesuController& y) { return y.SendCW(text); });
  // Logs the text as the caller gave it, before the keyer's filter, together with the reason. The
  // missing manager above returns without a log line.
  if (!sent) log(fmt::format("yaesu cw: YaesuSendCW({}) failed: {}", Quote(text), sent.error().text));
  return sent;
}

// Goes through the same manager entry as YaesuSendCW but leaves a failure unlogged; the caller
// sees it only in the returned status.
Status Service::YaesuStopCW() {
  auto m = manager();
  if (!m) return Fail("cat not initialized");
  return m->YaesuDo([](YaesuController& y) { return y.StopCW(); });
}

// The strings are the names callers use, so renaming a method must leave them as they are. Each
// function captures this, so the service must outlive any call made through the table.
void Service::registerYaesuOperations(bridge::OperationTable& table) {
  // The one entry that returns a record; the others return a Status.
  table.Add("GetYaesuState", [this] { return GetYaesuState(); });
  table.Add("RefreshYaesuPanel", [this] { return RefreshYaesuPanel(); });
  table.Add("SetYaesuPower", [this](int v) { return SetYaesuPower(v); });
  table.Add("SetYaesuMicGain", [this](int v) { return SetYaesuMicGain(v); });
  table.Add("SetYaesuAFGain", [this](int v) { return SetYaesuAFGain(v); });
  table.Add("SetYaesuRFGain", [this](int v) { return SetYaesuRFGain(v); });
  table.Add("SetYaesuSquelch", [this](int v) { return SetYaesuSquelch(v); });
  // Text arguments arrive by value, so each call owns its string while the setter runs.
  table.Add("SetYaesuAGC", [this](std::string v) { return SetYaesuAGC(v); });
  table.Add("SetYaesuPreamp", [this](int v) { return SetYaesuPreamp(v); });
  table.Add("SetYaesuAtt", [this](int v) { return SetYaesuAtt(v); });
  table.Add("SetYaesuNB", [this](bool v) { return SetYaesuNB(v); });
  table.Add("SetYaesuNR", [this](bool v) { return SetYaesuNR(v); });
  table.Add("SetYaesuNRLevel", [this](int v) { return SetYaesuNRLevel(v); });
  table.Add("SetYaesuNarrow", [this](bool v) { return SetYaesuNarrow(v); });
  table.Add("SetYaesuVOX", [this](bool v) { return SetYaesuVOX(v); });
  table.Add("SetYaesuSplit", [this](bool v) { return SetYaesuSplit(v); });
  table.Add("SetYaesuBand", [this](std::string v) { return SetYaesuBand(v); });
  table.Add("SetYaesuModeRaw", [this](std::string v) { return SetYaesuModeRaw(v); });
  // Takes std::int64_t to match the setter, where the neighbouring numeric entries take int.
  table.Add("SetYaesuSplitOffset", [this](std::int64_t v) { return SetYaesuSplitOffset(v); });
  table.Add("SetYaesuKeySpeed", [this](int v) { return SetYaesuKeySpeed(v); });
  table.Add("SetYaesuBreakIn", [this](bool v) { return SetYaesuBreakIn(v); });
  table.Add("TuneYaesuATU", [this] { return TuneYaesuATU(); });
  table.Add("YaesuZeroIn", [this] { return YaesuZeroIn(); });
  // The CW pair has its own names here; on the controller the same operations are SendCW and
  // StopCW.
  table.Add("YaesuSendCW", [this](std::string v) { return YaesuSendCW(v); });
  table.Add("YaesuStopCW", [this] { return YaesuStopCW(); });
}

}  // namespace karvex::cat
