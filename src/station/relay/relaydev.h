// Relay boards beside the radio (antenna, filter and preamplifier switching)
// behind one small interface, with one driver per kind of board:
//
//   web switch   HTTP on the LAN, 5 relays
//   KMTronic     HTTP on the LAN, 8 relays, optional basic authentication
//   serial relay a USB-serial board speaking the A0 frame, 8 relays unless told
//                (at most 255: the frame names the relay in one byte)
//   Denkovi      an FTDI bit-bang board, 4 or 8 relays, its pins read when
//                a new driver first opens it
//
// No driver runs a task or polls: each operation is one exchange made by the
// caller, finished before it returns. Relays are numbered from 1. The
// drivers log nothing; every failure goes back to the caller, and any text
// a board sent is cut short before it goes into one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/ftdi/ftdi.h"
#include "platform/serial/serial.h"

namespace karvex::relaydev {

// Context bounds one operation: the LAN boards end their request at the
// deadline or when `cancel` is asked to stop. The USB boards answer at once
// and take no notice of it.
struct Context {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::stop_token cancel;

  static Context WithTimeout(std::chrono::steady_clock::duration d) {
    Context c;
    c.deadline = std::chrono::steady_clock::now() + d;
    return c;
  }
};

class Device {
 public:
  virtual ~Device() = default;
  virtual karvex::Status Close() = 0;
  virtual int Count() const = 0;
  // Set switches one relay (1..Count). A number outside fails
  // "relay N out of range 1..Count" before anything is sent or opened.
  virtual karvex::Status Set(const Context& ctx, int relay, bool on) = 0;
  // Status gives Count flags, index 0 for relay 1. The USB boards are not
  // read for it: theirs is the state the driver last applied (for the FTDI
  // board, the pins it found when it first opened the board, as changed
  // since).
  virtual Result<std::vector<bool>> Status(const Context& ctx) = 0;
};

// The longest reply body a LAN board may send; a longer one fails the call.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024;
inline constexpr std::chrono::milliseconds kHTTPTimeout{5000};

// What the drivers are made with besides the board's own settings.
struct Options {
  // The overall limit of one HTTP request, the caller's deadline aside.
  std::chrono::milliseconds httpTimeout = kHTTPTimeout;
  // Where the FTDI driver library comes from (tests give a fake).
  platform::ftdi::Loader ftdi = platform::ftdi::SystemLoader();
  // How the serial board's port is opened (tests reach a pseudo-terminal
  // under the configured name).
  std::function<Result<std::unique_ptr<platform::ByteLink>>(const std::string&, const platform::SerialConfig&)>
      openSerial = [](const std::string& name, const platform::SerialConfig& config)
      -> Result<std::unique_ptr<platform::ByteLink>> {
    auto port = platform::SerialPort::Open(name, config);
    if (!port) return std::unexpected(port.error());
    return std::unique_ptr<platform::ByteLink>(std::move(*port));
  };
};

std::unique_ptr<Device> NewWebswitch(std::string host, Options options = {});
std::unique_ptr<Device> NewKMTronic(std::string host, std::string user, std::string password, Options options = {});
// A count over kSerialRelayMost is cut to it.
std::unique_ptr<Device> NewSerialRelay(std::string_view portName, int count, Options options = {});
std::unique_ptr<Device> NewDenkovi(std::string_view serial, int count, Options options = {});

// ListDenkovi gives the serial numbers of every attached FTDI device, in the
// library's order, leaving out blank ones.
Result<std::vector<std::string>> ListDenkovi(Options options = {});

// ---- parts the drivers share, open for the tests --------------------------

// get runs one GET and gives the body of a 2xx answer; any other status
// fails "http N: <body, trimmed and cut short>". A user or password sends
// basic authentication, in the Authorization header only.
Result<std::string> get(const Context& ctx, const std::string& url, std::string_view user, std::string_view pass,
                        std::chrono::milliseconds overall);

// checkRelay: "relay N out of range 1..count" for a number outside 1..count.
karvex::Status checkRelay(int relay, int count);

// The most relays a board's protocol can address: the serial board names
// the relay in one byte of its frame, the FTDI board has eight pins.
inline constexpr int kSerialRelayMost = 255;
inline constexpr int kDenkoviMost = 8;
// checkChannels refuses a relay count that the board of `type` cannot
// address ("usbrelay" over 255, "denkovi" over 8; 0 or less is the default
// count): "a USB relay board addresses relays 1 to 255, not N".
karvex::Status checkChannels(std::string_view type, int channels);
// webswitchStatus reads "n,v" lines of the web switch's state reply.
std::vector<bool> webswitchStatus(std::string_view body, int count);
// kmStatus reads the KMTronic status.xml document; a document that does
// not parse, or whose root is not "response", fails "kmtronic: bad status.xml: …".
Result<std::vector<bool>> kmStatus(std::string_view body, int count);
// serialFrame is the A0 frame that switches one relay of the serial board.
std::vector<std::uint8_t> serialFrame(int relay, bool on);
// peerText is a board's text as it may go into an error: at most
// kPeerTextLogBytes bytes, cut on a character boundary, "…" added when cut,
// control characters as blanks.
std::string peerText(std::string_view s);

}  // namespace karvex::relaydev
