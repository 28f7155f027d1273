// Runs of fdtd jobs end to end: events in their order, a straight guide's transmission, the stop
// rules, a stop by the run control, and the same results on one thread as on several.
#include "job/fdtd/run.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/parallel.h"
#include "core/run_control.h"
#include "job/fdtd/checks.h"
#include "job/job_file.h"
#include "job/kinds/kinds.h"
#include "json/value.h"
#include "run/run.h"
#include "support/json.h"
#include "temp_dir.h"

namespace job::fdtd {
namespace {

namespace fs = std::filesystem;
using ::fdtd::Axis;
using ::fdtd::Field;

using test_support::TempDir;

struct Ran {
  core::Result<void> result;
  std::vector<json::Value> events;
};

Ran run_text(const std::string& text, const run::RunControl& control = run::RunControl::make()) {
  TempDir dir;
  auto job = parse_job(text, JobFormat::kToml);
  EXPECT_TRUE(job.ok()) << job.error().display();
  auto run = run::Run::create(dir.path(), {job->name, format_word(job->format), job->text});
  EXPECT_TRUE(run.ok());
  core::Result<void> result = run_job(*job, *run, control);
  auto events = run::read_events(run->folder());
  EXPECT_TRUE(events.ok());
  return {std::move(result), std::move(events).value()};
}

using test_support::member;
std::string text_of(const json::Value& event, std::string_view key) {
  return test_support::text_of(member(event, key));
}
double number_of(const json::Value& event, std::string_view key) {
  return test_support::number_of(member(event, key));
}
std::vector<double> numbers_of(const json::Value& value) {
  std::vector<double> out;
  for (const json::Value& v : test_support::array_of(value)) {
    out.push_back(v.as_number().value_or(NAN));
  }
  return out;
}

std::vector<const json::Value*> of_type(const std::vector<json::Value>& events,
                                        std::string_view type) {
  std::vector<const json::Value*> out;
  for (const json::Value& e : events) {
    if (text_of(e, "type") == type) out.push_back(&e);
  }
  return out;
}

// The final spectrum event of a monitor.
const json::Value* final_spectrum(const std::vector<json::Value>& events,
                                  std::string_view monitor) {
  for (const json::Value* e : of_type(events, "fdtd_spectrum")) {
    if (text_of(*e, "monitor") == monitor &&
        (member(*e, "last").if_bool() && *member(*e, "last").if_bool()))
      return e;
  }
  ADD_FAILURE() << "no final spectrum of " << monitor;
  return nullptr;
}
std::vector<double> series_values(const json::Value& event, std::size_t index) {
  return numbers_of(member(test_support::array_of(member(event, "series")).at(index), "values"));
}

// A 2-D TE silicon strip of soi_220 along x, 0.5 µm wide, in a 5 × 4 µm window at 50 nm.
std::string guide_job(const std::string& items,
                      const std::string& stop = "[task.stop]\nfraction = 1e-6\n") {
  return "name = \"guide\"\n"
         "[task]\n"
         "kind = \"fdtd\"\n"
         "stack = \"soi_220\"\n"
         "layer = \"Si\"\n"
         "wavelength_um = 1.55\n"
         "x_um = [0, 5]\n"
         "y_um = [-2, 2]\n"
         "step_nm = 50\n"
         "[task.spectrum]\nfrom_um = 1.5\nto_um = 1.6\npoints = 3\n" +
         stop + "[[task.rect]]\nlayer = \"Si\"\ncenter_um = [2.5, 0]\nsize_um = [6, 0.5]\n" + items;
}

const std::string kModeSource = "[[task.source]]\ntype = \"mode\"\nnormal = \"x\"\nat_um = 1.5\n";

// The guide carries its mode on without reflection; a box between source and monitor, with no
// source inside, sees as much leaving as entering; a plane across the guide sees the mode's power.
TEST(FdtdRunTest, StraightGuideTransmitsItsMode) {
  const Ran ran = run_text(
      guide_job(kModeSource +
                "[[task.monitor]]\ntype = \"mode\"\nname = \"out\"\nnormal = \"x\"\nat_um = 3.5\n"
                "[[task.monitor]]\ntype = \"flux_box\"\nx_um = [2, 3]\ny_um = [-0.8, 0.8]\n"
                "[[task.monitor]]\ntype = \"flux\"\nnormal = \"x\"\nat_um = 3\n"));
  ASSERT_TRUE(ran.result.ok()) << ran.result.error().display();
  const json::Value* reflection = final_spectrum(ran.events, "source 1");
  const json::Value* out = final_spectrum(ran.events, "out");
  const json::Value* box = final_spectrum(ran.events, "flux box 2");
  ASSERT_TRUE(reflection && out && box);
  EXPECT_EQ(text_of(*reflection, "kind"), "reflection");
  EXPECT_EQ(text_of(*out, "quantity"), "power in the guide's mode / incident power");
  EXPECT_EQ(numbers_of(member(*out, "wavelengths_um")), (std::vector<double>{1.5, 1.55, 1.6}));
  const json::Value* flux = final_spectrum(ran.events, "flux 3");
  ASSERT_NE(flux, nullptr);
  for (std::size_t m = 0; m < 3; ++m) {
    EXPECT_LT(series_values(*reflection, 0)[m], 0.01) << m;
    EXPECT_NEAR(series_values(*out, 0)[m], 1.0, 0.02) << m;
    EXPECT_LT(series_values(*out, 1)[m], 0.01) << m;
    EXPECT_LT(std::abs(series_values(*box, 0)[m]), 0.01) << m;
    // The flux through a plane across the guide is the mode's power.
    EXPECT_NEAR(series_values(*flux, 0)[m], 1.0, 0.02) << m;
  }
  // Decay rule: it stopped before its limit, and the last check is reported.
  const auto errors = of_type(ran.events, "solve_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_LE(number_of(*errors[0], "error"), 1e-6);
  EXPECT_EQ(text_of(*errors[0], "measure"),
            "field left at the monitors (|field|^2 over its peak, last check)");
  const auto progress = of_type(ran.events, "fdtd_progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_LT(number_of(*progress.back(), "time_um"), 2000);
  EXPECT_EQ(number_of(*progress.back(), "fraction"), 1e-6);
  EXPECT_EQ(number_of(*progress.back(), "until_um"), 2000);
}

// A source launching backwards has its companion upstream of its plane: the mode it sends towards
// −x arrives whole at a monitor there, and nothing comes back into it.
TEST(FdtdRunTest, BackwardModeSourceFeedsTheGuideTowardsMinusX) {
  const Ran ran = run_text(
      guide_job("[[task.source]]\ntype = \"mode\"\nnormal = \"x\"\nat_um = 3.5\ndirection = \"-\"\n"
                "[[task.monitor]]\ntype = \"mode\"\nname = \"in\"\nnormal = \"x\"\nat_um = 1.5\n"));
  ASSERT_TRUE(ran.result.ok()) << ran.result.error().display();
  const json::Value* reflection = final_spectrum(ran.events, "source 1");
  const json::Value* in = final_spectrum(ran.events, "in");
  ASSERT_TRUE(reflection && in);
  for (std::size_t m = 0; m < 3; ++m) {
    EXPECT_LT(series_values(*reflection, 0)[m], 0.01) << m;
    EXPECT_LT(series_values(*in, 0)[m], 0.01) << m;
    EXPECT_NEAR(series_values(*in, 1)[m], 1.0, 0.02) << m;
  }
}

// A dipole in a box of walls, run for a fixed time: the order of the events, the spectrum's
// wording, frames of the interior, the end events and no decay report.
TEST(FdtdRunTest, TimedDipoleRunWritesItsEventsInOrder) {
  const std::string text =
      "name = \"box\"\n[task]\nkind = \"fdtd\"\nstack = \"soi_220\"\nlayer = \"Si\"\n"
      "wavelength_um = 1.55\nx_um = [0, 2]\ny_um = [0, 1.5]\nstep_nm = 50\npolarization = \"tm\"\n"
      "[task.boundaries]\nx = \"wall\"\ny = \"wall\"\n"
      "[task.stop]\nuntil = \"time\"\ntime_um = 30\n"
      "[task.view]\nevery_um = 3\n"
      "[[task.source]]\ntype = \"dipole\"\nposition_um = [0.7, 0.6]\ncomponent = \"Ez\"\n"
      "[[task.monitor]]\ntype = \"flux\"\nnormal = \"x\"\nat_um = 1.5\n"
      "[[task.monitor]]\ntype = \"field\"\n"
      "[[task.monitor]]\ntype = \"resonance\"\nposition_um = [1.3, 0.9]\n";
  const Ran ran = run_text(text);
  ASSERT_TRUE(ran.result.ok()) << ran.result.error().display();
  std::vector<std::string> types;
  for (const json::Value& e : ran.events) types.push_back(text_of(e, "type"));
  ASSERT_GE(types.size(), 8u);
  EXPECT_EQ(types[0], "started");
  EXPECT_EQ(types[1], "scene");
  EXPECT_EQ(types[2], "permittivity");
  EXPECT_EQ(types[3], "solver");
  const std::vector<std::string> end(types.end() - 4, types.end());
  EXPECT_EQ(end,
            (std::vector<std::string>{"fdtd_spectrum", "field", "fdtd_resonances", "finished"}));
  EXPECT_TRUE(of_type(ran.events, "solve_error").empty());

  const json::Value* flux = final_spectrum(ran.events, "flux 1");
  ASSERT_NE(flux, nullptr);
  EXPECT_EQ(text_of(*flux, "quantity"), "flux per unit source spectrum, |field|^2 um^2");
  const auto progress = of_type(ran.events, "fdtd_progress");
  ASSERT_FALSE(progress.empty());
  const double dt = number_of(*progress.back(), "time_um") / number_of(*progress.back(), "step");
  EXPECT_GE(number_of(*progress.back(), "time_um"), 30);
  EXPECT_LT(number_of(*progress.back(), "time_um"), 30 + dt);
  EXPECT_TRUE(member(*progress.back(), "fraction").is_null());

  // Frames every 3 µm/c of the 2 × 1.5 µm box of walls (no margins): 40 × 30 blocks of one cell.
  // The interval doubles after a frame that took more than a tenth of the stepping before it, a
  // wall-clock rule: a loaded machine may double it at every frame (3, 9, 21 µm/c), never fewer.
  const auto frames = of_type(ran.events, "fdtd_frame");
  ASSERT_GE(frames.size(), 3u);
  ASSERT_LE(frames.size(), 10u);
  for (std::size_t k = 1; k < frames.size(); ++k) {
    EXPECT_GE(number_of(*frames[k], "time_um"), number_of(*frames[k - 1], "time_um") + 3);
  }
  EXPECT_EQ(text_of(*frames[0], "field"), "Ez");
  EXPECT_EQ(number_of(*frames[0], "nx"), 40);
  EXPECT_EQ(number_of(*frames[0], "ny"), 30);
  EXPECT_GE(number_of(*frames[0], "time_um"), 3);
  EXPECT_EQ(text_of(*frames[0], "data").size(), 1200u / 3 * 4);

  const auto field = of_type(ran.events, "field");
  ASSERT_EQ(field.size(), 1u);
  EXPECT_EQ(number_of(*field[0], "wavelength_um"), 1.55);
  const auto resonances = of_type(ran.events, "fdtd_resonances");
  ASSERT_EQ(resonances.size(), 1u);
  EXPECT_EQ(text_of(*resonances[0], "monitor"), "resonance 3");
  EXPECT_EQ(text_of(*resonances[0], "component"), "Ez");
  EXPECT_EQ(numbers_of(member(*resonances[0], "position_um")), (std::vector<double>{1.3, 0.9}));
}

std::vector<std::string> types_of(const std::vector<json::Value>& events) {
  std::vector<std::string> types;
  for (const json::Value& e : events) types.push_back(text_of(e, "type"));
  return types;
}

// The permittivity sampling takes the run control: a stop requested, or a deadline passed, before
// the run is seen there, whether or not mode planes would be solved after it. The run writes its
// set-up's events and the same solver event as a run that goes on, places no item (so no
// spectrum, snapshot or resonance follows) and ends with `finished`.
TEST(FdtdRunTest, AStopInTheSamplingEndsTheRunAtItsSolverEvent) {
  const std::string monitors =
      "[[task.monitor]]\ntype = \"flux\"\nnormal = \"x\"\nat_um = 3\n"
      "[[task.monitor]]\ntype = \"field\"\n"
      "[[task.monitor]]\ntype = \"resonance\"\nposition_um = [2.5, 0]\n";
  const std::string dipole =
      "[[task.source]]\ntype = \"dipole\"\nposition_um = [1.5, 0]\ncomponent = \"Hz\"\n";
  const std::string mode_monitor =
      "[[task.monitor]]\ntype = \"mode\"\nnormal = \"x\"\nat_um = 3.5\n";
  const auto requested = run::RunControl::make();
  requested.request_stop();
  const auto passed = run::RunControl::make(run::Timeout{});
  for (const std::string& items : {dipole + monitors, kModeSource + mode_monitor + monitors}) {
    const std::string text = guide_job(items, "[task.stop]\nuntil = \"time\"\ntime_um = 1\n");
    const Ran whole = run_text(text);
    ASSERT_TRUE(whole.result.ok()) << whole.result.error().display();
    const auto solver = of_type(whole.events, "solver");
    ASSERT_EQ(solver.size(), 1u);
    for (const auto& [control, reason] :
         {std::pair{requested, "requested"}, std::pair{passed, "timeout"}}) {
      const Ran ran = run_text(text, control);
      ASSERT_TRUE(ran.result.ok()) << ran.result.error().display();
      ASSERT_EQ(types_of(ran.events), (std::vector<std::string>{"started", "scene", "permittivity",
                                                                "solver", "finished"}))
          << reason << "\n"
          << items;
      EXPECT_EQ(json::to_text(ran.events[3]), json::to_text(*solver[0])) << reason;
      EXPECT_EQ(text_of(ran.events.back(), "stopped"), reason);
    }
  }
}

// The spectra, fields and resonances at the end are the same whatever the number of threads.
TEST(FdtdRunTest, EndEventsDoNotDependOnTheThreadCount) {
  const std::string text =
      guide_job(kModeSource +
                    "[[task.monitor]]\ntype = \"flux\"\nnormal = \"x\"\nat_um = 3\n"
                    "[[task.monitor]]\ntype = \"field\"\n"
                    "[[task.monitor]]\ntype = \"resonance\"\nposition_um = [2.5, 0]\n",
                "[task.stop]\nuntil = \"time\"\ntime_um = 150\n");
  auto ends = [](const std::vector<json::Value>& events) {
    std::vector<std::string> texts;
    for (const json::Value& e : events) {
      const std::string type = text_of(e, "type");
      if (type == "field" || type == "fdtd_resonances" ||
          (type == "fdtd_spectrum" && member(e, "last") == json::Value(true))) {
        texts.push_back(json::to_text(e));
      }
    }
    return texts;
  };
  std::vector<std::string> one;
  parallel::with_threads(1, [&] { one = ends(run_text(text).events); });
  std::vector<std::string> many;
  parallel::with_threads(4, [&] { many = ends(run_text(text).events); });
  ASSERT_EQ(one.size(), 4u);
  EXPECT_EQ(one, many);
}

Plan plan_of(const std::string& text) {
  auto job = parse_job(text, JobFormat::kToml);
  EXPECT_TRUE(job.ok()) << job.error().display();
  auto plan = prepare(*job);
  EXPECT_TRUE(plan.ok()) << plan.error().display();
  return std::move(plan).value();
}

// One decay cell per monitor plane (the middle of its windows) and per resonance monitor, none
// for a field monitor, the grid's centre without any: on the guide's grid of 100 × 80 × 1 cells.
TEST(FdtdRunTest, DecayCellsOfEachMonitor) {
  const Plan plan = plan_of(guide_job(
      kModeSource +
      "[[task.monitor]]\ntype = \"mode\"\nnormal = \"x\"\nat_um = 3.5\n"
      "[[task.monitor]]\ntype = \"field\"\n"
      "[[task.monitor]]\ntype = \"flux\"\nnormal = \"y\"\nat_um = 0.5\nx_um = [1, 3]\n"
      "[[task.monitor]]\ntype = \"resonance\"\nposition_um = [2.525, 0.125]\n"
      "[[task.monitor]]\ntype = \"flux_box\"\nx_um = [2.025, 3.025]\ny_um = [-0.475, 0.525]\n"));
  // Mode plane node 70 at y = 40 (the whole axis); flux half-plane 50 normal to y at x = 40;
  // the resonance's cell (50, 42); the box's faces at x 40 and 60, y 30 and 50.
  EXPECT_EQ(decay_cells(plan),
            (std::vector<std::uint64_t>{70 + 100 * 40, 40 + 100 * 50, 50 + 100 * 42, 40 + 100 * 40,
                                        60 + 100 * 40, 50 + 100 * 30, 50 + 100 * 50}));
  const Plan bare = plan_of(guide_job(kModeSource + "[[task.monitor]]\ntype = \"field\"\n"));
  EXPECT_EQ(decay_cells(bare), (std::vector<std::uint64_t>{50 + 100 * 40}));
  EXPECT_EQ(decay_components(false, true), (std::vector<Component>{{Field::H, Axis::Z}}));
  EXPECT_EQ(decay_components(false, false), (std::vector<Component>{{Field::E, Axis::Z}}));
}

// Errors of the engine carry the item's label.
TEST(FdtdRunTest, ItemErrorsCarryTheirLabel) {
  const error::Error engine{error::InvalidValue{"fdtd", "the mode isn't on this grid"}};
  EXPECT_EQ(label_item_error("source 2 (mode)", engine).display(),
            "can't read task: source 2 (mode): the mode isn't on this grid");
  const error::Error io{error::Io{"p", "gone"}};
  EXPECT_EQ(label_item_error("source 1 (dipole)", io).display(), io.display());
  const std::vector<double> wavelengths = {1.5, -1};
  const auto frequencies = frequencies_from_wavelengths(wavelengths);
  ASSERT_FALSE(frequencies.ok());
  EXPECT_EQ(frequencies.error().display(),
            "invalid frequency: must be positive and finite, got -1 c/um");
}

}  // namespace
}  // namespace job::fdtd
