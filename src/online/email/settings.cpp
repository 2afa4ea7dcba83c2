/*
 * Carries the e-mail settings between three forms: rows in the settings store, the EmailSettings
 * value the program works with, and the JSON object of the page. Reading and writing the store
 * both put an unusable port or encryption back to the default, so odd rows and odd page input end
 * up alike. ConnectionOf then cuts out the part needed to reach a server. Nothing is kept here
 * between calls.
 */
#include "online/email/settings.h"

#include <charconv>
#include <vector>

#include "base/json_members.h"
#include "base/text.h"

namespace karvex::email {

namespace {

// A key that is not found reads as empty, so renaming one of these makes the saved value fall back
// to its default.
constexpr const char* kEnabled = "email.enabled";
constexpr const char* kHost = "email.smtp_host";
constexpr const char* kPort = "email.smtp_port";
constexpr const char* kUser = "email.smtp_user";
constexpr const char* kPassword = "email.smtp_password";
constexpr const char* kFrom = "email.from";
constexpr const char* kReplyTo = "email.reply_to";
constexpr const char* kEncryption = "email.encryption";
constexpr const char* kAuth = "email.auth";
constexpr const char* kAutoSend = "email.auto_send";
constexpr const char* kSubject = "email.subject";
constexpr const char* kBody = "email.body";

// The stored port when it reads as a whole int above 0, else the default.
int ReadPort(std::string_view stored) {
  int v = 0;
  // from_chars takes no leading blank or plus sign, and the end check refuses trailing text: "465"
  // gives 465, while "465x" and a number too big for int give the default.
  auto [end, ec] = std::from_chars(stored.data(), stored.data() + stored.size(), v);
  if (ec != std::errc{} || end != stored.data() + stored.size() || v <= 0) return kDefaultPort;
  return v;
}

std::string NormalEncryption(const std::string& e) { return e == "ssl" || e == "none" ? e : "starttls"; }

const char* Flag(bool on) { return on ? "1" : "0"; }

}  // namespace

// The password goes in as it is; the empty one the page sees is not made here.
void to_json(nlohmann::json& j, const EmailSettings& s) {
  j = nlohmann::json{{"enabled", s.enabled},   {"smtp_host", s.host},        {"smtp_port", s.port},
                     {"smtp_user", s.user},    {"smtp_password", s.password}, {"from", s.from},
                     {"reply_to", s.replyTo},  {"encryption", s.encryption}, {"auth", s.auth},
                     {"auto_send", s.autoSend}, {"subject", s.subject},      {"body", s.body}};
}

// Takes values untrimmed and unchecked for range; WriteEmailSettings puts them right.
void from_json(const nlohmann::json& j, EmailSettings& s) {
  MustBeObject(j, "e-mail settings");
  ReadMember(j, "enabled", s.enabled);
  ReadMember(j, "smtp_host", s.host);
  ReadMember(j, "smtp_port", s.port);
  ReadMember(j, "smtp_user", s.user);
  ReadMember(j, "smtp_password", s.password);
  ReadMember(j, "from", s.from);
  ReadMember(j, "reply_to", s.replyTo);
  ReadMember(j, "encryption", s.encryption);
  ReadMember(j, "auth", s.auth);
  ReadMember(j, "auto_send", s.autoSend);
  ReadMember(j, "subject", s.subject);
  ReadMember(j, "body", s.body);
}

std::pair<EmailSettings, Status> ReadEmailSettings(settings::Store* store) {
  EmailSettings s;
  // No store is not an error: the caller gets the defaults and success.
  if (store == nullptr) return {s, Status{}};
  auto values = store->GetMany({kEnabled, kHost, kPort, kUser, kPassword, kFrom, kReplyTo, kEncryption, kAuth,
                                kAutoSend, kSubject, kBody});
  if (!values) return {s, std::unexpected(values.error())};
  auto at = [&](const char* key) -> std::string {
    auto it = values->find(key);
    return it == values->end() ? std::string() : it->second;
  };
  s.enabled = at(kEnabled) == "1";
  s.host = at(kHost);
  s.port = ReadPort(at(kPort));
  s.user = at(kUser);
  s.password = at(kPassword);
  s.from = at(kFrom);
  s.replyTo = at(kReplyTo);
  const std::string enc = at(kEncryption);
  s.encryption = enc == "ssl" || enc == "starttls" || enc == "none" ? enc : "starttls";
  // Login is off only for "0", unlike the switch above, which is on only for "1". A fresh profile
  // therefore logs in but sends nothing.
  s.auth = at(kAuth) != "0";
  s.autoSend = at(kAutoSend) == "1";
  // An empty text keeps the default, so clearing the field brings the standard subject back.
  if (std::string v = at(kSubject); !v.empty()) s.subject = v;
  if (std::string v = at(kBody); !v.empty()) s.body = v;
  return {s, Status{}};
}

// Takes its own copy, so the corrections do not reach the caller's settings.
Status WriteEmailSettings(settings::Store* store, EmailSettings s) {
  if (store == nullptr) return Fail("db not initialized");
  s.encryption = NormalEncryption(s.encryption);
  if (s.port <= 0) s.port = kDefaultPort;
  const std::vector<std::pair<const char*, std::string>> values = {
      {kEnabled, Flag(s.enabled)},
      {kHost, Trimmed(s.host)},
      {kPort, std::to_string(s.port)},
      {kUser, Trimmed(s.user)},
      {kPassword, s.password},
      {kFrom, Trimmed(s.from)},
      {kReplyTo, Trimmed(s.replyTo)},
      {kEncryption, s.encryption},
      {kAuth, Flag(s.auth)},
      {kAutoSend, Flag(s.autoSend)},
      {kSubject, s.subject},
      {kBody, s.body},
  };
  for (const auto& [key, value] : values) {
    // The first failure ends the save; keys earlier in the list are stored by then.
    if (auto ok = store->Set(key, value); !ok) return ok;
  }
  return {};
}

// Leaves out the enabled switch, so whoever sends with a Config must have checked it before.
Config ConnectionOf(const EmailSettings& s) {
  Config c;
  c.host = s.host;
  c.port = s.port;
  c.user = s.user;
  c.password = s.password;
  c.from = s.from;
  c.replyTo = s.replyTo;
  c.encryption = s.encryption;
  c.auth = s.auth;
  return c;
}

}  // namespace karvex::email
