// The relay boards of the Station Control tab: the stored list, the driver
// cache, reading and switching real drivers against a loopback HTTP server
// (web switch, KMTronic) and a pseudo-terminal (serial board), and the
// boards' passwords under the settings store's protection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "station/link/test_peer.h"
#include "platform/ftdi/fake_library.h"
#include "core/secret/at_rest.h"
#include "core/secret/cipher.h"
#include "station/service/relay_testing.h"
#include "station/service/relays.h"
#include "testsupport/http_stub.h"

namespace karvex::station {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using karvex::testing::StubRequest;
using testing::Boards;
using testing::Station;

std::string Host(const HttpStub& stub) { return fmt::format("127.0.0.1:{}", stub.port()); }

// A loopback port nobody listens on.
std::string ClosedHost() {
  // bind() with a zero port lets the kernel pick a free one, and getsockname() reads back which.
  // The socket never calls listen() and is closed before the function returns, so a connection to
  // the address finds no server of this test behind it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // In and out: getsockname() reads the buffer size from it and writes the address size back, so
  // it must be set before the call.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return fmt::format("127.0.0.1:{}", ntohs(a.sin_port));
}

// Sets only what is passed. `channels` stays 0 and `user` and `pass` stay empty, so the relay
// count falls to the default of the type, and a test that needs credentials or another count sets
// them on the result.
StationDevice Entry(std::string id, std::string type, std::string host, std::vector<std::string> labels = {}) {
  StationDevice d;
  d.id = std::move(id);
  d.type = std::move(type);
  d.host = std::move(host);
  d.labels = std::move(labels);
  return d;
}

// Builds the answer body of a web switch: one "number,state" line per relay, numbered from 1
// though the vector counts from 0. {0, 1} gives "1,0\n2,1\n".
std::string WebswitchState(std::vector<int> on) {
  std::string body;
  for (std::size_t i = 0; i < on.size(); ++i) body += fmt::format("{},{}\n", i + 1, on[i]);
  return body;
}

// The request path under which the stubs answer a status read. It names relays 1 to 5, the fixed
// five of a web switch, and a stub has to be set up for exactly this text.
const std::string kWebswitchState = "/relaystate/get2/1$2$3$4$5$";

class RelayBoardsTest : public Station {
 protected:
  // Records the drivers made and closed through Factory(). A test that passes the factory to
  // RelayBoards talks to recording boards; one that leaves it out gets the real drivers. As a
  // fixture member it outlives the RelayBoards local to a test body, whose drivers may still
  // report a close while being destroyed.
  Boards boards_;
};

// ---- The stored list --------------------------------------------------------------

TEST_F(RelayBoardsTest, AStoredListThatIsEmptyOrUnreadableGivesNoBoards) {
  RelayBoards part(deps());
  // Each text fails or comes up empty in its own way: no text, blanks only, an empty list, JSON
  // null, an object where a list belongs, an entry whose id is a number, and text that is no JSON
  // at all.
  for (const char* text : {"", "   ", "[]", "null", "{\"id\":\"a\"}", "[{\"id\":7}]", "not json"}) {
    ASSERT_TRUE(store_->SetGlobal("station.devices", text));
    EXPECT_THAT(part.GetStationDevices(), IsEmpty()) << text;
  }
  bridge::OperationTable table;
  part.RegisterOperations(table);
  // The store still holds "not json" from the last round, so this shows that the page gets an
  // empty array, not null or an error, for an unreadable value.
  EXPECT_EQ(table.Call("GetStationDevices", nlohmann::json::array())->dump(), "[]");
}

TEST_F(RelayBoardsTest, SavingNormalisesTypesIdsAndLabels) {
  RelayBoards part(deps(), {}, boards_.Factory());
  // An unknown type becomes "webswitch", and the labels are then sized for that type: one label
  // given, five stored.
  StationDevice odd = Entry("a", "x10", "h1", {"one"});
  StationDevice usb = Entry("b", "usbrelay", "COM5", {"ant", "amp"});
  // A blank id at index 2 is replaced by "dev2-" and a number. The four channels and ten labels
  // set below both disagree with the fixed eight relays of the type, so the labels are cut from
  // ten to eight.
  StationDevice fresh = Entry("  ", "kmtronic", "h3");
  fresh.channels = 4;
  fresh.labels = std::vector<std::string>(10, "l");
  ASSERT_TRUE(part.SaveStationDevices({odd, usb, fresh}));

  auto got = part.GetStationDevices();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].type, "webswitch");
  EXPECT_THAT(got[0].labels, ElementsAre("one", "", "", "", ""));
  // `channels` is 0 here, which counts as 8 for this type, so two labels are padded with six empty
  // ones.
  EXPECT_THAT(got[1].labels, ElementsAre("ant", "amp", "", "", "", "", "", ""));
  EXPECT_THAT(got[2].id, MatchesRegex("dev2-[0-9]+"));
  EXPECT_EQ(got[2].labels.size(), 8u);  // a KMTronic has 8 relays, whatever channels says
  EXPECT_EQ(got[2].channels, 4);        // kept as given

  // Looks at the stored text itself, since reading through the part would fill absent fields with
  // their defaults and hide whether they were left out.
  auto raw = nlohmann::json::parse(stored("station.devices"));
  EXPECT_FALSE(raw[1].contains("channels"));
  EXPECT_FALSE(raw[1].contains("user"));
  EXPECT_FALSE(raw[1].contains("pass"));

  auto statuses = part.GetStationStatus();
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[2].relays.size(), 8u);
  // The driver's own count has to match the label and status counts checked above; otherwise the
  // page would show relays that the driver refuses, or miss some.
  EXPECT_EQ(part.driverFor(got[2])->Count(), 8);
}

// The serial board names its relay in one byte: relay 300 went out as 44,
// 256 as 0. A count the board cannot address is refused, and nothing stored.
TEST_F(RelayBoardsTest, ACountTheBoardCannotAddressIsRefused) {
  RelayBoards part(deps(), {}, boards_.Factory());
  struct Case {
    const char* type;
    int channels;
    const char* error;  // nullptr: taken
  };
  const Case cases[] = {
      {"usbrelay", 255, nullptr},
      {"usbrelay", 0, nullptr},
      {"usbrelay", 256, "b: a USB relay board addresses relays 1 to 255, not 256"},
      {"usbrelay", 300, "b: a USB relay board addresses relays 1 to 255, not 300"},
      {"usbrelay", 100000, "b: a USB relay board addresses relays 1 to 255, not 100000"},
      {"denkovi", 8, nullptr},
      {"denkovi", 16, "b: a Denkovi board has 4 or 8 relays, not 16"},
      {"kmtronic", 300, nullptr},  // fixed at 8 whatever channels says
  };
  // All cases run against one store in this order, so each refused save finds the list of the last
  // accepted one. 256 is tried after 0 was stored, and 16 after 8, which is what lets the last
  // check of the loop tell a stored refusal from a kept list.
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.type, c.channels));
    StationDevice d = Entry("b", c.type, "COM5");
    d.channels = c.channels;
    // The board under test comes second, behind a valid one: a refusal must drop the whole list,
    // and back() below picks the board under test.
    auto saved = part.SaveStationDevices({Entry("a", "webswitch", "h"), d});
    auto tested = part.TestStationDevice(d);
    if (c.error == nullptr) {
      EXPECT_TRUE(saved) << saved.error().text;
      continue;
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text, c.error);
    EXPECT_FALSE(tested.ok);
    // A save names the entry at fault by its id because it takes a whole list; a test takes one
    // entry and gives the same text without the "b: " prefix.
    EXPECT_EQ("b: " + tested.error, c.error);
    EXPECT_NE(part.GetStationDevices().back().channels, c.channels) << "the refused list was stored";
  }
}

TEST_F(RelayBoardsTest, WithoutAStoreNothingIsListedAndNothingSaved) {
  Deps none = deps();
  // The getter itself is set but hands out a null pointer, as when no store is open. Reads then
  // give empty lists, while a save has to fail with an error so that the edit is not lost
  // silently.
  none.settings = [] { return std::shared_ptr<settings::Store>(); };
  RelayBoards part(none);
  EXPECT_THAT(part.GetStationDevices(), IsEmpty());
  EXPECT_EQ(part.SaveStationDevices({Entry("a", "webswitch", "h")}).error().text, "db not initialized");
  EXPECT_THAT(part.GetStationStatus(), IsEmpty());
}

TEST_F(RelayBoardsTest, FTDIBoardsGetFourOrEightRelays) {
  platform::ftdi::testing::FakeLoader fake;
  relaydev::Options o;
  o.ftdi = fake.Get();
  RelayBoards part(deps(), o);
  // What is checked is the driver's count: only 4 gives a board of four, and 0, 6 and 8 all give
  // eight. Each case has its own id and so its own place in the cache.
  for (auto [channels, relays] : {std::pair{4, 4}, {6, 8}, {0, 8}, {8, 8}}) {
    StationDevice d = Entry(fmt::format("d{}", channels), "denkovi", "DAE1");
    d.channels = channels;
    EXPECT_EQ(part.driverFor(d)->Count(), relays) << channels;
  }
  // Attached only after the drivers above were made: making a driver and asking its count does not
  // need this serial number to be listed.
  fake.lib->AttachSerial("DAE1");
  EXPECT_THAT(*part.ListDenkoviDevices(), ElementsAre("DAE1"));
}

// ---- Reading and switching real boards -------------------------------------------

TEST_F(RelayBoardsTest, StatusOfEveryBoardInListOrder) {
  HttpStub web, km;
  // Relays 2 and 5 are on, so a shift by one between relay numbers and vector positions would show
  // in the list compared below.
  web.Answer(kWebswitchState, StubAnswer::Ok(WebswitchState({0, 1, 0, 0, 1})));
  km.Respond("/status.xml", [](const StubRequest& r) {
    // "u:pw" in Base64: a board answers 401 to anything else.
    if (r.Header("authorization") != "Basic dTpwdw==") return StubAnswer::Status(401, "Unauthorized");
    return StubAnswer::Ok("<response><relay1>1</relay1><relay8>1</relay8></response>");
  });
  StationDevice k = Entry("k", "kmtronic", Host(km), {"a"});
  k.user = "u";
  k.pass = "pw";
  // Kept in a variable because the same address is asked again below for the expected error; a
  // second call could give another port.
  const std::string dead = ClosedHost();
  RelayBoards part(deps());
  ASSERT_TRUE(part.SaveStationDevices(
      {Entry("w", "webswitch", Host(web), {"Beam", "Dipole"}), k, Entry("gone", "webswitch", dead, {"L1", "L2"})}));

  auto got = part.GetStationStatus();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].connected);
  EXPECT_EQ(got[0].relays[0].label, "Beam");
  EXPECT_EQ(got[0].relays[2].label, "");
  std::vector<bool> on;
  for (const auto& r : got[0].relays) on.push_back(r.on);
  EXPECT_THAT(on, ElementsAre(false, true, false, false, true));

  EXPECT_TRUE(got[1].connected) << got[1].error;
  EXPECT_EQ(got[1].relays.size(), 8u);
  EXPECT_TRUE(got[1].relays[0].on);
  EXPECT_TRUE(got[1].relays[7].on);

  // The unreachable board: listed, its relays off with their labels, the
  // driver's own error.
  auto expected = relaydev::NewWebswitch(dead)->Status(relaydev::Context::WithTimeout(kRelayTimeout));
  // The expected text comes from the driver asked directly, not from a literal, so the check holds
  // whatever wording the failed connection has.
  ASSERT_FALSE(expected);
  EXPECT_FALSE(got[2].connected);
  EXPECT_EQ(got[2].error, expected.error().text);
  // Five relays although only two labels were given and nothing was read: the count comes from the
  // type.
  ASSERT_EQ(got[2].relays.size(), 5u);
  EXPECT_EQ(got[2].relays[1].label, "L2");
  EXPECT_EQ(got[2].relays[4].number, 5);
  for (const auto& r : got[2].relays) EXPECT_FALSE(r.on);

  // Going through plain json sorts the keys by name, so the text compared next does not depend on
  // the order in which to_json writes them.
  auto page = nlohmann::json(nlohmann::ordered_json(got[2]));
  EXPECT_EQ(page["relays"][1].dump(), R"({"label":"L2","number":2,"on":false})");
  EXPECT_FALSE(nlohmann::json(nlohmann::ordered_json(got[0])).contains("error"));
}

TEST_F(RelayBoardsTest, BoardsAreReadSideBySide) {
  HttpStub a, b;
  a.Answer(kWebswitchState, StubAnswer::Stalled());
  b.Answer(kWebswitchState, StubAnswer::Stalled());
  RelayBoards part(deps());
  ASSERT_TRUE(part.SaveStationDevices({Entry("a", "webswitch", Host(a)), Entry("b", "webswitch", Host(b))}));
  std::vector<StationDeviceStatus> got;
  // GetStationStatus returns only when both reads have ended, and the stubs hold their answers
  // until released, so it needs a thread of its own while this one watches the requests arrive.
  std::thread reader([&] { got = part.GetStationStatus(); });
  // Both boards are asked before either has answered.
  EXPECT_TRUE(a.WaitForRequests(1));
  // These waits use EXPECT, not ASSERT: a failed ASSERT would return with the thread still
  // joinable, and its destructor would then end the whole program.
  EXPECT_TRUE(b.WaitForRequests(1));
  // Both stubs are released before the join; otherwise the reader would sit in its reads until
  // kRelayTimeout.
  a.Release();
  b.Release();
  reader.join();
  ASSERT_EQ(got.size(), 2u);
  // `got` is written by the reader thread and may be looked at only after the join. The order is
  // that of the list, whichever board answered first.
  EXPECT_EQ(got[0].id, "a");
  EXPECT_EQ(got[1].id, "b");
}

TEST_F(RelayBoardsTest, SwitchingARelay) {
  HttpStub web;
  web.Answer("/relaycontrol/on/3", StubAnswer::Ok("OK"));
  devlink::testing::PtyPeer pty;
  // The blanks around the path have to be trimmed by the driver, or the port could not be opened.
  StationDevice usb = Entry("u", "usbrelay", " " + pty.Path() + " ");
  usb.channels = 4;
  RelayBoards part(deps());
  ASSERT_TRUE(part.SaveStationDevices({Entry("w", "webswitch", Host(web)), usb}));

  ASSERT_TRUE(part.StationSetRelay("w", 3, true));
  // One request in all: a switch goes straight to the board without reading its relays first.
  ASSERT_EQ(web.Requests().size(), 1u);
  EXPECT_EQ(web.Requests()[0].path, "/relaycontrol/on/3");

  ASSERT_TRUE(part.StationSetRelay("u", 3, true));
  // Relay 3 is the second byte, on is the third, and the last is the sum of the three before it:
  // A0 + 03 + 01 = A4.
  EXPECT_EQ(*pty.ReadBytes(4), (std::vector<std::uint8_t>{0xA0, 0x03, 0x01, 0xA4}));
  // The serial board cannot be read: its status is what the driver set.
  auto got = part.GetStationStatus();
  ASSERT_EQ(got[1].relays.size(), 4u);
  // This works only because the switch and the status share one cached driver. A new driver for
  // the read would not know that relay 3 was set.
  EXPECT_TRUE(got[1].relays[2].on);

  // The upper bound is the four channels of this entry, not the default of eight.
  EXPECT_EQ(part.StationSetRelay("u", 5, true).error().text, "relay 5 out of range 1..4");
  EXPECT_EQ(part.StationSetRelay("x", 1, true).error().text, "station device \"x\" not found");
  // Ids are compared with case, so "W" does not find "w". The next check shows that a quote inside
  // an id is escaped in the message.
  EXPECT_EQ(part.StationSetRelay("W", 1, true).error().text, "station device \"W\" not found");
  EXPECT_EQ(part.StationSetRelay("a\"b", 1, true).error().text, R"(station device "a\"b" not found)");

  bridge::OperationTable table;
  part.RegisterOperations(table);
  EXPECT_TRUE(table.Call("StationSetRelay", nlohmann::json::array({"w", 3, true})));
  // The argument check of the operation table refuses a fraction instead of rounding it to some
  // relay, and it counts arguments from 1.
  EXPECT_EQ(table.Call("StationSetRelay", nlohmann::json::array({"w", 3.5, true})).error(),
            "StationSetRelay: invalid arguments: argument 2: 3.5 is not a whole number");
}

TEST_F(RelayBoardsTest, TestingAnEntryReportsTheRelaysRead) {
  HttpStub web;
  web.Answer(kWebswitchState, StubAnswer::Ok(WebswitchState({1, 0, 0, 0, 0})));
  RelayBoards part(deps());
  auto ok = part.TestStationDevice(Entry("t", "webswitch", Host(web)));
  EXPECT_TRUE(ok.ok);
  // Counts the states read, not the relays that are on: one is on, five were read.
  EXPECT_EQ(ok.relays, 5);
  EXPECT_EQ(nlohmann::ordered_json(ok).dump(), R"({"ok":true,"relays":5})");

  // The same id with another type, so the web switch driver cached for "t" no longer fits and is
  // replaced. A host of blanks counts as no port at all.
  auto bad = part.TestStationDevice(Entry("t", "usbrelay", "  "));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.relays, 0);
  EXPECT_EQ(bad.error, "no COM port set for the USB relay board");
}

// ---- The driver cache -------------------------------------------------------------

TEST_F(RelayBoardsTest, ATestWithOtherSettingsTakesTheCachedPlaceUntilTheNextRead) {
  RelayBoards part(deps(), {}, boards_.Factory());
  StationDevice k = Entry("k", "kmtronic", "h");
  k.pass = "good";
  ASSERT_TRUE(part.SaveStationDevices({k}));
  part.GetStationStatus();
  part.GetStationStatus();
  // Two reads, one driver: the second read found the cached one still fitting. The recorded text
  // is the action, the id and the password.
  EXPECT_THAT(boards_.Made(), ElementsAre("make k good"));

  StationDevice edited = k;
  edited.pass = "other";
  EXPECT_TRUE(part.TestStationDevice(edited).ok);
  // The stored entry still has "good" while the cache now holds the driver made with "other", so
  // this read swaps them back. That gives two swaps, each recorded as a make followed by the close
  // of the driver it replaced.
  part.GetStationStatus();
  // (the replaced driver is closed once the new one is in its place)
  EXPECT_THAT(boards_.Made(),
              ElementsAre("make k good", "make k other", "close k good", "make k good", "close k other"));
}

// Saving the list must not reset boards it did not change: a new FT245
// driver used to switch all its relays off.
TEST_F(RelayBoardsTest, SavingClosesOnlyTheDriversWhoseEntryChangedOrWent) {
  RelayBoards part(deps(), {}, boards_.Factory());
  std::vector<StationDevice> list = {Entry("a", "denkovi", "A1"), Entry("b", "webswitch", "h"),
                                     Entry("c", "webswitch", "h2")};
  ASSERT_TRUE(part.SaveStationDevices(list));
  part.GetStationStatus();
  ASSERT_EQ(boards_.Made().size(), 3u);

  // Board "a" changes only in its labels and name, "b" gets another host and "c" leaves the list.
  // Only the last two may lose their drivers.
  list[0].labels = {"Preamp"};  // not in the key
  list[0].name = "USB board";
  list[1].host = "h9";
  list.pop_back();
  ASSERT_TRUE(part.SaveStationDevices(list));
  std::vector<std::string> closed;
  for (const auto& m : boards_.Made()) {
    if (m.starts_with("close")) closed.push_back(m);
  }
  // The trailing blank is where the password would stand; these entries have none. Unordered, as
  // the order of closing within one save is not part of the rule.
  EXPECT_THAT(closed, ::testing::UnorderedElementsAre("close b ", "close c "));

  part.closeRelayDrivers();
  // Only the driver of "a" was left in the cache: a save closes drivers but makes no new ones
  // until a board is next used.
  EXPECT_EQ(boards_.Made().back().substr(0, 5), "close");
  part.GetStationStatus();
  EXPECT_EQ(boards_.Made().size(), 3u + 2u + 1u + 2u);  // two closed on save, one at close, two made again
}

TEST_F(RelayBoardsTest, AnFTDIBoardKeepsItsRelaysThroughASaveAndARestart) {
  platform::ftdi::testing::FakeLoader fake;
  relaydev::Options o;
  o.ftdi = fake.Get();
  StationDevice d = Entry("d", "denkovi", "DAE1");
  {
    RelayBoards part(deps(), o);
    ASSERT_TRUE(part.SaveStationDevices({d}));
    ASSERT_TRUE(part.StationSetRelay("d", 2, true));
    // Relay 2 is the second bit, 0x02. Relay 3 is switched later, and the writes that follow must
    // still carry that bit.
    ASSERT_EQ(fake.lib->Written(), (std::vector<std::uint8_t>{0x00, 0x02}));
    d.name = "Filters";
    ASSERT_TRUE(part.SaveStationDevices({d}));
    ASSERT_TRUE(part.StationSetRelay("d", 3, true));
  }
  // Made over the same store and the same library, so it knows the board from the saved list and
  // can learn the relay states only from the board.
  RelayBoards restarted(deps(), o);
  auto got = restarted.GetStationStatus();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].relays[1].on);
  EXPECT_TRUE(got[0].relays[2].on);
  const auto written = fake.lib->Written();
  // Starts at 1 because write 0 is the 0x00 sent before relay 2 was switched on. Every later byte
  // is checked, so even a brief drop during the save or the restart would fail.
  for (std::size_t i = 1; i < written.size(); ++i) EXPECT_TRUE(written[i] & 0x02) << "relay 2 dropped at write " << i;
}

// ---- Passwords --------------------------------------------------------------------

class RelayPasswords : public RelayBoardsTest {
 protected:
  void SetUp() override {
    RelayBoardsTest::SetUp();
    std::array<unsigned char, 32> key{};
    key.fill(7);
    // Kept for the whole test so that it can lock the store and later unlock it with the same key;
    // what was sealed before opens again only under that key.
    cipher_ = *secret::New(key);
  }
  // The at-rest protection of start-up, over a toy sealer; `passphrase`
  // tells whether the profile has a passphrase (and the store is locked).
  void atRest(bool passphrase) {
    // Sealing reverses the text behind a nine-character prefix, and opening cuts those nine
    // characters off and reverses the rest: "abc" becomes "local:v1:cba".
    secret::Sealer s{
        .seal = [](std::string_view clear) -> Result<std::string> { return "local:v1:" + std::string(clear.rbegin(), clear.rend()); },
        .open = [](std::string_view stored) -> Result<std::string> {
          std::string_view body = stored.substr(9);
          return std::string(body.rbegin(), body.rend());
        }};
    // Captured by value because the protection keeps the lambda after this function has returned.
    store_->SetAtRest(std::make_shared<secret::AtRest>(s, [passphrase] { return passphrase; }));
  }
  // Reads the password as stored, without opening it. An entry without the field gives "", so an
  // empty result means that none is stored.
  std::string storedPass(std::size_t i = 0) {
    return nlohmann::json::parse(stored("station.devices"))[i].value("pass", "");
  }

  std::shared_ptr<const secret::Cipher> cipher_;
};

TEST_F(RelayPasswords, SealedUnderThePassphraseWhileUnlockedAndSentToTheBoard) {
  HttpStub km;
  km.Respond("/status.xml", [](const StubRequest& r) {
    if (r.Header("authorization") != "Basic dTpzM2NyZXQ=") return StubAnswer::Status(401, "Unauthorized");
    return StubAnswer::Ok("<response><relay2>1</relay2></response>");
  });
  // Has to come before the save: the state of the store at that moment decides how the password is
  // sealed.
  store_->Unlock(cipher_);
  RelayBoards part(deps());
  StationDevice k = Entry("k", "kmtronic", Host(km));
  k.user = "u";
  k.pass = "s3cret";
  ASSERT_TRUE(part.SaveStationDevices({k}));
  EXPECT_THAT(storedPass(), StartsWith("enc:v1:"));
  EXPECT_THAT(stored("station.devices"), ::testing::Not(HasSubstr("s3cret")));
  EXPECT_EQ(part.GetStationDevices()[0].pass, "s3cret");
  auto got = part.GetStationStatus();
  // The stub answers 401 to any other login, so a connected board shows that the password was
  // opened before it was sent.
  EXPECT_TRUE(got[0].connected) << got[0].error;
  EXPECT_TRUE(got[0].relays[1].on);

  // An empty field keeps the password; only the clear flag removes it.
  k.pass.clear();
  ASSERT_TRUE(part.SaveStationDevices({k}));
  EXPECT_THAT(storedPass(), StartsWith("enc:v1:"));
  // The vector type is spelled out to pick the overload that takes edits; a plain StationDevice
  // has no way to ask for the removal.
  ASSERT_TRUE(part.SaveStationDevices(std::vector<StationDeviceEdit>{{k, true}}));
  EXPECT_EQ(storedPass(), "");
}

// The page is told only whether a board has a password; what it sends back
// unchanged (an empty field) keeps the password for the save and the test.
TEST_F(RelayPasswords, ThePageSeesWhetherAPasswordIsStoredNeverThePassword) {
  HttpStub km;
  km.Respond("/status.xml", [](const StubRequest& r) {
    if (r.Header("authorization") != "Basic dTpzM2NyZXQ=") return StubAnswer::Status(401, "Unauthorized");
    return StubAnswer::Ok("<response><relay1>1</relay1></response>");
  });
  store_->Unlock(cipher_);
  RelayBoards part(deps());
  bridge::OperationTable table;
  part.RegisterOperations(table);
  // Reports a failed operation by name and hands back null, so the checks that follow still run.
  auto call = [&](std::string_view op, nlohmann::json args = nlohmann::json::array()) {
    auto r = table.Call(op, args);
    EXPECT_TRUE(r) << op << ": " << (r ? "" : r.error());
    return r ? *r : nlohmann::json();
  };
  StationDevice k = Entry("k", "kmtronic", Host(km));
  k.user = "u";
  k.pass = "s3cret";
  ASSERT_TRUE(part.SaveStationDevices({k, Entry("w", "webswitch", "h")}));

  // The states build on each other: the second locks the store that the first round saved to, and
  // it stays locked until the unlock after the loop.
  const struct {
    const char* state;
    std::function<void()> enter;
  } states[] = {
      {"unlocked", [] {}},
      {"locked", [&] { store_->Lock(); atRest(true); }},
  };
  for (const auto& st : states) {
    st.enter();
    nlohmann::json shown = call("GetStationDevices");
    EXPECT_THAT(shown.dump(), ::testing::Not(HasSubstr("s3cret"))) << st.state;
    EXPECT_THAT(shown.dump(), ::testing::Not(HasSubstr("enc:v1:"))) << st.state;
    EXPECT_EQ(shown[0]["pass_set"], true) << st.state;
    EXPECT_EQ(shown[1]["pass_set"], false) << st.state;
    // The new name makes each save visible: "Amps locked" found after the loop proves that the
    // save made while locked was really stored.
    shown[0]["name"] = std::string("Amps ") + st.state;
    // Sends back just what the page was given, which holds no password, so both saves must carry
    // the stored one over by the id of the board.
    call("SaveStationDevices", nlohmann::json::array({shown}));
  }
  store_->Unlock(cipher_);
  EXPECT_EQ(part.GetStationDevices()[0].pass, "s3cret");
  EXPECT_EQ(part.GetStationDevices()[0].name, "Amps locked");

  // The test of an edited board whose field was left empty logs in with the
  // stored password; one cleared in the form tests without any.
  nlohmann::json edited = call("GetStationDevices")[0];
  EXPECT_EQ(call("TestStationDevice", nlohmann::json::array({edited}))["ok"], true);
  // Without this flag the empty field stands for the stored password. With it the test logs in
  // without one and the stub answers 401.
  edited["pass_clear"] = true;
  EXPECT_EQ(call("TestStationDevice", nlohmann::json::array({edited}))["ok"], false);
}

TEST_F(RelayPasswords, LockedStoreKeepsTheSealedPasswordAndRefusesANewOne) {
  store_->Unlock(cipher_);
  RelayBoards part(deps(), {}, boards_.Factory());
  StationDevice a = Entry("a", "kmtronic", "h");
  a.pass = "first";
  StationDevice b = Entry("b", "kmtronic", "h2");
  b.pass = "second";
  ASSERT_TRUE(part.SaveStationDevices({a, b}));
  // The sealed text itself is kept for comparison: a locked store cannot open and seal it again,
  // so a save has to carry it over unchanged.
  const std::string sealedA = storedPass(0);

  store_->Lock();
  atRest(true);
  auto shown = part.GetStationDevices();
  EXPECT_EQ(shown[0].pass, "");  // the board then answers as to a wrong password
  EXPECT_EQ(shown[0].host, "h");
  shown[0].name = "Renamed";
  ASSERT_TRUE(part.SaveStationDevices(shown));
  EXPECT_EQ(storedPass(0), sealedA);
  EXPECT_THAT(storedPass(1), StartsWith("enc:v1:"));

  const std::string before = stored("station.devices");
  // The other board is left as it was, yet the whole save is refused and the stored text must stay
  // the same to the last character.
  shown[1].pass = "third";
  EXPECT_EQ(part.SaveStationDevices(shown).error().text, "unlock saved passwords first");
  EXPECT_EQ(stored("station.devices"), before);

  store_->Unlock(cipher_);
  auto back = part.GetStationDevices();
  EXPECT_EQ(back[0].name, "Renamed");
  EXPECT_EQ(back[0].pass, "first");
  EXPECT_EQ(back[1].pass, "second");
}

// A board whose password is sealed under a passphrase not given yet is not
// asked without it: reads and switches wait (said once in the log and in
// the board's status) and the board is not contacted; after the unlock it
// is asked with its password.
TEST_F(RelayPasswords, ABoardWaitsForTheUnlockInsteadOfAskingWithoutItsPassword) {
  HttpStub km;
  km.Respond("/status.xml", [](const StubRequest& r) {
    if (r.Header("authorization") != "Basic dTpzM2NyZXQ=") return StubAnswer::Status(401, "Unauthorized");
    return StubAnswer::Ok("<response><relay1>1</relay1></response>");
  });
  store_->Unlock(cipher_);
  RelayBoards part(deps());
  StationDevice k = Entry("k", "kmtronic", Host(km));
  k.user = "u";
  k.pass = "s3cret";
  ASSERT_TRUE(part.SaveStationDevices({k}));

  store_->Lock();
  atRest(true);
  const std::string waiting = "waiting for the saved passwords to be unlocked";
  // Two reads, a switch and a test are all turned away during the same wait, which makes four
  // refusals and, as counted below, a single log line.
  for (int i = 0; i < 2; ++i) {
    auto got = part.GetStationStatus();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].connected);
    EXPECT_EQ(got[0].error, waiting);
  }
  EXPECT_EQ(part.StationSetRelay("k", 1, true).error().text, waiting);
  // The entry is given without a password, which stands for the stored one of "k". As that cannot
  // be opened yet, the test has to wait too instead of logging in without it.
  EXPECT_EQ(part.TestStationDevice(StationDeviceEdit{Entry("k", "kmtronic", Host(km))}).error, waiting);
  EXPECT_TRUE(km.Requests().empty());
  EXPECT_EQ(log_.CountContaining(waiting), 1);

  store_->Unlock(cipher_);
  auto got = part.GetStationStatus();
  EXPECT_TRUE(got[0].connected) << got[0].error;
  // Exactly one request over the whole test: nothing was sent during the wait, and the first
  // contact already carries the password.
  ASSERT_EQ(km.Requests().size(), 1u);
  EXPECT_EQ(km.Requests()[0].Header("authorization"), "Basic dTpzM2NyZXQ=");
}

TEST_F(RelayPasswords, AtRestProtectionWithoutAPassphrase) {
  // The store is never unlocked here. With no passphrase set, that does not stop a new password
  // from being saved; it is sealed by the at-rest protection instead.
  atRest(false);
  RelayBoards part(deps());
  StationDevice k = Entry("k", "kmtronic", "h");
  k.pass = "abc";
  ASSERT_TRUE(part.SaveStationDevices({k}));
  EXPECT_EQ(storedPass(), "local:v1:cba");
  EXPECT_EQ(part.GetStationDevices()[0].pass, "abc");

  // A password stored in the clear by an earlier version is used as it is.
  ASSERT_TRUE(store_->SetGlobal("station.devices", R"([{"id":"k","type":"kmtronic","host":"h","pass":"plain"}])"));
  EXPECT_EQ(part.GetStationDevices()[0].pass, "plain");
}

}  // namespace
}  // namespace karvex::station
