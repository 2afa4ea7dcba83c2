// E-mail inside the program: the page's settings operations, and the spot
// alerts' mail going through the e-mail service to a real SMTP sink, held
// back while the operator's switch is off.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest.h"
#include "testsupport/smtp_sink.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using karvex::testing::SmtpSink;
using karvex::testing::TempDir;
using Json = nlohmann::json;
namespace fs = std::filesystem;

struct Mailing : apptest::PageOps {
  SmtpSink sink;
  TempDir tmp;
  fs::path data = tmp / "data";
  apptest::QuietWindow window;
  std::unique_ptr<App> app;

  Mailing() {
    fs::create_directories(data);
    app = std::make_unique<App>(data.string());
    app->httpCaFile = sink.CaFile();
    app->RegisterOperations(table);
    apptest::StartQuietly(*app, window);
    app->tasks.Drain();
  }
  ~Mailing() { app->tasks.Drain(); }

  void settings(bool enabled) {
    Json s = call("GetEmailSettings");
    s["enabled"] = enabled;
    s["smtp_host"] = "127.0.0.1";
    s["smtp_port"] = sink.port("starttls");
    s["smtp_user"] = "w1aw@example.org";
    s["smtp_password"] = SmtpSink::kPassword;
    s["from"] = "w1aw@example.org";
    call("SaveEmailSettings", Json::array({s}));
  }
  // Each alert a spot of its own call, so the rule fires every time.
  void alert(const std::string& call) {
    cluster::Spot s;
    s.DXCall = call;
    s.Spotter = "ZZ9ZZZ";
    s.FreqHz = 14074000;
    s.Band = "20m";
    app->alerts->evaluateAlerts(s);
    app->tasks.Drain();
  }
};

TEST(AppEmail, AlertMailsGoThroughTheServiceAndHonourTheSwitch) {
  Mailing m;
  KARVEX_REQUIRE_PEER(m.sink.ok(), "SMTP sink: " + m.sink.error());
  EXPECT_FALSE(m.call("SMTPConfigured").get<bool>());
  m.call("SaveAlertRule", Json::array({Json{{"name", "Any"}, {"enabled", true}, {"email", true}, {"again_after_min", 0}}}));
  m.call("SetAlertEmailTo", Json::array({"dl1abc@example.org"}));

  apptest::LogTail log;
  m.settings(false);
  EXPECT_TRUE(m.call("SMTPConfigured").get<bool>());
  m.alert("K1ABC");
  EXPECT_TRUE(m.sink.Messages("starttls").empty());
  EXPECT_THAT(log.Lines(), Contains(HasSubstr("alert: e-mail to dl1abc@example.org failed: e-mail sending is disabled")));

  m.settings(true);
  m.alert("K2ABC");
  auto mails = m.sink.Messages("starttls");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]["rcpt_tos"][0], "dl1abc@example.org");
  EXPECT_THAT(mails[0]["headers"]["subject"].get<std::string>(), HasSubstr("K2ABC"));
  EXPECT_EQ(mails[0]["login"], "w1aw@example.org");
  // The page never gets the password back.
  EXPECT_EQ(m.call("GetEmailSettings")["smtp_password"], "");
}

}  // namespace
}  // namespace karvex::app
