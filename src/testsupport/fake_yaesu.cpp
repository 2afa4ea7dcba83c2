/*
 * Models the radio as a table from command prefix to value string, which the FakeRadio handler
 * consults for each frame that reaches it. A frame equal to a known prefix reads the value; a
 * longer one stores the rest as the new value. Tests change and inspect the same state from
 * outside that handler, so one mutex guards the table, the mutes and the logs.
 */
#include "testsupport/fake_yaesu.h"

namespace karvex::testing {

FakeYaesu::FakeYaesu() {
  values_ = {
      {"AI", "0"},   {"ID", "0761"}, {"FA", "014074000"}, {"FB", "014076000"}, {"VS", "0"},  {"ST", "0"},
      {"MD0", "2"},  {"MD1", "2"},   {"TX", "0"},         {"SM0", "000"},      {"RM1", "000"}, {"RM2", "000"},
      {"RM3", "000"}, {"RM4", "000"}, {"RM5", "000"},     {"RM6", "000"},      {"PC", "050"}, {"MG", "127"},
      {"AG0", "128"}, {"RG0", "255"}, {"SQ0", "000"},     {"GT0", "4"},        {"PA0", "0"},  {"RA0", "0"},
      {"NB0", "0"},  {"NR0", "0"},   {"RL0", "05"},       {"NA0", "0"},        {"VX", "0"},   {"KS", "020"},
      {"BI", "0"},   {"KY", "0"},    {"BS", ""},          {"AC", ""},          {"ZI", ""},
  };
  radio_.SetHandler([this](const std::string& frame) { return answer(frame); });
}

// The handler captures this, so it is removed before the members go.
FakeYaesu::~FakeYaesu() { radio_.SetHandler(nullptr); }

std::optional<std::string> FakeYaesu::answer(const std::string& frame) {
  std::lock_guard lock(mu_);
  log_.emplace_back(Clock::now(), frame);
  std::string body = frame.substr(0, frame.size() - 1);  // without ";"
  // Tested before the table, where KY is also a command, so the text is keyed and not stored as
  // its value.
  if (body.starts_with("KY ")) {
    if (rejectKeyerText_) return "?;";
    keyed_.push_back(body.substr(3));
    return "";
  }
  // The longest known command the frame begins with ("RM5" before "RM").
  std::string cmd;
  for (const auto& [prefix, value] : values_) {
    if (body.starts_with(prefix) && prefix.size() > cmd.size()) cmd = prefix;
  }
  // A command absent from the table can still be muted, which gives silence in place of "?;".
  if (cmd.empty()) {
    for (const auto& m : muted_) {
      if (body.starts_with(m)) return "";
    }
    return "?;";
  }
  // The mute must name the longest match: muting "RM" leaves "RM5;" answered while RM5 is known. A
  // muted set changes no value.
  if (muted_.contains(cmd)) return "";
  if (cmd == "ZI") return "";  // an action: nothing to report
  // For example, "MD03;" matches MD0 and stores "3"; "MD0;" then answers "MD03;".
  if (body.size() == cmd.size()) return cmd + values_[cmd] + ";";
  values_[cmd] = body.substr(cmd.size());
  sets_.push_back(frame);
  return "";
}

void FakeYaesu::Set(const std::string& prefix, const std::string& value) {
  std::lock_guard lock(mu_);
  values_[prefix] = value;
  muted_.erase(prefix);
}

std::string FakeYaesu::Get(const std::string& prefix) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(prefix);
  return it == values_.end() ? std::string() : it->second;
}

void FakeYaesu::Forget(const std::string& prefix) {
  std::lock_guard lock(mu_);
  values_.erase(prefix);
  muted_.erase(prefix);
}

void FakeYaesu::Mute(const std::string& prefix) {
  std::lock_guard lock(mu_);
  muted_.insert(prefix);
}

void FakeYaesu::RejectKeyerText(bool reject) {
  std::lock_guard lock(mu_);
  rejectKeyerText_ = reject;
}

std::vector<std::string> FakeYaesu::Keyed() const {
  std::lock_guard lock(mu_);
  return keyed_;
}

std::vector<std::pair<FakeYaesu::Clock::time_point, std::string>> FakeYaesu::Log() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<std::string> FakeYaesu::Sets() const {
  std::lock_guard lock(mu_);
  return sets_;
}

void FakeYaesu::ClearLog() {
  std::lock_guard lock(mu_);
  log_.clear();
  sets_.clear();
  keyed_.clear();
}

}  // namespace karvex::testing
