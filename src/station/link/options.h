// What an accessory client is made with besides its link settings.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "station/link/clock.h"

namespace karvex::devlink {

struct ClientOptions {
  std::shared_ptr<Clock> clock = SystemClock();
  // Where the client's lines go; none: the general logger of the application
  // log ("yyyy/mm/dd hh:mm:ss.micro message"). Tests capture the lines here.
  std::function<void(std::string_view)> log;

  void Log(std::string_view line) const;
};

}  // namespace karvex::devlink
