// The serial ports of the machine, for the settings views that let the
// operator choose one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace karvex::platform {

// ListPorts gives the device paths of the machine's serial ports, sorted.
Result<std::vector<std::string>> ListPorts();

// ListPortsIn reads a tty class folder (normally /sys/class/tty) and names
// the devices under `devDir`, adding the ttyUSB and ttyACM nodes found there
// and the links of its serial/by-id folder. Separate so that the choice of ports can be
// checked on a made-up folder.
Result<std::vector<std::string>> ListPortsIn(const std::filesystem::path& ttyClass, const std::filesystem::path& devDir);

}  // namespace karvex::platform
