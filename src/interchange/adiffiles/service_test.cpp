// ADIF files and contacts from other programs: the logging of a contact
// handed over as ADIF, the consumer of the UDP links' events, the watched
// files, and the import and export operations of the page, on a real SQLite
// logbook and settings store.
#include "interchange/adiffiles/service.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/applog/applog.h"
#include "rig/cat/manager.h"
#include "core/db/db.h"
#include "refdata/lookup/manager.h"
#include "refdata/lookup/testproviders.h"
#include "testsupport/testsupport.h"

namespace karvex::adiffiles {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using karvex::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string Field(std::string_view name, std::string_view value) {
  return fmt::format("<{}:{}>{}", name, value.size(), value);
}

// Rec: one record; `time` as HHMM.
std::string Rec(std::string_view call, std::string_view time = "1000", std::string_view band = "20m",
                std::string_view mode = "FT8", std::string_view extra = "") {
  return Field("CALL", call) + Field("QSO_DATE", "20240501") + Field("TIME_ON", time) + Field("BAND", band) +
         Field("MODE", mode) + std::string(extra) + "<EOR>\n";
}

// The process log, opened once in a folder of its own.
const std::string& LogPath() {
  static TempDir dir;
  static std::string p = applog::Init((dir.path() / "data").string()).value_or(std::string());
  return p;
}

// LogTail holds the log's length when made; Lines gives the messages written
// since then, without their time of day.
class LogTail {
 public:
  LogTail() : start_(fs::file_size(LogPath())) {}
  std::vector<std::string> Lines() const {
    std::string text = karvex::testing::ReadFile(LogPath()).substr(start_);
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      constexpr size_t kClock = 13;  // "hh:mm:ss.mmm "
      out.push_back(line.size() >= kClock ? line.substr(kClock) : line);
    }
    return out;
  }

 private:
  std::uintmax_t start_;
};

// Journal of the hooks' calls and the page events, in order, from any thread.
struct Calls {
  std::mutex mu;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(s));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return seen;
  }
};

// A service over one SQLite file holding the logbook and the settings, with
// a window, its hooks noted in the journal and its follow-up work kept until
// drain() runs it.
struct Fixture {
  TempDir tmp;
  std::string logbookPath = (tmp / "logbook.db").string();
  std::shared_ptr<db::DB> handle = db::Open(logbookPath).value();
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(handle);
  std::shared_ptr<qso::Repo> repo = std::make_shared<qso::Repo>(handle);
  std::shared_ptr<refdata::Service> refdata = std::make_shared<refdata::Service>(refdata::Service::Context{
      [this] { return store; }, [](const std::string&) {}});
  cat::Service rig{cat::Service::Context{}};
  std::shared_ptr<dialogs::Dialogs> dialogs;
  Calls calls;
  std::mutex spawnedMu;
  std::vector<std::function<void()>> spawned;
  std::unique_ptr<Service> svc;
  bridge::OperationTable table;
  // What the station-defaults step does besides nothing; set before use.
  std::function<void(qso::QSO&)> stationDefaults;
  std::atomic<bool> pageOpen{true};

  Fixture() {
    LogPath();
    store->SetProfile(1);
    Service::Deps d;
    d.repo = [this] { return repo; };
    d.logbookInUse = [this] {
      Logbook l;
      l.repo = repo;
      l.insert = [this](qso::QSO& q) { return repo->Add(q); };
      l.park = [](const Error&, const qso::QSO&) { return false; };
      return l;
    };
    d.settings = [this] { return store; };
    d.setSettingGlobal = [this](const std::string& key, const std::string& value) {
      EXPECT_TRUE(store->SetGlobal(key, value));
    };
    d.profiles = [] { return nullptr; };
    d.operating = [] { return nullptr; };
    d.applyStationDefaults = [this](qso::QSO& q, bool) {
      if (stationDefaults) stationDefaults(q);
    };
    d.applyQSLDefaults = [](qso::QSO&) {};
    d.applyDXCCNumber = [](qso::QSO&) {};
    d.applyClublogException = [](qso::QSO&, bool) { return false; };
    d.refineDistrictZones = [](qso::QSO&) {};
    d.noteLiveQSO = [this] { calls.add("live"); };
    d.materializeAwardRefs = [this](const qso::QSO&) { calls.add("awards"); };
    d.saveQSORecording = [this](qso::QSO&) { calls.add("recording"); };
    d.uploadQSO = [this](std::int64_t) { calls.add("uploads"); };
    d.maybeAutoSendEQSL = [this](const qso::QSO&) { calls.add("eqsl"); };
    d.offlineMode = [] { return false; };
    d.pendingOffline = [] { return Result<std::int64_t>(0); };
    d.replayOfflineQueue = [] {};
    d.contactsImported = [this](const std::shared_ptr<qso::Repo>&) { calls.add("recompute"); };
    d.version = "9.9.9";
    d.windowOpen = [] { return true; };
    d.pageListening = [this] { return pageOpen.load(); };
    d.dialogs = [this] { return dialogs; };
    d.emit = [this](const std::string& name, const Json& payload) { calls.add(name + " " + payload.dump()); };
    d.spawn = [this](std::function<void()> work) {
      std::lock_guard lock(spawnedMu);
      spawned.push_back(std::move(work));
    };
    d.refdata = [this] { return refdata; };
    d.rig = [this] { return &rig; };
    svc = std::make_unique<Service>(std::move(d));
    svc->RegisterOperations(table);
  }
  ~Fixture() {
    rig.Stop();
    handle->Close();
  }

  // drain runs the follow-up work spawned so far.
  void drain() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard lock(spawnedMu);
      work.swap(spawned);
    }
    for (auto& w : work) w();
  }
  std::vector<std::string> calls_() {
    drain();
    return calls.all();
  }
  Json call(const std::string& op, const Json& args = Json::array()) {
    auto r = table.Call(op, args);
    EXPECT_TRUE(r) << op << ": " << r.error();
    return r ? *r : Json();
  }
  std::string callError(const std::string& op, const Json& args = Json::array()) {
    auto r = table.Call(op, args);
    return r ? "<no error>" : r.error();
  }
  std::string column(const std::string& sql) {
    auto row = handle->QueryRow(sql, {});
    EXPECT_TRUE(row) << row.error().text;
    return row ? (row->IsNull(0) ? "<NULL>" : row->Text(0)) : "";
  }
  std::int64_t count() { return std::stoll(column("SELECT COUNT(*) FROM qso")); }
  std::string logError(const std::string& text) {
    auto r = svc->LogUDPLoggedADIF(text);
    return r ? "" : r.error().text;
  }
};

// ---- Contacts handed over as ADIF. ---------------------------------------------------------

TEST(LogUDPLoggedADIF, RefusesTheSameContactWithinTwoMinutes) {
  Fixture r;
  ASSERT_EQ(r.logError(Rec("Q1ABC", "1000")), "");
  struct Case {
    std::string record;
    std::string error;
  } cases[] = {
      {Rec("Q1ABC", "1002"), "duplicate (already in log within ±2 min)"},
      {Rec("Q1ABC", "0958"), "duplicate (already in log within ±2 min)"},
      {Rec("Q1ABC", "1003"), ""},
      {Rec("Q1ABC", "1002", "20m", "FT4"), ""},
      {Rec("Q1ABC", "1002", "40m"), ""},
      {Rec("Q2XY", "1100", "20m", "USB"), ""},
      {Rec("Q2XY", "1101", "20m", "SSB"), ""},
      {"garbage without tags", "no valid QSO record in payload"},
      {"", "no valid QSO record in payload"},
      {Field("CALL", "Q3A") + "<EOR>", "record missing required fields (call/band/mode/date)"},
      {"<CALL:9>Q1", "parse adif: read field call: unexpected EOF"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.logError(c.record), c.error) << c.record;
  EXPECT_EQ(r.count(), 6);
}

TEST(LogUDPLoggedADIF, TakesTheFirstOfTwoRecordsAndReadsABareRecordOrAHeader) {
  Fixture r;
  auto id = r.svc->LogUDPLoggedADIF("<ADIF_VER:5>3.1.7<EOH>" + Rec("Q1A") + Rec("Q2B"));
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_GT(*id, 0);
  EXPECT_EQ(r.count(), 1);
  EXPECT_EQ(r.column("SELECT callsign FROM qso"), "Q1A");
}

TEST(LogUDPLoggedADIF, ALookupRefinesTheGridOnlyWhenItExtendsIt) {
  Fixture r;
  r.refdata->StartLookup(r.handle);
  auto provider = std::make_shared<lookup::testing::TableProvider>("qrz");
  provider->Answer("Q1LONG", lookup::Result{.Callsign = "Q1LONG", .Name = "BOB", .Grid = "JN58TD", .DXCC = 230});
  provider->Answer("Q1ELSE", lookup::Result{.Callsign = "Q1ELSE", .Grid = "JO60"});
  r.refdata->Lookup()->SetProviders({provider});
  ASSERT_EQ(r.logError(Rec("Q1LONG", "1000", "20m", "FT8", Field("GRIDSQUARE", "JN58"))), "");
  ASSERT_EQ(r.logError(Rec("Q1ELSE", "1000", "20m", "FT8", Field("GRIDSQUARE", "JN58"))), "");
  EXPECT_EQ(r.column("SELECT grid || ' ' || name || ' ' || dxcc FROM qso WHERE callsign = 'Q1LONG'"),
            "JN58TD Bob 230");
  EXPECT_EQ(r.column("SELECT grid FROM qso WHERE callsign = 'Q1ELSE'"), "JN58");
}

// ---- The consumer. --------------------------------------------------------------------------

struct Spotted : Fixture {
  std::chrono::steady_clock::time_point now{};
  DecodeSpots spots;
  Spotted() {
    svc->udpClock = [this] { return now; };
    rig.Start();
  }
  // decode hands one decode of `call` at `at` seconds.
  void decode(const std::string& call, int at, int snr = -12) {
    now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(at);
    udp::Event ev;
    ev.Service = "wsjt";
    ev.DecodeCall = call;
    ev.DecodeFreqHz = 14074000 + 1500;
    ev.DecodeSNR = snr;
    ev.Mode = "FT8";
    svc->handleUDPEvent(ev, spots);
  }
};

// A radio driver in the test: it answers at once and notes, in order, what
// rig control asked of it.
class NotingRig : public cat::Backend, public cat::Spotter {
 public:
  explicit NotingRig(Calls& calls, bool tuneFails = false) : calls_(calls), tuneFails_(tuneFails) {}
  Status Connect() override { return {}; }
  void Disconnect() override {}
  std::string Name() const override { return "flex"; }
  Result<cat::RigState> ReadState() override {
    cat::RigState s;
    s.Connected = true;
    s.Backend = "flex";
    return s;
  }
  Status SetFrequency(std::int64_t hz) override {
    calls_.add(fmt::format("freq {}", hz));
    if (tuneFails_) return Fail("rig refused");
    return {};
  }
  Status SetMode(const std::string& mode) override {
    calls_.add("mode " + mode);
    return {};
  }
  Status SetPTT(bool) override { return {}; }
  Status SendSpot(const cat::SpotInfo& s) override {
    calls_.add(fmt::format("spot {} {} {} {} {} {}", s.FreqHz, s.Callsign, s.Mode, s.Color, s.Comment, s.LifetimeSec));
    return {};
  }

 private:
  Calls& calls_;
  bool tuneFails_;
};

// waitFor: the journal holds `n` entries, within a generous bound.
void waitForCalls(Calls& calls, std::size_t n) {
  for (int i = 0; i < 500 && calls.all().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(UDPConsumer, DecodeSpotsAreRateLimitedPerCallAndTheTableIsBounded) {
  Spotted r;
  r.rig.manager()->Start(std::make_shared<NotingRig>(r.calls));
  // Without the flag nothing is spotted.
  r.decode("Q1ABC", 0);
  EXPECT_EQ(r.spots.Size(), 0u);
  r.rig.catFlexDecodeSpots = true;
  for (int at : {0, 19}) r.decode("Q1ABC", at);
  waitForCalls(r.calls, 1);
  r.rig.catFlexDecodeSecs = 45;
  r.decode("Q1ABC", 20, 3);
  waitForCalls(r.calls, 2);
  EXPECT_THAT(r.calls.all(), ElementsAre("spot 14075500 Q1ABC FT8 #FF34C759 FT8 -12dB 120",
                                         "spot 14075500 Q1ABC FT8 #FF34C759 FT8 +3dB 45"));

  DecodeSpots table;
  using C = DecodeSpots::Clock;
  const C::time_point t0{};
  EXPECT_TRUE(table.Admit("Q1ABC", t0));
  EXPECT_FALSE(table.Admit("Q1ABC", t0 + std::chrono::seconds(19)));
  EXPECT_TRUE(table.Admit("Q1ABC", t0 + std::chrono::seconds(20)));
  for (int i = 0; i < 4000; ++i) table.Admit(fmt::format("Q{}X", i), t0 + std::chrono::seconds(21));
  EXPECT_EQ(table.Size(), 4001u);
  // Past 4,000 calls the table starts again: a call spotted a moment ago may
  // be spotted at once.
  EXPECT_TRUE(table.Admit("Q9NEW", t0 + std::chrono::seconds(21)));
  EXPECT_EQ(table.Size(), 1u);
  EXPECT_TRUE(table.Admit("Q1ABC", t0 + std::chrono::seconds(22)));
}

TEST(UDPConsumer, ACallRequestTunesThenSetsTheModeThenFillsTheCall) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "tune fails" : "tune works");
    Spotted r;
    r.rig.manager()->Start(std::make_shared<NotingRig>(r.calls, fails));
    udp::Event ev;
    ev.Service = "remote_call";
    ev.DXCall = "Q1ABC";
    ev.TuneFreqHz = 14025000;
    ev.TuneMode = "CW";
    r.svc->handleUDPEvent(ev, r.spots);
    if (fails) {
      EXPECT_THAT(r.calls.all(), ElementsAre("freq 14025000", "udp:remote_call \"Q1ABC\""));
    } else {
      EXPECT_THAT(r.calls.all(), ElementsAre("freq 14025000", "mode CW", "udp:remote_call \"Q1ABC\""));
    }
  }
}

TEST(UDPConsumer, LoggedADIFWinsOverClearAndCallsBecomePageEvents) {
  Spotted r;
  udp::Event both;
  both.ConfigID = 3;
  both.Service = "wsjt";
  both.Source = "127.0.0.1:5000";
  both.LoggedADIF = Rec("Q1ABC");
  both.ClearCall = true;
  r.svc->handleUDPEvent(both, r.spots);
  udp::Event dx;
  dx.Service = "n1mm";
  dx.Source = "127.0.0.1:5001";
  dx.DXCall = "Q2<b>X";
  dx.DXGrid = "JN58";
  dx.Mode = "CW";
  dx.FreqHz = 7010000;
  r.svc->handleUDPEvent(dx, r.spots);
  udp::Event clear;
  clear.Service = "wsjt";
  clear.ClearCall = true;
  r.svc->handleUDPEvent(clear, r.spots);
  udp::Event call;
  call.Service = "remote_call";
  call.DXCall = "Q3Y";
  r.svc->handleUDPEvent(call, r.spots);
  EXPECT_THAT(r.calls_(),
              ElementsAre("udp:logged_qso " + Json{{"config_id", 3}, {"service", "wsjt"}, {"source", "127.0.0.1:5000"},
                                                   {"adif", Rec("Q1ABC")}}.dump(),
                          "udp:dx_call " + Json{{"call", "Q2<b>X"}, {"grid", "JN58"}, {"mode", "CW"},
                                                {"freq_hz", 7010000}, {"service", "n1mm"},
                                                {"source", "127.0.0.1:5001"}}.dump(),
                          "udp:clear_call " + Json{{"service", "wsjt"}, {"source", ""}}.dump(),
                          "udp:remote_call \"Q3Y\""));
  // The consumer logs nothing itself.
  EXPECT_EQ(r.count(), 0);
}

TEST(UDPConsumer, WithNoPageTheConsumerLogsTheContactItself) {
  Spotted r;
  r.pageOpen = false;
  udp::Event ev;
  ev.Service = "adif";
  ev.LoggedADIF = Rec("Q1ABC", "1000");
  r.svc->handleUDPEvent(ev, r.spots);
  r.svc->handleUDPEvent(ev, r.spots);  // the same contact again: a duplicate
  ev.LoggedADIF = "<CALL:9>Q1";        // unreadable: nothing stored
  r.svc->handleUDPEvent(ev, r.spots);
  EXPECT_EQ(r.count(), 1);
  EXPECT_EQ(r.column("SELECT callsign FROM qso"), "Q1ABC");
  // No page event, and the logbook's follow-up of a stored contact.
  EXPECT_THAT(r.calls_(), ElementsAre("live", "qso:logged 1", "awards", "recording", "uploads", "eqsl", "qso:logged 1"));

  r.pageOpen = true;
  ev.LoggedADIF = Rec("Q2XY", "1000");
  r.svc->handleUDPEvent(ev, r.spots);
  EXPECT_EQ(r.count(), 1);
}

// ---- The watched files. --------------------------------------------------------------------

struct Watching : Fixture {
  fs::path file = tmp / "wsjtx_log.adi";
  void write(const std::string& text, std::ios::openmode mode = std::ios::app) {
    std::ofstream(file, std::ios::binary | mode) << text;
  }
  void watch(const std::string& path, bool enabled = true) {
    ASSERT_TRUE(svc->SaveADIFMonitor({true, {{path, enabled, 0}}}));
  }
  std::int64_t offset() { return svc->GetADIFMonitor().files.at(0).offset; }
  std::int64_t size() { return static_cast<std::int64_t>(fs::file_size(file)); }
};

TEST(ADIFMonitor, AFileStartsAtItsEndAndAppendedRecordsAreLoggedOnce) {
  Watching r;
  std::string hundred = "header<EOH>\n";
  for (int i = 0; i < 100; ++i) hundred += Rec(fmt::format("Q{}OLD", i));
  r.write(hundred);
  // Blanks around the path are dropped; the page's offset is ignored.
  r.watch("  " + r.file.string() + " ");
  EXPECT_EQ(r.offset(), -1);
  EXPECT_EQ(r.svc->GetADIFMonitor().files[0].path, r.file.string());
  r.svc->scanADIFMonitors();
  EXPECT_EQ(r.offset(), r.size());
  EXPECT_EQ(r.count(), 0);

  // A record in two pieces, with "<Eor>" and a non-ASCII value before it.
  std::string rec = Rec("Q1NEW", "1000", "20m", "FT8", Field("NAME", "Jos\xC3\xA9"));
  rec.replace(rec.find("<EOR>"), 5, "<Eor>");
  r.write(rec.substr(0, 30));
  r.svc->scanADIFMonitors();
  EXPECT_EQ(r.count(), 0);
  EXPECT_EQ(r.offset(), r.size() - 30);
  r.write(rec.substr(30) + Rec("Q2NEW", "1000", "20m", "FT8", Field("NAME", "M\xFCller")).substr(0, 10));
  r.calls.seen.clear();
  r.svc->scanADIFMonitors();
  EXPECT_EQ(r.count(), 1);
  EXPECT_EQ(r.column("SELECT name FROM qso"), "José");
  // Up to just after the tag: the line break and the unfinished record wait.
  EXPECT_EQ(r.offset(), r.size() - 11);
  EXPECT_THAT(r.calls.all(), ::testing::Contains("adifmon:imported " + Json{{"file", r.file.string()},
                                                                            {"count", 1}}.dump()));
  // Saving the list again keeps the offset.
  const auto kept = r.offset();
  r.watch(r.file.string());
  EXPECT_EQ(r.offset(), kept);
}

TEST(ADIFMonitor, ShortenedDeletedAndSwitchedOffFiles) {
  Watching r;
  r.write(Rec("Q1A") + Rec("Q2B") + Rec("Q3C") + Rec("Q4D"));
  r.watch(r.file.string());
  r.svc->scanADIFMonitors();
  const auto end = r.offset();

  // Rewritten shorter: read from its start; the duplicate is refused and
  // consumed, the new one logged.
  ASSERT_EQ(r.logError(Rec("Q1A")), "");
  r.write(Rec("Q1A") + Rec("Q5E"), std::ios::trunc);
  r.svc->scanADIFMonitors();
  EXPECT_EQ(r.count(), 2);
  EXPECT_EQ(r.offset(), r.size() - 1);

  // Deleted: passed over, the offset stays.
  const auto before = r.offset();
  fs::remove(r.file);
  r.svc->scanADIFMonitors();
  EXPECT_EQ(r.offset(), before);

  // Switched off: the file is not even opened, the offset does not move.
  r.write(Rec("Q1A") + Rec("Q5E") + Rec("Q6F"));
  ASSERT_TRUE(r.svc->SaveADIFMonitor({true, {{r.file.string(), false, 0}}}));
  r.svc->scanADIFMonitors();
  ASSERT_TRUE(r.svc->SaveADIFMonitor({false, {{r.file.string(), true, 0}}}));
  r.svc->scanADIFMonitors();
  EXPECT_EQ(r.offset(), before);
  EXPECT_EQ(r.count(), 2);
  (void)end;

  // On again: what was appended meanwhile is logged.
  r.watch(r.file.string());
  r.svc->scanADIFMonitors();
  EXPECT_EQ(r.count(), 3);
}

// A program that rotates its log puts a new file in the old one's place,
// already longer than the old offset: it is read from its start, also when it
// held no whole record yet at the pass that found it.
TEST(ADIFMonitor, AFileReplacedByALongerOneIsReadFromItsStart) {
  Watching r;
  r.write(Rec("Q1A") + Rec("Q2B"));
  r.watch(r.file.string());
  r.svc->scanADIFMonitors();
  ASSERT_EQ(r.offset(), r.size());
  // Saving the list again keeps the identity with the offset.
  r.watch(r.file.string());

  // Made beside the old file and renamed over it, so it is another file.
  auto replace = [&](const std::string& text) {
    fs::path next = r.tmp / "next.adi";
    std::ofstream(next, std::ios::binary) << text;
    fs::rename(next, r.file);
  };
  replace(Rec("Q3C") + Rec("Q4D") + Rec("Q5E"));
  r.svc->scanADIFMonitors();
  EXPECT_EQ(r.count(), 3);
  EXPECT_EQ(r.column("SELECT group_concat(callsign, ' ') FROM (SELECT callsign FROM qso ORDER BY callsign)"),
            "Q3C Q4D Q5E");
  EXPECT_EQ(r.offset(), r.size() - 1);

  // Longer than the offset, but no whole record yet: nothing is consumed,
  // and the next pass still reads the new file from its start.
  const std::string unfinished = Rec("Q6F", "1000", "20m", "FT8", Field("COMMENT", std::string(400, 'x')));
  replace(unfinished.substr(0, unfinished.size() - 7));
  r.svc->scanADIFMonitors();
  EXPECT_EQ(r.offset(), 0);
  r.write(unfinished.substr(unfinished.size() - 7));
  r.svc->scanADIFMonitors();
  EXPECT_EQ(r.count(), 4);
  EXPECT_EQ(r.offset(), r.size() - 1);
}

// Settings stored by versions that kept no identity still load and keep their
// offset: the first pass notes the file's identity, and a replacement after
// that is found.
TEST(ADIFMonitor, SettingsWithoutTheFilesIdentityStillLoad) {
  Watching r;
  r.write(Rec("Q1A") + Rec("Q2B"));
  const std::string old =
      Json{{"enabled", true}, {"files", Json::array({Json{{"path", r.file.string()}, {"enabled", true},
                                                          {"offset", r.size() - 1}}})}}.dump();
  ASSERT_TRUE(r.store->SetGlobal("adifmon.config", old));
  EXPECT_EQ(r.svc->GetADIFMonitor(), (ADIFMonitorConfig{true, {{r.file.string(), true, r.size() - 1}}}));
  EXPECT_EQ(Json(ParseADIFMonitorConfig(old)).dump(), old);

  r.write(Rec("Q3C"));
  r.svc->scanADIFMonitors();
  EXPECT_EQ(r.count(), 1);
  EXPECT_NE(r.svc->GetADIFMonitor().files.at(0).inode, 0u);

  fs::path next = r.tmp / "next.adi";
  std::ofstream(next, std::ios::binary) << Rec("Q4D") + Rec("Q5E") + Rec("Q6F") + Rec("Q7G");
  fs::rename(next, r.file);
  r.svc->scanADIFMonitors();
  EXPECT_EQ(r.count(), 5);
}

TEST(ADIFMonitor, ARecordWhoseInsertFailsIsTriedAgainByTheNextPass) {
  Watching r;
  r.write("");
  r.watch(r.file.string());
  r.svc->scanADIFMonitors();
  r.write(Rec("Q1A") + Rec("Q2B") + Rec("Q3C"));

  // The second insert of this pass fails as a full disk would: the first
  // record is consumed, the pass stops just before the second.
  auto other = db::Open(r.logbookPath);
  ASSERT_TRUE(other) << other.error().text;
  ASSERT_TRUE((*other)->Exec("CREATE TRIGGER full BEFORE INSERT ON qso WHEN NEW.callsign = 'Q2B' "
                             "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
  LogTail tail;
  r.svc->scanADIFMonitors();
  EXPECT_EQ(r.count(), 1);
  EXPECT_EQ(r.offset(), static_cast<std::int64_t>(Rec("Q1A").size()) - 1);
  EXPECT_THAT(tail.Lines(), ::testing::Contains(HasSubstr("database or disk is full (will retry)")));
  ASSERT_TRUE((*other)->Exec("DROP TRIGGER full"));
  (*other)->Close();

  r.svc->scanADIFMonitors();
  EXPECT_EQ(r.count(), 3);
  EXPECT_EQ(r.offset(), r.size() - 1);
}

// Bytes this process has read from files since it started.
std::int64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    std::int64_t value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return -1;
}

TEST(ADIFMonitor, AnEndlessLastRecordIsSearchedOnceThenGivenUpPastItsLimit) {
  Watching r;
  r.write("");
  r.watch(r.file.string());
  r.svc->scanADIFMonitors();
  // A program writes one contact, then keeps writing without ever closing
  // a record.
  r.write(Rec("Q1A") + std::string(kMaxADIFTail + (1 << 20), 'x'));
  LogTail tail;
  r.svc->scanADIFMonitors();
  EXPECT_EQ(r.count(), 1);
  const std::int64_t recordStart = r.offset();
  EXPECT_EQ(recordStart, static_cast<std::int64_t>(Rec("Q1A").size()) - 1);

  r.svc->scanADIFMonitors();
  const std::int64_t before = bytesRead();
  r.svc->scanADIFMonitors();
  r.svc->scanADIFMonitors();
  EXPECT_LT(bytesRead() - before, 1 << 20) << "an unchanged file is not read again";
  r.write(std::string(1000, 'y'));
  const std::int64_t grown = bytesRead();
  r.svc->scanADIFMonitors();
  EXPECT_LT(bytesRead() - grown, 1 << 20) << "only what was appended is searched";
  EXPECT_EQ(r.offset(), recordStart);
  auto givenUp = [&] {
    const auto lines = tail.Lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("without an end-of-record tag") != l.npos; });
  };
  EXPECT_EQ(givenUp(), 1) << ::testing::PrintToString(tail.Lines());

  // The endless record ends at last: it is skipped, the contacts after it
  // are logged.
  r.write("<EOR>\n" + Rec("Q2B"));
  r.svc->scanADIFMonitors();
  r.svc->scanADIFMonitors();
  EXPECT_EQ(r.count(), 2);
  EXPECT_EQ(r.column("SELECT callsign FROM qso ORDER BY id DESC LIMIT 1"), "Q2B");
  EXPECT_EQ(r.offset(), r.size() - 1);
  EXPECT_EQ(givenUp(), 1);
}

TEST(ADIFMonitor, RecordCutting) {
  EXPECT_THAT(SplitADIFRecords("<a:1>x<EOR><a:1>y<eor>\n<a:1>z<Eor>tail"),
              ElementsAre("<a:1>x<EOR>", "<a:1>y<eor>", "\n<a:1>z<Eor>"));
  EXPECT_THAT(SplitADIFRecords("<a:3>\xE9\xE9\xE9<eor><a:1>"), ElementsAre("<a:3>\xE9\xE9\xE9<eor>"));
  EXPECT_TRUE(SplitADIFRecords("<a:1>x<eo").empty());
  EXPECT_EQ(ParseADIFMonitorConfig("not json"), ADIFMonitorConfig{});
}

// ---- Import and export operations. -----------------------------------------------------------

TEST(ADIFOperations, ImportModesFieldMovesAndTheRecompute) {
  Fixture r;
  fs::path file = r.tmp / "in.adi";
  std::ofstream(file) << Rec("Q1A", "1000", "20m", "FT8", Field("STATE", "CA") + Field("IOTA", "")) + Rec("Q2B");
  LogTail tail;
  Json res = r.call("ImportADIF", Json::array({file.string(), "skip", false, false, Json{{" STATE ", "iota"}, {"a", "A"}}}));
  EXPECT_EQ(res["imported"], 2);
  EXPECT_THAT(tail.Lines(), ::testing::Contains("import: field mapping map[state:iota]"));
  EXPECT_EQ(r.column("SELECT iota || '/' || state FROM qso WHERE callsign = 'Q1A'"), "CA/");
  EXPECT_THAT(r.calls_(), ::testing::Contains("recompute"));
  EXPECT_THAT(r.calls_(), ::testing::Contains("import:progress " + Json{{"processed", 2}, {"total", 2}}.dump()));

  // Again with "Update": only "update" merges, so these are skipped, and
  // nothing added starts no recompute.
  r.calls.seen.clear();
  res = r.call("ImportADIF", Json::array({file.string(), "Update", false, false, Json::object()}));
  EXPECT_EQ(res["duplicates"], 2);
  EXPECT_EQ(res["updated"], 0);
  EXPECT_THAT(r.calls_(), ::testing::Not(::testing::Contains("recompute")));

  EXPECT_EQ(r.callError("ImportADIF", Json::array({"", "skip", false, false, Json::object()})), "empty path");
}

// A second import while one runs is refused, so the file is stored once;
// once the first has ended, an import runs again.
TEST(ADIFOperations, OneImportAtATime) {
  Fixture r;
  fs::path file = r.tmp / "in.adi";
  std::string text;
  for (int i = 0; i < 3; ++i) text += Rec(fmt::format("Q{}A", i));
  std::ofstream(file) << text;

  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  // The first record of the first import holds it until the second call
  // has answered.
  r.stationDefaults = [&](qso::QSO&) {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  };
  Result<adif::ImportResult> running = Fail("not run");
  std::thread importer([&] { running = r.svc->ImportADIF(file.string(), "skip", false, true, {}); });
  entered.get_future().wait();
  std::string second = r.callError("ImportADIF", Json::array({file.string(), "skip", false, true, Json::object()}));
  release.set_value();
  importer.join();

  EXPECT_EQ(second, kImportRunning);
  ASSERT_TRUE(running) << running.error().text;
  EXPECT_EQ(running->imported, 3);
  EXPECT_EQ(r.count(), 3);

  Json again = r.call("ImportADIF", Json::array({file.string(), "skip", false, true, Json::object()}));
  EXPECT_EQ(again["imported"], 0);
  EXPECT_EQ(again["duplicates"], 3);
  EXPECT_EQ(r.count(), 3);
}

TEST(ADIFOperations, ExportsAndTheirChecks) {
  Fixture r;
  ASSERT_EQ(r.logError(Rec("Q1A", "1000", "20m", "FT8", Field("APP_KARVEX_SSN", "1") + Field("MY_FISTS", "2"))), "");
  fs::path out = r.tmp / "out.adi";
  EXPECT_EQ(r.callError("ExportADIFSelected", Json::array({"", false, Json::array(), Json::array()})), "empty path");
  EXPECT_EQ(r.callError("ExportADIFSelected", Json::array({out.string(), false, Json::array(), Json::array()})),
            "no QSOs selected");
  Json res = r.call("ExportADIF", Json::array({out.string(), false, Json::array({"call", " qso_date "})}));
  EXPECT_EQ(res["count"], 1);
  std::string text = karvex::testing::ReadFile(out);
  std::string body = text.substr(text.find("<EOH>") + 5);
  EXPECT_EQ(body, "\n\n<CALL:3>Q1A <QSO_DATE:8>20240501 <EOR>\n");
  EXPECT_THAT(text, HasSubstr("<PROGRAMID:6>Karvex "));
  EXPECT_THAT(text, HasSubstr("<PROGRAMVERSION:5>9.9.9"));

  EXPECT_THAT(r.call("ADIFExtraFields"), ElementsAre("APP_KARVEX_SSN"));

  // A folder that cannot be written is the export's error.
  EXPECT_THAT(r.callError("ExportADIF", Json::array({(r.tmp / "none" / "x.adi").string(), false, Json::array()})),
              ::testing::StartsWith("create "));
}

TEST(ADIFOperations, TheProposedExportNameIsInUTC) {
  Fixture r;
  auto fake = std::make_shared<dialogs::QueueDialogs>();
  fake->Push(std::string("/tmp/chosen.adi"));
  r.dialogs = fake;
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  r.svc->exportClock = [] {
    return std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours{23} + std::chrono::minutes{4} +
           std::chrono::seconds{9};
  };
  EXPECT_EQ(r.call("SaveADIFFile"), "/tmp/chosen.adi");
  unsetenv("TZ");
  tzset();
  ASSERT_EQ(fake->AskedSoFar().size(), 1u);
  EXPECT_EQ(fake->AskedSoFar()[0].options.proposed_name, "Karvex_20240305_230409.adi");
  EXPECT_EQ(fake->AskedSoFar()[0].options.title, "Export ADIF");
}

}  // namespace
}  // namespace karvex::adiffiles
