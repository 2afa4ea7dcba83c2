/*
 * Checks the engine's device lists and stream loops against a scripted sound system and a clock
 * whose sleeps take almost no real time. Each test sets up endpoints, packets and faults on the
 * fake, calls the engine, then compares what it returned, what the callback got or what the fake's
 * device was given. Calls sure to end run on the test's own thread; a stream that runs until
 * stopped gets a second thread, and the test waits for an effect, raises the stop and joins. The
 * fake device plays out only when it is queried, so its pace is set in frames per query.
 */
#include "audio/engine/engine.h"

#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine/fake.h"

namespace karvex::audio {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Dir = platform::AudioDirection;

// GoogleTest builds a new fixture for each test, so counts such as Opened start at zero and no
// device or fault carries over from another test.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : fake_(std::make_shared<FakeAudio>()), clock_(std::make_shared<FakeClock>()), engine_(fake_, clock_) {}

  // Flattens each device to id=name, with a * after the id of the default, so one ElementsAre
  // checks order, names and mark together. The list must hold a value, as it is dereferenced here.
  std::vector<std::string> ids(const Result<std::vector<Device>>& list) {
    std::vector<std::string> out;
    for (const auto& d : *list) out.push_back(d.ID + (d.Default ? "*" : "") + "=" + d.Name);
    return out;
  }
  // Members are built in the order they are declared, and engine_ is built from the other two, so
  // it has to stay last.
  std::shared_ptr<FakeAudio> fake_;
  std::shared_ptr<FakeClock> clock_;
  Engine engine_;
};

TEST_F(EngineTest, DeviceListsSortByNameAndMarkTheDefault) {
  fake_->AddEndpoint(Dir::Capture, "alsa:b2", "Zeta");
  fake_->AddEndpoint(Dir::Capture, "alsa:b1", "USB Audio", true);
  fake_->AddEndpoint(Dir::Capture, "alsa:b3", "");
  fake_->AddEndpoint(Dir::Capture, "alsa:b0", "USB Audio");
  fake_->AddEndpoint(Dir::Capture, "alsa:b4", "Zeta");
  fake_->AddEndpoint(Dir::Capture, "alsa:b5", "usb lower");
  fake_->AddEndpoint(Dir::Render, "alsa:out", "Speakers", true);
  // Byte for byte: upper case before lower case, a nameless device listed
  // under its id, equal names in the system's order.
  EXPECT_THAT(ids(engine_.ListInputDevices()), ElementsAre("alsa:b1*=USB Audio", "alsa:b0=USB Audio", "alsa:b2=Zeta",
                                                           "alsa:b4=Zeta", "alsa:b3=alsa:b3", "alsa:b5=usb lower"));
  EXPECT_THAT(ids(engine_.ListOutputDevices()), ElementsAre("alsa:out*=Speakers"));

  // nlohmann::json keeps object keys sorted, so the dump has default before id and name whatever
  // order to_json sets them in.
  nlohmann::json j = engine_.ListOutputDevices()->front();
  EXPECT_EQ(j.dump(), R"({"default":true,"id":"alsa:out","name":"Speakers"})");
}

TEST_F(EngineTest, DeviceListsWithoutDevicesOrWithFailures) {
  auto none = engine_.ListInputDevices();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // No default: the list stands, nothing marked.
  fake_->AddEndpoint(Dir::Render, "r1", "One");
  EXPECT_THAT(ids(engine_.ListOutputDevices()), ElementsAre("r1=One"));

  // A failed listing carries the "enum endpoints" prefix; a failure to begin the session comes
  // before any listing and is passed on bare.
  fake_->SetListError(Dir::Render, "device list busy");
  EXPECT_EQ(engine_.ListOutputDevices().error().text, "enum endpoints: device list busy");
  fake_->SetBeginError("Pa_Initialize: no host API");
  EXPECT_EQ(engine_.ListInputDevices().error().text, "Pa_Initialize: no host API");
}

TEST_F(EngineTest, DeviceNameLooksInBothLists) {
  fake_->AddEndpoint(Dir::Capture, "in", "Mic");
  fake_->AddEndpoint(Dir::Render, "out", "Speakers");
  fake_->AddEndpoint(Dir::Render, "in", "Same id, other direction");
  struct Case {
    std::string id, want;
  } cases[] = {{"", "(none)"}, {"in", "Mic"}, {"out", "Speakers"}, {"gone", "gone"}};
  for (const auto& c : cases) EXPECT_EQ(engine_.DeviceName(c.id), c.want) << c.id;
  // With the capture list failing, the lookup still goes on to the render list, where the same id
  // has another name.
  fake_->SetListError(Dir::Capture, "busy");
  EXPECT_EQ(engine_.DeviceName("in"), "Same id, other direction");
}

// runCapture captures from `id` until `chunks` chunks arrived (or the fake
// failed the stream), then stops.
struct Captured {
  std::vector<Bytes> chunks;
  Status result;
};
// The stop is raised however the wait ends, also at its limit, and the join comes before the
// return because the thread writes to these locals. Only chunks that reach the callback count
// towards `chunks`, so a packet that is not delivered must be left out of the number.
Captured runCapture(Engine& engine, FakeAudio& fake, const std::string& id, std::size_t chunks) {
  Captured c;
  Signal stop;
  std::mutex mu;
  std::atomic<bool> ended{false};
  std::jthread t([&] {
    c.result = engine.captureStream(id, stop, [&](Bytes b) {
      std::lock_guard lock(mu);
      c.chunks.push_back(std::move(b));
    });
    // Set after the result is stored, so a stream that fails early ends the wait at once instead
    // of leaving it to run to its limit.
    ended = true;
  });
  fake.WaitUntil([&] {
    std::lock_guard lock(mu);
    return ended || c.chunks.size() >= chunks;
  });
  stop.Raise();
  t.join();
  return c;
}

TEST_F(EngineTest, CaptureDeliversEachPacketAsItsFrames) {
  fake_->AddEndpoint(Dir::Capture, "mic", "Mic", true);
  fake_->Queue("mic", {
                          {Bytes{1, 2, 3, 4}, 2, false},
                          {Bytes{9, 9, 9, 9, 9, 9}, 3, true},  // marked silent: zeros
                          {Bytes{}, 0, false},                 // no frames: not delivered
                          {Bytes{}, 2, false},                 // frames without data: zeros
                          {Bytes{5, 6}, 1, false},
                      });
  // Five packets are queued but four chunks awaited, as the one without frames never reaches the
  // callback. At 2 bytes a frame, the silent packet of 3 frames gives 6 zeros and the dataless one
  // of 2 frames gives 4.
  auto c = runCapture(engine_, *fake_, "mic", 4);
  ASSERT_TRUE(c.result) << c.result.error().text;
  EXPECT_THAT(c.chunks, ElementsAre(Bytes{1, 2, 3, 4}, Bytes(6, 0), Bytes(4, 0), Bytes{5, 6}));
}

TEST_F(EngineTest, CaptureFindsItsDevice) {
  fake_->AddEndpoint(Dir::Capture, "default-mic", "Built-in", true);
  fake_->AddEndpoint(Dir::Capture, "usb", "USB");
  fake_->AddEndpoint(Dir::Render, "speakers", "Speakers", true);
  fake_->QueuePCM("usb", Bytes{1, 1});
  // The id asked for, an empty id, and a device unplugged since it was
  // chosen (the default serves, without an error).
  struct Case {
    std::string id;
    Bytes want;
  } cases[] = {{"usb", {1, 1}}, {"", {2, 2}}, {"unplugged-usb", {3, 3}}, {"speakers", {4, 4}}};
  // Each case has its own byte value, so the chunk tells which device served. "speakers" exists
  // only as a render device and is therefore unknown to a capture. Each run takes the one packet
  // queued for it, which leaves the queue empty for the next.
  for (const auto& c : cases) {
    if (c.id != "usb") fake_->QueuePCM("default-mic", c.want);
    auto got = runCapture(engine_, *fake_, c.id, 1);
    ASSERT_TRUE(got.result) << c.id << ": " << got.result.error().text;
    EXPECT_THAT(got.chunks, ElementsAre(c.want)) << c.id;
  }
}

TEST_F(EngineTest, CaptureErrors) {
  Signal stop;
  auto none = [](Bytes) {};
  EXPECT_EQ(engine_.captureStream("x", stop, none).error().text,
            R"(no audio endpoint (id "x"): no default device)");
  fake_->AddEndpoint(Dir::Capture, "mic", "Mic", true);
  fake_->FailOpen("mic", "Device unavailable");
  EXPECT_EQ(engine_.captureStream("mic", stop, none).error().text, "initialize capture: Device unavailable");
  // The open error of "mic" is still set, yet the begin error is the one reported, because the
  // session is begun before a device is opened.
  fake_->SetBeginError("Pa_Initialize: no host API");
  EXPECT_EQ(engine_.captureStream("mic", stop, none).error().text, "Pa_Initialize: no host API");
}

TEST_F(EngineTest, RecordPCMKeepsWhatCameBeforeAFailure) {
  fake_->AddEndpoint(Dir::Capture, "mic", "Mic", true);
  fake_->QueuePCM("mic", Bytes{1, 2, 3, 4});
  fake_->QueuePCM("mic", Bytes{5, 6});
  // This failure is what ends the recording: recordPCM runs on the test's own thread, and nothing
  // here raises the stop.
  fake_->FailWhenDry("mic", "Unanticipated host error");
  Signal stop;
  Recorded r = engine_.recordPCM("mic", stop);
  EXPECT_EQ(r.pcm, (Bytes{1, 2, 3, 4, 5, 6}));
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.err.error().text, "Unanticipated host error");
}

TEST_F(EngineTest, AStopBeforeTheFirstPacketDeliversNothing) {
  fake_->AddEndpoint(Dir::Capture, "mic", "Mic", true);
  Signal stop;
  stop.Raise();
  // A packet is already waiting, so zero calls show that the stop is honoured before the first
  // delivery. The signal stays raised for recordPCM below.
  fake_->QueuePCM("mic", Bytes{1, 2});
  int calls = 0;
  EXPECT_TRUE(engine_.captureStream("mic", stop, [&](Bytes) { ++calls; }));
  EXPECT_EQ(calls, 0);
  Recorded r = engine_.recordPCM("mic", stop);
  EXPECT_TRUE(r.err);
  EXPECT_TRUE(r.pcm.empty());
}

TEST_F(EngineTest, StreamCaptureHandsOnSamples) {
  fake_->AddEndpoint(Dir::Capture, "mic", "Mic", true);
  // Little-endian pairs: 10 27 is 0x2710 = 10000, F0 D8 is 0xD8F0 = 55536 - 65536 = -10000, and FF
  // 7F is 32767. The empty packet in the middle must not produce an empty vector.
  fake_->Queue("mic", {{Bytes{0x10, 0x27, 0xF0, 0xD8}, 2, false}, {Bytes{}, 0, false}, {Bytes{0xFF, 0x7F}, 1, false}});
  Signal stop;
  std::vector<std::vector<std::int16_t>> got;
  std::jthread t([&] {
    EXPECT_TRUE(engine_.StreamCapture("mic", stop, [&](std::vector<std::int16_t> s) { got.push_back(std::move(s)); }));
  });
  fake_->WaitUntil([&] { return fake_->Opened(Dir::Capture) == 1 && fake_->Captures("mic") == 1; });
  // Stopped once the fake's queue is empty again.
  fake_->WaitUntil([&] { return got.size() >= 2; });
  stop.Raise();
  t.join();
  EXPECT_THAT(got, ElementsAre(std::vector<std::int16_t>{10000, -10000}, std::vector<std::int16_t>{32767}));
}

TEST_F(EngineTest, PlayPCMPlaysEveryWholeFrameAndDrains) {
  fake_->AddEndpoint(Dir::Render, "spk", "Speakers", true);
  fake_->SetRenderBuffer(1000);
  fake_->SetPlayPerQuery(300);
  // 9001 whole frames and one odd byte, which must not be played. With a buffer of 1000 frames
  // this takes at least ten writes, and the fake refuses a write larger than the free room.
  Bytes pcm(9001 * 2 + 1);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>(i * 31);
  Signal stop;
  ASSERT_TRUE(engine_.playPCM("spk", pcm, 16000, 1, 16, stop));
  EXPECT_EQ(fake_->Played("spk"), Bytes(pcm.begin(), pcm.end() - 1));
  EXPECT_EQ(fake_->Open(Dir::Render), 0);

  // Stereo 8-bit at 8 kHz is played in its own format.
  ASSERT_TRUE(engine_.playPCM("spk", Bytes{1, 2, 3, 4, 5}, 8000, 2, 8, stop));
  EXPECT_EQ(fake_->RenderFormat("spk")->sampleRate, 8000);
  EXPECT_EQ(fake_->RenderFormat("spk")->channels, 2);
  // Five bytes make two frames of 2 bytes, so 4 bytes are added; the fake keeps the bytes of both
  // playbacks in one run.
  EXPECT_EQ(fake_->Played("spk").size(), pcm.size() - 1 + 4);
}

TEST_F(EngineTest, PlayPCMEdgeCases) {
  fake_->AddEndpoint(Dir::Render, "spk", "Speakers", true);
  Signal stop;
  EXPECT_TRUE(engine_.playPCM("spk", Bytes{}, 16000, 1, 16, stop));
  EXPECT_EQ(fake_->Opened(Dir::Render), 0) << "an empty buffer opens no device";

  EXPECT_TRUE(engine_.playPCM("spk", Bytes{7, 8, 9}, 16000, 1, 16, stop));
  EXPECT_EQ(fake_->Played("spk"), (Bytes{7, 8}));

  // One channel of 4 bits does not fill a whole byte per frame, so the format is refused.
  EXPECT_EQ(engine_.playPCM("spk", Bytes{1, 2}, 16000, 1, 4, stop).error().text, "bad audio format");
  fake_->FailOpen("spk", "Invalid sample rate");
  EXPECT_EQ(engine_.playPCM("spk", Bytes{1, 2}, 16000, 1, 16, stop).error().text,
            "initialize render: Invalid sample rate");
}

TEST_F(EngineTest, PlayPCMReturnsWhenStopped) {
  fake_->AddEndpoint(Dir::Render, "spk", "Speakers", true);
  fake_->SetPlayPerQuery(0);  // the device never plays out: only the stop ends it
  clock_->FreezeSleeps();       // and no bound of the playback comes first
  Signal stop;
  // 32,000 frames against the fake's default buffer of 1600: with nothing played out, the rest can
  // never be written, so the playback cannot finish by itself.
  std::jthread t([&] { EXPECT_TRUE(engine_.playPCM("spk", Bytes(64000, 1), 16000, 1, 16, stop)); });
  ASSERT_TRUE(fake_->WaitUntil([&] { return fake_->Open(Dir::Render) == 1; }));
  stop.Raise();
  t.join();
  EXPECT_EQ(fake_->Open(Dir::Render), 0);
}

TEST_F(EngineTest, PlayPCMGivesUpOnADeviceThatNeverPlaysOut) {
  fake_->AddEndpoint(Dir::Render, "spk", "Speakers", true);
  fake_->SetRenderBuffer(16000);  // 1 s
  fake_->SetPlayPerQuery(0);
  Signal stop;
  auto began = engine_.clock().Now();
  // The 1600 frames (0.1 s) fit into the buffer at once, so only the wait for the device to play
  // out is left. Its limit is the device buffer's 1 s and 0.5 s more, hence 1500 ms on the fake
  // clock, and reaching it is not an error.
  EXPECT_TRUE(engine_.playPCM("spk", Bytes(3200, 1), 16000, 1, 16, stop));
  auto took = engine_.clock().Now() - began;
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 1600ms);
  EXPECT_EQ(fake_->Played("spk").size(), 3200u);
}

// A playback keys the transmitter for as long as it runs: whatever its
// device does, it ends with an error that says why, and the device closed.
TEST_F(EngineTest, APlaybackEndsWhenItsDeviceFailsStopsOrFallsBehind) {
  struct Case {
    const char* name;
    std::function<void()> device;
    const char* error;
  };
  // The slow case must miss the stall check and meet the length check: 16 frames in 8 ms is 2000 a
  // second, so writes keep moving, but 16,000 frames would need about 7 s against a limit of 1 s
  // and 2 s.
  const Case cases[] = {
      {"unplugged mid-message",
       [&] { fake_->SetRenderFault("spk", FakeAudio::RenderFault::Fail, "No such device", 3000); },
       "No such device"},
      {"plays nothing out any more", [&] { fake_->SetPlayPerQuery(0); }, "the device stopped taking audio"},
      // 16 frames each 8 ms pass: an eighth of the message's own pace.
      {"plays out too slowly", [&] { fake_->SetPlayPerQuery(16); }, "the playback ran past its message's length"},
  };
  fake_->AddEndpoint(Dir::Render, "spk", "Speakers", true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fake, so the fault and the pace left by the case before are reset first.
    fake_->SetRenderFault("spk", FakeAudio::RenderFault::None);
    fake_->SetPlayPerQuery(400);
    c.device();
    Signal stop;
    auto played = engine_.playPCM("spk", Bytes(32000, 1), 16000, 1, 16, stop);  // 1 s
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error().text, c.error);
    EXPECT_EQ(fake_->Open(Dir::Render), 0);
  }
}

TEST_F(EngineTest, RenderStreamPlaysTheRingAndSilenceBetween) {
  fake_->AddEndpoint(Dir::Render, "spk", "Speakers", true);
  fake_->SetRenderBuffer(100);
  fake_->SetPlayPerQuery(50);
  pcmRing ring(16000);
  Signal stop;
  std::jthread t([&] { EXPECT_TRUE(engine_.renderStream("spk", 16000, 1, 16, stop, ring)); });
  // 400 bytes are 200 frames, twice the buffer, so the stream must have topped up the silence
  // after some was played out.
  ASSERT_TRUE(fake_->WaitUntil([&] { return fake_->Played("spk").size() >= 400; }));
  Bytes first = fake_->Played("spk");
  EXPECT_EQ(std::count(first.begin(), first.end(), 0), static_cast<long>(first.size())) << "silence while empty";
  // Pushed after the snapshot, so these 15 frames can only land behind the bytes in `first`. The
  // value is not zero, which sets them apart from silence.
  ring.Push(Bytes(30, 0x55));
  ASSERT_TRUE(fake_->WaitUntil([&] { return ring.Len() == 0 && fake_->Played("spk").size() >= first.size() + 400; }));
  stop.Raise();
  t.join();
  Bytes all = fake_->Played("spk");
  EXPECT_EQ(std::count(all.begin(), all.end(), 0x55), 30);
  // In one piece, after the silence already queued.
  auto at = std::find(all.begin(), all.end(), 0x55);
  ASSERT_GE(at - all.begin(), static_cast<long>(first.size()));
  EXPECT_EQ(Bytes(at, at + 30), Bytes(30, 0x55));
}

}  // namespace
}  // namespace karvex::audio
