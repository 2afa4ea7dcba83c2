// The CW decoder joined to the program: its service reads the "From radio"
// device from the settings, follows the FlexRadio's CW pitch through rig
// control's manager, and sends its text, status and errors to the page.
#include "app/app.h"
#include "core/applog/applog.h"

namespace karvex::app {

void App::wireCW() {
  cwDecoder = std::make_shared<cw::Service>(cw::Service::Deps{
      .settings = [this] { return settings; },
      .emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); },
      .log = [](const std::string& line) { applog::Print(line); },
      .flexState = [this]() -> std::pair<cat::FlexTXState, bool> {
        auto manager = catService ? catService->manager() : nullptr;
        if (!manager) return {{}, false};
        return manager->FlexState();
      },
      .engine = nullptr,
  });
}

}  // namespace karvex::app
