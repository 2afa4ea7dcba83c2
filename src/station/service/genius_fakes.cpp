/*
 * Scripts two loopback line servers that act as the tuner and the antenna switch in tests. Each
 * constructor sets a greeting and a handler that turns one received line into one reply; the count
 * and the wait search the lines the server has recorded.
 */
#include "station/service/genius_fakes.h"

#include "station/service/antenna.h"
#include "testsupport/testsupport.h"

namespace karvex::station::testing {

FakeTuner::FakeTuner(const std::string& address) : server(address, kTunerGeniusPort) {
  server.SetGreeting("V1.1.9 TGXL\n");
  server.SetHandler([](const std::string& line) {
    auto bar = line.find('|');
    // For "C12|status" the bar is at 3, so seq is "12" and cmd is "status".
    std::string seq = line.substr(1, bar - 1), cmd = line.substr(bar + 1);
    if (cmd == "status") return "R" + seq + "|0|status active=1 state=1 freqA=14.074 antA=1\n";
    return "R" + seq + "|0|\n";
  });
}

int FakeTuner::Count(const std::string& cmd) const {
  int n = 0;
  for (const auto& l : server.Lines()) n += l.substr(l.find('|') + 1) == cmd;
  return n;
}

FakeSwitch::FakeSwitch(const std::string& address) : server(address, kAntGeniusPort) {
  server.SetGreeting("V4.0.22 AG\r\n");
  server.SetHandler([](const std::string& line) -> std::string {
    if (line.ends_with("|antenna list")) {
      return "R1|0|antenna 1 name=Beam tx=0003 rx=0003 inband=0000 band=16\n"
             "R1|0|antenna 2 name=Dipole tx=0003 rx=0003 inband=0000 band=6\n";
    }
    if (line.ends_with("|port get 2")) return "R1|0|port 2 auto=1 source=AUTO band=0 rxant=2 txant=2\n";
    // A selection is answered under its own sequence number.
    if (line.starts_with('C') && line.find("|port set") != std::string::npos) {
      // "C7|port set 1 rxant=2" is answered "R7|0|", while the scripted replies around it carry R1
      // whatever number came in.
      return "R" + line.substr(1, line.find('|') - 1) + "|0|\n";
    }
    return "R1|0|\n";
  });
}

bool FakeSwitch::WaitSelection(const std::string& cmd) const {
  return karvex::testing::WaitUntil([&] {
    for (const auto& l : server.Lines()) {
      if (l.substr(l.find('|') + 1) == cmd) return true;
    }
    return false;
  });
}

}  // namespace karvex::station::testing
