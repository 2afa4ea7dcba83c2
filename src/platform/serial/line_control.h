// The modem lines of a serial port as a keying output: a CW key or a
// push-to-talk wired to DTR or RTS, switched with nothing else on the port.
// The port is opened for its lines only (9600 8N1, no flow control, so the
// driver never moves a line by itself); no byte is read or written.
//
// Thread rules: SetDTR, SetRTS and Close may be called from any thread;
// Close is the last call.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace karvex::platform {

class LineControl {
 public:
  virtual ~LineControl() = default;
  // On a pseudo-terminal, which has no modem lines, both succeed and change
  // nothing.
  virtual Status SetDTR(bool on) = 0;
  virtual Status SetRTS(bool on) = 0;
  virtual void Close() = 0;
};

// OpenLineControl opens a device path for its lines and clears DTR, then
// RTS. Error: the system's reason ("No such file or directory").
Result<std::unique_ptr<LineControl>> OpenLineControl(const std::string& path);

}  // namespace karvex::platform
