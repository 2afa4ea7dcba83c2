// What the program's own mails (the spot alerts first) ask of the e-mail
// subsystem: its SMTP settings and its one sending operation. The interface
// is owned here, on the calling side; its default is the answer of a program
// with no e-mail subsystem: the built-in settings, which name no server, and
// a sender that fails as an unconfigured one does. The e-mail subsystem
// plugs its own implementation in at start-up.
//
// Thread rules: set before the page exists and not replaced afterwards;
// every method may be called from any thread, several at once, and must not
// throw.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace karvex::alerts {

// EmailSettings: the SMTP settings of the active profile. Only the
// connection fields are listed; the mail templates stay with the sender.
struct EmailSettings {
  std::string host;
  int port = 587;
  std::string user;
  std::string password;
  std::string from;
  std::string replyTo;
  std::string encryption = "starttls";
  bool auth = true;
};

// MailConfig: the connection of one message.
struct MailConfig {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  std::string from;
  std::string replyTo;
  std::string encryption;
  bool auth = false;
};

inline MailConfig ConnectionOf(const EmailSettings& s) {
  return {s.host, s.port, s.user, s.password, s.from, s.replyTo, s.encryption, s.auth};
}

class Mailer {
 public:
  virtual ~Mailer() = default;
  // GetEmailSettings: the settings over the built-in defaults; on a read
  // error the defaults come with the error.
  virtual std::pair<EmailSettings, Status> GetEmailSettings() { return {EmailSettings{}, Status{}}; }
  // SendFiles sends one plain-text message with optional attachments and
  // blocks until the server took it or the attempt failed.
  virtual Status SendFiles(const std::string& /*to*/, const std::string& /*subject*/, const std::string& /*body*/,
                           const std::vector<std::string>& /*attachments*/, const MailConfig& /*config*/) {
    return std::unexpected(Error{"SMTP server not configured"});
  }
};

}  // namespace karvex::alerts
