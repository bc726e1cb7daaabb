#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vln {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context bg = background();
  EXPECT_FALSE(bg.done());
  EXPECT_FALSE(bg.err().has_value());
  EXPECT_FALSE(bg.deadline().has_value());
  EXPECT_FALSE(bg.wait_for(5ms));
}

TEST(Context, CancelWakesEveryWaiterAtOnce) {
  auto [ctx, cancel] = with_cancel(background());
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 8; ++i) {
    waiters.emplace_back([&, c = ctx] {
      if (c.wait_for(1h)) woke++;
    });
  }
  std::this_thread::sleep_for(20ms);
  cancel();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke.load(), 8);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30min);
  ASSERT_TRUE(ctx.err().has_value());
  EXPECT_TRUE(errors::is(*ctx.err(), kCanceled));
  EXPECT_EQ(ctx.err()->text(), "context canceled");
}

TEST(Context, DeadlineInThePastEndsAtOnce) {
  auto [ctx, cancel] = with_deadline(background(), std::chrono::steady_clock::now() - 1s);
  CancelGuard guard(cancel);
  ASSERT_TRUE(ctx.done());
  EXPECT_TRUE(errors::is(*ctx.err(), kDeadlineExceeded));
  EXPECT_NE(ctx.err()->text().find("deadline exceeded"), std::string::npos);
  EXPECT_TRUE(ctx.wait_for(1h));  // returns at once
}

TEST(Context, TimeoutEndsWithDeadlineExceeded) {
  auto [ctx, cancel] = with_timeout(background(), 30ms);
  CancelGuard guard(cancel);
  ctx.wait();
  EXPECT_TRUE(errors::is(*ctx.err(), kDeadlineExceeded));
  // A cancel after the end does not change the reason.
  cancel();
  EXPECT_TRUE(errors::is(*ctx.err(), kDeadlineExceeded));
}

TEST(Context, ParentEndsChildrenWithItsReason) {
  auto [parent, cancelParent] = with_cancel(background());
  auto [child, cancelChild] = with_timeout(parent, 1h);
  auto [grandchild, cancelGrand] = with_cancel(child);
  CancelGuard g1(cancelChild), g2(cancelGrand);
  cancelParent();
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  EXPECT_TRUE(errors::is(*grandchild.err(), kCanceled));
}

TEST(Context, ChildEndingLeavesParentRunning) {
  auto [parent, cancelParent] = with_cancel(background());
  CancelGuard g(cancelParent);
  auto [child, cancelChild] = with_cancel(parent);
  cancelChild();
  EXPECT_TRUE(child.done());
  EXPECT_FALSE(parent.done());
}

TEST(Context, ChildOfEndedParentIsBornEnded) {
  auto [parent, cancelParent] = with_timeout(background(), -1s);
  CancelGuard g(cancelParent);
  auto [child, cancelChild] = with_cancel(parent);
  CancelGuard g2(cancelChild);
  ASSERT_TRUE(child.done());
  EXPECT_TRUE(errors::is(*child.err(), kDeadlineExceeded));
}

TEST(Context, ChildDeadlineNeverLaterThanParent) {
  auto [parent, c1] = with_timeout(background(), 1s);
  auto [child, c2] = with_timeout(parent, 1h);
  CancelGuard g1(c1), g2(c2);
  ASSERT_TRUE(child.deadline().has_value());
  EXPECT_EQ(*child.deadline(), *parent.deadline());
}

TEST(Context, OnDoneRunsOnceAndCanBeRemoved) {
  auto [ctx, cancel] = with_cancel(background());
  std::atomic<int> ran{0}, removed{0};
  ctx.on_done([&] { ran++; });
  uint64_t id = ctx.on_done([&] { removed++; });
  EXPECT_TRUE(ctx.remove_on_done(id));
  cancel();
  cancel();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(removed.load(), 0);
  // Registered after the end: runs at once.
  EXPECT_EQ(ctx.on_done([&] { ran++; }), 0u);
  EXPECT_EQ(ran.load(), 2);
}

TEST(Context, ConcurrentCancelAndDerive) {
  for (int round = 0; round < 50; ++round) {
    auto [root, cancelRoot] = with_cancel(background());
    std::vector<std::thread> ts;
    std::atomic<int> ended{0};
    for (int i = 0; i < 4; ++i) {
      ts.emplace_back([&, r = root] {
        for (int k = 0; k < 20; ++k) {
          auto [c, cc] = with_timeout(r, 1h);
          if (c.wait_for(std::chrono::microseconds(50))) ended++;
          cc();
        }
      });
    }
    cancelRoot();
    for (auto& t : ts) t.join();
    EXPECT_TRUE(root.done());
  }
}

}  // namespace
}  // namespace vln
