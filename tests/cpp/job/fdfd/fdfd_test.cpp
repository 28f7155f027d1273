// fdfd jobs: the checks' messages in their order, port placement, the effective-index window, the
// S-parameters of a straight guide, the events of a run and its stops.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "job/fdfd/internal/solve.h"
#include "job/fdfd/plan.h"
#include "job/fdfd/run.h"
#include "job/job_file.h"
#include "job/kinds/kinds.h"
#include "json/value.h"
#include "material/catalogue/entries.h"
#include "mode/slab.h"
#include "run/run.h"
#include "support/json.h"
#include "temp_dir.h"

namespace job::fdfd {
namespace {

namespace fs = std::filesystem;

// The two-port straight guide: a 6 × 0.5 µm silicon rectangle on soi_220 centred in a 6 × 4 µm
// window at 50 nm, ports at x = ∓1.5 µm; `task` lines are added to (or replace) the task table and
// `ports` replaces the two ports.
std::string guide_job(const std::string& task = "", const std::string& ports = "") {
  // Says whether `task` sets a key at the start of a line; the default line is then left out,
  // since TOML refuses a key given twice. The line start matters: a rect's inline table holds
  // "layer =" in mid-line, and matching that would drop the default layer. The key must be
  // followed by exactly one space and the equals sign.
  const auto sets = [&](const std::string& key) {
    return task.starts_with(key + " =") || task.find("\n" + key + " =") != std::string::npos;
  };
  std::string text = "name = \"guide\"\n[task]\nkind = \"fdfd\"\n";
  if (!sets("stack")) text += "stack = \"soi_220\"\n";
  if (!sets("layer")) text += "layer = \"Si\"\n";
  // The caller's lines go in as they are, so the last one must end in a newline or the next
  // default would be glued to it.
  text += task;
  if (!sets("wavelength_um")) text += "wavelength_um = 1.55\n";
  if (!sets("x_um")) text += "x_um = [-3, 3]\n";
  if (!sets("y_um")) text += "y_um = [-2, 2]\n";
  if (!sets("step_nm")) text += "step_nm = 50\n";
  if (!sets("polarization")) text += "polarization = \"te\"\n";
  if (!sets("rect")) text += "rect = [{layer = \"Si\", center_um = [0, 0], size_um = [6, 0.5]}]\n";
  // The ports must come last: after a [[task.port]] header, further keys would belong to that port
  // and not to the task.
  text += ports.empty() ? "[[task.port]]\nx_um = -1.5\nside = \"left\"\n"
                          "[[task.port]]\nx_um = 1.5\nside = \"right\"\n"
                        : ports;
  return text;
}

// Every text used here must parse, including those refused later: the tests want the refusal from
// prepare, check_job or the run, not from the parser.
Job load(const std::string& text) {
  core::Result<Job> job = parse_job(text, JobFormat::kToml);
  EXPECT_TRUE(job.ok()) << (job.ok() ? "" : job.error().display());
  return std::move(job).value();
}

// The display text of a failure, or "ok".
template <class T>
std::string outcome(const core::Result<T>& result) {
  return result.ok() ? "ok" : result.error().display();
}

using test_support::TempDir;

// What a run returned and what it wrote, kept together because a stopped run succeeds and only its
// events tell that it stopped.
struct Ran {
  core::Result<void> result;
  std::vector<json::Value> events;
};

// Runs a job in a folder of its own and reads the events back while `dir` is still alive, so the
// returned value doesn't depend on the folder.
Ran run_text(const std::string& text, const run::RunControl& control) {
  TempDir dir;
  const Job job = load(text);
  auto run = run::Run::create(dir.path(), {job.name, "toml", job.text});
  EXPECT_TRUE(run.ok());
  // The result is kept and not asserted, because the tests also look at the events of runs that
  // fail.
  core::Result<void> result = run_job(job, *run, control);
  auto events = run::read_events(run->folder());
  EXPECT_TRUE(events.ok());
  return {std::move(result), events.ok() ? std::move(events).value() : std::vector<json::Value>{}};
}

using test_support::array_of;
using test_support::member;
using test_support::number_of;
using test_support::text_of;

// Reduces the events to their types, so that one comparison covers their order and their number.
std::vector<std::string> types(const std::vector<json::Value>& events) {
  std::vector<std::string> out;
  for (const json::Value& event : events) out.push_back(text_of(member(event, "type")));
  return out;
}

// Replaces the first occurrence only. A pattern that isn't there is reported, and
// std::string::replace then throws for npos, so a test can't go on with an unchanged text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Same x, same side and no y_um on either. Used with an unknown stack, it shows that ports are
// compared before the stack is looked up.
const std::string kTwoLeftPorts =
    "[[task.port]]\nx_um = 1\nside = \"left\"\n[[task.port]]\nx_um = 1\nside = \"left\"\n";

TEST(FdfdPrepare, RefusalsInTheirOrder) {
  struct Case {
    std::string task;
    std::string ports;
    std::string expected;
  };
  const std::string p = "can't read task: ";
  // A row with two faults shows which is reported first; a row with one pins its text. 1.5 um at
  // 1000 nm is refused although 1.5 cells would round to 2: the lower limit looks at the unrounded
  // count. A port's y_um may not leave the window by 2e-9 um, while the next test accepts an
  // excess of 5e-10 um, which leaves room for rounding.
  const std::vector<Case> cases = {
      // The window before the step, the step before the cell counts.
      {"x_um = [3, -3]\nstep_nm = 0\n", "",
       p + "x_um must go from a smaller to a larger number, got [3, -3]"},
      {"y_um = [2, 2]\n", "", p + "y_um must go from a smaller to a larger number, got [2, 2]"},
      {"step_nm = -1\n", "", p + "step_nm must be positive, got -1"},
      {"step_nm = 0.1\n", "",
       p + "x_um at a step of 0.1 nm is 60000 cells, more than 10000: take a larger step_nm or a "
           "smaller window"},
      {"x_um = [0, 1.5]\nstep_nm = 1000\n", "",
       p + "x_um is 1.5 um across, less than 2 cells at a step of 1000 nm: take a smaller "
           "step_nm or a larger window"},
      {"field_um = nan\n", "", p + "field_um must be a number, got NaN"},
      {"pml_cells = 0\n", "",
       p + "pml_cells must be at least 1: without PMLs the window's walls send everything back, "
           "and the S-parameters are a closed box's"},
      {"", "[[task.port]]\nx_um = inf\nside = \"left\"\n",
       p + "a port's x_um must be a number, got inf"},
      {"", "[[task.port]]\nx_um = 0\nside = \"left\"\ny_um = [1, 0]\n",
       p + "a port's y_um must go from a smaller to a larger number, got [1, 0]"},
      {"", "[[task.port]]\nx_um = 0\nside = \"left\"\ny_um = [-2.000000002, 0]\n",
       p + "the port at x = 0 um: its y_um, -2.000000002 to 0, must lie inside the window's, -2 "
           "to 2"},
      {"stack = \"nope\"\n", kTwoLeftPorts,
       p + "ports 1 and 2 are the same (x = 1 um, left): each port needs its own place"},
      // The sweep before the stack.
      {"stack = \"nope\"\nsweep = {parameter = \"width\", from = 1, to = 2, points = 3}\n", "",
       p + "an fdfd job sweeps the wavelength, not \"width\""},
      {"sweep = {parameter = \"wavelength\", from = 1.5, to = 1.5, points = 3}\n", "",
       p + "a sweep's from and to must differ, got 1.5 for both"},
      {"sweep = {parameter = \"wavelength\", from = -1.5, to = 1.5, points = 3}\n", "",
       "invalid wavelength: must be positive and finite, got -1.5 um"},
      {"stack = \"nope\"\nlayer = \"core\"\n", "",
       p + "unknown stack \"nope\": soi_220, soi or nitride"},
      {"layer = \"core\"\npolarization = \"TE\"\n", "",
       p + "the stack has no layer core: its layers are BOX, Si"},
      {"polarization = \"TE\"\n", "", p + "unknown polarization \"TE\": te or tm"},
  };
  for (const Case& c : cases) {
    // Parsing and prepare run on each row without any solve, so this long table stays cheap.
    EXPECT_EQ(outcome(prepare(load(guide_job(c.task, c.ports)))), c.expected) << c.task << c.ports;
  }
  // Without ports only once everything else has passed.
  const std::string no_ports =
      "name = \"j\"\n[task]\nkind = \"fdfd\"\nstack = \"soi_220\"\n"
      "layer = \"Si\"\nwavelength_um = 1.55\nx_um = [0, 4]\n"
      "y_um = [0, 4]\nstep_nm = 100\n";
  EXPECT_EQ(outcome(prepare(load(no_ports + "polarization = \"x\"\n"))),
            p + "unknown polarization \"x\": te or tm");
  // The polarization may be left out, so this text reaches the last check, the one for ports.
  EXPECT_EQ(outcome(prepare(load(no_ports))), p + "an fdfd job needs at least one [[task.port]]");
}

TEST(FdfdPrepare, DefaultsGridAndPortsThatDiffer) {
  // Four ports at the same x are accepted because each pair differs in side or in y_um; no y_um at
  // all counts as different from one that spans the window. prepare doesn't place them: 20 PML
  // cells a side on 11 columns would leave no room, and that is for check_job to find.
  const core::Result<Plan> plan = prepare(load(guide_job(
      "x_um = [0, 10.5]\ny_um = [0, 2.5]\nstep_nm = 1000\n",
      "[[task.port]]\nx_um = 1\nside = \"left\"\n[[task.port]]\nx_um = 1\nside = \"right\"\n"
      "[[task.port]]\nx_um = 1\nside = \"left\"\ny_um = [0, 1]\n"
      "[[task.port]]\nx_um = 1\nside = \"left\"\ny_um = [0, 2.5000000005]\n")));
  ASSERT_TRUE(plan.ok()) << plan.error().display();
  const ::fdfd::Grid2d& g = plan.value().grid;
  // 10.5 cells round away from zero; the cells fill the window exactly.
  EXPECT_EQ(g.nx, 11u);
  // The step is adjusted to fit: about 0.955 um here instead of the 1 um asked for.
  EXPECT_EQ(g.dx, 10.5 / 11);
  EXPECT_EQ(g.ny, 3u);
  EXPECT_EQ(g.dy, 2.5 / 3);
  // The default, as this task table sets no pml_cells.
  EXPECT_EQ(plan.value().pml_cells(), 20u);
  EXPECT_EQ(plan.value().field_label, "|H_z|^2");
  // In te the electric field lies in the plane, which leaves H as the single component along z; tm
  // below is the other way round.
  EXPECT_EQ(plan.value().field_polarization(), ::fdfd::Polarization::kHAlongZ);
  // The silicon starts on top of the 2 um oxide and is 0.22 um thick.
  EXPECT_EQ(plan.value().layer_z_um, (Pair{2.0, 2.22}));
  // Without a sweep the list holds just the task's own wavelength.
  EXPECT_EQ(task_wavelengths(plan.value().task), std::vector<double>{1.55});

  const core::Result<Plan> tm = prepare(load(guide_job("polarization = \"tm\"\npml_cells = 1\n")));
  ASSERT_TRUE(tm.ok());
  EXPECT_EQ(tm.value().field_label, "|E_z|^2");
  EXPECT_EQ(tm.value().field_polarization(), ::fdfd::Polarization::kEAlongZ);

  const PortSpec nan_port{.x_um = std::nan(""), .side = "left"};
  // NaN doesn't equal itself, so a port with a NaN position isn't even the same as its own copy.
  // Such positions have to be caught by the finiteness check, not by this search.
  EXPECT_EQ(find_same_port(std::vector<PortSpec>{nan_port}, nan_port), std::nullopt);
}

TEST(FdfdPorts, PlacementOnTheGrid) {
  // 100 × 10 cells of 0.1 µm from the origin, 20 PML cells at each end of x.
  const ::fdfd::Grid2d grid{.nx = 100, .ny = 10, .dx = 0.1, .dy = 0.1, .x0 = 0, .y0 = 0};
  // The 20 PML cells and two more at each end leave columns 22 to 77 for ports. The PMLs along y
  // are larger than the 10 rows, yet ports over the full height pass below: place_port asks for
  // clearance along x only.
  const ::fdfd::Boundaries pml{.x = ::fdfd::Pml{20, 20}, .y = ::fdfd::Pml{20, 20}};
  struct Case {
    double x_um;
    std::string side;
    std::optional<Pair> y_um;
    std::string expected;  // "ok rows a-b" or the message
  };
  const std::string p = "can't read task: ";
  const std::string clear =
      " must be two cells clear of the PMLs (20 and 20 cells) and the ends of "
      "100 columns";
  // A position belongs to the cell that holds it: 2.25 um is column 22. The window's far end is
  // outside, so x = 10 is refused as such, while x = 0 is column 0 and fails on the PMLs. Rows are
  // half-open, so 0.2 to 0.5 um is rows 2, 3 and 4, the least a port may have. A y_um beyond the
  // window is cut to it, as 0.5 to 2 um is cut at row 10.
  const std::vector<Case> cases = {
      {2.25, "left", std::nullopt, "ok column 22 rows 0-10"},
      {7.75, "right", std::nullopt, "ok column 77 rows 0-10"},
      {2.15, "left", std::nullopt, p + "the port at x = 2.15 um: column 21" + clear},
      {7.85, "left", std::nullopt, p + "the port at x = 7.85 um: column 78" + clear},
      {0, "left", std::nullopt, p + "the port at x = 0 um: column 0" + clear},
      {-0.01, "left", std::nullopt, p + "the port at x = -0.01 um is outside the window"},
      {10, "left", std::nullopt, p + "the port at x = 10 um is outside the window"},
      {5, "Left", std::nullopt, p + "unknown port side \"Left\": left or right"},
      {5, "left", Pair{0.2, 0.5}, "ok column 50 rows 2-5"},
      {5, "left", Pair{0.5, 2}, "ok column 50 rows 5-10"},
      {5, "left", Pair{0.2, 0.3},
       p + "the port at x = 5 um: its y_um [0.2, 0.3] covers 1 row of the window (y from 0 to 1 "
           "um, 10 rows); a port needs 3 rows or more"},
      {5, "left", Pair{0.44, 0.36},
       p + "the port at x = 5 um: its y_um [0.44, 0.36] covers 0 rows of the window (y from 0 to "
           "1 um, 10 rows); a port needs 3 rows or more"},
  };
  for (const Case& c : cases) {
    const core::Result<PortPlace> place =
        place_port(grid, pml, PortSpec{.x_um = c.x_um, .side = c.side, .y_um = c.y_um});
    // Success and failure become one string, so a row can expect either.
    const std::string got = place.ok() ? "ok column " + std::to_string(place.value().column) +
                                             " rows " + std::to_string(place.value().row_from) +
                                             "-" + std::to_string(place.value().row_to)
                                       : place.error().display();
    EXPECT_EQ(got, c.expected) << c.x_um;
  }
  const ::fdfd::Grid2d flat{.nx = 100, .ny = 2, .dx = 0.1, .dy = 0.1, .x0 = 0, .y0 = 0};
  // Without a y_um the port takes the window's whole height, so the message speaks of the window
  // and not of the port's range.
  EXPECT_EQ(outcome(place_port(flat, pml, PortSpec{.x_um = 5, .side = "left"})),
            p + "the port at x = 5 um: the window, rows 0 to 2, must have 3 rows or more on the "
                "grid's 2");
  // However many PML cells are asked for, the clearance test can't wrap around.
  const ::fdfd::Boundaries huge{.x = ::fdfd::Pml{UINT64_MAX, UINT64_MAX}, .y = ::fdfd::Pml{}};
  // In 64 bits UINT64_MAX + 2 is 1, and column 50 would seem clear of it.
  EXPECT_FALSE(place_port(grid, huge, PortSpec{.x_um = 5, .side = "left"}).ok());
}

TEST(FdfdCheck, ChecksPortsAndWavelengthsWithoutSolving) {
  EXPECT_EQ(outcome(check_job(load(guide_job()))), "ok");
  // x = -1.95 µm is column 21 of 120 at 50 nm.
  EXPECT_EQ(
      outcome(check_job(load(guide_job("", "[[task.port]]\nx_um = -1.95\nside = \"left\"\n")))),
      "can't read task: the port at x = -1.95 um: column 21 must be two cells clear of the "
      "PMLs (20 and 20 cells) and the ends of 120 columns");
  // 60 + 60 cells use up all 120 columns. The boundaries are refused before the ports are placed,
  // so the message isn't about a port.
  EXPECT_EQ(outcome(check_job(load(guide_job("pml_cells = 60\n")))),
            "invalid fdfd boundaries: PMLs of 60 and 60 cells leave nothing of 120 cells");
  // A sweep's end outside silica's range.
  const core::Result<void> outside = check_job(
      load(guide_job("sweep = {parameter = \"wavelength\", from = 1.5, to = 20, points = 3}\n")));
  ASSERT_FALSE(outside.ok());
  const auto* range = outside.error().get_if<error::OutsideValidity>();
  ASSERT_NE(range, nullptr) << outside.error().debug();
  // The sweep's points are 1.5, 10.75 and 20 um; the error carries the last of them.
  EXPECT_EQ(range->wavelength_um, 20);
}

TEST(FdfdSParameters, StraightGuideTransmitsAndIsReciprocal) {
  const Job job = load(guide_job());
  // nullopt means the task's own wavelengths, here the single 1.55 um.
  const core::Result<SParameters> got = s_parameters(job, std::nullopt);
  ASSERT_TRUE(got.ok()) << got.error().display();
  const SParameters& sp = got.value();
  ASSERT_EQ(sp.s.size(), 1u);
  // The first index is the wavelength, the other two are ports. They count from 0, while the
  // ports' names count from 1.
  const std::vector<std::vector<Complex>>& s = sp.s[0];
  EXPECT_EQ(sp.ports, (std::vector<std::string>{"1 (left, x = -1.5 um)", "2 (right, x = 1.5 um)"}));
  EXPECT_EQ(sp.cell_um, (std::array<double, 2>{0.05, 0.05}));
  // These are amplitudes: 0.98 is at least 96 % of the power, and 0.05 is at most 0.25 % of it.
  EXPECT_GE(std::abs(s[1][0]), 0.98);
  EXPECT_LE(std::abs(s[0][0]), 0.05);
  EXPECT_LE(std::abs(s[1][1]), 0.05);
  // The complex values are subtracted, so the phases must agree too, not just the magnitudes.
  EXPECT_LE(std::abs(s[0][1] - s[1][0]), 1e-6);
  const std::vector<double>& n = sp.effective_index[0];
  // Both ports cut the same guide, so they must find the same mode.
  EXPECT_NEAR(n[0], n[1], 1e-9);

  // The lateral slab: the guide's column index between two cladding columns, E in the plane.
  const Plan plan = std::move(prepare(job)).value();
  // The guide is 0.5 um wide about y = 0, so y = 0 samples its column and y = 1.5 the cladding's.
  const double guide = column_index(plan, 0, 0, 1.55).value();
  const double cladding = column_index(plan, 0, 1.5, 1.55).value();
  EXPECT_NEAR(cladding, 1.444, 1e-3);  // silica has no guiding layer to reduce
  // The layers of this slab stand side by side along y, so its thickness is the guide's width, 0.5
  // um.
  const auto slab = mode::slab::check(cladding, guide, cladding, 0.5);
  ASSERT_TRUE(slab.ok());
  // The in-plane field points across the guide's side walls, so for this upright slab the mode is
  // TM although the job is te.
  const double lateral = mode::slab::modes(slab.value(), mode::slab::Polarization::kTm, 1.55)
                             .value()
                             .front()
                             .effective_index;
  // The guide's edges fall on cell faces; 50 nm cells give the index to 1.3 %, and halving the
  // step cuts the error about fourfold.
  EXPECT_NEAR(n[0], lateral, 0.015 * lateral);
  // 40 PML cells at 25 nm are the same 1 um of absorber as 20 at 50 nm, so only the step differs
  // between the two solves.
  const core::Result<SParameters> finer =
      s_parameters(load(guide_job("step_nm = 25\npml_cells = 40\n")), std::nullopt);
  ASSERT_TRUE(finer.ok());
  EXPECT_NEAR(finer.value().effective_index[0][0], lateral, 0.004 * lateral);
}

TEST(FdfdSParameters, CallerWavelengthsAndBatchesGiveTheSameAsOneThread) {
  const Job job =
      load(guide_job("rect = [{layer = \"Si\", center_um = [0, 0], size_um = [6, 0.5]},"
                     " {layer = \"Si\", center_um = [0, 0.6], size_um = [0.4, 0.3]}]\n"));
  // The wavelengths are deliberately out of order: results must come back in the caller's order,
  // not sorted or as the threads finish.
  const std::vector<double> wavelengths = {1.5, 1.55, 1.6, 1.58};
  SParameters one;
  parallel::with_threads(1, [&] { one = std::move(s_parameters(job, wavelengths)).value(); });
  SParameters many;
  parallel::with_threads(4, [&] { many = std::move(s_parameters(job, wavelengths)).value(); });
  EXPECT_EQ(one.wavelength_um, wavelengths);
  // The comparison is exact, so no sum may depend on how the wavelengths are shared out among the
  // threads.
  EXPECT_EQ(one.s, many.s);
  EXPECT_EQ(one.effective_index, many.effective_index);
  // A side stub makes the guide reflect, and reflection differs between wavelengths.
  EXPECT_NE(one.s[0][0][0], one.s[1][0][0]);

  // An empty list isn't the same as nullopt: it asks for no wavelengths, so nothing is solved, and
  // the ports are still named.
  const SParameters empty = std::move(s_parameters(job, std::vector<double>{})).value();
  EXPECT_TRUE(empty.wavelength_um.empty() && empty.s.empty() && empty.effective_index.empty());
  EXPECT_EQ(empty.ports.size(), 2u);
  // The caller's wavelengths bypass the task table, so they must meet the same check here.
  EXPECT_EQ(outcome(s_parameters(job, std::vector<double>{1.55, -1})),
            "invalid wavelength: must be positive and finite, got -1 um");
  EXPECT_EQ(outcome(s_parameters(job, std::vector<double>{0})),
            "invalid wavelength: must be positive and finite, got 0 um");
}

// Outside a sweep an event's point is null, which becomes nullopt and so stays distinct from point
// 0.
std::optional<std::uint64_t> point_of(const json::Value& event) {
  const json::Value& point = member(event, "point");
  if (point.is_null()) return std::nullopt;
  return static_cast<std::uint64_t>(number_of(point));
}

TEST(FdfdRun, OnePointWritesItsEventsInOrder) {
  const Ran ran = run_text(guide_job(), run::RunControl::make());
  ASSERT_TRUE(ran.result.ok()) << ran.result.error().display();
  // Asserted, because the lines below reach into the events by position.
  ASSERT_EQ(types(ran.events),
            (std::vector<std::string>{"started", "scene", "solver", "s_parameters", "field",
                                      "solve_error", "solve_error", "finished"}));
  const json::Value& solver = ran.events[2];
  EXPECT_EQ(text_of(member(solver, "module")), "fdfd");
  // One unknown for each cell: 6 um and 4 um at 50 nm are 120 × 80, PMLs included.
  EXPECT_EQ(number_of(member(solver, "unknowns")), 120 * 80);
  const json::Array& details = array_of(member(solver, "details"));
  ASSERT_EQ(details.size(), 6u);
  EXPECT_EQ(text_of(array_of(details[2]).at(1)), "20 cells on each side, inside the window");
  // The job names no backend, so the last detail must say that the choice was automatic and add a
  // reason.
  EXPECT_TRUE(text_of(array_of(details[5]).at(1)).find("(auto: ") != std::string::npos);
  // The scene leaves out the PMLs and two cells more: 22 cells of 50 nm each end.
  const json::Array& scene_x = array_of(member(ran.events[1], "x_um"));
  EXPECT_NEAR(number_of(scene_x.at(0)), -3 + 22 * 0.05, 1e-12);
  const json::Value& field = ran.events[4];
  const json::Value& raster = member(field, "intensity");
  // The field's view is cut like the scene, by 22 cells at each end: 76 × 36 cells are left.
  EXPECT_EQ(number_of(member(raster, "nx")), 120 - 44);
  EXPECT_EQ(number_of(member(raster, "ny")), 80 - 44);
  EXPECT_EQ(text_of(member(field, "label")),
            "|H_z|^2 from port 1, 2D by the effective index method");
  // The field is drawn at the top of the silicon layer.
  EXPECT_NEAR(number_of(member(field, "z_um")), 2.22, 1e-12);
  double peak = 0;
  for (const json::Value& v : array_of(member(raster, "values")))
    peak = std::max(peak, number_of(v));
  // The intensity is scaled to its own peak, so the largest value is exactly 1.
  EXPECT_EQ(peak, 1.0);
  EXPECT_EQ(text_of(member(ran.events[5], "measure")), "linear residual");
  EXPECT_LT(number_of(member(ran.events[5], "error")), 1e-10);
  EXPECT_EQ(point_of(ran.events[5]), std::nullopt);
  EXPECT_EQ(text_of(member(ran.events[6], "measure")), "reciprocity");
  EXPECT_LT(number_of(member(ran.events[6], "error")), 1e-6);

  // One port: a 1 × 1 matrix and no reciprocity.
  const Ran one = run_text(guide_job("", "[[task.port]]\nx_um = 1.5\nside = \"right\"\n"),
                           run::RunControl::make());
  ASSERT_TRUE(one.result.ok()) << one.result.error().display();
  EXPECT_EQ(types(one.events),
            (std::vector<std::string>{"started", "scene", "solver", "s_parameters", "field",
                                      "solve_error", "finished"}));
  // A single port leaves no pair to compare, hence no second solve_error above.
  EXPECT_EQ(array_of(member(one.events[3], "s")).size(), 1u);
}

// The field's largest value over the view's columns [from, to) (the view starts 22 cells in).
double field_peak(const json::Value& field, std::uint64_t from, std::uint64_t to) {
  const json::Value& raster = member(field, "intensity");
  // The count divides below, so one that is missing, not a whole number or zero has to be caught
  // first.
  const std::optional<std::uint64_t> nx = member(raster, "nx").as_uint64();
  if (!nx || *nx == 0) {
    ADD_FAILURE() << "a raster needs a positive column count, got " << json::to_text(raster);
    // NaN fails a greater-than and a less-than comparison alike, so the caller's own check can't
    // pass by accident.
    return NAN;
  }
  const json::Array& values = array_of(member(raster, "values"));
  double peak = 0;
  for (std::uint64_t k = 0; k < values.size(); ++k) {
    // The values are stored row by row, so k modulo nx is the column; every row is searched.
    if (k % *nx >= from && k % *nx < to) peak = std::max(peak, number_of(values[k]));
  }
  return peak;
}

TEST(FdfdRun, Port1LaunchesFromTheWindowsEdgeOnlyAlongTheSameGuide) {
  // Port 1 stands at column 30; the view's columns 1 to 7 lie between the edge's column and it.
  const Ran straight = run_text(guide_job(), run::RunControl::make());
  // This guide runs from -1.7 to 3 um: it passes port 1 at -1.5 um but stops short of the view's
  // edge at -1.9 um, so the launch can't be moved out there.
  const Ran starts_late = run_text(
      guide_job("rect = [{layer = \"Si\", center_um = [0.65, 0], size_um = [4.7, 0.5]}]\n"),
      run::RunControl::make());
  ASSERT_TRUE(straight.result.ok() && starts_late.result.ok());
  // Launched at the edge, the wave already runs before port 1; launched at port 1, only what the
  // guide's start sends back does.
  EXPECT_GT(field_peak(straight.events[4], 1, 7), 0.5);
  // View columns 1 to 6 are the grid's 23 to 28, left of port 1's column 30. Little may reach them
  // when the wave starts at the port.
  EXPECT_LT(field_peak(starts_late.events[4], 1, 7), 0.05);
}

TEST(FdfdRun, SweepWritesEveryPointInOrderAndTheFieldPointInFull) {
  // The points are 1.5, 1.55 and 1.6 um. None is at 1.56, so the nearest, point 1, gets the full
  // field.
  const Ran ran = run_text(
      guide_job("field_um = 1.56\n"
                "sweep = {parameter = \"wavelength\", from = 1.5, to = 1.6, points = 3}\n"),
      run::RunControl::make());
  ASSERT_TRUE(ran.result.ok()) << ran.result.error().display();
  const std::vector<std::string> point = {"s_parameters", "sweep_field", "solve_error",
                                          "solve_error"};
  std::vector<std::string> expected = {"started", "scene", "solver", "sweep"};
  for (int i = 0; i < 3; ++i) {
    expected.insert(expected.end(), point.begin(), point.end());
    // Three places from the end is just after this point's s_parameters and before its
    // sweep_field.
    if (i == 1) expected.insert(expected.end() - 3, "field");
  }
  expected.push_back("finished");
  ASSERT_EQ(types(ran.events), expected);
  std::vector<double> wavelengths;
  std::vector<std::optional<std::uint64_t>> points;
  for (const json::Value& event : ran.events) {
    const std::string type = text_of(member(event, "type"));
    if (type == "s_parameters") wavelengths.push_back(number_of(member(event, "wavelength_um")));
    if (type == "solve_error") points.push_back(point_of(event));
  }
  ASSERT_EQ(wavelengths.size(), 3u);
  EXPECT_EQ(wavelengths[0], 1.5);
  // The points after the first are computed, so they may miss the round number by a rounding
  // error.
  EXPECT_NEAR(wavelengths[1], 1.55, 1e-12);
  EXPECT_NEAR(wavelengths[2], 1.6, 1e-12);
  // Each point writes two errors, the linear residual and the reciprocity, and both carry the
  // point's number.
  EXPECT_EQ(points, (std::vector<std::optional<std::uint64_t>>{0, 0, 1, 1, 2, 2}));
  // The coarse field of a 76 × 36 view over 3 points: blocks of 2 already fit.
  const json::Value& coarse = member(ran.events[5], "intensity");
  // Event 5 is the first point's sweep_field; blocks of 2 × 2 cells halve 76 and 36.
  EXPECT_EQ(number_of(member(coarse, "nx")), 38);
  EXPECT_EQ(number_of(member(coarse, "ny")), 18);
}

TEST(FdfdRun, StopsBeforeSolvingAndFailsBeforeTheSolverEvent) {
  const std::string sweep =
      guide_job("sweep = {parameter = \"wavelength\", from = 1.5, to = 1.6, points = 3}\n");
  const run::RunControl requested = run::RunControl::make();
  // The stop is requested before the run begins, so it is already waiting when the first point
  // comes up.
  requested.request_stop();
  const Ran stopped = run_text(sweep, requested);
  ASSERT_TRUE(stopped.result.ok());
  // A stop is a normal end: the result is ok, the events that describe the job are written, and
  // "finished" carries the reason.
  EXPECT_EQ(types(stopped.events),
            (std::vector<std::string>{"started", "scene", "solver", "sweep", "finished"}));
  EXPECT_EQ(text_of(member(stopped.events.back(), "stopped")), "requested");

  const Ran timed =
      run_text(sweep, run::RunControl::make(run::Timeout{.seconds = 0, .nanoseconds = 1}));
  ASSERT_TRUE(timed.result.ok());
  // One nanosecond has passed before the first point, so this takes the same path with another
  // reason.
  EXPECT_EQ(text_of(member(timed.events.back(), "stopped")), "timeout");

  // The scene's wavelength is the task's own, even in a sweep.
  const Ran failed = run_text(replaced(sweep, "wavelength_um = 1.55", "wavelength_um = -1"),
                              run::RunControl::make());
  EXPECT_EQ(outcome(failed.result), "invalid wavelength: must be positive and finite, got -1 um");
  // The sweep's own wavelengths are valid; it is the scene that fails, so nothing follows
  // "started".
  EXPECT_EQ(types(failed.events), std::vector<std::string>{"started"});
}

TEST(FdfdRun, CoarseFieldsStrideAndReciprocity) {
  // Even where the full field would fit, blocks start at 2: 50 × 30 values for 11 points.
  EXPECT_EQ(sweep_stride(100, 60, 11), 2u);
  EXPECT_EQ(sweep_stride(4000, 4000, 100), 18u);  // 222² · 100 <= 5e6 < 235² · 100
  // A view one column wide can't be halved, so the stride falls back to 1.
  EXPECT_EQ(sweep_stride(1, 50, 1000), 1u);
  const ::fdfd::Grid2d view{.nx = 5, .ny = 4, .dx = 0.1, .dy = 0.2, .x0 = 1, .y0 = 2};
  std::vector<double> v(20, 0.0);
  v[0] = 3;  // block (0, 0) of 2 × 2: mean 0.75
  v[2] = 1;  // block (1, 0): 0.25 → 1/3 rounded to thousandths
  // 5 columns hold two whole blocks of 2, and the fifth column is left out.
  raster::Raster r = field_record(v, view, 2);
  EXPECT_EQ(r.nx, 2u);
  EXPECT_EQ(r.ny, 2u);
  EXPECT_EQ(r.values, (std::vector<float>{1.0F, 0.333F, 0.0F, 0.0F}));
  // The raster ends where its blocks end: 1 + 4 × 0.1 = 1.4, not at the view's 1.5.
  EXPECT_NEAR(r.x1, 1.4, 1e-12);
  EXPECT_NEAR(r.y1, 2.8, 1e-12);
  // A field of zeros has no peak to divide by and must stay zero instead of turning into NaN.
  EXPECT_EQ(field_record(std::vector<double>(20, 0.0), view, 2).values,
            std::vector<float>(4, 0.0F));
  // A block taller than the view's 4 rows fits no time, which gives an empty raster and not a
  // partial block.
  EXPECT_EQ(field_record(v, view, 5).ny, 0u);

  using Rows = std::vector<std::vector<Complex>>;
  const double nan = std::nan("");
  EXPECT_EQ(reciprocity_error(Rows{{1}}), std::nullopt);
  // The largest difference between mirrored entries: 1 against 1.5 gives 0.5, and 2i against 0
  // gives 2. The pair with a NaN is passed over and doesn't spoil the result. With one port,
  // above, there is no pair and so no value.
  EXPECT_EQ(reciprocity_error(Rows{{0, 1, 0}, {1.5, 0, Complex(0, 2)}, {nan, 0, 0}}), 2.0);
}

TEST(FdfdWindow, EffectiveIndicesOfColumns) {
  struct Case {
    Complex eps;
    double n;
  };
  // The index is the real part of the square root whose imaginary part isn't negative. 3 + 4i has
  // the root 2 + i, giving 2; for 3 - 4i that root is -2 + i, giving -2. A permittivity of -1 has
  // the root i, so its index is 0.
  const std::vector<Case> cases = {{{4, 0}, 2.0}, {{-1, 0}, 0.0}, {{3, 4}, 2.0}, {{3, -4}, -2.0}};
  for (const Case& c : cases) EXPECT_NEAR(principal_index(c.eps), c.n, 1e-15) << c.eps;

  const Plan plan = std::move(prepare(load(guide_job()))).value();
  // The guide's column is the 220 nm slab's TE index; silica around it has nothing to guide.
  const double guide = column_index(plan, 0, 0, 1.55).value();
  EXPECT_GT(guide, 2.7);
  EXPECT_LT(guide, 3.0);
  // With no guiding layer the column's index is simply that of the material at the core's height;
  // 2.1 um lies between 2.0 and 2.22. The match is exact, with no slab solved in between.
  EXPECT_EQ(
      column_index(plan, 0, 1.5, 1.55).value(),
      principal_index(plan.structure.material_at(0, 1.5, 2.1).permittivity_checked(1.55).value()));
  // A wavelength outside silicon's range fails where the guide is sampled.
  const core::Result<double> outside = column_index(plan, 0, 0, 0.2);
  ASSERT_FALSE(outside.ok());
  EXPECT_NE(outside.error().get_if<error::OutsideValidity>(), nullptr);
}

// A bar on the buried oxide's layer changes no material, only the column key; 20 nm wide at 50 nm
// steps it holds no cell centre.
TEST(FdfdWindow, KeysMetOnlyBetweenCentresTakeTheirOwnColumnsIndex) {
  const std::string guide = "{layer = \"Si\", center_um = [0, 0], size_um = [6, 0.5]}";
  const std::string bar = "{layer = \"BOX\", center_um = [0, 0], size_um = [0.02, 4]}";
  // The 50 nm cells have a face at x = 0 and centres at ±25 nm, so the bar from -10 to 10 nm falls
  // between two centres.
  const Plan plan =
      std::move(prepare(load(guide_job("rect = [" + guide + ", " + bar + "]\n")))).value();
  const core::Result<IndexCache> centres = centre_indices(plan, 1.55);
  ASSERT_TRUE(centres.ok());
  EXPECT_EQ(centres.value().size(), 2u);  // guide and cladding: the bar's keys are at no centre
  // The cache and the failure are held by shared pointers, so copies of the sampler write to the
  // same ones. The cache starts as a copy of the centres' indices.
  const SamplePermittivity sample{.plan = &plan,
                                  .wavelength_um = 1.55,
                                  .cache = std::make_shared<IndexCache>(centres.value()),
                                  .failure = std::make_shared<std::optional<error::Error>>()};
  const double guide_index = column_index(plan, 0.1, 0, 1.55).value();
  const double cladding_index = column_index(plan, 0.1, 1.5, 1.55).value();
  // The sampler returns a permittivity, the square of the column's index. The point is inside the
  // bar, yet the value must equal that of the guide beside it at x = 0.1, bit for bit.
  EXPECT_EQ(sample(0.005, 0), guide_index * guide_index);
  EXPECT_EQ(sample(0.005, 1.5), cladding_index * cladding_index);
  // The two keys from the centres and two more, for the guide and the cladding under the bar, each
  // added when first sampled.
  EXPECT_EQ(sample.cache->size(), 4u);

  // So the bar leaves the S-parameters exactly as they are without it.
  const SParameters with_bar =
      std::move(
          s_parameters(load(guide_job("rect = [" + guide + ", " + bar + "]\n")), std::nullopt))
          .value();
  const SParameters without =
      std::move(s_parameters(load(guide_job("rect = [" + guide + "]\n")), std::nullopt)).value();
  EXPECT_EQ(with_bar.s, without.s);
}

TEST(FdfdWindow, AFailingColumnBetweenCentresIsTheSolvesError) {
  // At 1 µm silicon has no data; a 20 nm silicon bar holds no centre of the silica window, so only
  // the sampling between centres meets it.
  const std::string bar = "rect = [{layer = \"Si\", center_um = [0, 0], size_um = [0.02, 4]}]\n";
  const core::Result<SParameters> sp =
      s_parameters(load(guide_job("wavelength_um = 1\n" + bar)), std::nullopt);
  ASSERT_FALSE(sp.ok());
  // The error must keep its type and wavelength on its way out of the sampling, not turn into a
  // general failure of the solver.
  const auto* outside = sp.error().get_if<error::OutsideValidity>();
  ASSERT_NE(outside, nullptr) << sp.error().display();
  EXPECT_EQ(outside->wavelength_um, 1.0);
}

// A 20 nm gap across the guide, narrower than a 50 nm cell, reflects as a finer grid says it does.
TEST(FdfdWindow, GapNarrowerThanACellSeenAsAFinerGridSeesIt) {
  const auto job = [](double step_nm, bool gap) {
    // 20 cells of 50 nm and 100 cells of 10 nm are both 1 um of PML, so the two grids differ in
    // step alone.
    const std::string pml = step_nm == 50 ? "20" : "100";
    const std::string rects =
        gap ? "rect = [{layer = \"Si\", center_um = [-1.255, 0], size_um = [2.49, 0.5]},"
              " {layer = \"Si\", center_um = [1.255, 0], size_um = [2.49, 0.5]}]\n"
            : "rect = [{layer = \"Si\", center_um = [0, 0], size_um = [5, 0.5]}]\n";
    // The bars end at -0.01 and 0.01 um, which makes the 20 nm gap, and their outer ends run past
    // the window so that the guide doesn't end inside it.
    return guide_job("x_um = [-2, 2]\ny_um = [-1.5, 1.5]\nstep_nm = " + numbers::plain(step_nm) +
                         "\npml_cells = " + pml + "\n" + rects,
                     "[[task.port]]\nx_um = -0.8\nside = \"left\"\n"
                     "[[task.port]]\nx_um = 0.8\nside = \"right\"\n");
  };
  const auto reflection = [&](double step_nm, bool gap) {
    const core::Result<SParameters> sp = s_parameters(load(job(step_nm, gap)), std::nullopt);
    EXPECT_TRUE(sp.ok()) << (sp.ok() ? "" : sp.error().display());
    // A reflection is never negative, so -1 marks a failed solve and fails the bounds below as
    // well.
    return sp.ok() ? std::abs(sp.value().s[0][0][0]) : -1.0;
  };
  const double coarse = reflection(50, true);
  const double fine = reflection(10, true);
  const double none = reflection(50, false);
  // Without the gap nothing reflects; with it the 50 nm grid reflects within a factor of two of
  // the 10 nm one (measured 0.025 against 0.016: eight samples across a 50 nm cell see the 20 nm
  // gap as 25 nm, and the cells' averaging of the gap's two faces adds to that).
  EXPECT_LT(none, 1e-6);
  EXPECT_GT(fine, 0.01);
  // The logarithm treats too much and too little alike: the ratio may lie between 1/2 and 2, and
  // 0.025 / 0.016 is about 1.6.
  EXPECT_LT(std::abs(std::log(coarse / fine)), std::log(2.0));
}

TEST(FdfdMemory, RefusesAGridTheProcessCantHold) {
  const ::fdfd::Grid2d grid{.nx = 1000, .ny = 1000, .dx = 0.05, .dy = 0.05};
  // The estimate grows with the number of cells, about 5 kB for each: a million cells make 5.0 GB.
  EXPECT_EQ(outcome(check_memory(grid, 1e9)),
            "invalid fdfd grid: 1000 x 1000 cells need about 5.0 GB to factorise, more than the "
            "1.0 GB of memory this process can get: take a larger step_nm or a smaller window");
  // Needing exactly what is available is still allowed.
  EXPECT_EQ(outcome(check_memory(grid, 5e9)), "ok");
  EXPECT_EQ(outcome(check_memory(grid, std::numeric_limits<double>::infinity())), "ok");
  // 10000 × 10000 cells would need 500 GB: refused before a column is looked at.
  const core::Result<SParameters> huge =
      s_parameters(load(guide_job("x_um = [-250, 250]\ny_um = [-250, 250]\n")), std::nullopt);
  ASSERT_FALSE(huge.ok());
  // Only the start is compared, because the rest names the memory of the machine that runs the
  // test. 500 um at 50 nm is exactly 10000 cells, which the cell limit still lets through, so it
  // is the memory check that answers.
  EXPECT_TRUE(huge.error().display().starts_with(
      "invalid fdfd grid: 10000 x 10000 cells need about 500.0 GB to factorise"))
      << huge.error().display();
}

}  // namespace
}  // namespace job::fdfd
