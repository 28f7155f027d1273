// The automatic choice of a direct solver from benchmark records, and `resolve`.
#include "backend/auto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend/internal/library.h"
#include "backend/internal/own.h"
#include "backend/support.h"
#include "core/parallel.h"
#include "support/errors.h"

namespace backend::automatic {
namespace {

constexpr std::uint64_t kMarch7 = 1741305600;  // 2025-03-07 00:00:00 UTC

BenchRecord rec(std::string backend, std::uint64_t unknowns, double seconds,
                std::uint64_t threads = 4) {
  return BenchRecord{.bytes = std::nullopt,
                     .kind = "fdfd2d",
                     .backend = std::move(backend),
                     .unknowns = unknowns,
                     .threads = threads,
                     .seconds = seconds,
                     .measured_at = kMarch7,
                     .symmetric = true,
                     .failed_check = false};
}

BenchRecord with(BenchRecord r, auto change) {
  change(r);
  return r;
}

const Problem kProblem{.kind = "fdfd2d", .unknowns = 1000, .symmetric = true};
const std::vector<std::string> kNames = {"quenlight", "superlu", "alpha-lu"};
const std::string kNoneMeasured =
    "no other backend was measured against quenlight's own on this machine";

TEST(Choose, ReasonsOverHandMadeRecords) {
  struct Case {
    const char* name;
    std::vector<BenchRecord> records;
    std::string backend;
    std::string reason;
    std::uint64_t threads = 4;
    std::optional<std::uint64_t> free_bytes = std::nullopt;
    Problem problem = kProblem;
  };
  const auto failed = [](BenchRecord& r) { r.failed_check = true; };
  const auto other_kind = [](BenchRecord& r) { r.kind = "fdfd3d"; };
  const auto asymmetric = [](BenchRecord& r) { r.symmetric = false; };
  const auto gigabytes = [](double gb) {
    return [gb](BenchRecord& r) { r.bytes = static_cast<std::uint64_t>(gb * 1e9); };
  };
  const std::string win2 =
      "2.0 times faster than quenlight's own at 1000 unknowns on 4 threads on this machine, "
      "measured 2025-03-07";
  const std::vector<Case> cases = {
      {"no records",
       {},
       "quenlight",
       "no benchmark records on this machine for this kind of problem"},
      {"another kind, the other symmetry",
       {with(rec("superlu", 1000, 1), other_kind), with(rec("superlu", 1000, 1), asymmetric)},
       "quenlight",
       "no benchmark records on this machine for this kind of problem"},
      {"every run failed its check",
       {with(rec("quenlight", 1000, 2), failed), with(rec("superlu", 1000, 1), failed)},
       "quenlight",
       "no benchmark run of this kind of problem passed its check"},
      {"twice as fast", {rec("quenlight", 1000, 2), rec("superlu", 1000, 1)}, "superlu", win2},
      {"nearest thread count, ties to the smaller",
       {rec("quenlight", 1000, 2, 8), rec("superlu", 1000, 10, 8), rec("quenlight", 1000, 2, 4),
        rec("superlu", 1000, 1, 4)},
       "superlu",
       win2,
       6},
      {"one thread",
       {rec("quenlight", 1000, 2, 1), rec("superlu", 1000, 1, 1)},
       "superlu",
       "2.0 times faster than quenlight's own at 1000 unknowns on 1 thread on this machine, "
       "measured 2025-03-07",
       1},
      {"4.1 times larger is too far",
       {rec("quenlight", 4100, 2), rec("superlu", 4100, 1)},
       "quenlight",
       kNoneMeasured},
      {"4.1 times smaller is too far",
       {rec("quenlight", 243, 2), rec("superlu", 243, 1)},
       "quenlight",
       kNoneMeasured},
      {"3.9 times larger counts",
       {rec("quenlight", 3900, 3), rec("superlu", 3900, 1)},
       "superlu",
       "3.0 times faster than quenlight's own at 3900 unknowns on 4 threads on this machine, "
       "measured 2025-03-07"},
      {"3.9 times smaller counts",
       {rec("quenlight", 257, 3), rec("superlu", 257, 1)},
       "superlu",
       "3.0 times faster than quenlight's own at 257 unknowns on 4 threads on this machine, "
       "measured 2025-03-07"},
      {"the record nearest in size is the best",
       {rec("quenlight", 2000, 9), rec("superlu", 2000, 1), rec("quenlight", 1000, 2),
        rec("superlu", 1000, 1)},
       "superlu",
       win2},
      {"1.09 times faster loses",
       {rec("quenlight", 1000, 1.09), rec("superlu", 1000, 1)},
       "quenlight",
       "no backend was measured 10% faster on this machine (the best, superlu, 1.09 times at "
       "1000 unknowns)"},
      {"1.1 times faster wins",
       {rec("quenlight", 1000, 1.1), rec("superlu", 1000, 1)},
       "superlu",
       "1.1 times faster than quenlight's own at 1000 unknowns on 4 threads on this machine, "
       "measured 2025-03-07"},
      {"no own record at the candidate's size",
       {rec("quenlight", 2000, 2), rec("superlu", 1000, 1)},
       "quenlight",
       kNoneMeasured},
      {"the fastest own time at that size",
       {rec("quenlight", 1000, 3), rec("quenlight", 1000, 2), rec("superlu", 1000, 1)},
       "superlu",
       win2},
      {"runs without a usable time are left out",
       {rec("quenlight", 1000, 2), rec("superlu", 1000, 0),
        rec("superlu", 1000, std::numeric_limits<double>::infinity())},
       "quenlight",
       kNoneMeasured},
      {"equal speed-ups in name order",
       {rec("quenlight", 1000, 2), rec("superlu", 1000, 1), rec("alpha-lu", 1000, 1)},
       "alpha-lu",
       "2.0 times faster than quenlight's own at 1000 unknowns on 4 threads on this machine, "
       "measured 2025-03-07"},
      {"the larger speed-up first",
       {rec("quenlight", 1000, 2), rec("superlu", 1000, 1), rec("alpha-lu", 1000, 1.5)},
       "superlu",
       win2},
      {"an unregistered solver is noted",
       {rec("quenlight", 1000, 2), rec("gpu-lu", 1000, 0.5), rec("superlu", 1000, 1)},
       "superlu",
       win2 + "; gpu-lu isn't available"},
      {"an unregistered solver alone",
       {rec("quenlight", 1000, 2), rec("gpu-lu", 1000, 0.5)},
       "quenlight",
       kNoneMeasured + "; gpu-lu isn't available"},
      {"a failed check anywhere rules a solver out",
       {rec("quenlight", 1000, 2), rec("superlu", 1000, 1),
        with(rec("superlu", 10, 1, 16), failed)},
       "quenlight",
       kNoneMeasured + "; superlu missed an accuracy check here"},
      {"too little free memory",
       {rec("quenlight", 1000, 2), with(rec("superlu", 1000, 1), gigabytes(2))},
       "quenlight",
       "no faster backend fits the free memory; superlu would need about 2.0 GB of the 1.0 GB "
       "free",
       4,
       1'000'000'000},
      {"the next candidate fits",
       {rec("quenlight", 1000, 2), with(rec("superlu", 1000, 1), gigabytes(2)),
        with(rec("alpha-lu", 1000, 1.5), gigabytes(0.5))},
       "alpha-lu",
       "1.3 times faster than quenlight's own at 1000 unknowns on 4 threads on this machine, "
       "measured 2025-03-07; superlu would need about 2.0 GB of the 1.0 GB free",
       4,
       1'000'000'000},
      {"memory unknown: no test",
       {rec("quenlight", 1000, 2), with(rec("superlu", 1000, 1), gigabytes(2))},
       "superlu",
       win2},
      // 2-D growth: N log N / (R log R) = 2 · log2 2000 / log2 1000 ≈ 2.2007.
      {"2-D memory model",
       {rec("quenlight", 1000, 2), with(rec("superlu", 1000, 1), gigabytes(1))},
       "quenlight",
       "no faster backend fits the free memory; superlu would need about 2.2 GB of the 2.1 GB "
       "free",
       4,
       2'100'000'000,
       Problem{.kind = "fdfd2d", .unknowns = 2000, .symmetric = true}},
      // 3-D growth: (N / R)^(4/3) = 2^(4/3) ≈ 2.5198.
      {"3-D memory model",
       {with(rec("quenlight", 1000, 2), other_kind),
        with(with(rec("superlu", 1000, 1), gigabytes(1)), other_kind)},
       "quenlight",
       "no faster backend fits the free memory; superlu would need about 2.5 GB of the 2.4 GB "
       "free",
       4,
       2'400'000'000,
       Problem{.kind = "fdfd3d", .unknowns = 2000, .symmetric = true}},
  };
  for (const Case& c : cases) {
    const Choice choice = choose(c.problem, c.records, kNames, c.threads, c.free_bytes);
    EXPECT_EQ(choice.backend, c.backend) << c.name;
    EXPECT_EQ(choice.reason, c.reason) << c.name;
  }
}

TEST(Choose, UtcDates) {
  EXPECT_EQ(utc_date(0), "1970-01-01");
  EXPECT_EQ(utc_date(951782400), "2000-02-29");
  EXPECT_EQ(utc_date(kMarch7 + 86399), "2025-03-07");
  EXPECT_EQ(utc_date(253402300799), "9999-12-31");
}

class FixedProbe final : public MemoryProbe {
 public:
  explicit FixedProbe(std::uint64_t bytes) : bytes_(bytes) {}
  std::optional<std::uint64_t> free_bytes() const override { return bytes_; }

 private:
  std::uint64_t bytes_;
};

TEST(ChooseFor, DefaultProfileIsEmptyAndAThreadMaySetItsOwn) {
  const Choice none = choose_for(kProblem);
  EXPECT_EQ(none.backend, "quenlight");
  EXPECT_EQ(none.reason, "no benchmark records on this machine");
  {
    // Records at 2 and 8 threads: inside a pool of 2 the choice compares those at 2.
    const ScopedProfile scoped(Profile{
        std::make_shared<const std::vector<BenchRecord>>(std::vector<BenchRecord>{
            rec("quenlight", 1000, 2, 2), rec("superlu", 1000, 1, 2), rec("quenlight", 1000, 1, 8),
            with(rec("superlu", 1000, 0.5, 8), [](BenchRecord& r) { r.bytes = 5'000'000'000; })}),
        std::make_shared<const FixedProbe>(1'000'000'000)});
    Choice in_pool;
    parallel::with_threads(2, [&] { in_pool = choose_for(kProblem); });
    EXPECT_EQ(in_pool.backend, "superlu");
    EXPECT_EQ(in_pool.reason,
              "2.0 times faster than quenlight's own at 1000 unknowns on 2 threads on this "
              "machine, measured 2025-03-07");
    Choice wide;
    parallel::with_threads(8, [&] { wide = choose_for(kProblem); });
    EXPECT_EQ(wide.reason,
              "no faster backend fits the free memory; superlu would need about 5.0 GB of the "
              "1.0 GB free");
  }
  EXPECT_EQ(choose_for(kProblem).reason, "no benchmark records on this machine");
}

TEST(ChooseFor, OverridesBelongToTheirThread) {
  // Threads released together: each sets its own records and must see only those, while all of
  // them read the registry at once.
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::vector<std::string> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const bool faster = t % 2 == 0;
      const ScopedProfile scoped(
          Profile{std::make_shared<const std::vector<BenchRecord>>(std::vector<BenchRecord>{
                      rec("quenlight", 1000, 2, 1), rec("superlu", 1000, faster ? 1 : 4, 1)}),
                  nullptr});
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
      }
      for (int k = 0; k < 50; ++k) {
        const auto handle = resolve(Backend{}, kProblem);
        seen[t] = handle.ok() ? handle->solver->describe().name : handle.error().display();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], t % 2 == 0 ? "superlu" : "quenlight") << t;
}

TEST(Resolve, RequestedSolvers) {
  const auto own = resolve(Backend{Backend::Own{}}, kProblem).value();
  EXPECT_FALSE(own.note.has_value());
  EXPECT_EQ(own.solver->describe().name, "quenlight");
  EXPECT_EQ(own.analysis, nullptr);
  EXPECT_EQ(resolve(Backend::from_name("superlu").value(), kProblem)->solver->describe().name,
            "superlu");
  test_support::expect_invalid(resolve(Backend::from_name("fast-lu_2").value(), kProblem),
                               "backend",
                               "no direct solver is registered as \"fast-lu_2\": there are auto, "
                               "quenlight, superlu");

  const auto automatic = resolve(Backend{}, kProblem).value();
  EXPECT_EQ(automatic.note, "no benchmark records on this machine");
  EXPECT_EQ(automatic.solver->describe().name, "quenlight");

  const ScopedProfile scoped(
      Profile{std::make_shared<const std::vector<BenchRecord>>(std::vector<BenchRecord>{
                  rec("quenlight", 1000, 2, 1), rec("superlu", 1000, 1, 1)}),
              nullptr});
  const auto chosen = resolve(Backend{}, kProblem).value();
  EXPECT_EQ(chosen.solver->describe().name, "superlu");
  EXPECT_EQ(chosen.note,
            "2.0 times faster than quenlight's own at 1000 unknowns on 1 thread on this machine, "
            "measured 2025-03-07");
}

TEST(Resolve, ChoiceThatCannotBeHad) {
  const registry::Registry r({registry::Available{std::make_shared<const OwnSolver>()},
                              registry::Unavailable{"superlu", "its library wasn't loaded"}});
  const auto fallback = resolve_choice(Choice{"superlu", "2.0 times faster"}, r).value();
  EXPECT_EQ(fallback.solver->describe().name, "quenlight");
  EXPECT_EQ(fallback.note,
            "superlu was chosen and couldn't be had: invalid backend: the direct solver "
            "\"superlu\" isn't available: its library wasn't loaded");
  EXPECT_EQ(resolve_choice(Choice{"Bad", "x"}, r)->note,
            "Bad was chosen and couldn't be had: invalid backend: a backend's name is lower-case "
            "letters, digits, '-' and '_', got \"Bad\": there are auto, quenlight, superlu");
  const registry::Registry without_own(
      {registry::Available{std::make_shared<const LibrarySolver>()}});
  test_support::expect_invalid(resolve_choice(Choice{"gpu-lu", "x"}, without_own), "backend",
                               "no direct solver is registered as \"quenlight\": there are auto, "
                               "superlu");
}

}  // namespace
}  // namespace backend::automatic
