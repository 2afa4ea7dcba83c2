// The page operations of the Icom console, band scope and CW keyer. None of
// them talks to the radio itself: the queued ones go through the
// rig-control manager's IcomDo (or SetPTT) and run on its poll thread; the
// two reads take the driver's latest record without queueing. Arguments pass
// on unchanged: the driver clamps and refuses.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "bridge/bridge.h"
#include "cat/manager.h"

namespace karvex::cat {

// The manager the program holds (null before rig control is made), and the
// application log for the lines of these operations.
using ManagerSource = std::function<std::shared_ptr<Manager>()>;
using AppLog = std::function<void(std::string_view line)>;

void RegisterIcomOperations(bridge::OperationTable& table, ManagerSource manager, AppLog appLog);

}  // namespace karvex::cat
