// E-mail in the running program (email::Service): its page operations, and
// the seam through which the program's other mails (the spot alerts first)
// reach its one sending path.
#include "app/app.h"
#include "app/version.h"
#include "core/applog/applog.h"

namespace karvex::app {

namespace {

// ServiceMailer is the alerts' view of the e-mail service: its settings,
// and its sending path, where the operator's switch is honoured.
class ServiceMailer : public alerts::Mailer {
 public:
  explicit ServiceMailer(std::shared_ptr<email::Service> svc) : svc_(std::move(svc)) {}

  std::pair<alerts::EmailSettings, Status> GetEmailSettings() override {
    auto [s, err] = svc_->GetEmailSettings();
    return {alerts::EmailSettings{s.host, s.port, s.user, s.password, s.from, s.replyTo, s.encryption, s.auth}, err};
  }

  Status SendFiles(const std::string& to, const std::string& subject, const std::string& body,
                   const std::vector<std::string>& attachments, const alerts::MailConfig& c) override {
    email::Config config;
    config.host = c.host;
    config.port = c.port;
    config.user = c.user;
    config.password = c.password;
    config.from = c.from;
    config.replyTo = c.replyTo;
    config.encryption = c.encryption;
    config.auth = c.auth;
    return svc_->Send(to, subject, body, attachments, config);
  }

 private:
  std::shared_ptr<email::Service> svc_;
};

}  // namespace

void App::wireEmail() {
  email = std::make_shared<email::Service>(email::Service::Deps{
      .settings = [this] { return settings; },
      .logbook = [this] { return openLogbook->qso.load(); },
      .myCall = [this] { return activeCallsign(); },
      .dataDir = [this] { return dataDir; },
      .logPath = [] { return applog::Path(); },
      .version = std::string(kVersion),
      .programSetting = [this](std::string_view key, std::string_view builtDefault) {
        return programSetting(key, builtDefault);
      },
      // Tests set the CA bundle after the App is made.
      .caFile = [this] { return httpCaFile.string(); },
      .log = [](const std::string& line) { applog::Print(line); },
      .now = {},
  });
  mailer = std::make_shared<ServiceMailer>(email);
}

}  // namespace karvex::app
