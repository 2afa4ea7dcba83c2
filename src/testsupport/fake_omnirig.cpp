/*
 * Simulates an automation server and its two rig objects in memory. Each handle forwards reads,
 * writes and calls to the fake with a slot number (0 for the server, 1 or 2 for a rig). There
 * enter logs the access and applies the scripted block, delay and failure before the property maps
 * are touched. InitApartment has to come first, since it sets the thread that later calls are
 * checked against. All state sits behind mu_, and the private helpers lock it themselves, so
 * callers must not hold it when they use them.
 */
#include "testsupport/fake_omnirig.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace karvex::testing {

namespace rp = platform::automation::rigparam;
using platform::automation::ApartmentInit;
using platform::automation::RegistryView;

namespace {

// Gives the text for the call log. An empty value shows as "<empty>", which keeps it apart from a
// text value of length zero.
std::string Show(const FakeOmniRig::Value& v) {
  if (auto* i = v.Int()) return std::to_string(*i);
  if (auto* s = v.Text()) return *s;
  if (v.Obj()) return "<object>";
  return "<empty>";
}

}  // namespace

// One reference to the server object (slot 0) or a rig object (1 or 2).
class FakeOmniRig::Handle final : public Object {
 public:
  // The shared owner keeps the fake alive for as long as a handle exists.
  Handle(std::shared_ptr<FakeOmniRig> owner, int slot) : owner_(std::move(owner)), slot_(slot) {}

  Result<Value> Get(std::string_view member) override { return owner_->get(slot_, std::string(member)); }
  Status Put(std::string_view member, const Value& value) override {
    return owner_->put(slot_, std::string(member), value);
  }
  Result<Value> Call(std::string_view method, const std::vector<Value>& args) override {
    return owner_->call(slot_, std::string(method), args);
  }
  Result<std::shared_ptr<Object>> QueryDispatch() override {
    owner_->checkThread();
    // The flag belongs to the fake, not to the handle, so the latest creation decides which step
    // is reported, even for a handle made earlier.
    auto step = owner_->stepsTriedLast32_ ? Step::QueryDispatch32 : Step::QueryDispatch;
    if (auto f = owner_->stepFailure(step)) return karvex::Fail(*f);
    // This is a further counted reference. The handle it was asked from still needs its own
    // Release.
    return owner_->hand(slot_);
  }
  void Release() override {
    std::lock_guard lock(owner_->mu_);
    // A second release fails the running test but is still counted, so Releases can exceed
    // References.
    if (released_) ADD_FAILURE() << "an automation reference was released twice";
    released_ = true;
    ++owner_->releases_;
  }

 private:
  std::shared_ptr<FakeOmniRig> owner_;
  int slot_;
  bool released_ = false;
};

FakeOmniRig::FakeOmniRig() {
  server_["InterfaceVersion"] = Value(std::int32_t{0x101});
  server_["SoftwareVersion"] = Value(std::int32_t{0x10014});
  // put does not consult this mask. Changing it through SetRig alters what is read back, not which
  // writes succeed.
  const std::int32_t allWriteable = rp::kTx | rp::kRx | 0x0E | rp::kCwU | rp::kSsbU | rp::kSsbL | rp::kDigU |
                                    rp::kAm | rp::kFm;
  // The three frequencies start out equal, in agreement with the VFO and split values set here.
  auto base = [&](const char* type, std::int32_t hz) {
    return std::map<std::string, Value>{
        {"Status", Value(rp::kStatusOnline)}, {"StatusStr", Value("On-line")},   {"RigType", Value(type)},
        {"Freq", Value(hz)},                  {"FreqA", Value(hz)},              {"FreqB", Value(hz)},
        {"Mode", Value(rp::kSsbU)},           {"Vfo", Value(rp::kVfoAA)},        {"Split", Value(rp::kSplitOff)},
        {"Tx", Value(rp::kRx)},               {"WriteableParams", Value(allWriteable)},
    };
  };
  rigs_[0] = base("IC-7300", 14074000);
  rigs_[1] = base("FT-991", 7074000);
}

// The slot must be 1 or 2. Only the named member changes: setting FreqA here leaves Freq as it
// was, unlike a write through a handle. A name not yet present becomes readable.
void FakeOmniRig::SetRig(int slot, const std::string& member, Value v) {
  std::lock_guard lock(mu_);
  rigs_[slot - 1][member] = std::move(v);
}

FakeOmniRig::Value FakeOmniRig::Rig(int slot, const std::string& member) const {
  std::lock_guard lock(mu_);
  auto it = rigs_[slot - 1].find(member);
  // A member that was never set gives an empty Value instead of adding an entry.
  return it == rigs_[slot - 1].end() ? Value{} : it->second;
}

void FakeOmniRig::SetServer(const std::string& member, Value v) {
  std::lock_guard lock(mu_);
  server_[member] = std::move(v);
}

// The key has no slot, so the failure hits the server and both rigs alike. It stays in force for
// later calls, and a new text for the same key replaces the old one.
void FakeOmniRig::Fail(Access access, const std::string& member, std::string text) {
  std::lock_guard lock(mu_);
  failures_[{access, member}] = std::move(text);
}

void FakeOmniRig::FailStep(Step step, std::string text) {
  std::lock_guard lock(mu_);
  stepFailures_[step] = std::move(text);
}

void FakeOmniRig::SetRegistryClassID(RegistryView view, std::string text) {
  std::lock_guard lock(mu_);
  registry_[view == RegistryView::Default ? 0 : 1] = std::move(text);
}

// Applies to reads, writes and calls of this name on every object.
void FakeOmniRig::Delay(const std::string& member, std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  delays_[member] = d;
}

// Holds one name at a time, so a second call replaces the first. Writes and method calls do not
// wait.
void FakeOmniRig::Block(const std::string& member) {
  std::lock_guard lock(mu_);
  blockMember_ = member;
}

void FakeOmniRig::Unblock() {
  std::lock_guard lock(mu_);
  blockMember_.clear();
  // Wakes all waiters because WaitBlocked sleeps on the same condition variable as the blocked
  // read.
  cv_.notify_all();
}

bool FakeOmniRig::WaitBlocked(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // True only while a read is actually held, and false when the limit passes first.
  return cv_.wait_for(lock, limit, [&] { return blocked_; });
}

std::vector<FakeOmniRig::Call> FakeOmniRig::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakeOmniRig::ClearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

int FakeOmniRig::CountCalls(Access access, const std::string& member) const {
  std::lock_guard lock(mu_);
  int n = 0;
  // The object is not compared, so accesses to Rig1, Rig2 and the server add up.
  for (const auto& c : calls_) n += c.access == access && c.member == member;
  return n;
}

int FakeOmniRig::References() const {
  std::lock_guard lock(mu_);
  return references_;
}
int FakeOmniRig::Releases() const {
  std::lock_guard lock(mu_);
  return releases_;
}
int FakeOmniRig::Inits() const {
  std::lock_guard lock(mu_);
  return inits_;
}
int FakeOmniRig::Uninits() const {
  std::lock_guard lock(mu_);
  return uninits_;
}
int FakeOmniRig::WrongThreadCalls() const {
  std::lock_guard lock(mu_);
  return wrongThread_;
}
std::vector<FakeOmniRig::Step> FakeOmniRig::StepsTried() const {
  std::lock_guard lock(mu_);
  return stepsTried_;
}

void FakeOmniRig::checkThread() {
  std::lock_guard lock(mu_);
  // Until InitApartment has succeeded once there is no thread to match, so every checked call
  // counts as wrong.
  if (apartment_ && *apartment_ == std::this_thread::get_id()) return;
  ++wrongThread_;
  ADD_FAILURE() << "an automation call came on a thread that did not enter the apartment";
}

std::optional<std::string> FakeOmniRig::stepFailure(Step step) {
  std::lock_guard lock(mu_);
  // Logged before the lookup, so StepsTried also lists the steps that fail.
  stepsTried_.push_back(step);
  auto it = stepFailures_.find(step);
  if (it == stepFailures_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<FakeOmniRig::Object> FakeOmniRig::hand(int slot) {
  std::lock_guard lock(mu_);
  ++references_;
  // shared_from_this throws unless a shared_ptr already owns the fake.
  return std::make_shared<Handle>(shared_from_this(), slot);
}

std::optional<std::string> FakeOmniRig::enter(const std::string& object, Access access, const std::string& member,
                                              const std::string& value) {
  checkThread();
  std::unique_lock lock(mu_);
  // Logged before any waiting or failing, so a test can see a call that is still held up or that
  // ends in an error.
  calls_.push_back(Call{object, access, member, value});
  if (access == Access::Get && !blockMember_.empty() && blockMember_ == member) {
    blocked_ = true;
    cv_.notify_all();
    // The wait gives up mu_, which lets Unblock and the test's queries in while the read is held.
    cv_.wait(lock, [&] { return blockMember_ != member; });
    blocked_ = false;
  }
  if (auto d = delays_.find(member); d != delays_.end()) {
    // Copied before unlocking, as Delay may change the map entry during the sleep.
    auto wait = d->second;
    lock.unlock();
    std::this_thread::sleep_for(wait);
    lock.lock();
  }
  // Looked up after the waiting, so a failure scripted while the call is held still takes effect.
  auto f = failures_.find({access, member});
  if (f == failures_.end()) return std::nullopt;
  return f->second;
}

Result<FakeOmniRig::Value> FakeOmniRig::get(int slot, const std::string& member) {
  std::string object = slot == 0 ? "server" : fmt::format("Rig{}", slot);
  if (auto f = enter(object, Access::Get, member, "")) return karvex::Fail(*f);
  // Answered before mu_ is taken because hand locks it. Reading "Rig2" gives a handle with slot 2,
  // whose properties are in rigs_[1]. A value set with SetServer under these two names is not
  // used.
  if (slot == 0 && (member == "Rig1" || member == "Rig2")) return Value(hand(member == "Rig1" ? 1 : 2));
  std::lock_guard lock(mu_);
  auto& props = slot == 0 ? server_ : rigs_[slot - 1];
  auto it = props.find(member);
  if (it == props.end()) return karvex::Fail(fmt::format("unknown name {}", member));
  return it->second;
}

Status FakeOmniRig::put(int slot, const std::string& member, const Value& v) {
  std::string object = slot == 0 ? "server" : fmt::format("Rig{}", slot);
  if (auto f = enter(object, Access::Put, member, Show(v))) return karvex::Fail(*f);
  // The refused write is already in the call log, since enter ran first.
  if (slot == 0) return karvex::Fail("member not writeable");
  std::lock_guard lock(mu_);
  auto& props = rigs_[slot - 1];
  auto* hz = v.Int();
  if (!hz) return karvex::Fail("type mismatch");
  // Tells which VFO Freq follows. With none of these bits set, writing 7100000 to FreqA also moves
  // Freq, while writing it to FreqB leaves Freq alone. Vfo must stay an integer when a test sets
  // it.
  bool onB = (*props["Vfo"].Int() & (rp::kVfoBA | rp::kVfoBB | rp::kVfoB)) != 0;
  if (member == "FreqA") {
    props["FreqA"] = *hz;
    if (!onB) props["Freq"] = *hz;
  } else if (member == "FreqB") {
    props["FreqB"] = *hz;
    if (onB) props["Freq"] = *hz;
  } else if (member == "Freq") {
    props["Freq"] = *hz;
    // Writing Freq tunes the VFO in use, so the matching FreqA or FreqB moves with it and the
    // other keeps its value.
    props[onB ? "FreqB" : "FreqA"] = *hz;
  } else if (member == "Mode" || member == "Tx") {
    props[member] = *hz;
  } else {
    return karvex::Fail("member not writeable");
  }
  return {};
}

Result<FakeOmniRig::Value> FakeOmniRig::call(int slot, const std::string& member, const std::vector<Value>& args) {
  std::string object = slot == 0 ? "server" : fmt::format("Rig{}", slot);
  // Only the first argument reaches the log.
  std::string shown = args.empty() ? "" : Show(args.front());
  if (auto f = enter(object, Access::Call, member, shown)) return karvex::Fail(*f);
  if (slot == 0 || member != "SetSimplexMode" || args.size() != 1 || !args[0].Int())
    return karvex::Fail("unknown name");
  std::lock_guard lock(mu_);
  auto& props = rigs_[slot - 1];
  std::int32_t hz = *args[0].Int();
  // Simplex puts everything on one frequency: an argument of 14200000 ends up in Freq, FreqA and
  // FreqB, and split goes off.
  props["Freq"] = hz;
  props["FreqA"] = hz;
  props["FreqB"] = hz;
  props["Vfo"] = rp::kVfoAA;
  props["Split"] = rp::kSplitOff;
  return Value{};
}

Result<ApartmentInit> FakeOmniRig::InitApartment() {
  if (auto f = stepFailure(Step::Init)) return karvex::Fail(*f);
  std::lock_guard lock(mu_);
  ++inits_;
  // A repeated entry on the same thread is reported as such but still counts in Inits. A call from
  // another thread makes that one the expected thread.
  if (apartment_ && *apartment_ == std::this_thread::get_id()) return ApartmentInit::AlreadyEntered;
  apartment_ = std::this_thread::get_id();
  return ApartmentInit::Entered;
}

void FakeOmniRig::UninitApartment() {
  checkThread();
  std::lock_guard lock(mu_);
  ++uninits_;
}

Result<std::shared_ptr<FakeOmniRig::Object>> FakeOmniRig::CreateByProgID(std::string_view progID) {
  checkThread();
  {
    // Set before the failure check, so even a failed attempt decides which QueryDispatch step
    // comes next. The scope ends the lock before stepFailure takes it.
    std::lock_guard lock(mu_);
    stepsTriedLast32_ = false;
  }
  if (auto f = stepFailure(Step::Create)) return karvex::Fail(*f);
  if (progID != "Omnirig.OmnirigX") return karvex::Fail("invalid class string");
  return hand(0);
}

Result<std::string> FakeOmniRig::RegistryClassID(std::string_view, RegistryView view) {
  // The program id is ignored and the thread is not checked, so this works without an apartment.
  // Index 0 is the default view and 1 the other.
  int i = view == RegistryView::Default ? 0 : 1;
  if (auto f = stepFailure(i == 0 ? Step::Registry : Step::Registry32)) return karvex::Fail(*f);
  std::lock_guard lock(mu_);
  if (registry_[i].empty()) return karvex::Fail("the system cannot find the file specified");
  return registry_[i];
}

Result<std::shared_ptr<FakeOmniRig::Object>> FakeOmniRig::CreateLocalServer32(std::string_view classID) {
  checkThread();
  {
    std::lock_guard lock(mu_);
    stepsTriedLast32_ = true;
  }
  if (auto f = stepFailure(Step::Create32)) return karvex::Fail(*f);
  // Compared character by character, so braces and letter case must match kClassID.
  if (classID != kClassID) return karvex::Fail("class not registered");
  return hand(0);
}

}  // namespace karvex::testing
