// Records of the page operations on contacts, and the start-up step that
// opens the logbook.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace karvex::app {

class App;

// QSORate: contacts of the active profile's operator in the last 10 and 60
// minutes, and of every operator ("team_").
struct QSORate {
  std::int64_t last10 = 0;
  std::int64_t last60 = 0;
  std::int64_t team_last10 = 0;
  std::int64_t team_last60 = 0;

  bool operator==(const QSORate&) const = default;
};
void to_json(nlohmann::json& j, const QSORate& r);
void to_json(nlohmann::ordered_json& j, const QSORate& r);

// openStartLogbook makes the logbook of the start and the QSO store over it,
// then starts the first build of the worked call–band–mode set.
void openStartLogbook(App& app);

}  // namespace karvex::app
