// Fuzz target for the rig-sharing request lines: any line must be answered
// without a crash, with one of the protocol's reply shapes, and whatever a
// line makes the server log must stay printable text of bounded length, so
// a client cannot garble or grow the application log.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rig/share/protocol.h"

namespace {

class Rig final : public karvex::rigctld::Rig {
 public:
  std::int64_t Freq() override { return 14074000; }
  std::string Mode() override { return mode; }
  karvex::Status SetFreq(std::int64_t hz) override {
    if (hz <= 0) std::abort();  // parseFreq lets only positive frequencies through
    return fail ? karvex::Fail("cat busy") : karvex::Status{};
  }
  karvex::Status SetMode(const std::string& m) override {
    mode = m;
    return fail ? karvex::Fail("cat busy") : karvex::Status{};
  }
  karvex::Status SetPTT(bool) override { return fail ? karvex::Fail("cat busy") : karvex::Status{}; }
  std::pair<bool, std::int64_t> Split() override { return {false, 0}; }
  std::string mode = "USB";
  bool fail = false;
};

void checkLogged(const std::string& line) {
  // What is logged of a request is its first 256 bytes, each escaped to at
  // most four characters, inside a line of its own words.
  if (line.size() > 1200) std::abort();
  for (unsigned char c : line) {
    if (c < 0x20 || c == 0x7f) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Rig rig;
  rig.fail = (data[0] & 1) != 0;
  std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
  auto log = [](const std::string& line) { checkLogged(line); };
  while (!all.empty()) {
    auto nl = all.find('\n');
    std::string_view line = all.substr(0, std::min(nl, std::size_t{1024}));
    all = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);
    auto r = karvex::rigctld::handle(rig, log, line);
    if (r.close && !r.text.empty()) std::abort();
    if (!r.text.empty() && r.text.back() != '\n') std::abort();
  }
  return 0;
}
