// The state of one award's reference list as the page sees it, and the
// queue that serialises the runs of the awards folder mirror.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "awards/engine/def.h"
#include "awards/refs/ref.h"

namespace karvex::awards {

struct AwardRefMeta {
  std::string code;
  std::int64_t count = 0;
  std::string updatedAt;  // "YYYY-MM-DD HH:MM" local time; "" when never recorded
  bool canUpdate = false;
};
void to_json(nlohmann::json& j, const AwardRefMeta& m);

// The outcome of downloading all online lists: the summary line, and the
// first failure, if any, worded "<CODE>: <cause>".
struct DownloadAllResult {
  std::string summary;
  std::optional<std::string> error;
};

// parseRefLines reads references pasted by the user: one per line, columns
// code, name, group, subgroup, DXCC split at tabs, else semicolons, else
// commas, without quoting; only the very first line may be a header.
std::vector<awardref::Ref> parseRefLines(std::string_view text);

// MirrorQueue runs mirror runs one at a time, in the order they were
// started, so no two runs write one file at once. A run still waiting when
// a newer one is started gives way to it: the newer list is the current
// one, and writing the older first would only be undone.
class MirrorQueue {
 public:
  using Submit = std::function<bool(std::function<void()>)>;
  using Run = std::function<void(const std::vector<award::Def>&)>;
  MirrorQueue(Submit submit, Run run) : submit_(std::move(submit)), run_(std::move(run)) {}

  void Start(std::vector<award::Def> defs);

 private:
  void drain();

  Submit submit_;
  Run run_;
  std::mutex mu_;
  std::optional<std::vector<award::Def>> pending_;
  bool running_ = false;
};

}  // namespace karvex::awards
