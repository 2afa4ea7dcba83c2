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
  // nothing, unless the control was opened with LineRefusal::Error.
  virtual Status SetDTR(bool on) = 0;
  virtual Status SetRTS(bool on) = 0;
  // Close clears DTR and RTS, then gives the port back.
  virtual void Close() = 0;
};

// LineRefusal: what a port without modem lines answers to a line change.
// Harmless suits keying that must run the same against a test pair; Error
// suits push-to-talk, where a line that did not move is a transmitter that
// was not keyed.
enum class LineRefusal { Harmless, Error };

// OpenLineControl opens a device path for its lines and clears DTR, then
// RTS (those two clears never fail the open: the system raised both lines
// as it opened the port, and a port without lines has nothing to clear).
// Error: the system's reason ("No such file or directory").
Result<std::unique_ptr<LineControl>> OpenLineControl(const std::string& path,
                                                     LineRefusal refusal = LineRefusal::Harmless);

}  // namespace karvex::platform
