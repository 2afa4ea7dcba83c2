#include "app/app.h"
#include "app/app_ops.h"

namespace karvex::app {

void registerShellOperations(App& app, bridge::OperationTable& table) {
  table.Add("GetStartupStatus", [&app] { return app.GetStartupStatus(); });
  table.Add("LogUIError", [&app](std::string source, std::string message, std::string stack) {
    app.LogUIError(source, message, stack);
  });
  table.Add("GetDataDir", [&app] { return app.GetDataDir(); });
}

}  // namespace karvex::app
