// The active profile's values that a card and the design proposals show.
#pragma once

#include <string>

namespace karvex::qslcard {

// Zones are 0 when unknown.
struct ProfileInfo {
  std::string callsign;
  std::string operator_name;
  std::string grid;
  int cq_zone = 0;
  int itu_zone = 0;
  std::string rig;
  std::string antenna;
};

}  // namespace karvex::qslcard
