/*
 * Checks two things on a Service without a settings store: the operations that switch the wire
 * trace, and the life of the manager. The manager is null until Start(), stays the same object
 * over a second Start(), and may be stopped before it exists or more than once.
 */
#include "rig/cat/service.h"

#include <gtest/gtest.h>

#include "rig/cat/cattest.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

TEST(CatService, WireTraceOperations) {
  LogCapture log;
  Service service({});
  bridge::OperationTable table;
  service.RegisterOperations(table);

  EXPECT_EQ(table.Call("CIVTraceEnabled", nlohmann::json::array()), nlohmann::json(false));
  ASSERT_TRUE(table.Call("SetCIVTrace", nlohmann::json::array({true})));
  EXPECT_EQ(table.Call("CIVTraceEnabled", nlohmann::json::array()), nlohmann::json(true));
  ASSERT_TRUE(table.Call("SetCIVTrace", nlohmann::json::array({false})));
  EXPECT_EQ(table.Call("CIVTraceEnabled", nlohmann::json::array()), nlohmann::json(false));
  // Text is not accepted for the switch, and the refused call adds nothing to the two log lines
  // expected below.
  EXPECT_FALSE(table.Call("SetCIVTrace", nlohmann::json::array({"yes"})));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "cat: wire trace ON — every CAT frame to and from the rig is logged",
                             "cat: wire trace OFF",
                         }));
}

TEST(CatService, ManagerLivesFromStartAndStopsInBothCloseLists) {
  std::vector<RigState> seen;
  Service::Context context;
  context.onState = [&](const RigState& s) { seen.push_back(s); };
  Service service(std::move(context));
  service.Stop();  // before start: nothing to stop
  EXPECT_EQ(service.manager(), nullptr);
  EXPECT_TRUE(seen.empty());

  service.Start();
  auto m = service.manager();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->PollInterval(), 250ms);
  // A started manager without a driver answers with an error instead of queueing the request.
  EXPECT_EQ(m->SetFrequency(14'074'000).error().text, "cat not running");
  service.Start();
  EXPECT_EQ(service.manager(), m);

  // Stopped before the quit and again at the final shutdown.
  service.Stop();
  service.Stop();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen.back().Enabled);
}

}  // namespace
}  // namespace karvex::cat
