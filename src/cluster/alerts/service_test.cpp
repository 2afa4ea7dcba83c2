// The alert service alone: a real settings database, the rule file in a
// folder of the test, the test country file, and a mailer that notes what
// it is asked to send.
#include "cluster/alerts/service.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "refdata/dxcc/testdata.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"

namespace karvex::alerts {
namespace {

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
  // Handed out as the settings read for each mail; a test sets it before the spot, since the
  // service takes the sender address and the connection from it when the mail runs.
  EmailSettings smtp;
  // Default-constructed it means success. A test that assigns an error still finds the message in
  // sent, because SendFiles notes it before returning this.
  Status outcome;
  std::mutex mu;
  std::vector<std::string> sent;  // "to\nsubject\nbody"

  std::pair<EmailSettings, Status> GetEmailSettings() override { return {smtp, Status{}}; }
  Status SendFiles(const std::string& to, const std::string& subject, const std::string& body,
                   const std::vector<std::string>& attachments, const MailConfig& config) override {
    std::lock_guard lock(mu);
    EXPECT_TRUE(attachments.empty());
    // The service builds the connection from the settings it has just read, so the host must come
    // through unchanged.
    EXPECT_EQ(config.host, smtp.host);
    sent.push_back(to + "\n" + subject + "\n" + body);
    return outcome;
  }
  std::vector<std::string> Sent() {
    std::lock_guard lock(mu);
    return sent;
  }
};

// Alerting: the service over the settings of profile 1 with its rule file
// opened in `data`, every "alert:fired" payload, log line and mail noted;
// the mails it hands to the background run when `spot` has evaluated.
struct Alerting {
  // Declared first because data and the database path are built from it, and because members are
  // destroyed in reverse order: the folder outlives the service and the stores that use it.
  TempDir tmp;
  fs::path data = tmp / "data";
  std::shared_ptr<db::DB> handle;
  std::shared_ptr<settings::Store> store;
  // Read at each settings lookup, so clearing it in mid-test takes the settings store away from a
  // service that is already running.
  bool withStore = true;
  std::shared_ptr<dxcc::Manager> countries;
  std::shared_ptr<RecordingMailer> mail = std::make_shared<RecordingMailer>();
  // What the service is given, kept apart from mail so that a test can swap in another mailer
  // while mail keeps its recording type. It is initialised from mail and must stay declared after
  // it.
  std::shared_ptr<Mailer> mailer = mail;
  karvex::testing::LogLines log;
  std::mutex mu;
  std::vector<std::string> fired;
  // Mails wait here instead of running on a thread, which makes their order and their end
  // predictable.
  std::vector<std::function<void()>> spawned;
  std::unique_ptr<Service> svc;
  bridge::OperationTable table;

  // With open set to false the service has no rule store yet, so a test can first prepare the data
  // folder and then call Open itself.
  explicit Alerting(bool open = true) {
    fs::create_directories(data);
    handle = db::Open((tmp / "settings.db").string()).value();
    store = std::make_shared<settings::Store>(handle);
    store->SetProfile(1);
    // The initialisers are positional and must follow the field order of Deps: settings, log,
    // emit, countries, worked, mailer, spawn, now. They capture this, so the fixture must stay
    // where it was built. The clock stands still, so a rule with a positive again_after_min would
    // not fire twice for the same call.
    svc = std::make_unique<Service>(Service::Deps{
        [this] { return withStore ? store : nullptr; },
        [this](const std::string& line) { log.Add(line); },
        [this](const std::string& name, const Json& payload) {
          std::lock_guard lock(mu);
          if (name == "alert:fired") fired.push_back(payload.dump());
        },
        [this] { return countries; },
        [](std::string_view, std::string_view, std::string_view) { return false; },
        [this] { return mailer; },
        [this](std::function<void()> work) { spawned.push_back(std::move(work)); },
        [] { return std::chrono::steady_clock::time_point{}; },
    });
    // Registering before Open works because each operation loads the rule store when it is called.
    svc->RegisterOperations(table);
    if (open) svc->Open(data.string());
  }
  ~Alerting() { handle->Close(); }

  // Calls an operation the way the page does, by name with a JSON array of arguments. A refused
  // call fails the test and gives a null value, so the caller can go on without touching an absent
  // result.
  Json call(const std::string& name, const Json& args = Json::array()) {
    auto r = table.Call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : Json();
  }
  // Fills in what most rules here leave out. Evaluate skips a rule that is not enabled, and -1
  // makes it fire on every matching spot; with 0 it would fire once per call and then stay quiet.
  Json save(Json rule) {
    if (!rule.contains("enabled")) rule["enabled"] = true;
    if (!rule.contains("again_after_min")) rule["again_after_min"] = -1;
    return call("SaveAlertRule", Json::array({rule}));
  }
  // spot evaluates a spot and runs the mails it started.
  void spot(const cluster::Spot& s) {
    svc->evaluateAlerts(s);
    // The queue is emptied before the first mail runs, so the loop walks its own list and a later
    // spot does not run old mails again.
    for (auto& work : std::exchange(spawned, {})) work();
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu);
    return fired;
  }
};

// The default frequency and band agree with each other. Spotter country and continent are not part
// of this spot; the service has to look them up.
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
  ASSERT_TRUE(a.svc->SetAlertEmailTo("op@example.org"));

  a.spot(k1abc(14074000, "20m", "cq dx"));
  // All three rules fire, but the mail rule sets neither sound nor visual and the silent one sets
  // nothing, which leaves one event.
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

  // The same call fires again because save gave the rules -1. 14074500 Hz divided by 1000 must
  // keep its half: 14074.5.
  a.spot(k1abc(14074500));
  ASSERT_EQ(a.mail->Sent().size(), 2u);
  EXPECT_THAT(a.mail->Sent()[1], HasSubstr("\nFreq: 14074.5 kHz\n"));
}

// Two mail rules fire in each case, so every outcome is seen twice. The second rule's name
// contains double quotes, which the log lines must show escaped.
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
    // An empty address is stored as such and reads back empty, which sends the service on to the
    // trimmed sender address.
    ASSERT_TRUE(a.svc->SetAlertEmailTo(c.emailTo));
    a.log.Take();
    a.spot(k1abc());
    std::vector<std::string> to;
    // The recorder puts the recipient before the first line break.
    for (const auto& m : a.mail->Sent()) to.push_back(m.substr(0, m.find('\n')));
    std::vector<std::string> expectTo;
    // One mail per rule: an expected address counts twice, and an empty list stays empty.
    for (const auto& t : c.sentTo) expectTo.insert(expectTo.end(), 2, t);
    EXPECT_EQ(to, expectTo);
    std::vector<std::string> alertLines;
    for (const auto& l : a.log.Lines()) {
      // The colon matters: it keeps out the rule store's own lines, which begin with "alerts: ".
      if (l.starts_with("alert: ")) alertLines.push_back(l);
    }
    for (const auto& l : c.logged) EXPECT_THAT(alertLines, Contains(l));
    EXPECT_EQ(alertLines.size(), 2u);  // one line per fired rule
    // Rules that ask for mail alone must not show anything on the page.
    EXPECT_THAT(a.events(), IsEmpty());
  }
}

// The plain Mailer is also what the service creates when its mailer dependency gives null, so this
// pins the log line a user would see in that case.
TEST(AlertDispatch, DefaultSenderIsUnconfigured) {
  Alerting a;
  a.mailer = std::make_shared<Mailer>();
  a.save({{"name", "Mail"}, {"email", true}});
  ASSERT_TRUE(a.svc->SetAlertEmailTo("me@example.org"));
  a.spot(k1abc());
  EXPECT_THAT(a.log.Lines(), Contains("alert: e-mail to me@example.org failed: SMTP server not configured"));
}

TEST(AlertDispatch, SubjectStaysOneLine) {
  Alerting a;
  a.save({{"name", "Mail"}, {"email", true}});
  ASSERT_TRUE(a.svc->SetAlertEmailTo("me@example.org"));
  cluster::Spot s = k1abc();
  // Carriage return and line feed are two control characters, and each becomes one space, hence
  // the two spaces in the expected subject.
  s.DXCall = "K1ABC\r\nBcc: victim@example.org";
  a.spot(s);
  ASSERT_EQ(a.mail->Sent().size(), 1u);
  std::string m = a.mail->Sent()[0];
  // Cuts from after the recipient up to the body's first line. Searching for "Rule: " rather than
  // for the next line break keeps a break left in the subject inside the cut, where the comparison
  // catches it.
  std::string subject = m.substr(m.find('\n') + 1, m.find("\nRule: ") - m.find('\n') - 1);
  EXPECT_EQ(subject, "Karvex alert: K1ABC  Bcc: victim@example.org spotted on 20m");
}

TEST(AlertDispatch, UnresolvedSpotterMatchesOnlyRulesWithoutSpotterCriteria) {
  Alerting a;  // no country file is loaded: no spotter resolves
  a.save({{"name", "Any"}, {"visual", true}});
  a.save({{"name", "From NA"}, {"visual", true}, {"spotter_continents", {"NA"}}});
  a.save({{"name", "From USA"}, {"visual", true}, {"spotter_countries", {"United States"}}});
  // The pattern is matched against the spotter's call itself, which needs no country file, and the
  // lower-case pattern matches ZZ9ZZZ.
  a.save({{"name", "Spotter call"}, {"visual", true}, {"spotter_call", "zz9*"}});
  a.spot(k1abc());
  std::vector<std::string> rules;
  for (const auto& e : a.events()) rules.push_back(Json::parse(e)["rule"]);
  // Events come in the order of the rule list, so the order can be compared too.
  EXPECT_THAT(rules, ElementsAre("Any", "Spotter call"));
}

TEST(AlertDispatch, ResolvedSpotterMatchesSpotterCriteria) {
  Alerting a;
  fs::copy_file(dxcc::testdata::TestCtyDat(), a.data / "cty.dat", fs::copy_options::overwrite_existing);
  a.countries = std::make_shared<dxcc::Manager>(a.data.string());
  // The manager has to be loaded before the spot, or the lookup finds nothing and the spotter
  // rules cannot match.
  ASSERT_TRUE(a.countries->LoadFromDisk());
  a.save({{"name", "Heard in EU"}, {"visual", true}, {"spotter_continents", {"eu"}}});
  a.save({{"name", "Heard in Germany"}, {"visual", true}, {"spotter_countries", {"fed. rep. of germany"}}});
  // The DX station is in NA while the spotter is not: this rule would fire if the spot's own
  // continent were tested by mistake.
  a.save({{"name", "Heard in NA"}, {"visual", true}, {"spotter_continents", {"NA"}}});
  cluster::Spot s = k1abc();
  s.Spotter = "DL1XX";
  a.spot(s);
  std::vector<std::string> rules;
  for (const auto& e : a.events()) rules.push_back(Json::parse(e)["rule"]);
  EXPECT_THAT(rules, ElementsAre("Heard in EU", "Heard in Germany"));
}

TEST(AlertOps, RulesThroughThePage) {
  Alerting a;
  // An id of blanks counts as no id, so the store makes a new one.
  Json stored = a.save({{"id", "  "}, {"name", "New alert"}, {"sound", true}, {"visual", true}});
  std::string id = stored["id"];
  EXPECT_THAT(id, MatchesRegex("[0-9a-z]{12}"));
  EXPECT_FALSE(stored.contains("calls"));
  EXPECT_FALSE(stored.contains("spotter_call"));
  stored["calls"] = {"K1*", "W1*"};
  // Sent back under the id it was given, the rule replaces the stored one, so the list still has
  // one entry.
  a.call("SaveAlertRule", Json::array({stored}));
  Json list = a.call("ListAlertRules");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["calls"], (Json{"K1*", "W1*"}));
  a.call("DeleteAlertRule", Json::array({id}));
  EXPECT_EQ(a.call("ListAlertRules"), Json::array());
  // Kept in the data folder for the next run.
  EXPECT_EQ(karvex::testing::ReadFile(a.data / "alerts.json"), "[]");

  ASSERT_TRUE(a.svc->SetAlertEmailTo("  me@example.org \t"));
  EXPECT_EQ(a.call("GetAlertEmailTo"), "me@example.org");
  // Read past the settings store: the row has the bare key although profile 1 is set, and the
  // value was trimmed before it was written.
  auto row = a.handle->QueryRow("SELECT value FROM settings WHERE key = ?", {std::string("alerts.email_to")});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Text(0), "me@example.org");
}

TEST(AlertOps, WithoutAStore) {
  // Opening fails when the file cannot be read: a folder in its place.
  Alerting a(false);
  // A missing file would open as an empty store. A folder under that name gives a different read
  // error, which makes Open fail.
  fs::create_directories(a.data / "alerts.json");
  a.svc->Open(a.data.string());
  EXPECT_THAT(a.log.Lines(), Contains(HasSubstr("alerts: open failed: ")));
  // Listing answers with an empty list where saving and deleting answer with an error.
  EXPECT_EQ(*a.table.Call("ListAlertRules", Json::array()), Json::array());
  auto saved = a.table.Call("SaveAlertRule", Json::array({Json{{"name", "x"}}}));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "alert store unavailable");
  auto deleted = a.table.Call("DeleteAlertRule", Json::array({"x"}));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "alert store unavailable");
  a.spot(k1abc());  // does nothing
  EXPECT_THAT(a.events(), IsEmpty());
  // The recipient is kept in the settings database, so it works without the rule store.
  ASSERT_TRUE(a.table.Call("SetAlertEmailTo", Json::array({" me@example.org "})));
  EXPECT_EQ(*a.table.Call("GetAlertEmailTo", Json::array()), "me@example.org");
}

TEST(AlertOps, WithoutSettings) {
  Alerting a;
  // The rule store stays open; the settings lookup alone gives null, which reads as an empty
  // address and refuses a write.
  a.withStore = false;
  EXPECT_EQ(a.svc->GetAlertEmailTo(), "");
  auto set = a.svc->SetAlertEmailTo("me@example.org");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text, "db not initialized");
}

}  // namespace
}  // namespace karvex::alerts
