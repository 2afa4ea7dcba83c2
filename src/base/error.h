// Errors as values. An error carries the text the user or the log sees, built
// by wrapping a cause under a lower-case prefix ("query qso: <cause>"), plus a
// kind and an engine code that survive the wrapping so callers can test what
// happened (a lost connection, no rows) without parsing text.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace karvex {

enum class ErrorKind {
  Generic,
  NoRows,    // a read of one row found none: "sql: no rows in result set"
  ConnLost,  // the database connection is gone (never an error the server sent)
  NotFound,  // a file or record that should exist does not
  CallsignNotFound,  // no callsign service knows the call: "callsign not found"
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::Generic;
  int code = 0;  // the engine's own error number, 0 when none

  bool Is(ErrorKind k) const { return kind == k; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text, ErrorKind kind = ErrorKind::Generic, int code = 0) {
  return std::unexpected(Error{std::move(text), kind, code});
}

template <class... A>
std::unexpected<Error> Failf(fmt::format_string<A...> f, A&&... args) {
  return std::unexpected(Error{fmt::format(f, std::forward<A>(args)...)});
}

// Wrap puts a prefix in front of the cause's text, keeping its kind and code:
// Wrap("query qso", e) -> "query qso: <e.text>".
inline Error Wrap(std::string_view prefix, Error cause) {
  cause.text = fmt::format("{}: {}", prefix, cause.text);
  return cause;
}

inline std::unexpected<Error> FailWrap(std::string_view prefix, Error cause) {
  return std::unexpected(Wrap(prefix, std::move(cause)));
}

// FailureText names what was caught: the exception's message, or that it
// was no standard exception. For the few places that turn an unexpected
// throw into an error value.
std::string FailureText(std::exception_ptr caught);

// CurrentStack: the calling thread's stack as one frame a line, for the log
// line of a fault caught at the top of a task.
std::string CurrentStack();

// Quote renders a string the way "%q" does: double quotes, with backslash,
// quote and control characters escaped.
std::string Quote(std::string_view s);

// OneLineText: the text as one line of plain text, as the log writes every
// message: line breaks, ESC, NUL and every other control character (the tab
// aside), and bytes that are not UTF-8, are written as escapes ("\n",
// "\x1b", "\u009b"), so no text can start a line of its own or act on the
// terminal of whoever reads it. Text that Quote made passes unchanged.
std::string OneLineText(std::string_view s);

// ShortestG renders a number the way "%g" does in messages: the shortest
// digits that read back to the same value, in plain notation ("1689.5",
// "-40") unless the decimal exponent is below -4 or at least 6, which gives
// the exponent form ("1e+06", "1.5e-05").
std::string ShortestG(double v);

// A text a peer sent (a radio's answer, a datagram's field, a cluster line)
// is cut at this many bytes before it is logged, so a peer cannot grow the
// log by sending long texts.
inline constexpr std::size_t kPeerTextLogBytes = 256;

// QuotePeer quotes at most the first kPeerTextLogBytes bytes of a peer's
// text, cut on a character boundary; a longer text ends in "… (N bytes)"
// with its full length.
std::string QuotePeer(std::string_view s);
// The same with another bound, for the few lines that keep more of a text
// (a radio's status line, the head of a page a service sent instead).
std::string QuotePeer(std::string_view s, std::size_t maxBytes);
// ClipPeer is the same cut without the quotes.
std::string ClipPeer(std::string_view s);

}  // namespace karvex
