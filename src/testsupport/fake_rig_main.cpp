// The fake CI-V and Yaesu radios as a program, for the page tests: it
// prints the pseudo-terminal's path, then one line per frame that reached
// the radio ("req <hex payload>" for CI-V, "set <frame>" and "key <text>"
// for Yaesu), and takes lines on its input that change the radio:
//   civ:   "smeter <0-255>", "sweep" (one scope sweep with a peak)
//   yaesu: "set <command> <value>"
// The fake WinKeyer prints "rx <hex>" for the bytes it receives (a status
// request among them, which it answers with its status byte) and takes
// "tx <hex>" (status or echo bytes to send back) and "echo <text>" (the
// text's characters as the keyer's echo).
// It ends when its input closes.
//   karvex_fake_rig civ [address in hex] | karvex_fake_rig yaesu | karvex_fake_rig winkeyer [version]
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "testsupport/fake_civ.h"
#include "testsupport/fake_yaesu.h"
#include "audio/cw/winkeyer/fake_winkeyer.h"

using namespace karvex::testing;
using namespace std::chrono_literals;

namespace {

std::mutex outMu;
void Say(const std::string& line) {
  std::lock_guard lock(outMu);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Hex(const FakeCIV::Bytes& b) {
  std::string out;
  for (auto c : b) out += fmt::format("{:02X}", c);
  return out;
}

// One sweep of 475 points between 14.024 and 14.124 MHz: a low floor with
// a peak in the middle, so the picture shows the line, the hold and the
// waterfall colours.
FakeCIV::Bytes Sweep() {
  FakeCIV::Bytes body = FakeCIV::ScopeHead(14'024'000, 14'124'000);
  for (int i = 0; i < 475; ++i) {
    int d = i - 237;
    int a = 10 + (i * 7) % 13 + (d * d < 400 ? 120 - d * d / 4 : 0);
    body.push_back(static_cast<std::uint8_t>(a));
  }
  // The main scope's marker byte: every model the program treats as dual-scope
  // expects it, and the others read a 00 there the same way.
  return FakeCIV::ScopeFrame(std::uint8_t{0x00}, 0x01, 0x01, body);
}

int RunCIV(std::uint8_t address) {
  FakeCIV radio(FakeCIV::Icom(address));
  Say(radio.Path());
  std::atomic<bool> done{false};
  std::thread watch([&] {
    std::size_t seen = 0;
    while (!done) {
      auto reqs = radio.Requests();
      for (; seen < reqs.size(); ++seen) Say("req " + Hex(reqs[seen]));
      std::this_thread::sleep_for(20ms);
    }
  });
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "smeter") {
      int v = 0;
      in >> v;
      radio.Update([v](FakeCIV::State& s) { s.sMeter = v; });
    } else if (cmd == "sweep") {
      radio.Stream({Sweep()});
    }
  }
  done = true;
  watch.join();
  return 0;
}

int RunYaesu() {
  FakeYaesu radio;
  Say(radio.Path());
  std::atomic<bool> done{false};
  std::thread watch([&] {
    std::size_t sets = 0, keyed = 0;
    while (!done) {
      auto s = radio.Sets();
      for (; sets < s.size(); ++sets) Say("set " + s[sets]);
      auto k = radio.Keyed();
      for (; keyed < k.size(); ++keyed) Say("key " + k[keyed]);
      std::this_thread::sleep_for(20ms);
    }
  });
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string cmd, prefix, value;
    in >> cmd >> prefix >> value;
    if (cmd == "set") radio.Set(prefix, value);
  }
  done = true;
  watch.join();
  return 0;
}

FakeCIV::Bytes FromHex(const std::string& hex) {
  FakeCIV::Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

int RunWinKeyer(std::uint8_t version) {
  karvex::winkeyer::testing::FakeWinKeyer keyer(version);
  Say(keyer.Path());
  std::atomic<bool> done{false};
  std::thread watch([&] {
    std::size_t seen = 0;
    while (!done) {
      auto got = keyer.Received();
      if (got.size() > seen) {
        Say("rx " + Hex(FakeCIV::Bytes(got.begin() + static_cast<long>(seen), got.end())));
        seen = got.size();
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  for (std::string line; std::getline(std::cin, line);) {
    auto space = line.find(' ');
    std::string cmd = line.substr(0, space), rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (cmd == "tx") keyer.Send(FromHex(rest));
    if (cmd == "echo") keyer.Send(FakeCIV::Bytes(rest.begin(), rest.end()));
  }
  done = true;
  watch.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind = argc > 1 ? argv[1] : "";
  if (kind == "civ") return RunCIV(static_cast<std::uint8_t>(argc > 2 ? std::stoi(argv[2], nullptr, 16) : 0x94));
  if (kind == "yaesu") return RunYaesu();
  if (kind == "winkeyer") return RunWinKeyer(static_cast<std::uint8_t>(argc > 2 ? std::stoi(argv[2]) : 23));
  std::fputs("usage: karvex_fake_rig civ [address] | yaesu | winkeyer [version]\n", stderr);
  return 2;
}
