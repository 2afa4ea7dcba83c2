/*
 * Builds the program's e-mails from the saved settings and passes them to SendFiles. Recordings
 * and the diagnostic log go through Send, which refuses while sending is disabled, and then
 * through sendFiles, which refuses while the password is still locked; the test mail skips the
 * first check. Settings are read anew for each operation, so a saved change applies to the next
 * mail. Each callback in `deps_` is tested before it is called, so an absent one leads to a
 * default or an error. The only state kept here between mails is `waitingLogged_`.
 */
#include "online/email/service.h"

#include <filesystem>

#include <fmt/format.h>

#include "base/json_members.h"
#include "base/text.h"
#include "core/settings/waiting.h"

namespace karvex::email {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTestSubject = "Karvex SMTP test";
constexpr std::string_view kTestBody = "This is a test message from Karvex \u2014 your SMTP settings work. 73";

// Texts from a contact (an imported file may hold anything) are cut before
// they go into a log line or an error text.
std::string Clip(std::string_view s) {
  constexpr std::size_t kMax = 200;
  if (s.size() <= kMax) return std::string(s);
  // Byte 200 may lie inside a UTF-8 character, so the cut moves back over continuation bytes
  // (10xxxxxx) to the character's start. With a three-byte character at bytes 199 to 201, the cut
  // goes from 200 to 199 and the whole character is dropped.
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "…";
}

// Fills the placeholders in one pass over the template. Inserted values are not scanned again, so
// a callsign of "{BAND}" would appear literally. Unknown placeholders and single braces are copied
// as they stand.
std::string ReplaceOnce(std::string_view tmpl, const std::vector<std::pair<std::string_view, std::string>>& fills) {
  std::string out;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    bool done = false;
    if (tmpl[i] == '{') {
      for (const auto& [key, value] : fills) {
        if (tmpl.substr(i).starts_with(key)) {
          out += value;
          i += key.size();
          done = true;
          break;
        }
      }
    }
    if (!done) out += tmpl[i++];
  }
  return out;
}

}  // namespace

namespace {

// Computed from the instant itself, so the computer's time zone plays no part.
std::string UTCDay(std::chrono::sys_days day) {
  std::chrono::year_month_day ymd{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

}  // namespace

// Rounds down to the day and then to the minute, so seconds are dropped: 23:59:59 gives 23:59 and
// never moves into the next day.
std::string FormatQSODate(qso::Time t) {
  auto day = std::chrono::floor<std::chrono::days>(t);
  std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::minutes>(t - day)};
  return fmt::format("{} {:02}:{:02} UTC", UTCDay(day), hms.hours().count(), hms.minutes().count());
}

Service::Service(Deps deps) : deps_(std::move(deps)) {}

// May return null. The caller's shared pointer keeps the store alive while it is being used.
std::shared_ptr<settings::Store> Service::settings() const { return deps_.settings ? deps_.settings() : nullptr; }

void Service::log(const std::string& line) const {
  if (deps_.log) deps_.log(line);
}

// The temporary shared pointer lives until the whole expression ends, so the raw pointer stays
// valid during the call.
std::pair<EmailSettings, Status> Service::GetEmailSettings() { return ReadEmailSettings(settings().get()); }

Status Service::SaveEmailSettings(const EmailSettings& s) { return WriteEmailSettings(settings().get(), s); }

// A host made only of blanks counts as not configured. A read error is not reported here.
bool Service::SMTPConfigured() { return !TrimSpace(GetEmailSettings().first.host).empty(); }

// Both ways of sending meet here. `config` is a copy, so the CA file can be filled in without
// touching the caller's; one already set there wins.
Status Service::sendFiles(const std::string& to, const std::string& subject, const std::string& body,
                          const std::vector<std::string>& attachments, Config config) {
  if (config.caFile.empty() && deps_.caFile) config.caFile = deps_.caFile();
  // A login with the empty text a sealed password reads as would fail at
  // the server (or teach it a wrong password): the mail is refused with the
  // reason until the saved passwords are unlocked.
  auto store = settings();
  if (config.auth && config.password.empty() && store && settings::SecretWaiting(*store, "email.smtp_password")) {
    // `exchange` returns the previous value, so only the first of several refusals in a row is
    // logged, though every caller gets the error.
    if (!waitingLogged_.exchange(true)) log(fmt::format("email: {}", settings::kWaitingForUnlock));
    return Fail(std::string(settings::kWaitingForUnlock));
  }
  // Reached once a mail passes the check above, so a later lock is logged again.
  waitingLogged_.store(false);
  return SendFiles(to, subject, body, attachments, config);
}

Status Service::Send(const std::string& to, const std::string& subject, const std::string& body,
                     const std::vector<std::string>& attachments, Config config) {
  // The switch is read from the saved settings, not from `config`, which does not carry it.
  if (!GetEmailSettings().first.enabled) return Fail(std::string(kDisabledError));
  return sendFiles(to, subject, body, attachments, std::move(config));
}

Status Service::TestEmail(const std::string& to) {
  EmailSettings s = GetEmailSettings().first;
  // The first non-empty of the given address, the sender and the login name. If all are empty,
  // SendFiles refuses the mail.
  const std::string& recipient = !to.empty() ? to : !s.from.empty() ? s.from : s.user;
  // The test checks the connection, so it goes even while sending is off.
  return sendFiles(recipient, std::string(kTestSubject), std::string(kTestBody), {}, ConnectionOf(s));
}

// Without a `myCall` callback, {MYCALL} becomes empty text.
std::string Service::fillTemplate(const std::string& tmpl, const qso::QSO& q) {
  std::string myCall = deps_.myCall ? deps_.myCall() : "";
  return ReplaceOnce(tmpl, {{"{CALL}", q.callsign},
                            {"{DATE}", FormatQSODate(q.qso_date)},
                            {"{BAND}", q.band},
                            {"{MODE}", q.mode},
                            {"{MYCALL}", myCall}});
}

// Sends one contact's mail and logs the outcome; a contact without an address is refused before
// that and not logged. An empty `path` sends the text without an attachment, and an empty subject
// or body setting selects the default template.
Status Service::sendRecordingEmail(const std::string& path, const qso::QSO& q) {
  EmailSettings s = GetEmailSettings().first;
  std::string to = Trimmed(q.email);
  if (to.empty()) return Failf("no e-mail address for {}", Clip(q.callsign));
  std::string subject = fillTemplate(s.subject.empty() ? std::string(kDefaultSubject) : s.subject, q);
  std::string body = fillTemplate(s.body.empty() ? std::string(kDefaultBody) : s.body, q);
  std::vector<std::string> files;
  if (!path.empty()) files.push_back(path);
  Status sent = Send(to, subject, body, files, ConnectionOf(s));
  if (!sent) {
    log(fmt::format("email: send recording to {} failed: {}", Clip(to), sent.error().text));
  } else {
    log(fmt::format("email: recording sent to {} ({})", Clip(to), Clip(q.callsign)));
  }
  return sent;
}

// Stores today's UTC date with the contact. The mail has already gone by then, so a failure is
// only logged; returning it would make a delivered mail look failed.
void Service::markRecordingSent(std::int64_t id) {
  std::shared_ptr<qso::Repo> repo = deps_.logbook ? deps_.logbook() : nullptr;
  if (!repo || id == 0) return;
  auto now = deps_.now ? deps_.now() : std::chrono::system_clock::now();
  std::string day = UTCDay(std::chrono::floor<std::chrono::days>(now));
  if (auto ok = repo->SetExtra(id, kRecordingSentKey, day); !ok) {
    log(fmt::format("qso-rec: mark sent {}: {}", id, ok.error().text));
  }
}

// Uses the configured folder, or "Recordings" under the data folder when that setting is empty or
// blank. An error in creating it is ignored here; the caller notices when it resolves the path.
std::string Service::qsoRecDir() {
  std::string dir;
  if (auto store = settings()) dir = Trimmed(store->Get("audio.qso_dir").value_or(""));
  if (dir.empty()) dir = (fs::path(deps_.dataDir ? deps_.dataDir() : "") / "Recordings").string();
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

// Order matters: the contact, its stored name and the file are all checked before anything is
// sent, and the contact is marked only after a successful send.
Status Service::SendQSORecordingEmail(std::int64_t id) {
  std::shared_ptr<qso::Repo> repo = deps_.logbook ? deps_.logbook() : nullptr;
  if (!repo) return Fail("db not initialized");
  auto q = repo->GetByID(id);
  if (!q) return std::unexpected(q.error());
  std::string stored;
  if (q->extras) {
    if (auto it = q->extras->find(std::string(kRecordingKey)); it != q->extras->end()) stored = it->second;
  }
  if (stored.empty()) return Fail("no recording stored for this QSO");

  // The name comes from the contact's extras, which an imported file can
  // set: only a plain file name, and only a regular file that really lies
  // in the recordings folder, is ever attached.
  auto missing = [&] { return Failf("recording file missing: {}", Clip(stored)); };
  // A stored "../../x.wav" is reduced to "x.wav" and then looked up in the recordings folder only.
  std::string name = BaseName(stored);
  if (name.empty() || name == "." || name == "..") return missing();
  std::error_code ec;
  // Resolved first, because the parent comparison below needs both sides free of links and
  // relative parts.
  fs::path dir = fs::canonical(qsoRecDir(), ec);
  if (ec) return missing();
  fs::path file = dir / name;
  // `symlink_status` does not follow links, so a link placed in the folder is not a regular file
  // and is refused, wherever it points.
  fs::file_status st = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(st) || fs::canonical(file, ec).parent_path() != dir || ec) return missing();

  if (auto sent = sendRecordingEmail(file.string(), *q); !sent) return sent;
  markRecordingSent(id);
  return {};
}

// Goes through Send, so it is refused while sending is disabled. The host is tested first to give
// an error that tells the user where to set it.
Status Service::SendLogToDeveloper() {
  EmailSettings s = GetEmailSettings().first;
  if (TrimSpace(s.host).empty()) {
    return Fail("no SMTP server configured \u2014 set one in Settings \u2192 E-mail");
  }
  std::string logPath = deps_.logPath ? deps_.logPath() : "";
  if (logPath.empty()) return Fail("log file not available");
  std::vector<std::string> files{logPath};
  std::error_code ec;
  // The ".1" log and the crash log are optional and attached only when present; with `ec` given, a
  // failed lookup counts as absent instead of throwing.
  if (fs::exists(logPath + ".1", ec)) files.push_back(logPath + ".1");
  fs::path crash = fs::path(logPath).parent_path() / "karvex-crash.log";
  if (fs::exists(crash, ec)) files.push_back(crash.string());

  std::string call = deps_.myCall ? deps_.myCall() : "";
  std::string subject = call.empty() ? fmt::format("Karvex log \u2014 v{}", deps_.version)
                                     : fmt::format("Karvex log \u2014 {} v{}", call, deps_.version);
  std::string body =
      fmt::format("Karvex diagnostic log attached.\n\nCallsign: {}\nVersion: {}\n\n73", call, deps_.version);
  // With no callback or an empty setting the recipient is empty, and SendFiles refuses the mail.
  std::string to = deps_.programSetting ? deps_.programSetting(kLogRecipientKey, "") : "";
  Status sent = Send(to, subject, body, files, ConnectionOf(s));
  if (!sent) {
    log(fmt::format("email: send log to developer failed: {}", sent.error().text));
    return sent;
  }
  log(fmt::format("email: diagnostic log sent to developer ({})", to));
  return {};
}

void Service::RegisterOperations(bridge::OperationTable& table) {
  // The password is write-only towards the page, as every stored secret
  // is: it never travels back, and an empty field keeps the stored one
  // unless "smtp_password_clear" asks for its removal.
  table.Add("GetEmailSettings", [this]() -> Result<EmailSettings> {
    auto [s, err] = GetEmailSettings();
    if (!err) return std::unexpected(err.error());
    // Clears only this local copy; the stored password is untouched.
    s.password.clear();
    return s;
  });
  table.Add("SaveEmailSettings", [this](nlohmann::json page) -> Status {
    EmailSettings s;
    bool clear = false;
    // Members of the wrong type make the JSON conversion throw. That becomes an ordinary error,
    // and nothing is saved.
    try {
      s = page.get<EmailSettings>();
      ReadMember(page, "smtp_password_clear", clear);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
    // A typed password replaces the stored one. An empty one is replaced by the stored one before
    // saving, unless `clear` is set, in which case the empty text is saved.
    if (s.password.empty() && !clear) s.password = GetEmailSettings().first.password;
    return SaveEmailSettings(s);
  }, bridge::Absent::Refused);
  table.Add("TestEmail", [this](std::string to) { return TestEmail(to); });
  table.Add("SMTPConfigured", [this] { return SMTPConfigured(); });
  table.Add("SendQSORecordingEmail", [this](std::int64_t id) { return SendQSORecordingEmail(id); });
  table.Add("SendLogToDeveloper", [this] { return SendLogToDeveloper(); });
}

}  // namespace karvex::email
