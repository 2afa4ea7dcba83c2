#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest.h"
#include "dxcc/testdata.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

using apptest::Journal;
using apptest::QuietWindow;
using karvex::testing::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// RecordingMailer stands in for the e-mail subsystem: it gives the settings
// the test chose and notes each message instead of sending it.
struct RecordingMailer : Mailer {
  EmailSettings smtp;
  Status outcome;
  std::mutex mu;
  std::vector<std::string> sent;  // "to\nsubject\nbody"

  std::pair<EmailSettings, Status> GetEmailSettings() override { return {smtp, Status{}}; }
  Status SendFiles(const std::string& to, const std::string& subject, const std::string& body,
                   const std::vector<std::string>& attachments, const MailConfig& config) override {
    std::lock_guard lock(mu);
    EXPECT_TRUE(attachments.empty());
    EXPECT_EQ(config.host, smtp.host);
    sent.push_back(to + "\n" + subject + "\n" + body);
    return outcome;
  }
  std::vector<std::string> Sent() {
    std::lock_guard lock(mu);
    return sent;
  }
};

struct Alerting : apptest::PageOps {
  TempDir tmp;
  fs::path data = tmp / "data";
  QuietWindow window;
  Journal journal;
  std::unique_ptr<App> app;
  std::shared_ptr<RecordingMailer> mail = std::make_shared<RecordingMailer>();

  Alerting() {
    fs::create_directories(data);
    app = std::make_unique<App>(data.string());
    app->events.Attach([this](const std::string& name, const Json& payload) {
      if (name == "alert:fired") journal.Add(payload.dump());
    });
    app->mailer = mail;
    app->RegisterOperations(table);
    apptest::StartQuietly(*app, window);
    app->tasks.Drain();
  }
  ~Alerting() {
    if (app) app->tasks.Drain();
  }

  Json save(Json rule) {
    if (!rule.contains("enabled")) rule["enabled"] = true;
    if (!rule.contains("again_after_min")) rule["again_after_min"] = -1;
    return call("SaveAlertRule", Json::array({rule}));
  }
  // spot evaluates a spot and waits for the mails it started.
  void spot(const cluster::Spot& s) {
    app->evaluateAlerts(s);
    app->tasks.Drain();
  }
  std::vector<std::string> events() { return journal.Lines(); }
};

cluster::Spot k1abc(std::int64_t hz = 14074000, std::string band = "20m", std::string comment = "") {
  cluster::Spot s;
  s.DXCall = "K1ABC";
  s.Spotter = "ZZ9ZZZ";
  s.FreqHz = hz;
  s.Band = std::move(band);
  s.Comment = std::move(comment);
  s.Country = "United States";
  s.Continent = "NA";
  return s;
}

TEST(AlertDispatch, VisualRuleGivesTheEventEmailRuleGivesTheMail) {
  Alerting a;
  a.save({{"name", "Seen"}, {"calls", {"K1*"}}, {"visual", true}});
  a.save({{"name", "Mailed"}, {"calls", {"K1*"}}, {"email", true}});
  a.save({{"name", "Silent"}});  // fires with no visible effect
  a.mail->smtp.host = "smtp.example.org";
  ASSERT_TRUE(a.app->SetAlertEmailTo("op@example.org"));

  a.spot(k1abc(14074000, "20m", "cq dx"));
  ASSERT_EQ(a.events().size(), 1u);
  EXPECT_EQ(Json::parse(a.events()[0]), (Json{{"rule", "Seen"},
                                              {"call", "K1ABC"},
                                              {"band", "20m"},
                                              {"mode", "FT8"},
                                              {"freq_hz", 14074000},
                                              {"country", "United States"},
                                              {"comment", "cq dx"},
                                              {"sound", false},
                                              {"visual", true}}));
  EXPECT_THAT(a.mail->Sent(), ElementsAre("op@example.org\n"
                                          "Karvex alert: K1ABC spotted on 20m\n"
                                          "Rule: Mailed\n"
                                          "\n"
                                          "Call: K1ABC\n"
                                          "Band: 20m\n"
                                          "Mode: FT8\n"
                                          "Freq: 14074.0 kHz\n"
                                          "Country: United States\n"
                                          "Spotter: ZZ9ZZZ\n"
                                          "Comment: cq dx\n"));

  a.spot(k1abc(14074500));
  ASSERT_EQ(a.mail->Sent().size(), 2u);
  EXPECT_THAT(a.mail->Sent()[1], HasSubstr("\nFreq: 14074.5 kHz\n"));
}

TEST(AlertDispatch, RecipientAndSenderOutcomes) {
  struct Case {
    const char* what;
    std::string emailTo, from;
    bool sendFails;
    std::vector<std::string> sentTo;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"recipient set", "  me@example.org ", "op@example.org", false, {"me@example.org"},
       {R"(alert: e-mailed K1ABC (rule "Mail 1") to me@example.org)",
        R"(alert: e-mailed K1ABC (rule "Mail \"2\"") to me@example.org)"}},
      {"sender address instead", "", " op@example.org ", false, {"op@example.org"}, {}},
      {"neither", "", "", false, {},
       {R"(alert: e-mail skipped (no recipient / SMTP from) for rule "Mail 1")",
        R"(alert: e-mail skipped (no recipient / SMTP from) for rule "Mail \"2\"")"}},
      {"sender fails", "me@example.org", "", true, {"me@example.org"},
       {"alert: e-mail to me@example.org failed: SMTP server not configured"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Alerting a;
    a.save({{"name", "Mail 1"}, {"email", true}});
    a.save({{"name", "Mail \"2\""}, {"email", true}});
    a.mail->smtp.from = c.from;
    if (c.sendFails) a.mail->outcome = std::unexpected(Error{"SMTP server not configured"});
    ASSERT_TRUE(a.app->SetAlertEmailTo(c.emailTo));
    apptest::LogTail tail;
    a.spot(k1abc());
    std::vector<std::string> to;
    for (const auto& m : a.mail->Sent()) to.push_back(m.substr(0, m.find('\n')));
    std::vector<std::string> expectTo;
    for (const auto& t : c.sentTo) expectTo.insert(expectTo.end(), 2, t);
    EXPECT_EQ(to, expectTo);
    std::vector<std::string> alertLines;
    for (const auto& l : tail.Lines()) {
      if (l.starts_with("alert: ")) alertLines.push_back(l);
    }
    for (const auto& l : c.logged) EXPECT_THAT(alertLines, Contains(l));
    EXPECT_EQ(alertLines.size(), 2u);  // one line per fired rule
    EXPECT_THAT(a.events(), IsEmpty());
  }
}

TEST(AlertDispatch, DefaultSenderIsUnconfigured) {
  Alerting a;
  a.app->mailer = std::make_shared<Mailer>();
  a.save({{"name", "Mail"}, {"email", true}});
  ASSERT_TRUE(a.app->SetAlertEmailTo("me@example.org"));
  apptest::LogTail tail;
  a.spot(k1abc());
  EXPECT_THAT(tail.Lines(), Contains("alert: e-mail to me@example.org failed: SMTP server not configured"));
}

TEST(AlertDispatch, SubjectStaysOneLine) {
  Alerting a;
  a.save({{"name", "Mail"}, {"email", true}});
  ASSERT_TRUE(a.app->SetAlertEmailTo("me@example.org"));
  cluster::Spot s = k1abc();
  s.DXCall = "K1ABC\r\nBcc: victim@example.org";
  a.spot(s);
  ASSERT_EQ(a.mail->Sent().size(), 1u);
  std::string m = a.mail->Sent()[0];
  std::string subject = m.substr(m.find('\n') + 1, m.find("\nRule: ") - m.find('\n') - 1);
  EXPECT_EQ(subject, "Karvex alert: K1ABC  Bcc: victim@example.org spotted on 20m");
}

TEST(AlertDispatch, UnresolvedSpotterMatchesOnlyRulesWithoutSpotterCriteria) {
  Alerting a;  // no country file is loaded: no spotter resolves
  a.save({{"name", "Any"}, {"visual", true}});
  a.save({{"name", "From NA"}, {"visual", true}, {"spotter_continents", {"NA"}}});
  a.save({{"name", "From USA"}, {"visual", true}, {"spotter_countries", {"United States"}}});
  a.save({{"name", "Spotter call"}, {"visual", true}, {"spotter_call", "zz9*"}});
  a.spot(k1abc());
  std::vector<std::string> rules;
  for (const auto& e : a.events()) rules.push_back(Json::parse(e)["rule"]);
  EXPECT_THAT(rules, ElementsAre("Any", "Spotter call"));
}

TEST(AlertDispatch, ResolvedSpotterMatchesSpotterCriteria) {
  Alerting a;
  fs::copy_file(dxcc::testdata::TestCtyDat(), a.data / "cty.dat", fs::copy_options::overwrite_existing);
  auto m = a.app->countryFile->manager();
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->LoadFromDisk());
  a.save({{"name", "Heard in EU"}, {"visual", true}, {"spotter_continents", {"eu"}}});
  a.save({{"name", "Heard in Germany"}, {"visual", true}, {"spotter_countries", {"fed. rep. of germany"}}});
  a.save({{"name", "Heard in NA"}, {"visual", true}, {"spotter_continents", {"NA"}}});
  cluster::Spot s = k1abc();
  s.Spotter = "DL1XX";
  a.spot(s);
  std::vector<std::string> rules;
  for (const auto& e : a.events()) rules.push_back(Json::parse(e)["rule"]);
  EXPECT_THAT(rules, ElementsAre("Heard in EU", "Heard in Germany"));
}

TEST(AlertDispatch, SkipWorkedUsesTheLog) {
  Alerting a;
  a.save({{"name", "New"}, {"visual", true}, {"skip_worked", true}});
  a.call("AddQSO", Json::array({Json{{"callsign", "K1ABC"},
                                     {"qso_date", "2024-05-01T10:00:00Z"},
                                     {"band", "20m"},
                                     {"mode", "FT8"}}}));
  a.app->tasks.Drain();
  struct Case {
    cluster::Spot spot;
    bool fires;
  };
  const Case cases[] = {
      {k1abc(14074000, "20m"), false},
      {k1abc(14074000, "20M"), false},
      {k1abc(14074000, " 20m "), false},
      {k1abc(7074000, "40m"), true},
      {k1abc(14025000, "20m"), true},  // CW
      {k1abc(14074000, "20m", "cw"), true},
  };
  for (const auto& c : cases) {
    a.journal.Clear();
    a.spot(c.spot);
    EXPECT_EQ(a.events().size(), c.fires ? 1u : 0u) << c.spot.Band << " " << c.spot.FreqHz;
  }
  EXPECT_TRUE(a.app->isWorkedBandMode(" k1abc ", " 20M ", "ft8"));
  EXPECT_FALSE(a.app->isWorkedBandMode("  ", "20m", "FT8"));
}

TEST(AlertOps, RulesThroughThePage) {
  Alerting a;
  Json stored = a.save({{"id", "  "}, {"name", "New alert"}, {"sound", true}, {"visual", true}});
  std::string id = stored["id"];
  EXPECT_THAT(id, MatchesRegex("[0-9a-z]{12}"));
  EXPECT_FALSE(stored.contains("calls"));
  EXPECT_FALSE(stored.contains("spotter_call"));
  stored["calls"] = {"K1*", "W1*"};
  a.call("SaveAlertRule", Json::array({stored}));
  Json list = a.call("ListAlertRules");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["calls"], (Json{"K1*", "W1*"}));
  a.call("DeleteAlertRule", Json::array({id}));
  EXPECT_EQ(a.call("ListAlertRules"), Json::array());
  // Kept in the data folder for the next run.
  EXPECT_EQ(karvex::testing::ReadFile(a.data / "alerts.json"), "[]");

  ASSERT_TRUE(a.app->SetAlertEmailTo("  me@example.org \t"));
  EXPECT_EQ(a.call("GetAlertEmailTo"), "me@example.org");
  EXPECT_EQ(apptest::StoredSetting(*a.app, "alerts.email_to"), "me@example.org");
}

TEST(AlertOps, WithoutAStore) {
  apptest::LogTail tail;
  // Opening fails when the file cannot be read: a folder in its place.
  TempDir tmp;
  fs::path data = tmp / "data";
  fs::create_directories(data / "alerts.json");
  App app(data.string());
  QuietWindow window;
  bridge::OperationTable table;
  app.RegisterOperations(table);
  apptest::StartQuietly(app, window);
  EXPECT_THAT(tail.Lines(), Contains(HasSubstr("alerts: open failed: ")));
  EXPECT_EQ(*table.Call("ListAlertRules", Json::array()), Json::array());
  auto saved = table.Call("SaveAlertRule", Json::array({Json{{"name", "x"}}}));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "alert store unavailable");
  auto deleted = table.Call("DeleteAlertRule", Json::array({"x"}));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "alert store unavailable");
  app.evaluateAlerts(k1abc());  // does nothing
  ASSERT_TRUE(table.Call("SetAlertEmailTo", Json::array({" me@example.org "})));
  EXPECT_EQ(*table.Call("GetAlertEmailTo", Json::array()), "me@example.org");
  app.tasks.Drain();
}

TEST(AlertOps, WithoutSettings) {
  TempDir tmp;
  App app((tmp / "data").string());  // never started
  EXPECT_EQ(app.GetAlertEmailTo(), "");
  auto set = app.SetAlertEmailTo("me@example.org");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text, "db not initialized");
}

}  // namespace
}  // namespace karvex::app
