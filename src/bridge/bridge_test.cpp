/*
 * Registers typed lambdas in an operation table, calls them by name with a JSON array of
 * arguments, and checks the value, the error text or the reply text that comes back. Two small
 * records with different JSON conversions show when member order survives. The last test follows
 * an event sink through attaching and detaching.
 */
#include "bridge/bridge.h"

#include <gtest/gtest.h>

namespace karvex::bridge {

// A record whose JSON form gives its members an order, b before a.
struct Ordered {
  int b = 1, a = 2;
};
// One template serves both JSON types, so the order is written once: OrderedJson keeps b before a,
// while Json sorts them by name.
template <class J>
void OrderedJSON(J& j, const Ordered& o) {
  j = J::object();
  j["b"] = o.b;
  j["a"] = o.a;
}
void to_json(Json& j, const Ordered& o) { OrderedJSON(j, o); }
void to_json(OrderedJson& j, const Ordered& o) { OrderedJSON(j, o); }

// Only a plain JSON form: its members come out in name order.
struct Plain {
  int b = 1, a = 2;
};
void to_json(Json& j, const Plain& p) { j = Json{{"b", p.b}, {"a", p.a}}; }

TEST(OperationTable, RepliesKeepTheMemberOrderOfTheRecord) {
  OperationTable ops;
  ops.Add("One", [] { return Ordered{}; });
  ops.Add("List", [] { return std::vector<Ordered>(2); });
  ops.Add("Plain", [] { return Plain{}; });
  // The answer is dereferenced unchecked, so op must be a name added above; it is moved because
  // the reply is used up in making the text.
  auto text = [&](std::string_view op) { return std::move(*ops.Answer(op, Json::array())).Text(); };
  EXPECT_EQ(text("One"), R"({"b":1,"a":2})");
  EXPECT_EQ(text("List"), R"([{"b":1,"a":2},{"b":1,"a":2}])");
  EXPECT_EQ(text("Plain"), R"({"a":2,"b":1})");
  // Call hands back a Json, where the record's own order is gone; Answer is the way that keeps it.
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
  // With only 2 given, b becomes 0 and the sum is 2 + 0.
  EXPECT_EQ(ops.Call("Sum", Json::array({2})).value(), 2) << "missing arguments take their empty value";
  EXPECT_EQ(ops.Call("Greet", Json::array({"Ann"})).value(), "hi Ann");
  EXPECT_EQ(ops.Call("Greet", Json::array()).error(), "name required");
  EXPECT_EQ(ops.Call("Store", Json::array({"x"})).error(), "db not initialized");
  // A callable that returns nothing still succeeds, with JSON null as its value.
  EXPECT_TRUE(ops.Call("Touch", Json::array()).value().is_null());
  EXPECT_EQ(calls, 1);
}

TEST(OperationTable, BadCallsBecomeErrorTexts) {
  OperationTable ops;
  ops.Add("Sum", [](int a, int b) { return a + b; });
  ops.Add("Boom", []() -> int { throw std::runtime_error("kaput"); });
  EXPECT_EQ(ops.Call("Nope", Json::array()).error(), "unknown operation \"Nope\"");
  // Only the fixed part of the message is compared, as the call may add details about the argument
  // that did not convert.
  EXPECT_NE(ops.Call("Sum", Json::array({"two", 3})).error().find("invalid arguments"), std::string::npos);
  // An exception does not leave Call; its text comes back as the error, after the operation's
  // name.
  EXPECT_EQ(ops.Call("Boom", Json::array()).error(), "Boom: kaput");
  EXPECT_FALSE(ops.Has("Nope"));
  EXPECT_TRUE(ops.Has("Sum"));
}

TEST(EventSink, SendsNothingUntilAttached) {
  EventSink sink;
  std::vector<std::string> seen;
  sink.Emit("toast", "lost");
  sink.Attach([&](const std::string& name, const Json& payload) { seen.push_back(name + "=" + payload.dump()); });
  // Events sent before Attach or after Detach are dropped, not saved up, so this is the one event
  // in the list.
  sink.Emit("profile:changed", 3);
  sink.Detach();
  sink.Emit("toast", "lost too");
  EXPECT_EQ(seen, (std::vector<std::string>{"profile:changed=3"}));
}

}  // namespace karvex::bridge
