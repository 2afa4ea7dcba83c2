// The UDP links inside the application: started by start-up from the
// table, the page's operations on them, the datagram of a contact logged
// here, and the stop at shutdown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "interchange/adif/writer.h"
#include "app/apptest.h"
#include "interchange/udp/loopback_test_util.h"
#include "interchange/udp/manager.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using karvex::testing::TempDir;
using udp::testing::Socket;

// Construction registers the operations but does not start the App, so a test can put rows in the
// settings database before calling start().
struct Running : apptest::PageOps {
  TempDir tmp;
  fs::path data = tmp / "data";
  apptest::QuietWindow window;
  std::unique_ptr<App> app;
  std::string out;

  Running() {
    fs::create_directories(data);
    apptest::LogPath();
    app = std::make_unique<App>(data.string());
    app->RegisterOperations(table);
  }
  // Shutdown runs while the window and the data folder still exist. A test that has already reset
  // app skips it.
  ~Running() {
    if (app) app->Shutdown();
  }
  // A failed ASSERT leaves only this function; the calling test carries on.
  void start() {
    out = apptest::StartQuietly(*app, window);
    ASSERT_EQ(app->startupErr, "");
  }
};

TEST(UDPLinks, AContactLoggedHereReachesTheDbUpdatedLinksAsItsRecord) {
  Running r;
  r.start();
  Socket receiver;
  // The receiver is opened first so that its port can go into the link. Saving is enough to put
  // the link to work, as no reload follows.
  Json saved = r.call("SaveUDPIntegration", Json::array({Json{{"direction", "outbound"},
                                                               {"name", "Logger"},
                                                               {"port", receiver.Port()},
                                                               {"service_type", "db_updated"},
                                                               {"enabled", true}}}));
  EXPECT_GT(saved.value("id", 0), 0);
  auto listed = r.table.Answer("ListUDPIntegrations", Json::array());
  ASSERT_TRUE(listed);
  // The raw text is compared, which also pins the order of the fields.
  EXPECT_THAT(std::move(*listed).Text(),
              ::testing::StartsWith("[{\"id\":1,\"direction\":\"outbound\",\"name\":\"Logger\",\"port\":"));

  Json id = r.call("AddQSO", Json::array({Json{{"callsign", "Q1ABC"},
                                                {"qso_date", "2024-05-01T10:00:00Z"},
                                                {"band", "20m"},
                                                {"mode", "FT8"}}}));
  ASSERT_TRUE(id.is_number());
  // Lets the queued background work finish before the contact is read back.
  r.app->tasks.Drain();
  auto stored = r.app->logbook->GetQSO(id.get<std::int64_t>());
  ASSERT_TRUE(stored) << stored.error().text;
  // The expected datagram is built from the stored contact, not from the four fields sent, so
  // whatever was filled in on saving must be in it too.
  EXPECT_EQ(receiver.Receive(), adif::SingleRecordADIF(*stored));
}

TEST(UDPLinks, StartupPrintsTheLinksThatCannotStartAndShutdownStopsTheOthers) {
  Running r;
  const int port = udp::testing::FreePort();
  // Two inbound links are stored before start-up: one with "abc" as its multicast group, which
  // cannot start, and a plain one on a free port.
  apptest::PrepareSettings(
      r.data, fmt::format("INSERT INTO integrations_udp (direction, name, port, service_type, multicast, "
                          "multicast_group) VALUES ('inbound', 'Bad', 2237, 'wsjt', 1, 'abc'), "
                          "('inbound', 'Calls', {}, 'remote_call', 0, '');",
                          port));
  r.start();
  EXPECT_THAT(r.out, ::testing::HasSubstr("Karvex: udp: Bad: bad multicast group \"abc\"\n"));
  // The bad link does not hold back the other, so one of the two runs.
  EXPECT_EQ(r.app->udpLinks->manager()->Running(), 1u);
  EXPECT_THAT(r.call("ReloadUDPIntegrations"), ::testing::ElementsAre("Bad: bad multicast group \"abc\""));

  r.app->Shutdown();
  r.app.reset();
  // Binding the working link's port again shows that shutdown released it.
  Socket exclusive("127.0.0.1", port);
  EXPECT_TRUE(exclusive.Bound());
}

}  // namespace
}  // namespace karvex::app
