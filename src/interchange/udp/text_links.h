// The inbound links that carry text: N1MM Logger+ contact XML turned into
// one ADIF record, ADIF records taken as they come, and call requests (a
// callsign with an optional frequency and mode).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace karvex::udp {

// n1mmContact: the children of a contactinfo or contactreplace element.
struct n1mmContact {
  std::string Call, Mode, Band, RxFreq, TxFreq, Timestamp, MyCall, Operator;
  std::string Snt, SntNr, Rcv, RcvNr, Grid, Name, QTH, Comment, Power, ContestName;

  struct ADIF {
    std::string text;
    bool loggable = false;
  };
  // toADIF: the record, ended by "<eor>" and a line feed; not loggable
  // without a call, a mode, a start time or a band.
  ADIF toADIF() const;
};

// ParseN1MM reads one datagram: the ADIF record of a contact message;
// another root element is not loggable and no error. Errors: "n1mm: no
// element: …", "n1mm: decode <root>: …".
Result<n1mmContact::ADIF> ParseN1MM(std::string_view datagram);

// normaliseN1MMMode: trimmed, upper case, LSB and USB as SSB.
std::string normaliseN1MMMode(std::string_view mode);
// parseN1MMTimestamp reads "YYYY-MM-DD HH:MM:SS" (UTC).
Result<std::chrono::sys_seconds> parseN1MMTimestamp(std::string_view text);
// bandFromMHzTag: the band of a band tag in MHz (its lower edge counts, its
// upper edge does not); empty when none.
std::string bandFromMHzTag(std::string_view tag);
// bandFromHz: the band whose edges hold the frequency, from the table of the
// UDP links; empty when none.
std::string bandFromHz(std::int64_t hz);
// writeADIFField appends "<name:len>value"; nothing for an empty value.
void writeADIFField(std::string& out, std::string_view name, std::string_view value);

// utf8ADIF gives an ADIF text of another program as UTF-8. A text that is
// UTF-8 already is kept as it came; any other is read as the import reads
// such a file (every value as Windows-1252) and its records written again
// with their lengths counted in UTF-8 bytes, so that no byte reaches the
// page or the logbook as a replacement character.
std::string utf8ADIF(std::string_view text);

// adifPayload: whether an ADIF datagram holds a record ("<call:" and then
// "<eor" anywhere, letters compared without case).
bool adifPayload(std::string_view datagram);

// CallRequest: what a call request asks for.
struct CallRequest {
  std::string Call;  // empty: no call word, no request
  std::int64_t TuneFreqHz = 0;
  std::string TuneMode;
};
// parseCallRequest: "<FREQ>14.074<MODE>FT8 q1abc" gives 14,074,000 Hz, FT8
// and Q1ABC; the last word left after the tags is the call.
CallRequest parseCallRequest(std::string_view datagram);

}  // namespace karvex::udp
