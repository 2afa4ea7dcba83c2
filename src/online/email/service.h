// E-mail as one service of the program: the SMTP settings of the active
// profile, the test mail, the QSO recording mail and the diagnostic-log
// mail, and the sending path the program's own mails take (the spot
// alerts' included), where the operator's "Enable e-mail sending" switch is
// honoured. QSL cards are mailed by the card designer through SendFiles
// itself: a card goes out only when the operator sends it or has switched
// automatic sending on.
//
// Thread rules: no state of its own beyond its Deps (and whether the wait
// for the saved passwords was logged); every operation may run
// on any thread, several at once, each mail on the caller's thread.
#pragma once

#include <atomic>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "online/email/sender.h"
#include "online/email/settings.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"
#include "core/settings/store.h"

namespace karvex::email {

// The global setting naming the recipient of diagnostic logs; empty until
// whoever ships the program sets it.
inline constexpr std::string_view kLogRecipientKey = "email.log_recipient";
inline constexpr std::string_view kRecordingKey = "APP_KARVEX_RECORDING";
inline constexpr std::string_view kRecordingSentKey = "APP_KARVEX_RECORDING_SENT";
inline constexpr std::string_view kDisabledError = "e-mail sending is disabled \u2014 enable it in Settings \u2192 E-mail";

class Service {
 public:
  struct Deps {
    // The settings store once start-up made it; null before (or without one).
    std::function<std::shared_ptr<settings::Store>()> settings;
    // The logbook in use; null while there is none.
    std::function<std::shared_ptr<qso::Repo>()> logbook;
    // The active profile's callsign; "" when there is none or it cannot be read.
    std::function<std::string()> myCall;
    std::function<std::string()> dataDir;
    // The application log's path; "" before it was opened.
    std::function<std::string()> logPath;
    std::string version;
    // A global setting set by whoever ships the program; `builtDefault` when unset.
    std::function<std::string(std::string_view key, std::string_view builtDefault)> programSetting;
    // The CA bundle the mail servers are checked against; empty: the system's.
    std::function<std::string()> caFile;
    std::function<void(const std::string& line)> log;
    // The clock of the recording's sent date; the system's when unset.
    std::function<std::chrono::system_clock::time_point()> now;
  };

  explicit Service(Deps deps);

  // ---- Page operations.
  std::pair<EmailSettings, Status> GetEmailSettings();
  Status SaveEmailSettings(const EmailSettings& s);
  // TestEmail goes to `to`, else From, else User; it ignores the switch.
  Status TestEmail(const std::string& to);
  bool SMTPConfigured();
  Status SendQSORecordingEmail(std::int64_t id);
  Status SendLogToDeveloper();

  void RegisterOperations(bridge::OperationTable& table);

  // ---- Used inside the program.

  // Send is the program's sending path for every mail but the test mail:
  // with the switch off it fails "e-mail sending is disabled — …", else it
  // is SendFiles with the servers checked against the configured CA bundle.
  Status Send(const std::string& to, const std::string& subject, const std::string& body,
              const std::vector<std::string>& attachments, Config config);
  // fillTemplate replaces {CALL} {DATE} {BAND} {MODE} {MYCALL} in one pass.
  std::string fillTemplate(const std::string& tmpl, const qso::QSO& q);
  // sendRecordingEmail mails `path` (none when empty) to the contact.
  Status sendRecordingEmail(const std::string& path, const qso::QSO& q);
  // markRecordingSent notes today's UTC date on the contact.
  void markRecordingSent(std::int64_t id);
  // qsoRecDir: the recordings folder ("audio.qso_dir", else "Recordings" in
  // the data folder), made when missing.
  std::string qsoRecDir();

 private:
  Status sendFiles(const std::string& to, const std::string& subject, const std::string& body,
                   const std::vector<std::string>& attachments, Config config);
  std::shared_ptr<settings::Store> settings() const;
  void log(const std::string& line) const;

  Deps deps_;
  std::atomic<bool> waitingLogged_{false};  // the wait for the unlock was logged
};

// FormatQSODate gives a contact's start as "2024-03-09 14:05 UTC".
std::string FormatQSODate(qso::Time t);

}  // namespace karvex::email
