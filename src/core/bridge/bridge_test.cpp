/*
 * Exercises the operation table and the event sink with small lambdas in place of real operations
 * and shells. The table tests register callables, call them with JSON arguments and compare the
 * reply or the exact error text; two of them walk through rows that pair argument text with the
 * expected outcome. The sink tests follow emitting and listening through attaching, replacing and
 * detaching.
 */
#include "core/bridge/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace karvex::bridge {

// A record whose JSON form gives its members an order, b before a.
struct Ordered {
  int b = 1, a = 2;
};
// One template serves both JSON types, so the two differ only in what they do with the assignment
// order: OrderedJson keeps b before a, Json sorts by name.
template <class J>
void OrderedJSON(J& j, const Ordered& o) {
  j = J::object();
  j["b"] = o.b;
  j["a"] = o.a;
}
void to_json(Json& j, const Ordered& o) { OrderedJSON(j, o); }
// This overload makes an OrderedJson constructible from the record, and from a vector of it, which
// is what ToReply tests for; without it the replies would come out with a before b.
void to_json(OrderedJson& j, const Ordered& o) { OrderedJSON(j, o); }

// Only a plain JSON form: its members come out in name order.
struct Plain {
  int b = 1, a = 2;
};
// With no OrderedJson overload, ToReply falls through to its last branch, and the order written
// here has no effect.
void to_json(Json& j, const Plain& p) { j = Json{{"b", p.b}, {"a", p.a}}; }
// Needed because the absent-argument test takes a Plain as a parameter, which is decoded from
// JSON.
void from_json(const Json& j, Plain& p) {
  MustBeObject(j, "plain");
  ReadMember(j, "a", p.a);
  ReadMember(j, "b", p.b);
}

TEST(OperationTable, RepliesKeepTheMemberOrderOfTheRecord) {
  OperationTable ops;
  ops.Add("One", [] { return Ordered{}; });
  ops.Add("List", [] { return std::vector<Ordered>(2); });
  ops.Add("Plain", [] { return Plain{}; });
  // Text may only be called on an expiring reply, hence the move.
  auto text = [&](std::string_view op) { return std::move(*ops.Answer(op, Json::array())).Text(); };
  EXPECT_EQ(text("One"), R"({"b":1,"a":2})");
  EXPECT_EQ(text("List"), R"([{"b":1,"a":2},{"b":1,"a":2}])");
  EXPECT_EQ(text("Plain"), R"({"a":2,"b":1})");
  // Call parses the encoded text back into a Json, where member order no longer counts, so the
  // literal may list a first.
  EXPECT_EQ(ops.Call("One", Json::array()).value(), Json::parse(R"({"a":2,"b":1})"));
}

TEST(OperationTable, AdaptsTypedCallables) {
  OperationTable ops;
  ops.Add("Sum", [](int a, int b) { return a + b; });
  ops.Add("Greet", [](std::string who) -> std::expected<std::string, std::string> {
    if (who.empty()) return std::unexpected("name required");
    return "hi " + who;
  });
  ops.Add("Store", [](std::string) -> Status { return Fail("db not initialized"); });
  int calls = 0;
  ops.Add("Touch", [&calls]() { ++calls; });

  EXPECT_EQ(ops.Call("Sum", Json::array({2, 3})).value(), 5);
  // The absent second argument becomes 0, so the sum is 2 + 0.
  EXPECT_EQ(ops.Call("Sum", Json::array({2})).value(), 2) << "missing arguments take their empty value";
  EXPECT_EQ(ops.Call("Greet", Json::array({"Ann"})).value(), "hi Ann");
  // The operation does run here: the absent name arrives as "" and its own check answers.
  EXPECT_EQ(ops.Call("Greet", Json::array()).error(), "name required");
  EXPECT_EQ(ops.Call("Store", Json::array({"x"})).error(), "db not initialized");
  // A void callable replies with JSON null, so success without a result differs from an error.
  EXPECT_TRUE(ops.Call("Touch", Json::array()).value().is_null());
  EXPECT_EQ(calls, 1);
}

// An operation registered to refuse absent arguments fails without running
// when one is left out or null; every other value reaches it as usual.
TEST(OperationTable, AbsentArgumentsRefusedWhereAsked) {
  OperationTable ops;
  std::vector<std::string> stored;
  ops.Add(
      "SaveNote", [&](std::string key, Plain note) { stored.push_back(key + Json(note).dump()); }, Absent::Refused);
  ops.Add("Note", [](std::string key, Plain note) { return key + Json(note).dump(); });
  struct Case {
    const char* args;
    const char* error;  // nullptr: stored
  };
  // An empty string and an empty object count as given and are stored; only a missing or null
  // argument is refused. Arguments are read from left to right, so the first absent one is named,
  // and a bare null in place of the array counts as no arguments at all.
  const Case cases[] = {
      {R"(["k", {"a": 5}])", nullptr},
      {R"(["", {}])", nullptr},
      {R"([])", "SaveNote: invalid arguments: argument 1 is required"},
      {R"(null)", "SaveNote: invalid arguments: argument 1 is required"},
      {R"(["k"])", "SaveNote: invalid arguments: argument 2 is required"},
      {R"(["k", null])", "SaveNote: invalid arguments: argument 2 is required"},
      {R"([null, {}])", "SaveNote: invalid arguments: argument 1 is required"},
  };
  for (const auto& c : cases) {
    // Each row starts empty, so a refused call that still ran would show up as an entry.
    stored.clear();
    auto r = ops.Call("SaveNote", Json::parse(c.args));
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.args << ": " << r.error();
      EXPECT_EQ(stored.size(), 1u) << c.args;
    } else {
      EXPECT_EQ(r.has_value() ? "stored" : r.error(), c.error) << c.args;
      EXPECT_TRUE(stored.empty()) << c.args;
    }
  }
  // Without Refused the same null gives a default Plain, whose initializers supply a = 2 and b =
  // 1.
  EXPECT_EQ(ops.Call("Note", Json::parse(R"(["k", null])")).value(), R"(k{"a":2,"b":1})");
}

TEST(OperationTable, BadCallsBecomeErrorTexts) {
  OperationTable ops;
  ops.Add("Sum", [](int a, int b) { return a + b; });
  // The declared int sends this through the branch for results; a lambda that only throws would
  // otherwise return void.
  ops.Add("Boom", []() -> int { throw std::runtime_error("kaput"); });
  EXPECT_EQ(ops.Call("Nope", Json::array()).error(), "unknown operation \"Nope\"");
  EXPECT_NE(ops.Call("Sum", Json::array({"two", 3})).error().find("invalid arguments"), std::string::npos);
  EXPECT_EQ(ops.Call("Boom", Json::array()).error(), "Boom: kaput");
  EXPECT_FALSE(ops.Has("Nope"));
  EXPECT_TRUE(ops.Has("Sum"));
}

// Whole-number arguments are read strictly: nlohmann's own conversion would
// turn 6.99 into 6 (the wrong contact deleted) and 1e30 into whatever the
// cast gives.
TEST(OperationTable, WholeNumberArgumentsMustBeWholeAndInRange) {
  OperationTable ops;
  ops.Add("Id", [](std::int64_t id) { return id; });
  ops.Add("Year", [](int year) { return year; });
  ops.Add("Ids", [](std::vector<std::int64_t> ids) { return ids; });
  ops.Add("Power", [](double watts) { return watts; });
  struct Case {
    const char* op;
    const char* args;
    const char* result;  // nullptr: refused, "<op>: invalid arguments: " and `error`
    const char* error;
  };
  // 6.0 and 1e3 pass because their values are whole, however they are written. The range rows sit
  // on the edges: 9223372036854775807 is the largest 64-bit value and one more is refused, as is
  // 2147483648, one past the largest int. Errors show the number as the JSON library writes it, so
  // 1e30 reads 1e+30. Arguments count from 1 but list items from 0: "argument 1[1]" is the second
  // item, 2.5.
  const Case cases[] = {
      {"Id", "[6]", "6", nullptr},
      {"Id", "[-6]", "-6", nullptr},
      {"Id", "[6.0]", "6", nullptr},
      {"Id", "[1e3]", "1000", nullptr},
      {"Id", "[9223372036854775807]", "9223372036854775807", nullptr},
      {"Id", "[-9223372036854775808]", "-9223372036854775808", nullptr},
      {"Id", "[6.99]", nullptr, "argument 1: 6.99 is not a whole number"},
      {"Id", "[-0.5]", nullptr, "argument 1: -0.5 is not a whole number"},
      {"Id", "[1e30]", nullptr, "argument 1: 1e+30 is out of range"},
      {"Id", "[9223372036854775808]", nullptr, "argument 1: 9223372036854775808 is out of range"},
      {"Id", "[9.3e18]", nullptr, "argument 1: 9.3e+18 is out of range"},
      {"Id", "[\"6\"]", nullptr, "argument 1: must be a number"},
      {"Id", "[true]", nullptr, "argument 1: must be a number"},
      {"Year", "[2024]", "2024", nullptr},
      {"Year", "[2147483648]", nullptr, "argument 1: 2147483648 is out of range"},
      {"Year", "[-3e9]", nullptr, "argument 1: -3000000000.0 is out of range"},
      {"Ids", "[[1, 2]]", "[1,2]", nullptr},
      {"Ids", "[[1, 2.5]]", nullptr, "argument 1[1]: 2.5 is not a whole number"},
      {"Ids", "[7]", nullptr, "argument 1: must be a list"},
      {"Power", "[2.5]", "2.5", nullptr},
  };
  for (const auto& c : cases) {
    auto r = ops.Call(c.op, Json::parse(c.args));
    if (c.result != nullptr) {
      ASSERT_TRUE(r.has_value()) << c.op << c.args << ": " << r.error();
      // Comparing the dumped text also checks the number's type: a floating-point 6 would read
      // 6.0.
      EXPECT_EQ(r->dump(), c.result) << c.op << c.args;
    } else {
      ASSERT_FALSE(r.has_value()) << c.op << c.args << " gave " << r->dump();
      EXPECT_EQ(r.error(), std::string(c.op) + ": invalid arguments: " + c.error) << c.args;
    }
  }
}

TEST(EventSink, SendsNothingUntilAttached) {
  EventSink sink;
  std::vector<std::string> seen;
  // Events are not queued: one emitted before Attach is dropped and does not arrive later.
  sink.Emit("toast", "lost");
  sink.Attach([&](const std::string& name, const Json& payload) { seen.push_back(name + "=" + payload.dump()); });
  sink.Emit("profile:changed", 3);
  sink.Detach();
  sink.Emit("toast", "lost too");
  EXPECT_EQ(seen, (std::vector<std::string>{"profile:changed=3"}));
}

TEST(EventSink, ListensWhileAttachedAndItsShellHasAPage) {
  EventSink sink;
  EXPECT_FALSE(sink.Listening());
  sink.Attach([](const std::string&, const Json&) {});
  EXPECT_TRUE(sink.Listening());
  bool page = false;
  // A second Attach replaces both functions without a Detach between. The flag is captured by
  // reference and asked at each Listening call, so changing it below needs no new Attach.
  sink.Attach([](const std::string&, const Json&) {}, [&] { return page; });
  EXPECT_FALSE(sink.Listening());
  page = true;
  EXPECT_TRUE(sink.Listening());
  // The flag is still true here, so the false that follows comes from detaching alone.
  sink.Detach();
  EXPECT_FALSE(sink.Listening());
}

}  // namespace karvex::bridge
