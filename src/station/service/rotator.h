// The antenna rotator of the station. Nothing runs between calls: every
// operation reads the "rotator." settings of the active profile, makes the
// client of the configured kind (PstRotator over UDP, a Rotator Genius over
// TCP, a GS-232A controller over TCP or a serial port) for that one call and
// lets it open and close its own link. A profile switch therefore takes
// effect at the next call, and a save starts or stops nothing.
//
// Thread rules: page operations run on any thread at once and are not
// serialised; two calls needing the same serial port or reply port make the
// later one fail, which a heading poll reports as no heading.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "station/rotator/gs232/gs232.h"
#include "station/rotator/pst/pst.h"
#include "station/rotator/genius/rotgenius.h"
#include "station/service/service.h"

namespace karvex::station {

struct RotatorSettings {
  bool Enabled = false;
  std::string Type = "pst";  // "pst", "rotgenius" or "arco"
  std::string Host = "127.0.0.1";
  int Port = 12000;
  bool HasElevation = false;  // PstRotator only
  int RotatorNum = 1;         // which of a Rotator Genius's two
  std::string Transport = "tcp";  // "tcp" or "serial", GS-232 only
  std::string ComPort{};
  int Baud = 9600;
  bool operator==(const RotatorSettings&) const = default;
};

struct RotatorHeading {
  bool Enabled = false;
  bool OK = false;
  int Azimuth = 0;
  std::string Raw{};
  bool operator==(const RotatorHeading&) const = default;
};

void to_json(nlohmann::ordered_json& j, const RotatorSettings& s);
void from_json(const nlohmann::json& j, RotatorSettings& s);
void to_json(nlohmann::ordered_json& j, const RotatorHeading& h);

// DefaultRotatorPort: 9006 for "rotgenius", 4001 for "arco", else 12000.
int DefaultRotatorPort(std::string_view type);

// The clients' waits, shortened by tests.
struct RotatorOptions {
  gs232::Timeouts gs232{};
  pst::Timeouts pst{};
  rotgenius::Timeouts rotgenius{};
};

// The most azimuth RotatorGoTo takes: a rotator with overlap turns to 450°.
inline constexpr int kMostAzimuth = 450;

class Rotator {
 public:
  using Options = RotatorOptions;

  explicit Rotator(Deps deps, Options options = {});

  void RegisterOperations(bridge::OperationTable& table);

  Result<RotatorSettings> GetRotatorSettings();
  Status SaveRotatorSettings(const RotatorSettings& s);
  RotatorHeading GetRotatorHeading();
  Status RotatorGoTo(int azimuth, int elevation);
  Status RotatorStop();
  Status RotatorPark();
  Status TestRotator(const RotatorSettings& s);

 private:
  // enabledSettings: the settings of a control call, or why it cannot run.
  Result<RotatorSettings> enabledSettings();

  Deps deps_;
  Options options_;
};

}  // namespace karvex::station
