// Runs of fdtd jobs end to end: events in their order, a straight guide's transmission, the stop
// rules, a stop by the run control, and the same results on one thread as on several.
#include "job/fdtd/run.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/parallel.h"
#include "core/run_control.h"
#include "job/by_kind.h"
#include "job/fdtd/checks.h"
#include "job/fdtd/internal/run_stages.h"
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

// The fdtd runner of `staged_kinds()`: run_with_stages, noting the stages entered and requesting a
// stop on entering `stop_at`.
struct Staging {
  std::optional<RunStage> stop_at;
  std::vector<RunStage> entered;
};
Staging& staging() {
  static Staging s;
  return s;
}
core::Result<void> staged_fdtd(const Job& job, run::Run& run, const run::RunControl& control) {
  return run_with_stages(job, run, control, [&control](RunStage stage) {
    staging().entered.push_back(stage);
    if (staging().stop_at == stage) control.request_stop();
  });
}
constexpr std::array<TaskKind, 1> kStagedKinds = {
    {{.name = "fdtd", .check = check, .run = staged_fdtd}}};

struct Staged {
  Ran ran;
  std::vector<RunStage> entered;
};
Staged run_staged(const std::string& text, const run::RunControl& control,
                  std::optional<RunStage> stop_at) {
  staging() = {.stop_at = stop_at, .entered = {}};
  TempDir dir;
  auto job = parse_job(text, JobFormat::kToml);
  EXPECT_TRUE(job.ok()) << job.error().display();
  auto run = run::Run::create(dir.path(), {job->name, format_word(job->format), job->text});
  EXPECT_TRUE(run.ok());
  core::Result<void> result = run_job(*job, *run, control, kStagedKinds);
  auto events = run::read_events(run->folder());
  EXPECT_TRUE(events.ok());
  return {{std::move(result), std::move(events).value()}, std::move(staging().entered)};
}

// A stop caught in the set-up, in the permittivity sampling (requested before the run, or a
// deadline already passed) or in the mode planes' solves, leaves the run without a step, and the
// run still writes its end after the solver event: the spectrum of every source and monitor, the
// field snapshots and the resonances, as the same run stopped at its first pass writes them. Never
// stepped, the spectra are 0 / 0 at every wavelength, the snapshots 0, and no resonance is found.
TEST(FdtdRunTest, AStopInTheSetUpStillWritesTheEndOfARunWithoutSteps) {
  const std::string field_and_resonance =
      "[[task.monitor]]\ntype = \"field\"\n"
      "[[task.monitor]]\ntype = \"resonance\"\nposition_um = [2.5, 0]\n";
  const std::string dipole =
      "[[task.source]]\ntype = \"dipole\"\nposition_um = [1.5, 0]\ncomponent = \"Hz\"\n"
      "[[task.monitor]]\ntype = \"flux\"\nnormal = \"x\"\nat_um = 3\n" +
      field_and_resonance;
  const std::string mode = kModeSource +
                           "[[task.monitor]]\ntype = \"mode\"\nnormal = \"x\"\nat_um = 3.5\n"
                           "[[task.monitor]]\ntype = \"flux_box\"\nx_um = [2, 3]\n"
                           "y_um = [-0.5, 0.5]\n" +
                           field_and_resonance;
  // A beam across the guide, in the silica beside it, seen by a flux plane on the other side.
  const std::string beam =
      "[[task.source]]\ntype = \"beam\"\nnormal = \"y\"\nat_um = -0.65\ncenter_um = [2.5]\n"
      "waist_um = 0.4\n"
      "[[task.monitor]]\ntype = \"flux\"\nnormal = \"y\"\nat_um = 0.8\n" +
      field_and_resonance;
  using Stages = std::vector<RunStage>;
  const Stages sampling = {RunStage::kSampling};
  const Stages planes = {RunStage::kSampling, RunStage::kModePlanes};
  const Stages all = {RunStage::kSampling, RunStage::kModePlanes, RunStage::kTimeLoop};
  const std::vector<std::string> before_end = {"started", "scene", "permittivity", "solver"};
  struct Case {
    std::string items;
    std::size_t spectra;  // a mode source's reflection, then one per mode, flux or box monitor
    std::string resonance;
    bool has_planes;
  };
  for (const Case& job :
       {Case{dipole, 1, "resonance 3", false}, Case{beam, 1, "resonance 3", false},
        Case{mode, 3, "resonance 4", true}}) {
    const std::string text = guide_job(job.items, "[task.stop]\nuntil = \"time\"\ntime_um = 1\n");
    std::vector<std::string> expected = before_end;
    expected.insert(expected.end(), job.spectra, "fdtd_spectrum");
    expected.insert(expected.end(), {"field", "fdtd_resonances", "finished"});
    const Ran whole = run_text(text);
    ASSERT_TRUE(whole.result.ok()) << whole.result.error().display();
    const auto solver = of_type(whole.events, "solver");
    ASSERT_EQ(solver.size(), 1u);

    // The same run stopped at its first pass, before any step: the end that the time loop writes.
    const Staged first_pass = run_staged(text, run::RunControl::make(), RunStage::kTimeLoop);
    ASSERT_TRUE(first_pass.ran.result.ok()) << first_pass.ran.result.error().display();
    EXPECT_EQ(first_pass.entered, all);
    ASSERT_EQ(types_of(first_pass.ran.events), expected) << job.items;
    std::vector<std::string> end;
    for (std::size_t e = 3; e + 1 < first_pass.ran.events.size(); ++e) {
      end.push_back(json::to_text(first_pass.ran.events[e]));
    }
    EXPECT_EQ(end.front(), json::to_text(*solver[0]));

    const auto requested = run::RunControl::make();
    requested.request_stop();
    struct Stop {
      run::RunControl control;
      std::optional<RunStage> stop_at;
      std::string reason;
      Stages entered;
    };
    std::vector<Stop> stops = {
        {requested, std::nullopt, "requested", sampling},
        {run::RunControl::make(run::Timeout{}), std::nullopt, "timeout", sampling}};
    if (job.has_planes) {
      stops.push_back({run::RunControl::make(), RunStage::kModePlanes, "requested", planes});
    }
    for (const Stop& stop : stops) {
      const Staged staged = run_staged(text, stop.control, stop.stop_at);
      const Ran& ran = staged.ran;
      ASSERT_TRUE(ran.result.ok()) << ran.result.error().display();
      EXPECT_EQ(staged.entered, stop.entered) << stop.reason;
      ASSERT_EQ(types_of(ran.events), expected) << stop.reason << "\n" << job.items;
      for (std::size_t e = 3; e + 1 < ran.events.size(); ++e) {
        EXPECT_EQ(json::to_text(ran.events[e]), end[e - 3]) << stop.reason;
      }
      EXPECT_EQ(text_of(ran.events.back(), "stopped"), stop.reason);
      for (const json::Value* spectrum : of_type(ran.events, "fdtd_spectrum")) {
        EXPECT_EQ(member(*spectrum, "last"), json::Value(true));
        EXPECT_EQ(number_of(*spectrum, "time_um"), 0);
        for (const json::Value& series : test_support::array_of(member(*spectrum, "series"))) {
          const std::vector<double> values = numbers_of(member(series, "values"));
          ASSERT_EQ(values.size(), 3u);
          for (const double v : values) EXPECT_TRUE(std::isnan(v)) << v;  // 0 / 0, written null
        }
      }
      const auto field = of_type(ran.events, "field");
      ASSERT_EQ(field.size(), 1u);
      const std::vector<double> intensity =
          numbers_of(member(member(*field[0], "intensity"), "values"));
      EXPECT_FALSE(intensity.empty());
      for (const double v : intensity) EXPECT_EQ(v, 0);
      const auto resonances = of_type(ran.events, "fdtd_resonances");
      ASSERT_EQ(resonances.size(), 1u);
      EXPECT_EQ(text_of(*resonances[0], "monitor"), job.resonance);
      EXPECT_TRUE(test_support::array_of(member(*resonances[0], "resonances")).empty());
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
