#include "platform/automation/automation.h"

#include <gtest/gtest.h>

namespace karvex::platform::automation {
namespace {

// On this system the platform runtime can enter its apartment but reaches no
// server: what makes a driver over it report the server unreachable.
TEST(PlatformRuntime, EntersTheApartmentButCreatesNothing) {
  auto rt = PlatformRuntime();
  ASSERT_TRUE(rt->InitApartment().has_value());
  auto made = rt->CreateByProgID("Any.Server");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().text, kNoServers);
  for (auto view : {RegistryView::Default, RegistryView::Bits32}) {
    auto id = rt->RegistryClassID("Any.Server", view);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().text, kNoRegistry);
  }
  EXPECT_FALSE(rt->CreateLocalServer32("{00000000-0000-0000-0000-000000000000}").has_value());
  rt->UninitApartment();
}

}  // namespace
}  // namespace karvex::platform::automation
