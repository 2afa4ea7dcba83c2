#include <gtest/gtest.h>

#include "platform/ftdi/ftdi.h"

namespace karvex::platform::ftdi {
namespace {

// No relay board is attached on a test machine: the real library must say
// so by status, whether or not the machine has USB at all.
TEST(LibFtdi, AbsentBoardIsAStatusNotACrash) {
  auto lib = SystemLoader()();
  if (!lib) {
    EXPECT_FALSE(lib.error().text.empty());
    return;
  }
  Handle h = 0;
  EXPECT_EQ((*lib)->OpenEx("KX-NO-SUCH-BOARD", kOpenBySerialNumber, &h), kDeviceNotFound);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ((*lib)->OpenEx("KX", 2, &h), kInvalidParameter);  // only by serial number
  EXPECT_EQ((*lib)->Write(0, "x", 1, nullptr), kInvalidHandle);
  std::uint32_t n = 99;
  ASSERT_EQ((*lib)->CreateDeviceInfoList(&n), kOK);
  DeviceInfo info;
  EXPECT_EQ((*lib)->GetDeviceInfoDetail(n, &info), kDeviceNotFound);
}

}  // namespace
}  // namespace karvex::platform::ftdi
