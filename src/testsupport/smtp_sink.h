// A local SMTP sink for the mail tests: Debian's aiosmtpd, run by
// smtp_sink.py under Debian's own interpreter, with one server of each kind
// the mail code must meet (implicit TLS, STARTTLS required, STARTTLS not
// offered, CRAM-MD5 only, PLAIN only, no login) and a test CA it made.
//
// It lives as long as the object: the script ends when its standard input
// closes, so it also ends when the test program dies.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/testsupport.h"

namespace karvex::testing {

class SmtpSink {
 public:
  // The password every login of the sink needs (any user name).
  static constexpr const char* kPassword = "sink-Pa55 word";

  SmtpSink();
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  // False, with the reason in error(), when the sink could not start.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The port of a kind: "smtps", "starttls", "nostarttls", "crammd5",
  // "plainonly", "noauth".
  int port(const std::string& kind) const;
  std::filesystem::path CaFile() const { return dir_.path() / "ca.pem"; }
  const std::filesystem::path& folder() const { return dir_.path(); }

  // The summaries of the messages a kind accepted, in arrival order: mail_from,
  // rcpt_tos, login, helo, headers (lower-case names), body, body_type,
  // attachments [{name, size, sha256}], size.
  std::vector<nlohmann::json> Messages(const std::string& kind) const;
  // Every connection ({"kind", "event": "connect"}) and every AUTH command
  // ({"kind", "event": "auth", "args"}), in order.
  std::vector<nlohmann::json> Events() const;
  // The raw bytes of every message, and of the event log, together.
  std::string Everything() const;

 private:
  TempDir dir_;
  std::string error_;
  std::map<std::string, int> ports_;
  pid_t pid_ = -1;
  int stdin_ = -1;
};

}  // namespace karvex::testing
