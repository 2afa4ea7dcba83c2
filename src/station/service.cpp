/*
 * Hands operation registration, start-up, band follow and stopping to one Amplifiers object, held
 * by shared_ptr because its background restarts lock a weak_ptr to it. The destructor calls Stop
 * again, which then finds nothing left to end.
 */
#include "station/service.h"

#include "station/amps.h"

namespace karvex::station {

Service::Service(Deps deps) : deps_(std::move(deps)), amps_(std::make_shared<Amplifiers>(deps_)) {}

Service::~Service() { Stop(); }

void Service::RegisterOperations(bridge::OperationTable& table) { amps_->RegisterOperations(table); }

void Service::feedAmpBandFollow(const cat::RigState& s) { amps_->feedAmpBandFollow(s); }

void Service::startAmps() { amps_->startAmps(); }

bool Service::relayAutoOn() { return false; }

void Service::applyRelayAuto(std::int64_t /*freqHz*/, const std::string& /*band*/) {}

void Service::ultrabeamFollowNow(std::int64_t /*freqHz*/) {}

void Service::Stop() { amps_->Stop(); }

}  // namespace karvex::station
