/*
 * Checks the list importers at two levels. The parser tests feed literal text through ParseText
 * into one parser at a time and compare the rows or the error text. The download tests run
 * Download against a local HTTPS stub that serves canned answers and records the requests, so they
 * can check what was asked for as well as what came back. Both levels give a Result, which the
 * tests assert to hold a value, or an error, before they read it.
 */
#include "awards/refs/importers.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "testsupport/http_stub.h"

namespace karvex::awardref {
namespace {

// A row as the importers make it: the five plain fields, the rest empty.
Ref Row(std::string code, std::string name, std::int64_t dxcc = 0, std::string group = {}, std::string subgrp = {}) {
  // Fields not set here keep the defaults of Ref, and its equality compares every field, so an
  // expected row also demands Valid false and an empty Pattern and Alias.
  Ref r;
  r.Code = std::move(code);
  r.Name = std::move(name);
  r.DXCC = dxcc;
  r.Group = std::move(group);
  r.SubGrp = std::move(subgrp);
  return r;
}

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::HttpStub;
using testing::StubAnswer;

// Runs a parser over text held in memory. The cap defaults to kMaxListRows, so a test of the cap
// passes a small number of its own.
Result<std::vector<Ref>> ParseText(const Parser& parse, const std::string& text, std::size_t maxRows = kMaxListRows) {
  std::istringstream in(text);
  return parse(in, maxRows);
}

std::vector<std::string> Codes(const std::vector<Ref>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Code);
  return out;
}

TEST(HeaderIndex, TrimmedLowerCaseLaterDuplicateWins) {
  // "NAME" at 1 and "name" at 2 fold to one key, and the later position stays. The blank heading
  // becomes a key too, at 3.
  auto idx = headerIndex({" Reference ", "NAME", "name", ""});
  EXPECT_EQ(idx.at("reference"), 0u);
  EXPECT_EQ(idx.at("name"), 2u);
  EXPECT_EQ(idx.at(""), 3u);
}

TEST(ParsePOTA, ColumnsByNameAndTheActiveTest) {
  // Columns in another order and case, a quoted name with a comma and a
  // line break, a malformed record that costs only itself.
  const std::string body =
      "LocationDesc,ACTIVE,Name,entityId,Reference,latitude\r\n"
      "US-CA,1,\"Park, One\",291,K-0001,1\r\n"
      "US-CA,0,Gone Park,291,K-0002,1\r\n"
      "US-NY,,  Blank Active  ,abc,K-0003\r\n"
      "US-NY,yes,\"Two\nLines\",291,K-0004\r\n"
      "US-NY,1,Bad\"Quote,291,K-0005\r\n"
      "VE-ON,1,Short\r\n";
  auto rows = ParseText(parsePOTA, body);
  ASSERT_TRUE(rows.has_value()) << rows.error().text;
  // K-0002 goes for its active value 0 and K-0005 for the stray quote, while a blank or "yes"
  // passes. The last record ends before the Reference column and is still kept, with an empty
  // code.
  EXPECT_THAT(Codes(*rows), ::testing::ElementsAre("K-0001", "K-0003", "K-0004", ""));
  EXPECT_EQ((*rows)[0], Row("K-0001", "Park, One", 291, "US-CA"));
  EXPECT_EQ((*rows)[1].Name, "Blank Active");
  EXPECT_EQ((*rows)[1].DXCC, 0) << "an entityid that is no number";
  EXPECT_EQ((*rows)[2].Name, "Two\nLines");
  EXPECT_FALSE((*rows)[0].Valid) << "the store decides validity";
}

TEST(ParseWWFF, StatusAndDXCCColumns) {
  struct Case {
    std::string name, body;
    std::vector<std::string> codes;
    std::int64_t firstDXCC;
  };
  // The first case gives dxccEnum and dxcc different values (1 against 9), so the expected 1 shows
  // that dxccEnum is preferred. Row E has an empty status and is dropped, unlike a blank active in
  // the POTA list.
  const std::vector<Case> cases = {
      {"status compared without case",
       "reference,status,name,dxccEnum,dxcc,country\n"
       "A,active,a,1,9,X\nB,ACTIVE,b,2,9,X\nC,Active,c,3,9,X\nD,deleted,d,4,9,X\nE,,e,5,9,X\n",
       {"A", "B", "C"}, 1},
      {"no status column lets all through, dxcc when no dxccenum",
       "reference,name,dxcc\nA,a,230\nB,b,x\n", {"A", "B"}, 230},
  };
  for (const auto& c : cases) {
    auto rows = ParseText(parseWWFF, c.body);
    ASSERT_TRUE(rows.has_value()) << c.name;
    EXPECT_EQ(Codes(*rows), c.codes) << c.name;
    EXPECT_EQ(rows->front().DXCC, c.firstDXCC) << c.name;
  }
}

TEST(ParseSOTA, TitleLineThenHeader) {
  auto rows = ParseText(parseSOTA,
                        "SOTA Summits List (Date=01/06/2025)\n"
                        "SummitCode,AssociationName,RegionName,SummitName\n"
                        "W6/CT-001,USA (W6),Central,Mount One\n");
  ASSERT_TRUE(rows.has_value()) << rows.error().text;
  ASSERT_EQ(rows->size(), 1u);
  // The association fills Group and the region SubGrp. No column here gives an entity, so DXCC
  // stays 0.
  EXPECT_EQ(rows->front(),
            Row("W6/CT-001", "Mount One", 0, "USA (W6)", "Central"));
}

TEST(ParseCsvLists, HeaderFailuresAndTheRowCap) {
  struct Case {
    std::string name;
    Parser parse;
    std::string body;
    std::size_t maxRows;
    std::string error;
  };
  // The SOTA parser uses up the title line and then finds no header, which ends in the same error
  // as an empty body. Three rows against a cap of 2 fail the whole list; it is not cut to the
  // first two.
  const std::vector<Case> cases = {
      {"SOTA title line only", parseSOTA, "SOTA Summits List\n", kMaxListRows, "read csv: unexpected end of input"},
      {"empty body", parsePOTA, "", kMaxListRows, "read csv: unexpected end of input"},
      {"garbled header", parseWWFF, "reference,na\"me\nA,b\n", kMaxListRows,
       "read csv: record on line 1: quote in an unquoted field"},
      {"more rows than the cap", parsePOTA, "reference\nA\nB\nC\n", 2, "list has more than 2 rows"},
  };
  for (const auto& c : cases) {
    auto rows = ParseText(c.parse, c.body, c.maxRows);
    ASSERT_FALSE(rows.has_value()) << c.name;
    EXPECT_EQ(rows.error().text, c.error) << c.name;
  }
}

TEST(ParseIOTA, CodesGroupsAndTypeErrors) {
  // Five elements give three rows: the blank refno and the null are passed over without an error.
  // Without a region the group is the part of the code before the hyphen, so "EU-005" gives "EU"
  // and "-X1" gives nothing; a region that is present wins.
  auto rows = ParseText(parseIOTA, R"([
    {"refno": " eu-005 ", "name": " Great Britain ", "dxcc_num": " 223 ", "grp_region": "", "extra": 1},
    {"refno": "-X1", "name": "Odd", "dxcc_num": "n/a"},
    {"refno": "NA-001", "grp_region": "Caribbean"},
    {"refno": "  ", "name": "no code"},
    null
  ])");
  ASSERT_TRUE(rows.has_value()) << rows.error().text;
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0], Row("EU-005", "Great Britain", 223, "EU"));
  EXPECT_EQ((*rows)[1].Group, "") << "a code that begins with the hyphen";
  EXPECT_EQ((*rows)[1].DXCC, 0);
  EXPECT_EQ((*rows)[2].Group, "Caribbean");

  // These are an object in place of the array, a number where dxcc_num must be text, an element
  // that is no object, and a text cut short. Each fails the whole list, whereas a malformed CSV
  // record does not.
  for (const std::string bad : {R"({"refno": "EU-005"})", R"([{"refno": "EU-005", "dxcc_num": 223}])", "[1]",
                                R"([{"refno": "EU-)"}) {
    auto got = ParseText(parseIOTA, bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_THAT(got.error().text, StartsWith("parse IOTA json: ")) << bad;
  }
  auto capped = ParseText(parseIOTA, R"([{"refno":"A-1"},{"refno":"A-2"}])", 1);
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error().text, "list has more than 1 rows");
}

TEST(CanUpdate, OnlyTheFourOnlineLists) {
  for (std::string_view yes : {"POTA", " pota ", "sota", "WWFF", "iota"}) EXPECT_TRUE(CanUpdate(yes)) << yes;
  for (std::string_view no : {"USA-CA", "DXCC", "", "WAS"}) EXPECT_FALSE(CanUpdate(no)) << no;
}

// Compresses the text in a single deflate call. The checks are EXPECT because a fatal ASSERT
// cannot stand in a function that returns a value.
std::string Gzip(const std::string& text) {
  z_stream z{};
  // A window of 15 bits is the largest, and the added 16 makes zlib write a gzip header and
  // trailer instead of its own.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The buffer must hold the worst case, since Z_FINISH gives Z_STREAM_END in one call only when
  // all the output fits. It is cut to the bytes written afterwards.
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own stub, and no
// answer or recorded request carries over.
class ListDownload : public ::testing::Test {
 protected:
  HttpStub stub{HttpStub::Scheme::Https};
  DownloadOptions Options() {
    DownloadOptions o;
    // Each importer's host is pointed at the stub, so no list is fetched from its real server.
    for (const auto& [code, imp] : Importers()) o.hosts[code] = stub.Url("/");
    o.caFile = stub.CaFile();
    o.workDir = ::testing::TempDir();
    return o;
  }
};

// One active park that parses well, so a failure case that carries this body can fail only on the
// transfer.
const std::string kPOTABody = "reference,name,active,entityId,locationDesc\nK-0001,Park One,1,291,US-CA\n";

TEST_F(ListDownload, FetchesTheListWithItsAgentAndDecodesGzip) {
  StubAnswer gz = StubAnswer::Ok(Gzip(kPOTABody), "text/csv");
  gz.headers.emplace_back("Content-Encoding", "gzip");
  stub.Answer("/all_parks.csv", gz);
  auto rows = Download({}, " pota ", Options());
  ASSERT_TRUE(rows.has_value()) << rows.error().text;
  EXPECT_EQ(Codes(*rows), std::vector<std::string>{"K-0001"});
  auto reqs = stub.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/all_parks.csv");
  EXPECT_EQ(reqs[0].Header("user-agent"), "Karvex");
  EXPECT_THAT(reqs[0].Header("accept-encoding"), HasSubstr("gzip"));

  stub.Answer("/islands-on-the-air/downloads/download-file.html", StubAnswer::Ok(R"([{"refno":"AF-001"}])"));
  auto iota = Download({}, "IOTA", Options());
  ASSERT_TRUE(iota.has_value()) << iota.error().text;
  // The answer was set for the path alone, yet the request carries a query, which the stub leaves
  // out when it matches. Requests pile up over the test, so the latest is at the back.
  EXPECT_EQ(stub.Requests().back().target, "/islands-on-the-air/downloads/download-file.html?path=groups.json");
}

TEST_F(ListDownload, FailuresNameTheAddressAndParseNothing) {
  const std::string potaURL = stub.Url("/all_parks.csv");
  struct Case {
    std::string name;
    StubAnswer answer;
    DownloadOptions opts;
    std::string error;
  };
  // The cap of 16 bytes is shorter than the body's header line, and 300 ms run out long before the
  // answer that takes 3 s.
  DownloadOptions tiny = Options();
  tiny.maxBytes = 16;
  DownloadOptions impatient = Options();
  impatient.timeout = std::chrono::milliseconds(300);
  // The 404 carries a list that would parse, so its error shows that the status decides before the
  // body does. Where the expected text ends in ": ", the reason after it is left open.
  const std::vector<Case> cases = {
      {"404", StubAnswer::Status(404, kPOTABody), Options(), "download " + potaURL + ": http 404"},
      {"500", StubAnswer::Status(500), Options(), "download " + potaURL + ": http 500"},
      {"connection dropped after the header", StubAnswer::Dropped(kPOTABody, 50), Options(), "download " + potaURL + ": "},
      {"body past the cap", StubAnswer::Ok(kPOTABody), tiny, "download " + potaURL + ": "},
      {"time-out", StubAnswer::Slow(std::chrono::seconds(3), kPOTABody), impatient,
       "download " + potaURL + ": timed out"},
  };
  for (const auto& c : cases) {
    stub.Answer("/all_parks.csv", c.answer);
    auto rows = Download({}, "POTA", c.opts);
    ASSERT_FALSE(rows.has_value()) << c.name;
    EXPECT_THAT(rows.error().text, StartsWith(c.error)) << c.name;
    EXPECT_GT(rows.error().text.size(), c.error.size() - 1) << c.name;
  }
}

TEST_F(ListDownload, RefusesWithoutARequest) {
  // The message quotes the award as it was given, with its leading blank.
  auto was = Download({}, " was", Options());
  ASSERT_FALSE(was.has_value());
  EXPECT_EQ(was.error().text, "no online list for award \" was\"");

  DownloadOptions plain = Options();
  // The expected text is that of the scheme check and not of a failed connection, so the address
  // is refused before anything is sent.
  plain.hosts["POTA"] = "http://127.0.0.1:1";
  auto insecure = Download({}, "POTA", plain);
  ASSERT_FALSE(insecure.has_value());
  EXPECT_EQ(insecure.error().text, "download http://127.0.0.1:1/all_parks.csv: not an https address");
  EXPECT_TRUE(stub.Requests().empty());
}

TEST_F(ListDownload, RedirectsOnlyToHttps) {
  stub.Answer("/all_parks.csv", StubAnswer::Redirect("http://127.0.0.1:1/all_parks.csv"));
  auto rows = Download({}, "POTA", Options());
  ASSERT_FALSE(rows.has_value());
  // The error names the address first asked for, not the target of the redirect.
  EXPECT_THAT(rows.error().text, StartsWith("download " + stub.Url("/all_parks.csv") + ": "));
}

}  // namespace
}  // namespace karvex::awardref
