// Mailing a card: the core hands the page the render model of one contact
// on one template, the page draws and rasterises it, and the core files the
// JPEG in the outbox, mails it with the profile's card-mail texts, marks
// the contact and tells the page. After a contact is logged, automatic
// sending asks the page for that round trip by an event.
//
// The card mail does not look at the e-mail section's on/off switch: a card
// goes out only when the operator sends it or has switched automatic
// sending on, each a choice of its own.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <span>

#include <date/date.h>
#include <fmt/format.h>

#include "base/json_members.h"
#include "base/text.h"
#include "core/files/files.h"
#include "qslcard/files.h"
#include "qslcard/service.h"
#include "core/secret/cipher.h"

namespace karvex::qslcard {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSubjectKey = "qsl.email_subject";
constexpr std::string_view kBodyKey = "qsl.email_body";
constexpr std::string_view kAutoSendKey = "qsl.auto_send";
constexpr std::size_t kMaxCallInName = 64;
// Texts of a contact (an imported file may hold anything) are cut before
// they go into a log line.
constexpr std::size_t kMaxLogged = 120;

std::string clip(std::string_view s) {
  if (s.size() <= kMaxLogged) return std::string(s);
  std::size_t cut = kMaxLogged;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "\u2026";
}

bool marked(const qso::QSO& q) {
  if (!q.extras) return false;
  for (std::string_view key : {kSentKey, kOlderSentKey}) {
    auto it = q.extras->find(std::string(key));
    if (it != q.extras->end() && !it->second.empty()) return true;
  }
  return false;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const QSLEmailTemplates& t) {
  j = nlohmann::ordered_json::object();
  j["subject"] = t.subject;
  j["body"] = t.body;
  j["auto_send"] = t.auto_send;
}

void from_json(const nlohmann::json& j, QSLEmailTemplates& t) {
  ReadMember(j, "subject", t.subject);
  ReadMember(j, "body", t.body);
  ReadMember(j, "auto_send", t.auto_send);
}

std::string OutboxName(const qso::QSO& q) {
  std::size_t cut = std::min(q.callsign.size(), kMaxCallInName);
  // Cut before a character, never in the middle of one.
  while (cut < q.callsign.size() && cut > 0 && (static_cast<unsigned char>(q.callsign[cut]) & 0xC0) == 0x80) --cut;
  std::string call = q.callsign.substr(0, cut);
  for (char& c : call) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == ':' || c == '\\' || u < 0x20 || u == 0x7f) c = '_';
  }
  const auto start = std::chrono::floor<std::chrono::minutes>(q.qso_date);
  return fmt::format("{}_{}.jpg", call, date::format("%Y%m%d_%H%M", start));
}

std::string SentMark(std::chrono::system_clock::time_point t) {
  return date::format("%Y-%m-%dT%H:%M:%SZ", std::chrono::floor<std::chrono::seconds>(t));
}

std::string Service::OutboxDir() const { return (fs::path(QSLDir()) / "outbox").string(); }

Result<std::string> Service::RenderEQSL(std::int64_t qsoID, std::int64_t templateID) const {
  auto logbook = deps_.logbook ? deps_.logbook() : nullptr;
  auto repo = Templates();
  if (!logbook || !repo) return Fail("db not initialized");
  auto q = logbook->GetByID(qsoID);
  if (!q) return std::unexpected(q.error());
  auto record = (*repo)->Get(templateID);
  if (!record) return FailWrap(fmt::format("template {}", templateID), record.error());
  auto doc = Parse(record->JSON);
  if (!doc) return std::unexpected(doc.error());
  if (auto s = Validate(*doc, PhotoExistsIn(TemplateDir(QSLDir(), templateID))); !s) return std::unexpected(s.error());
  auto vars = qslVars(*q);
  if (!vars) return std::unexpected(vars.error());
  return encodeRenderModel(Resolve(*doc, vars->vars, vars->country, vars->flag));
}

Status Service::SendEQSL(std::int64_t qsoID, std::int64_t /*templateID: the image is the card*/,
                         const std::string& jpegBase64) const {
  auto logbook = deps_.logbook ? deps_.logbook() : nullptr;
  if (!logbook) return Fail("db not initialized");
  auto q = logbook->GetByID(qsoID);
  if (!q) return std::unexpected(q.error());
  const std::string to = Trimmed(q->email);
  if (to.empty()) return Failf("no e-mail address for {} \u2014 run a QRZ/HamQTH lookup first", clip(q->callsign));
  auto image = secret::DecodeBase64(jpegBase64);
  if (!image) return FailWrap("decode card image", image.error());
  if (auto s = files::MkdirAll(OutboxDir(), 0755); !s) return FailWrap("create outbox", s.error());
  const std::string file = (fs::path(OutboxDir()) / OutboxName(*q)).string();
  // Under a temporary name first, flushed and renamed: the mail never
  // carries half a card, and an earlier card of the contact stays whole
  // until the new one stands.
  const std::string_view bytes(reinterpret_cast<const char*>(image->data()), image->size());
  if (auto s = files::WriteFile(file, bytes, 0644); !s) return FailWrap("write outbox file", s.error());

  email::Config config = deps_.mailConnection ? deps_.mailConnection() : email::Config{};
  std::string subject, body;
  if (auto store = deps_.settings ? deps_.settings() : nullptr) {
    subject = store->Get(kSubjectKey).value_or("");
    body = store->Get(kBodyKey).value_or("");
  }
  if (subject.empty()) subject = kDefaultMailSubject;
  if (body.empty()) body = kDefaultMailBody;
  auto fill = [&](const std::string& text) { return deps_.fillMail ? deps_.fillMail(text, *q) : text; };
  Status sent = deps_.sendMail ? deps_.sendMail(to, fill(subject), fill(body), {file}, config)
                               : Status(Fail("SMTP server not configured"));
  if (!sent) {
    log(fmt::format("qsl: send eQSL to {} ({}) failed: {}", clip(to), clip(q->callsign), sent.error().text));
    return sent;
  }
  const auto now = deps_.now ? deps_.now() : std::chrono::system_clock::now();
  if (auto s = logbook->SetExtra(qsoID, kSentKey, SentMark(now)); !s) {
    log(fmt::format("qsl: card sent to {} but marking failed: {}", clip(q->callsign), s.error().text));
    return FailWrap("QSL card sent but status not saved", s.error());
  }
  log(fmt::format("qsl: eQSL sent to {} ({})", clip(to), clip(q->callsign)));
  if (deps_.emit) deps_.emit("qsl:sent", qsoID);
  return {};
}

Result<QSLEmailTemplates> Service::QSLGetEmailTemplates() const {
  QSLEmailTemplates t{std::string(kDefaultMailSubject), std::string(kDefaultMailBody), false};
  auto store = deps_.settings ? deps_.settings() : nullptr;
  if (!store) return t;
  auto values = store->GetMany({std::string(kSubjectKey), std::string(kBodyKey), std::string(kAutoSendKey)});
  // The page shows the defaults with the failure.
  if (!values) return std::unexpected(values.error());
  if (const auto& s = (*values)[std::string(kSubjectKey)]; !s.empty()) t.subject = s;
  if (const auto& b = (*values)[std::string(kBodyKey)]; !b.empty()) t.body = b;
  t.auto_send = (*values)[std::string(kAutoSendKey)] == "1";
  return t;
}

Status Service::QSLSaveEmailTemplates(const QSLEmailTemplates& t) const {
  auto store = deps_.settings ? deps_.settings() : nullptr;
  if (!store) return Fail("db not initialized");
  if (auto s = store->Set(kSubjectKey, t.subject); !s) return s;
  if (auto s = store->Set(kBodyKey, t.body); !s) return s;
  return store->Set(kAutoSendKey, t.auto_send ? "1" : "0");
}

void Service::maybeAutoSendEQSL(const qso::QSO& stored) const {
  auto store = deps_.settings ? deps_.settings() : nullptr;
  auto repo = templates_.load();
  auto people = profiles();
  if (!store || !repo || !people) return;
  if (!deps_.pageAttached || !deps_.pageAttached()) return;
  if (store->Get(kAutoSendKey).value_or("") != "1") return;
  if (Trimmed(stored.email).empty()) return;
  if (marked(stored)) return;
  auto active = people->Active();
  if (!active) return;
  auto chosen = repo->DefaultFor(active->id);
  if (!chosen) {
    log(fmt::format("qsl: auto-send skipped for {} \u2014 no template ({})", clip(stored.callsign), chosen.error().text));
    return;
  }
  if (deps_.emit) {
    deps_.emit("qsl:autosend", {{"qsoId", stored.id}, {"templateId", chosen->ID}, {"callsign", stored.callsign}});
  }
}

}  // namespace karvex::qslcard
