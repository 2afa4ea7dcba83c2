// The FlexRadio console: its state record and the operations a FlexRadio
// driver offers beyond the common driver interface. The rig-control manager
// reaches them through FlexDo and FlexState.
#pragma once

#include "base/error.h"

namespace karvex::cat {

struct FlexTXState {};

class FlexController {
 public:
  virtual ~FlexController() = default;
  virtual FlexTXState FlexState() = 0;
};

}  // namespace karvex::cat
