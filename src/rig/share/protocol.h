// The request lines of the network rig-control protocol that other station
// programs speak to a rig daemon, and our answers to them.
//
// A client sends one request per line: a command in its short form ("f",
// "F 14074000") or its long form ("\get_freq", "\set_freq 14074000"),
// arguments separated by blanks. Clients that name a VFO put it before the
// value ("F VFOA 14074000"); it is dropped. Leading "+" and "-" (the
// protocol's extended-reply markers) are dropped too, and the plain reply is
// given. Reads answer values one per line ("14074000\n", "USB\n2400\n");
// writes and unknown commands answer a result line "RPRT <code>\n" with the
// protocol's codes: 0 done, -1 invalid argument, -9 refused by the rig, -11
// not available. Split and its transmit frequency are set only on a rig
// that can work split (else -11); the receive VFO stays the first one, so
// selecting another answers -11: a client must never believe a set took
// that changed nothing. "q", "Q" and "\quit" close the connection silently.
//
// The mode names differ on the two sides: the rig speaks the logbook's
// names ("USB", "FT8", "DATA"), the protocol its own ("USB", "PKTUSB").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "rig/share/rig.h"

namespace karvex::rigctld {

// A log sink: one finished line, without the time.
using LogFunc = std::function<void(const std::string& line)>;

// The answer to one request line.
struct Reply {
  std::string text;    // written as it is; empty: nothing
  bool close = false;  // end the connection (no reply)
  bool operator==(const Reply&) const = default;
};

// handle answers one request line, already trimmed of white space at both
// ends. It calls the rig and logs what the client cannot be told (a
// frequency it sent that cannot be read, a refused write, an unknown
// command); log may be empty. A peer's text is quoted and cut before it is
// logged.
Reply handle(Rig& rig, const LogFunc& log, std::string_view line);

// stripVFOArg drops a first argument that names a VFO ("VFOA", "currVFO",
// "Main" …; compared without case).
void stripVFOArg(std::vector<std::string_view>& args);

// parseFreq reads a frequency in Hz from its text: blanks at both ends are
// ignored, a fraction of a hertz is cut off (not rounded), the rest must be
// a decimal whole number above 0 (a sign is allowed). Error: "rigctld: bad
// frequency <quoted text as cut>".
Result<std::int64_t> parseFreq(std::string_view text);

// adifToHamlib maps a logbook mode to the protocol's mode name: "" and
// "SSB" read "USB", the plain modes map to themselves, every other mode
// (FT8, PSK31, DATA …) reads "PKTUSB".
std::string adifToHamlib(std::string_view mode);
// passbandFor gives the passband in Hz reported with a protocol mode.
int passbandFor(std::string_view hamlibMode);
// hamlibToADIF maps a protocol mode to a logbook mode ("CWR" gives "CW",
// "PKTUSB" gives "DATA"); a mode it does not know passes on trimmed and
// upper-cased.
std::string hamlibToADIF(std::string_view mode);

// kDumpState: the fixed capability text that "\dump_state" answers, 32
// lines, each ended by a line feed.
extern const std::string_view kDumpState;

}  // namespace karvex::rigctld
