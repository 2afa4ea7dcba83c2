// The operator's SMTP settings: twelve keys under "email." in the active
// profile's settings, read over their defaults and written back normalised.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "online/email/sender.h"
#include "core/settings/store.h"

namespace karvex::email {

inline constexpr std::string_view kDefaultSubject = "Our QSO recording \u2014 {CALL}";
inline constexpr std::string_view kDefaultBody =
    "Hi,\n\nGreat to work you! Please find attached the audio recording of our QSO.\n\n"
    "{DATE}  \u00b7  {BAND}  \u00b7  {MODE}\n\n73,\n{MYCALL}";
inline constexpr int kDefaultPort = 587;

struct EmailSettings {
  bool enabled = false;
  std::string host;
  int port = kDefaultPort;
  std::string user;
  std::string password;
  std::string from;
  std::string replyTo;
  std::string encryption = "starttls";
  bool auth = true;
  bool autoSend = false;
  std::string subject{kDefaultSubject};
  std::string body{kDefaultBody};

  bool operator==(const EmailSettings&) const = default;
};

void to_json(nlohmann::json& j, const EmailSettings& s);
void from_json(const nlohmann::json& j, EmailSettings& s);

// ReadEmailSettings: the stored settings over the defaults; without a store
// the defaults; when reading fails, the defaults and the error.
std::pair<EmailSettings, Status> ReadEmailSettings(settings::Store* store);
// WriteEmailSettings stores the record normalised, one key at a time; the
// first failing write is returned and later keys keep their old values.
// Error without a store: "db not initialized".
Status WriteEmailSettings(settings::Store* store, EmailSettings s);

// ConnectionOf copies the eight connection fields into a Config.
Config ConnectionOf(const EmailSettings& s);

}  // namespace karvex::email
