#include "station/service.h"

#include "station/relayauto.h"
#include "station/relays.h"

namespace karvex::station {

Service::Service(Deps deps) : deps_(std::move(deps)) {
  relays_ = std::make_shared<RelayBoards>(deps_);
  relayAuto_ = std::make_shared<RelayAutomation>(deps_, relays_);
}

Service::~Service() { Stop(); }

void Service::RegisterOperations(bridge::OperationTable& table) {
  relays_->RegisterOperations(table);
  relayAuto_->RegisterOperations(table);
}

void Service::feedAmpBandFollow(const cat::RigState& /*s*/) {}

bool Service::relayAutoOn() { return relayAuto_->relayAutoOn(); }

void Service::applyRelayAuto(std::int64_t freqHz, const std::string& band) { relayAuto_->applyRelayAuto(freqHz, band); }

void Service::ultrabeamFollowNow(std::int64_t /*freqHz*/) {}

void Service::Stop() {
  relayAuto_->Stop();
  relays_->Stop();
}

}  // namespace karvex::station
