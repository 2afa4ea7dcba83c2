#include "platform/serial/ports.h"

#include <algorithm>
#include <system_error>

namespace karvex::platform {

namespace fs = std::filesystem;

namespace {

// A tty backed by hardware has a "device" link; virtual consoles and
// pseudo-terminals have none. The legacy 8250 driver registers a fixed set
// of ttyS ports whether or not a UART sits behind them, so those are only
// real when a platform or bus device (not the driver's own placeholder)
// holds them.
bool IsSerialPort(const fs::directory_entry& tty) {
  std::error_code ec;
  if (!fs::exists(tty.path() / "device", ec)) return false;
  fs::path driver = fs::read_symlink(tty.path() / "device" / "driver", ec);
  if (!ec && driver.filename() == "serial8250") return false;
  return true;
}

// addDeviceNodes adds the USB serial nodes present under `devDir` and the
// stable links of /dev/serial/by-id: a USB adapter whose tty class entry is
// hidden (a container, a sandbox) still has its node, and a by-id link keeps
// naming the same adapter when the ports are numbered anew. A folder that is
// not there adds nothing.
void addDeviceNodes(const fs::path& devDir, std::vector<std::string>& out) {
  std::error_code ec;
  for (fs::directory_iterator it(devDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("ttyUSB") || name.starts_with("ttyACM")) out.push_back(it->path().string());
  }
  for (fs::directory_iterator it(devDir / "serial" / "by-id", ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().string());
  }
}

}  // namespace

Result<std::vector<std::string>> ListPortsIn(const fs::path& ttyClass, const fs::path& devDir) {
  std::error_code ec;
  fs::directory_iterator it(ttyClass, ec);
  if (ec) return Failf("list serial ports: {}: {}", ttyClass.string(), ec.message());
  std::vector<std::string> out;
  for (const auto& entry : it) {
    if (IsSerialPort(entry)) out.push_back((devDir / entry.path().filename()).string());
  }
  addDeviceNodes(devDir, out);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<std::vector<std::string>> ListPorts() { return ListPortsIn("/sys/class/tty", "/dev"); }

}  // namespace karvex::platform
