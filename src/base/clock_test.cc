#include "base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vln {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, SleeperWakesWhenTimeReachesIt) {
  ManualClock clock;
  auto t0 = clock.now();
  std::atomic<int> result{-1};
  std::thread sleeper([&] { result = clock.sleep(background(), 2h) ? 1 : 0; });
  auto [wait, cancel] = with_timeout(background(), 10s);
  CancelGuard g(cancel);
  ASSERT_TRUE(clock.await_sleepers(1, wait));
  clock.advance(1h);
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(result.load(), -1);  // still asleep: only half the time passed
  clock.advance(1h);
  sleeper.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(clock.now() - t0, 2h);
}

TEST(ManualClock, CancelEndsSleepEarly) {
  ManualClock clock;
  auto [ctx, cancel] = with_cancel(background());
  std::atomic<int> result{-1};
  std::thread sleeper([&, c = ctx] { result = clock.sleep(c, 1h) ? 1 : 0; });
  auto [wait, cw] = with_timeout(background(), 10s);
  CancelGuard g(cw);
  ASSERT_TRUE(clock.await_sleepers(1, wait));
  cancel();
  sleeper.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(clock.sleep(ctx, 1s));  // an ended context does not sleep
}

TEST(ManualClock, TimersFireInOrderAtTheirTimes) {
  ManualClock clock;
  auto t0 = clock.now();
  std::vector<std::pair<int, SystemTime>> fired;
  clock.after(45s, [&] { fired.emplace_back(45, clock.now()); });
  clock.after(5s, [&] { fired.emplace_back(5, clock.now()); });
  TimerHandle stopped = clock.after(10s, [&] { fired.emplace_back(10, clock.now()); });
  EXPECT_TRUE(stopped.stop());
  EXPECT_FALSE(stopped.stop());
  clock.advance(30s);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].first, 5);
  EXPECT_EQ(fired[0].second, t0 + 5s);
  clock.advance(30s);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[1].first, 45);
  EXPECT_EQ(fired[1].second, t0 + 45s);
  EXPECT_EQ(clock.now(), t0 + 60s);
  EXPECT_EQ(clock.timers(), 0u);
}

TEST(RealClock, TimerRunsAndStopWorks) {
  Clock& clock = real_clock();
  auto [ctx, cancel] = with_cancel(background());
  clock.after(5ms, [c = cancel] { c(); });
  TimerHandle never = clock.after(1h, [] { FAIL() << "stopped timer ran"; });
  EXPECT_TRUE(ctx.wait_for(10s));
  EXPECT_TRUE(never.stop());
  EXPECT_TRUE(clock.sleep(background(), 1ms));
}

}  // namespace
}  // namespace vln
