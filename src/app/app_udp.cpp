// The UDP links to other station programs: their service made over the
// settings database at start-up, started once the rest of the program
// stands, stopped first at shutdown, and plugged into the logging of
// contacts for the logged-contact datagram.
#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/app.h"
#include "core/applog/applog.h"
#include "base/text.h"
#include "interchange/udp/manager.h"

namespace karvex::app {

namespace {

// The logbook's view of the links: the record of each contact logged here.
class UDPHook : public UDPLinks {
 public:
  explicit UDPHook(std::shared_ptr<udp::Service> service) : service_(std::move(service)) {}
  bool present() override { return service_->manager() != nullptr; }
  void EmitLoggedADIF(const std::string& adif) override { service_->EmitLoggedADIF(adif); }

 private:
  std::shared_ptr<udp::Service> service_;
};

}  // namespace

void App::wireUDP() {
  subsystems.Fill(lifecycle::Slot::UDPLinks, [this] {
    udp::SetLogf([](const std::string& line) { applog::Print(line); });
    // The copy kept with the operator's position, so the datagrams name the
    // same station as the cluster distances do.
    udpLinks->Open({db, settings, [this] { return profileSvc->operatorPosition()->call; }});
    hooks.udp = std::make_shared<UDPHook>(udpLinks);
    background.Start(lifecycle::Task::ConsumeUDPEvents,
                     [this](std::stop_token stop) { adifFiles->consumeUDPEvents(stop); });
  });
  subsystems.Fill(lifecycle::Slot::UDPReload, [this] {
    for (const std::string& text : udpLinks->Reload()) {
      fmt::print(stdout, "Karvex: udp: {}\n", text);
      std::fflush(stdout);
    }
  });
  subsystems.FillStop(lifecycle::StopSlot::UDPLinks, [this] { udpLinks->StopAll(); });
}

}  // namespace karvex::app
