// The throttling of password guessing, on a clock of the test's own.
#include "service/auth_throttle.h"

#include <gtest/gtest.h>

#include <string>

#include "metrics/metrics.h"

namespace tolvanor::service {
namespace {

using namespace std::chrono_literals;
using Clock = FailureTable::Clock;

const Clock::time_point t0 = Clock::time_point() + 1000h;

TEST(FailureTableTest, LimitsWithinAWindowAndGrowingCappedWaits) {
  struct Step {
    Clock::duration at;       // since t0
    int failures;             // failed checks counted at that moment
    long long throttledFor;   // seconds the key must wait afterwards; 0: not throttled
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"below the limit", {{0s, 2, 0}}},
      {"the limit reached: a whole window from that failure", {{0s, 2, 0}, {10s, 1, 60}}},
      {"a window passed: counting starts over", {{0s, 2, 0}, {130s, 2, 0}}},
      // Failures at the end of one window and the start of the next count together.
      {"across a window's edge", {{0s, 1, 0}, {50s, 1, 0}, {70s, 1, 60}}},
      {"back at once after the wait: twice as long", {{0s, 3, 60}, {61s, 3, 120}, {182s, 3, 240}}},
      {"the wait never grows past the longest", {{0s, 3, 60}, {61s, 3, 120}, {182s, 3, 240}, {423s, 3, 300}}},
      {"quiet for a window after the wait: the shortest again", {{0s, 3, 60}, {61s, 3, 120}, {300s, 3, 60}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailureTable table({3, 60s}, 300s);
    for (const Step& step : c.steps) {
      for (int i = 0; i < step.failures; ++i) table.Failed("203.0.113.7", t0 + step.at);
      auto wait = table.Throttled("203.0.113.7", t0 + step.at);
      EXPECT_EQ(wait ? wait->count() : 0, step.throttledFor) << "at " << step.at.count();
      // Another key is never touched, and the wait ends when it says.
      EXPECT_FALSE(table.Throttled("203.0.113.8", t0 + step.at));
      if (wait) {
        EXPECT_FALSE(table.Throttled("203.0.113.7", t0 + step.at + *wait));
      }
    }
  }
  FailureTable off({0, 60s}, 300s);
  for (int i = 0; i < 100; ++i) off.Failed("k", t0);
  EXPECT_FALSE(off.Throttled("k", t0));
  EXPECT_EQ(off.Size(), 0u);
}

TEST(FailureTableTest, ManyKeysDoNotGrowTheTableNorPushOutAThrottledKey) {
  FailureTable table({2, 60s}, 600s, 100);
  table.Failed("attacker", t0);
  table.Failed("attacker", t0);
  ASSERT_TRUE(table.Throttled("attacker", t0));
  for (int i = 0; i < 10000; ++i) table.Failed("198.51.100." + std::to_string(i), t0 + 1s);
  EXPECT_EQ(table.Size(), 100u);
  EXPECT_TRUE(table.Throttled("attacker", t0 + 2s));
  // The newest keys are there, counting.
  table.Failed("198.51.100.9999", t0 + 2s);
  EXPECT_TRUE(table.Throttled("198.51.100.9999", t0 + 2s));
}

TEST(AuthThrottleTest, LoginsByAccountAndByAddressBasicByAddress) {
  AuthThrottle throttle(AuthThrottleSettings{.basicPerAddress = {2, 60s},
                                             .loginPerAccount = {3, 3600s},
                                             .loginPerAddress = {5, 3600s},
                                             .maxDelay = 3600s});
  const auto failuresBefore = metrics::AuthFailures(metrics::AuthKind::login).Value();
  const auto throttledBefore = metrics::AuthThrottled(metrics::AuthKind::login).Value();
  auto fail = [&](std::string_view email, std::string_view address, Clock::time_point at) {
    auto attempt = throttle.BeginLogin(email, address, at);
    if (attempt.Admitted()) attempt.Failed();
    return attempt.Admitted();
  };
  // One account from three addresses, written differently: the account is throttled for all.
  EXPECT_TRUE(fail("ana@x.example", "203.0.113.1", t0));
  EXPECT_TRUE(fail(" ANA@X.example ", "203.0.113.2", t0));
  {
    // Attempts checked at once cannot take the account past its limit: the third waits.
    auto checking = throttle.BeginLogin("ana@x.example", "203.0.113.3", t0);
    EXPECT_TRUE(checking.Admitted());
    EXPECT_FALSE(throttle.BeginLogin("ana@x.example", "203.0.113.4", t0).Admitted());
    checking.Failed();
  }
  EXPECT_FALSE(throttle.BeginLogin("ana@x.example", "192.0.2.1", t0 + 3599s).Admitted());
  EXPECT_TRUE(throttle.BeginLogin("ana@x.example", "192.0.2.1", t0 + 3600s).Admitted());  // not failed
  EXPECT_TRUE(throttle.BeginLogin("bruno@x.example", "203.0.113.3", t0).Admitted());
  // One address trying many accounts.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(fail("user" + std::to_string(i) + "@x.example", "192.0.2.9", t0));
  EXPECT_FALSE(throttle.BeginLogin("carla@x.example", "192.0.2.9", t0).Admitted());
  EXPECT_TRUE(throttle.BeginLogin("carla@x.example", "192.0.2.10", t0).Admitted());  // carla's own count is clear
  EXPECT_EQ(metrics::AuthFailures(metrics::AuthKind::login).Value() - failuresBefore, 8u);
  EXPECT_EQ(metrics::AuthThrottled(metrics::AuthKind::login).Value() - throttledBefore, 3u);

  // IPv6 addresses of one /64 count together; IPv4 and other networks do not.
  throttle.BasicFailed("2001:db8:1:2::a", t0);
  throttle.BasicFailed("2001:db8:1:2:ffff::b", t0);
  EXPECT_TRUE(throttle.BasicThrottled("2001:db8:1:2::c", t0));
  EXPECT_FALSE(throttle.BasicThrottled("2001:db8:1:3::a", t0));
  EXPECT_FALSE(throttle.BasicThrottled("203.0.113.1", t0));  // login failures are counted apart
  EXPECT_EQ(AuthThrottle::AddressKey("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
  EXPECT_EQ(AuthThrottle::AddressKey("203.0.113.1"), "203.0.113.1");
}

}  // namespace
}  // namespace tolvanor::service
