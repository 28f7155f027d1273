// The modes task: its checks in their order, the cross-section grid and rasters, and runs that
// solve slabs and strips, sweep, stop and turn the frame for travel along x.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/numbers.h"
#include "core/parallel.h"
#include "job/checks.h"
#include "job/job_file.h"
#include "job/kinds/kinds.h"
#include "job/modes/internal/grid.h"
#include "job/modes/internal/outputs.h"
#include "job/modes/internal/run.h"
#include "job/structure/structure.h"
#include "json/reader.h"
#include "json/value.h"
#include "mode/fields.h"
#include "mode/vector_search.h"
#include "run/run.h"
#include "stack/stack.h"
#include "support/json.h"
#include "temp_dir.h"

namespace job {
namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

// A 0.5 µm silicon strip on soi_220 travelling along y, with `extra` task lines and `tail` after
// the task table (sweep, further shapes).
std::string strip_job(const std::string& extra = "", const std::string& tail = "",
                      const std::string& window = "x_um = [-1.5, 1.5]\n") {
  return "name = \"strip\"\n[task]\nkind = \"modes\"\nstack = \"soi_220\"\nlayer = \"Si\"\n"
         "wavelength_um = 1.55\nstep_nm = 20\n" +
         window + extra +
         "[[task.rect]]\nlayer = \"Si\"\ncenter_um = [0, 0]\nsize_um = [0.5, 4]\n" + tail;
}

Job load(const std::string& text) {
  auto job = parse_job(text, JobFormat::kToml);
  EXPECT_TRUE(job.ok()) << job.error().display() << "\n" << text;
  return job.ok() ? std::move(job).value() : Job{};
}

std::string outcome(const core::Result<void>& result) {
  return result.ok() ? "ok" : result.error().display();
}

// `text` with the first rectangle's size replaced by `size`.
std::string replaced_size(std::string text, const std::string& size) {
  const std::string from = "size_um = [0.5, 4]";
  text.replace(text.find(from), from.size(), "size_um = " + size);
  return text;
}

double silicon_index() {
  const stack::Stack soi = stack::soi_220();
  return std::sqrt(soi.layers[1].material.permittivity_checked(1.55).value().real());
}

TEST(CheckModesJob, MessagesInTheirOrder) {
  const std::string kCant = "can't read task: ";
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string sweep_w =
      "[task.sweep]\nparameter = \"width\"\nfrom = 0.4\nto = 0.6\n"
      "points = 3\n";
  const std::vector<Case> cases = {
      {strip_job(), "ok"},
      {strip_job("modes = 50\n"), "ok"},
      {strip_job("modes = 51\npropagation = \"X\"\n"),
       kCant + "modes must be at most 50, got 51: the solve's time and memory grow with the "
               "modes asked for, and a guide has a few"},
      {strip_job("propagation = \"X\"\n"), kCant + "unknown propagation \"X\": x or y"},
      {strip_job("", "", ""),
       kCant + "a modes job along y needs x_um, its window across the guide"},
      {strip_job("y_um = [0, 1]\n"),
       kCant + "y_um is for a modes job along x; this one's modes travel along y (propagation = "
               "\"y\")"},
      {strip_job("propagation = \"x\"\ny_um = [-1, 1]\ncut_y_um = 0\n", "", ""),
       kCant + "cut_y_um is for a modes job along y; this one's modes travel along x "
               "(propagation = \"x\")"},
      {strip_job("propagation = \"x\"\ncut_y_um = 0\n"),
       kCant + "x_um is for a modes job along y; this one's modes travel along x (propagation = "
               "\"x\")"},
      {strip_job("propagation = \"x\"\n", "", ""),
       kCant + "a modes job along x needs y_um, its window across the guide"},
      {strip_job("", "", "x_um = [1, -1]\n"),
       kCant + "x_um must go from a smaller to a larger number, got [1, -1]"},
      {strip_job("cut_y_um = nan\n"), kCant + "cut_y_um must be a number, got NaN"},
      {strip_job("modes = 0\n"), kCant + "modes must be at least 1, got 0"},
      {strip_job("modes = 0\nmodes_above = 2\n"), kCant + "modes must be at least 1, got 0"},
      {strip_job("modes = 2\nmodes_above = 2.5\n"),
       kCant + "modes = 2 and modes_above = 2.5 are two ways to choose the modes: give a count "
               "or a threshold, not both"},
      {strip_job("modes_above = 0\n"),
       kCant + "modes_above must be a positive effective index, got 0"},
      {strip_job("modes_above = inf\n"),
       kCant + "modes_above must be a positive effective index, got inf"},
      {strip_job("", sweep_w + "rect = 2\n"),
       kCant + "the width sweep's rect 2 isn't there: rect counts from 0, so it is rectangle 3 "
               "of the job's 1"},
      {strip_job("", "[task.sweep]\nparameter = \"width\"\nfrom = 0.5\nto = 0\npoints = 3\n"),
       kCant + "a width sweep's widths must be positive, got 0.5 to 0"},
      {strip_job("",
                 "[task.sweep]\nparameter = \"wavelength\"\nfrom = 0\nto = 1.6\npoints = 3\n"
                 "rect = 1\n"),
       "invalid wavelength: must be positive and finite, got 0 um"},
      {strip_job("", "[task.sweep]\nparameter = \"Wavelength\"\nfrom = 1\nto = 2\npoints = 3\n"),
       kCant + "unknown sweep parameter \"Wavelength\": wavelength, width or a parameter of "
               "[task.parameters]"},
      // A shape on another layer than the task's holds the cut line: that passes.
      {strip_job("", "", "x_um = [-1.5, 1.5]\n")
           .replace(strip_job().find("layer = \"Si\"\ncenter"), 12, "layer = \"BOX\""),
       "ok"},
      {strip_job("z_um = [2.5, 3]\n"),
       kCant + "z_um, 2.5 to 3, doesn't reach the layer Si (2 to 2.22 um): the cross-section "
               "would hold no guide"},
      {strip_job("layer = \"core\"\n").replace(strip_job().find("layer = \"Si\"\nwave"), 13, ""),
       kCant + "the stack has no layer core: its layers are BOX, Si"},
      // A sliver narrower than the quarter-step spacing of the samples slips between them.
      {strip_job("", "", "x_um = [-1.5, 1.5]\n")
           .replace(strip_job().find("center_um = [0, 0]\nsize_um = [0.5, 4]"), 37,
                    "center_um = [0.0021, 0]\nsize_um = [0.002, 4]"),
       kCant + "the cross-section at y = 0 um meets no shape between x = -1.5 and 1.5 um: there "
               "is no guide there to solve"},
      {strip_job("modes_above = 3.6\n"),
       kCant +
           "modes_above = 3.6 is not below the highest index the cross-section holds at "
           "1.55 um, " +
           numbers::fixed(silicon_index(), 4) +
           ": no mode lies above it (the cladding's index gives every guided mode)"},
      {strip_job("modes_above = 3.6\n",
                 "[task.sweep]\nparameter = \"wavelength\"\nfrom = 1.5\n"
                 "to = 1.6\npoints = 3\n"),
       kCant +
           "modes_above = 3.6 is not below the highest index the cross-section holds at "
           "1.55 um, " +
           numbers::fixed(silicon_index(), 4) +
           ": no mode lies above it (the cladding's index gives every guided mode)"},
      {strip_job("modes_above = 1.5\n"), "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(check_job(load(c.text))), c.expected) << c.text;
  }
}

TEST(CheckModesJob, MemoryIsEstimatedBeforeAnythingIsBuilt) {
  const auto task_at = [](const std::string& step_nm, const std::string& extra = "") {
    std::string text = strip_job(extra);
    text.replace(text.find("step_nm = 20"), 12, "step_nm = " + step_nm);
    auto task = load_modes_task(load(text));
    EXPECT_TRUE(task.ok());
    return task.ok() ? std::move(task).value() : ModesTask{};
  };
  // 3 µm across and 2.22 µm up (the layer ± 1 µm) at 0.5 nm: 6000 x 4440 cells, some 53 million
  // unknowns, which the cell counts alone let through.
  const Pair z_um = {-1, 1.22};
  const double need =
      mode::vector::search_near_bytes(2.0 * 6001 * 4441, 2) + 5 * 6000.0 * 4440 * kMapBytesPerCell;
  EXPECT_EQ(outcome(check_modes_memory(task_at("0.5"), z_um, need)), "ok");
  EXPECT_EQ(outcome(check_modes_memory(task_at("0.5"), z_um, 1e9)),
            "invalid modes memory: the cross-section of 6000 x 4440 cells would take about " +
                memory::gigabytes(need) +
                " GB to solve, more than the 1.0 GB of memory this process can get: take a larger "
                "step_nm or a smaller window");
  // A threshold's contour search factorises several shifted matrices at once: it needs more.
  EXPECT_FALSE(check_modes_memory(task_at("0.5", "modes_above = 2\n"), z_um, need).ok());
  // The strip at 20 nm fits in a gigabyte either way.
  EXPECT_EQ(outcome(check_modes_memory(task_at("20"), z_um, 1e9)), "ok");
  EXPECT_EQ(outcome(check_modes_memory(task_at("20", "modes_above = 2\n"), z_um, 1e9)), "ok");
}

// A parameter sweep: passes, refuses a rect, and has its ends' shapes checked.
TEST(CheckModesJob, ParameterSweepEnds) {
  const auto job = [](const std::string& from, const std::string& to, const std::string& rect) {
    return "name = \"p\"\n[task]\nkind = \"modes\"\nstack = \"soi_220\"\nlayer = \"Si\"\n"
           "wavelength_um = 1.55\nstep_nm = 20\nx_um = [-1.5, 1.5]\n"
           "[task.parameters]\nw = \"500 nm\"\n"
           "[[task.rect]]\nlayer = \"Si\"\ncenter_um = [0, 0]\nsize = [\"w\", \"4 um\"]\n"
           "[task.sweep]\nparameter = \"w\"\npoints = 3\nfrom = " +
           from + "\nto = " + to + "\n" + rect;
  };
  EXPECT_EQ(outcome(check_job(load(job("0.4", "0.6", "")))), "ok");
  EXPECT_EQ(outcome(check_job(load(job("0.4", "0.6", "rect = 0\n")))),
            "can't read task: the sweep of the parameter \"w\" takes no rect: rect is for a "
            "width sweep");
  const std::string end = outcome(check_job(load(job("0.4", "-0.1", ""))));
  EXPECT_TRUE(end.starts_with("can't read task: at the sweep's w = -0.1: invalid rectangle: "))
      << end;
  const std::string first = outcome(check_job(load(job("-0.2", "-0.1", ""))));
  EXPECT_TRUE(first.starts_with("can't read task: at the sweep's w = -0.2: ")) << first;
}

// The events of a run of `text` under `control`, as values, with the run's result.
struct Ran {
  core::Result<void> result;
  std::vector<json::Value> events;
};

Ran run_text(const TempDir& dir, const std::string& text, const run::RunControl& control) {
  const Job job = load(text);
  auto run = run::Run::create(dir.path(), {job.name, format_word(job.format), job.text});
  EXPECT_TRUE(run.ok());
  core::Result<void> result = run_job(job, *run, control);
  auto events = run::read_events(run->folder());
  EXPECT_TRUE(events.ok());
  return {std::move(result), events.ok() ? std::move(events).value() : std::vector<json::Value>{}};
}

using test_support::array_of;
using test_support::member;
std::string type_of(const json::Value& e) { return test_support::text_of(member(e, "type")); }
std::string text_of(const json::Value& e, const char* key) {
  return test_support::text_of(member(e, key));
}
double number_of(const json::Value& e, const char* key) {
  return test_support::number_of(member(e, key));
}
double real_index(const json::Value& e) {
  return test_support::number_of(array_of(member(e, "effective_index")).at(0));
}

std::vector<json::Value> of_type(const std::vector<json::Value>& events, const std::string& type) {
  std::vector<json::Value> out;
  for (const json::Value& e : events) {
    if (type_of(e) == type) out.push_back(e);
  }
  return out;
}

std::vector<std::string> types(const std::vector<json::Value>& events) {
  std::vector<std::string> out;
  for (const json::Value& e : events) out.push_back(type_of(e));
  return out;
}

// The fundamental mode of a symmetric slab (core n1, thickness d, cladding n2) by bisection on
// its dispersion relation: TE tan(κd/2) = γ/κ, TM tan(κd/2) = (n1/n2)² γ/κ.
double symmetric_slab_index(double n1, double n2, double d_um, double wavelength_um, bool tm) {
  const double k0 = 2 * std::numbers::pi / wavelength_um;
  const auto f = [&](double n) {
    const double kappa = k0 * std::sqrt(n1 * n1 - n * n);
    const double gamma = k0 * std::sqrt(n * n - n2 * n2);
    const double ratio = tm ? (n1 * n1) / (n2 * n2) : 1.0;
    return std::tan(kappa * d_um / 2) - ratio * gamma / kappa;
  };
  // The fundamental mode has κd/2 < π/2: start where that holds.
  double lo =
      std::sqrt(std::max(n2 * n2, n1 * n1 - std::pow(std::numbers::pi / (k0 * d_um), 2))) + 1e-12;
  double hi = n1 - 1e-12;
  for (int k = 0; k < 200; ++k) {
    const double mid = (lo + hi) / 2;
    (f(mid) > 0 ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

TEST(RunModesJob, WideRectangleMeetsTheSlabLimit) {
  const stack::Stack soi = stack::soi_220();
  const double n_si = silicon_index();
  const double n_ox = std::sqrt(soi.layers[0].material.permittivity_checked(1.55).value().real());
  ASSERT_EQ(soi.cladding.name, soi.layers[0].material.name);  // a symmetric slab
  const double te = symmetric_slab_index(n_si, n_ox, 0.22, 1.55, false);
  const double tm = symmetric_slab_index(n_si, n_ox, 0.22, 1.55, true);
  EXPECT_NEAR(te, 2.8475, 2e-3);
  EXPECT_NEAR(tm, 2.0531, 2e-3);

  TempDir dir;
  const std::string text =
      replaced_size(strip_job("modes = 1\n", "", "x_um = [-6, 6]\n"), "[10, 4]");
  const Ran ran = run_text(dir, text, run::RunControl::make());
  ASSERT_TRUE(ran.result.ok()) << ran.result.error().display();
  const auto modes = of_type(ran.events, "mode");
  ASSERT_EQ(modes.size(), 1U);
  EXPECT_NEAR(real_index(modes[0]), te, 0.01);
  EXPECT_GT(number_of(modes[0], "te_fraction"), 0.95);

  // The TM-like slab mode, sought near its index on the same cross-section.
  auto task = load_modes_task(load(text));
  ASSERT_TRUE(task.ok());
  auto structure = check_shapes(stack::soi_220(), task->rect, task->circle, task->ring);
  ASSERT_TRUE(structure.ok());
  const FramedShapes shapes{.rect = task->rect, .circle = {}, .ring = {}, .cut_um = 0};
  auto cs = build_cross_section(*structure, shapes, -6, 6, 1, 3.22, 0.02, 1.55);
  ASSERT_TRUE(cs.ok()) << cs.error().display();
  auto found = mode::vector::search_near(*cs, 1.55, 1, tm, run::RunControl::make());
  ASSERT_TRUE(found.ok() && found.value() && found.value()->size() == 1);
  EXPECT_NEAR(mode::vector::effective_index(found.value()->front()).real(), tm, 0.01);
  EXPECT_LT(mode::vector::te_fraction(found.value()->front()), 0.1);
}

TEST(RunModesJob, StripWritesItsEventsAndFewerModesThanAsked) {
  TempDir dir;
  const Ran ran = run_text(dir, strip_job("modes = 6\n"), run::RunControl::make());
  ASSERT_TRUE(ran.result.ok()) << ran.result.error().display();
  const auto modes = of_type(ran.events, "mode");
  ASSERT_GE(modes.size(), 1U);
  ASSERT_LT(modes.size(), 6U);  // a 0.5 µm strip guides a TE and a TM mode, not six
  std::vector<std::string> expected = {"started", "scene", "permittivity", "solver"};
  for (std::size_t m = 0; m < modes.size(); ++m) {
    expected.push_back("mode");
    expected.push_back("mode_field");
  }
  for (std::size_t m = 0; m < modes.size(); ++m) expected.push_back("solve_error");
  expected.push_back("finished");
  EXPECT_EQ(types(ran.events), expected);
  const std::string count = std::to_string(modes.size());
  EXPECT_EQ(text_of(modes.back(), "label"), "mode " + count + " of " + count);
  EXPECT_GT(real_index(modes[0]), 2.38);
  EXPECT_LT(real_index(modes[0]), 2.48);
  EXPECT_GT(number_of(modes[0], "te_fraction"), 0.9);
  for (std::size_t m = 1; m < modes.size(); ++m) {
    EXPECT_LE(real_index(modes[m]), real_index(modes[m - 1]));
  }
  const auto fields = of_type(ran.events, "mode_field");
  EXPECT_EQ(text_of(fields[0], "component"), "Ex");
  for (const json::Value& e : of_type(ran.events, "solve_error")) {
    EXPECT_LT(number_of(e, "error"), 1e-6);
  }
  EXPECT_TRUE(member(ran.events.back(), "stopped").is_null());
}

TEST(RunModesJob, StopRequestedEndsWithFinished) {
  TempDir dir;
  const run::RunControl control = run::RunControl::make();
  control.request_stop();
  const Ran ran = run_text(dir, strip_job(), control);
  ASSERT_TRUE(ran.result.ok()) << ran.result.error().display();
  // The map of the cross-section, once begun, is written with the solver event; the search takes
  // the stop before it factorises anything.
  EXPECT_EQ(types(ran.events),
            (std::vector<std::string>{"started", "scene", "permittivity", "solver", "finished"}));
  EXPECT_EQ(text_of(ran.events.back(), "stopped"), "requested");
}

// The strip's cross-section as the run builds it (travel along y, so no turn), and its frame.
struct StripSection {
  mode::vector::CrossSection cross_section;
  ModesFrame frame;
};

StripSection strip_section(const std::string& text) {
  auto task = load_modes_task(load(text));
  EXPECT_TRUE(task.ok());
  auto structure = check_shapes(stack::soi_220(), task->rect, task->circle, task->ring);
  EXPECT_TRUE(structure.ok());
  auto z_um = default_z_range(task->z_um, task->layer, structure->stack(), task->step_nm);
  EXPECT_TRUE(z_um.ok());
  const Pair window = *task->x_um;
  const FramedShapes shapes{.rect = task->rect, .circle = {}, .ring = {}, .cut_um = 0};
  const double step_um = task->step_nm / 1000;
  auto cs = build_cross_section(*structure, shapes, window[0], window[1], (*z_um)[0], (*z_um)[1],
                                step_um, 1.55);
  EXPECT_TRUE(cs.ok()) << cs.error().display();
  return {std::move(cs).value(), ModesFrame{.window = window,
                                            .z_um = *z_um,
                                            .step_um = step_um,
                                            .across = "x",
                                            .wavelength_um = 1.55,
                                            .cut_um = 0}};
}

// A threshold run reports every mode above it: the same modes, in the same order, as the
// shift-invert search asked for more modes than the guide holds, cut at the threshold. A 1.2 µm
// strip guides more modes above 1.6 than the default count of two.
TEST(RunModesJob, ThresholdGivesEveryModeAboveIt) {
  const std::string text = replaced_size(strip_job("modes_above = 1.6\nstep_nm = 40\n")
                                             .replace(strip_job().find("step_nm = 20\n"), 13, ""),
                                         "[1.2, 4]");
  TempDir dir;
  const Ran ran = run_text(dir, text, run::RunControl::make());
  ASSERT_TRUE(ran.result.ok()) << ran.result.error().display();
  const std::string solver = json::to_text(of_type(ran.events, "solver").at(0));
  EXPECT_NE(solver.find("\"every one with n_eff above 1.6\""), std::string::npos) << solver;
  EXPECT_NE(solver.find("contour integrals (FEAST) over n_eff from the threshold"),
            std::string::npos);
  const auto modes = of_type(ran.events, "mode");

  const StripSection strip = strip_section(text);
  auto near = mode::vector::search_near(strip.cross_section, 1.55, 6, std::nullopt,
                                        run::RunControl::make());
  ASSERT_TRUE(near.ok() && near.value());
  std::vector<mode::vector::VectorMode> expected = std::move(*near.value());
  mode::vector::sort_by_effective_index(expected);
  // Six modes asked for, so the search reaches below the threshold: what lies above is all.
  ASSERT_LT(mode::vector::effective_index(expected.back()).real(), 1.6);
  mode::vector::keep_guided(expected, 1.6);
  ASSERT_EQ(modes.size(), expected.size());
  ASSERT_GT(modes.size(), kDefaultModes);
  for (std::size_t m = 0; m < modes.size(); ++m) {
    // Both solves converge to 1e-9 relative residual or better, far below this tolerance.
    EXPECT_NEAR(real_index(modes[m]), mode::vector::effective_index(expected[m]).real(), 1e-7);
    EXPECT_EQ(text_of(modes[m], "label"),
              "mode " + std::to_string(m + 1) + " of " + std::to_string(modes.size()));
  }
  for (const json::Value& e : of_type(ran.events, "solve_error")) {
    EXPECT_LT(number_of(e, "error"), 1e-8);
  }
  EXPECT_EQ(type_of(ran.events.back()), "finished");
}

// A stop between two modes of the main solve keeps the first mode's events and writes nothing
// after them, no residual either; the control then reports the request.
TEST(RunModesJob, StopBetweenTwoModesKeepsTheFirst) {
  const StripSection strip = strip_section(strip_job("modes = 2\n"));
  auto found = mode::vector::search_near(strip.cross_section, 1.55, 2, std::nullopt,
                                         run::RunControl::make());
  ASSERT_TRUE(found.ok() && found.value() && found.value()->size() == 2);
  TempDir dir;
  auto run = run::Run::create(dir.path(), {"stop", "toml", "name = \"stop\"\n"});
  ASSERT_TRUE(run.ok());
  const run::RunControl control = run::RunControl::make();
  int asked = 0;
  const auto stopped = [&] {
    if (++asked == 2) control.request_stop();
    return control.check().has_value();
  };
  auto complete = emit_modes(*run, stopped, *found.value(), strip.cross_section, strip.frame);
  ASSERT_TRUE(complete.ok()) << complete.error().display();
  EXPECT_FALSE(*complete);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(control.stop_reason(), "requested");
  auto events = run::read_events(run->folder());
  ASSERT_TRUE(events.ok());
  EXPECT_EQ(types(*events), (std::vector<std::string>{"mode", "mode_field"}));
  EXPECT_EQ(text_of((*events)[0], "label"), "mode 1 of 2");
  EXPECT_EQ(text_of((*events)[1], "label"), "mode 1 of 2");

  // Without a stop the same call writes both modes and their residuals.
  TempDir all_dir;
  auto all = run::Run::create(all_dir.path(), {"all", "toml", "name = \"all\"\n"});
  ASSERT_TRUE(all.ok());
  auto done =
      emit_modes(*all, [] { return false; }, *found.value(), strip.cross_section, strip.frame);
  ASSERT_TRUE(done.ok() && *done);
  auto all_events = run::read_events(all->folder());
  ASSERT_TRUE(all_events.ok());
  EXPECT_EQ(types(*all_events),
            (std::vector<std::string>{"mode", "mode_field", "mode", "mode_field", "solve_error",
                                      "solve_error"}));
}

TEST(RunModesJob, TravelAlongXTurnsTheFrame) {
  TempDir dir;
  const Ran along_y = run_text(dir, strip_job("modes = 1\n"), run::RunControl::make());
  const std::string text = replaced_size(
      strip_job("modes = 1\npropagation = \"x\"\ncut_x_um = 0.5\n", "", "y_um = [-1.5, 1.5]\n"),
      "[4, 0.5]");
  const Ran along_x = run_text(dir, text, run::RunControl::make());
  ASSERT_TRUE(along_x.result.ok()) << along_x.result.error().display();
  ASSERT_TRUE(along_y.result.ok());
  EXPECT_EQ(types(along_x.events)[2], "cut");
  const auto modes_x = of_type(along_x.events, "mode");
  const auto modes_y = of_type(along_y.events, "mode");
  ASSERT_EQ(modes_x.size(), 1U);
  ASSERT_EQ(modes_y.size(), 1U);
  EXPECT_NEAR(real_index(modes_x[0]), real_index(modes_y[0]), 1e-9);
  EXPECT_EQ(number_of(modes_x[0], "cut_y_um"), 0.5);
  const auto permittivity = of_type(along_x.events, "permittivity");
  EXPECT_EQ(text_of(permittivity[0], "view"), "cross-section at x = 0.5 um");
  EXPECT_EQ(json::to_text(member(permittivity[0], "axes")), "[\"y\",\"z\"]");
  EXPECT_EQ(text_of(of_type(along_x.events, "mode_field")[0], "component"), "Ey");
  // The scene runs along x over the window's width up to the cut, and across y over the window.
  const std::string scene = json::to_text(of_type(along_x.events, "scene")[0]);
  EXPECT_NE(scene.find("\"x_um\":[-2.5,0.5]"), std::string::npos) << scene;
  EXPECT_NE(scene.find("\"y_um\":[-1.5,1.5]"), std::string::npos) << scene;
}

// A width sweep's events, with the run's finish dropped (it holds the time).
std::vector<std::string> sweep_texts(std::size_t threads) {
  TempDir dir;
  const std::string text = strip_job("modes = 1\nstep_nm = 40\n",
                                     "[task.sweep]\nparameter = \"width\"\nfrom = 0.4\n"
                                     "to = 0.6\npoints = 3\n")
                               .replace(strip_job().find("step_nm = 20\n"), 13, "");
  std::vector<std::string> out;
  parallel::with_threads(threads, [&] {
    const Ran ran = run_text(dir, text, run::RunControl::make());
    EXPECT_TRUE(ran.result.ok()) << ran.result.error().display();
    for (const json::Value& e : ran.events) {
      if (type_of(e) != "finished") out.push_back(json::to_text(e));
    }
  });
  return out;
}

TEST(RunModesJob, WidthSweepWritesPointsInOrderWhateverTheBatch) {
  const std::vector<std::string> one = sweep_texts(1);
  const std::vector<std::string> three = sweep_texts(3);
  EXPECT_EQ(one, three);
  std::vector<double> values;
  std::vector<double> indices;
  for (const std::string& line : one) {
    auto value = json::parse(line);
    ASSERT_TRUE(value.ok());
    if (type_of(*value) == "sweep_point") {
      values.push_back(number_of(*value, "value"));
      indices.push_back(test_support::number_of(
          array_of(array_of(member(*value, "effective_indices")).at(0)).at(0)));
    }
  }
  ASSERT_EQ(values.size(), 3U);
  EXPECT_EQ(values.front(), 0.4);
  EXPECT_NEAR(values.back(), 0.6, 1e-12);
  // A wider strip holds its mode more tightly.
  EXPECT_LT(indices[0], indices[1]);
  EXPECT_LT(indices[1], indices[2]);
}

TEST(ModesGrid, FixedPointsAndRasterSamples) {
  // A rectangle cut along its edge adds nothing; a crossed one adds both edges; a ring cut
  // through its hole adds four points, one cut past the hole two.
  const FramedShapes shapes{
      .rect = {{.layer = "Si", .center_um = {0, 1}, .size_um = {2, 2}},
               {.layer = "Si", .center_um = {5, 0}, .size_um = {2, 2}}},
      .circle = {},
      .ring = {{.layer = "Si", .center_um = {0, 0}, .radius_um = 2, .width_um = 1}},
      .cut_um = 0};
  EXPECT_EQ(across_fixed_points(shapes), (std::vector<double>{4, 6, -1.5, 1.5, -2.5, 2.5}));
  FramedShapes past_hole = shapes;
  past_hole.cut_um = 2;
  past_hole.rect.clear();
  const double outer = std::sqrt(2.5 * 2.5 - 4);
  EXPECT_EQ(across_fixed_points(past_hole), (std::vector<double>{-outer, outer}));

  // Samples at the centres of round(extent / d) columns; a zero field gives zeros, not NaN.
  mode::vector::CrossSection cs{
      .x_nodes = {0, 0.5, 1}, .y_nodes = {0, 0.5, 1}, .cells = {}, .pml = {}, .walls = {}};
  mode::vector::ModeFields zero{.x_centres = {0.25, 0.75},
                                .y_centres = {0.25, 0.75},
                                .area = std::vector<double>(4, 0.25),
                                .e = std::vector<std::array<mode::vector::Complex, 3>>(4),
                                .h = std::vector<std::array<mode::vector::Complex, 3>>(4)};
  const raster::Raster quarter = intensity_raster(zero, cs, 0, 1, 0, 1, 0.25);
  EXPECT_EQ(quarter.nx, 4U);
  EXPECT_EQ(quarter.values, std::vector<float>(16, 0.0F));
  EXPECT_EQ(intensity_raster(zero, cs, 0, 1, 0, 1, 0.3).nx, 3U);
  // Vertical field dominant: "Ez", turned real with its peak positive, scaled into [-1, 1].
  mode::vector::ModeFields tm = zero;
  tm.e[0][1] = {0, -2};  // the cell at x in [0, 0.5], z in [0, 0.5]
  tm.e[3][1] = {0, 1};
  const auto [component, field] = mode_field_raster(tm, cs, 0, 1, 0, 1, 0.5, "x");
  EXPECT_EQ(component, "Ez");
  EXPECT_EQ(field.values, (std::vector<float>{1.0F, 0.0F, 0.0F, -0.5F}));
  raster::Raster r{
      .values = {-0.0004F, 0.12349F, -1.0F}, .nx = 3, .ny = 1, .x0 = 0, .x1 = 1, .y0 = 0, .y1 = 1};
  round_to_thousandths(r);
  EXPECT_FALSE(std::signbit(r.values[0]));
  EXPECT_EQ(r.values, (std::vector<float>{0.0F, 0.123F, -1.0F}));
}

}  // namespace
}  // namespace job
