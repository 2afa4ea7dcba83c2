// The FlexRadio console operations of the page and radio discovery. Each
// console operation is one controller call through the manager's queue; the
// controller clamps and refuses values, so the operations pass them on as
// the page gave them.
#include "rig/cat/flex_ops.h"

#include <initializer_list>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace karvex::cat {

namespace {

// The page passes whole numbers as 64-bit values; the controller takes int.
// A value beyond int's range is limited to it, which the controller's own
// ranges then limit further, so no value changes its meaning.
int ToInt(std::int64_t v) {
  // For example, 3000000000 becomes 2147483647 here; a plain cast would wrap it to -1294967296 and
  // turn a far too high level into a negative one.
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  // The cast loses nothing, as both ends of the range have been dealt with above.
  return static_cast<int>(v);
}

}  // namespace

FlexOps::FlexOps(Deps deps) : deps_(std::move(deps)) {}

// Asked anew by each operation, so a manager made after this object is still found. An unset
// function and a null result both come out as null, the one case callers test. The returned
// pointer shares ownership, which keeps the manager alive until the operation ends.
std::shared_ptr<Manager> FlexOps::manager() const { return deps_.manager ? deps_.manager() : nullptr; }

std::shared_ptr<settings::Store> FlexOps::store() const { return deps_.settings ? deps_.settings() : nullptr; }

// Calling an empty std::function throws, so without a log the line is dropped and the operation's
// own result still reaches the caller.
void FlexOps::log(const std::string& line) const {
  if (deps_.log) deps_.log(line);
}

// The common path of the console operations: the call is handed to the manager, which runs it on
// its poll thread, and this thread waits for the result. The local pointer holds the manager for
// that whole wait.
Status FlexOps::Do(std::function<Status(FlexController&)> call) const {
  auto m = manager();
  if (!m) return Fail("cat not initialized");
  return m->FlexDo(std::move(call));
}

// Fetches the manager itself instead of going through Do, because only then can a missing manager
// be told from a failed send: the first returns before the log line, the second is logged.
Status FlexOps::FlexSendCW(const std::string& text) const {
  auto m = manager();
  if (!m) return Fail("cat not initialized");
  // The text is captured by reference, which holds only because FlexDo blocks its caller: the
  // string must outlive the queued call.
  Status sent = m->FlexDo([&text](FlexController& c) { return c.SendCW(text); });
  if (!sent) log(fmt::format("flex cw: FlexSendCW({}) failed: {}", Quote(text), sent.error().text));
  return sent;
}

// Push-to-talk is an operation of every driver: the console's MOX keys
// whatever radio is active, of any make.
Status FlexOps::FlexMox(bool on) const {
  auto m = manager();
  if (!m) return Fail("cat not initialized");
  return m->SetPTT(on);
}

// Reads the cached copy without queueing, so it can be polled while a queued operation is waiting.
FlexTXState FlexOps::GetFlexState() const {
  auto m = manager();
  if (!m) return {};
  // The flag tells whether the active driver is a FlexRadio. If it isn't, the state is replaced by
  // a default record, whose Available is false.
  auto [state, isFlex] = m->FlexState();
  return isFlex ? state : FlexTXState{};
}

Result<std::vector<FlexRadio>> FlexOps::DiscoverFlexRadios() const { return DiscoverFlex(kDiscoverFor); }

// The five local adapters each turn a controller method of one signature into a table entry. They
// capture by reference and end with this function, so the handlers they add copy the method
// pointer. The handlers also keep this object's address, so it must outlive the table's use of
// them.
void FlexOps::registerConsole(bridge::OperationTable& table) const {
  using C = FlexController;
  auto none = [&](const char* name, Status (C::*op)()) {
    table.Add(name, [this, op] { return Do([op](C& c) { return (c.*op)(); }); });
  };
  // A call without its number is refused, so a missing argument can't pass for a 0. FlexSetPower
  // with 150 reaches SetRFPower as 150; limiting it to a valid percentage is the controller's
  // part.
  auto number = [&](const char* name, Status (C::*op)(int)) {
    table.Add(
        name, [this, op](std::int64_t v) { return Do([op, v](C& c) { return (c.*op)(ToInt(v)); }); },
        bridge::Absent::Refused);
  };
  auto flag = [&](const char* name, Status (C::*op)(bool)) {
    table.Add(
        name, [this, op](bool on) { return Do([op, on](C& c) { return (c.*op)(on); }); }, bridge::Absent::Refused);
  };
  // The string is moved into the queued call, which then owns it and doesn't depend on the
  // handler's argument.
  auto text = [&](const char* name, Status (C::*op)(const std::string&)) {
    table.Add(
        name, [this, op](std::string v) { return Do([op, v = std::move(v)](C& c) { return (c.*op)(v); }); },
        bridge::Absent::Refused);
  };
  // Each edge is limited to int on its own; their order isn't checked here, so low and high reach
  // the controller as given.
  auto edges = [&](const char* name, Status (C::*op)(int, int)) {
    table.Add(
        name,
        [this, op](std::int64_t low, std::int64_t high) {
          return Do([op, low, high](C& c) { return (c.*op)(ToInt(low), ToInt(high)); });
        },
        bridge::Absent::Refused);
  };
  using None = std::pair<const char*, Status (C::*)()>;
  using Number = std::pair<const char*, Status (C::*)(int)>;
  using Flag = std::pair<const char*, Status (C::*)(bool)>;
  using Text = std::pair<const char*, Status (C::*)(const std::string&)>;

  // The pair types fix the method's signature, so an operation listed in the wrong group doesn't
  // compile.
  for (auto [name, op] : std::initializer_list<None>{
           {"FlexStopCW", &C::StopCW}, {"FlexATUStart", &C::ATUStart}, {"FlexATUBypass", &C::ATUBypass}}) {
    none(name, op);
  }
  // FlexSetKeySpeed (the CW keying panel's name) and FlexSetCWSpeed (the
  // console's) are one operation.
  for (auto [name, op] : std::initializer_list<Number>{
           {"FlexBackspaceCW", &C::BackspaceCW},     {"FlexSetKeySpeed", &C::SetCWSpeed},
           {"FlexSetCWSpeed", &C::SetCWSpeed},       {"FlexSetCWPitch", &C::SetCWPitch},
           {"FlexSetCWBreakInDelay", &C::SetCWBreakInDelay}, {"FlexSetSidetoneLevel", &C::SetSidetoneLevel},
           {"FlexSetCWFilter", &C::SetCWFilter},     {"FlexSetPower", &C::SetRFPower},
           {"FlexSetTunePower", &C::SetTunePower},   {"FlexSetVoxLevel", &C::SetVOXLevel},
           {"FlexSetVoxDelay", &C::SetVOXDelay},     {"FlexSetProcessorLevel", &C::SetProcessorLevel},
           {"FlexSetMonLevel", &C::SetMonLevel},     {"FlexSetMic", &C::SetMic},
           {"FlexSetActiveSlice", &C::SetActiveSlice}, {"FlexSetTXSlice", &C::SetTXSlice},
           {"FlexSetAGCThreshold", &C::SetAGCThreshold}, {"FlexSetAudioLevel", &C::SetAudioLevel},
           {"FlexSetDAX", &C::SetDAX},               {"FlexSetRITFreq", &C::SetRITFreq},
           {"FlexSetXITFreq", &C::SetXITFreq},       {"FlexSetNBLevel", &C::SetNBLevel},
           {"FlexSetNRLevel", &C::SetNRLevel},       {"FlexSetANFLevel", &C::SetANFLevel},
           {"FlexSetAPFLevel", &C::SetAPFLevel},     {"FlexSetWNBLevel", &C::SetWNBLevel},
           {"FlexSetLMSNRLevel", &C::SetLMSNRLevel}, {"FlexSetLMSANFLevel", &C::SetLMSANFLevel},
           {"FlexSetSpeexNRLevel", &C::SetSpeexNRLevel}, {"FlexSetNRFLevel", &C::SetNRFLevel}}) {
    number(name, op);
  }
  // The page sends the wanted state, not a toggle, so repeating a call asks for the same state
  // again.
  for (auto [name, op] : std::initializer_list<Flag>{
           {"FlexSetCWSidetone", &C::SetCWSidetone}, {"FlexTune", &C::SetTune},
           {"FlexSetVox", &C::SetVOX},               {"FlexSetProcessor", &C::SetProcessor},
           {"FlexSetMon", &C::SetMon},               {"FlexSetTXDAX", &C::SetTXDAX},
           {"FlexSetATUMemories", &C::SetATUMemories}, {"FlexAmpOperate", &C::SetAmpOperate},
           {"FlexSetSplit", &C::SetSplit},           {"FlexSetMute", &C::SetMute},
           {"FlexSetRIT", &C::SetRIT},               {"FlexSetXIT", &C::SetXIT},
           {"FlexSetNB", &C::SetNB},                 {"FlexSetNR", &C::SetNR},
           {"FlexSetANF", &C::SetANF},               {"FlexSetAPF", &C::SetAPF},
           {"FlexSetWNB", &C::SetWNB},               {"FlexSetLMSNR", &C::SetLMSNR},
           {"FlexSetLMSANF", &C::SetLMSANF},         {"FlexSetSpeexNR", &C::SetSpeexNR},
           {"FlexSetRNN", &C::SetRNN},               {"FlexSetANFT", &C::SetANFT},
           {"FlexSetNRF", &C::SetNRF}}) {
    flag(name, op);
  }
  for (auto [name, op] : std::initializer_list<Text>{{"FlexSetMicProfile", &C::SetMicProfile},
                                                     {"FlexSetAGCMode", &C::SetAGCMode},
                                                     {"FlexSetRXAntenna", &C::SetRXAntenna},
                                                     {"FlexSetTXAntenna", &C::SetTXAntenna}}) {
    text(name, op);
  }
  edges("FlexSetTXFilter", &C::SetTXFilter);
  edges("FlexSetFilter", &C::SetFilter);
  // Kept out of the text group above, whose handlers go straight to Do and would leave a failed
  // send out of the log.
  table.Add(
      "FlexSendCW", [this](std::string v) { return FlexSendCW(v); }, bridge::Absent::Refused);
  // Goes through SetPTT, not a controller method, so it has no place in the groups above.
  table.Add(
      "FlexMox", [this](bool on) { return FlexMox(on); }, bridge::Absent::Refused);
}

// Handlers capture this object by address, here as in registerConsole, so it must stay in place
// while the table can be called.
void FlexOps::Register(bridge::OperationTable& table) const {
  registerConsole(table);
  table.Add("GetFlexState", [this] { return GetFlexState(); });
  table.Add("DiscoverFlexRadios", [this] { return DiscoverFlexRadios(); });
  table.Add("GetFlexBandAntennas", [this] { return GetFlexBandAntennas(); });
  // A save replaces the whole table: a missing argument would empty it.
  table.Add("SaveFlexBandAntennas", [this](FlexBandAntennas t) { return SaveFlexBandAntennas(t); },
            bridge::Absent::Refused);
  table.Add(
      "FlexApplyBandAntenna", [this](std::string band) { return FlexApplyBandAntenna(band); }, bridge::Absent::Refused);
  table.Add("GetFlexBandPower", [this] { return GetFlexBandPower(); });
  // Refused without its argument for the same reason as the antennas: an empty table would replace
  // the saved powers.
  table.Add("SaveFlexBandPower", [this](FlexBandPowers t) { return SaveFlexBandPower(t); }, bridge::Absent::Refused);
  table.Add(
      "FlexApplyBandPower", [this](std::string band, std::string mode) { return FlexApplyBandPower(band, mode); },
      bridge::Absent::Refused);
}

}  // namespace karvex::cat
