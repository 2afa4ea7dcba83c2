// Records of the close sequence: the steps the page shows while the program
// closes, and what the sequence asks of the online logbook uploads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace karvex::app {

// ShutdownStep is one close step as the page shows it. Ids: "backup",
// "extsvc-upload". Status: "pending", "running", "done" or "error".
struct ShutdownStep {
  std::string ID;
  std::string Label;
  std::string Status = "pending";
  std::string Detail;  // the error's text, or the upload count; left out when empty

  bool operator==(const ShutdownStep&) const = default;
};
void to_json(nlohmann::json& j, const ShutdownStep& s);

// CloseUploads is what the close sequence asks of the upload manager: how
// many contacts wait for the close, and uploading them (giving how many went
// up). Filled by the online logbooks' wiring; left empty, no upload step is
// planned.
struct CloseUploads {
  std::function<std::int64_t()> count;
  std::function<std::int64_t()> flush;
};

}  // namespace karvex::app
