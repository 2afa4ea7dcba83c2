// The QSL card designer as one service of the program: it owns the
// template store, made over the settings database at start-up, and knows
// the QSL folder the card files live in.
//
// Thread rules: made before start-up; the store is installed at its
// start-up slot (OpenTemplates) while operations may already run on any
// thread: it is read through an atomic reference, absent until then (and
// for good when the settings database could not be opened).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "core/db/db.h"
#include "refdata/dxcc/cty.h"
#include "core/operating/operating.h"
#include "platform/dialogs/dialogs.h"
#include "core/profile/profile.h"
#include "qslcard/profile_info.h"
#include "qslcard/render.h"
#include "qslcard/repo.h"
#include "online/email/sender.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"
#include "core/settings/store.h"

namespace karvex::qslcard {

// The values one card is filled with: the variables, and the station's own
// country name and flag code.
struct CardVars {
  Vars vars;
  std::string country;
  std::string flag;
};

// One row of the designer's template list.
struct QSLTemplateInfo {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::int64_t> profile_id;  // absent: shared by all profiles
  bool is_default = false;
  std::string updated_at;  // "2026-05-17 14:02" (UTC)
};
void to_json(nlohmann::ordered_json& j, const QSLTemplateInfo& t);

// One card font for the page.
struct QSLFontInfo {
  std::string family;
  std::string kind;
  bool variable = false;
  std::string data_b64;
};
void to_json(nlohmann::ordered_json& j, const QSLFontInfo& f);

// One text style preset for the designer's side panel.
struct QSLPresetInfo {
  std::string name;
  std::string label;
  std::vector<std::string> params;  // ascending byte order
  nlohmann::ordered_json defaults;  // the preset's StyleParams as a document writes them
};
void to_json(nlohmann::ordered_json& j, const QSLPresetInfo& p);

// FormatListTime writes a stored time as "2026-05-17 14:02" (UTC), and one
// that cannot be read as "0001-01-01 00:00".
std::string FormatListTime(const std::optional<TimePoint>& t);

// PhotoMediaType: "image/png" for a path whose extension (after the last
// "." past the last "/" or "\") is ".png" in any case, else "image/jpeg".
std::string PhotoMediaType(std::string_view path);

// ExampleQSO is the contact the designer's live preview is filled with.
qso::QSO ExampleQSO();

// The card mail's texts and its automatic sending, settings of the active
// profile.
struct QSLEmailTemplates {
  std::string subject;
  std::string body;
  bool auto_send = false;
};
void to_json(nlohmann::ordered_json& j, const QSLEmailTemplates& t);
void from_json(const nlohmann::json& j, QSLEmailTemplates& t);

inline constexpr std::string_view kSentKey = "APP_KARVEX_QSL_SENT";
// The mark older versions wrote; it counts as sent too.
inline constexpr std::string_view kOlderSentKey = "APP_KARVEX_QSL_CARD_SENT";
inline constexpr std::string_view kDefaultMailSubject = "eQSL \u2014 {CALL} de {MYCALL}";
inline constexpr std::string_view kDefaultMailBody =
    "Hi,\n\nThank you for our QSO! Please find attached your eQSL card.\n\n"
    "{DATE}  \u00b7  {BAND}  \u00b7  {MODE}\n\n73,\n{MYCALL}";

// OutboxName is "<callsign>_<yyyymmdd>_<hhmm>.jpg" from the contact's start
// in UTC; "/", ":", "\\", control characters and NUL in the callsign become
// "_", and a callsign longer than 64 bytes is cut, so the name is always one
// plain file name.
std::string OutboxName(const qso::QSO& q);

// SentMark writes a time as RFC 3339 in UTC with whole seconds ("2026-05-17T14:05:09Z").
std::string SentMark(std::chrono::system_clock::time_point t);

class Service {
 public:
  struct Deps {
    // The data folder; the QSL folder is its "qsl".
    std::function<std::string()> dataDir;
    // The clock of the store's times; the system clock when empty.
    Repo::Clock now;
    // The profile store and the operating tree; null while absent.
    std::function<std::shared_ptr<profile::Repo>()> profiles;
    std::function<std::shared_ptr<operating::Repo>()> operating;
    // Resolves a callsign through the loaded country file; nothing without one.
    std::function<std::optional<dxcc::Match>(std::string_view callsign)> lookup;
    // The window shell's file dialogs; null while there are none.
    std::function<std::shared_ptr<dialogs::Dialogs>()> dialogs;
    // One line for the application log; the application log itself when empty.
    std::function<void(const std::string& line)> log;
    // The folders an optional system card font is looked for in; the
    // desktop's font folders when empty.
    std::function<std::vector<std::filesystem::path>()> fontDirs;

    // ---- Card mail.
    // The logbook in use and the settings store; null while absent.
    std::function<std::shared_ptr<qso::Repo>()> logbook;
    std::function<std::shared_ptr<settings::Store>()> settings;
    // The operator's SMTP connection (its read failure is not looked at:
    // an unset server fails in the sending).
    std::function<email::Config()> mailConnection;
    // Sends one mail; email::SendFiles in the program.
    std::function<Status(const std::string& to, const std::string& subject, const std::string& body,
                         const std::vector<std::string>& attachments, const email::Config& config)>
        sendMail;
    // Fills {CALL} {DATE} {BAND} {MODE} {MYCALL} from a contact.
    std::function<std::string(const std::string& text, const qso::QSO& q)> fillMail;
    // Sends an event to the page.
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
    // Whether a page is attached to take events.
    std::function<bool()> pageAttached;
  };

  explicit Service(Deps deps);

  // OpenTemplates makes the store over the settings database; nothing
  // without one.
  void OpenTemplates(std::shared_ptr<db::DB> settingsDB);

  // Templates gives the store, or "db not initialized" before start-up made
  // it.
  Result<std::shared_ptr<Repo>> Templates() const;

  // QSLDir is the data folder joined with "qsl".
  std::string QSLDir() const;

  // ---- The values of a card.

  // qslProfileInfo: the active profile's values, its missing zones from the
  // country file, its missing rig and antenna from the first band default
  // of 20, 40, 80, 10, 2 and 160 m that names them. Errors: "db not
  // initialized", "no active profile: …".
  Result<ProfileInfo> qslProfileInfo() const;
  // qslRigAntenna: the contact's rig and antenna, the empty ones from the
  // profile's default for the contact's band (20 m without one).
  std::pair<std::string, std::string> qslRigAntenna(const qso::QSO& q) const;
  // qslCountryInfo: the station's own country name and flag code; both
  // empty when nothing is known.
  std::pair<std::string, std::string> qslCountryInfo() const;
  // qslVars: every variable of a card for one contact. Errors: those of
  // qslProfileInfo.
  Result<CardVars> qslVars(const qso::QSO& q) const;

  // ---- The designer's page operations (service_designer.cpp).

  Result<std::vector<std::string>> QSLPickPhotos() const;
  Result<std::vector<std::string>> QSLGenerateProposals(const std::vector<std::string>& paths) const;
  Result<std::vector<QSLTemplateInfo>> QSLListTemplates() const;
  Result<std::string> QSLGetTemplate(std::int64_t id) const;
  Result<std::int64_t> QSLSaveTemplate(std::int64_t id, const std::string& name, const std::string& json,
                                       bool bindToProfile) const;
  Status QSLSetDefaultTemplate(std::int64_t id) const;
  Status QSLDeleteTemplate(std::int64_t id) const;
  Status QSLSavePreview(std::int64_t id, const std::string& pngBase64) const;
  Result<std::string> QSLPreviewDataURL(std::int64_t id) const;
  Result<std::string> QSLPhotoDataURL(std::int64_t id, const std::string& ref) const;
  Result<std::string> QSLFlagDataURL(const std::string& code) const;
  Result<std::vector<QSLFontInfo>> QSLFonts() const;
  std::vector<QSLPresetInfo> QSLStylePresets() const;
  // asPlaced: the texts filled in without the fit (render.h Fill), for the
  // editor; otherwise the card as Resolve draws it.
  Result<std::string> QSLResolvePreview(const std::string& json, bool asPlaced = false) const;
  Result<std::int64_t> QSLDefaultTemplateID() const;

  // ---- Card mail (service_mail.cpp).

  Result<std::string> RenderEQSL(std::int64_t qsoID, std::int64_t templateID) const;
  Status SendEQSL(std::int64_t qsoID, std::int64_t templateID, const std::string& jpegBase64) const;
  Result<QSLEmailTemplates> QSLGetEmailTemplates() const;
  Status QSLSaveEmailTemplates(const QSLEmailTemplates& t) const;
  // maybeAutoSendEQSL asks the page for a card of a newly stored contact
  // when automatic sending is on and the contact is due one.
  void maybeAutoSendEQSL(const qso::QSO& stored) const;
  // OutboxDir is the QSL folder's "outbox".
  std::string OutboxDir() const;

  void RegisterOperations(bridge::OperationTable& table);

 private:
  void log(const std::string& line) const;
  std::shared_ptr<profile::Repo> profiles() const;

  Deps deps_;
  std::atomic<std::shared_ptr<Repo>> templates_;
};

}  // namespace karvex::qslcard
