// The Library over libftdi1. A handle is the address of a libftdi context
// opened on one device; the device list is a snapshot of serial numbers and
// descriptions taken by CreateDeviceInfoList.
#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ftdi/ftdi.h"

namespace karvex::platform::ftdi {

std::string_view CallName(Call c) {
  switch (c) {
    case Call::OpenEx: return "FT_OpenEx";
    case Call::SetBitMode: return "FT_SetBitMode";
    case Call::GetBitMode: return "FT_GetBitMode";
    case Call::SetBaudRate: return "FT_SetBaudRate";
    case Call::Write: return "FT_Write";
    case Call::Purge: return "FT_Purge";
    case Call::Close: return "FT_Close";
    case Call::CreateDeviceInfoList: return "FT_CreateDeviceInfoList";
    case Call::GetDeviceInfoDetail: return "FT_GetDeviceInfoDetail";
  }
  // Reached only by a value outside the enumeration. With no default in the switch, a compiler can
  // warn when a new Call has no name here.
  return "FT_?";
}

namespace {

constexpr int kFtdiVendor = 0x0403;

// One row of the snapshot. The strings are kept as read, and cut to DeviceInfo's fixed arrays only
// when a row is asked for.
struct Listed {
  std::string serial, description;
  std::uint32_t id = 0;
};

// DeviceList holds the found devices for as long as the caller walks them.
class DeviceList {
 public:
  DeviceList(ftdi_context* ctx) {
    // Vendor and product 0 search the chip maker's standard product ids.
    if (ftdi_usb_find_all(ctx, &head_, 0, 0) < 0) head_ = nullptr;
  }
  // The list holds references to devices of the context's USB session, so it must be gone before
  // that context is freed. Both users give it an inner block for this reason.
  ~DeviceList() { ftdi_list_free(&head_); }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
  ftdi_device_list* head() const { return head_; }

 private:
  ftdi_device_list* head_ = nullptr;
};

// The methods turn away only 0 before this cast, so a handle must come from OpenEx and not yet be
// closed.
ftdi_context* Ctx(Handle h) { return reinterpret_cast<ftdi_context*>(h); }

class LibFtdi final : public Library {
 public:
  FtStatus OpenEx(const char* serial, std::uint32_t flags, Handle* handle) override {
    if (serial == nullptr || handle == nullptr || flags != kOpenBySerialNumber) return kInvalidParameter;
    ftdi_context* ctx = ftdi_new();
    if (ctx == nullptr) return kInsufficientResources;
    // Stands unless a serial matches, so an empty list and a failed search both end as
    // kDeviceNotFound.
    FtStatus st = kDeviceNotFound;
    {
      DeviceList list(ctx);
      for (auto* d = list.head(); d != nullptr; d = d->next) {
        char sn[64] = {};
        // A device whose serial cannot be read is passed over, so it does not end the search for
        // the others.
        if (ftdi_usb_get_strings2(ctx, d->dev, nullptr, 0, nullptr, 0, sn, sizeof sn) < 0) continue;
        if (std::strcmp(sn, serial) != 0) continue;
        // The first match settles the result: a board that is present but cannot be opened gives
        // kDeviceNotOpened, not kDeviceNotFound.
        st = ftdi_usb_open_dev(ctx, d->dev) == 0 ? kOK : kDeviceNotOpened;
        break;
      }
    }
    // On failure the context is freed here and *handle stays untouched; on success the handle owns
    // it until Close.
    if (st != kOK) {
      ftdi_free(ctx);
      return st;
    }
    *handle = reinterpret_cast<Handle>(ctx);
    return kOK;
  }

  FtStatus SetBitMode(Handle h, std::uint8_t mask, std::uint8_t mode) override {
    if (h == 0) return kInvalidHandle;
    return ftdi_set_bitmode(Ctx(h), mask, mode) == 0 ? kOK : kIOError;
  }

  FtStatus GetBitMode(Handle h, std::uint8_t* pins) override {
    if (h == 0) return kInvalidHandle;
    if (pins == nullptr) return kInvalidParameter;
    unsigned char levels = 0;
    if (ftdi_read_pins(Ctx(h), &levels) != 0) return kIOError;
    *pins = levels;
    return kOK;
  }

  FtStatus SetBaudRate(Handle h, std::uint32_t baud) override {
    if (h == 0) return kInvalidHandle;
    return ftdi_set_baudrate(Ctx(h), static_cast<int>(baud)) == 0 ? kOK : kIOError;
  }

  FtStatus Write(Handle h, const void* data, std::uint32_t length, std::uint32_t* written) override {
    if (h == 0) return kInvalidHandle;
    // The count is passed on without being compared with length, so a caller that needs every byte
    // sent checks *written as well as the status.
    int n = ftdi_write_data(Ctx(h), static_cast<const unsigned char*>(data), static_cast<int>(length));
    if (n < 0) return kIOError;
    if (written != nullptr) *written = static_cast<std::uint32_t>(n);
    return kOK;
  }

  FtStatus Purge(Handle h, std::uint32_t mask) override {
    if (h == 0) return kInvalidHandle;
    // Only the receive bit has an effect; a mask without it gives kOK and leaves the device alone.
    if ((mask & kPurgeRx) != 0 && ftdi_tciflush(Ctx(h)) != 0) return kIOError;
    return kOK;
  }

  FtStatus Close(Handle h) override {
    if (h == 0) return kInvalidHandle;
    ftdi_usb_close(Ctx(h));
    ftdi_free(Ctx(h));
    return kOK;
  }

  // The USB work runs on a context of its own and outside the lock, which is taken only to swap in
  // the finished list.
  FtStatus CreateDeviceInfoList(std::uint32_t* count) override {
    if (count == nullptr) return kInvalidParameter;
    ftdi_context* ctx = ftdi_new();
    if (ctx == nullptr) return kInsufficientResources;
    std::vector<Listed> found;
    {
      DeviceList list(ctx);
      for (auto* d = list.head(); d != nullptr; d = d->next) {
        char sn[64] = {}, desc[128] = {};
        Listed l;
        // Unlike in OpenEx, a device with unreadable strings stays in the list, with both left
        // empty.
        if (ftdi_usb_get_strings2(ctx, d->dev, nullptr, 0, desc, sizeof desc, sn, sizeof sn) == 0) {
          l.serial = sn;
          l.description = desc;
        }
        libusb_device_descriptor dd{};
        // Vendor in the high half, product in the low: 0x0403 and 0x6001 give 0x04036001. Widening
        // first keeps the shift unsigned.
        if (libusb_get_device_descriptor(d->dev, &dd) == 0) l.id = (std::uint32_t{dd.idVendor} << 16) | dd.idProduct;
        found.push_back(std::move(l));
      }
    }
    ftdi_free(ctx);
    std::lock_guard lock(mu_);
    listed_ = std::move(found);
    *count = static_cast<std::uint32_t>(listed_.size());
    return kOK;
  }

  FtStatus GetDeviceInfoDetail(std::uint32_t index, DeviceInfo* info) override {
    if (info == nullptr) return kInvalidParameter;
    std::lock_guard lock(mu_);
    // Before the first CreateDeviceInfoList the list is empty, so any index ends here.
    if (index >= listed_.size()) return kDeviceNotFound;
    const Listed& l = listed_[index];
    *info = DeviceInfo{};
    info->id = l.id;
    // A 20-character serial keeps its first 16 and has no terminating zero; one of 8 is followed
    // by zeros.
    std::memcpy(info->serial.data(), l.serial.data(), std::min(l.serial.size(), info->serial.size()));
    // At most 63 characters are copied, so the description always ends in a zero.
    std::memcpy(info->description.data(), l.description.data(),
                std::min(l.description.size(), info->description.size() - 1));
    return kOK;
  }

 private:
  std::mutex mu_;
  std::vector<Listed> listed_;
};

// The library works only where libusb finds the USB subsystem; a machine
// without one is the "not installed" case of the callers.
Result<std::shared_ptr<Library>> Load() {
  static std::mutex mu;
  static std::shared_ptr<Library> loaded;
  std::lock_guard lock(mu);
  if (loaded) return loaded;
  // The probe only shows that a context can be created. `loaded` is set after it succeeds, so a
  // failure leaves it null and the next call probes again.
  ftdi_context* probe = ftdi_new();
  if (probe == nullptr) return Fail("libftdi1: cannot initialise USB access");
  ftdi_free(probe);
  loaded = std::make_shared<LibFtdi>();
  return loaded;
}

}  // namespace

// Nothing is loaded until the returned function is called.
Loader SystemLoader() { return Load; }

}  // namespace karvex::platform::ftdi
