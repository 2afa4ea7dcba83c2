// The e-mail service over a real settings database and a SQLite logbook,
// its mails delivered to the local SMTP sink.
#include "online/email/service.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/db.h"
#include "core/db/migrate.h"
#include "logbook/qso/testdata.h"
#include "core/secret/sensitive.h"
#include "testsupport/smtp_sink.h"
#include "testsupport/testsupport.h"

namespace karvex::email {
namespace {

using Json = nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using qso::testdata::At;
using testing::SmtpSink;

// Made on the first call, shared by the tests of the process and deliberately not deleted, so no
// destructor runs at exit. Its mails pile up from test to test, which is why the tests look at the
// last mail or compare with a count taken beforehand, not with a fixed total.
SmtpSink& Sink() {
  static SmtpSink* sink = new SmtpSink();
  return *sink;
}

// A stand-in for the passphrase cipher: "enc:v1:" and the reversed text.
class ReversingCipher : public settings::Cipher {
 public:
  // Cuts the prefix off by its length without looking whether it is there: "enc:v1:cba" gives
  // "abc". A text shorter than the prefix makes substr throw.
  Result<std::string> Decrypt(std::string_view sealed) const override {
    std::string body(sealed.substr(settings::kEncryptedPrefix.size()));
    return std::string(body.rbegin(), body.rend());
  }
  // Reversing undoes itself, so Decrypt gives back exactly what went in, blanks included.
  Result<std::string> Encrypt(std::string_view clear) const override {
    return std::string(settings::kEncryptedPrefix) + std::string(clear.rbegin(), clear.rend());
  }
};

// OpenDB says why a database did not open (a full disk, say) rather than
// failing on an empty expected.
std::shared_ptr<db::DB> OpenDB(const std::filesystem::path& path) {
  auto handle = db::Open(path.string());
  // Thrown because this runs inside Station's member initialisers, where an ASSERT could not leave
  // the test.
  if (!handle) throw std::runtime_error("open " + path.string() + ": " + handle.error().text);
  return *handle;
}

// One complete set-up: databases, store, logbook, service and operation table. The order of the
// members matters: each initialiser uses members above it, and tmp, being first, is destroyed
// last. The callbacks in svc hold `this`, so a Station must stay where it was built and not be
// copied or moved.
struct Station {
  testing::TempDir tmp;
  std::shared_ptr<db::DB> settingsDB = OpenDB(tmp / "settings.db");
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(settingsDB);
  std::shared_ptr<db::DB> logbookDB = OpenDB(tmp / "logbook.db");
  std::shared_ptr<qso::Repo> repo = std::make_shared<qso::Repo>(logbookDB);
  // What the service is handed, kept apart from store and repo: a test sets one to null to play a
  // program without settings or logbook, while its own handle goes on working.
  std::shared_ptr<settings::Store> givenStore = store;
  std::shared_ptr<qso::Repo> givenRepo = repo;
  std::string myCall = "W1AW";
  std::string logPath;
  std::string recipient = "team@karvex.example";
  // Midnight UTC on the day before the contacts that log() adds, so a sent date of 2024-03-08 can
  // only come from this clock and not from the contact.
  std::chrono::system_clock::time_point today = std::chrono::sys_days{std::chrono::year{2024} / 3 / 8};
  std::vector<std::string> lines;
  // The callbacks read the members when called, so a test may change myCall, logPath, recipient or
  // today after construction and the next operation sees it. The version is a plain string, fixed
  // here.
  Service svc{Service::Deps{
      .settings = [this] { return givenStore; },
      .logbook = [this] { return givenRepo; },
      .myCall = [this] { return myCall; },
      .dataDir = [this] { return tmp.path().string(); },
      .logPath = [this] { return logPath; },
      .version = "9.8.7",
      .programSetting = [this](std::string_view key,
                               std::string_view builtDefault) -> std::string {
        // Only the log recipient comes from the test; another key gets the default its caller
        // passed in.
        return key == kLogRecipientKey ? recipient : std::string(builtDefault);
      },
      .caFile = [] { return Sink().CaFile().string(); },
      .log = [this](const std::string& line) { lines.push_back(line); },
      .now = [this] { return today; },
  }};
  bridge::OperationTable table;

  Station() {
    // EXPECT, since a constructor cannot use ASSERT, which returns from the function it stands in.
    EXPECT_TRUE(db::Migrate(*settingsDB, {}));
    // Profile 1 is where the "p1." in front of the keys given to stored() comes from.
    store->SetProfile(1);
    // With this predicate and the cipher below in place, Set seals the password; without them the
    // raw row would not start with "enc:v1:" as the tests expect.
    store->SetSensitivePredicate(secret::IsSensitiveSetting);
    store->Unlock(std::make_shared<ReversingCipher>());
    svc.RegisterOperations(table);
  }
  ~Station() {
    // The destructor body runs before the members go, so both databases are closed before tmp is
    // destroyed.
    logbookDB->Close();
    settingsDB->Close();
  }

  std::string stored(const std::string& key) {
    auto row = settingsDB->QueryRow("SELECT value FROM settings WHERE key = ?", {key});
    return row ? row->Text(0) : "<none>";
  }
  void put(const std::string& key, const std::string& value) {
    // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
    ASSERT_TRUE(store->Set(key, value)) << key;
  }
  // Working settings for the STARTTLS kind of the sink.
  EmailSettings working(bool enabled = true) {
    EmailSettings s;
    s.enabled = enabled;
    s.host = "127.0.0.1";
    s.port = Sink().port("starttls");
    s.user = "w1aw@example.org";
    s.password = SmtpSink::kPassword;
    // The display name is on purpose: a test mail that falls back to From has to pick the bare
    // address out of it.
    s.from = "W1AW <w1aw@example.org>";
    return s;
  }
  // Calls an operation by name as the page does, args being the list of its parameters. A failure
  // is recorded and null returned, so the test goes on; r.error() is evaluated only then.
  Json call(const std::string& name, const Json& args = Json::array()) {
    auto r = table.Call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : Json();
  }
  // A success comes back as "<no error>", so a comparison with the expected message fails with
  // readable text.
  std::string callError(const std::string& name, const Json& args = Json::array()) {
    auto r = table.Call(name, args);
    return r ? "<no error>" : r.error();
  }
  // Adds a contact and gives its id; value() throws when the logbook refuses it. A recording of
  // nullopt leaves the extras unset, while "" stores the key with an empty value, two cases the
  // service has to answer alike.
  std::int64_t log(const std::string& call, const std::string& email, std::optional<std::string> recording) {
    qso::QSO q;
    q.callsign = call;
    // Half a minute before midnight UTC: a zone ahead of UTC would show the next day, and rounding
    // up instead of cutting the seconds would too.
    q.qso_date = At(2024, 3, 9, 23, 59, 30);
    q.band = "20m";
    q.mode = "SSB";
    // Differs from the mode so that the tests can tell which one {MODE} takes: the expected text
    // is SSB.
    q.submode = "USB";
    q.email = email;
    if (recording) q.extras = qso::Extras{{std::string(kRecordingKey), *recording}};
    return repo->Add(q).value();
  }
  // The default folder, as myCall's neighbour dataDir is tmp. It is only named here; a test that
  // needs files in it makes it first.
  std::filesystem::path recordings() { return tmp / "Recordings"; }
};

class EmailServiceTest : public ::testing::Test {
 protected:
  // Runs before each TEST_F. The suites on settings and templates use plain TEST and so do not
  // depend on the sink being up.
  void SetUp() override { KARVEX_REQUIRE_PEER(Sink().ok(), "SMTP sink: " + Sink().error()); }
  static std::vector<Json> mails() { return Sink().Messages("starttls"); }
};

TEST(EmailSettingsTest, ReadsStoredValuesAsTheOperatorMeantThem) {
  struct Case {
    const char* key;
    const char* stored;
    std::function<bool(const EmailSettings&)> holds;
  };
  // Each row is a raw stored text and what it must read as. Matching is exact: "SSL" is not "ssl"
  // and becomes "starttls", "true" does not switch sending on, and login stays on for everything
  // but "0".
  const std::vector<Case> cases = {
      {"email.smtp_port", "abc", [](const EmailSettings& s) { return s.port == 587; }},
      {"email.smtp_port", "0", [](const EmailSettings& s) { return s.port == 587; }},
      {"email.smtp_port", "-5", [](const EmailSettings& s) { return s.port == 587; }},
      {"email.smtp_port", "465", [](const EmailSettings& s) { return s.port == 465; }},
      {"email.encryption", "SSL", [](const EmailSettings& s) { return s.encryption == "starttls"; }},
      {"email.encryption", "tls", [](const EmailSettings& s) { return s.encryption == "starttls"; }},
      {"email.encryption", "none", [](const EmailSettings& s) { return s.encryption == "none"; }},
      {"email.encryption", "ssl", [](const EmailSettings& s) { return s.encryption == "ssl"; }},
      {"email.auth", "", [](const EmailSettings& s) { return s.auth; }},
      {"email.auth", "1", [](const EmailSettings& s) { return s.auth; }},
      {"email.auth", "yes", [](const EmailSettings& s) { return s.auth; }},
      {"email.auth", "0", [](const EmailSettings& s) { return !s.auth; }},
      {"email.enabled", "true", [](const EmailSettings& s) { return !s.enabled; }},
      {"email.enabled", "1", [](const EmailSettings& s) { return s.enabled; }},
      {"email.auto_send", "1", [](const EmailSettings& s) { return s.autoSend; }},
      {"email.subject", "", [](const EmailSettings& s) { return s.subject == "Our QSO recording \u2014 {CALL}"; }},
      {"email.body", "", [](const EmailSettings& s) { return s.body == kDefaultBody; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
    // A new Station for each row, so a value stored by one case cannot reach the next.
    Station st;
    st.put(c.key, c.stored);
    auto [s, err] = st.svc.GetEmailSettings();
    // err is a Status: in spite of its name it is true on success.
    ASSERT_TRUE(err);
    EXPECT_TRUE(c.holds(s)) << Json(s).dump();
  }
}

TEST(EmailSettingsTest, SavesNormalisedAndSealsThePassword) {
  Station st;
  EmailSettings s;
  // Host, user and From lose the blanks around them; the password below keeps its own, as they may
  // be part of it.
  s.host = "  smtp.example.org \t";
  s.port = 0;
  s.user = " w1aw ";
  s.password = "  two blanks each side  ";
  s.from = " w1aw@example.org ";
  s.encryption = "SSL";
  s.auth = false;
  ASSERT_TRUE(st.svc.SaveEmailSettings(s));
  EXPECT_EQ(st.stored("p1.email.smtp_host"), "smtp.example.org");
  EXPECT_EQ(st.stored("p1.email.smtp_port"), "587");
  EXPECT_EQ(st.stored("p1.email.smtp_user"), "w1aw");
  EXPECT_EQ(st.stored("p1.email.from"), "w1aw@example.org");
  EXPECT_EQ(st.stored("p1.email.encryption"), "starttls");
  EXPECT_EQ(st.stored("p1.email.auth"), "0");
  EXPECT_EQ(st.stored("p1.email.enabled"), "0");
  EXPECT_THAT(st.stored("p1.email.smtp_password"), StartsWith("enc:v1:"));
  // Read through the service the password is clear again, while the row checked above holds it
  // sealed.
  EXPECT_EQ(st.svc.GetEmailSettings().first.password, "  two blanks each side  ");

  s.port = 70000;
  ASSERT_TRUE(st.svc.SaveEmailSettings(s));
  EXPECT_EQ(st.stored("p1.email.smtp_port"), "70000");

  // Through the page: every member, but never the password; an empty one
  // keeps it, the clear flag removes it; a fractional port is refused.
  Json page = st.call("GetEmailSettings");
  EXPECT_EQ(page["smtp_port"], 70000);
  EXPECT_EQ(page.size(), 12u);
  EXPECT_EQ(page["smtp_password"], "");
  page["smtp_host"] = "mail.example.org";
  st.call("SaveEmailSettings", Json::array({page}));
  EXPECT_EQ(st.svc.GetEmailSettings().first.password, "  two blanks each side  ");
  EXPECT_EQ(st.svc.GetEmailSettings().first.host, "mail.example.org");
  // Not one of the twelve members the page was given; it is added by hand. Without it the empty
  // password in the same object would mean "keep".
  page["smtp_password_clear"] = true;
  st.call("SaveEmailSettings", Json::array({page}));
  EXPECT_EQ(st.svc.GetEmailSettings().first.password, "");
  page["smtp_port"] = 25.5;
  EXPECT_THAT(st.callError("SaveEmailSettings", Json::array({page})), HasSubstr("smtp_port"));

  // Without a store saving fails, but reading succeeds with the defaults, so a page can still be
  // filled before start-up has made the store.
  st.givenStore = nullptr;
  EXPECT_EQ(st.callError("SaveEmailSettings", Json::array({Json(EmailSettings{})})), "db not initialized");
  auto [defaults, err] = st.svc.GetEmailSettings();
  EXPECT_TRUE(err);
  EXPECT_EQ(defaults, EmailSettings{});
  EXPECT_FALSE(st.svc.SMTPConfigured());
}

TEST_F(EmailServiceTest, TestMailGoesToTheGivenAddressElseFromElseUserEvenWhileDisabled) {
  Station st;
  // Saved with the switch off, so each mail that arrives below shows that TestEmail passes it by.
  EmailSettings s = st.working(false);
  ASSERT_TRUE(st.svc.SaveEmailSettings(s));
  ASSERT_TRUE(st.svc.TestEmail("dl1abc@example.org"));
  Json m = mails().back();
  EXPECT_EQ(m["rcpt_tos"][0], "dl1abc@example.org");
  EXPECT_EQ(m["headers"]["subject"], "Karvex SMTP test");
  std::string body = m["body"];
  EXPECT_THAT(body, StartsWith("This is a test message from Karvex \u2014 your SMTP settings work. 73"));

  ASSERT_TRUE(st.svc.TestEmail(""));
  EXPECT_EQ(mails().back()["rcpt_tos"][0], "w1aw@example.org");  // From's address

  s.from = "";
  s.user = "op@example.org";
  ASSERT_TRUE(st.svc.SaveEmailSettings(s));
  ASSERT_TRUE(st.svc.TestEmail(""));
  EXPECT_EQ(mails().back()["rcpt_tos"][0], "op@example.org");

  // From is already empty, so with User gone too no fallback is left and the call fails before a
  // mail is made.
  s.user = "";
  ASSERT_TRUE(st.svc.SaveEmailSettings(s));
  EXPECT_EQ(st.callError("TestEmail", Json::array({""})), "no recipient e-mail");
  EXPECT_TRUE(st.lines.empty()) << "the test mail writes nothing to the log";
}

// While the SMTP password is sealed under a passphrase not given yet, no
// mail logs in with the empty text it reads as: each is refused with the
// reason (logged once) before any connection; after the unlock the server
// sees the login with the password.
TEST_F(EmailServiceTest, AMailWaitsForTheUnlockInsteadOfLoggingInWithoutThePassword) {
  Station st;
  EmailSettings s = st.working();
  // Set explicitly, because only a mail that logs in needs the password and has a reason to wait.
  s.auth = true;
  ASSERT_TRUE(st.svc.SaveEmailSettings(s));
  // The test proves something only if the password really is sealed: a clear one would stay
  // readable after Lock().
  ASSERT_TRUE(st.stored("p1.email.smtp_password").starts_with("enc:v1:"));
  // Logins the server saw (its own readiness probe connects too, at a time
  // of its own, so connections are not what is counted).
  auto logins = [] {
    int n = 0;
    // Adds one for each event that is a login on the starttls kind; the comparison counts as 0 or
    // 1.
    for (const auto& e : Sink().Events()) n += e["kind"] == "starttls" && e["event"] == "auth";
    return n;
  };
  // Counted first, since the shared sink may hold logins and mails of earlier tests.
  const int before = logins();
  const std::size_t sent = mails().size();

  st.store->Lock();
  const std::string waiting = "waiting for the saved passwords to be unlocked";
  EXPECT_EQ(st.callError("TestEmail", Json::array({"dl1abc@example.org"})), waiting);
  EXPECT_EQ(st.callError("TestEmail", Json::array({"dl1abc@example.org"})), waiting);
  EXPECT_EQ(logins(), before);
  // Both attempts were refused with the same error, but the service's waitingLogged_ flag lets the
  // line into the log once.
  EXPECT_EQ(std::count(st.lines.begin(), st.lines.end(), "email: " + waiting), 1);

  // A new cipher object can open what the first one sealed, as ReversingCipher holds no key of its
  // own.
  st.store->Unlock(std::make_shared<ReversingCipher>());
  ASSERT_TRUE(st.svc.TestEmail("dl1abc@example.org"));
  EXPECT_EQ(logins(), before + 1);
  ASSERT_EQ(mails().size(), sent + 1);
}

TEST(FillTemplateTest, ReplacesEachPlaceholderOnceWhateverTheTimeZone) {
  testing::EnvScope tz;
  // The zone is eight hours behind UTC on that day, so a date formatted in local time would read
  // 15:59 instead of the expected 23:59. tzset makes the C library take up the change.
  tz.Set("TZ", "America/Los_Angeles");
  tzset();
  Station st;
  qso::QSO q;
  q.callsign = "DL1ABC";
  q.qso_date = At(2024, 3, 9, 23, 59, 30);
  q.band = "20m";
  q.mode = "SSB";
  q.submode = "USB";
  // Placeholders match by case, so {call} stays as written.
  EXPECT_EQ(st.svc.fillTemplate("{CALL} {call} {MYCALL}", q), "DL1ABC {call} W1AW");
  // An unknown name and a lone brace at the end are copied through unchanged.
  EXPECT_EQ(st.svc.fillTemplate("{DATE}|{BAND}|{MODE}|{OTHER}|{", q), "2024-03-09 23:59 UTC|20m|SSB|{OTHER}|{");
  // What is put in is not searched again.
  q.callsign = "{MYCALL}";
  EXPECT_EQ(st.svc.fillTemplate("{CALL}", q), "{MYCALL}");
  st.myCall = "";
  EXPECT_EQ(st.svc.fillTemplate("[{MYCALL}]", q), "[]");
  // Dropped again, followed by tzset, so that later tests in the process do not run in the Los
  // Angeles zone.
  tz.Set("TZ", nullptr);
  tzset();
}

TEST_F(EmailServiceTest, RecordingMailTwiceKeepsTheSecondDay) {
  Station st;
  ASSERT_TRUE(st.svc.SaveEmailSettings(st.working()));
  std::filesystem::create_directories(st.recordings());
  testing::WriteFile(st.recordings() / "DL1ABC_20m_SSB.wav", "RIFF....WAVE");
  // Stored with folder parts (another computer's path): only the name counts.
  std::int64_t id = st.log("DL1ABC", " dl1abc@example.org ", "C:\\Users\\op\\Recordings\\DL1ABC_20m_SSB.wav");

  // The address was stored with a blank on each side and must reach the server without them.
  ASSERT_TRUE(st.svc.SendQSORecordingEmail(id));
  Json m = mails().back();
  EXPECT_EQ(m["rcpt_tos"][0], "dl1abc@example.org");
  EXPECT_EQ(m["headers"]["subject"], "Our QSO recording \u2014 DL1ABC");
  std::string body = m["body"];
  // Mail lines end in CR LF; with the CRs gone the expected text can be written with plain \n.
  body.erase(std::remove(body.begin(), body.end(), '\r'), body.end());
  EXPECT_THAT(body, HasSubstr("2024-03-09 23:59 UTC  \u00b7  20m  \u00b7  SSB\n\n73,\nW1AW"));
  ASSERT_EQ(m["attachments"].size(), 1u);
  EXPECT_EQ(m["attachments"][0]["name"], "DL1ABC_20m_SSB.wav");
  // The date comes from the station's clock, not from the contact, which is of 2024-03-09.
  EXPECT_EQ(st.repo->GetByID(id)->extras->at(std::string(kRecordingSentKey)), "2024-03-08");

  // One day on, a second mail must replace the date: 2024-03-08 becomes 2024-03-09.
  st.today += std::chrono::days(1);
  ASSERT_TRUE(st.call("SendQSORecordingEmail", Json::array({id})).is_null());
  EXPECT_EQ(st.repo->GetByID(id)->extras->at(std::string(kRecordingSentKey)), "2024-03-09");
  EXPECT_THAT(st.lines, Contains("email: recording sent to dl1abc@example.org (DL1ABC)"));
}

TEST_F(EmailServiceTest, RecordingMailRefusals) {
  Station st;
  ASSERT_TRUE(st.svc.SaveEmailSettings(st.working()));
  std::filesystem::create_directories(st.recordings());
  testing::WriteFile(st.recordings() / "there.wav", "x");
  testing::WriteFile(st.tmp / "secret.txt", "outside the recordings folder");
  // The link lies in the recordings folder but its target does not, so checking the name alone
  // would let the file out.
  std::filesystem::create_symlink(st.tmp / "secret.txt", st.recordings() / "link.wav");
  // A folder named like a recording: that the path exists is not enough, it must be a file.
  std::filesystem::create_directories(st.recordings() / "folder.wav");

  struct Case {
    const char* name;
    std::string email;
    std::optional<std::string> recording;
    std::string want;
  };
  // there.wav exists, so the trailing slash and the missing address are refused for their own
  // sake. For "../secret.txt" only the last part counts, and the recordings folder has no
  // secret.txt. The messages repeat the stored text as it is, not the name cut from it.
  const std::vector<Case> cases = {
      {"no recording", "dl1abc@example.org", std::nullopt, "no recording stored for this QSO"},
      {"empty recording", "dl1abc@example.org", "", "no recording stored for this QSO"},
      {"file gone", "dl1abc@example.org", "gone.wav", "recording file missing: gone.wav"},
      {"parent folder", "dl1abc@example.org", "../secret.txt", "recording file missing: ../secret.txt"},
      {"dot dot", "dl1abc@example.org", "..", "recording file missing: .."},
      {"dot", "dl1abc@example.org", "x/.", "recording file missing: x/."},
      {"trailing slash", "dl1abc@example.org", "there.wav/", "recording file missing: there.wav/"},
      {"a link out of the folder", "dl1abc@example.org", "link.wav", "recording file missing: link.wav"},
      {"a folder", "dl1abc@example.org", "folder.wav", "recording file missing: folder.wav"},
      {"no address", "  ", "there.wav", "no e-mail address for DL1ABC"},
  };
  const std::size_t before = mails().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t id = st.log("DL1ABC", c.email, c.recording);
    EXPECT_EQ(st.callError("SendQSORecordingEmail", Json::array({id})), c.want);
    auto q = st.repo->GetByID(id);
    // A refused mail must not leave a sent date. The extras are tested first because the contact
    // without a recording has none.
    EXPECT_FALSE(q->extras && q->extras->contains(std::string(kRecordingSentKey)));
  }
  EXPECT_EQ(mails().size(), before);
  EXPECT_THAT(st.callError("SendQSORecordingEmail", Json::array({987654})), HasSubstr("no rows"));
  st.givenRepo = nullptr;
  EXPECT_EQ(st.callError("SendQSORecordingEmail", Json::array({1})), "db not initialized");
  st.svc.markRecordingSent(1);  // no logbook: nothing, no crash
}

TEST_F(EmailServiceTest, SwitchOffStopsEveryMailButTheTest) {
  Station st;
  ASSERT_TRUE(st.svc.SaveEmailSettings(st.working(false)));
  // Recording, address, server and log file are all in place, so the switch is the only reason
  // left to refuse.
  std::filesystem::create_directories(st.recordings());
  testing::WriteFile(st.recordings() / "r.wav", "x");
  std::int64_t id = st.log("DL1ABC", "dl1abc@example.org", "r.wav");
  st.logPath = (st.tmp / "karvex.log").string();
  testing::WriteFile(st.logPath, "log");
  const std::size_t before = mails().size();
  const std::string off = std::string(kDisabledError);
  EXPECT_EQ(st.callError("SendQSORecordingEmail", Json::array({id})), off);
  EXPECT_EQ(st.callError("SendLogToDeveloper"), off);
  // The settings passed here are enabled, but ConnectionOf leaves the switch out: Send refuses
  // because of what is saved, not because of the Config it is given.
  EXPECT_EQ(st.svc.Send("x@example.org", "alert", "b", {}, ConnectionOf(st.working())).error().text, off);
  EXPECT_EQ(mails().size(), before);
  // The extras can be read without a check, as this contact was logged with a recording.
  EXPECT_FALSE(st.repo->GetByID(id)->extras->contains(std::string(kRecordingSentKey)));
  EXPECT_THAT(st.lines, Contains("email: send recording to dl1abc@example.org failed: " + off));
  EXPECT_TRUE(st.svc.TestEmail("dl1abc@example.org"));
}

TEST_F(EmailServiceTest, LogMailAttachesWhatExists) {
  Station st;
  // Nothing is saved yet, so sending is off as well; that this message comes back shows that the
  // server is checked before the switch.
  EXPECT_EQ(st.callError("SendLogToDeveloper"),
            "no SMTP server configured \u2014 set one in Settings \u2192 E-mail");
  ASSERT_TRUE(st.svc.SaveEmailSettings(st.working()));
  // logPath is still "", the state before the log was opened.
  EXPECT_EQ(st.callError("SendLogToDeveloper"), "log file not available");

  std::filesystem::create_directories(st.tmp / "logs");
  st.logPath = (st.tmp / "logs" / "karvex.log").string();
  testing::WriteFile(st.logPath, "today");
  // Neither the older log nor the crash log exists yet; they are left out and the mail goes all
  // the same.
  ASSERT_TRUE(st.svc.SendLogToDeveloper());
  Json m = mails().back();
  EXPECT_EQ(m["rcpt_tos"][0], "team@karvex.example");
  EXPECT_EQ(m["headers"]["subject"], "Karvex log \u2014 W1AW v9.8.7");
  std::string body = m["body"];
  body.erase(std::remove(body.begin(), body.end(), '\r'), body.end());
  EXPECT_THAT(body, StartsWith("Karvex diagnostic log attached.\n\nCallsign: W1AW\nVersion: 9.8.7\n\n73"));
  ASSERT_EQ(m["attachments"].size(), 1u);
  EXPECT_EQ(m["attachments"][0]["name"], "karvex.log");

  testing::WriteFile(st.logPath + ".1", "yesterday");
  testing::WriteFile(st.tmp / "logs" / "karvex-crash.log", "crash");
  // Without a callsign the subject must close up to "v9.8.7", with no gap where the call would
  // stand.
  st.myCall = "";
  ASSERT_TRUE(st.svc.SendLogToDeveloper());
  m = mails().back();
  EXPECT_EQ(m["headers"]["subject"], "Karvex log \u2014 v9.8.7");
  ASSERT_EQ(m["attachments"].size(), 3u);
  EXPECT_EQ(m["attachments"][1]["name"], "karvex.log.1");
  EXPECT_EQ(m["attachments"][2]["name"], "karvex-crash.log");
  EXPECT_THAT(st.lines, Contains("email: diagnostic log sent to developer (team@karvex.example)"));

  // Asked for on each call, so an emptied recipient stops the next mail although two have gone
  // out.
  st.recipient = "";
  EXPECT_EQ(st.callError("SendLogToDeveloper"), "no recipient e-mail");
  EXPECT_THAT(st.lines, Contains("email: send log to developer failed: no recipient e-mail"));
}

TEST_F(EmailServiceTest, QsoRecDirFollowsTheSettingAndIsMade) {
  Station st;
  EXPECT_EQ(st.svc.qsoRecDir(), st.recordings().string());
  EXPECT_TRUE(std::filesystem::is_directory(st.recordings()));
  // Blanks around the path are trimmed, and both missing levels, "elsewhere" and "deep", are made.
  st.put("audio.qso_dir", "  " + (st.tmp / "elsewhere" / "deep").string() + " ");
  EXPECT_EQ(st.svc.qsoRecDir(), (st.tmp / "elsewhere" / "deep").string());
  EXPECT_TRUE(std::filesystem::is_directory(st.tmp / "elsewhere" / "deep"));
  // Only the type of the answer is checked here: the page must get a real boolean.
  EXPECT_TRUE(st.call("SMTPConfigured").is_boolean());
}

}  // namespace
}  // namespace karvex::email
