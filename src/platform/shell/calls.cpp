#include "platform/shell/calls.h"

#include <malloc.h>

#include <array>
#include <cstdio>

#include <fmt/format.h>

#include "base/error.h"
#include "base/json_bounded.h"
#include "base/text.h"

namespace karvex::shell {
namespace {

constexpr std::array<std::string_view, 6> kWindowOperations{
    "WindowMinimise", "WindowToggleMaximise", "WindowIsMaximised",
    "WindowStartDrag", "WindowQuit", "BrowserOpenURL",
};

}  // namespace

std::expected<CallFrame, std::string> ParseCallFrame(Json frame) {
  if (!frame.is_object()) return std::unexpected("bad request: a call must be a JSON object");
  CallFrame call;
  if (auto id = frame.find("id"); id != frame.end()) call.id = *id;
  auto op = frame.find("op");
  if (op == frame.end() || !op->is_string() || op->get_ref<const std::string&>().empty()) {
    return std::unexpected("bad request: \"op\" must be an operation name");
  }
  call.op = op->get<std::string>();
  if (auto args = frame.find("args"); args != frame.end() && !args->is_null()) {
    if (!args->is_array()) return std::unexpected("bad request: \"args\" must be an array");
    call.args = std::move(*args);
  }
  return call;
}

Json ParsePageJson(std::string_view text, bool& too_deep) {
  auto parsed = ParseBoundedJson<Json>(text, kMaxNesting);
  too_deep = parsed.too_deep;
  return std::move(parsed.value);
}

namespace {

std::string TooDeep() {
  return fmt::format("bad request: arrays and objects nest deeper than {} levels", kMaxNesting);
}

}  // namespace

std::expected<CallFrame, BadCall> ReadCallFrame(std::string_view text) {
  bool too_deep = false;
  Json frame = ParsePageJson(text, too_deep);
  Json id = frame.is_object() && frame.contains("id") ? frame["id"] : Json(nullptr);
  // An id that was itself cut short is not the page's id.
  if (id.is_discarded() || (too_deep && id.is_structured())) id = nullptr;
  if (too_deep) return std::unexpected(BadCall{std::move(id), TooDeep()});
  // The arguments move into the call: a list of many rows is not copied.
  auto call = ParseCallFrame(std::move(frame));
  if (!call) return std::unexpected(BadCall{std::move(id), std::move(call.error())});
  return std::move(*call);
}

std::expected<Json, std::string> ReadArguments(std::string_view body) {
  if (TrimSpace(body).empty()) return Json::array();
  bool too_deep = false;
  Json args = ParsePageJson(body, too_deep);
  if (too_deep) return std::unexpected(TooDeep());
  if (!args.is_array()) return std::unexpected("the body must be a JSON array");
  return args;
}

namespace {

// Member texts go in as they come: the answer's text is appended whole (it
// may be large), the rest is encoded here.
std::string Frame(std::string_view head, CallResult result) {
  if (result) {
    // The answer's text becomes the frame in place: a page of the whole log
    // is not copied (the head mostly fits the room the text has spare).
    std::string out = std::move(*result).Text();
    out.insert(0, std::string(head) + "\"result\":");
    out += '}';
    return out;
  }
  std::string out(head);
  {
    out += "\"error\":";
    out += bridge::EncodeJSON(Json(result.error()));
  }
  out += '}';
  return out;
}

}  // namespace

std::string ReplyFrame(const Json& id, CallResult result) {
  return Frame("{\"id\":" + bridge::EncodeJSON(id) + ",", std::move(result));
}

std::string HTTPReplyBody(CallResult result) { return Frame("{", std::move(result)); }

std::string EventFrame(const std::string& name, const Json& payload) {
  return "{\"event\":" + bridge::EncodeJSON(Json(name)) + ",\"payload\":" + bridge::EncodeJSON(payload) + "}";
}

std::string EventScript(const std::string& name, const Json& payload) {
  return "window.__karvexEvent && window.__karvexEvent(" + bridge::EncodeJSON(Json(name), true) + ", " +
         bridge::EncodeJSON(payload, true) + ");";
}

void AfterFrameSent(std::size_t bytes) {
  // Below this the freed memory is too little to matter, and trimming the
  // heap after every small answer would cost more than it gives back.
  constexpr std::size_t kLargeFrame = 4 << 20;
  if (bytes >= kLargeFrame) malloc_trim(0);
}

bool IsWindowOperation(std::string_view op) {
  for (auto name : kWindowOperations) {
    if (op == name) return true;
  }
  return false;
}

CallResult CallWindowOperation(Window& window, std::string_view op, const Json& args) {
  if (op == "WindowMinimise") {
    window.Minimise();
  } else if (op == "WindowToggleMaximise") {
    window.ToggleMaximise();
  } else if (op == "WindowIsMaximised") {
    return Json(window.IsMaximised());
  } else if (op == "WindowStartDrag") {
    window.StartDrag();
  } else if (op == "WindowQuit") {
    window.Quit();
  } else if (op == "BrowserOpenURL") {
    if (!args.is_array() || args.empty() || !args[0].is_string()) {
      return std::unexpected(std::string(kOnlyWebAddresses));
    }
    if (auto opened = window.OpenURL(args[0].get<std::string>()); !opened) {
      return std::unexpected(opened.error().text);
    }
  } else {
    return std::unexpected("unknown operation " + Quote(op));
  }
  return Json(nullptr);
}

CallResult Dispatch(Window& window, const bridge::OperationTable* operations, std::string_view op,
                    const Json& args) {
  if (IsWindowOperation(op)) return CallWindowOperation(window, op, args);
  if (operations == nullptr) return std::unexpected("unknown operation " + Quote(op));
  return operations->Answer(op, args);
}

bool IsWebAddress(std::string_view url) {
  std::string_view rest;
  if (StartsWithNoCaseASCII(url, "https://")) {
    rest = url.substr(8);
  } else if (StartsWithNoCaseASCII(url, "http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  // A host must follow, and no blank or control character may appear: the
  // address goes to another program as one argument.
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

void LogLine(const Options& options, std::string_view line) {
  if (options.std_log) {
    options.std_log(line);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace karvex::shell
