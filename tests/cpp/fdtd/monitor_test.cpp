// Running transforms and flux planes: their refusals, the accumulated values after a step, the
// chunked accumulation on the pool, and the flux sums over synthetic accumulators.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "core/assert.h"
#include "core/parallel.h"
#include "fdtd/blocked_step.h"
#include "fdtd/monitors/flux.h"
#include "fdtd/monitors/mode_record.h"
#include "fdtd/monitors/transform.h"
#include "fdtd/support.h"

namespace fdtd::monitors {
namespace {

using fdtd::testing::boundaries;
using fdtd::testing::build;
using fdtd::testing::refused_with;
using fdtd::testing::uniform;
using Complex = std::complex<double>;
using Cell = std::array<std::uint64_t, 3>;

constexpr double kPi = std::numbers::pi;

Simulation small(std::uint64_t nx = 6, std::uint64_t ny = 5, std::uint64_t nz = 4) {
  return build(fdtd::testing::grid(nx, ny, nz), uniform(2.25),
               boundaries(Closed{}, Periodic{}, Closed{1, 1}), 0.9);
}

TEST(TransformTest, RefusalsComeInOrder) {
  Simulation sim = small();
  const double nyquist = 0.5 / sim.dt;
  struct Case {
    std::vector<double> frequencies;
    Cell lo;
    Cell hi;
    std::string reason;
  };
  const Case cases[] = {
      {{}, {9, 9, 9}, {9, 9, 9}, "a monitor needs at least one frequency"},
      {{1, 2 * nyquist, NAN},
       {0, 0, 0},
       {1, 1, 1},
       display(Frequency{2 * nyquist}) + " is beyond the time step's Nyquist frequency"},
      {{1, INFINITY}, {0, 0, 0}, {1, 1, 1}, "inf c/um is beyond the time step's Nyquist frequency"},
      // A NaN or −∞ frequency would make every accumulator NaN.
      {{1, NAN}, {0, 0, 0}, {1, 1, 1}, "a monitor's frequencies must be finite, got NaN c/um"},
      {{-INFINITY}, {0, 0, 0}, {1, 1, 1}, "a monitor's frequencies must be finite, got -inf c/um"},
      // hi is checked before lo, and reported even when lo is wrong too.
      {{1}, {7, 0, 0}, {6, 0, 0}, "(6, 0, 0) is outside the 6 x 5 x 4 grid"},
      {{1},
       {0, 3, 0},
       {5, 2, 3},
       "a transform's box must run from low to high indices, got (0, 3, 0) to (5, 2, 3)"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(refused_with(add_transform(sim.recording(), c.lo, c.hi, c.frequencies), c.reason));
  }
  EXPECT_TRUE(sim.transforms.empty());
  // Zero, negative and near-Nyquist frequencies are accepted.
  const std::vector<double> ok{0, -3, 0.999 * nyquist};
  EXPECT_EQ(add_transform(sim.recording(), {2, 1, 1}, {2, 1, 1}, ok).value(), 0u);
  ASSERT_EQ(sim.transforms[0].boxes.size(), 6u);
  for (const TransformBox& box : sim.transforms[0].boxes) EXPECT_EQ(box.values.size(), 3u);
}

TEST(TransformTest, OneStepHoldsTheFieldTimesTheFirstFactor) {
  Simulation sim = small();
  fdtd::testing::randomise(sim, 7);
  const std::vector<double> frequencies{0.7, 0, -1.3};
  ASSERT_EQ(add_transform(sim.recording(), {1, 0, 1}, {4, 3, 2}, frequencies).value(), 0u);
  sim.step();
  settle(sim.recording());
  const Transform& t = sim.transforms[0];
  const double dt = sim.dt;
  int checked = 0;
  for (std::size_t m = 0; m < frequencies.size(); ++m) {
    for (const Field field : {Field::E, Field::H}) {
      // E holds its values at dt, H at dt/2.
      const double time = field == Field::E ? dt : dt / 2;
      const Complex w = dt * std::polar(1.0, 2 * kPi * frequencies[m] * time);
      for (int c = 0; c < 3; ++c) {
        const auto& values = field == Field::E ? sim.e[c] : sim.h[c];
        for (std::uint64_t k = 1; k <= 2; ++k) {
          for (std::uint64_t j = 0; j <= 3; ++j) {
            for (std::uint64_t i = 1; i <= 4; ++i) {
              const Complex expected = values[i + 6 * (j + 5 * k)] * w;
              const auto got = transform_value(t, field, Axis(c), {i, j, k}, m);
              ASSERT_TRUE(got.has_value());
              // The same products but for the rounding of the factor: a few ulps.
              EXPECT_NEAR(got->real(), expected.real(), 1e-16);
              EXPECT_NEAR(got->imag(), expected.imag(), 1e-16);
              ++checked;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(checked, 3 * 2 * 3 * 32);
  // Outside the box there is nothing; a frequency index past the list is a caller's error.
  EXPECT_FALSE(transform_value(t, Field::E, Axis::X, {0, 0, 1}, 0).has_value());
  EXPECT_FALSE(transform_value(t, Field::H, Axis::Z, {1, 4, 1}, 2).has_value());
  EXPECT_THROW((void)transform_value(t, Field::E, Axis::X, {1, 0, 1}, 3), core::InvariantFailure);
}

TEST(TransformTest, ZeroFrequencyAccumulatesDtTimesTheSum) {
  Simulation sim = small();
  ASSERT_TRUE(add_transform(sim.recording(), {0, 0, 0}, {5, 4, 3}, std::vector<double>{0}).ok());
  ASSERT_TRUE(sim.add_probe(Field::H, 1, 3, 2, 1).ok());
  sim.e[2][3 + 6 * (2 + 5 * 1)] = 1;  // something to ring
  double sum = 0;
  for (int s = 0; s < 40; ++s) {
    sim.step();
    sum += sim.h[1][3 + 6 * (2 + 5 * 1)];
  }
  const Complex got = *transform_value(sim.transforms[0], Field::H, Axis::Y, {3, 2, 1}, 0);
  EXPECT_NE(sum, 0);
  EXPECT_NEAR(got.real(), sim.dt * sum, 1e-15 * std::abs(sim.dt * sum) * 40);
  EXPECT_EQ(got.imag(), 0);
}

TEST(TransformTest, BlochFieldsSupplyTheImaginaryPart) {
  const Grid3d g = fdtd::testing::grid(3, 2, 1);
  std::vector<double> f(6), s(6);
  for (int i = 0; i < 6; ++i) {
    f[i] = 0.5 + i;
    s[i] = -2.0 * i;
  }
  const FieldValues fields{.e = {f.data(), f.data(), f.data()},
                           .h = {f.data(), f.data(), f.data()}};
  const FieldValues copy{.e = {s.data(), s.data(), s.data()}, .h = {s.data(), s.data(), s.data()}};
  Transform t{.frequencies = {0.4},
              .boxes = {zero_box(Field::E, Axis::Y, {0, 3}, {0, 2}, {0, 1}, 1)}};
  accumulate({&t, 1}, g, fields, &copy, 1.25, 0, 0.5);
  const Complex w = 0.5 * std::polar(1.0, 2 * kPi * 0.4 * 1.25);
  for (std::uint64_t i = 0; i < 3; ++i) {
    for (std::uint64_t j = 0; j < 2; ++j) {
      const Complex expected = Complex(f[i + 3 * j], s[i + 3 * j]) * w;
      const Complex got = *transform_value(t, Field::E, Axis::Y, {i, j, 0}, 0);
      EXPECT_NEAR(std::abs(got - expected), 0, 1e-14);
    }
  }
}

TEST(TransformTest, OneThreadAndSeveralAccumulateTheSameBits) {
  // Rows wider than a chunk (one row per task) and narrow rows (many rows per task).
  const auto run = [](std::size_t threads) {
    std::vector<std::vector<Complex>> values;
    parallel::with_threads(threads, [&] {
      Simulation sim = build(fdtd::testing::grid(4100, 3, 2), uniform(1),
                             boundaries(Periodic{}, Periodic{}, Closed{}), 0.5);
      fdtd::testing::randomise(sim, 3);
      const std::vector<double> frequencies{0.3, 1.1};
      EXPECT_TRUE(add_transform(sim.recording(), {0, 0, 0}, {4099, 2, 1}, frequencies).ok());
      EXPECT_TRUE(add_transform(sim.recording(), {5, 0, 0}, {9, 2, 1}, frequencies).ok());
      for (int s = 0; s < 3; ++s) sim.step();
      settle(sim.recording());
      for (const Transform& t : sim.transforms) {
        for (const TransformBox& box : t.boxes) values.push_back(box.values);
      }
    });
    return values;
  };
  const auto one = run(1);
  const auto four = run(4);
  ASSERT_EQ(one.size(), 12u);
  for (std::size_t b = 0; b < one.size(); ++b) {
    ASSERT_EQ(one[b].size(), four[b].size());
    for (std::size_t i = 0; i < one[b].size(); ++i) {
      ASSERT_EQ(one[b][i], four[b][i]) << "box " << b << " value " << i;
    }
  }
}

// The Fourier sum written out plainly, box by box: acc += (F + i·S)·dt·e^(i·(f·2π)·t).
void reference_accumulate(Transform& t, const Grid3d& g, const FieldValues& fields,
                          const FieldValues* copy, double t_e, double t_h, double dt) {
  for (TransformBox& box : t.boxes) {
    const bool e = box.field == Field::E;
    const int c = static_cast<int>(box.component);
    const double* f = e ? fields.e[c] : fields.h[c];
    const double* s = copy == nullptr ? nullptr : (e ? copy->e[c] : copy->h[c]);
    for (std::size_t m = 0; m < t.frequencies.size(); ++m) {
      const double theta = (t.frequencies[m] * 2 * kPi) * (e ? t_e : t_h);
      const double wr = dt * std::cos(theta);
      const double wi = dt * std::sin(theta);
      for (std::uint64_t k = box.z.lo; k < box.z.hi; ++k) {
        for (std::uint64_t j = box.y.lo; j < box.y.hi; ++j) {
          for (std::uint64_t i = box.x.lo; i < box.x.hi; ++i) {
            const std::uint64_t cell = i + g.nx * (j + g.ny * k);
            Complex& acc = box.values[box.index(m, i, j, k)];
            if (s == nullptr) {
              acc += Complex(f[cell] * wr, f[cell] * wi);
            } else {
              acc += Complex(f[cell] * wr - s[cell] * wi, f[cell] * wi + s[cell] * wr);
            }
          }
        }
      }
    }
  }
}

// Steps wait in the simulation's record and are added in batches; whenever they are read the
// accumulators hold, bit for bit, what adding each step at once gives: with reads between
// batches, a transform added in the middle of one, and a step count that ends inside one.
TEST(TransformTest, WaitingStepsAddUpAsStepByStep) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    parallel::with_threads(threads, [&] {
      Simulation sim = small(9, 7, 5);
      fdtd::testing::randomise(sim, 11);
      const std::vector<double> frequencies{0.4, -0.9, 1.7};
      ASSERT_TRUE(add_transform(sim.recording(), {0, 0, 0}, {8, 6, 4}, frequencies).ok());
      std::vector<Transform> expected{sim.transforms[0]};
      for (int step = 1; step <= 19; ++step) {
        if (step == 6) {
          // Added while five steps wait: it starts from the sixth.
          ASSERT_TRUE(
              add_transform(sim.recording(), {3, 0, 1}, {3, 6, 3}, std::vector<double>{0.8}).ok());
          expected.push_back(sim.transforms[1]);
        }
        sim.step();
        const double n = static_cast<double>(sim.steps);
        const FieldValues fields{.e = {sim.e[0].data(), sim.e[1].data(), sim.e[2].data()},
                                 .h = {sim.h[0].data(), sim.h[1].data(), sim.h[2].data()}};
        for (Transform& x : expected) {
          reference_accumulate(x, sim.grid, fields, nullptr, n * sim.dt, -0.5 * sim.dt + n * sim.dt,
                               sim.dt);
        }
        if (step == 3 || step == 13 || step == 19) {
          settle(sim.recording());
          ASSERT_EQ(sim.transforms.size(), expected.size());
          for (std::size_t x = 0; x < expected.size(); ++x) {
            for (std::size_t b = 0; b < expected[x].boxes.size(); ++b) {
              ASSERT_EQ(sim.transforms[x].boxes[b].values, expected[x].boxes[b].values)
                  << "threads " << threads << ", step " << step << ", transform " << x << ", box "
                  << b;
            }
          }
        }
      }
    });
  }
}

// Every accumulator of a simulation's monitors, in list order.
std::vector<std::vector<Complex>> all_accumulators(const Simulation& sim) {
  settle(sim.recording());
  std::vector<std::vector<Complex>> out;
  const auto add = [&out](const Transform& t) {
    for (const TransformBox& box : t.boxes) out.push_back(box.values);
  };
  for (const Transform& t : sim.transforms) add(t);
  for (const FluxMonitor& m : sim.flux_planes) {
    for (const WeightedPlane& p : m) add(p.transform);
  }
  for (const ModeMonitor& m : sim.mode_monitors) {
    for (const MonitoredMode& mode : m) add(mode.transform);
  }
  return out;
}

// A simulation whose steps are gathered while the next step's row updates pass over them holds
// the same accumulators, bit for bit, as one that gathers each step at its end: with reads
// mid-batch, a transform added while a step is owed, steps of the reference kernel in between
// (which gather the owed step from the fields first), blocked steps of both variants (whose row
// updates gather it, with a read between two of them), a whole batch gathered by row updates
// (steps 16 to 23, the last during step 24, with the plan kept from step to step), a step count
// ending inside a batch, and 1 and 4 threads.
TEST(TransformTest, StepsGatheredByTheNextUpdatesAddUpAsAtTheirEnd) {
  const auto run = [](bool in_next_step, std::size_t threads) {
    std::vector<std::vector<std::vector<Complex>>> reads;
    parallel::with_threads(threads, [&] {
      // Closed on y and z, so that the blocked kernel applies.
      Simulation sim = build(fdtd::testing::grid(9, 12, 5), uniform(2.25),
                             boundaries(Closed{2, 2}, Closed{3, 3}, Closed{1, 1}), 0.9);
      fdtd::testing::randomise(sim, 23);
      sim.accumulation.gather_in_next_step = in_next_step;
      const std::vector<double> frequencies{0.4, -0.9, 1.7};
      EXPECT_TRUE(add_transform(sim.recording(), {1, 2, 0}, {6, 5, 3}, frequencies).ok());
      EXPECT_TRUE(add_flux_plane(sim.recording(),
                                 {.normal = Axis::X, .node = 4, .window_a = {}, .window_b = {}},
                                 frequencies)
                      .ok());
      ModeMonitor modes;
      for (const double f : {0.3, 0.8}) {
        modes.push_back(MonitoredMode{
            .mode = nullptr,
            .transform = Transform{
                .frequencies = {f},
                .boxes = component_boxes({4, 0, 0}, {6, 12, 5}, {Axis::X, Axis::Y, Axis::Z})}});
      }
      sim.mode_monitors.push_back(std::move(modes));
      for (int step = 1; step <= 30; ++step) {
        if (step == 6) {
          EXPECT_TRUE(
              add_transform(sim.recording(), {3, 0, 1}, {3, 6, 3}, std::vector<double>{0.8}).ok());
        }
        sim.reference_kernel = step == 9 || step == 10;
        const bool blocked = step >= 15 && step <= 18;
        sim.kernel = !blocked    ? KernelChoice{.tag = KernelTag::Rows}
                     : step < 17 ? KernelChoice{.tag = KernelTag::Blocked0, .tile = 4}
                                 : KernelChoice{.tag = KernelTag::Blocked1, .tile = 3};
        EXPECT_EQ(blocked_choice(sim).has_value(), blocked) << "step " << step;
        sim.step();
        if (step == 3 || step == 13 || step == 17 || step == 30) {
          reads.push_back(all_accumulators(sim));
        }
      }
    });
    return reads;
  };
  const auto expected = run(false, 1);
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    const auto got = run(true, threads);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t r = 0; r < got.size(); ++r) {
      ASSERT_EQ(got[r].size(), expected[r].size());
      for (std::size_t b = 0; b < got[r].size(); ++b) {
        ASSERT_EQ(got[r][b], expected[r][b])
            << "threads " << threads << ", read " << r << ", box " << b;
      }
    }
  }
}

TEST(TransformTest, MonitorsSharingCellsAccumulateAsEachAlone) {
  // Boxes of the same component over the same cells share their field rows: flux planes at one
  // node with different frequencies, mode monitors' one-frequency transforms on one plane (rows
  // of two values across x, one value for H on a flux plane across x), a y plane, a field box.
  // Every accumulator must hold exactly the plain sum, with and without a Bloch copy, on one
  // thread and on several, and (without a copy) so must the same monitors fed from a record.
  for (const bool with_copy : {false, true}) {
    std::vector<std::vector<Complex>> results;
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
      Simulation sim = small(9, 7, 5);
      fdtd::testing::randomise(sim, 11);
      std::vector<double> copy_values(9 * 7 * 5);
      for (std::size_t i = 0; i < copy_values.size(); ++i) {
        copy_values[i] = std::sin(0.37 * static_cast<double>(i) + 0.1);
      }
      const double* cv = copy_values.data();
      const FieldValues copy{.e = {cv, cv, cv}, .h = {cv, cv, cv}};
      ASSERT_TRUE(
          add_transform(sim.recording(), {1, 2, 0}, {7, 4, 3}, std::vector<double>{0.3, 1.9}).ok());
      const FluxPlane across_x{
          .normal = Axis::X, .node = 4, .window_a = std::nullopt, .window_b = std::nullopt};
      ASSERT_TRUE(
          add_flux_plane(sim.recording(), across_x, std::vector<double>{0.5, 0.7, 0.9}).ok());
      ASSERT_TRUE(add_flux_plane(sim.recording(), across_x, std::vector<double>{1.3}).ok());
      const FluxPlane across_y{
          .normal = Axis::Y, .node = 2, .window_a = Window{1, 3}, .window_b = std::nullopt};
      ASSERT_TRUE(add_flux_plane(sim.recording(), across_y, std::vector<double>{0.6, 0.8}).ok());
      for (const std::uint64_t plane : {4, 4, 4, 6}) {
        ModeMonitor monitor;
        monitor.push_back(MonitoredMode{
            .mode = nullptr,
            .transform = Transform{.frequencies = {0.2 + 0.1 * static_cast<double>(plane)},
                                   .boxes = component_boxes({plane, 0, 0}, {plane + 2, 7, 5},
                                                            {Axis::X, Axis::Y, Axis::Z})}});
        sim.mode_monitors.push_back(std::move(monitor));
      }
      std::vector<Transform> expected = sim.transforms;
      for (const FluxMonitor& monitor : sim.flux_planes) expected.push_back(monitor[0].transform);
      for (const ModeMonitor& monitor : sim.mode_monitors) expected.push_back(monitor[0].transform);

      const FieldValues fields{.e = {sim.e[0].data(), sim.e[1].data(), sim.e[2].data()},
                               .h = {sim.h[0].data(), sim.h[1].data(), sim.h[2].data()}};
      const FieldValues* bloch = with_copy ? &copy : nullptr;
      // The same monitors fed from a blocked step's record of the real fields.
      Simulation blocked = sim;
      const auto transforms_of = [](Simulation& x) {
        std::vector<Transform*> out;
        for (Transform& t : x.transforms) out.push_back(&t);
        for (FluxMonitor& monitor : x.flux_planes) out.push_back(&monitor[0].transform);
        for (ModeMonitor& monitor : x.mode_monitors) out.push_back(&monitor[0].transform);
        return out;
      };
      std::vector<double> record;
      for (const Transform* t : transforms_of(sim)) {
        for (const TransformBox& box : t->boxes) {
          const auto& values = box.field == Field::E ? sim.e : sim.h;
          for (std::uint64_t k = box.z.lo; k < box.z.hi; ++k) {
            for (std::uint64_t j = box.y.lo; j < box.y.hi; ++j) {
              for (std::uint64_t i = box.x.lo; i < box.x.hi; ++i) {
                record.push_back(values[static_cast<int>(box.component)][i + 9 * (j + 7 * k)]);
              }
            }
          }
        }
      }
      parallel::with_threads(threads, [&] {
        for (const double t : {0.3, 1.1}) {
          accumulate_monitors(sim.recording(), fields, bloch, t, t - 0.5 * sim.dt);
          for (Transform& x : expected) {
            reference_accumulate(x, sim.grid, fields, bloch, t, t - 0.5 * sim.dt, sim.dt);
          }
          std::span<const double> cursor(record);
          accumulate_plane_monitors(blocked.recording(), cursor, t, t - 0.5 * sim.dt);
          EXPECT_TRUE(cursor.empty());
        }
      });
      settle(sim.recording());  // the steps that wait in their records
      settle(blocked.recording());
      const std::vector<Transform*> got = transforms_of(sim);
      const std::vector<Transform*> from_record = transforms_of(blocked);
      ASSERT_EQ(got.size(), expected.size());
      std::vector<Complex> all;
      for (std::size_t x = 0; x < got.size(); ++x) {
        ASSERT_EQ(got[x]->boxes.size(), expected[x].boxes.size());
        for (std::size_t b = 0; b < expected[x].boxes.size(); ++b) {
          const auto& values = got[x]->boxes[b].values;
          ASSERT_EQ(values, expected[x].boxes[b].values)
              << "copy " << with_copy << ", threads " << threads << ", transform " << x << ", box "
              << b;
          if (!with_copy) {
            EXPECT_EQ(from_record[x]->boxes[b].values, values);
          }
          all.insert(all.end(), values.begin(), values.end());
        }
      }
      EXPECT_NE(all.front(), Complex(0));
      results.push_back(std::move(all));
    }
    EXPECT_EQ(results[0], results[1]);
  }
}

TEST(TransformTest, BlockedRecordAccumulatesLikeTheFields) {
  // The blocked step records each box's values in traversal order; fed to accumulate_plane they
  // must give the same accumulators as reading the fields, and the cursor ends past them all.
  Simulation sim = small();
  fdtd::testing::randomise(sim, 5);
  const std::vector<double> frequencies{0.4, 1.7};
  ASSERT_TRUE(add_transform(sim.recording(), {1, 1, 0}, {3, 4, 2}, frequencies).ok());
  ASSERT_TRUE(add_transform(sim.recording(), {5, 0, 3}, {5, 0, 3}, frequencies).ok());
  std::vector<Transform> recorded = sim.transforms;
  std::vector<double> record;
  for (const Transform& t : sim.transforms) {
    for (const TransformBox& box : t.boxes) {
      const auto& values = box.field == Field::E ? sim.e : sim.h;
      for (std::uint64_t k = box.z.lo; k < box.z.hi; ++k) {
        for (std::uint64_t j = box.y.lo; j < box.y.hi; ++j) {
          for (std::uint64_t i = box.x.lo; i < box.x.hi; ++i) {
            record.push_back(values[static_cast<int>(box.component)][i + 6 * (j + 5 * k)]);
          }
        }
      }
    }
  }
  record.push_back(99);  // one value beyond the boxes stays unread
  const FieldValues fields{.e = {sim.e[0].data(), sim.e[1].data(), sim.e[2].data()},
                           .h = {sim.h[0].data(), sim.h[1].data(), sim.h[2].data()}};
  accumulate(sim.transforms, sim.grid, fields, nullptr, 0.3, 0.2, sim.dt);
  std::span<const double> cursor(record);
  accumulate_plane(recorded, cursor, 0.3, 0.2, sim.dt);
  ASSERT_EQ(cursor.size(), 1u);
  for (std::size_t t = 0; t < recorded.size(); ++t) {
    for (std::size_t b = 0; b < 6; ++b) {
      EXPECT_EQ(recorded[t].boxes[b].values, sim.transforms[t].boxes[b].values);
    }
  }
  // A record too short for the boxes is a broken invariant.
  std::span<const double> short_cursor(record.data(), 10);
  EXPECT_THROW(accumulate_plane(recorded, short_cursor, 0.3, 0.2, sim.dt), core::InvariantFailure);
}

// --- flux planes ---

TEST(FluxTest, PlaneChecksAndRefusals) {
  Simulation sim = small(6, 5, 4);
  const std::vector<double> f{1};
  struct Case {
    FluxPlane plane;
    std::string reason;  // empty: accepted
  };
  const Case cases[] = {
      {{Axis::X, 5, {}, {}}, "a flux plane after node 5 along X needs node 6 on the grid"},
      {{Axis::X, 4, {}, {}}, ""},
      {{Axis::Z, UINT64_MAX, {}, {}},
       "a flux plane after node 18446744073709551615 along Z needs node 18446744073709551616 on "
       "the grid"},
      // normal y: a = z (4 cells), b = x (6 cells)
      {{Axis::Y, 1, Window{2, 2}, {}},
       "a flux plane's window along Z must run from one half-plane to a later one on the grid, "
       "got 2 to 2 of 4"},
      {{Axis::Y, 1, Window{0, 3}, Window{1, 6}},
       "a flux plane's window along X must run from one half-plane to a later one on the grid, "
       "got 1 to 6 of 6"},
      {{Axis::Y, 1, Window{0, 3}, Window{0, 5}}, ""},
  };
  for (const Case& c : cases) {
    const auto result = add_flux_plane(sim.recording(), c.plane, f);
    if (c.reason.empty()) {
      EXPECT_TRUE(result.ok());
    } else {
      EXPECT_TRUE(refused_with(result, c.reason));
    }
  }
  EXPECT_EQ(sim.flux_planes.size(), 2u);
  // The frequencies come first.
  EXPECT_TRUE(
      refused_with(add_flux_plane(sim.recording(), {Axis::X, 5, {}, {}}, std::vector<double>{}),
                   "a monitor needs at least one frequency"));
  // Boxes: E over nodes p, p + 1, H on p, each over the window's cells.
  const auto& boxes = sim.flux_planes[1][0].transform.boxes;
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].component, Axis::Z);
  EXPECT_EQ(boxes[1].component, Axis::X);
  EXPECT_EQ(boxes[0].y.lo, 1u);
  EXPECT_EQ(boxes[0].y.hi, 3u);
  EXPECT_EQ(boxes[2].y.hi, 2u);
  EXPECT_EQ(boxes[2].field, Field::H);
  EXPECT_EQ(boxes[3].z.hi, 4u);
  EXPECT_EQ(boxes[3].x.hi, 6u);
}

// Sets every accumulator of the plane's boxes of (field, component) to `value`.
void fill(Transform& t, Field field, Axis component, Complex value) {
  for (TransformBox& box : t.boxes) {
    if (box.field == field && box.component == component) {
      std::fill(box.values.begin(), box.values.end(), value);
    }
  }
}

TEST(FluxTest, SyntheticFieldsGiveHalfTheArea) {
  // Normal x, a = y (5 cells of 0.07), b = z (4 cells of 0.11): unequal steps catch a swap.
  const Grid3d g{
      .nx = 6, .ny = 5, .nz = 4, .dx = 0.05, .dy = 0.07, .dz = 0.11, .x0 = 0, .y0 = 0, .z0 = 0};
  Simulation sim = build(g, uniform(1), boundaries(Closed{}, Closed{}, Closed{}), 0.5);
  const std::size_t index =
      add_flux_plane(sim.recording(), {Axis::X, 2, {}, {}}, std::vector<double>{1}).value();
  EXPECT_EQ(flux_spectrum(sim.recording(), index), std::vector<double>{0.0});
  Transform& t = sim.flux_planes[index][0].transform;
  const double area = 5 * 4 * 0.07 * 0.11;
  fill(t, Field::E, Axis::Y, 1.0);
  fill(t, Field::H, Axis::Z, 1.0);
  EXPECT_NEAR(flux_spectrum(sim.recording(), index)[0], 0.5 * area, 1e-15);
  fill(t, Field::E, Axis::Y, 0.0);
  fill(t, Field::H, Axis::Z, 0.0);
  fill(t, Field::E, Axis::Z, 1.0);
  fill(t, Field::H, Axis::Y, 1.0);
  EXPECT_NEAR(flux_spectrum(sim.recording(), index)[0], -0.5 * area, 1e-15);
  // Re(Ē·conj(H)): imaginary parts in phase add, in quadrature don't.
  fill(t, Field::E, Axis::Z, Complex(0, 2));
  fill(t, Field::H, Axis::Y, Complex(3, 0));
  EXPECT_NEAR(flux_spectrum(sim.recording(), index)[0], 0, 1e-15);
  EXPECT_THROW((void)flux_plane(sim.flux_planes[index][0].plane, g, t, 1), core::InvariantFailure);
}

TEST(FluxTest, WindowEdgesWeighHalfAndIntegerPositionsWhole) {
  // Normal z, a = x, b = y; a window (2, 3) along x, the whole of y.
  Simulation sim = small(6, 5, 4);
  const std::size_t index =
      add_flux_plane(sim.recording(), {Axis::Z, 1, Window{2, 3}, {}}, std::vector<double>{1})
          .value();
  Transform& t = sim.flux_planes[index][0].transform;
  const double d = 0.05;
  // E_x sits at half-integer x: the samples 2 and 3 weigh ½ each, one cell's worth per y row.
  fill(t, Field::E, Axis::X, 1.0);
  fill(t, Field::H, Axis::Y, 1.0);
  EXPECT_NEAR(flux_spectrum(sim.recording(), index)[0], 0.5 * 1 * 5 * d * d, 1e-15);
  // E_y and H_x sit at integer x: only position 3 (lo < q <= hi) counts.
  fill(t, Field::E, Axis::X, 0.0);
  fill(t, Field::H, Axis::Y, 0.0);
  fill(t, Field::E, Axis::Y, 1.0);
  fill(t, Field::H, Axis::X, 1.0);
  EXPECT_NEAR(flux_spectrum(sim.recording(), index)[0], -0.5 * 1 * 5 * d * d, 1e-15);
}

}  // namespace
}  // namespace fdtd::monitors
