/*
 * Builds a throwaway certificate chain by running the openssl program, has TQSL import the result,
 * and writes the station and upload settings TQSL reads. The constructor comes first: it makes the
 * folders and sets the environment that the spawned TQSL inherits. Make then runs a strict
 * sequence in which each step reads files left by earlier ones, and the first failure ends it.
 * SetUploadURL writes only the settings file, so it does not depend on Make.
 */
#include "online/logbooks/tqsl_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/childrun/childrun.h"

extern char** environ;

namespace karvex::extsvc::testing {

namespace {

namespace fs = std::filesystem;
using karvex::testing::ReadFile;
using karvex::testing::WriteFile;

// The callsign certificate's own extensions hold plain text: the first and
// last QSO dates it may sign and the DXCC entity.
std::string hexBytes(std::string_view text) {
  std::string out;
  // Gives colon-separated hex, the form openssl takes after "DER:": "291" becomes "32:39:31". The
  // unsigned char keeps bytes above 0x7F from being formatted as negative numbers.
  for (unsigned char c : text) out += fmt::format("{}{:02X}", out.empty() ? "" : ":", c);
  return out;
}

// One file serves every openssl step, which picks root, ca or user with -extensions. The dn
// section can stay empty because subjects come from -subj, and the new_oids entry lets -subj use
// amateurCallsign as a field name.
std::string opensslConfig() {
  return fmt::format(R"(oid_section = new_oids
[new_oids]
amateurCallsign = 1.3.6.1.4.1.12348.1.1
[req]
distinguished_name = dn
[dn]
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[user]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
1.3.6.1.4.1.12348.1.2 = DER:{}
1.3.6.1.4.1.12348.1.3 = DER:{}
1.3.6.1.4.1.12348.1.4 = DER:{}
)",
                     hexBytes("1945-11-01"), hexBytes("2099-12-31"), hexBytes("291"));
}

// The first argument is the subcommand and names the failing step in the message, so args must not
// be empty.
Status openssl(std::vector<std::string> args) {
  auto run = childrun::Run("/usr/bin/openssl", args, childrun::Options{.limit = std::chrono::seconds(60)});
  if (!run) return std::unexpected(run.error());
  if (run->exitCode != 0) return Failf("openssl {}: {}", args.front(), run->output);
  return {};
}

// importCertificate loads the PKCS#12 file into TQSL's folder. TQSL stays
// open after an import, so it is stopped once the key is stored.
Status importCertificate(const fs::path& tqslDir, const fs::path& p12, const std::string& password) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args{kTQSLProgram, "-x", "-i", p12.string(), "-p", password};
  // argv only points into the strings of args, so args must stay unchanged until the spawn; the
  // closing nullptr marks the end of the list.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, kTQSLProgram, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0) return Failf("start tqsl: {}", rc);
  // Both files must exist, since either one alone could be a half-finished import.
  bool loaded = karvex::testing::WaitUntil(
      [&] { return fs::exists(tqslDir / "keys" / "W1AW") && fs::exists(tqslDir / "certs" / "user"); },
      std::chrono::seconds(30));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it finish its files
  ::kill(pid, SIGKILL);
  // The kill above also runs after a timeout, so no TQSL outlives this call. Waiting reaps the
  // child; its status is ignored because it was killed on purpose.
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!loaded) return Fail("tqsl did not load the certificate");
  return {};
}

}  // namespace

bool TQSLAvailable() {
  const char* display = std::getenv("DISPLAY");
  // A DISPLAY that is set but empty counts as no display.
  return ::access(kTQSLProgram, X_OK) == 0 && display != nullptr && *display != '\0';
}

TQSLHome::TQSLHome() {
  fs::create_directories(dir() / "tqsl");
  fs::create_directories(dir() / "home");
  fs::create_directories(dir() / "certs");
  env_.Set("TQSLDIR", (dir() / "tqsl").c_str());
  env_.Set("HOME", (dir() / "home").c_str());
}

Status TQSLHome::Make() {
  const fs::path c = dir() / "certs";
  auto at = [&](const char* name) { return (c / name).string(); };
  WriteFile(c / "openssl.cnf", opensslConfig());
  const std::string cnf = at("openssl.cnf");
  // Order matters: the root signs itself, then signs the CA, which signs the user certificate.
  // With -nodes the keys are stored unencrypted, so no step stops to ask for a passphrase.
  std::vector<std::vector<std::string>> steps = {
      {"req", "-config", cnf, "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", at("root.key"), "-out",
       at("root.pem"), "-days", "30", "-subj", "/O=Karvex Test/CN=Test Root", "-extensions", "root"},
      {"req", "-config", cnf, "-newkey", "rsa:2048", "-nodes", "-keyout", at("ca.key"), "-out", at("ca.csr"), "-subj",
       "/O=Karvex Test/CN=Test CA"},
      {"x509", "-req", "-in", at("ca.csr"), "-CA", at("root.pem"), "-CAkey", at("root.key"), "-CAcreateserial",
       "-out", at("ca.pem"), "-days", "30", "-extfile", cnf, "-extensions", "ca"},
      {"req", "-config", cnf, "-newkey", "rsa:2048", "-nodes", "-keyout", at("user.key"), "-out", at("user.csr"),
       "-subj", "/amateurCallsign=W1AW/CN=Test Op/emailAddress=w1aw@example.invalid"},
      {"x509", "-req", "-in", at("user.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"), "-CAcreateserial",
       "-out", at("user.pem"), "-days", "30", "-extfile", cnf, "-extensions", "user"},
  };
  for (auto& step : steps) {
    if (auto st = openssl(step); !st) return st;
  }
  WriteFile(c / "chain.pem", ReadFile(c / "ca.pem") + ReadFile(c / "root.pem"));
  const std::string password = "fixture-pw";
  if (auto st = openssl({"pkcs12", "-export", "-in", at("user.pem"), "-inkey", at("user.key"), "-certfile",
                         at("chain.pem"), "-out", at("w1aw.p12"), "-passout", "pass:" + password, "-name", "W1AW"});
      !st) {
    return st;
  }
  if (auto st = importCertificate(dir() / "tqsl", c / "w1aw.p12", password); !st) return st;
  // Written after the import has returned, when TQSL is no longer running to overwrite it. The
  // call and DXCC match those in the user certificate.
  WriteFile(dir() / "tqsl" / "station_data",
            "<StationDataFile>\n"
            "  <StationData name=\"Home\">\n"
            "    <CALL>W1AW</CALL>\n    <DXCC>291</DXCC>\n    <GRIDSQUARE>FN31</GRIDSQUARE>\n"
            "  </StationData>\n"
            "</StationDataFile>\n");
  return {};
}

void TQSLHome::SetUploadURL(const std::string& url) {
  WriteFile(dir() / "home" / ".tqslapp", "[LogUpload]\nUploadURL=" + url + "\n");
}

}  // namespace karvex::extsvc::testing
