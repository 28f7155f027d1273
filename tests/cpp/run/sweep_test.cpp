// The sweep executor: order of the log, errors and ends mid-batch, stops, batch sizes.
#include "run/sweep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/json.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder and an open run. Sweeps within one test append to the same log,
// so later expectations include the points of earlier sweeps.
class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "quenlight-sweep-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    auto made = run::Run::create_at(dir_, {"sweep", "toml", ""}, 0, 1);
    ASSERT_TRUE(made.ok());
    run_.emplace(std::move(made).value());
  }
  void TearDown() override {
    // The run goes before its folder, so that nothing holds the log when the files are removed.
    run_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The `point` member of every logged event, in log order.
  std::vector<std::uint64_t> logged_points() {
    auto events = run::read_events(run_->folder());
    EXPECT_TRUE(events.ok());
    std::vector<std::uint64_t> points;
    if (!events.ok()) return points;
    for (const json::Value& e : *events) {
      const std::optional<std::uint64_t> point = test_support::member(e, "point").as_uint64();
      // A missing point fails the test and is entered as 0, which keeps the list as long as the
      // log.
      EXPECT_TRUE(point.has_value()) << json::to_text(e);
      points.push_back(point.value_or(0));
    }
    return points;
  }

  // Two events per point make a point that is only partly written visible, as its number would
  // then appear once.
  static run::PointOutcome two_events(std::uint64_t i) {
    std::vector<run::Event> events;
    events.emplace_back(run::events::SolveError{i, 1, "m", 0});
    events.emplace_back(run::events::SolveError{i, 0, "m", 0});
    return events;
  }

  fs::path dir_;
  std::optional<run::Run> run_;
};

// The log expected for the half-open range from first to last: doubled(0, 2) is 0, 0, 1, 1.
std::vector<std::uint64_t> doubled(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = first; i < last; ++i) out.insert(out.end(), {i, i});
  return out;
}

TEST_F(SweepTest, PointsFinishingOutOfOrderAreLoggedInOrder) {
  const auto control = run::RunControl::make();
  // Later points of a batch finish first.
  auto result = run::run_sweep(*run_, control, 3, 20, 4, [](std::uint64_t i) -> run::PointOutcome {
    // The first batch is 3 to 6, with waits of 0, 12, 8 and 4 ms. Run side by side, point 4
    // finishes last, yet must be logged before 5 and 6.
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * (3 - i % 4)));
    std::vector<run::Event> events;
    events.emplace_back(run::events::SolveError{i, 0, "m", 0});
    events.emplace_back(run::events::SolveError{i, 1, "m", 0});
    return events;
  });
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(logged_points(), doubled(3, 20));
}

TEST_F(SweepTest, AnErrorOrEndMidBatchDropsTheLaterPoints) {
  const auto control = run::RunControl::make();
  // Atomic because the points of a batch may run on several threads.
  std::atomic<std::uint64_t> computed{0};
  auto failed =
      run::run_sweep(*run_, control, 0, 100, 4, [&](std::uint64_t i) -> run::PointOutcome {
        ++computed;
        // Point 5 lies in the second batch, 4 to 7. Point 4 comes before it and is still logged;
        // the whole batch is computed, hence the count of 8.
        if (i == 5) return error::Error{error::InvalidValue{"point", "five"}};
        return two_events(i);
      });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "invalid point: five");
  EXPECT_EQ(logged_points(), doubled(0, 5));  // points 6 and 7 of that batch are dropped
  EXPECT_EQ(computed.load(), 8u);             // and no later batch starts

  // The batch is 10 to 12: 10 is logged, 11 ends the sweep and 12 is dropped. Unlike an error,
  // this end gives an ok result.
  auto ended = run::run_sweep(*run_, control, 10, 20, 3, [](std::uint64_t i) -> run::PointOutcome {
    if (i == 11) return run::EndSweep{};
    return two_events(i);
  });
  EXPECT_TRUE(ended.ok());
  std::vector<std::uint64_t> expected = doubled(0, 5);
  expected.insert(expected.end(), {10, 10});
  EXPECT_EQ(logged_points(), expected);
}

TEST_F(SweepTest, StopsAreTestedBeforeEveryBatch) {
  const auto stopped = run::RunControl::make();
  stopped.request_stop();
  bool called = false;
  EXPECT_TRUE(run::run_sweep(*run_, stopped, 0, 10, 2, [&](std::uint64_t i) {
                called = true;
                return two_events(i);
              }).ok());
  EXPECT_FALSE(called);

  // A stop requested during a batch lets the batch finish and be written.
  const auto control = run::RunControl::make();
  EXPECT_TRUE(run::run_sweep(*run_, control, 0, 10, 2, [&](std::uint64_t i) {
                // Point 1 is in the first batch, so points 0 and 1 are both written and the batch
                // starting at 2 never begins.
                if (i == 1) control.request_stop();
                return two_events(i);
              }).ok());
  EXPECT_EQ(logged_points(), doubled(0, 2));

  // An empty range computes and writes nothing.
  EXPECT_TRUE(run::run_sweep(*run_, run::RunControl::make(), 5, 5, 1, [&](std::uint64_t i) {
                called = true;
                return two_events(i);
              }).ok());
  EXPECT_FALSE(called);
}

TEST_F(SweepTest, HugeRangesAndBatchesAllocateOnlyWhatRuns) {
  // A batch size and range far beyond memory: points are produced as the sweep goes.
  const auto control = run::RunControl::make();
  std::atomic<std::uint64_t> computed{0};
  EXPECT_TRUE(run::run_sweep(*run_, control, 0, UINT64_MAX, UINT64_MAX, [&](std::uint64_t) {
                // The test needs the 1500th point to fall in the second batch, so it holds only
                // while kMostPointsPerBatch is between 750 and 1499. That batch then runs to its
                // end, which gives twice the cap.
                if (++computed >= 1500) control.request_stop();
                return run::PointOutcome(std::vector<run::Event>{});
              }).ok());
  EXPECT_EQ(computed.load(), 2 * run::kMostPointsPerBatch);
}

TEST(SweepBatchTest, BatchSizeFollowsMemoryAndThreads) {
  // The results match 8e9 divided by the product of the first two arguments, kept between 1 and
  // the thread count. Here 8e9 / 6e9 gives 1; for 100'000 and 5000 it is 8e9 / 5e8 = 16.
  EXPECT_EQ(run::batch_size_for(1'000'000, 6000, 8), 1u);
  EXPECT_EQ(run::batch_size_for(1'000, 6000, 8), 8u);
  EXPECT_EQ(run::batch_size_for(0, 6000, 8), 8u);
  EXPECT_EQ(run::batch_size_for(100'000, 5000, 64), 16u);
  // In 64-bit integers this product would wrap round to 1 and allow a full batch of 8, so it must
  // not be computed that way.
  EXPECT_EQ(run::batch_size_for(UINT64_MAX, UINT64_MAX, 8), 1u);
  // Less memory than 8 GB for the process lowers the batch; more never raises it.
  EXPECT_EQ(run::batch_size_for(100'000, 5000, 64, 1e9), 2u);
  EXPECT_EQ(run::batch_size_for(100'000, 5000, 64, 1e12), 16u);
  // The budget is below the need of a single point, but the batch never falls to 0, which would
  // stop the sweep from advancing.
  EXPECT_EQ(run::batch_size_for(1'000, 6000, 8, 1e3), 1u);
}

}  // namespace
