// A simulated rig-control automation server for the OmniRig driver's tests:
// a runtime of the automation layer whose server object "Omnirig.OmnirigX"
// answers Rig1, Rig2, InterfaceVersion and SoftwareVersion, and whose two rig
// objects answer the rig members (Status, StatusStr, RigType, Freq, FreqA,
// FreqB, Mode, Vfo, Split, Tx, WriteableParams, SetSimplexMode).
//
// A test can make any member or creation step fail, delay or block a member,
// and afterwards read every call made, the references handed out and given
// back, and whether a call came on another thread than the one that entered
// the apartment (which also fails the running test).
//
// Make it with std::make_shared: the objects it hands out keep it alive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/automation.h"

namespace karvex::testing {

class FakeOmniRig final : public platform::automation::Runtime,
                          public std::enable_shared_from_this<FakeOmniRig> {
 public:
  using Value = platform::automation::Value;
  using Object = platform::automation::Object;

  enum class Step { Init, Create, QueryDispatch, Registry, Registry32, Create32, QueryDispatch32 };
  enum class Access { Get, Put, Call };

  struct Call {
    std::string object;  // "server", "Rig1", "Rig2"
    Access access;
    std::string member;
    std::string value;  // of a write or the argument of a call
  };

  static constexpr const char* kClassID = "{4FE359C5-A58F-459D-BE95-CA559FB4F270}";

  // Rig1: an "IC-7300" on line on 14074000 in USB, VFO AA, split off,
  // everything writeable; Rig2: an "FT-991" on line on 7074000.
  FakeOmniRig();

  // A rig slot's member (1 or 2) and a server member.
  void SetRig(int slot, const std::string& member, Value v);
  Value Rig(int slot, const std::string& member) const;
  void SetServer(const std::string& member, Value v);

  void Fail(Access access, const std::string& member, std::string text);
  void FailStep(Step step, std::string text);
  // The class id text each registry view gives; none by default.
  void SetRegistryClassID(platform::automation::RegistryView view, std::string text);
  void Delay(const std::string& member, std::chrono::milliseconds d);
  // Block makes the next read of `member` wait until Unblock.
  void Block(const std::string& member);
  void Unblock();
  bool WaitBlocked(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

  std::vector<Call> Calls() const;
  void ClearCalls();
  int CountCalls(Access access, const std::string& member) const;
  // References handed out (creations, dispatch interfaces, rig objects) and
  // given back.
  int References() const;
  int Releases() const;
  int Inits() const;
  int Uninits() const;
  int WrongThreadCalls() const;
  std::vector<Step> StepsTried() const;

  // The runtime.
  Result<platform::automation::ApartmentInit> InitApartment() override;
  void UninitApartment() override;
  Result<std::shared_ptr<Object>> CreateByProgID(std::string_view progID) override;
  Result<std::string> RegistryClassID(std::string_view progID, platform::automation::RegistryView view) override;
  Result<std::shared_ptr<Object>> CreateLocalServer32(std::string_view classID) override;

 private:
  class Handle;
  friend class Handle;

  std::shared_ptr<Object> hand(int slot);
  std::optional<std::string> stepFailure(Step step);
  // enter records a call and applies its delay, block and failure.
  std::optional<std::string> enter(const std::string& object, Access access, const std::string& member,
                                   const std::string& value);
  Result<Value> get(int slot, const std::string& member);
  Status put(int slot, const std::string& member, const Value& v);
  Result<Value> call(int slot, const std::string& member, const std::vector<Value>& args);
  void checkThread();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Value> server_;
  std::map<std::string, Value> rigs_[2];
  std::map<std::pair<Access, std::string>, std::string> failures_;
  std::map<Step, std::string> stepFailures_;
  std::vector<Step> stepsTried_;
  std::string registry_[2];
  std::map<std::string, std::chrono::milliseconds> delays_;
  std::string blockMember_;
  bool blocked_ = false;  // a call waits in Block
  std::vector<Call> calls_;
  int references_ = 0;
  int releases_ = 0;
  int inits_ = 0;
  int uninits_ = 0;
  int wrongThread_ = 0;
  std::optional<std::thread::id> apartment_;
  bool stepsTriedLast32_ = false;  // the last creation was the 32-bit one
};

}  // namespace karvex::testing
