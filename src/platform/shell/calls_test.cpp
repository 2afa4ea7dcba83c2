#include "platform/shell/calls.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace karvex::shell {
namespace {

// RecordingWindow notes which window calls the page's operations reach.
class RecordingWindow : public Window {
 public:
  // Calls in the order they arrive. Queries and the position, size and on-top setters add nothing
  // here, so a test comparing the whole list will not notice them.
  std::vector<std::string> calls;
  // Changed by ToggleMaximise alone; Maximise and Unmaximise are noted but leave this as it was.
  bool maximised = false;

  void Show() override { calls.push_back("Show"); }
  void Minimise() override { calls.push_back("Minimise"); }
  void Maximise() override { calls.push_back("Maximise"); }
  void Unmaximise() override { calls.push_back("Unmaximise"); }
  void ToggleMaximise() override {
    calls.push_back("ToggleMaximise");
    maximised = !maximised;
  }
  bool IsMaximised() override { return maximised; }
  std::pair<int, int> Position() override { return {0, 0}; }
  std::pair<int, int> Size() override { return {0, 0}; }
  void SetPosition(int, int) override {}
  void SetSize(int, int) override {}
  void SetMinSize(int, int) override {}
  void SetMaxSize(int, int) override {}
  void SetAlwaysOnTop(bool) override {}
  void Quit() override { calls.push_back("Quit"); }
  // The address is noted before it is checked, so a refused one that gets this far still shows up
  // in calls.
  Status OpenURL(const std::string& url) override {
    calls.push_back("OpenURL " + url);
    if (!IsWebAddress(url)) return Fail(std::string(kOnlyWebAddresses));
    return {};
  }
  void StartDrag() override { calls.push_back("StartDrag"); }
};

TEST(Calls, ParseCallFrame) {
  struct Case {
    const char* frame;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({"id":1,"op":"Echo","args":[1,"a"]})", nullptr},
      {R"({"id":"x","op":"Echo"})", nullptr},
      {R"({"op":"Echo","args":null})", nullptr},
      {R"([1,2])", "bad request: a call must be a JSON object"},
      {R"("Echo")", "bad request: a call must be a JSON object"},
      {R"({"id":1})", "bad request: \"op\" must be an operation name"},
      {R"({"id":1,"op":""})", "bad request: \"op\" must be an operation name"},
      {R"({"id":1,"op":7})", "bad request: \"op\" must be an operation name"},
      {R"({"id":1,"op":"Echo","args":{"a":1}})", "bad request: \"args\" must be an array"},
  };
  for (const auto& c : cases) {
    // Json::parse throws on malformed text, so the frames above must be valid JSON that merely has
    // the wrong shape. Text that is not JSON is covered through ReadCallFrame.
    auto call = ParseCallFrame(Json::parse(c.frame));
    if (c.error == nullptr) {
      EXPECT_TRUE(call.has_value()) << c.frame;
    } else {
      // ASSERT rather than EXPECT, because reading error() from a result that holds a value is
      // undefined.
      ASSERT_FALSE(call.has_value()) << c.frame;
      EXPECT_EQ(call.error(), c.error);
    }
  }
  auto call = ParseCallFrame(Json::parse(R"({"id":"x","op":"Echo"})"));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, "x");
  EXPECT_EQ(call->args, Json::array());
}

// Nested gives `levels` arrays, one inside the other, the innermost holding 7.
std::string Nested(int levels) {
  // Nested(2) gives "[[7]]"; the number inside adds no level of its own.
  return std::string(static_cast<std::size_t>(levels), '[') + "7" + std::string(static_cast<std::size_t>(levels), ']');
}

TEST(Calls, NestingIsBoundedAndTheIdStillAnswered) {
  const std::string too_deep = "bad request: arrays and objects nest deeper than 64 levels";
  // The frame object is one level, so its arguments may take the other 63.
  auto frame = [](int arg_levels) { return R"({"id":9,"op":"Echo","args":)" + Nested(arg_levels) + "}"; };

  // 63 arrays inside the frame object make exactly 64 levels, the deepest that is accepted.
  auto deepest = ReadCallFrame(frame(kMaxNesting - 1));
  ASSERT_TRUE(deepest) << deepest.error().error;
  EXPECT_EQ(deepest->args.dump(), Nested(kMaxNesting - 1));

  // 64 arrays plus the frame object make 65 levels, the first depth refused. The 100,000 case
  // would exhaust the stack if anything recursed once per level before the limit applied.
  for (int levels : {kMaxNesting, 100'000}) {
    auto call = ReadCallFrame(frame(levels));
    ASSERT_FALSE(call) << levels;
    EXPECT_EQ(call.error().id, 9) << levels;
    EXPECT_EQ(call.error().error, too_deep) << levels;
  }
  // Objects count as arrays do, and so does a deep id.
  std::string objects;
  for (int i = 0; i < 1000; ++i) objects += R"({"a":)";
  objects += "1" + std::string(1000, '}');
  // The frame object, the args array and 1000 objects make 1002 levels.
  EXPECT_EQ(ReadCallFrame(R"({"id":1,"op":"Echo","args":[)" + objects + "]}").error().error, too_deep);
  // Here the id is itself the part that nests too deep, so it is lost and the answer has to carry
  // null.
  auto deep_id = ReadCallFrame(R"({"id":)" + Nested(100'000) + R"(,"op":"Echo"})");
  ASSERT_FALSE(deep_id);
  EXPECT_EQ(deep_id.error().error, too_deep);
  EXPECT_EQ(ReplyFrame(deep_id.error().id, std::unexpected(too_deep)),
            R"({"id":null,"error":"bad request: arrays and objects nest deeper than 64 levels"})");

  // What is not a call keeps its answers; no id reads as null.
  EXPECT_EQ(ReadCallFrame("not json").error().error, "bad request: a call must be a JSON object");
  EXPECT_EQ(ReadCallFrame("not json").error().id, nullptr);
  // The op is missing, yet the id could be read and comes back with the error, so the page can
  // match the answer to its call.
  EXPECT_EQ(ReadCallFrame(R"({"id":4,"args":[]})").error().id, 4);

  EXPECT_EQ(ReadArguments(" \n").value(), Json::array());
  // A plain HTTP body has no frame object around it, so the arrays may use all 64 levels, one more
  // than the arguments of a call frame.
  EXPECT_EQ(ReadArguments(Nested(kMaxNesting)).value().dump(), Nested(kMaxNesting));
  EXPECT_EQ(ReadArguments(Nested(kMaxNesting + 1)).error(), too_deep);
  EXPECT_EQ(ReadArguments(Nested(100'000)).error(), too_deep);
  EXPECT_EQ(ReadArguments(R"({"a":1})").error(), "the body must be a JSON array");
  // A body cut off midway gets the same error as one of the wrong type.
  EXPECT_EQ(ReadArguments("[1,").error(), "the body must be a JSON array");
}

// The value of a call's result, as the page reads it.
Json Value(CallResult result) { return std::move(*result).Value(); }

TEST(Calls, ReplyAndEventFrames) {
  EXPECT_EQ(ReplyFrame(7, Json{{"a", 1}}), R"({"id":7,"result":{"a":1}})");
  EXPECT_EQ(ReplyFrame(7, std::unexpected(std::string("no"))), R"({"id":7,"error":"no"})");
  // A null result still writes the "result" key, which tells success without a value apart from an
  // error.
  EXPECT_EQ(ReplyFrame(nullptr, Json(nullptr)), R"({"id":null,"result":null})");
  // The keys stay in the order b, a: a result that is already encoded goes into the frame as it
  // stands.
  EXPECT_EQ(ReplyFrame("x", bridge::Encoded{R"({"b":1,"a":2})"}), R"({"id":"x","result":{"b":1,"a":2}})");
  EXPECT_EQ(HTTPReplyBody(Json(3)), R"({"result":3})");
  EXPECT_EQ(HTTPReplyBody(std::unexpected(std::string("no"))), R"({"error":"no"})");
  EXPECT_EQ(EventFrame("toast", "hi"), R"({"event":"toast","payload":"hi"})");
  EXPECT_EQ(EventScript("toast", "Köln\u2028"),
            R"(window.__karvexEvent && window.__karvexEvent("toast", "K\u00f6ln\u2028");)");
}

// A text column may hold bytes that are not UTF-8 (a row written by another
// program, a file read in another code page). Every frame stays valid UTF-8,
// with U+FFFD in their place, rather than failing: one such contact must not
// cost the page its answer or the window its life.
TEST(Calls, FramesAreValidUTF8WhateverTheTextsHold) {
  // 0x81 is a continuation byte with nothing before it, and 0xC3 opens a two-byte character that
  // "(" cannot complete. Each becomes one U+FFFD, and the "(" must survive.
  const std::string bad = "Caf\x81 \xC3(";
  bridge::OperationTable table;
  table.Add("Row", [&] { return Json{{"name", bad}}; });
  table.Add("Fail", [&]() -> std::expected<int, std::string> { return std::unexpected(bad); });
  RecordingWindow window;

  // The parse is part of the check, as Json::parse throws on text that is not valid UTF-8.
  auto reply = Json::parse(ReplyFrame(1, Dispatch(window, &table, "Row", Json::array())));
  EXPECT_EQ(reply["result"]["name"], "Caf\uFFFD \uFFFD(");
  auto body = Json::parse(HTTPReplyBody(Dispatch(window, &table, "Row", Json::array())));
  EXPECT_EQ(body["result"]["name"], "Caf\uFFFD \uFFFD(");
  // Error texts take a different path from results, so they need the same replacement checked
  // separately.
  auto error = Json::parse(ReplyFrame(2, Dispatch(window, &table, "Fail", Json::array())));
  EXPECT_EQ(error["error"], "Caf\uFFFD \uFFFD(");
  auto event = Json::parse(EventFrame("toast", bad));
  EXPECT_EQ(event["payload"], "Caf\uFFFD \uFFFD(");
  EXPECT_EQ(EventScript("toast", bad),
            R"(window.__karvexEvent && window.__karvexEvent("toast", "Caf\ufffd \ufffd(");)");
}

TEST(Calls, WindowOperationsComeBeforeTheTable) {
  bridge::OperationTable table;
  // Shares its name with a window operation; if the table were asked first, the answer would be
  // "table" instead of null.
  table.Add("WindowQuit", [] { return std::string("table"); });
  table.Add("Echo", [](std::string s) { return s; });
  RecordingWindow window;

  EXPECT_EQ(Value(Dispatch(window, &table, "WindowQuit", Json::array())), Json(nullptr));
  EXPECT_EQ(Value(Dispatch(window, &table, "WindowToggleMaximise", Json::array())), Json(nullptr));
  // True only because the toggle just before flipped the flag, so these two lines must keep their
  // order.
  EXPECT_EQ(Value(Dispatch(window, &table, "WindowIsMaximised", Json::array())), Json(true));
  EXPECT_EQ(Value(Dispatch(window, &table, "WindowMinimise", Json::array())), Json(nullptr));
  EXPECT_EQ(Value(Dispatch(window, &table, "WindowStartDrag", Json::array())), Json(nullptr));
  EXPECT_EQ(Value(Dispatch(window, &table, "BrowserOpenURL", Json::array({"https://example.org/x"}))), Json(nullptr));
  EXPECT_EQ(Value(Dispatch(window, &table, "Echo", Json::array({"73"}))), Json("73"));
  // Compared before the refused addresses below are tried, since OpenURL notes an address even
  // when it refuses it. WindowIsMaximised is absent because the query is not recorded, and Echo
  // because the table answered it.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"Quit", "ToggleMaximise", "Minimise", "StartDrag",
                                                    "OpenURL https://example.org/x"}));

  EXPECT_EQ(Dispatch(window, &table, "BrowserOpenURL", Json::array({"file:///etc/passwd"})).error(),
            kOnlyWebAddresses);
  // A missing address is refused with the same text as a forbidden one.
  EXPECT_EQ(Dispatch(window, &table, "BrowserOpenURL", Json::array()).error(), kOnlyWebAddresses);
  EXPECT_EQ(Dispatch(window, &table, "Nope", Json::array()).error(), "unknown operation \"Nope\"");
  // Without a table, even a name registered above is unknown.
  EXPECT_EQ(Dispatch(window, nullptr, "Echo", Json::array()).error(), "unknown operation \"Echo\"");
}

TEST(Calls, OnlyWebAddressesOpen) {
  struct Case {
    std::string_view url;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.org/", true},
      {"http://example.org", true},
      {"HTTPS://example.org/a?b=c#d", true},
      {"https://", false},
      {"https:///etc/passwd", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"karvex://app/index.html", false},
      {"ftp://example.org/", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n--help", false},
      {"-https://example.org", false},
      {"", false},
  };
  // The address is printed on failure, as the loop would otherwise not show which case broke.
  for (const auto& c : cases) EXPECT_EQ(IsWebAddress(c.url), c.ok) << c.url;
}

}  // namespace
}  // namespace karvex::shell
