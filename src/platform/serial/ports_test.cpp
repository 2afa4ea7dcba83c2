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

  auto ports = ListPortsIn(tty.root(), "/dev");
  ASSERT_TRUE(ports) << ports.error().text;
  EXPECT_EQ(*ports, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS4", "/dev/ttyUSB0", "/dev/ttyUSB1"}));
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
  auto ports = ListPortsIn(tty.root(), "/dev");
  ASSERT_TRUE(ports);
  EXPECT_TRUE(ports->empty());
}

}  // namespace
}  // namespace karvex::platform
