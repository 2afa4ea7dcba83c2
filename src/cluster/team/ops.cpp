// The page operations of team chat and live status.
#include "cluster/team/service.h"

namespace karvex::team {

// Arguments and results pass through unchanged, so limits, trimming and availability checks stay
// in the methods. The handlers capture this, so the table must not be called once the service is
// gone. ReportLiveActivity gives back no result.
void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("ChatAvailable", [this] { return ChatAvailable(); });
  table.Add("SendChatMessage", [this](const std::string& text) { return SendChatMessage(text); });
  table.Add("GetChatHistory", [this](std::int64_t n) { return GetChatHistory(n); });
  table.Add("GetOnlineOperators", [this] { return GetOnlineOperators(); });
  table.Add("ReportLiveActivity", [this](std::int64_t freqHz, const std::string& band, const std::string& mode) {
    ReportLiveActivity(freqHz, band, mode);
  });
  table.Add("GetLiveStations", [this] { return GetLiveStations(); });
  table.Add("LiveLastQSOAgeSec", [this] { return LiveLastQSOAgeSec(); });
}

}  // namespace karvex::team
