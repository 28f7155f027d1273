// An fdtd job end to end: a 3-D silicon strip of soi_220 with a mode source, a mode monitor, a
// flux plane and frames, run for a fixed time, against bare stepping of the same grid.
//
// Prints five JSON lines: fdtd_job (the whole run_job: set-up with its mode solves, the loop and
// the end; throughput in cell-updates per second of the whole), fdtd_job_loop (the loop's own
// stepping and reports as its last progress event gives them), fdtd_source_steps (the same grid,
// permittivity and mode source stepped as often, with no monitor, frame or report) and
// fdtd_bare_steps (the same grid stepped as often with nothing in it: its fields stay zero).
// `overhead` on fdtd_source_steps is the loop's time over stepping with the source alone, minus
// 1: what monitors, decay samples, frames, spectra and progress cost. `overhead` on
// fdtd_bare_steps compares with fields that stay zero, which also charges the loop for the cost of
// stepping a field at all (tiny values ahead of the pulse, for one). fdtd_job_setup gives the
// job's time outside its loop (`seconds`, and `share` of the whole) and the set-up's stages, each
// timed again on its own after the job: the plan, the scene, the media, the permittivity sampling
// of the grid, the mode planes (the source's at the carrier, its companion monitor's and each mode
// monitor's at every wavelength, all solved together as the run solves them: `planes` and
// `plane_solves` count them) and the sources and monitors made from them; `rest_seconds` is the
// remainder (the end's spectra and events, the run's bookkeeping).
//
// With R repeats (default 1) the job and the two steppings are run R times, the job first in even
// repeats and the stepping with the source first in odd ones, so that a load which comes and goes
// falls on both; a last line, fdtd_job_overhead, gives the loop's overhead three ways: the fastest
// loop over the fastest stepping (`overhead`), the median loop over the median stepping
// (`median_overhead`) and the median of the repeats' own ratios (`median_paired_overhead`). On a
// shared machine single runs of a few seconds differ by more than the overhead sought.
//
// With a fifth argument, the first job's events.jsonl is copied to that path (to compare the
// spectra of two builds; an empty argument copies nothing). A sixth argument of 2 runs the same
// job in two dimensions (the strip's effective index in the x-y plane; its mode planes are lines).
//
// Usage: fdtd_job_bench [time_um] [step_nm] [threads] [repeats] [events_copy] [dimensions]
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "core/run_control.h"
#include "fdtd/modes/mode_monitor.h"
#include "fdtd/modes/mode_source.h"
#include "fdtd/monitors/flux.h"
#include "fdtd/simulation.h"
#include "job/fdtd/checks.h"
#include "job/fdtd/media.h"
#include "job/fdtd/mode_planes.h"
#include "job/fdtd/plan.h"
#include "job/fdtd/run.h"
#include "job/job_file.h"
#include "job/kinds/kinds.h"
#include "json/value.h"
#include "json_line.h"
#include "run/run.h"

namespace {

std::string job_text(double time_um, double step_nm, int dimensions) {
  return "name = \"strip\"\n[task]\nkind = \"fdtd\"\nstack = \"soi_220\"\nlayer = \"Si\"\n"
         "dimensions = " +
         std::to_string(dimensions) +
         "\nwavelength_um = 1.55\nx_um = [0, 6]\ny_um = [-2, 2]\nstep_nm = " +
         numbers::plain(step_nm) +
         "\n[task.stop]\nuntil = \"time\"\ntime_um = " + numbers::plain(time_um) +
         "\n[task.spectrum]\nfrom_um = 1.5\nto_um = 1.6\npoints = 5\n"
         "[[task.rect]]\nlayer = \"Si\"\ncenter_um = [3, 0]\nsize_um = [8, 0.5]\n"
         "[[task.source]]\ntype = \"mode\"\nnormal = \"x\"\nat_um = 1.5\n"
         "[[task.monitor]]\ntype = \"mode\"\nname = \"out\"\nnormal = \"x\"\nat_um = 4.5\n"
         "[[task.monitor]]\ntype = \"flux\"\nnormal = \"x\"\nat_um = 4.2\n";
}

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The job's set-up stage by stage, in the order the run takes them, each timed on its own.
struct Stages {
  double scene = 0;
  double media = 0;
  double sampling = 0;
  double mode_planes = 0;
  double items = 0;
  std::uint64_t planes = 0;
  std::uint64_t solves = 0;
  double total() const { return scene + media + sampling + mode_planes + items; }
};

core::Result<Stages> set_up_stages(const job::fdtd::Plan& plan) {
  Stages t;
  auto start = bench::Clock::now();
  auto lap = [&](double& into) {
    into += bench::seconds_since(start);
    start = bench::Clock::now();
  };
  QL_TRY(job::fdtd::scene_stack(plan));
  lap(t.scene);
  QL_ASSIGN_OR_RETURN(const fdtd::Permittivity permittivity, job::fdtd::media_permittivity(plan));
  lap(t.media);
  const fdtd::SamplingAids aids = job::fdtd::media_sampling_aids(permittivity);
  QL_ASSIGN_OR_RETURN(
      std::optional<fdtd::Simulation> made,
      fdtd::Simulation::create(plan.grid, permittivity, plan.boundaries, plan.courant, aids));
  fdtd::Simulation sim = std::move(*made);
  lap(t.sampling);
  const auto pulse = job::fdtd::pulse_from_spec(plan);
  QL_ASSIGN_OR_RETURN(const std::vector<double> frequencies,
                      job::fdtd::frequencies_from_wavelengths(plan.wavelengths_um));
  // The planes as the run gathers them, solved as many at once as the plan's memory holds.
  const job::fdtd::PlanPlanes all = job::fdtd::plan_mode_planes(plan, frequencies);
  const std::vector<job::fdtd::ModePlane>& planes = all.planes;
  const std::vector<job::fdtd::PlaneSolve>& solves = all.solves;
  std::vector<const job::fdtd::SourcePlan::Mode*> sources;
  for (const job::fdtd::SourcePlan& source : plan.sources) {
    if (const auto* m = std::get_if<job::fdtd::SourcePlan::Mode>(&source.item))
      sources.push_back(m);
  }
  t.planes = planes.size();
  t.solves = solves.size();
  start = bench::Clock::now();
  QL_ASSIGN_OR_RETURN(
      auto solved, job::fdtd::solve_mode_planes(sim, permittivity, plan.boundaries, planes, solves,
                                                plan.mode_planes_at_once, [] { return false; }));
  lap(t.mode_planes);
  std::vector<core::Result<fdfd::three::PlaneMode>>& modes = *solved;
  std::size_t next = 0;
  auto take = [&](std::size_t count) -> core::Result<std::vector<fdfd::three::PlaneMode>> {
    std::vector<fdfd::three::PlaneMode> out;
    for (std::size_t n = 0; n < count; ++n) {
      QL_ASSIGN_OR_RETURN(fdfd::three::PlaneMode mode, std::move(modes[next++]));
      out.push_back(std::move(mode));
    }
    return out;
  };
  for (const job::fdtd::SourcePlan::Mode* m : sources) {
    QL_ASSIGN_OR_RETURN(const auto mode, take(1));
    QL_TRY(fdtd::sources::add_mode_source(sim.placement(), mode.front(), m->direction, pulse));
    QL_ASSIGN_OR_RETURN(const auto companion, take(frequencies.size()));
    QL_TRY(fdtd::monitors::add_mode_monitor(sim.recording(), companion));
  }
  for (const job::fdtd::MonitorPlan& monitor : plan.monitors) {
    if (std::holds_alternative<job::fdtd::MonitorPlan::Mode>(monitor.item)) {
      QL_ASSIGN_OR_RETURN(const auto monitored, take(frequencies.size()));
      QL_TRY(fdtd::monitors::add_mode_monitor(sim.recording(), monitored));
    } else if (const auto* f = std::get_if<job::fdtd::MonitorPlan::Flux>(&monitor.item)) {
      QL_TRY(fdtd::monitors::add_flux_plane(
          sim.recording(), job::fdtd::flux_plane(f->normal, f->half_plane, f->windows),
          frequencies));
    }
  }
  lap(t.items);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const double time_um = argc > 1 ? std::atof(argv[1]) : 30;
  const double step_nm = argc > 2 ? std::atof(argv[2]) : 50;
  const std::size_t threads = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0;
  const std::size_t repeats =
      argc > 4 ? std::max<std::size_t>(1, std::strtoul(argv[4], nullptr, 10)) : 1;
  const std::string events_copy = argc > 5 ? argv[5] : "";
  const int dimensions = argc > 6 ? std::atoi(argv[6]) : 3;
  if (dimensions != 2 && dimensions != 3) return fail("the dimensions must be 2 or 3");
  const std::string text = job_text(time_um, step_nm, dimensions);
  auto job = job::parse_job(text, job::JobFormat::kToml);
  if (!job.ok()) return fail(job.error().display());
  auto plan = job::fdtd::prepare(*job);
  if (!plan.ok()) return fail(plan.error().display());
  const fdtd::Grid3d& g = plan->grid;
  const std::uint64_t cells = g.nx * g.ny * g.nz;

  std::string pattern = (std::filesystem::temp_directory_path() / "fdtd-job-bench-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  int status = 0;
  std::vector<double> loops;
  std::vector<double> sources;
  std::vector<double> bares;
  std::uint64_t steps = 0;
  double updates = 0;
  // The same grid and media, with the job's mode source (`with_source`) or with nothing, made
  // once; each stepping starts from a copy, whose arrays the copy has touched, as the job's loop
  // starts on arrays its set-up touched.
  std::optional<fdtd::Simulation> source_start;
  std::optional<fdtd::Simulation> bare_start;
  auto made = [&](bool with_source) -> std::optional<fdtd::Simulation> {
    auto permittivity = job::fdtd::media_permittivity(*plan);
    if (!permittivity.ok()) {
      status = fail(permittivity.error().display());
      return std::nullopt;
    }
    // Sampled with the job's own aid, so that making these takes what the job's sampling takes.
    const fdtd::SamplingAids aids = job::fdtd::media_sampling_aids(*permittivity);
    auto created =
        fdtd::Simulation::create(g, *permittivity, plan->boundaries, plan->courant, aids);
    if (!created.ok()) {
      status = fail(created.error().display());
      return std::nullopt;
    }
    std::optional<fdtd::Simulation>& sim = *created;
    if (with_source) {
      const auto pulse = job::fdtd::pulse_from_spec(*plan);
      for (const job::fdtd::SourcePlan& source : plan->sources) {
        const auto* m = std::get_if<job::fdtd::SourcePlan::Mode>(&source.item);
        if (m == nullptr) continue;
        const job::fdtd::ModePlane where{
            .normal = m->normal, .plane = m->plane, .windows = m->windows, .te = m->te};
        auto mode =
            job::fdtd::port_modes(*sim, *permittivity, plan->boundaries, where, plan->carrier);
        if (!mode.ok()) {
          status = fail(mode.error().display());
          return std::nullopt;
        }
        auto added = fdtd::sources::add_mode_source(sim->placement(), *mode, m->direction, pulse);
        if (!added.ok()) {
          status = fail(added.error().display());
          return std::nullopt;
        }
      }
    }
    return std::move(*sim);
  };
  auto run_job = [&] {
    auto run = run::Run::create(dir, {job->name, job::format_word(job->format), job->text});
    if (!run.ok()) {
      status = fail(run.error().display());
      return;
    }
    const auto start = bench::Clock::now();
    const auto ran = job::run_job(*job, *run, run::RunControl::make());
    const double whole = bench::seconds_since(start);
    if (!ran.ok()) {
      status = fail(ran.error().display());
      return;
    }
    if (!events_copy.empty() && loops.empty()) {
      std::error_code copy_error;
      std::filesystem::copy_file(run->folder() / "events.jsonl", events_copy,
                                 std::filesystem::copy_options::overwrite_existing, copy_error);
      if (copy_error) {
        status = fail(copy_error.message());
        return;
      }
    }
    auto events = run::read_events(run->folder());
    if (!events.ok()) {
      status = fail(events.error().display());
      return;
    }
    const json::Object* progress = nullptr;
    std::uint64_t frames = 0;
    for (const json::Value& e : *events) {
      const std::string& type = *e.if_object()->find("type")->if_string();
      if (type == "fdtd_progress") progress = e.if_object();
      if (type == "fdtd_frame") ++frames;
    }
    if (progress == nullptr) {
      status = fail("the run reported no progress");
      return;
    }
    steps = *progress->find("step")->as_uint64();
    const double steps_seconds = *progress->find("steps_seconds")->as_number();
    const double frames_seconds = *progress->find("frames_seconds")->as_number();
    updates = static_cast<double>(steps) * static_cast<double>(cells);
    bench::Line("fdtd_job", cells, whole, updates / whole)
        .count("steps", steps)
        .count("frames", frames)
        .field("time_um", time_um)
        .field("step_nm", step_nm)
        .count("dimensions", static_cast<std::uint64_t>(dimensions))
        .count("threads", parallel::concurrency())
        .print();
    const double loop = steps_seconds + frames_seconds;
    loops.push_back(loop);
    bench::Line("fdtd_job_loop", cells, loop, updates / loop)
        .field("steps_seconds", steps_seconds)
        .field("frames_seconds", frames_seconds)
        .print();
    // The set-up again, stage by stage; what the job spent beyond the loop and these stages is
    // the plan, the end (spectra, events) and the run's bookkeeping.
    const auto prepare_start = bench::Clock::now();
    auto again = job::fdtd::prepare(*job);
    const double prepare = bench::seconds_since(prepare_start);
    if (!again.ok()) {
      status = fail(again.error().display());
      return;
    }
    const auto stages = set_up_stages(*again);
    if (!stages.ok()) {
      status = fail(stages.error().display());
      return;
    }
    const double outside = whole - loop;
    bench::Line("fdtd_job_setup", cells, outside, cells / outside)
        .field("share", outside / whole)
        .field("prepare_seconds", prepare)
        .field("scene_seconds", stages->scene)
        .field("media_seconds", stages->media)
        .field("sampling_seconds", stages->sampling)
        .field("mode_planes_seconds", stages->mode_planes)
        .count("planes", stages->planes)
        .count("plane_solves", stages->solves)
        .field("items_seconds", stages->items)
        .field("rest_seconds", outside - prepare - stages->total())
        .print();
  };
  // Steps a copy of `start` as often as the job stepped.
  auto stepped = [&](const fdtd::Simulation& start_from) {
    fdtd::Simulation sim = start_from;
    const auto start = bench::Clock::now();
    for (std::uint64_t step = 0; step < steps; ++step) sim.step();
    return bench::seconds_since(start);
  };
  auto run_source = [&] {
    const double seconds = stepped(*source_start);
    sources.push_back(seconds);
    bench::Line line("fdtd_source_steps", cells, seconds, updates / seconds);
    if (loops.size() == sources.size()) line.field("overhead", loops.back() / seconds - 1);
    line.print();
  };
  auto body = [&] {
    if (!source_start) source_start = made(true);
    if (status == 0 && !bare_start) bare_start = made(false);
    if (status != 0) return;
    const bool job_first = loops.size() % 2 == 0;
    if (job_first || steps == 0) {
      run_job();
      if (status == 0) run_source();
    } else {
      run_source();
      run_job();
    }
    if (status != 0) return;
    const double bare = stepped(*bare_start);
    bares.push_back(bare);
    bench::Line("fdtd_bare_steps", cells, bare, updates / bare)
        .field("overhead", loops.back() / bare - 1)
        .print();
  };
  for (std::size_t r = 0; r < repeats && status == 0; ++r) {
    if (threads > 0) {
      parallel::with_threads(threads, body);
    } else {
      body();
    }
  }
  if (status == 0 && repeats > 1) {
    const double best_loop = *std::min_element(loops.begin(), loops.end());
    const double best_source = *std::min_element(sources.begin(), sources.end());
    const double best_bare = *std::min_element(bares.begin(), bares.end());
    std::vector<double> paired;
    for (std::size_t r = 0; r < loops.size(); ++r) paired.push_back(loops[r] / sources[r] - 1);
    bench::Line("fdtd_job_overhead", cells, best_loop, updates / best_loop)
        .count("repeats", repeats)
        .count("threads", threads > 0 ? threads : parallel::concurrency())
        .field("step_nm", step_nm)
        .field("best_loop_seconds", best_loop)
        .field("best_source_steps_seconds", best_source)
        .field("best_bare_steps_seconds", best_bare)
        .field("median_loop_seconds", median(loops))
        .field("median_source_steps_seconds", median(sources))
        .field("overhead", best_loop / best_source - 1)
        .field("median_overhead", median(loops) / median(sources) - 1)
        .field("median_paired_overhead", median(paired))
        .field("overhead_over_bare", best_loop / best_bare - 1)
        .print();
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
