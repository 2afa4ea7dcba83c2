#include "station/service.h"

namespace karvex::station {

Service::Service(Deps deps) : deps_(std::move(deps)) {}

Service::~Service() { Stop(); }

void Service::RegisterOperations(bridge::OperationTable& /*table*/) {}

void Service::feedAmpBandFollow(const cat::RigState& /*s*/) {}

bool Service::relayAutoOn() { return false; }

void Service::applyRelayAuto(std::int64_t /*freqHz*/, const std::string& /*band*/) {}

void Service::ultrabeamFollowNow(std::int64_t /*freqHz*/) {}

void Service::Stop() {}

}  // namespace karvex::station
