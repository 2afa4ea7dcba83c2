// A small automation layer: the part of the desktop's object automation that
// the rig-control drivers use to reach a rig-control program running beside
// this one. A Runtime enters the calling thread's apartment, creates server
// objects by program id or by class id and reads class ids from the
// registry; an Object answers property reads and writes and method calls by
// member name. Values are empty, 32-bit integers, strings or objects.
//
// Linux has no such servers: the platform runtime enters its apartment and
// then finds nothing to create, so a driver built on it reports the server
// unreachable. Tests install a runtime of their own (SetRuntime).
//
// Threads: an apartment belongs to the thread that entered it, and every
// call on objects made there must come from that same thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace karvex::platform::automation {

class Object;

// Value of a property or argument.
struct Value {
  std::variant<std::monostate, std::int32_t, std::string, std::shared_ptr<Object>> v;

  Value() = default;
  Value(std::int32_t i) : v(i) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::shared_ptr<Object> o) : v(std::move(o)) {}

  bool IsEmpty() const { return std::holds_alternative<std::monostate>(v); }
  const std::int32_t* Int() const { return std::get_if<std::int32_t>(&v); }
  const std::string* Text() const { return std::get_if<std::string>(&v); }
  std::shared_ptr<Object> Obj() const {
    auto* o = std::get_if<std::shared_ptr<Object>>(&v);
    return o ? *o : nullptr;
  }
};

// Object is one interface reference of a server object. Every object a
// runtime or a property read hands out carries one reference, which its
// holder gives back with Release exactly once.
class Object {
 public:
  virtual ~Object() = default;
  virtual Result<Value> Get(std::string_view member) = 0;
  virtual Status Put(std::string_view member, const Value& value) = 0;
  virtual Result<Value> Call(std::string_view method, const std::vector<Value>& args) = 0;
  // QueryDispatch asks for the object's dispatch interface: a new reference.
  virtual Result<std::shared_ptr<Object>> QueryDispatch() = 0;
  virtual void Release() = 0;
};

// Ref holds one reference and gives it back when it goes.
class Ref {
 public:
  Ref() = default;
  explicit Ref(std::shared_ptr<Object> o) : o_(std::move(o)) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& r) noexcept : o_(std::move(r.o_)) {}
  Ref& operator=(Ref&& r) noexcept {
    if (this != &r) {
      Reset();
      o_ = std::move(r.o_);
    }
    return *this;
  }
  ~Ref() { Reset(); }

  void Reset() {
    if (auto o = std::move(o_)) o->Release();
    o_ = nullptr;
  }
  Object* operator->() const { return o_.get(); }
  Object& operator*() const { return *o_; }
  explicit operator bool() const { return o_ != nullptr; }

 private:
  std::shared_ptr<Object> o_;
};

enum class ApartmentInit { Entered, AlreadyEntered };

enum class RegistryView { Default, Bits32 };

class Runtime {
 public:
  virtual ~Runtime() = default;
  // InitApartment enters a single-threaded apartment on the calling thread.
  virtual Result<ApartmentInit> InitApartment() = 0;
  virtual void UninitApartment() = 0;
  // CreateByProgID looks the class up by program id (or reads the text as a
  // class id) and creates an instance in any server context; gives its basic
  // interface.
  virtual Result<std::shared_ptr<Object>> CreateByProgID(std::string_view progID) = 0;
  // RegistryClassID reads the default value of
  // HKEY_LOCAL_MACHINE\SOFTWARE\Classes\<progID>\CLSID in one registry view.
  virtual Result<std::string> RegistryClassID(std::string_view progID, RegistryView view) = 0;
  // CreateLocalServer32 creates an instance of a class as a 32-bit local
  // server; gives its basic interface.
  virtual Result<std::shared_ptr<Object>> CreateLocalServer32(std::string_view classID) = 0;
};

// The runtime drivers use: the platform's own unless a test set another.
std::shared_ptr<Runtime> CurrentRuntime();
// SetRuntime replaces it; nullptr brings the platform's own back.
void SetRuntime(std::shared_ptr<Runtime> runtime);
// PlatformRuntime is this platform's own runtime.
std::shared_ptr<Runtime> PlatformRuntime();

// The texts of the platform runtime's refusals on a system without servers.
inline constexpr std::string_view kNoServers = "no automation server is available on this system (class not registered)";
inline constexpr std::string_view kNoRegistry = "no system registry on this system";

// Parameter codes of the rig-control server, as it publishes them: the bits
// of its VFO, split, transmit and mode properties.
namespace rigparam {
inline constexpr std::int32_t kVfoAA = 0x80;
inline constexpr std::int32_t kVfoAB = 0x100;
inline constexpr std::int32_t kVfoBA = 0x200;
inline constexpr std::int32_t kVfoBB = 0x400;
inline constexpr std::int32_t kVfoA = 0x800;
inline constexpr std::int32_t kVfoB = 0x1000;
inline constexpr std::int32_t kSplitOn = 0x8000;
inline constexpr std::int32_t kSplitOff = 0x10000;
inline constexpr std::int32_t kRx = 0x200000;
inline constexpr std::int32_t kTx = 0x400000;
inline constexpr std::int32_t kCwU = 0x800000;
inline constexpr std::int32_t kCwL = 0x1000000;
inline constexpr std::int32_t kSsbU = 0x2000000;
inline constexpr std::int32_t kSsbL = 0x4000000;
inline constexpr std::int32_t kDigU = 0x8000000;
inline constexpr std::int32_t kDigL = 0x10000000;
inline constexpr std::int32_t kAm = 0x20000000;
inline constexpr std::int32_t kFm = 0x40000000;
// The status value of a radio that is on line.
inline constexpr std::int32_t kStatusOnline = 4;
}  // namespace rigparam

}  // namespace karvex::platform::automation
