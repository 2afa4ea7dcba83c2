// The Icom console: its state record, one band-scope sweep, and the
// operations an Icom driver offers beyond the common driver interface. The
// rig-control manager reaches them through IcomDo, IcomState and IcomScope.
#pragma once

#include "base/error.h"

namespace karvex::cat {

// The Icom console record (meters, levels, switches) as the poll fills it.
struct IcomTXState {};

// One band-scope sweep assembled from the radio's scope frames.
struct ScopeSweep {};

class IcomController {
 public:
  virtual ~IcomController() = default;
  // Read on the caller's thread, under the driver's own lock.
  virtual IcomTXState IcomState() = 0;
  virtual ScopeSweep ScopeData() = 0;
};

}  // namespace karvex::cat
