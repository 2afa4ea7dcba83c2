// A scripted Library for the tests of the bit-bang board drivers: each call
// gives the status scripted for it (success by default, or a queue of
// statuses taken one per call), every call and every byte written is
// recorded, the device list is whatever the test attached, and a call can
// be marked missing.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/ftdi/ftdi.h"

namespace karvex::platform::ftdi::testing {

class FakeLibrary final : public Library {
 public:
  // Script queues statuses for a call, one per call; once used up the call
  // succeeds again.
  void Script(Call c, std::vector<FtStatus> statuses) {
    std::lock_guard lock(mu_);
    for (FtStatus s : statuses) script_[c].push_back(s);
  }
  void Remove(Call c) {
    std::lock_guard lock(mu_);
    missing_.insert(c);
  }
  // Attach lists a device; `info.serial` may hold any 16 bytes.
  void Attach(DeviceInfo info) {
    std::lock_guard lock(mu_);
    devices_.push_back(info);
  }
  void AttachSerial(std::string_view serial) {
    DeviceInfo d;
    std::memcpy(d.serial.data(), serial.data(), std::min(serial.size(), d.serial.size()));
    Attach(d);
  }

  // SetPins gives the levels the board's pins read as until a byte is
  // written (a board left switched by an earlier run of the program).
  void SetPins(std::uint8_t pins) {
    std::lock_guard lock(mu_);
    pins_ = pins;
  }

  std::vector<std::uint8_t> Written() const {
    std::lock_guard lock(mu_);
    return written_;
  }
  // Calls: every call made, by name, in order ("FT_Write", ...).
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::string OpenedSerial() const {
    std::lock_guard lock(mu_);
    return openedSerial_;
  }
  int OpenHandles() const {
    std::lock_guard lock(mu_);
    return static_cast<int>(open_.size());
  }
  struct BitMode {
    std::uint8_t mask, mode;
  };
  std::vector<BitMode> BitModes() const {
    std::lock_guard lock(mu_);
    return bitModes_;
  }
  std::vector<std::uint32_t> Bauds() const {
    std::lock_guard lock(mu_);
    return bauds_;
  }

  bool Has(Call c) const override {
    std::lock_guard lock(mu_);
    return !missing_.contains(c);
  }
  FtStatus OpenEx(const char* serial, std::uint32_t flags, Handle* handle) override {
    std::lock_guard lock(mu_);
    FtStatus st = take(Call::OpenEx);
    openedSerial_ = serial;
    if (st != kOK || flags != kOpenBySerialNumber) return st != kOK ? st : kInvalidParameter;
    *handle = ++lastHandle_;
    open_.insert(*handle);
    return kOK;
  }
  FtStatus SetBitMode(Handle h, std::uint8_t mask, std::uint8_t mode) override {
    std::lock_guard lock(mu_);
    bitModes_.push_back({mask, mode});
    return checked(h, take(Call::SetBitMode));
  }
  FtStatus GetBitMode(Handle h, std::uint8_t* pins) override {
    std::lock_guard lock(mu_);
    FtStatus st = checked(h, take(Call::GetBitMode));
    if (st == kOK) *pins = pins_;
    return st;
  }
  FtStatus SetBaudRate(Handle h, std::uint32_t baud) override {
    std::lock_guard lock(mu_);
    bauds_.push_back(baud);
    return checked(h, take(Call::SetBaudRate));
  }
  FtStatus Write(Handle h, const void* data, std::uint32_t length, std::uint32_t* written) override {
    std::lock_guard lock(mu_);
    FtStatus st = checked(h, take(Call::Write));
    if (st != kOK) return st;
    const auto* p = static_cast<const std::uint8_t*>(data);
    written_.insert(written_.end(), p, p + length);
    if (length > 0) pins_ = p[length - 1];
    *written = length;
    return kOK;
  }
  FtStatus Purge(Handle h, std::uint32_t) override {
    std::lock_guard lock(mu_);
    return checked(h, take(Call::Purge));
  }
  FtStatus Close(Handle h) override {
    std::lock_guard lock(mu_);
    FtStatus st = checked(h, take(Call::Close));
    open_.erase(h);
    return st;
  }
  FtStatus CreateDeviceInfoList(std::uint32_t* count) override {
    std::lock_guard lock(mu_);
    FtStatus st = take(Call::CreateDeviceInfoList);
    if (st == kOK) *count = static_cast<std::uint32_t>(devices_.size());
    return st;
  }
  FtStatus GetDeviceInfoDetail(std::uint32_t index, DeviceInfo* info) override {
    std::lock_guard lock(mu_);
    FtStatus st = take(Call::GetDeviceInfoDetail);
    if (st != kOK) return st;
    if (index >= devices_.size()) return kDeviceNotFound;
    *info = devices_[index];
    return kOK;
  }

 private:
  FtStatus take(Call c) {
    calls_.emplace_back(CallName(c));
    auto& q = script_[c];
    if (q.empty()) return kOK;
    FtStatus s = q.front();
    q.pop_front();
    return s;
  }
  // checked: a handle that is not open fails as the real library would.
  FtStatus checked(Handle h, FtStatus scripted) const {
    if (!open_.contains(h)) return kInvalidHandle;
    return scripted;
  }

  mutable std::mutex mu_;
  std::map<Call, std::deque<FtStatus>> script_;
  std::set<Call> missing_;
  std::vector<DeviceInfo> devices_;
  std::vector<std::uint8_t> written_;
  std::vector<std::string> calls_;
  std::vector<BitMode> bitModes_;
  std::vector<std::uint32_t> bauds_;
  std::set<Handle> open_;
  std::string openedSerial_;
  Handle lastHandle_ = 0;
  std::uint8_t pins_ = 0;
};

// FakeLoader loads `lib`, or fails as a missing library would while
// `missing` holds a text.
struct FakeLoader {
  std::shared_ptr<FakeLibrary> lib = std::make_shared<FakeLibrary>();
  std::shared_ptr<std::string> missing = std::make_shared<std::string>();

  Loader Get() {
    return [lib = lib, missing = missing]() -> Result<std::shared_ptr<Library>> {
      if (!missing->empty()) return Fail(*missing);
      return std::shared_ptr<Library>(lib);
    };
  }
};

}  // namespace karvex::platform::ftdi::testing
