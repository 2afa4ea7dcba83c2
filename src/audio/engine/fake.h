// Test doubles of the sound devices and of the clock, for the tests of the
// audio engine and of what is built on it.
//
// FakeAudio plays a sound system: endpoints set up by the test, capture
// streams that deliver packets queued by the test (silent ones and ones
// without frames included), render streams that keep what is written to
// them and play it out a set number of frames per query, devices that fail
// to open or to run, and a render device whose release the test holds.
//
// FakeClock is a clock whose time moves only when told: by the test
// (Advance), or by the sleeps of the loops when it runs on its own
// (autoAdvance), so the 10 ms and 8 ms pauses of the loops cost no real time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/engine/clock.h"
#include "platform/audio/audio_system.h"

namespace karvex::audio {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(bool autoAdvance = true) : autoAdvance_(autoAdvance) {}
  // FreezeSleeps: sleeps of a clock that runs on its own return at once
  // but move no time, so the loops keep turning while every bound measured
  // on the clock waits for Advance (a playback runs until it is stopped).
  void FreezeSleeps();
  TimePoint Now() override;
  // Sleep moves the time on by `d` when the clock runs on its own, else
  // waits until Advance has moved it past.
  void Sleep(std::chrono::nanoseconds d) override;
  bool WaitFor(const Signal& s, std::chrono::nanoseconds d) override;
  void Advance(std::chrono::nanoseconds d);
  // Waiting: how many threads are in WaitFor (or in a Sleep that waits).
  int Waiting();
  // Settled waits (at most `limit` of real time) until every thread waiting
  // on the clock has looked at the time since the last Advance, so that a
  // wait the new time ended has ended.
  bool Settled(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  // A waiter's look at the time: `seen` is the Advance it has taken in.
  class Look;

  bool autoAdvance_;
  bool frozen_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable looked_;
  TimePoint now_ = TimePoint{} + std::chrono::hours(1);
  int waiting_ = 0;
  std::uint64_t advances_ = 0;
  std::multiset<std::uint64_t> seen_;  // one per waiting thread
};

class FakeAudio final : public platform::AudioSystem {
 public:
  using Dir = platform::AudioDirection;
  struct Packet {
    std::vector<std::uint8_t> data;  // empty: the packet carries no data
    std::uint32_t frames = 0;
    bool silent = false;
  };

  FakeAudio();
  ~FakeAudio() override;

  // Endpoints, listed in the order added.
  void AddEndpoint(Dir dir, std::string id, std::string name, bool isDefault = false);
  void RemoveEndpoint(Dir dir, const std::string& id);
  void SetBeginError(std::string err);
  void SetListError(Dir dir, std::string err);
  // FailOpen: opening the endpoint fails with `err`.
  void FailOpen(const std::string& id, std::string err);
  // FailWhenDry: once its packets are delivered, the endpoint's capture
  // fails with `err` (a device pulled out while running); an empty `err`
  // ends that (the device is back).
  void FailWhenDry(const std::string& id, std::string err);

  // Queue adds packets for the capture streams of an endpoint; any thread,
  // also while a stream runs.
  void Queue(const std::string& id, std::vector<Packet> packets);
  void QueuePCM(const std::string& id, std::vector<std::uint8_t> pcm);
  // Pending: packets queued for the endpoint and not yet taken.
  std::size_t Pending(const std::string& id);

  // Render: the buffer length in frames of every render stream, how many
  // frames one query of the queued frames plays out (0: nothing ever plays
  // out, the stream runs until stopped), and the bytes each endpoint got.
  void SetRenderBuffer(std::uint32_t frames);
  void SetPlayPerQuery(std::uint32_t frames);
  std::vector<std::uint8_t> Played(const std::string& id);
  // The format of the last render stream opened on the endpoint.
  std::optional<platform::PCMFormat> RenderFormat(const std::string& id);
  // RenderFault: what the render streams of an endpoint do once `after`
  // more frames have been written to it. Fail answers every write and query
  // with the error (a device unplugged: "No such device"); Hang holds each
  // write until the fault is set back to None (a driver that loops inside
  // its write). A device that stops playing out is SetPlayPerQuery(0).
  enum class RenderFault { None, Fail, Hang };
  void SetRenderFault(const std::string& id, RenderFault fault, std::string err = "", std::uint32_t after = 0);
  // Hung: writes held by Hang now.
  int Hung();
  // HoldRelease: render streams of the endpoint do not let go of the
  // device until Release.
  void HoldRelease(const std::string& id);
  void Release(const std::string& id);

  // Opened: streams opened so far in a direction; Open: open now.
  int Opened(Dir dir);
  int Open(Dir dir);
  // Captures: capture streams of an endpoint open now.
  int Captures(const std::string& id);

  // WaitUntil waits (real time, generous) for a condition on this fake.
  bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(20));

  Result<std::unique_ptr<platform::AudioSession>> Begin() override;

 private:
  friend class FakeSession;
  friend class FakeCapture;
  friend class FakeRender;
  struct Endpoint {
    Dir dir;
    std::string id, name;
  };
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace karvex::audio
