// The one way the program sends e-mail: one plain-text message, with files
// attached, to one recipient, over SMTP (libcurl). Nothing is kept between
// messages: each opens its own connection and closes it.
//
// Safe defaults, held here so every mail path gets them:
// - TLS 1.2 or later with the server's certificate and host name checked,
//   never switched off, against the system's store and the authorities the
//   user added for HTTPS (`http.ca_file`, httpc::ExtraCAFiles); tests trust
//   their own CA through `caFile`;
// - over a plain connection only CRAM-MD5 may log in, so the password is
//   never sent in the clear; a server that offers no usable login when a
//   login is asked for fails the mail before it is handed over;
// - the password appears in no error text, and curl prints nothing.
//
// Thread rules: SendFiles may run on several threads at once.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace karvex::email {

// Config: the connection of one message, as the caller gives it (nothing is
// trimmed here).
struct Config {
  std::string host;  // empty: no server configured
  int port = 0;      // 1..65535
  std::string user;  // login name; the sender when `from` is empty
  std::string password;
  std::string from;
  std::string replyTo;     // empty: no Reply-To header
  std::string encryption;  // "ssl", "none", anything else: STARTTLS
  bool auth = false;       // log in (only with a user name)

  // Not among the settings: a PEM file of trusted CAs in place of the
  // system's store, for the tests' own servers.
  std::string caFile;
  // For connecting and for each exchange with the server.
  std::chrono::milliseconds timeout{30000};
};

// SendFiles sends `body` as text/plain UTF-8 with each existing file of
// `attachments` under its base name, read only while sending. Errors, checked
// in this order: "SMTP server not configured", "no recipient e-mail",
// "bad sender %q: …", "bad recipient %q: …", "bad reply-to %q: …",
// "smtp client: …" (before any connection), "send: …".
Status SendFiles(const std::string& to, const std::string& subject, const std::string& body,
                 const std::vector<std::string>& attachments, const Config& config);

// Address is one parsed address: an addr-spec, or a display name and the
// addr-spec in angle brackets.
struct Address {
  std::string name;
  std::string address;
};
// ParseAddress: errors "mail: no address", "mail: missing @ in addr-spec",
// "mail: no angle-addr", "mail: invalid string" and the like.
Result<Address> ParseAddress(std::string_view text);

// EncodeHeaderText gives `text` fit for a header: unchanged when it is
// printable ASCII, else as RFC 2047 encoded words; line breaks become blanks
// either way, so no caller's text can add a header.
std::string EncodeHeaderText(std::string_view text);

// BaseName is the last element of a path split on "/" and "\".
std::string BaseName(std::string_view path);

}  // namespace karvex::email
