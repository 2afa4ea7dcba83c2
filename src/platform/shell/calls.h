// The call and event frames that both shells carry between page and core,
// and the window operations the shells answer themselves (the page-side
// protocol is written out in docs/bridge.md).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/bridge/bridge.h"
#include "platform/shell/shell.h"

namespace karvex::shell {

using bridge::Json;
using CallResult = std::expected<bridge::Reply, std::string>;

// A call from the page: {"id": n, "op": "Name", "args": [...]}. The id is
// handed back unchanged; missing args mean [].
struct CallFrame {
  Json id;
  std::string op;
  Json args = Json::array();
};

// ParseCallFrame checks a call's shape; the error text starts "bad request: ".
std::expected<CallFrame, std::string> ParseCallFrame(Json frame);

// kMaxNesting bounds how deeply arrays and objects may nest in what the page
// sends. A call needs a handful of levels ({"args": [{"extras": {…}}]}); one
// frame nested a hundred thousand deep would otherwise take the process down,
// as copying and printing JSON recurse once per level.
inline constexpr int kMaxNesting = 64;

// ParsePageJson reads a text the page sent. A text that is not JSON gives a
// discarded value (is_discarded()). Arrays and objects below kMaxNesting
// levels are left out while parsing, before they take memory or stack, and
// `too_deep` is set; what stands above them (a call's id) is kept so that
// the call can still be answered. The time taken is linear in the text's
// length, as the page's other calls wait while a long list is read.
Json ParsePageJson(std::string_view text, bool& too_deep);

// A call frame that cannot be run: the id to answer with (null when none
// could be read) and the error text, which starts "bad request: ".
struct BadCall {
  Json id;
  std::string error;
};

// ReadCallFrame reads and checks one call frame as the page sent it.
std::expected<CallFrame, BadCall> ReadCallFrame(std::string_view text);

// ReadArguments reads the body of a call over plain HTTP: a JSON array, an
// empty (or blank) body counting as []. Errors: "the body must be a JSON
// array", or the nesting error of ReadCallFrame.
std::expected<Json, std::string> ReadArguments(std::string_view body);

// The frames below are the only places where answers and events become text
// for either shell. They are always valid UTF-8: bytes of a text that are not
// UTF-8 are replaced by U+FFFD (bridge::EncodeJSON), since one bad byte in a
// stored contact must not cost the page its answer.

// ReplyFrame is {"id": n, "result": …} or {"id": n, "error": "text"}.
std::string ReplyFrame(const Json& id, CallResult result);

// HTTPReplyBody is {"result": …} or {"error": "text"}.
std::string HTTPReplyBody(CallResult result);

// EventFrame is {"event": "name", "payload": …}.
std::string EventFrame(const std::string& name, const Json& payload);

// EventScript is the script that hands an event to the page in the desktop
// window: window.__karvexEvent(name, payload), with every character beyond
// ASCII escaped, so that no line separator can end the statement early.
std::string EventScript(const std::string& name, const Json& payload);

// AfterFrameSent is called once a frame of `bytes` has been sent and freed:
// after a large one (a page of the whole log), the memory freed on its way is
// handed back to the system, so that the program shrinks back to its size
// before rather than keeping the peak for good.
void AfterFrameSent(std::size_t bytes);

// Window operations are answered by the shell before the operation table.
bool IsWindowOperation(std::string_view op);
CallResult CallWindowOperation(Window& window, std::string_view op, const Json& args);

// Dispatch runs a window operation or, for any other name, the table's
// operation (an unknown name when there is no table).
CallResult Dispatch(Window& window, const bridge::OperationTable* operations, std::string_view op,
                    const Json& args);

// IsWebAddress: an http or https address with a host, nothing else (no
// file:, javascript:, custom schemes or blanks).
bool IsWebAddress(std::string_view url);

inline constexpr std::string_view kOnlyWebAddresses = "only http and https addresses can be opened";

// LogLine sends one diagnostic line to options.std_log, else standard error.
void LogLine(const Options& options, std::string_view line);

}  // namespace karvex::shell
