#include "station/service/rotator.h"

#include <future>

#include <gtest/gtest.h>

#include "core/db/db.h"
#include "station/link/test_peer.h"
#include "station/rotator/pst/fake_pst.h"
#include "testsupport/testsupport.h"

namespace karvex::station {
namespace {

using namespace std::chrono_literals;
using devlink::testing::LoopbackPeer;
using devlink::testing::PtyPeer;
using Json = nlohmann::json;

// Member order matters: the database opens inside tmp and the store needs the handle, and
// destruction runs the other way round, so the directory goes last. The settings function captures
// this, so a Station must stay where it was built.
struct Station {
  karvex::testing::TempDir tmp;
  std::shared_ptr<db::DB> handle = db::Open((tmp / "settings.db").string()).value();
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(handle);
  bool noStore = false;
  std::unique_ptr<Rotator> part;
  bridge::OperationTable table;

  Station() {
    // Profile 1 is the reason stored() looks for keys starting with "p1.".
    store->SetProfile(1);
    Rotator::Options o;
    // The fake program answers only after the test thread has read the question, so the wait is
    // long enough for a slow machine.
    o.pst.reply = 20s;
    // noStore is looked at on every call, so a test can take the store away halfway through.
    part = std::make_unique<Rotator>(Deps{.settings = [this] { return noStore ? nullptr : store; }}, o);
    part->RegisterOperations(table);
  }
  void put(const std::string& key, const std::string& value) { ASSERT_TRUE(store->Set(key, value)) << key; }
  // Reads the row straight from the database, so it shows what was saved before GetRotatorSettings
  // replaces bad values.
  std::string stored(const std::string& key) {
    auto row = handle->QueryRow("SELECT value FROM settings WHERE key = ?", {"p1." + key});
    return row ? row->Text(0) : "<none>";
  }
  // Goes through the operation table, so the registration and the argument conversion are
  // exercised along with the method.
  std::string error(std::string_view name, Json args = Json::array()) {
    auto r = table.Call(name, args);
    return r ? "<no error>" : r.error();
  }
  // use stores settings for a rotator of `type` and turns control on.
  void use(const std::string& type, const std::string& host, int port) {
    // Fields not set here keep their defaults, so the transport is "tcp".
    RotatorSettings s;
    s.Enabled = true;
    s.Type = type;
    s.Host = host;
    s.Port = port;
    ASSERT_TRUE(part->SaveRotatorSettings(s));
  }
};

TEST(RotatorSettingsKeys, ReadAndSavedForms) {
  Station st;
  auto read = [&] { return st.part->GetRotatorSettings().value(); };
  EXPECT_EQ(read(), RotatorSettings{});  // nothing stored: the defaults
  st.put("rotator.type", "PST");
  EXPECT_EQ(read().Type, "pst");
  st.put("rotator.type", "rotgenius");
  st.put("rotator.port", "0");
  st.put("rotator.baud", "0");
  st.put("rotator.num", "7");
  // The capital S is the point: only the exact "serial" selects the serial port.
  st.put("rotator.transport", "Serial");
  EXPECT_EQ(read().Port, 9006);
  EXPECT_EQ(read().Baud, 9600);
  EXPECT_EQ(read().RotatorNum, 1);
  EXPECT_EQ(read().Transport, "tcp");

  struct Case {
    RotatorSettings in;
    // Holds just the keys a case is about; the others are not compared. In the third case the port
    // stays 12000 for a Rotator Genius, because the struct's default is a valid port and is not
    // swapped for 9006.
    std::map<std::string, std::string> want;
  } cases[] = {
      {{.Type = "foo", .Port = 0}, {{"rotator.type", "pst"}, {"rotator.port", "12000"}}},
      {{.Type = "arco", .Port = 70000}, {{"rotator.type", "arco"}, {"rotator.port", "4001"}}},
      {{.Type = "rotgenius", .RotatorNum = 3}, {{"rotator.num", "1"}, {"rotator.port", "12000"}}},
      {{.RotatorNum = 2, .Transport = "usb"}, {{"rotator.num", "2"}, {"rotator.transport", "tcp"}}},
      {{.Enabled = true, .Host = "", .HasElevation = true, .Transport = "serial", .ComPort = " /dev/ttyUSB0 ", .Baud = -5},
       {{"rotator.enabled", "1"},
        {"rotator.host", "127.0.0.1"},
        {"rotator.has_elevation", "1"},
        {"rotator.transport", "serial"},
        {"rotator.com_port", "/dev/ttyUSB0"},
        {"rotator.baud", "-5"}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(st.part->SaveRotatorSettings(c.in));
    for (const auto& [key, value] : c.want) EXPECT_EQ(st.stored(key), value) << key << " for " << c.in.Type;
  }
  EXPECT_EQ(read().Baud, 9600);  // -5 as stored reads as the default

  st.noStore = true;
  EXPECT_EQ(st.error("GetRotatorSettings"), "db not initialized");
  // The arguments are valid, so the error can only come from the missing store.
  EXPECT_EQ(st.error("RotatorGoTo", Json::array({10, -1})), "db not initialized");
  // The heading has no error form, so a missing store shows as disabled. The keys come out in
  // alphabetical order, not in the order to_json lists them.
  EXPECT_EQ((*st.table.Call("GetRotatorHeading", Json::array())).dump(),
            R"({"azimuth":0,"enabled":false,"ok":false,"raw":""})");
}

TEST(RotatorOperations, DisabledRefusesWhateverTheType) {
  Station st;
  for (const char* type : {"pst", "rotgenius", "arco"}) {
    // Enabled is false by default, so saving just the type leaves control off.
    RotatorSettings s;
    s.Type = type;
    ASSERT_TRUE(st.part->SaveRotatorSettings(s));
    // No device is listening, and the wording shows the order of checks: for "rotgenius" and
    // "arco" a park that looked at the type first would give the other message.
    for (const char* op : {"RotatorStop", "RotatorPark"}) EXPECT_EQ(st.error(op), "rotator disabled in settings") << type;
    EXPECT_EQ(st.error("RotatorGoTo", Json::array({90, -1})), "rotator disabled in settings") << type;
    EXPECT_FALSE(st.part->GetRotatorHeading().Enabled);
  }
  // A blank COM port is refused before any port is opened.
  RotatorSettings arco{.Type = "arco", .Transport = "serial", .ComPort = "   "};
  EXPECT_EQ(st.part->TestRotator(arco).error().text, "select the ARCO's COM port first");
}

TEST(RotatorOperations, ArcoOnASerialLine) {
  Station st;
  PtyPeer arco;
  RotatorSettings s{.Enabled = true, .Type = "arco", .Transport = "serial", .ComPort = arco.Path()};
  ASSERT_TRUE(st.part->SaveRotatorSettings(s));

  // The call blocks until the controller answers, so it needs its own thread; the test thread
  // reads "C" and replies.
  auto heading = std::async(std::launch::async, [&] { return st.part->GetRotatorHeading(); });
  ASSERT_EQ(arco.ReadUntil('\r'), "C\r");
  arco.Write("+0123\r");
  EXPECT_EQ(heading.get(), (RotatorHeading{.Enabled = true, .OK = true, .Azimuth = 123, .Raw = "+0123"}));

  // Within the 450° limit but over one turn: 370 - 360 = 10, sent as "M010". The call returns
  // without any reply from the controller.
  ASSERT_TRUE(st.part->RotatorGoTo(370, -1));
  EXPECT_EQ(arco.ReadUntil('\r'), "M010\r");
  // Past what a rotator turns: refused, and nothing sent (the next line the
  // controller reads is the stop).
  for (int azimuth : {451, -10, 1000000000}) {
    EXPECT_EQ(st.part->RotatorGoTo(azimuth, -1).error().text,
              fmt::format("azimuth {} is outside the rotator's range (0 to 450°)", azimuth));
  }
  ASSERT_TRUE(st.part->RotatorStop());
  EXPECT_EQ(arco.ReadUntil('\r'), "S\r");
  EXPECT_EQ(st.part->RotatorPark().error().text, "park is a PstRotator feature; not available over the ARCO GS-232 link");

  // The test reads the heading with the values on screen, not the saved ones.
  RotatorSettings unsaved = s;
  // Turned off only in the copy, which shows that the test does not need an enabled rotator.
  unsaved.Enabled = false;
  auto tested = std::async(std::launch::async, [&] { return st.part->TestRotator(unsaved); });
  ASSERT_EQ(arco.ReadUntil('\r'), "C\r");
  // The controller's other reply form; it has to be accepted as a heading just like "+0123".
  arco.Write("AZ=045\r");
  EXPECT_TRUE(tested.get());
}

TEST(RotatorOperations, PstRotatorDatagrams) {
  Station st;
  pst::testing::FakePst program;
  st.use("pst", "127.0.0.1", program.Port());
  // Reads back what use() saved, so the port of the fake program survives the second save.
  RotatorSettings withElevation = st.part->GetRotatorSettings().value();
  withElevation.HasElevation = true;
  ASSERT_TRUE(st.part->SaveRotatorSettings(withElevation));

  // Elevation support is on for all cases, yet -1 leaves the ELEVATION element out and 45 puts it
  // in. The last case has type "ARCO" in capitals, which goes to PstRotator, and its test sends
  // azimuth 0 without elevation.
  const struct {
    std::function<Status()> op;
    const char* sent;
  } cases[] = {
      {[&] { return st.part->RotatorGoTo(200, -1); }, "<PST><AZIMUTH>200</AZIMUTH></PST>"},
      {[&] { return st.part->RotatorGoTo(200, 45); }, "<PST><AZIMUTH>200</AZIMUTH><ELEVATION>45</ELEVATION></PST>"},
      {[&] { return st.part->RotatorStop(); }, "<PST><STOP>1</STOP></PST>"},
      {[&] { return st.part->RotatorPark(); }, "<PST><PARK>1</PARK></PST>"},
      {[&] { return st.part->TestRotator(RotatorSettings{.Type = "ARCO", .Port = program.Port()}); },
       "<PST><AZIMUTH>0</AZIMUTH></PST>"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.op());
    EXPECT_EQ(program.Receive(), c.sent);
  }

  auto heading = std::async(std::launch::async, [&] { return st.part->GetRotatorHeading(); });
  ASSERT_EQ(program.Receive(), "<PST>AZ?</PST>");
  program.Reply("AZ:271");
  EXPECT_EQ(heading.get(), (RotatorHeading{.Enabled = true, .OK = true, .Azimuth = 271, .Raw = "AZ:271"}));
  heading = std::async(std::launch::async, [&] { return st.part->GetRotatorHeading(); });
  ASSERT_EQ(program.Receive(), "<PST>AZ?</PST>");
  // An answer without a number leaves OK false and Azimuth 0, but the text is still kept in Raw.
  program.Reply("AZ:none");
  EXPECT_EQ(heading.get(), (RotatorHeading{.Enabled = true, .Raw = "AZ:none"}));
}

// A Rotator Genius frame with rotator 1's azimuth at offsets 4 to 6.
std::string Frame(const std::string& az) {
  // The frame is exactly kStatusBytes long. Every replace swaps in as many characters as it takes
  // out, so az must have three, or the later offsets shift.
  std::string f = "|h" + std::string(rotgenius::kStatusBytes - 2, '.');
  f.replace(4, 3, az);
  f.replace(14, 1, "0");
  f.replace(19, 3, "000");
  return f;
}

TEST(RotatorOperations, RotatorGeniusReplies) {
  Station st;
  LoopbackPeer rg;
  st.use("rotgenius", "127.0.0.1", rg.Port());
  // Serves one call on one connection, as each operation opens its own link. commandBytes is the
  // length of the request, 2 for heading and stop and 6 for a go-to. done.get() comes last so that
  // h or s is written before the test thread reads it.
  auto answer = [&](std::function<void()> call, std::size_t commandBytes, const std::string& reply) {
    auto done = std::async(std::launch::async, std::move(call));
    ASSERT_TRUE(rg.Accept());
    ASSERT_TRUE(rg.ReadBytes(commandBytes));
    rg.Write(reply);
    rg.CloseConn();
    done.get();
  };
  RotatorHeading h;
  // An azimuth of 999 marks a sensor that is not connected, so it must not appear as a heading.
  answer([&] { h = st.part->GetRotatorHeading(); }, 2, Frame("999"));
  EXPECT_EQ(h, (RotatorHeading{.Enabled = true, .Raw = "sensor not connected (999)"}));
  answer([&] { h = st.part->GetRotatorHeading(); }, 2, Frame("123"));
  EXPECT_EQ(h, (RotatorHeading{.Enabled = true, .OK = true, .Azimuth = 123, .Raw = "123"}));
  // Four bytes and then a closed connection: the client reports the short reply instead of reading
  // an azimuth from it.
  answer([&] { h = st.part->GetRotatorHeading(); }, 2, "|h12");
  EXPECT_FALSE(h.OK);
  EXPECT_EQ(h.Raw, "rotgenius: short |h reply (4 bytes)");

  Status s;
  // "K" is the controller's acceptance; the "F" sent to the stop below is its refusal.
  answer([&] { s = st.part->RotatorGoTo(90, -1); }, 6, "K");
  EXPECT_TRUE(s);
  answer([&] { s = st.part->RotatorStop(); }, 2, "F");
  EXPECT_EQ(s.error().text, "rotgenius: Stop rejected by the controller");
  // Called without answer() because the refusal comes before any connection is made.
  EXPECT_EQ(st.part->RotatorPark().error().text, "park is a PstRotator feature; not available on the Rotator Genius");
  // The port comes from the settings passed in, and the 6 bytes show that the test is a go-to
  // command.
  answer([&] { s = st.part->TestRotator(RotatorSettings{.Type = "rotgenius", .Port = rg.Port(), .RotatorNum = 2}); }, 6,
         "K");
  EXPECT_TRUE(s);
}

}  // namespace
}  // namespace karvex::station
