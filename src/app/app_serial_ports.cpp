// The serial port list that every settings view with a port choice asks for.
#include "app/app_ops.h"
#include "platform/serial/ports.h"

namespace karvex::app {

void registerSerialPortOperations(bridge::OperationTable& table) {
  table.Add("ListSerialPorts", [] { return platform::ListPorts(); });
}

}  // namespace karvex::app
