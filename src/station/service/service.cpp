/*
 * Builds the station parts from one set of dependencies and passes each call on to the part that
 * handles it. No logic of its own sits here beyond the order in which parts are made and stopped.
 */
#include "station/service/service.h"

#include "station/service/amps.h"
#include "station/service/antenna.h"
#include "station/service/motor.h"
#include "station/service/relayauto.h"
#include "station/service/relays.h"
#include "station/service/rotator.h"

namespace karvex::station {

// Parts are built from the member deps_, since the parameter has been moved from. Members
// initialise in the order the class declares them, so relays_ must stay ahead of relayAuto_, which
// takes it.
Service::Service(Deps deps)
    : deps_(std::move(deps)),
      amps_(std::make_shared<Amplifiers>(deps_)),
      antennaTuner_(std::make_shared<AntennaTuner>(deps_)),
      rotator_(std::make_shared<Rotator>(deps_)),
      motor_(std::make_shared<MotorAntenna>(deps_)),
      relays_(std::make_shared<RelayBoards>(deps_)),
      relayAuto_(std::make_shared<RelayAutomation>(deps_, relays_)) {}

// Runs Stop again even after an explicit one, so each part's Stop must bear a second call.
Service::~Service() { Stop(); }

void Service::RegisterOperations(bridge::OperationTable& table) {
  amps_->RegisterOperations(table);
  antennaTuner_->RegisterOperations(table);
  rotator_->RegisterOperations(table);
  motor_->RegisterOperations(table);
  relays_->RegisterOperations(table);
  relayAuto_->RegisterOperations(table);
}

void Service::feedAmpBandFollow(const cat::RigState& s) { amps_->feedAmpBandFollow(s); }

void Service::startAmps() { amps_->startAmps(); }

bool Service::relayAutoOn() { return relayAuto_->relayAutoOn(); }

void Service::applyRelayAuto(std::int64_t freqHz, const std::string& band) { relayAuto_->applyRelayAuto(freqHz, band); }

void Service::ultrabeamFollowNow(std::int64_t freqHz) { motor_->ultrabeamFollowNow(freqHz); }

void Service::Stop() {
  amps_->Stop();
  antennaTuner_->Stop();
  motor_->Stop();
  // The automation works through the boards, so it ends before they do. The rotator has no entry
  // here, as it runs nothing between calls.
  relayAuto_->Stop();
  relays_->Stop();
}

}  // namespace karvex::station
