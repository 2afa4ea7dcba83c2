// The Icom driver on a serial port: the port as a CI-V transport.
#include "platform/serial/serial.h"

#include "rig/cat/icom.h"

namespace karvex::cat {

namespace {

// Each call goes straight to the port this object owns. The driver holds it through a shared
// transport pointer, so the port lives until the last holder lets go.
class SerialTransport final : public CIVTransport {
 public:
  explicit SerialTransport(std::unique_ptr<platform::SerialPort> port) : port_(std::move(port)) {}

  Status Close() override {
    port_->Close();
    return {};
  }
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override { return port_->Read(buffer); }
  Status SetDTR(bool on) override { return port_->SetDTR(on); }
  Status SetRTS(bool on) override { return port_->SetRTS(on); }
  Status SetReadTimeout(std::chrono::milliseconds timeout) override {
    port_->SetReadTimeout(timeout);
    return {};
  }
  Result<std::size_t> Write(std::span<const std::uint8_t> bytes) override {
    // The port reports only success or failure, so a successful write is given as the full span: 7
    // bytes in, 7 returned.
    if (auto st = port_->Write(bytes); !st) return std::unexpected(st.error());
    return bytes.size();
  }

 private:
  std::unique_ptr<platform::SerialPort> port_;
};

}  // namespace

Result<IcomSerial::Transport> OpenSerialCIV(const std::string& portName, int baud) {
  // Checked before opening, so an unconfigured port gets this plain message instead of an "open
  // ..." one.
  if (portName.empty()) return Fail("no serial port configured");
  auto port = platform::SerialPort::Open(portName, platform::SerialConfig{.baud = baud});
  if (!port) return FailWrap(fmt::format("open {} @ {} baud", portName, baud), port.error());
  return std::make_shared<SerialTransport>(std::move(*port));
}

std::unique_ptr<IcomSerial> NewIcomSerial(const std::string& portName, int baud, int rigAddr,
                                          const std::string& digital) {
  // Zero or a negative rate means unset and becomes 115200.
  if (baud <= 0) baud = 115200;
  // Nothing is opened here. The lambda keeps its own copies of name and rate, so it can run after
  // the arguments are gone.
  auto open = [portName, baud](const std::shared_ptr<CancelSignal>&) { return OpenSerialCIV(portName, baud); };
  return std::make_unique<IcomSerial>(std::move(open), rigAddr, digital);
}

}  // namespace karvex::cat
