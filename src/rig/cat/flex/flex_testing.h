// Helpers of the FlexRadio driver's tests: a look into the record's model,
// a hand-moved clock for the transmit hold-off, and a driver linked to a
// fake radio with the handle received.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rig/cat/cattest.h"
#include "rig/cat/flex/flex.h"
#include "testsupport/fake_flex.h"

namespace karvex::cat {

// FlexProbe reads and seeds the record's fields under its lock, and feeds
// status bodies and replies as the reader would.
struct FlexProbe {
  Flex& f;

  void Status(std::string_view body) { f.handleStatus(body); }
  void Reply(std::string_view rest) { f.handleReply(rest); }
  int Send(const std::string& cmd) { return f.send(cmd); }

  template <class Fn>
  auto With(Fn fn) {
    std::lock_guard lock(f.mu_);
    return fn();
  }
  bool Linked() { return With([&] { return f.conn_ != nullptr; }); }
  bool HasHandle() { return With([&] { return f.gotHandle_; }); }
  std::string Model() { return With([&] { return f.model_; }); }
  bool HasSlice(int i) { return With([&] { return f.slices_.contains(i); }); }
  flex::Slice Slice(int i) { return With([&] { return f.slices_[i]; }); }
  flex::TX TX() { return With([&] { return f.tx_; }); }
  flex::Amp Amp() { return With([&] { return f.amp_; }); }
  std::vector<std::string> MicProfiles() { return With([&] { return f.micProfiles_; }); }
  std::string MicProfile() { return With([&] { return f.micProfile_; }); }
  std::map<int, flex::MeterInfo> MeterMeta() { return With([&] { return f.meterMeta_; }); }
  std::map<int, double> MeterVal() { return With([&] { return f.meterVal_; }); }
  std::map<int, bool> MeterSub() { return With([&] { return f.meterSub_; }); }
  std::map<int, std::string> SpotCall() { return With([&] { return f.spotCall_; }); }
  std::map<std::string, int> SpotByCall() { return With([&] { return f.spotByCall_; }); }
  std::map<int, std::string> SentCmds() { return With([&] { return f.sentCmds_; }); }
  std::size_t PendingCount() { return With([&] { return f.pendingSpot_.size() + f.pendingSplit_.size(); }); }
  void SetMeterVal(int id, double v) { With([&] { return f.meterVal_[id] = v; }); }
  void SetSpotCall(int id, const std::string& call) { With([&] { return f.spotCall_[id] = call; }); }
  void SetPendingSpot(int n, const std::string& call) { With([&] { return f.pendingSpot_[n] = call; }); }
  void SetPendingSplit(int n) { With([&] { return f.pendingSplit_[n] = true; }); }
  void ParseVita(const std::vector<std::uint8_t>& d, int count) { f.parseVita(d, count); }
  int VitaSeen() { return With([&] { return f.vitaSeen_; }); }
  bool MetersOpen() { return With([&] { return f.udpConn_ != nullptr; }); }
  void SetMeterUnit(int id, const std::string& unit) { With([&] { return f.meterMeta_[id].unit = unit; }); }
  void SetAmpHandle(const std::string& h) { With([&] { return f.amp_.handle = h; }); }
  void SetTX(const flex::TX& t) { With([&] { return f.tx_ = t; }); }
  // InstallDeadLink gives the record a link whose far end is gone, with no
  // reader to notice: every write to it fails.
  void InstallDeadLink() {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::close(sv[1]);
    With([&] { return f.conn_ = std::make_shared<flex::Link>(sv[0]); });
  }
  // WriteRaw writes a line that is no command straight onto the link.
  bool WriteRaw(const std::string& line) {
    auto link = With([&] { return f.conn_; });
    if (!link) return false;
    std::lock_guard lock(f.wmu_);
    return link->WriteAll(line + "\n").has_value();
  }
  void ClearSlices() { With([&] { f.slices_.clear(); return 0; }); }
  void SetPinned(int i) { With([&] { return f.pinnedSlice_ = i; }); }
  int Pinned() { return With([&] { return f.pinnedSlice_; }); }
  // Roles: the main, receive and transmit slice indexes (-1 for none).
  std::array<int, 3> Roles() {
    return With([&] {
      auto op = f.operatingLocked();
      return std::array<int, 3>{op.main.index, op.rx.index, op.tx.index};
    });
  }
  void MarkTxSet(const std::string& key, std::chrono::steady_clock::time_point at) {
    With([&] { return f.txSetAt_[key] = at; });
  }
};

namespace testing {

// ManualSteady is a steady clock the test moves by hand.
struct ManualSteady {
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000'000);
  std::chrono::steady_clock::time_point Now() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns->load()));
  }
  void Advance(std::chrono::nanoseconds d) const { *ns += d.count(); }
  Flex::TimeSource Source() const {
    return [ns = ns] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns->load())); };
  }
};

// The ten commands every link opens with.
inline const std::vector<std::string>& OpeningCommands() {
  static const std::vector<std::string> cmds = {
      "client program Karvex", "sub slice all",    "sub tx all",      "sub atu all",      "sub amplifier all",
      "sub radio all",         "sub cwx all",      "sub profile all", "profile mic info", "sub client all"};
  return cmds;
}

// LinkedRadio: a fake radio at `ip` and a driver connected to it, with the
// handle received and the opening commands seen. The fake's meter side binds
// the radio's fixed UDP port on `ip`, and ctest runs tests side by side, so
// each test needs an address no other test of the project uses.
struct LinkedRadio {
  karvex::testing::FakeFlex radio;
  std::shared_ptr<Flex> flex;
  FlexProbe probe;

  explicit LinkedRadio(const std::string& ip, bool spots = false, karvex::testing::FakeFlex::Options o = {})
      : radio(withIP(std::move(o), ip)), flex(NewFlex(ip, radio.Port(), spots)), probe{*flex} {
    EXPECT_TRUE(flex->Connect());
    EXPECT_TRUE(WaitUntil([&] { return probe.HasHandle(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(radio.WaitText("sub meter all"));  // the last command of a connect
  }
  ~LinkedRadio() { flex->Disconnect(); }

  // Sync waits until every line either side wrote before it has been
  // read by the other: a model change from the radio, then a line that is
  // no command from the program (the fake takes lines in order).
  void Sync() {
    static std::atomic<int> n{0};
    const std::string marker = "SYNC" + std::to_string(++n);
    radio.SendLine("S0|radio model=" + marker);
    EXPECT_TRUE(WaitUntil([&] { return probe.Model() == marker; }, std::chrono::seconds(10)));
    if (!probe.WriteRaw("#" + marker)) return;  // no link: nothing more can come
    EXPECT_TRUE(WaitUntil(
        [&] {
          auto lines = radio.Lines();
          return std::find(lines.begin(), lines.end(), "#" + marker) != lines.end();
        },
        std::chrono::seconds(10)));
  }

 private:
  static karvex::testing::FakeFlex::Options withIP(karvex::testing::FakeFlex::Options o, const std::string& ip) {
    o.ip = ip;
    return o;
  }
};

}  // namespace testing
}  // namespace karvex::cat
