#include "app/app.h"
#include "app/app_ops.h"

namespace karvex::app {

void registerShellOperations(App& app, bridge::OperationTable& table) {
  table.Add("GetStartupStatus", [&app] { return app.GetStartupStatus(); });
  table.Add("LogUIError", [&app](std::string source, std::string message, std::string stack) {
    app.LogUIError(source, message, stack);
  });
  table.Add("GetDataDir", [&app] { return app.GetDataDir(); });
  // The page offers the entries of a part of the program only once the core
  // has that part's operations, instead of answering them with an error.
  table.Add("ListOperations", [&table] { return table.Names(); });
}

}  // namespace karvex::app
