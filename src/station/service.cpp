#include "station/service.h"

#include "station/motor.h"

namespace karvex::station {

Service::Service(Deps deps) : deps_(std::move(deps)), motor_(std::make_shared<MotorAntenna>(deps_)) {}

Service::~Service() { Stop(); }

void Service::RegisterOperations(bridge::OperationTable& table) { motor_->RegisterOperations(table); }

void Service::feedAmpBandFollow(const cat::RigState& /*s*/) {}

bool Service::relayAutoOn() { return false; }

void Service::applyRelayAuto(std::int64_t /*freqHz*/, const std::string& /*band*/) {}

void Service::ultrabeamFollowNow(std::int64_t freqHz) { motor_->ultrabeamFollowNow(freqHz); }

void Service::Stop() { motor_->Stop(); }

}  // namespace karvex::station
