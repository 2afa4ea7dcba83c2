// The FTDI USB chips that drive bit-bang relay boards. The calls are shaped
// after the chip maker's own driver library (open by serial number, bit
// mode, baud rate, write, purge, close, device list, device details), each
// giving a 32-bit status where 0 is success, so the relay drivers word their
// failures by those statuses. On Linux the calls run over libftdi1; tests
// put a scripted Library in its place.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace karvex::platform::ftdi {

using FtStatus = std::uint32_t;
using Handle = std::uintptr_t;  // 0 is no device

// The statuses this layer gives; other values may come from a Library.
inline constexpr FtStatus kOK = 0;
inline constexpr FtStatus kInvalidHandle = 1;
inline constexpr FtStatus kDeviceNotFound = 2;
inline constexpr FtStatus kDeviceNotOpened = 3;
inline constexpr FtStatus kIOError = 4;
inline constexpr FtStatus kInsufficientResources = 5;
inline constexpr FtStatus kInvalidParameter = 6;

inline constexpr std::uint32_t kOpenBySerialNumber = 1;
inline constexpr std::uint8_t kModeSyncBitBang = 0x04;
inline constexpr std::uint32_t kPurgeRx = 1;

// What the device-details call fills in for one attached device.
struct DeviceInfo {
  std::uint32_t flags = 0, type = 0, id = 0, locId = 0;
  std::array<char, 16> serial{};  // zero-terminated unless all 16 are used
  std::array<char, 64> description{};
  Handle handle = 0;
};

// The calls, by the names the board drivers report when one is missing.
enum class Call {
  OpenEx,
  SetBitMode,
  GetBitMode,
  SetBaudRate,
  Write,
  Purge,
  Close,
  CreateDeviceInfoList,
  GetDeviceInfoDetail
};
std::string_view CallName(Call c);  // "FT_OpenEx", ...

// Library is one loaded driver library. Any thread; a handle is used by one
// caller at a time (the relay driver holds its lock around every call).
class Library {
 public:
  virtual ~Library() = default;
  // Has tells whether the library offers a call; a caller checks it before
  // the call, so a library that lacks one fails an operation, not the program.
  virtual bool Has(Call) const { return true; }
  virtual FtStatus OpenEx(const char* serial, std::uint32_t flags, Handle* handle) = 0;
  virtual FtStatus SetBitMode(Handle h, std::uint8_t mask, std::uint8_t mode) = 0;
  // GetBitMode reads the levels of the eight data pins as they stand now,
  // whatever the mode: what a bit-bang board's relays are set to.
  virtual FtStatus GetBitMode(Handle h, std::uint8_t* pins) = 0;
  virtual FtStatus SetBaudRate(Handle h, std::uint32_t baud) = 0;
  virtual FtStatus Write(Handle h, const void* data, std::uint32_t length, std::uint32_t* written) = 0;
  virtual FtStatus Purge(Handle h, std::uint32_t mask) = 0;
  virtual FtStatus Close(Handle h) = 0;
  // CreateDeviceInfoList takes a fresh list of the attached devices, which
  // GetDeviceInfoDetail then reads by index.
  virtual FtStatus CreateDeviceInfoList(std::uint32_t* count) = 0;
  virtual FtStatus GetDeviceInfoDetail(std::uint32_t index, DeviceInfo* info) = 0;
};

// Loader gives the library, or why it could not be loaded.
using Loader = std::function<Result<std::shared_ptr<Library>>()>;

// SystemLoader loads the libftdi1 library once per process; a failed load
// (no USB support on the machine) is tried again on the next call.
Loader SystemLoader();

}  // namespace karvex::platform::ftdi
