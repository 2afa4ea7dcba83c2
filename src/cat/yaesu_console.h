// The Yaesu console: its state record and the operations a Yaesu driver
// offers beyond the common driver interface. The rig-control manager reaches
// them through YaesuDo and YaesuState.
#pragma once

#include "base/error.h"

namespace karvex::cat {

// The Yaesu console record (meters, power, levels, split).
struct YaesuTXState {};

class YaesuController {
 public:
  virtual ~YaesuController() = default;
  // Read on the caller's thread, under the driver's own lock.
  virtual YaesuTXState YaesuState() = 0;
};

}  // namespace karvex::cat
