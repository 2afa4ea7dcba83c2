// The QSL card designer in the running program (qslcard::Service): its
// template store joins at the reference stores' start-up slot
// (app_subsystems.cpp), over the settings database; its cards are mailed
// over the operator's SMTP settings, and logging a contact may ask the page
// for a card through the logbook's QSLCards hook.
#include "app/app.h"
#include "online/email/settings.h"

namespace karvex::app {

namespace {

// CardsHook: the logbook's follow-up work asks the designer for a card.
class CardsHook : public QSLCards {
 public:
  explicit CardsHook(std::shared_ptr<qslcard::Service> svc) : svc_(std::move(svc)) {}
  void maybeAutoSendEQSL(const qso::QSO& stored) override { svc_->maybeAutoSendEQSL(stored); }

 private:
  std::shared_ptr<qslcard::Service> svc_;
};

}  // namespace

void App::wireQSLDesigner() {
  qslDesigner = std::make_shared<qslcard::Service>(qslcard::Service::Deps{
      .dataDir = [this] { return dataDir; },
      .now = {},
      .profiles = [this] { return profiles; },
      .operating = [this] { return operating; },
      .lookup = [this](std::string_view call) -> std::optional<dxcc::Match> {
        auto m = countryFile->manager();
        return m ? m->Lookup(call) : std::nullopt;
      },
      .dialogs = [this] { return dialogs; },
      .log = {},
      .fontDirs = {},
      .logbook = [this] { return openLogbook->qso.load(); },
      .settings = [this] { return settings; },
      .mailConnection = [this] { return email::ConnectionOf(email->GetEmailSettings().first); },
      .sendMail =
          [this](const std::string& to, const std::string& subject, const std::string& body,
                 const std::vector<std::string>& attachments, email::Config config) {
            // Tests set the CA bundle after the App is made.
            if (config.caFile.empty()) config.caFile = httpCaFile.string();
            return email::SendFiles(to, subject, body, attachments, config);
          },
      .fillMail = [this](const std::string& text, const qso::QSO& q) { return email->fillTemplate(text, q); },
      .emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); },
      .pageAttached = [this] { return ctx.load() != nullptr; },
  });
  hooks.qslCards = std::make_shared<CardsHook>(qslDesigner);
}

}  // namespace karvex::app
