// The checks shared by the task kinds: their words, their numbers' forms and the order in which
// they look at things.
#include "job/checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "job/job_file.h"

namespace job {
namespace {

// NaN compares false with everything, so a test written as "refuse when at or below zero" would
// let it through; the tables below list it beside the plain bad numbers for that reason.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// "ok", or the error's display text, which names its kind, its `what` and its reason.
template <class T>
std::string outcome(const core::Result<T>& result) {
  // A success drops its value, so "ok" proves only that nothing was refused; tests that care about
  // the value read it themselves. Because the value isn't touched, this also serves results that
  // carry none.
  return result.ok() ? "ok" : result.error().display();
}

TEST(Checks, StepNm) {
  struct Case {
    double step_nm;
    std::string expected;
  };
  // The bound is zero itself, with no smallest step: the least positive double passes. Infinity is
  // positive and still refused, in the same words as zero.
  const std::vector<Case> cases = {
      {20, "ok"},
      {std::numeric_limits<double>::denorm_min(), "ok"},
      {0, "can't read task: step_nm must be positive, got 0"},
      {-5, "can't read task: step_nm must be positive, got -5"},
      {kNaN, "can't read task: step_nm must be positive, got NaN"},
      {kInf, "can't read task: step_nm must be positive, got inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(check_step_nm(c.step_nm)), c.expected) << c.step_nm;
}

TEST(Checks, GridCellsRoundsTheUpperLimitAndNotTheLowerOne) {
  struct Case {
    Pair range;
    double step_nm;
    std::string expected;
  };
  // Both openings carry the field's name, which grid_cells gets as its first argument and puts in
  // front of its message.
  const std::string kMany = "can't read task: x_um at a step of ";
  const std::string kFew = "can't read task: x_um is ";
  // The count is the width in um times 1000 over the step in nm: 2 um at 0.1 nm is 20000 cells,
  // and 2 um at 1500 nm is 1.33. A reversed range has a negative width, so {1, 0} lands in the
  // "less than 2 cells" message. The NaN rows pass because neither limit's comparison holds for
  // NaN, so callers must run range_field and check_step_nm first.
  const std::vector<Case> cases = {
      {{0, 2},
       0.1,
       kMany + "0.1 nm is 20000 cells, more than 10000: take a larger step_nm or a "
               "smaller window"},
      {{0, 2},
       1500,
       kFew + "2 um across, less than 2 cells at a step of 1500 nm: take a smaller "
              "step_nm or a larger window"},
      {{0, 1}, 500, "ok"},  // exactly 2 cells
      {{0, 0.0005},
       500,
       kFew + "5.0e-4 um across, less than 2 cells at a step of 500 nm: take a "
              "smaller step_nm or a larger window"},
      {{0, 10000.4}, 1000, "ok"},  // rounds to 10000
      {{0, 10000.6},
       1000,
       kMany + "1000 nm is 10001 cells, more than 10000: take a larger "
               "step_nm or a smaller window"},
      {{0, 1.5e6},
       0.001,
       kMany + "0.001 nm is 1.5e12 cells, more than 10000: take a larger "
               "step_nm or a smaller window"},
      {{0, 999999},
       0.001,
       kMany + "0.001 nm is 999999000000 cells, more than 10000: take a "
               "larger step_nm or a smaller window"},
      {{1, 0},
       100,
       kFew + "-1.0e0 um across, less than 2 cells at a step of 100 nm: take a "
              "smaller step_nm or a larger window"},
      {{0, 0.0333333333},
       50,
       kFew + "0.033333 um across, less than 2 cells at a step of 50 nm: "
              "take a smaller step_nm or a larger window"},
      {{0, kNaN}, 100, "ok"},
      {{0, 1}, kNaN, "ok"},
  };
  for (const Case& c : cases) {
    // The range and step are printed with a failure because several rows share the same expected
    // text.
    EXPECT_EQ(outcome(grid_cells("x_um", c.range, c.step_nm)), c.expected)
        << c.range[0] << ".." << c.range[1] << " at " << c.step_nm;
  }
}

TEST(Checks, SweepMemoryHoldsPointsTimesTheirBytes) {
  // 100,000 points of 2 kB are 0.2 GB: held in 1 GB, refused in 0.1 GB.
  EXPECT_EQ(outcome(check_sweep_memory(100000, 2000, 1e9)), "ok");
  // The limit is inclusive: 100,000 × 2000 bytes is exactly the 0.2e9 bytes on offer, and it is
  // held.
  EXPECT_EQ(outcome(check_sweep_memory(100000, 2000, 0.2e9)), "ok");
  // A GB here is 1e9 bytes, and both figures are printed to one decimal.
  EXPECT_EQ(outcome(check_sweep_memory(100000, 2000, 0.1e9)),
            "can't read task: a sweep of 100000 points would hold about 0.2 GB of points and "
            "results, more than the 0.1 GB of memory this process can get: take fewer points");
  // The largest count a job file can give is refused whatever the memory, without wrapping.
  EXPECT_EQ(outcome(check_sweep_memory(9223372036854775807u, 8, 1e15)),
            "can't read task: a sweep of 9223372036854775807 points would hold about "
            "73786976294.8 GB of points and results, more than the 1000000.0 GB of memory this "
            "process can get: take fewer points");
  // Infinite memory stands for no limit, so the comparison needs no special case for it.
  EXPECT_EQ(outcome(check_sweep_memory(2, 8, std::numeric_limits<double>::infinity())), "ok");
}

TEST(Checks, SweepNumberAndRange) {
  const std::string kFew = "can't read task: a sweep needs from, to and at least 2 points";
  // One message covers three faults: fewer than 2 points, a NaN end and an infinite end.
  EXPECT_EQ(outcome(check_sweep(1, 2, 1)), kFew);
  EXPECT_EQ(outcome(check_sweep(kNaN, 2, 5)), kFew);
  EXPECT_EQ(outcome(check_sweep(1, kInf, 5)), kFew);
  // Equal ends get a message of their own, even when the number of points is fine.
  EXPECT_EQ(outcome(check_sweep(1.5, 1.5, 3)),
            "can't read task: a sweep's from and to must differ, got 1.5 for both");
  // A sweep may run downwards, and 2 points is the least it can have.
  EXPECT_EQ(outcome(check_sweep(2, 1, 2)), "ok");
  // The count has no bound of its own; memory bounds it (below).
  EXPECT_EQ(outcome(check_sweep(1, 2, 100000)), "ok");
  EXPECT_EQ(outcome(check_sweep(1, 2, 9223372036854775807u)), "ok");

  // An absent optional field passes, and so does a negative number: number_field asks only that a
  // given value be finite. Signs and limits are left to other checks.
  EXPECT_EQ(outcome(number_field("side_y_um", std::nullopt)), "ok");
  EXPECT_EQ(outcome(number_field("side_y_um", -3)), "ok");
  EXPECT_EQ(outcome(number_field("side_y_um", -kInf)),
            "can't read task: side_y_um must be a number, got -inf");

  EXPECT_EQ(outcome(range_field("y_um", {-1, 1})), "ok");
  // Equal ends, reversed ends, NaN and infinity share one message. A range must rise, unlike a
  // sweep, which may fall.
  for (const Pair& bad : {Pair{1, 1}, Pair{2, 1}, Pair{kNaN, 1}, Pair{0, kInf}}) {
    EXPECT_EQ(outcome(range_field("y_um", bad)),
              "can't read task: y_um must go from a smaller to a larger number, got [" +
                  numbers::plain(bad[0]) + ", " + numbers::plain(bad[1]) + "]");
  }
}

TEST(Checks, NamedStacks) {
  // Writes the layers in stack order as "name=thickness " with a trailing space, so one string
  // comparison covers the names, the order, the number of layers and the thicknesses in um.
  const auto layer_names = [](const stack::Stack& stack) {
    std::string names;
    for (const stack::Layer& layer : stack.layers) {
      names += layer.name + "=" + numbers::plain(layer.thickness_um) + " ";
    }
    return names;
  };
  // The 300 nm given here would show as Si=0.3 if it were used; the fixed stack keeps 0.22. The
  // missing oxide thickness isn't an error either.
  auto fixed = named_stack("soi_220", 300.0, std::nullopt);  // thicknesses ignored
  ASSERT_TRUE(fixed.ok());
  EXPECT_EQ(layer_names(*fixed), "BOX=2 Si=0.22 ");
  // The core comes in nm and the oxide in um: 300 becomes 0.3, while 3.0 stays as it is.
  auto soi = named_stack("soi", 300.0, 3.0);
  ASSERT_TRUE(soi.ok());
  EXPECT_EQ(layer_names(*soi), "BOX=3 Si=0.3 ");
  auto nitride = named_stack("nitride", 400.0, 2.5);
  ASSERT_TRUE(nitride.ok());
  EXPECT_EQ(layer_names(*nitride), "BOX=2.5 SiN=0.4 ");

  // The message names both thicknesses whichever one is missing, as the nitride case below shows
  // from the other side.
  EXPECT_EQ(outcome(named_stack("soi", 220.0, std::nullopt)),
            "can't read task: stack \"soi\" needs core_nm and bottom_oxide_um");
  EXPECT_EQ(outcome(named_stack("nitride", std::nullopt, 2.0)),
            "can't read task: stack \"nitride\" needs core_nm and bottom_oxide_um");
  // Names are matched with their case, so "SOI" is unknown although "soi" exists. Both thicknesses
  // are given here, so the name is the only fault.
  EXPECT_EQ(outcome(named_stack("SOI", 220.0, 2.0)),
            "can't read task: unknown stack \"SOI\": soi_220, soi or nitride");
  // The stack's own check passes through unchanged.
  EXPECT_EQ(outcome(named_stack("soi", -220.0, 2.0)),
            "invalid layer stack: layer Si has thickness -0.22 um");
}

TEST(Checks, SolverDirectRuleLooksUpBeforeLookingAtTheKind) {
  struct Case {
    std::string solver;  // the [solver] table's line, or empty for none
    std::string kind;
    std::string expected;
  };
  const std::string kOwnMisused =
      "can't read task: [solver] direct = \"quenlight\" is for fdfd jobs: a structure job has no "
      "direct solve to give a backend";
  // The name is looked up before the kind is considered: "nosuch" gets the same registry message
  // for a structure job as for an fdfd job. A known name is then refused for a kind without a
  // direct solve, while "auto" and a missing table ask for nothing particular and pass.
  const std::vector<Case> cases = {
      {"", "structure", "ok"},
      {"direct = \"auto\"", "structure", "ok"},
      {"direct = \"quenlight\"", "fdfd", "ok"},
      {"direct = \"quenlight\"", "structure", kOwnMisused},
      {"direct = \"superlu\"", "fdfd", "ok"},
      {"direct = \"superlu\"", "modes",
       "can't read task: [solver] direct = \"superlu\" is for fdfd jobs: a modes job has no "
       "direct solve to give a backend"},
      {"direct = \"nosuch\"", "structure",
       "invalid backend: no direct solver is registered as \"nosuch\": there are auto, quenlight, "
       "superlu"},
      {"direct = \"nosuch\"", "fdfd",
       "invalid backend: no direct solver is registered as \"nosuch\": there are auto, quenlight, "
       "superlu"},
  };
  for (const Case& c : cases) {
    // The name must stand before the first table header, because in TOML a key after a header
    // belongs to that table.
    const std::string text = "name = \"j\"\n" +
                             (c.solver.empty() ? std::string() : "[solver]\n" + c.solver + "\n") +
                             "[task]\nkind = \"" + c.kind + "\"\n";
    // Parsing has to accept even an unknown backend name, so that it is check_solver_direct that
    // refuses it.
    auto job = parse_job(text, JobFormat::kToml);
    ASSERT_TRUE(job.ok()) << job.error().display();
    EXPECT_EQ(outcome(check_solver_direct(*job, c.kind)), c.expected) << text;
  }
}

TEST(Checks, WavelengthsCheckSubstrateFirstAndAcceptTheRangeEnds) {
  const stack::Stack stack = stack::soi_220();
  const double shortest = stack.substrate.shortest_um;
  // The shortest wavelength itself is valid: the range includes its end.
  std::vector<double> wavelengths = {1.55, shortest};
  EXPECT_EQ(outcome(check_wavelength(stack, wavelengths)), "ok");
  // An empty list has nothing to fail on, so it passes.
  EXPECT_EQ(outcome(check_wavelength(stack, std::vector<double>{})), "ok");

  // The first failing wavelength ends the check, and the substrate is named before any layer,
  // although the silicon core shares its range.
  wavelengths = {1.55, std::nextafter(shortest, 0.0), -1};
  // nextafter gives the largest double below the limit, so the bound is tested one step away. The
  // -1 behind it would fail with a different kind of error, which shows that the check stopped at
  // the second entry.
  auto below = check_wavelength(stack, wavelengths);
  ASSERT_FALSE(below.ok());
  // The typed error is read instead of its text, so the wavelength and the limits can be compared
  // exactly, without rounding by the display.
  const auto* outside = below.error().get_if<error::OutsideValidity>();
  ASSERT_NE(outside, nullptr) << below.error().display();
  EXPECT_EQ(outside->material, stack.substrate.name);
  EXPECT_EQ(outside->wavelength_um, wavelengths[1]);
  EXPECT_EQ(outside->shortest_um, shortest);
  EXPECT_EQ(outside->longest_um, stack.substrate.longest_um);

  // Zero also lies below the substrate's range, yet the answer is the "positive and finite"
  // message: that test runs before any material's range is looked at. Both functions must word it
  // alike.
  for (const double bad : {0.0, -1.0, kNaN, kInf}) {
    wavelengths = {bad};
    EXPECT_EQ(
        outcome(check_wavelength(stack, wavelengths)),
        "invalid wavelength: must be positive and finite, got " + numbers::plain(bad) + " um");
    EXPECT_EQ(
        outcome(check_wavelength_um(bad)),
        "invalid wavelength: must be positive and finite, got " + numbers::plain(bad) + " um");
  }
  EXPECT_EQ(check_wavelength_um(1.31).value(), 1.31);
}

TEST(Checks, ShapesAreCheckedThenPlacedInListOrder) {
  // The fields are layer, centre and size for a rectangle; layer, centre and radius for a circle;
  // layer, centre, radius and width for a ring.
  const std::vector<RectSpec> rect = {{"Si", {0, 0}, {1, 0.5}}};
  const std::vector<CircleSpec> circle = {{"Si", {5, 0}, 0.5}};
  const std::vector<RingSpec> ring = {{"BOX", {0, 5}, 2, 0.4}};
  auto built = check_shapes(stack::soi_220(), rect, circle, ring);
  ASSERT_TRUE(built.ok()) << built.error().display();
  // shapes() takes the layer's index in the stack: 0 is BOX and 1 is Si.
  const auto si = built->shapes(1);
  ASSERT_EQ(si.size(), 2u);
  // Within a layer the rectangle comes before the circle, in the order in which the lists are
  // passed.
  EXPECT_TRUE(std::holds_alternative<geometry::Shape::Rectangle>(si[0].record()));
  EXPECT_TRUE(std::holds_alternative<geometry::Shape::Circle>(si[1].record()));
  const auto box = built->shapes(0);
  ASSERT_EQ(box.size(), 1u);
  const auto& made = std::get<geometry::Shape::Ring>(box[0].record());
  // The ring's radius is that of its middle line, and the width is split evenly: 2 - 0.4 / 2 = 1.8
  // and 2 + 0.4 / 2 = 2.2.
  EXPECT_EQ(made.inner_radius_um, 1.8);
  EXPECT_EQ(made.outer_radius_um, 2.2);

  struct Case {
    std::vector<RectSpec> rect;
    std::vector<CircleSpec> circle;
    std::vector<RingSpec> ring;
    std::string expected;
  };
  // Rows with one bad shape pin its message; rows with two pin which is reported. The rectangle
  // with a NaN centre prints a sound size, because the message shows only the size. In the last
  // row both the circle and the ring are bad, and the circle is named.
  const std::vector<Case> cases = {
      {{{"Si", {0, 0}, {0, 1}}},
       {},
       {},
       "invalid rectangle: needs a finite centre and a positive size, got 0 um x 1 um"},
      {{{"Si", {kNaN, 0}, {1, 1}}},
       {},
       {},
       "invalid rectangle: needs a finite centre and a positive size, got 1 um x 1 um"},
      {{},
       {{"Si", {0, 0}, kInf}},
       {},
       "invalid circle: needs a finite centre and a positive radius, got inf um"},
      // width = 2 radius would make the inner radius 0.
      {{},
       {},
       {{"Si", {0, 0}, 1, 2}},
       "invalid ring: needs a finite centre and 0 < width < 2 radius, got radius 1 um and width "
       "2 um"},
      {{},
       {},
       {{"Si", {0, 0}, -1, 0.5}},
       "invalid ring: needs a finite centre and 0 < width < 2 radius, got radius -1 um and width "
       "0.5 um"},
      // A ring that passes its own check on a layer the stack lacks.
      {{},
       {},
       {{"core", {0, 0}, 1, 0.5}},
       "invalid structure: the stack has no layer core: its layers are BOX, Si"},
      // Rectangles before circles before rings, whatever fails.
      {{{"nope", {0, 0}, {1, 1}}},
       {{"Si", {0, 0}, -1}},
       {},
       "invalid structure: the stack has no layer nope: its layers are BOX, Si"},
      {{},
       {{"Si", {0, 0}, -1}},
       {{"Si", {0, 0}, 1, 2}},
       "invalid circle: needs a finite centre and a positive radius, got -1 um"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(check_shapes(stack::soi_220(), c.rect, c.circle, c.ring)), c.expected);
  }
}

}  // namespace
}  // namespace job
