// The connection tests and TQSL's station locations as the page calls them:
// each test reads the accounts as stored at the moment of the call, reaches
// the installation's address of its service (here one HTTPS stub), and
// gives the client's text or error unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "online/logbooks/service.h"
#include "online/logbooks/stores_testing.h"
#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::extsvc {
namespace {

using Json = nlohmann::json;
using karvex::testing::EnvScope;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using karvex::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Desk : testing::StationStores {
  HttpStub stub{HttpStub::Scheme::Https};
  std::unique_ptr<AppService> svc;
  bridge::OperationTable table;
  EnvScope env;

  Desk() {
    store->SetProfile(3);
    ClientOptions o;
    o.caFile = stub.CaFile();
    o.endpoints.qrz = o.endpoints.clublog = o.endpoints.eqsl = o.endpoints.hrdlog = stub.Url("");
    svc = std::make_unique<AppService>(AppService::Deps{
        .settings = [this] { return store; },
        .logbook = [this] { return repo; },
        .scope = [] { return std::string("p3."); },
        .profileCallsign = []() -> Result<std::string> { return std::string("F4ABC"); },
        .tqslPaths = {},
        .client = o,
    });
    svc->RegisterOperations(table);
    // TQSL's folder is the test's own: nothing of the user's is read.
    env.Set("TQSLDIR", tmp.path().c_str());
  }

  void save(const ExternalServices& e) { ASSERT_TRUE(svc->Save(e)); }
  // The operation's answer: its text, or "error: " and the error.
  std::string call(const std::string& op) {
    auto r = table.Call(op, Json::array());
    return r ? r->get<std::string>() : "error: " + r.error();
  }
};

// What a stored record with a full account of each service gives.
ExternalServices accounts(const std::string& cloudlogURL) {
  ExternalServices e;
  e.qrz.api_key = "ABCD-1234-EF56-7890";
  e.clublog = {.email = "op@example.org", .password = "pw", .callsign = "w1aw"};
  e.hrdlog = {.callsign = "W1AW", .code = "upload-code"};
  e.eqsl = {.username = "W1AW", .password = "eq pass"};
  e.cloudlog = {.api_key = "cl-key", .url = cloudlogURL, .station_id = "7"};
  return e;
}

TEST(ConnectionTests, EachReadsTheStoredAccountAndGivesTheClientsText) {
  Desk d;
  d.stub.Answer("/api", StubAnswer::Ok("RESULT=OK&CALLSIGN=W1AW&COUNT=12"));
  d.stub.Answer("/NewEntry.aspx", StubAnswer::Ok("<insert>0"));
  d.stub.Answer("/qslcard/ImportADIF.cfm", StubAnswer::Ok("Result: 0 out of 0 records added"));
  d.stub.Answer("/index.php/api/qso", StubAnswer::Ok(R"({"status":"created"})"));
  d.save(accounts(d.stub.Url("")));

  struct Case {
    std::string op, want, path, field, value;
  } cases[] = {
      {"TestQRZUpload", "Connected \u2014 W1AW logbook, 12 QSOs", "/api", "KEY", "ABCD-1234-EF56-7890"},
      {"TestHRDLogUpload", "Credentials accepted \u2014 W1AW", "/NewEntry.aspx", "Code", "upload-code"},
      {"TestEQSLUpload", "Credentials accepted \u2014 W1AW", "/qslcard/ImportADIF.cfm", "EQSL_PSWD", "eq pass"},
      {"TestCloudlogUpload", "Connected \u2014 station profile 7", "/index.php/api/qso", "", ""},
      // Club Log is checked without a request.
      {"TestClublogUpload", "Ready \u2014 W1AW via op@example.org", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    const std::size_t before = d.stub.Requests().size();
    EXPECT_EQ(d.call(c.op), c.want);
    auto reqs = d.stub.Requests();
    if (c.path.empty()) {
      EXPECT_EQ(reqs.size(), before);
      continue;
    }
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().path, c.path);
    if (!c.field.empty()) {
      EXPECT_EQ(reqs.back().Field(c.field), c.value);
    }
  }
  EXPECT_THAT(d.stub.Requests().back().body, HasSubstr(R"("key":"cl-key")"));
}

TEST(ConnectionTests, WhatThePageShowsButDidNotSaveIsNotTested) {
  Desk d;
  d.stub.Answer("/api", StubAnswer::Ok("RESULT=AUTH"));
  // Nothing stored yet (the callsigns come from the profile): every test
  // fails on a missing field, no request made.
  struct Case {
    std::string op, want;
  } unset[] = {
      {"TestQRZUpload", "error: qrz: api key not set"},
      {"TestHRDLogUpload", "error: hrdlog: upload code not set"},
      {"TestEQSLUpload", "error: eqsl: password not set"},
      {"TestCloudlogUpload", "error: cloudlog: URL not set"},
      {"TestLoTWUpload", "error: lotw: tqsl.exe not found (set the TQSL path)"},
  };
  for (const Case& c : unset) EXPECT_EQ(d.call(c.op), c.want) << c.op;
  EXPECT_THAT(d.call("TestClublogUpload"), StartsWith("error: clublog: "));
  EXPECT_TRUE(d.stub.Requests().empty());

  // A refusal of the service comes back as the client words it.
  d.save(accounts(""));
  EXPECT_EQ(d.call("TestQRZUpload"), "error: qrz: invalid API key");
}

TEST(ConnectionTests, LoTWAndTheLocationListReadTQSLsOwnStationData) {
  Desk d;
  const auto tqsl = d.tmp / "tqsl";
  WriteFile(tqsl, "");
  ExternalServices e;
  e.lotw = {.tqsl_path = tqsl.string(), .station_location = "home"};
  d.save(e);

  // No station data yet: the reading error passes through.
  EXPECT_THAT(d.call("TestLoTWUpload"), StartsWith("error: lotw: can't read station locations: read station_data: "));
  auto missing = d.table.Call("ListTQSLStationLocations", Json::array());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), StartsWith("read station_data: "));

  WriteFile(d.tmp / "station_data", R"(<StationDataFile>
  <StationData name="Portable"><CALL>W1AW/P</CALL><GRIDSQUARE>FN42</GRIDSQUARE></StationData>
  <StationData name="Home"><DXCC>291</DXCC><CALL>W1AW</CALL><GRIDSQUARE>FN31pr</GRIDSQUARE></StationData>
</StationDataFile>)");
  EXPECT_EQ(d.call("TestLoTWUpload"), "Ready \u2014 TQSL found, location \"Home\" (W1AW)");
  auto list = d.table.Call("ListTQSLStationLocations", Json::array());
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, Json::parse(R"([{"name":"Portable","call":"W1AW/P","grid":"FN42","dxcc":0},
                                   {"name":"Home","call":"W1AW","grid":"FN31pr","dxcc":291}])"));

  WriteFile(d.tmp / "station_data", "<StationDataFile><StationData name=\"Home\">");
  auto broken = d.table.Call("ListTQSLStationLocations", Json::array());
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), StartsWith("parse station_data: "));
}

}  // namespace
}  // namespace karvex::extsvc
