// Client of a Rotator Genius controller, which drives two rotators, over its
// TCP control port (9006 by default):
//
//   |h          status: a 72-byte frame from "|h", rotator 1's fields at
//               offsets 4-6 (azimuth, 999 without a sensor), 14 and 19-21,
//               rotator 2's at 38-40, 48 and 53-55
//   |A<r><aaa>  turn rotator r to azimuth aaa     "K" accepted, "F" refused
//   |S          stop                              "K" accepted, "F" refused
//
// Each operation connects, makes one exchange and closes; nothing is logged.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace karvex::rotgenius {

inline constexpr int kDefaultPort = 9006;
inline constexpr int kNoSensor = 999;
inline constexpr std::size_t kStatusBytes = 72;
inline constexpr std::size_t kAckBytes = 8;

struct Timeouts {
  std::chrono::milliseconds dial{4000};
  std::chrono::milliseconds io{4000};  // every read and write, from connecting
};

struct Reading {
  int Azimuth = 0;
  bool SensorConnected = false;
  int Status1 = 0;  // the one-character status field
  int Status3 = 0;  // the three-character status field, -1 for 999

  bool operator==(const Reading&) const = default;
};

struct HeadingReply {
  Reading Value;
  std::string Text;  // the azimuth in decimal
};

class Client {
 public:
  // New: a port of 0 or less is 9006; the host is kept as given.
  static Client New(std::string host, int port, Timeouts t = {});

  // A rotator number other than 1 or 2 is rotator 1.
  Result<Reading> Read(int rotator) const;
  Result<HeadingReply> Heading(int rotator) const;
  // GoTo clamps the azimuth to 0..360.
  karvex::Status GoTo(int rotator, int azimuth) const;
  karvex::Status Stop() const;

  // exchange writes the command and reads until `want` bytes came or the
  // link's deadline passed; what came is the reply, however short.
  Result<std::string> exchange(std::string_view command, std::size_t want) const;

  const std::string& host() const { return host_; }
  int port() const { return port_; }

 private:
  std::string host_;
  int port_ = kDefaultPort;
  Timeouts t_;
};

// parseStatus reads one rotator's fields from a status reply.
Result<Reading> parseStatus(std::string_view reply, int rotator);
// atoiField: the field trimmed and read as a decimal number, 0 when it does not read.
int atoiField(std::string_view field);
// checkKF judges an acknowledgement: "K" anywhere accepts, else "F" refuses.
karvex::Status checkKF(std::string_view reply, std::string_view op);

}  // namespace karvex::rotgenius
