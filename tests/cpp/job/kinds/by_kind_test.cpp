// Checking and running jobs by kind, and the structure task: the checks' words in their order,
// the events a run writes, and the silicon the rasters show.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "job/checks.h"
#include "job/job_file.h"
#include "job/kinds/kinds.h"
#include "job/modes/internal/checks.h"
#include "job/structure/structure.h"
#include "json/value.h"
#include "stack/stack.h"
#include "support/json.h"
#include "temp_dir.h"

namespace job {
namespace {

namespace fs = std::filesystem;

using test_support::array_of;
using test_support::member;
using test_support::number_of;
using test_support::TempDir;
using test_support::text_of;

// Whether the TOML lines `extra` set `key`.
bool sets(const std::string& extra, const std::string& key) {
  // The key has to stand at the start of `extra` or right after a newline. So "side_y_um = 3.5\n"
  // doesn't count as setting y_um, although it contains "y_um =". The match needs exactly one
  // blank before "=".
  return extra.starts_with(key + " =") || extra.find("\n" + key + " =") != std::string::npos;
}

// A structure job on soi_220 with one 1 × 0.5 µm rectangle of silicon in a 2 × 2 µm window at
// 50 nm steps, with `extra` lines added to its task table.
std::string structure_job(const std::string& extra = "", const std::string& layer = "Si") {
  // `extra` must come before [[task.rect]], or its keys would belong to the rectangle, and it must
  // end with a newline. The defaults for y_um and wavelength_um are dropped when `extra` sets
  // them, because TOML refuses a repeated key. x_um and step_nm are written regardless, so tests
  // change those with replaced().
  return "name = \"demo\"\n"
         "[task]\n"
         "kind = \"structure\"\n"
         "stack = \"soi_220\"\n"
         "layer = \"" +
         layer +
         "\"\n"
         "x_um = [-1, 1]\n"
         "step_nm = 50\n" +
         extra + (sets(extra, "y_um") ? "" : "y_um = [-1, 1]\n") +
         (sets(extra, "wavelength_um") ? "" : "wavelength_um = 1.55\n") +
         "[[task.rect]]\n"
         "layer = \"Si\"\n"
         "center_um = [0, 0]\n"
         "size_um = [1, 0.5]\n";
}

// `text` with the first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // A pattern that isn't found is reported, since the unchanged text would otherwise quietly test
  // a different job.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

Job load(const std::string& text) {
  auto job = parse_job(text, JobFormat::kToml);
  // The job's text is printed along with the error, as these texts are put together from parts and
  // can't be read off the test.
  EXPECT_TRUE(job.ok()) << job.error().display() << "\n" << text;
  return job.ok() ? std::move(job).value() : Job{};
}

// Turns success and failure into one string, so that a table of cases can hold either in the same
// column.
std::string outcome(const core::Result<void>& result) {
  return result.ok() ? "ok" : result.error().display();
}

std::string outside_text(const material::Dataset& dataset, double wavelength_um) {
  // The limits are taken from the dataset itself, so the expected message follows the material's
  // data and the test fixes just the wording.
  return dataset.name + " is only valid from " + numbers::plain(dataset.shortest_um) + " to " +
         numbers::plain(dataset.longest_um) + " um, not at " + numbers::plain(wavelength_um) +
         " um";
}

TEST(CheckJob, MessagesInTheirOrder) {
  const stack::Stack soi = stack::soi_220();
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string kTask = "name = \"j\"\n[task]\n";
  // x_um = [1, -1] is passed as `extra` and the default line then removed, as two x_um lines
  // wouldn't parse. The cut may lie on the window's edge: with y_um [1, 3], 3 passes and 3.5
  // doesn't. The ring fails because its width 1 equals twice its radius 0.5. At 0.2 nm the default
  // height 1 + 0.22 + 1 = 2.22 um makes 11100 cells, over the limit, while x with 5000 and y with
  // exactly 10000 pass.
  const std::vector<Case> cases = {
      {structure_job(), "ok"},
      {kTask + "stack = \"soi_220\"\n", "can't read task: needs a kind, e.g. kind = \"structure\""},
      {kTask + "kind = 3\n", "can't read task: needs a kind, e.g. kind = \"structure\""},
      {kTask + "kind = \"Structure\"\n", "can't read task: unknown kind \"Structure\""},
      {kTask + "kind = \"fdtd\"\n", "can't read task: missing field `stack`\n"},
      // The direct-solver rule comes before anything else about the kind.
      {"name = \"j\"\n[solver]\ndirect = \"quenlight\"\n[task]\nkind = \"Structure\"\n",
       "can't read task: [solver] direct = \"quenlight\" is for fdfd jobs: a Structure job "
       "has no direct solve to give a backend"},
      {"name = \"j\"\n[solver]\ndirect = \"other\"\n[task]\n",
       "can't read task: needs a kind, e.g. kind = \"structure\""},
      {"name = \"j\"\n[solver]\ndirect = \"other\"\n[task]\nkind = \"modes\"\n",
       "invalid backend: no direct solver is registered as \"other\": there are auto, quenlight, "
       "superlu"},
      // The typed reading comes first.
      {"name = \"j\"\n[task]\nkind = \"structure\"\n", "can't read task: missing field `stack`\n"},
      {replaced(structure_job("x_um = [1, -1]\n"), "x_um = [-1, 1]\n", ""),
       "can't read task: x_um must go from a smaller to a larger number, got [1, -1]"},
      {structure_job("side_y_um = nan\n"), "can't read task: side_y_um must be a number, got NaN"},
      {structure_job("y_um = [1, 3]\n"),
       "can't read task: the side view's cut, side_y_um = 0 by default, is outside y_um [1, 3]: "
       "give a side_y_um inside it"},
      {structure_job("y_um = [1, 3]\nside_y_um = 3.5\n"),
       "can't read task: the side view's cut, side_y_um = 3.5, is outside y_um [1, 3]: give a "
       "side_y_um inside it"},
      {structure_job("y_um = [1, 3]\nside_y_um = 3\n"), "ok"},
      {replaced(structure_job(), "step_nm = 50", "step_nm = 0"),
       "can't read task: step_nm must be positive, got 0"},
      {structure_job("z_um = [0, 0.05]\n"),
       "can't read task: z_um is 0.05 um across, less than 2 cells at a step of 50 nm: take a "
       "smaller step_nm or a larger window"},
      {replaced(structure_job(), "soi_220", "soi"),
       "can't read task: stack \"soi\" needs core_nm and bottom_oxide_um"},
      {structure_job() + "[[task.ring]]\nlayer = \"Si\"\ncenter_um = [0, 0]\nradius_um = 0.5\n"
                         "width_um = 1\n",
       "invalid ring: needs a finite centre and 0 < width < 2 radius, got radius 0.5 um and width "
       "1 um"},
      // Without z_um the height window finds the missing layer; with it, the tail does.
      {structure_job("", "core"),
       "can't read task: the stack has no layer core: its layers are BOX, Si"},
      {structure_job("z_um = [0, 3]\n", "core"),
       "can't read task: the stack has no layer core: its layers are BOX, Si"},
      {replaced(replaced(structure_job(), "step_nm = 50", "step_nm = 0.2"), "x_um = [-1, 1]",
                "x_um = [0, 1]"),
       "can't read task: the height, 1 um below and above the layer as z_um isn't given, at a "
       "step of 0.2 nm is 11100 cells, more than 10000: take a larger step_nm or a smaller "
       "window"},
      {structure_job("wavelength_um = 0\n"),
       "invalid wavelength: must be positive and finite, got 0 um"},
      {structure_job("wavelength_um = 0.1\n"), outside_text(soi.substrate, 0.1)},
  };
  for (const Case& c : cases) {
    // The text has to load before it can be checked, so these faults are ones that parse_job lets
    // through: it keeps the task's values without judging them.
    EXPECT_EQ(outcome(check_job(load(c.text))), c.expected) << c.text;
  }
}

TEST(Sweep, EndErrorAndMissingLayer) {
  // The inner error's full text is kept behind the sweep's parameter and value, so the reader
  // learns both what failed and at which end.
  const error::Error inner{error::InvalidValue{"rectangle", "needs a finite centre"}};
  EXPECT_EQ(sweep_end_error("w", 0.5, inner).display(),
            "can't read task: at the sweep's w = 0.5: invalid rectangle: needs a finite centre");
  // The same words are expected from check_job above when the task names a layer the stack lacks.
  EXPECT_EQ(missing_layer_error(stack::soi_220(), "core").display(),
            "can't read task: the stack has no layer core: its layers are BOX, Si");
}

// The events of a run folder as values.
std::vector<json::Value> events_of(const run::Run& run) {
  // The events are read back from the run's folder, so the tests judge what was really written
  // there. If reading fails, the list is empty and the caller's comparison of types fails too.
  auto events = run::read_events(run.folder());
  EXPECT_TRUE(events.ok());
  return events.ok() ? std::move(events).value() : std::vector<json::Value>{};
}

std::string type_of(const json::Value& event) { return text_of(member(event, "type")); }

std::vector<std::string> types(const std::vector<json::Value>& events) {
  std::vector<std::string> out;
  for (const json::Value& event : events) out.push_back(type_of(event));
  return out;
}

// Keeps the outcome and the events side by side, because a run that fails may still have written
// events.
struct Ran {
  core::Result<void> result;
  std::vector<json::Value> events;
};

Ran run_text(const TempDir& dir, const std::string& text, const run::RunControl& control) {
  const Job job = load(text);
  // The run folder is created before the job is judged, so a job refused later still has one to
  // read, perhaps without events.
  auto run = run::Run::create(dir.path(), {job.name, format_word(job.format), job.text});
  EXPECT_TRUE(run.ok());
  // The job goes straight to run_job without check_job, so the failures seen in these tests are
  // those the run itself finds. The events are read once it has returned.
  core::Result<void> result = run_job(job, *run, control);
  return {std::move(result), events_of(*run)};
}

// The number of cells of a raster event whose value is `value`.
std::size_t cells_equal_to(const json::Value& event, float value) {
  std::size_t count = 0;
  for (const json::Value& cell : array_of(member(member(event, "raster"), "values"))) {
    // The value read from JSON is a double, while the expected permittivity was narrowed to float.
    // Narrowing this side too makes an exact comparison meaningful.
    if (static_cast<float>(number_of(cell)) == value) ++count;
  }
  return count;
}

TEST(RunJob, StructureWritesSceneAndBothViews) {
  TempDir dir;
  const Ran ran = run_text(dir, structure_job(), run::RunControl::make());
  ASSERT_TRUE(ran.result.ok()) << ran.result.error().display();
  // The exact list is asserted first, since the lines below pick events by index.
  ASSERT_EQ(types(ran.events), (std::vector<std::string>{"started", "scene", "permittivity",
                                                         "permittivity", "finished"}));
  const json::Value& started = ran.events[0];
  EXPECT_EQ(text_of(member(started, "job")), "demo");
  EXPECT_EQ(text_of(member(started, "kind")), "structure");

  const stack::Stack soi = stack::soi_220();
  // Layer 1 is Si; layer 0 is BOX. The wavelength must be the 1.55 that structure_job writes by
  // default, or no cell would match.
  const auto silicon = static_cast<float>(soi.layers[1].material.formula.permittivity(1.55).real());
  const json::Value& top = ran.events[2];
  EXPECT_EQ(text_of(member(top, "view")), "top view of layer Si");
  const json::Value& top_raster = member(top, "raster");
  // 2 um at 50 nm is 40 cells each way.
  EXPECT_EQ(member(top_raster, "nx").as_uint64(), 40u);
  EXPECT_EQ(member(top_raster, "ny").as_uint64(), 40u);
  // 1 µm / 50 nm across and 0.5 µm / 50 nm up.
  EXPECT_EQ(cells_equal_to(ran.events[2], silicon), 200u);

  const json::Value& side = ran.events[3];
  // The task gives no side_y_um, so the cut is at the default of 0, through the middle of the
  // rectangle.
  EXPECT_EQ(text_of(member(side, "view")), "side view at y = 0 um");
  const json::Value& side_raster = member(side, "raster");
  // The height window is [1, 3.22] µm: 2.22 µm at 50 nm rounds to 44 rows of 2.22/44 µm, whose
  // centres 1 + (k + 0.5) · 2.22/44 lie in the core [2, 2.22) for k = 20 … 23.
  EXPECT_EQ(member(side_raster, "ny").as_uint64(), 44u);
  // With no z_um the window reaches 1 um below and above the chosen layer, which here spans 2 to
  // 2.22 um.
  EXPECT_EQ(number_of(member(side_raster, "y0")), 1.0);
  EXPECT_EQ(number_of(member(side_raster, "y1")), 3.22);
  // The rectangle is 1 um wide, so it fills 20 columns in the 4 rows found above.
  EXPECT_EQ(cells_equal_to(ran.events[3], silicon), 20u * 4u);

  const json::Value& finished = ran.events[4];
  // `stopped` is null for a run that went to its end; a run cut short gives the reason here, as
  // the stop test below shows.
  EXPECT_TRUE(member(finished, "stopped").is_null());
  EXPECT_GT(number_of(member(finished, "seconds")), 0.0);
}

TEST(RunJob, SideViewRowsBelowTheFirstLayerShowTheSubstrate) {
  TempDir dir;
  // Choosing BOX moves the height window: the layer spans 0 to 2 um, so the window runs from -1 to
  // 3 um and takes in what lies under the stack.
  const Ran ran = run_text(dir, structure_job("", "BOX"), run::RunControl::make());
  ASSERT_TRUE(ran.result.ok()) << ran.result.error().display();
  const stack::Stack soi = stack::soi_220();
  const auto substrate = static_cast<float>(soi.substrate.formula.permittivity(1.55).real());
  ASSERT_GE(ran.events.size(), 4u);
  // The substrate and the rectangle are both silicon with one permittivity, so a single count
  // covers the two: 800 cells below zero and 80 in the core, 880 in all.
  EXPECT_EQ(number_of(member(member(ran.events[3], "raster"), "y0")), -1.0);
  // [-1, 3] at 50 nm is 80 rows of 50 nm: the 20 rows below z = 0 are the silicon substrate, and
  // the rows centred at 2.025 … 2.175 µm cross the silicon rectangle in 20 cells each.
  EXPECT_EQ(cells_equal_to(ran.events[3], substrate), 20u * 40u + 4u * 20u);
  EXPECT_EQ(cells_equal_to(ran.events[2], substrate), 0u);  // the top view of BOX is all oxide
}

TEST(RunJob, FailuresKeepWhatWasWritten) {
  TempDir dir;
  // Neither kind nor solver rule passed: nothing at all.
  Ran ran = run_text(dir, "name = \"j\"\n[task]\nkind = 3\n", run::RunControl::make());
  EXPECT_EQ(outcome(ran.result), "can't read task: needs a kind, e.g. kind = \"structure\"");
  // The event "started" carries the kind, so nothing is written until a kind has been read.
  EXPECT_TRUE(ran.events.empty());

  ran = run_text(dir, "name = \"j\"\n[task]\nkind = \"Structure\"\n", run::RunControl::make());
  EXPECT_EQ(outcome(ran.result), "can't read task: unknown kind \"Structure\"");
  // An unknown kind is still a string, so the run gets as far as "started", which repeats the word
  // as given, and fails after it. No "finished" event follows a failure.
  ASSERT_EQ(types(ran.events), std::vector<std::string>{"started"});
  EXPECT_EQ(text_of(member(ran.events[0], "kind")), "Structure");

  // These kinds are known but their tasks lack the fields they need. That is found after "started"
  // as well, whichever kind it is.
  for (const char* kind : {"modes", "fdfd", "fdtd"}) {
    ran = run_text(dir, "name = \"j\"\n[task]\nkind = \"" + std::string(kind) + "\"\n",
                   run::RunControl::make());
    EXPECT_FALSE(ran.result.ok()) << kind;
    EXPECT_EQ(types(ran.events), std::vector<std::string>{"started"}) << kind;
  }

  // A wavelength outside silicon's range fails while the scene is resolved.
  ran = run_text(dir, structure_job("wavelength_um = 0.1\n"), run::RunControl::make());
  // error() is asked for just when the run failed; a run that succeeded by mistake gives nullptr
  // and so fails the check.
  EXPECT_NE(ran.result.ok() ? nullptr : ran.result.error().get_if<error::OutsideValidity>(),
            nullptr);
  EXPECT_EQ(types(ran.events), std::vector<std::string>{"started"});
}

TEST(RunJob, AStopDuringTheTopViewIsTakenOnceItIsWritten) {
  // The stop is requested before the run: the top view begins after it, is sampled to its end and
  // written, and the stop is taken before the side view.
  TempDir dir;
  const run::RunControl control = run::RunControl::make();
  // With the stop already set, the run shows where it looks for one: between the two views, not
  // before the first.
  control.request_stop();
  const Ran ran = run_text(dir, structure_job(), control);
  ASSERT_TRUE(ran.result.ok()) << ran.result.error().display();
  ASSERT_EQ(types(ran.events),
            (std::vector<std::string>{"started", "scene", "permittivity", "finished"}));
  EXPECT_EQ(text_of(member(ran.events[2], "view")), "top view of layer Si");
  // An undisturbed run of the same job is the reference. Comparing the two top views as text
  // proves that the stop left no part of the raster out.
  const Ran whole = run_text(dir, structure_job(), run::RunControl::make());
  ASSERT_TRUE(whole.result.ok());
  ASSERT_EQ(whole.events.size(), 5u);
  EXPECT_EQ(json::to_text(ran.events[2]), json::to_text(whole.events[2]));
  // A stop isn't a failure: the result is ok and "finished" is still written, with the reason in
  // it.
  EXPECT_EQ(text_of(member(ran.events[3], "stopped")), "requested");

  // One nanosecond has passed long before the top view is done, so the run takes the same path as
  // above and differs in the reason alone.
  const Ran timed = run_text(dir, structure_job(),
                             run::RunControl::make(run::Timeout{.seconds = 0, .nanoseconds = 1}));
  ASSERT_TRUE(timed.result.ok());
  ASSERT_EQ(types(timed.events),
            (std::vector<std::string>{"started", "scene", "permittivity", "finished"}));
  EXPECT_EQ(text_of(member(timed.events.back(), "stopped")), "timeout");
}

TEST(StructureMemory, TheMapsAreEstimatedBeforeAnythingIsSampled) {
  // A 10,000 x 10,000 top view, as reported; the side view spans the layer ± 1 µm, 44 cells up.
  const std::string huge =
      replaced(structure_job("y_um = [-250, 250]\n"), "x_um = [-1, 1]", "x_um = [-250, 250]");
  // 500 um at 50 nm gives the 10000 cells each way. The task is read directly, without running the
  // job, so no map of that size is made here.
  auto task = StructureTask::from_table(load(huge));
  ASSERT_TRUE(task.ok()) << task.error().display();
  const stack::Stack soi = stack::soi_220();
  // The memory available is passed in as a number, so the result doesn't depend on the machine.
  // The estimate of 5.4 GB is refused at 1e9 bytes and accepted at 6.5e9.
  EXPECT_EQ(outcome(check_structure_memory(task.value(), soi, 1e9)),
            "invalid structure memory: the permittivity maps of 10000 x 10000 and 10000 x 44 "
            "cells would take about 5.4 GB, more than the 1.0 GB of memory this process can get: "
            "take a larger step_nm or a smaller window");
  EXPECT_EQ(outcome(check_structure_memory(task.value(), soi, 6.5e9)), "ok");
  // A layer the stack lacks leaves the height unknown: its own check reports it, later.
  auto elsewhere =
      StructureTask::from_table(load(replaced(huge, "layer = \"Si\"", "layer = \"X\"")));
  // The first `layer = "Si"` in the text is the task's own, so the rectangle keeps its layer and
  // just the viewed one is unknown.
  ASSERT_TRUE(elsewhere.ok());
  EXPECT_EQ(outcome(check_structure_memory(elsewhere.value(), soi, 1e9)), "ok");
}

TEST(StructureViews, RefuseWhatTheyCannotDraw) {
  // With no shapes given, the structure is the bare stack, which is enough to ask for views.
  auto structure = check_shapes(stack::soi_220(), {}, {}, {});
  ASSERT_TRUE(structure.ok());
  // Called directly, the view reports the missing layer as an invalid raster, where check_job
  // words the same fault as an unreadable task.
  auto top = top_view(*structure, "core", 0, 1, 0, 1, 0.1, 1.55);
  ASSERT_FALSE(top.ok());
  EXPECT_EQ(top.error().display(),
            "invalid raster: the stack has no layer core: its layers are BOX, Si");
  // An infinite cut must be refused by the view itself, since a direct call doesn't pass through
  // the task's check of side_y_um.
  auto side = side_view(*structure, std::numeric_limits<double>::infinity(), 0, 1, 0, 1, 0.1, 1.55);
  ASSERT_FALSE(side.ok());
  EXPECT_EQ(side.error().display(), "invalid raster: the cut must be at a finite y, got inf");
  auto whole = top_view(*structure, "Si", 0, 1, 0, 1, 0.1, 1.55);
  ASSERT_TRUE(whole.ok());
  // A valid call on the same structure shows that the refusals came from the arguments: 1 um at
  // 0.1 um is 10 cells each way, 100 in all.
  EXPECT_EQ(whole->values.size(), 100u);
}

}  // namespace
}  // namespace job
