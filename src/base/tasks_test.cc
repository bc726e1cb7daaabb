#include "base/tasks.h"

#include <gtest/gtest.h>

#include <atomic>

#include "testing/latch.h"

namespace vln {
namespace {

TEST(TaskGroup, WaitCoversTasksAndTheTasksTheyStart) {
  std::atomic<int> ran{0};
  TaskGroup g;
  for (int i = 0; i < 50; ++i) {
    g.go([&] {
      ++ran;
      g.go([&] { ++ran; });
    });
  }
  g.wait();
  EXPECT_EQ(ran.load(), 100);
  EXPECT_EQ(g.running(), 0u);
}

TEST(TaskGroup, RunningCountsUnfinishedTasks) {
  TaskGroup g;
  testing::Latch release(1);
  testing::Latch started(3);
  for (int i = 0; i < 3; ++i) {
    g.go([&] {
      started.count_down();
      release.wait();
    });
  }
  started.wait();
  EXPECT_EQ(g.running(), 3u);
  release.count_down();
  g.wait();
  EXPECT_EQ(g.running(), 0u);
  // The group stays usable after a wait.
  std::atomic<bool> again{false};
  g.go([&] { again = true; });
  g.wait();
  EXPECT_TRUE(again.load());
}

TEST(TaskGroup, DestructorWaits) {
  std::atomic<int> ran{0};
  {
    TaskGroup g;
    for (int i = 0; i < 10; ++i) g.go([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 10);
}

}  // namespace
}  // namespace vln
