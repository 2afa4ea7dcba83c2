// Registration of the page operations, one function per topic, each in the
// file app_<topic>_ops.cpp beside the App it calls into.
#pragma once

#include "core/bridge/bridge.h"

namespace karvex::app {

class App;

// Start-up status, the page's error reports, the data folder and the names of
// the operations in `table` (the table must outlive the calls).
void registerShellOperations(App& app, bridge::OperationTable& table);

}  // namespace karvex::app
