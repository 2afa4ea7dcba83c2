// Mailing cards: a real logbook and settings store on a temporary
// database, cards mailed to the local SMTP sink (aiosmtpd) and looked at
// there (subject, body, the attachment byte for byte), the outbox in a
// temporary data folder, and the automatic sending's event.
#include <openssl/evp.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qslcard/designer_fixture.h"
#include "testsupport/smtp_sink.h"

namespace karvex::qslcard {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using karvex::testing::SmtpSink;
using namespace karvex::qslcard::testing;

// One sink serves every test in the process. It is created on first use and never deleted, so its
// mail adds up from test to test; tests therefore compare counts before and after a send, or look
// at the last mail only.
SmtpSink& Sink() {
  static SmtpSink* sink = new SmtpSink();
  return *sink;
}

// Lowercase hex, compared with the digest the sink reports for an attachment. Two digits per byte
// keep a leading zero: 0x0a gives "0a", not "a".
std::string sha256(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// The form in which the page hands over a card; SendEQSL decodes it before it writes anything.
std::string b64(std::string_view bytes) {
  return secret::EncodeBase64(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// A station with a logbook, its settings and a working connection to the
// sink's STARTTLS server.
struct Mailing : Designer {
  Mailing() {
    withLogbookAndSettings();
    activate();
    // The service asks for the connection at each send, so a test may change these fields between
    // two sends and the next one uses them.
    connection.host = "127.0.0.1";
    connection.port = Sink().port("starttls");
    connection.user = "dl1abc@example.org";
    connection.password = SmtpSink::kPassword;
    connection.from = "DL1ABC <dl1abc@example.org>";
    connection.encryption = "starttls";
    connection.auth = true;
    connection.caFile = Sink().CaFile().string();
    connection.timeout = std::chrono::seconds(20);
  }

  // A 20 m SSB contact started 2026-05-17 14:02 UTC.
  std::int64_t contact(const std::string& call, const std::string& email,
                       std::optional<qso::Extras> extras = std::nullopt) {
    qso::QSO q;
    q.callsign = call;
    // The 41 seconds are there to be cut off: names and texts made from this start must say 14:02,
    // never 14:03.
    q.qso_date = std::chrono::sys_days{std::chrono::year{2026} / 5 / 17} + std::chrono::hours{14} +
                 std::chrono::minutes{2} + std::chrono::seconds{41};
    q.band = "20m";
    q.mode = "SSB";
    q.rst_sent = "59";
    q.email = email;
    q.extras = std::move(extras);
    // A failed insert is reported here and yields 0, so the test runs on with an id it can
    // recognise as bad.
    auto id = logbook->Add(q);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(0);
  }

  // The sent mark as stored now, read afresh from the logbook. A missing contact, a contact
  // without extras and one without the key all give "", so an empty result alone does not prove
  // that the contact exists.
  std::string mark(std::int64_t id) {
    auto q = logbook->GetByID(id);
    if (!q || !q->extras) return "";
    auto it = q->extras->find(std::string(kSentKey));
    return it == q->extras->end() ? "" : it->second;
  }

  // An empty name gives the outbox folder itself, which is how a test lists its contents.
  fs::path outbox(const std::string& name) const { return tmp / "data" / "qsl" / "outbox" / name; }

  // Everything the STARTTLS server has received since the sink started, other tests' mail
  // included; the newest is last.
  std::vector<nlohmann::json> mails() const { return Sink().Messages("starttls"); }

  // A stored design whose photo lies in its folder.
  std::int64_t storedDesign(bool bind = true) {
    const fs::path photo = tmp / "beach.png";
    // The source picture is written once per fixture, so a test may store several designs from it.
    if (!fs::exists(photo)) writePhoto(photo);
    // With bind false the design is stored without being tied to the active profile, and so serves
    // as a shared one.
    auto id = service->QSLSaveTemplate(0, "Beach", proposal({photo.string()}), bind);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(0);
  }
};

class CardMail : public ::testing::Test {
 protected:
  // Asked before each test of this suite, because these tests need mail to arrive. The suites
  // declared with plain TEST send none and do without the check.
  void SetUp() override { KARVEX_REQUIRE_PEER(Sink().ok(), "SMTP sink: " + Sink().error()); }
};

TEST_F(CardMail, ACardGoesOutAsItsOnlyAttachmentAndMarksTheContact) {
  Mailing m;
  // The blanks around the address must be gone in the envelope and in the log line, as SendEQSL
  // trims it before use.
  const std::int64_t id = m.contact("EA8/DL1ABC", "  ea8@example.org ");
  const std::size_t before = m.mails().size();
  // These bytes are not valid UTF-8, so any text conversion on the way would show in the
  // comparison. The space after the last escape also ends it; a hex digit there would be read as
  // part of the escape.
  const std::string card = "\xff\xd8\xff\xe0 the first card";

  // Through the page's call interface a success comes back as null. The template id 0 names no
  // design and does not matter, since SendEQSL ignores that argument.
  ASSERT_TRUE(m.call("SendEQSL", {id, 0, b64(card)}).is_null());
  // The slash becomes an underscore and the start is floored to the minute, so EA8/DL1ABC at
  // 14:02:41 gives this name.
  const fs::path file = m.outbox("EA8_DL1ABC_20260517_1402.jpg");
  EXPECT_EQ(karvex::testing::ReadFile(file), card);
  auto mails = m.mails();
  ASSERT_EQ(mails.size(), before + 1);
  const auto& mail = mails.back();
  EXPECT_EQ(mail["rcpt_tos"], nlohmann::json({"ea8@example.org"}));
  // No texts have been saved, so this is the default subject with its placeholders filled.
  EXPECT_EQ(mail["headers"]["subject"], "eQSL \u2014 EA8/DL1ABC de DL1ABC");
  ASSERT_EQ(mail["attachments"].size(), 1u);
  EXPECT_EQ(mail["attachments"][0]["name"], "EA8_DL1ABC_20260517_1402.jpg");
  EXPECT_EQ(mail["attachments"][0]["sha256"], sha256(card));
  std::vector<std::string> lines;
  std::string body = mail["body"];
  // Splits the body into lines without their CR. The bound is "<=" so that the text after the last
  // newline counts as a line too, even an empty one; with no newline left, nl is the size, at
  // becomes size + 1 and the loop ends.
  for (std::size_t at = 0; at <= body.size();) {
    std::size_t nl = body.find('\n', at);
    if (nl == std::string::npos) nl = body.size();
    std::string line = body.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = nl + 1;
  }
  // Guards the fixed indexes below. The default body has eight lines: greeting, blank, thanks,
  // blank, contact data (4), blank, "73," (6) and the own callsign (7).
  ASSERT_GE(lines.size(), 8u) << body;
  EXPECT_EQ(lines[0], "Hi,");
  EXPECT_EQ(lines[4], "2026-05-17 14:02 UTC  \u00b7  20m  \u00b7  SSB");
  EXPECT_EQ(lines[7], "DL1ABC");

  // The mark is the fixture's clock at the time of sending, not the start of the contact.
  EXPECT_EQ(m.mark(id), "2026-05-17T14:05:09Z");
  ASSERT_EQ(m.events.size(), 1u);
  EXPECT_EQ(m.events[0].first, "qsl:sent");
  EXPECT_EQ(m.events[0].second, nlohmann::json(id)) << "the id as a number";
  EXPECT_EQ(m.logged.back(), "qsl: eQSL sent to ea8@example.org (EA8/DL1ABC)");

  // By hand a marked contact is mailed again: the file replaced, the mark renewed.
  m.clock += std::chrono::hours{2};
  const std::string second = "\xff\xd8\xff\xe0 the second card";
  // Template 42 was never stored, yet the card goes out: only the image counts.
  ASSERT_TRUE(m.service->SendEQSL(id, 42, b64(second)));
  EXPECT_EQ(karvex::testing::ReadFile(file), second);
  // Same callsign and same minute give the same name, so the second card replaces the first. A
  // single entry also shows that no temporary file stayed behind.
  EXPECT_EQ(folderNames(file.parent_path()), (std::set<std::string>{file.filename().string()}));
  EXPECT_EQ(m.mails().back()["attachments"][0]["sha256"], sha256(second));
  // 14:05:09 plus the two hours added to the clock.
  EXPECT_EQ(m.mark(id), "2026-05-17T16:05:09Z");
}

TEST_F(CardMail, TheProfilesOwnTextsFilledFromTheContact) {
  Mailing m;
  ASSERT_TRUE(m.call("QSLSaveEmailTemplates", {{{"subject", "Card for {CALL} on {BAND}"},
                                                {"body", "{MODE} at {DATE} \u2014 73 de {MYCALL}"},
                                                {"auto_send", false}}})
                  .is_null());
  // The contact comes after the texts were saved, but the order is free: SendEQSL reads the texts
  // from the settings at each send.
  const std::int64_t id = m.contact("K1XYZ", "k1@example.org");
  ASSERT_TRUE(m.service->SendEQSL(id, 0, b64("\xff\xd8\xff card")));
  const auto mail = m.mails().back();
  EXPECT_EQ(mail["headers"]["subject"], "Card for K1XYZ on 20m");
  // Only the start is compared, so a line end that mailing adds after the text does no harm.
  EXPECT_THAT(mail["body"].get<std::string>(), StartsWith("SSB at 2026-05-17 14:02 UTC \u2014 73 de DL1ABC"));
}

TEST_F(CardMail, ACallsignCannotAddHeadersOrLeaveTheOutbox) {
  Mailing m;
  // The callsign carries a line break followed by a header, and also a slash, a backslash, dots
  // and colons, the characters that matter in a mail header or a path.
  const std::int64_t id = m.contact("EA8/X\r\nBcc: evil@example.org\\..:", "x@example.org");
  ASSERT_TRUE(m.service->SendEQSL(id, 0, b64("\xff\xd8\xff card")));
  const auto mail = m.mails().back();
  EXPECT_FALSE(mail["headers"].contains("bcc"));
  EXPECT_EQ(mail["rcpt_tos"], nlohmann::json({"x@example.org"}));
  EXPECT_THAT(mail["headers"]["subject"].get<std::string>(), Not(HasSubstr("\n")));
  // Slash, CR, LF, both colons and the backslash each turn into one underscore, while blanks and
  // dots stay. The capitals come from the stored record, as OutboxName does not change case. The
  // last two underscores are the final colon and the separator before the date.
  EXPECT_EQ(folderNames(m.outbox("")), (std::set<std::string>{"EA8_X__BCC_ EVIL@EXAMPLE.ORG_..__20260517_1402.jpg"}));
  // Nothing was written beside the outbox, so the dots in the name did not lead out of it.
  EXPECT_EQ(folderNames(m.tmp / "data" / "qsl"), (std::set<std::string>{"outbox"}));
}

TEST_F(CardMail, FailuresSayWhatWentWrongAndMarkNothing) {
  Mailing m;
  // Blanks and a tab only: trimmed, this is the same as having no address.
  const std::int64_t noMail = m.contact("EA8/DL1ABC", " \t ");
  const std::int64_t ok = m.contact("EA8/DL1ABC", "x@y.example");
  struct Case {
    std::int64_t id;
    std::string image;
    std::string want;  // the error's start
  } cases[] = {
      {noMail, b64("card"), "no e-mail address for EA8/DL1ABC \u2014 run a QRZ/HamQTH lookup first"},
      {ok, "not base64!", "decode card image: "},
      {4242, b64("card"), "scan qso: sql: no rows in result set"},
  };
  // Each case fails at a different step of SendEQSL, which looks up the contact, then checks the
  // address, then decodes the image.
  for (const auto& c : cases) {
    auto r = m.service->SendEQSL(c.id, 0, c.image);
    ASSERT_FALSE(r) << c.want;
    EXPECT_THAT(r.error().text, StartsWith(c.want));
  }
  // Creating the outbox comes after those three steps, so a card refused by them leaves no folder
  // either.
  EXPECT_FALSE(fs::exists(m.tmp / "data" / "qsl" / "outbox")) << "nothing written before the image is known";

  // No server: the card waits in the outbox, the failure is logged, no mark.
  m.connection.host.clear();
  auto unset = m.service->SendEQSL(ok, 0, b64("card"));
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().text, "SMTP server not configured");
  // The file is written before the mail is tried, and a failed send does not remove it.
  EXPECT_TRUE(fs::exists(m.outbox("EA8_DL1ABC_20260517_1402.jpg")));
  EXPECT_EQ(m.logged.back(), "qsl: send eQSL to x@y.example (EA8/DL1ABC) failed: SMTP server not configured");
  EXPECT_EQ(m.mark(ok), "");
  EXPECT_TRUE(m.events.empty());

  // A wrong password is the mail layer's failure, and the password is in no text.
  m.connection.host = "127.0.0.1";
  // The host is set again so that the connection is made and the refusal comes from the login.
  m.connection.password = "wrong-secret-123";
  auto refused = m.service->SendEQSL(ok, 0, b64("card"));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().text, StartsWith("send: "));
  EXPECT_THAT(refused.error().text, Not(HasSubstr("wrong-secret-123")));
  for (const auto& line : m.logged) EXPECT_THAT(line, Not(HasSubstr("wrong-secret-123")));
  EXPECT_EQ(m.mark(ok), "");

  // The outbox file cannot be written where a folder stands.
  fs::remove(m.outbox("EA8_DL1ABC_20260517_1402.jpg"));
  // The child keeps the folder from being empty, so writing the card cannot simply replace it.
  fs::create_directories(m.outbox("EA8_DL1ABC_20260517_1402.jpg") / "blocked");
  auto blocked = m.service->SendEQSL(ok, 0, b64("card"));
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error().text, StartsWith("write outbox file: "));

  // Without a logbook nothing can be sent.
  m.logbook.reset();
  EXPECT_EQ(m.call("SendEQSL", {ok, 0, b64("card")}), "error: db not initialized");
}

TEST_F(CardMail, AMarkThatCannotBeStoredIsToldAfterTheMailWentOut) {
  Mailing m;
  const std::int64_t id = m.contact("EA8/DL1ABC", "x@y.example");
  const std::size_t before = m.mails().size();
  // The contact is deleted while its card is on its way.
  m.send = [&](const std::string& to, const std::string& subject, const std::string& body,
               const std::vector<std::string>& files, const email::Config& c) {
    auto sent = email::SendFiles(to, subject, body, files, c);
    EXPECT_TRUE(m.logbook->Delete(id));
    return sent;
  };
  auto r = m.service->SendEQSL(id, 0, b64("card"));
  // The caller gets an error although the mail went out; the wording of the error tells this case
  // from a failed send.
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text, StartsWith("QSL card sent but status not saved: "));
  EXPECT_EQ(m.mails().size(), before + 1);
  EXPECT_THAT(m.logged.back(), StartsWith("qsl: card sent to EA8/DL1ABC but marking failed: "));
  // SendEQSL returns before the event when marking fails, so the page is not told of a sent card.
  EXPECT_TRUE(m.events.empty());
}

// ---- The card mail's texts. --------------------------------------------------

TEST(CardMailTexts, DefaultsForEmptyTextsAndTheSwitch) {
  Mailing m;
  auto defaults = m.service->QSLGetEmailTemplates();
  ASSERT_TRUE(defaults) << defaults.error().text;
  EXPECT_EQ(defaults->subject, "eQSL \u2014 {CALL} de {MYCALL}");
  EXPECT_EQ(defaults->body,
            "Hi,\n\nThank you for our QSO! Please find attached your eQSL card.\n\n"
            "{DATE}  \u00b7  {BAND}  \u00b7  {MODE}\n\n73,\n{MYCALL}");
  EXPECT_FALSE(defaults->auto_send);

  // An empty subject is a valid thing to save. It is stored empty and replaced by the default only
  // on reading, each text on its own: here the subject falls back while the body stays.
  ASSERT_TRUE(m.service->QSLSaveEmailTemplates({"", "My body", true}));
  EXPECT_EQ(*m.settings->Get("qsl.email_subject"), "") << "stored as typed";
  EXPECT_EQ(*m.settings->Get("qsl.auto_send"), "1");
  // Compared as text, so the order of the members is checked as well as their values.
  EXPECT_EQ(m.text("QSLGetEmailTemplates"),
            R"({"subject":"eQSL — {CALL} de {MYCALL}","body":"My body","auto_send":true})");
  ASSERT_TRUE(m.service->QSLSaveEmailTemplates({"S", "B", false}));
  EXPECT_EQ(*m.settings->Get("qsl.auto_send"), "0");
  // The page always sends the record.
  EXPECT_THAT(m.call("QSLSaveEmailTemplates").get<std::string>(), HasSubstr("argument 1 is required"));

  // Without a store: the defaults to read, nothing to write.
  m.settings.reset();
  EXPECT_EQ(m.call("QSLGetEmailTemplates")["subject"], "eQSL \u2014 {CALL} de {MYCALL}");
  // A record with only a subject is enough to get past the arguments and reach the check for the
  // store.
  EXPECT_EQ(m.call("QSLSaveEmailTemplates", {{{"subject", "x"}}}), "error: db not initialized");
}

// ---- Automatic sending. --------------------------------------------------------

TEST(CardAutoSend, OnlyADueContactWithADesignAsksThePage) {
  Mailing m;
  ASSERT_TRUE(m.settings->Set("qsl.auto_send", "1"));
  // Reads the contact back each time, so maybeAutoSendEQSL gets the record as the logbook holds
  // it.
  auto stored = [&](std::int64_t id) { return *m.logbook->GetByID(id); };

  // No design at all, own or shared: only this case says why.
  const std::int64_t due = m.contact("EA8/DL1ABC", "x@y.example");
  // Address, switch and page are all in order and the contact has no mark, so the search for a
  // design is the one step that can stop it.
  m.service->maybeAutoSendEQSL(stored(due));
  EXPECT_TRUE(m.events.empty());
  ASSERT_EQ(m.logged.size(), 1u);
  EXPECT_THAT(m.logged[0], StartsWith("qsl: auto-send skipped for EA8/DL1ABC \u2014 no template ("));

  // A shared design serves a profile without one of its own.
  const std::int64_t design = m.storedDesign(/*bind=*/false);
  // Cleared so that the check after the loop covers the cases below alone: none of them may log,
  // whether it asks the page or not.
  m.logged.clear();
  struct Case {
    const char* what;
    std::int64_t id;
    // Runs just before the case's call. What it changes stays changed for the cases after it, so
    // their order matters: "switched off" attaches the page again, and "due" turns the switch back
    // on.
    std::function<void()> before;
    bool asks;
  } cases[] = {
      {"no e-mail", m.contact("K1XYZ", "  "), [] {}, false},
      {"already sent", m.contact("K2XYZ", "k2@y.example", qso::Extras{{std::string(kSentKey), "2026-01-01T00:00:00Z"}}),
       [] {}, false},
      // Marked by an older version under the older key: not mailed again.
      {"sent by an older version",
       m.contact("K3XYZ", "k3@y.example", qso::Extras{{std::string(kOlderSentKey), "2025-12-01"}}), [] {}, false},
      {"an empty mark counts as none", m.contact("K4XYZ", "k4@y.example", qso::Extras{{std::string(kSentKey), ""}}),
       [] {}, true},
      {"no page attached", due, [&] { m.attached = false; }, false},
      {"switched off", due, [&] { m.attached = true, (void)m.settings->Set("qsl.auto_send", "0"); }, false},
      {"due", due, [&] { (void)m.settings->Set("qsl.auto_send", "1"); }, true},
  };
  for (const auto& c : cases) {
    m.events.clear();
    c.before();
    m.service->maybeAutoSendEQSL(stored(c.id));
    if (!c.asks) {
      EXPECT_TRUE(m.events.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(m.events.size(), 1u) << c.what;
    EXPECT_EQ(m.events[0].first, "qsl:autosend");
    // The event carries ids and the callsign, no card: the page draws it and calls SendEQSL. The
    // template is the shared design, as the profile has none bound.
    EXPECT_EQ(m.events[0].second,
              (nlohmann::json{{"qsoId", c.id}, {"templateId", design}, {"callsign", stored(c.id).callsign}}))
        << c.what;
  }
  EXPECT_TRUE(m.logged.empty());
}

// ---- The render model of a contact. ---------------------------------------------

TEST(CardRender, TheContactOnAStoredDesign) {
  Mailing m;
  const std::int64_t design = m.storedDesign();
  const std::int64_t id = m.contact("EA8/DL1ABC", "x@y.example");
  auto model = m.call("RenderEQSL", {id, design});
  ASSERT_TRUE(model.is_string()) << model;
  // The model arrives as a string holding JSON, not as an object, and has to be parsed first.
  auto parsed = nlohmann::json::parse(model.get<std::string>());
  // Date and time are two fields cut from the one start in UTC; the 41 seconds do not show.
  EXPECT_EQ(parsed["qso_fields"]["qso_date"], "2026-05-17");
  EXPECT_EQ(parsed["qso_fields"]["time_on"], "14:02");

  EXPECT_THAT(m.call("RenderEQSL", {id, 99}).get<std::string>(), StartsWith("error: template 99: "));
  // The contact is looked up before the template, so its error appears even though the design
  // exists.
  EXPECT_EQ(m.call("RenderEQSL", {4242, design}), "error: scan qso: sql: no rows in result set");

  // A photo gone from the design's folder fails as the document's check says.
  auto doc = Parse(*m.service->QSLGetTemplate(design));
  ASSERT_TRUE(doc);
  // The stored document names the photo inside the design's folder. Removing the source picture
  // instead would not touch the file that rendering checks.
  fs::remove(m.templateDir(design) / doc->hero.photo);
  EXPECT_EQ(m.call("RenderEQSL", {id, design}),
            "error: hero photo file \"" + doc->hero.photo + "\" not found");

  m.logbook.reset();
  EXPECT_EQ(m.call("RenderEQSL", {id, design}), "error: db not initialized");
}

}  // namespace
}  // namespace karvex::qslcard
