// The run control: flag, deadline and their precedence.
#include "core/run_control.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using run::RunControl;
using run::StopReason;

TEST(RunControlTest, WithoutDeadlineGoesOnUntilRequested) {
  const RunControl control = RunControl::make();
  EXPECT_FALSE(control.check().has_value());
  EXPECT_FALSE(control.stop_reason().has_value());
  control.request_stop();
  control.request_stop();
  EXPECT_EQ(control.check(), StopReason::kRequested);
  EXPECT_EQ(control.stop_reason(), "requested");
}

TEST(RunControlTest, DeadlineEqualToNowCountsAsPassed) {
  const RunControl control = RunControl::make().with_deadline(RunControl::Clock::now());
  EXPECT_EQ(control.check(), StopReason::kTimeout);
  EXPECT_EQ(control.stop_reason(), "timeout");
  const RunControl zero = RunControl::make(run::Timeout{0, 0});
  EXPECT_EQ(zero.check(), StopReason::kTimeout);
}

TEST(RunControlTest, FlagWinsOverAPassedDeadline) {
  const RunControl control = RunControl::make(run::Timeout{0, 0});
  control.request_stop();
  EXPECT_EQ(control.check(), StopReason::kRequested);
}

TEST(RunControlTest, CopiesShareTheFlagButNotTheDeadline) {
  const RunControl caller = RunControl::make(run::Timeout{3600, 0});
  const RunControl passed = caller.with_deadline(RunControl::Clock::now());
  EXPECT_FALSE(caller.check().has_value());
  EXPECT_EQ(passed.check(), StopReason::kTimeout);
  passed.request_stop();
  EXPECT_EQ(caller.check(), StopReason::kRequested);
}

TEST(RunControlTest, WithTimeoutTakesTheEarlierDeadline) {
  const RunControl caller = RunControl::make(run::Timeout{10, 0});
  const RunControl shorter = caller.with_timeout(run::Timeout{1, 0});
  const RunControl longer = caller.with_timeout(run::Timeout{100, 0});
  const RunControl none = RunControl::make().with_timeout(std::nullopt);
  ASSERT_TRUE(shorter.deadline() && longer.deadline());
  EXPECT_LT(*shorter.deadline(), *caller.deadline());
  EXPECT_EQ(*longer.deadline(), *caller.deadline());
  EXPECT_FALSE(none.deadline().has_value());
}

TEST(RunControlTest, HugeTimeoutsSaturateToNoDeadline) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (const run::Timeout timeout : {run::Timeout{max, 999'999'999}, run::Timeout{max / 2, 0},
                                     run::Timeout{20'000'000'000ull, 0}}) {
    const RunControl control = RunControl::make(timeout);
    EXPECT_FALSE(control.deadline().has_value());
    EXPECT_FALSE(control.check().has_value());
  }
  // A century is representable and stays a real deadline.
  EXPECT_TRUE(RunControl::make(run::Timeout{3'155'760'000ull, 0}).deadline().has_value());
}

}  // namespace
