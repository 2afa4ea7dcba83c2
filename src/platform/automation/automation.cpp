#include "platform/automation/automation.h"

#include <atomic>

namespace karvex::platform::automation {

namespace {

// The runtime of a system without automation servers: the apartment is a
// no-op, and nothing can be created or looked up.
class NoServers final : public Runtime {
 public:
  Result<ApartmentInit> InitApartment() override { return ApartmentInit::Entered; }
  void UninitApartment() override {}
  Result<std::shared_ptr<Object>> CreateByProgID(std::string_view) override { return Fail(std::string(kNoServers)); }
  Result<std::string> RegistryClassID(std::string_view, RegistryView) override {
    return Fail(std::string(kNoRegistry));
  }
  Result<std::shared_ptr<Object>> CreateLocalServer32(std::string_view) override {
    return Fail(std::string(kNoServers));
  }
};

std::atomic<std::shared_ptr<Runtime>>& installed() {
  static std::atomic<std::shared_ptr<Runtime>> r;
  return r;
}

}  // namespace

std::shared_ptr<Runtime> PlatformRuntime() {
  static auto r = std::make_shared<NoServers>();
  return r;
}

std::shared_ptr<Runtime> CurrentRuntime() {
  auto r = installed().load();
  return r ? r : PlatformRuntime();
}

void SetRuntime(std::shared_ptr<Runtime> runtime) { installed().store(std::move(runtime)); }

}  // namespace karvex::platform::automation
