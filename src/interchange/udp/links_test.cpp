// The links running over real loopback sockets: listeners started and
// stopped from the table, datagrams of every inbound service, the event
// queue, and what the outbound links send to receivers made by the test.
#include <arpa/inet.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db/migrate.h"
#include "interchange/udp/loopback_test_util.h"
#include "interchange/udp/manager.h"
#include "interchange/udp/service.h"
#include "interchange/udp/wsjt_testwire.h"

namespace karvex::udp {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing::Eventually;
using testing::FreePort;
using testing::LogCapture;
using testing::Socket;

// Links: a settings database with the service opened over it.
struct Links {
  std::shared_ptr<db::DB> db;
  std::shared_ptr<settings::Store> settings;
  Service service;
  std::string opCall = "F4TST";

  Links() {
    auto opened = db::OpenSQLiteTemp();
    EXPECT_TRUE(opened) << opened.error().text;
    db = *opened;
    EXPECT_TRUE(db::Migrate(*db, {}));
    settings = std::make_shared<settings::Store>(db);
    service.Open({db, settings, [this] { return opCall; }});
  }
  ~Links() { service.StopAll(); }

  Manager& manager() { return *service.manager(); }
  EventQueue& events() { return manager().Events(); }

  // add saves a row through the page's operation (which reloads).
  Config add(std::string direction, std::string name, int port, std::string service, bool enabled = true) {
    Config c;
    c.Direction = std::move(direction);
    c.Name = std::move(name);
    c.Port = port;
    c.ServiceType = std::move(service);
    c.Enabled = enabled;
    auto saved = this->service.SaveUDPIntegration(c);
    EXPECT_TRUE(saved) << saved.error().text;
    return saved ? *saved : c;
  }
  Config inbound(std::string name, int port, std::string service, bool enabled = true) {
    return add("inbound", std::move(name), port, std::move(service), enabled);
  }

  std::optional<Event> next() { return events().PopFor(std::chrono::seconds(5)); }
};

// ---- Listeners. ----------------------------------------------------------------------

TEST(Senders, AMulticastLinkTakesThisComputerAndItsAllowedSenders) {
  const auto ip = [](const char* text) {
    in_addr a{};
    ::inet_pton(AF_INET, text, &a);
    return a.s_addr;
  };
  const std::vector<in_addr_t> own = {ip("127.0.0.1"), ip("10.9.0.1"), ip("192.168.1.20")};
  const std::vector<in_addr_t> allowed = {ip("10.9.0.77")};
  struct Case {
    const char* from;
    bool taken;
  };
  for (Case c : {Case{"127.0.0.1", true}, Case{"127.3.4.5", true}, Case{"10.9.0.1", true}, Case{"192.168.1.20", true},
                 Case{"10.9.0.77", true}, Case{"10.9.0.2", false}, Case{"192.168.1.21", false}, Case{"0.0.0.0", false}}) {
    EXPECT_EQ(SenderIsThisComputerOrAllowed(ip(c.from), own, allowed), c.taken) << c.from;
  }
  EXPECT_FALSE(SenderIsThisComputerOrAllowed(ip("10.9.0.1"), {}, allowed)) << "an address not among this computer's";
  // The list read from the system holds the loopback interface's address.
  const auto read = OwnAddresses();
  EXPECT_NE(std::ranges::find(read, ip("127.0.0.1")), read.end());
}

TEST(Listeners, ADatagramIsLoggedAndReported) {
  LogCapture log;
  Links l;
  const int port = FreePort();
  Config c = l.inbound("Caller", port, "remote_call");
  Socket peer;
  ASSERT_TRUE(peer.SendTo("127.0.0.1", port, "<FREQ>14.074<MODE>FT8 q1abc"));
  auto ev = l.next();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->ConfigID, c.ID);
  EXPECT_EQ(ev->Service, "remote_call");
  EXPECT_EQ(ev->Source, fmt::format("127.0.0.1:{}", peer.Port()));
  EXPECT_EQ(ev->DXCall, "Q1ABC");
  EXPECT_EQ(ev->TuneFreqHz, 14'074'000);
  EXPECT_EQ(ev->TuneMode, "FT8");
  EXPECT_TRUE(log.Has(fmt::format("udp: [Caller] rx 27 bytes from 127.0.0.1:{}", peer.Port())));
  EXPECT_TRUE(log.Has(fmt::format("udp: [Caller] listening on unicast 127.0.0.1:{} (service=remote_call)", port)));
}

TEST(Listeners, EnabledFlagStartsAndStopsTheLinkAtOnce) {
  Links l;
  const int port = FreePort();
  Config c = l.inbound("WSJT", port, "remote_call", false);
  EXPECT_EQ(l.manager().Running(), 0u);
  Socket peer;
  peer.SendTo("127.0.0.1", port, "Q1ABC");
  EXPECT_FALSE(l.events().PopFor(std::chrono::milliseconds(300)));

  c.Enabled = true;
  ASSERT_TRUE(l.service.SaveUDPIntegration(c));
  EXPECT_EQ(l.manager().Running(), 1u);
  peer.SendTo("127.0.0.1", port, "Q1ABC");
  ASSERT_TRUE(l.next());

  c.Enabled = false;
  ASSERT_TRUE(l.service.SaveUDPIntegration(c));
  EXPECT_EQ(l.manager().Running(), 0u);
  // The port is free again: nothing of the link holds it.
  Socket exclusive("127.0.0.1", port);
  EXPECT_TRUE(exclusive.Bound());
}

TEST(Listeners, TwoRowsOnOnePortBothStart) {
  Links l;
  const int port = FreePort();
  l.inbound("One", port, "adif");
  l.inbound("Two", port, "n1mm");
  EXPECT_EQ(l.manager().Running(), 2u);
}

TEST(Listeners, LinksThatCannotStartAreReportedAndTheRowStaysSaved) {
  LogCapture log;
  Links l;
  l.inbound("Good", FreePort(), "adif");
  Socket holder("127.0.0.1", 0);  // no address reuse: the port is taken for good
  const int busy = holder.Port();
  Config c;
  c.Direction = "inbound";
  c.Name = "Busy";
  c.Port = busy;
  c.ServiceType = "adif";
  c.Enabled = true;
  auto saved = l.service.SaveUDPIntegration(c);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text,
            fmt::format("listener errors: Busy: listen udp 127.0.0.1:{}: Address already in use", busy));
  auto listed = l.service.ListUDPIntegrations();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(listed->back().Name, "Busy");

  // Multicast rows with no usable group; the good row still runs.
  Config group = c;
  group.ID = 0;
  group.Name = "Group";
  group.Port = FreePort();
  group.Multicast = true;
  group.MulticastGroup = "abc";
  Config empty = group;
  empty.Name = "Empty";
  empty.MulticastGroup = "  ";
  auto r1 = l.service.SaveUDPIntegration(group);
  ASSERT_FALSE(r1);
  auto r2 = l.service.SaveUDPIntegration(empty);
  ASSERT_FALSE(r2);
  // A port past 65535 would otherwise be cut down to some other port.
  Config big = c;
  big.ID = 0;
  big.Name = "Big";
  big.Port = 65536 + busy;
  ASSERT_FALSE(l.service.SaveUDPIntegration(big));
  EXPECT_THAT(l.service.ReloadUDPIntegrations(),
              ElementsAre(StartsWith("Busy: listen udp 127.0.0.1:"), "Group: bad multicast group \"abc\"",
                          "Empty: multicast enabled but group address is empty",
                          fmt::format("Big: listen udp 127.0.0.1:{}: port out of range", 65536 + busy)));
  EXPECT_EQ(l.manager().Running(), 1u);
  EXPECT_TRUE(log.Has("udp: start \"Group\" failed: bad multicast group \"abc\""));
}

TEST(Listeners, ABrokenDatabaseLeavesNoLinkRunning) {
  Links l;
  l.inbound("A", FreePort(), "adif");
  ASSERT_EQ(l.manager().Running(), 1u);
  ASSERT_TRUE(l.db->ExecScript("DROP TABLE integrations_udp"));
  EXPECT_THAT(l.service.ReloadUDPIntegrations(), ElementsAre(StartsWith("load udp configs: list udp: ")));
  EXPECT_EQ(l.manager().Running(), 0u);
}

TEST(Listeners, OverlappingReloadsLeaveExactlyOneListenerPerRow) {
  Links l;
  std::vector<int> ports;
  for (int i = 0; i < 4; ++i) {
    ports.push_back(FreePort());
    l.inbound(fmt::format("L{}", i), ports.back(), "adif");
  }
  std::vector<std::thread> reloads;
  for (int i = 0; i < 8; ++i) reloads.emplace_back([&] { l.service.ReloadUDPIntegrations(); });
  for (auto& t : reloads) t.join();
  EXPECT_EQ(l.manager().Running(), 4u);
  l.service.StopAll();
  // A listener lost by a reload would still hold its port.
  for (int port : ports) {
    Socket exclusive("127.0.0.1", port);
    EXPECT_TRUE(exclusive.Bound()) << port;
  }
}

TEST(Listeners, WithNobodyReadingTheSixtyFifthEventIsDropped) {
  LogCapture log;
  Links l;
  const int port = FreePort();
  l.inbound("Calls", port, "remote_call");
  Socket peer;
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(peer.SendTo("127.0.0.1", port, fmt::format("Q{}ABC", i)));
  ASSERT_TRUE(Eventually([&] { return log.Count("udp: [Calls] rx ") == 70; }));
  ASSERT_TRUE(Eventually([&] { return l.events().Size() == 64; }));
  // One more, once it has been read, shows that every earlier one was handled.
  ASSERT_TRUE(peer.SendTo("127.0.0.1", port, "Q70ABC"));
  ASSERT_TRUE(Eventually([&] { return log.Count("udp: [Calls] rx ") == 71; }));
  EXPECT_EQ(l.events().Size(), 64u);
}

TEST(Listeners, ALoggedContactFindsRoomInAQueueFullOfCalls) {
  Links l;
  const int calls = FreePort(), adif = FreePort();
  l.inbound("Calls", calls, "remote_call");
  l.inbound("JTAlert", adif, "adif");
  Socket peer;
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(peer.SendTo("127.0.0.1", calls, fmt::format("Q{}ABC", i)));
  ASSERT_TRUE(Eventually([&] { return l.events().Size() == 64; }));
  ASSERT_TRUE(peer.SendTo("127.0.0.1", adif, "<call:5>Q1ABC<eor>"));
  ASSERT_TRUE(Eventually([&] { return l.events().Size() == 65; }));
  // Handed out ahead of the calls that waited.
  auto first = l.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->LoggedADIF, "<call:5>Q1ABC<eor>");
}

// A flood of decodes while the handlers are held up: the decodes past the
// handlers' room are dropped and logged once with their count; the logged
// contacts sent in the middle of the flood all arrive.
TEST(Listeners, AFloodOfDecodesDropsNoLoggedContact) {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::vector<std::string> lines;
  SetLogf([&](const std::string& line) {
    std::unique_lock lock(mu);
    lines.push_back(line);
    if (line.find("] rx ") != std::string::npos) cv.wait(lock, [&] { return open; });
  });
  auto dropLines = [&] {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      if (line.starts_with("udp: [WSJT-X] dropped ")) out.push_back(line);
    }
    return out;
  };
  auto release = [&] {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  };
  {
    // Whatever happens, the handlers are let go before the links stop.
    std::shared_ptr<void> releaseAtEnd(nullptr, [&](void*) { release(); });
    Links l;
    const int port = FreePort();
    l.inbound("WSJT-X", port, "wsjt");
    Socket peer;
    constexpr int kDecodes = 1500, kContacts = 20;
    int contacts = 0;
    for (int i = 0; i < kDecodes; ++i) {
      ASSERT_TRUE(peer.SendTo("127.0.0.1", port, testwire::Decode(-10, 1500, "~", "CQ Q9XYZ JN18")));
      if (i >= 1100 && i % 20 == 0 && contacts < kContacts) {
        ASSERT_TRUE(peer.SendTo("127.0.0.1", port,
                                testwire::LoggedADIF(fmt::format("<call:5>Q{}ABC<eor>", contacts % 10))));
        ++contacts;
      }
      // Paced, so that the socket's own buffer never overflows.
      if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(contacts, kContacts);
    // The burst ends once the socket is quiet.
    EXPECT_TRUE(Eventually([&] { return !dropLines().empty(); }));
    release();
    // Every contact comes out, however long a loaded machine takes to hand
    // them over; a gap between two events is no sign that the rest are lost.
    int logged = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (logged < kContacts && std::chrono::steady_clock::now() < deadline) {
      if (auto ev = l.events().PopFor(std::chrono::seconds(1))) logged += ev->LoggedADIF.empty() ? 0 : 1;
    }
    while (auto ev = l.events().PopFor(std::chrono::milliseconds(200))) logged += ev->LoggedADIF.empty() ? 0 : 1;
    EXPECT_EQ(logged, kContacts);
  }
  SetLogf(nullptr);
  const auto drops = dropLines();
  ASSERT_EQ(drops.size(), 1u) << ::testing::PrintToString(drops);
  EXPECT_THAT(drops[0], ::testing::MatchesRegex(R"(udp: \[WSJT-X\] dropped [0-9]+ datagram\(s\) while the handlers were busy)"));
}

// ---- Inbound services. ----------------------------------------------------------------

TEST(InboundServices, WSJTStatusClearAndDecodes) {
  Links l;
  const int port = FreePort();
  l.inbound("WSJT-X", port, "wsjt");
  Socket peer;

  // A decode before any status names no frequency: nothing.
  peer.SendTo("127.0.0.1", port, testwire::Decode(-10, 1500, "~", "CQ Q9XYZ JN18"));
  EXPECT_FALSE(l.events().PopFor(std::chrono::milliseconds(300)));

  peer.SendTo("127.0.0.1", port, testwire::Status(14'074'000, "FT8", "Q1ABC", "FN42"));
  auto status = l.next();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->DXCall, "Q1ABC");
  EXPECT_EQ(status->DXGrid, "FN42");
  EXPECT_EQ(status->Mode, "FT8");
  EXPECT_EQ(status->FreqHz, 14'074'000);
  EXPECT_FALSE(status->ClearCall);

  peer.SendTo("127.0.0.1", port, testwire::Status(14'074'000, "FT8", "", ""));
  auto cleared = l.next();
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->ClearCall);
  EXPECT_EQ(cleared->DXCall, "");
  EXPECT_EQ(cleared->Service, "wsjt");
  EXPECT_EQ(cleared->Source, fmt::format("127.0.0.1:{}", peer.Port()));

  // Nothing more to clear: no event.
  peer.SendTo("127.0.0.1", port, testwire::Status(14'074'000, "FT8", "", ""));
  peer.SendTo("127.0.0.1", port, testwire::Decode(-12, 1500, "~", "Q9XYZ Q1ABC -15"));
  auto decode = l.next();
  ASSERT_TRUE(decode);
  EXPECT_EQ(decode->DecodeCall, "Q1ABC");
  EXPECT_EQ(decode->DecodeFreqHz, 14'075'500);
  EXPECT_EQ(decode->DecodeSNR, -12);
  EXPECT_FALSE(decode->DecodeCQ);
  EXPECT_EQ(decode->DXCall, "");

  peer.SendTo("127.0.0.1", port, testwire::Status(14'074'000, "FT8", "Q1ABC", ""));
  ASSERT_TRUE(l.next());
  peer.SendTo("127.0.0.1", port, testwire::LoggedADIF("<call:5>Q1ABC<eor>"));
  auto logged = l.next();
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->LoggedADIF, "<call:5>Q1ABC<eor>");
  EXPECT_TRUE(logged->ClearCall);
}

TEST(InboundServices, N1MMAndADIFDatagrams) {
  LogCapture log;
  Links l;
  const int n1mm = FreePort();
  const int adif = FreePort();
  l.inbound("N1MM", n1mm, "n1mm");
  l.inbound("JTAlert", adif, "adif");
  Socket peer;

  peer.SendTo("127.0.0.1", n1mm, "<?xml version=\"1.0\"?><RadioInfo><Freq>1407400</Freq></RadioInfo>");
  peer.SendTo("127.0.0.1", n1mm, "<contactinfo><call>Q1ABC</contactinfo>");
  peer.SendTo("127.0.0.1", adif, "<call:5>Q1ABC");
  ASSERT_TRUE(Eventually([&] { return log.Count("udp: [N1MM] rx ") == 2 && log.Count("udp: [JTAlert] rx ") == 1; }));
  ASSERT_TRUE(Eventually([&] {
    return log.Has("udp: [N1MM] N1MM datagram ignored (not a loggable contact)") &&
           log.Count("udp: [N1MM] N1MM parse error: n1mm: decode contactinfo: ") == 1 &&
           log.Has("udp: [JTAlert] ADIF payload ignored (no <call:>/<eor>)");
  }));
  EXPECT_EQ(l.events().Size(), 0u);

  peer.SendTo("127.0.0.1", n1mm,
              "<contactinfo><call>q1abc</call><mode>USB</mode><rxfreq>1420000</rxfreq>"
              "<timestamp>2024-03-01 12:34:56</timestamp><snt>59</snt></contactinfo>");
  auto contact = l.next();
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->LoggedADIF,
            "<call:5>Q1ABC<qso_date:8>20240301<time_on:6>123456<band:3>20m<mode:3>SSB<freq:9>14.200000"
            "<rst_sent:2>59<eor>\n");

  peer.SendTo("127.0.0.1", adif, "<CALL:5>Q1ABC<EOR>");
  auto record = l.next();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->LoggedADIF, "<CALL:5>Q1ABC<EOR>");
  EXPECT_EQ(record->Service, "adif");
}

// Programs on a Windows code page send their text in it; what leaves the
// links is UTF-8 with lengths that fit, as a watched file or an import reads
// the same bytes. Text that is UTF-8 already passes unchanged.
TEST(InboundServices, WindowsCodePageTextLeavesTheLinksAsUTF8) {
  Links l;
  const int n1mm = FreePort(), adif = FreePort(), wsjt = FreePort();
  l.inbound("N1MM", n1mm, "n1mm");
  l.inbound("JTAlert", adif, "adif");
  l.inbound("WSJT-X", wsjt, "wsjt");
  Socket peer;
  const std::string n1mmContact =
      "<contactinfo><call>q1abc</call><mode>CW</mode><rxfreq>1402500</rxfreq>"
      "<timestamp>2024-03-01 12:34:56</timestamp><qth>K\xF6ln</qth><name>{}</name></contactinfo>";
  struct Case {
    int port;
    std::string datagram;
    std::string want;
  };
  const std::vector<Case> cases = {
      {adif, "<call:5>Q1ABC<name:4>Jos\xE9<band:3>20m<eor>", "<call:5>Q1ABC<name:5>Jos\xC3\xA9<band:3>20m<eor>\n"},
      {adif, "<EOH><call:5>Q1ABC<comment:5>\x80 5 \x96<eor>",
       "<call:5>Q1ABC<comment:9>\xE2\x82\xAC 5 \xE2\x80\x93<eor>\n"},
      {adif, "<call:5>Q1ABC<name:5>Jos\xC3\xA9<eor>", "<call:5>Q1ABC<name:5>Jos\xC3\xA9<eor>"},
      {n1mm, fmt::format(fmt::runtime(n1mmContact), "Andr\xE9 &amp; Co"),
       "<call:5>Q1ABC<qso_date:8>20240301<time_on:6>123456<band:3>20m<mode:2>CW<freq:9>14.025000"
       "<name:11>Andr\xC3\xA9 & Co<qth:5>K\xC3\xB6ln<eor>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datagram);
    ASSERT_TRUE(peer.SendTo("127.0.0.1", c.port, c.datagram));
    auto ev = l.next();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->LoggedADIF, c.want);
  }
  ASSERT_TRUE(peer.SendTo("127.0.0.1", wsjt, testwire::LoggedADIF("<call:5>Q1ABC<qth:5>G\xE4vle<eor>")));
  auto logged = l.next();
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->LoggedADIF, "<call:5>Q1ABC<qth:6>G\xC3\xA4vle<eor>\n");
}

TEST(InboundServices, FloodsOfHostileBytesNeitherCrashNorWedgeTheLinks) {
  Links l;
  const std::vector<std::pair<std::string, int>> links = {
      {"wsjt", FreePort()}, {"n1mm", FreePort()}, {"adif", FreePort()}, {"remote_call", FreePort()}, {"other", FreePort()}};
  for (auto& [service, port] : links) l.inbound(service, port, service);
  Socket peer;
  std::mt19937 rng(11);
  // Reloads meanwhile close the listeners under the datagrams' feet.
  std::jthread reloads([&](std::stop_token stop) {
    for (int i = 0; i < 20 && !stop.stop_requested(); ++i) l.service.ReloadUDPIntegrations();
  });
  for (int i = 0; i < 3000; ++i) {
    std::string junk(rng() % 2 ? rng() % 64 : 60'000 + rng() % 5000, '\0');
    for (char& c : junk) c = static_cast<char>(rng());
    if (i % 3 == 0 && junk.size() >= 4) junk.replace(0, 4, "\xAD\xBC\xCB\xDA");
    if (i % 5 == 0) junk = "<contactinfo><call>\xff\xfe" + junk;
    const auto& [service, port] = links[i % links.size()];
    peer.SendTo("127.0.0.1", port, junk);
  }
  reloads.join();
  // Drain what the junk made, then the links still answer.
  while (l.events().PopFor(std::chrono::milliseconds(500))) {
  }
  peer.SendTo("127.0.0.1", links[3].second, "Q1ABC");
  std::optional<Event> ev;
  ASSERT_TRUE(Eventually([&] {
    ev = l.events().PopFor(std::chrono::milliseconds(100));
    return ev && ev->DXCall == "Q1ABC";
  }, std::chrono::seconds(20)));
  EXPECT_EQ(l.manager().Running(), links.size());
}

// Datagrams that all differ cannot be folded as repeats: a flood of them
// writes the link's first lines of each second and then one line with the
// count of those left out, so the log grows by a bounded amount.
TEST(InboundServices, AFloodOfDifferentDatagramsWritesABoundedNumberOfLines) {
  LogCapture log;
  Links l;
  const int port = FreePort();
  l.inbound("Junk", port, "wsjt");
  Socket peer;
  std::mt19937 rng(5);
  constexpr int kSent = 2000;
  for (int i = 0; i < kSent; ++i) {
    std::string junk(8 + rng() % 200, '\0');
    for (char& c : junk) c = static_cast<char>(rng());
    peer.SendTo("127.0.0.1", port, junk);
  }
  auto linesOf = [&](std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& line : log.Lines()) n += line.starts_with(prefix) ? 1 : 0;
    return n;
  };
  // The count of what was left out comes once the second is over, with the
  // next datagram or in the quiet that follows.
  ASSERT_TRUE(Eventually([&] { return linesOf("udp: [Junk] ") > 0 && log.CountContaining("left out of the log") > 0; },
                         std::chrono::seconds(10)));
  const std::size_t rx = linesOf("udp: [Junk] rx ");
  EXPECT_GT(rx, 0u);
  // At most a budget a second for the seconds the flood and its handling
  // took, far below a line per datagram.
  EXPECT_LT(linesOf("udp: [Junk] rx ") + linesOf("udp: [Junk] WSJT parse error"), kSent / 2);
}

// ---- Outbound. ------------------------------------------------------------------------

TEST(Outbound, RadioStateGoesToRotatorAndRadioInfoLinksWhenFrequencyOrModeChanges) {
  Links l;
  Socket rotator;
  Socket radioInfo;
  Socket disabled;
  l.add("outbound", "Rotator", rotator.Port(), "pstrotator_freq");  // no destination: 127.0.0.1
  Config info;
  info.Direction = "outbound";
  info.Name = "R&D desk";
  info.Port = radioInfo.Port();
  info.ServiceType = "n1mm_radioinfo";
  info.DestinationIP = " 127.0.0.1 ";
  info.Enabled = true;
  ASSERT_TRUE(l.service.SaveUDPIntegration(info));
  l.add("outbound", "Off", disabled.Port(), "pstrotator_freq", false);

  cat::RigState s;
  s.FreqHz = 7'074'000;
  s.Mode = "DIGU";
  l.service.emitRadioUDP(s);
  EXPECT_EQ(rotator.Receive(), "<PST><FREQUENCY>707400</FREQUENCY></PST>");
  auto first = radioInfo.Receive();
  ASSERT_TRUE(first);
  EXPECT_THAT(*first, ::testing::HasSubstr("<StationName>F4TST</StationName>"));
  EXPECT_THAT(*first, ::testing::HasSubstr("<Freq>707400</Freq><TXFreq>707400</TXFreq><Mode>DIGU</Mode>"));
  EXPECT_THAT(*first, ::testing::HasSubstr("<OpCall>F4TST</OpCall>"));

  // Split: the receive frequency leads, the transmit one is TXFreq.
  s.Split = true;
  s.RxFreqHz = 14'195'000;
  s.FreqHz = 14'200'000;
  s.Mode = "USB";
  l.opCall = "";
  l.service.emitRadioUDP(s);
  EXPECT_EQ(rotator.Receive(), "<PST><FREQUENCY>1419500</FREQUENCY></PST>");
  EXPECT_EQ(radioInfo.Receive(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><RadioInfo><StationName>KARVEX</StationName>"
            "<RadioNr>1</RadioNr><Freq>1419500</Freq><TXFreq>1420000</TXFreq><Mode>USB</Mode><OpCall></OpCall>"
            "<IsRunning>True</IsRunning><FocusEntry>0</FocusEntry><Antenna>0</Antenna><Rotors></Rotors>"
            "<FocusRadioNr>1</FocusRadioNr><IsStereo>False</IsStereo><ActiveRadioNr>1</ActiveRadioNr></RadioInfo>");

  // Split, band or connection alone: nothing; a mode change alone: again.
  s.FreqHz = 14'210'000;
  s.Connected = !s.Connected;
  l.service.emitRadioUDP(s);
  s.Mode = "R&D";
  l.service.emitRadioUDP(s);
  EXPECT_EQ(rotator.Receive(), "<PST><FREQUENCY>1419500</FREQUENCY></PST>");
  EXPECT_THAT(*radioInfo.Receive(), ::testing::HasSubstr("<TXFreq>1421000</TXFreq><Mode>R&amp;D</Mode>"));
  EXPECT_FALSE(rotator.Receive(std::chrono::milliseconds(200)));
  EXPECT_FALSE(disabled.Receive(std::chrono::milliseconds(100)));

  // No frequency at all: nothing.
  l.service.emitRadioUDP(cat::RigState{});
  EXPECT_FALSE(rotator.Receive(std::chrono::milliseconds(200)));
}

TEST(Outbound, LoggedContactsGoToDbUpdatedLinksAndBlankTextsNowhere) {
  LogCapture log;
  Links l;
  Socket receiver;
  l.add("outbound", "Logger", receiver.Port(), "db_updated");
  Config nowhere;
  nowhere.Direction = "outbound";
  nowhere.Name = "Nowhere";
  nowhere.Port = 2333;
  nowhere.ServiceType = "db_updated";
  nowhere.DestinationIP = "no-such-host.invalid";
  nowhere.Enabled = true;
  ASSERT_TRUE(l.service.SaveUDPIntegration(nowhere));

  l.service.EmitLoggedADIF(" \n\t ");
  EXPECT_FALSE(receiver.Receive(std::chrono::milliseconds(200)));
  l.service.EmitLoggedADIF("<call:5>Q1ABC<eor>\n");
  EXPECT_EQ(receiver.Receive(), "<call:5>Q1ABC<eor>\n");
  EXPECT_EQ(log.Count("udp: [Nowhere] outbound send to no-such-host.invalid:2333 failed: dial "), 1u);
}

TEST(Outbound, NothingIsSentBeforeTheLinksAreOpened) {
  Service s;
  s.EmitLoggedADIF("<call:5>Q1ABC<eor>");
  cat::RigState rig;
  rig.FreqHz = 7'074'000;
  s.emitRadioUDP(rig);
  EXPECT_TRUE(s.ReloadUDPIntegrations().empty());
  auto listed = s.ListUDPIntegrations();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text, "db not initialized");
  EXPECT_EQ(s.SaveUDPIntegration(Config{}).error().text, "db not initialized");
  EXPECT_EQ(s.DeleteUDPIntegration(1).error().text, "db not initialized");
}

}  // namespace
}  // namespace karvex::udp
