// The Icom network transport: the radio's control, CI-V and receive-audio
// streams over UDP, offered to the Icom driver as the byte link of a serial
// port. The control stream logs in and keeps the session alive; the CI-V
// stream carries the same CI-V frames as the radio's serial port; the audio
// stream hands each received audio payload to a sink.
//
// Each stream's socket is bound to the local address of the route to the
// radio and connected to the radio's address, so the kernel delivers
// datagrams of no other sender.
//
// Threads: one control task, one CI-V task and (with audio) one audio task
// per transport own their sockets' receive side. Read belongs to one reader
// thread, Write to one writer thread; Alive and ScopeChan may be called from
// any thread; Close from any thread, once or more.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "rig/cat/civ_transport.h"
#include "rig/cat/icom.h"

namespace karvex::cat {

// The sink takes the bytes of one received audio payload; it runs on the
// audio task and must return promptly.
using AudioSink = std::function<void(std::vector<std::uint8_t> payload)>;

// The protocol's fixed times. Tests shorten them; the program never does.
struct IcomNetTiming {
  std::chrono::milliseconds handshake{4000};
  std::chrono::milliseconds areYouThereRepeat{500};
  std::chrono::milliseconds login{5000};
  std::chrono::milliseconds capabilities{1200};
  std::chrono::milliseconds settle{500};
  std::chrono::milliseconds ctrlIdle{100};
  std::chrono::milliseconds civIdle{150};
  std::chrono::milliseconds retransmitCheck{100};
  std::chrono::milliseconds renewal{30000};
  std::chrono::milliseconds alive{6000};
  std::chrono::milliseconds closeGap{25};
  std::chrono::milliseconds audioCloseGap{15};
};

// Where the streams go and come from. The radio's ports are fixed by the
// radio; the local ones by the protocol (the radio sends CI-V and audio to
// these ports), and tests move them to free ports.
struct IcomNetOptions {
  std::uint16_t ctrlPort = 50001;
  std::uint16_t civPort = 50002;
  std::uint16_t audioPort = 50003;
  std::uint16_t localCivPort = 50002;
  std::uint16_t localAudioPort = 50003;
  IcomNetTiming timing;
  // The clock of every time decision; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
};

struct IcomNetDial {
  std::string host;
  std::string user;
  std::string password;  // never logged, never in an error text
  std::string computer = "Karvex";
  int rigAddr = 0x98;
  std::shared_ptr<CancelSignal> cancel;
  AudioSink sink;  // empty: no receive audio
};

// DialIcomNet logs in and opens the CI-V stream (and the audio stream when a
// sink is given); a failing audio stream leaves the CI-V link up.
Result<std::shared_ptr<CIVTransport>> DialIcomNet(const IcomNetDial& dial, const IcomNetOptions& options = {});

// NewIcomNet makes the Icom driver over the network: an address outside
// 1-255 becomes 0x98, an empty digital mode "FT8".
std::unique_ptr<IcomSerial> NewIcomNet(const std::string& host, const std::string& user, const std::string& password,
                                       int rigAddr, const std::string& digital, AudioSink sink,
                                       IcomNetOptions options = {});

}  // namespace karvex::cat
