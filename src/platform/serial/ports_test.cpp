#include "platform/serial/ports.h"

#include <fstream>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace karvex::platform {
namespace {

namespace fs = std::filesystem;

// A tty class folder as the kernel lays it out: one folder per tty, a
// "device" link for those with hardware behind them and, under it, the
// link to the driver.
class TtyClass {
 public:
  fs::path root() const { return dir_.path() / "class"; }

  void Add(const std::string& name, const std::string& driver) {
    fs::create_directories(root() / name);
    if (driver.empty()) return;
    fs::path dev = dir_.path() / "devices" / name;
    fs::create_directories(dev);
    fs::create_directories(dir_.path() / "drivers" / driver);
    fs::create_directory_symlink(dir_.path() / "drivers" / driver, dev / "driver");
    fs::create_directory_symlink(dev, root() / name / "device");
  }

 private:
  testing::TempDir dir_;
};

TEST(ListPorts, NamesTheTtysWithHardwareBehindThem) {
  TtyClass tty;
  tty.Add("tty0", "");                 // a virtual console
  tty.Add("ttyUSB1", "ftdi_sio");      // a USB adapter
  tty.Add("ttyACM0", "cdc_acm");       // a radio's own USB port
  tty.Add("ttyS0", "serial8250");      // a placeholder of the legacy driver
  tty.Add("ttyS4", "serial");          // a real UART on the board
  tty.Add("ttyUSB0", "cp210x");

  // A device folder of its own: the machine's /dev may hold adapters.
  testing::TempDir dev;
  auto ports = ListPortsIn(tty.root(), dev.path());
  ASSERT_TRUE(ports) << ports.error().text;
  auto at = [&](const char* name) { return (dev.path() / name).string(); };
  EXPECT_EQ(*ports, (std::vector<std::string>{at("ttyACM0"), at("ttyS4"), at("ttyUSB0"), at("ttyUSB1")}));
}

// The device nodes a USB adapter leaves in the device folder, and the stable
// links naming it, are listed even when the tty class does not show it.
TEST(ListPorts, AddsUSBNodesAndSerialByIdLinksFromTheDeviceFolder) {
  TtyClass tty;
  tty.Add("ttyUSB0", "cp210x");
  testing::TempDir devices;
  const fs::path dev = devices.path();
  fs::create_directories(dev / "serial" / "by-id");
  for (const char* node : {"ttyUSB0", "ttyUSB3", "ttyACM1", "ttyS0", "tty1", "null"}) std::ofstream(dev / node).put('\0');
  const fs::path link = dev / "serial" / "by-id" / "usb-Silicon_Labs_CP2102_0001-if00-port0";
  fs::create_symlink("../../ttyUSB3", link);

  auto ports = ListPortsIn(tty.root(), dev);
  ASSERT_TRUE(ports) << ports.error().text;
  EXPECT_EQ(*ports, (std::vector<std::string>{(dev / "serial" / "by-id" / link.filename()).string(),
                                              (dev / "ttyACM1").string(), (dev / "ttyUSB0").string(),
                                              (dev / "ttyUSB3").string()}));
}

TEST(ListPorts, AMissingFolderIsAnError) {
  testing::TempDir dir;
  auto ports = ListPortsIn(dir.path() / "absent", "/dev");
  ASSERT_FALSE(ports);
  EXPECT_NE(ports.error().text.find("list serial ports"), std::string::npos) << ports.error().text;
}

TEST(ListPorts, AnEmptyMachineHasNoPorts) {
  TtyClass tty;
  tty.Add("tty1", "");
  testing::TempDir dev;
  auto ports = ListPortsIn(tty.root(), dev.path());
  ASSERT_TRUE(ports);
  EXPECT_TRUE(ports->empty());
}

}  // namespace
}  // namespace karvex::platform
