// SendFiles against a real SMTP server: aiosmtpd in each of the kinds the
// program meets, on this machine, with its own test CA.
#include "online/email/sender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/httpc/httpc.h"
#include "testsupport/smtp_sink.h"
#include "testsupport/testsupport.h"

namespace karvex::email {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::SmtpSink;

// One sink for the whole program: starting it makes certificates.
SmtpSink& Sink() {
  // The sink is created on the first call and never deleted, so it outlives every test and no
  // destructor runs at program exit. Each later call returns the same object.
  static SmtpSink* sink = new SmtpSink();
  return *sink;
}

// Fixture for the tests that talk to the sink. Each test gets a fresh object with its own
// temporary folder, but the sink and its recorded messages are shared and keep growing. So tests
// compare counts with one taken beforehand, or look at the newest message, and never expect an
// absolute number.
class SendFilesTest : public ::testing::Test {
 protected:
  // Runs before each test, so a sink that failed to start is reported with its own error and not
  // as a puzzling mail failure.
  void SetUp() override { KARVEX_REQUIRE_PEER(Sink().ok(), "SMTP sink: " + Sink().error()); }

  // A working connection to one kind of the sink.
  static Config To(const std::string& kind, std::string encryption) {
    // `from` and `replyTo` stay empty here, so unless a test sets them the sender is `user` and
    // there is no Reply-To. Login is on by default: a test that wants a delivery from the "noauth"
    // kind has to switch `auth` off or empty `user`.
    Config c;
    c.host = "127.0.0.1";
    c.port = Sink().port(kind);
    c.user = "w1aw@example.org";
    c.password = SmtpSink::kPassword;
    c.encryption = std::move(encryption);
    c.auth = true;
    c.caFile = Sink().CaFile().string();
    // A sink that stops answering fails the test well before the 30 s.
    c.timeout = std::chrono::seconds(10);
    return c;
  }

  static std::size_t Count(const std::string& kind) { return Sink().Messages(kind).size(); }
  // Counts connections even if no message followed, which the message count alone cannot show.
  // Each comparison adds 0 or 1 to `n`.
  static std::size_t Connections(const std::string& kind) {
    std::size_t n = 0;
    for (const auto& e : Sink().Events()) n += e["kind"] == kind && e["event"] == "connect";
    return n;
  }

  // Holds the attachments a test writes.
  testing::TempDir tmp;
};

// Each row starts from a complete configuration and spoils it, so the expected prefix names the
// check that stopped it. The first row breaks two things at once, host and recipient, and thereby
// fixes which is tested first.
TEST_F(SendFilesTest, RefusesBadInputInItsFixedOrderBeforeConnecting) {
  struct Case {
    const char* name;
    std::string to;
    std::function<void(Config&)> change;
    std::string want;  // the error's beginning
  };
  const std::vector<Case> cases = {
      {"no host, no recipient: the host is tested first", "", [](Config& c) { c.host = ""; },
       "SMTP server not configured"},
      {"no recipient", "", [](Config&) {}, "no recipient e-mail"},
      {"no From and no User", "dl1abc@example.org",
       [](Config& c) {
         c.from = "";
         c.user = "";
       },
       "bad sender \"\": "},
      {"From not an address", "dl1abc@example.org", [](Config& c) { c.from = "not an address"; },
       "bad sender \"not an address\": "},
      {"recipient not an address", "dl1abc", [](Config&) {}, "bad recipient \"dl1abc\": "},
      {"bad Reply-To", "dl1abc@example.org", [](Config& c) { c.replyTo = "x"; }, "bad reply-to \"x\": "},
      {"a line break cannot add a header", "dl1abc@example.org\r\nBcc: evil@example.org", [](Config&) {},
       "bad recipient "},
      {"port 0", "dl1abc@example.org", [](Config& c) { c.port = 0; }, "smtp client: "},
      {"port 70000", "dl1abc@example.org", [](Config& c) { c.port = 70000; }, "smtp client: "},
      {"a host that is not a host name", "dl1abc@example.org", [](Config& c) { c.host = "a/b@c"; },
       "smtp client: "},
  };
  // Earlier tests may already have used this kind, so both counts are taken before the loop and
  // compared after it.
  const std::size_t before = Connections("noauth");
  const std::size_t delivered = Count("noauth");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = To("noauth", "none");
    c.change(cfg);
    Status got = SendFiles(c.to, "s", "b", {}, cfg);
    ASSERT_FALSE(got);
    // Only the beginning is compared; for the rows ending in a colon, the detailed reason that
    // follows is left open.
    EXPECT_THAT(got.error().text, StartsWith(c.want));
  }
  // A refusal that came only after connecting would raise this count even though no message was
  // delivered.
  EXPECT_EQ(Connections("noauth"), before) << "no case may reach the server";
  EXPECT_EQ(Count("noauth"), delivered);
}

// Crosses the encryption setting with what a server offers. Failures here must begin with "send:
// ", which shows that the configuration itself was accepted and the exchange with the server went
// wrong.
TEST_F(SendFilesTest, EncryptionAndLoginAgainstEachKindOfServer) {
  struct Case {
    const char* name;
    std::string kind;
    std::string encryption;
    bool auth;
    std::string user;
    bool delivers;
    const char* login;  // the login the sink saw, or null for none
  };
  // The two "SSL" rows belong together: the first would not tell by itself which mode was chosen,
  // but the failure against a server without STARTTLS shows that capitals do not select implicit
  // TLS and that there is no fallback to plain text. The last two rows reach the same server that
  // refuses the row before them, differing only in the empty user or in `auth`.
  const std::vector<Case> cases = {
      {"implicit TLS", "smtps", "ssl", true, "w1aw@example.org", true, "w1aw@example.org"},
      {"STARTTLS", "starttls", "starttls", true, "w1aw@example.org", true, "w1aw@example.org"},
      {"SSL in capitals is STARTTLS", "starttls", "SSL", true, "w1aw@example.org", true, "w1aw@example.org"},
      {"SSL in capitals fails where STARTTLS is missing", "nostarttls", "SSL", true, "w1aw@example.org", false,
       nullptr},
      {"STARTTLS not offered", "nostarttls", "starttls", true, "w1aw@example.org", false, nullptr},
      {"plain with CRAM-MD5 logs in", "crammd5", "none", true, "w1aw@example.org", true, "w1aw@example.org"},
      {"plain with only PLAIN refuses to log in", "plainonly", "none", true, "w1aw@example.org", false, nullptr},
      {"a login asked of a server that offers none", "noauth", "none", true, "w1aw@example.org", false, nullptr},
      {"Auth on with no user sends without login", "noauth", "none", true, "", true, nullptr},
      {"Auth off sends without login", "noauth", "none", false, "w1aw@example.org", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = To(c.kind, c.encryption);
    cfg.auth = c.auth;
    cfg.user = c.user;
    // Set explicitly because one row empties `user`, which would otherwise be the sender and fail
    // the mail as a bad sender.
    cfg.from = "W1AW <w1aw@example.org>";
    // Taken anew for each row, since several rows share a kind: "noauth" alone serves three.
    const std::size_t before = Count(c.kind);
    Status got = SendFiles("dl1abc@example.org", c.name, "body", {}, cfg);
    if (!c.delivers) {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error().text, StartsWith("send: "));
      // An error must also mean that nothing was delivered, not merely that something went wrong
      // afterwards.
      EXPECT_EQ(Count(c.kind), before);
      continue;
    }
    ASSERT_TRUE(got) << got.error().text;
    auto messages = Sink().Messages(c.kind);
    // Must hold before `back()` is used: it guarantees that the newest message is the one just
    // sent. The subject, set to the row's name, confirms it.
    ASSERT_EQ(messages.size(), before + 1);
    const auto& m = messages.back();
    EXPECT_EQ(m["headers"]["subject"], c.name);
    if (c.login != nullptr) {
      EXPECT_EQ(m["login"], c.login);
    } else {
      EXPECT_TRUE(m["login"].is_null());
    }
  }
  // The password travels only inside TLS or as a CRAM-MD5 answer: no sink
  // kept it, and the PLAIN-only one was never even asked to log in.
  EXPECT_THAT(Sink().Everything(), ::testing::Not(HasSubstr(SmtpSink::kPassword)));
  for (const auto& e : Sink().Events()) {
    EXPECT_FALSE(e["kind"] == "plainonly" && e["event"] == "auth") << e.dump();
  }
}

// Three failures in the exchange itself: a certificate that cannot be verified, a rejected login
// and a refused connection. All must come back as "send: " errors.
TEST_F(SendFilesTest, UntrustedCertificateOrWrongPasswordFails) {
  Config untrusted = To("starttls", "starttls");
  untrusted.caFile = "";  // the system's store does not know the test CA
  Status got = SendFiles("dl1abc@example.org", "s", "b", {}, untrusted);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().text, StartsWith("send: "));

  Config wrong = To("smtps", "ssl");
  wrong.password = "not-the-password";
  got = SendFiles("dl1abc@example.org", "s", "b", {}, wrong);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().text, StartsWith("send: "));
  // The server has seen this password and rejected it, so this is the case where its text could
  // most easily slip into the message.
  EXPECT_THAT(got.error().text, ::testing::Not(HasSubstr("not-the-password")));

  Config closed = To("noauth", "none");
  closed.port = 1;  // nothing listens there
  got = SendFiles("dl1abc@example.org", "s", "b", {}, closed);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().text, StartsWith("send: "));
}

// The authorities the user added for HTTPS serve the mail server too: a
// STARTTLS server signed by one of them is trusted without a CA file of
// its own, and no longer once the bundle is gone from the setting.
TEST_F(SendFilesTest, TheUsersAddedAuthoritiesAreTrustedAsForHTTPS) {
  Config cfg = To("starttls", "starttls");
  cfg.caFile = "";
  const std::size_t before = Count("starttls");
  // This setting is shared by the whole process. It is cleared directly after the send and before
  // the first ASSERT, because a failing ASSERT leaves the function and would otherwise leave the
  // test CA trusted in later tests.
  httpc::SetExtraCAFile(Sink().CaFile());
  Status got = SendFiles("dl1abc@example.org", "trusted", "b", {}, cfg);
  httpc::SetExtraCAFile({});
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_EQ(Count("starttls"), before + 1);
  EXPECT_EQ(Sink().Messages("starttls").back()["headers"]["subject"], "trusted");

  // Same configuration as before, with only the shared setting cleared. Success here would mean
  // that trust was remembered from the first message.
  got = SendFiles("dl1abc@example.org", "untrusted", "b", {}, cfg);
  ASSERT_FALSE(got);
  EXPECT_EQ(Count("starttls"), before + 1);
}

TEST_F(SendFilesTest, MessageCarriesHeadersBodyAndTheFilesThatExist) {
  testing::WriteFile(tmp / "log.adi", "<CALL:4>W1AW<EOR>\n");
  // The length is given explicitly because the data begins with a zero byte; without it the string
  // would end there and be empty.
  std::string binary("\x00\xff\x01recording\r\n.\r\n", 16);
  std::filesystem::create_directories(tmp / "sub");
  testing::WriteFile(tmp / "sub" / "qso.wav", binary);

  Config cfg = To("starttls", "starttls");
  cfg.from = "";  // the sender is then the user
  cfg.replyTo = "Ärger Club <replies@example.org>";
  // A line holding only a dot ends the message in SMTP unless the client escapes it, so "after a
  // lone dot" arrives only if that is done. The umlauts and the dash check the UTF-8 path.
  const std::string body = "Grüße — 73\nline two\n.\nafter a lone dot";
  const std::string subject = "Our QSO recording \u2014 DL1ABC";
  // Of the four entries, the empty path and the missing file are skipped without an error; the two
  // real files must arrive in their given order.
  ASSERT_TRUE(SendFiles("DL1ABC <dl1abc@example.org>", subject, body,
                        {(tmp / "log.adi").string(), "", (tmp / "gone.mp3").string(), (tmp / "sub" / "qso.wav").string()},
                        cfg));
  const auto m = Sink().Messages("starttls").back();
  // The envelope carries bare addresses, while the To header further down keeps the display name.
  EXPECT_EQ(m["mail_from"], "w1aw@example.org");
  EXPECT_EQ(m["rcpt_tos"], nlohmann::json::array({"dl1abc@example.org"}));
  EXPECT_EQ(m["headers"]["from"], "w1aw@example.org");
  EXPECT_EQ(m["headers"]["to"], "DL1ABC <dl1abc@example.org>");
  EXPECT_EQ(m["headers"]["reply-to"], "Ärger Club <replies@example.org>");
  EXPECT_EQ(m["headers"]["subject"], subject);
  EXPECT_TRUE(m["headers"].contains("date"));
  EXPECT_TRUE(m["headers"].contains("message-id"));
  EXPECT_FALSE(m["headers"].contains("bcc"));
  EXPECT_EQ(m["body_type"], "text/plain");
  std::string got = m["body"];
  // Mail uses CRLF line ends and may add a final one. Removing each CR and at most one trailing LF
  // makes the text comparable with `body`.
  got.erase(std::remove(got.begin(), got.end(), '\r'), got.end());
  if (got.ends_with('\n')) got.pop_back();
  EXPECT_EQ(got, body);
  // An ASSERT, since the lines below index into the list.
  ASSERT_EQ(m["attachments"].size(), 2u) << m.dump();
  EXPECT_EQ(m["attachments"][0]["name"], "log.adi");
  EXPECT_EQ(m["attachments"][1]["name"], "qso.wav");
  // An equal size shows that the zero byte, the CRLF and the dot in the data neither cut nor
  // lengthened the file.
  EXPECT_EQ(m["attachments"][1]["size"], binary.size());
  // The Bcc line tried in the check-order test never became a header here:
  // a subject with a line break stays one header too.
  ASSERT_TRUE(SendFiles("dl1abc@example.org", "one\r\nBcc: evil@example.org", "b", {}, cfg));
  const auto flat = Sink().Messages("starttls").back();
  EXPECT_FALSE(flat["headers"].contains("bcc")) << flat.dump();
  EXPECT_EQ(flat["rcpt_tos"].size(), 1u);
}

TEST_F(SendFilesTest, NoReplyToHeaderWhenNoneIsSet) {
  // `To` leaves `replyTo` empty, which is the case under test.
  Config cfg = To("smtps", "ssl");
  ASSERT_TRUE(SendFiles("dl1abc@example.org", "s", "b", {}, cfg));
  EXPECT_FALSE(Sink().Messages("smtps").back()["headers"].contains("reply-to"));
}

TEST_F(SendFilesTest, AFileRemovedBeforeSendingFailsTheMail) {
  // A file listed but unreadable when curl opens it (a folder in its place
  // stands for one removed in between: it exists, yet cannot be read).
  std::filesystem::create_directories(tmp / "looks-like-a-file");
  Status got = SendFiles("dl1abc@example.org", "s", "b", {(tmp / "looks-like-a-file").string()}, To("noauth", "none"));
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().text, StartsWith("send: "));
}

TEST(AddressTest, ParsesAddrSpecsAndNamedAddresses) {
  struct Case {
    const char* text;
    bool ok;
    const char* name;
    const char* address;
  };
  // Accepted forms are a bare address with blanks around it, and a plain or quoted name before
  // angle brackets; quotes are removed and a comma inside them is kept. Refused are a missing part
  // on either side of the @, an unclosed bracket, doubled dots, and blanks or line breaks inside
  // the address.
  const std::vector<Case> cases = {
      {"w1aw@example.org", true, "", "w1aw@example.org"},
      {"  w1aw@example.org ", true, "", "w1aw@example.org"},
      {"W1AW <w1aw@example.org>", true, "W1AW", "w1aw@example.org"},
      {"\"Hiram, W1AW\" <w1aw@example.org>", true, "Hiram, W1AW", "w1aw@example.org"},
      {"first.last+tag@sub.example.org", true, "", "first.last+tag@sub.example.org"},
      {"", false, "", ""},
      {"x", false, "", ""},
      {"w1aw@", false, "", ""},
      {"@example.org", false, "", ""},
      {"w1aw example.org", false, "", ""},
      {"W1AW <w1aw@example.org", false, "", ""},
      {"a..b@example.org", false, "", ""},
      {"w1aw@example.org\nBcc: x@y.z", false, "", ""},
      {"w1aw@exa mple.org", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseAddress(c.text);
    // Must stop the test on a mismatch: below, `got` is read as an error or as a value depending
    // on `ok`.
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_THAT(got.error().text, StartsWith("mail: "));
      continue;
    }
    EXPECT_EQ(got->name, c.name);
    EXPECT_EQ(got->address, c.address);
  }
}

TEST(HeaderTextTest, EncodesWhatIsNotPlainASCIIAndFlattensLineBreaks) {
  EXPECT_EQ(EncodeHeaderText("Karvex SMTP test"), "Karvex SMTP test");
  // CR and LF each become one blank, hence the two blanks after "a".
  EXPECT_EQ(EncodeHeaderText("a\r\nBcc: x"), "a  Bcc: x");
  // Long texts are cut between characters, never inside one: each word
  // decodes on its own.
  std::string longText;
  // The dash takes three bytes in UTF-8, so 40 of them make 120 bytes. A word of 45 bytes holds
  // exactly 15 dashes and becomes 60 base64 characters, or 72 with the markers, within RFC 2047's
  // limit of 75.
  for (int i = 0; i < 40; ++i) longText += "\u2014";
  std::string enc = EncodeHeaderText(longText);
  EXPECT_THAT(enc, StartsWith("=?UTF-8?B?"));
  EXPECT_EQ(enc.find('\n'), std::string::npos);
  EXPECT_EQ(std::count(enc.begin(), enc.end(), ' '), 2) << enc;  // 120 bytes: three words of 45, 45, 30
  // The backslash separates on every platform, not only on Windows.
  EXPECT_EQ(BaseName("C:\\rec\\a.wav"), "a.wav");
  EXPECT_EQ(BaseName("/x/y/b.mp3"), "b.mp3");
  EXPECT_EQ(BaseName("plain"), "plain");
}

}  // namespace
}  // namespace karvex::email
