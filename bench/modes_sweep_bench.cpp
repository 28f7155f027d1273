// A modes job's width sweep: 5 widths of a silicon strip on soi_220, each point a 200 × 200 cell
// cross-section solved for one mode, run on one thread (points one at a time) and on the pool
// (points in parallel batches). Prints one JSON line per measurement: name, size (sweep points),
// threads, seconds (the whole run, best of two) and throughput (points per second), then the
// speed-up.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/parallel.h"
#include "core/run_control.h"
#include "job/job_file.h"
#include "job/kinds/kinds.h"
#include "json/writer.h"
#include "json_line.h"
#include "run/run.h"

namespace {

constexpr std::size_t kPoints = 5;

// 3 µm across and 3 µm up at 15 nm: 200 × 200 cells.
const char* const kJob = R"(name = "width-sweep"
[task]
kind = "modes"
stack = "soi_220"
wavelength_um = 1.55
layer = "Si"
x_um = [-1.5, 1.5]
z_um = [0.61, 3.61]
step_nm = 15
modes = 1

[[task.rect]]
layer = "Si"
center_um = [0, 0]
size_um = [0.5, 4]

[task.sweep]
parameter = "width"
from = 0.4
to = 0.6
points = 5
)";

double run_once(const job::Job& job, const std::filesystem::path& dir) {
  auto run = run::Run::create(dir, {job.name, "toml", job.text});
  if (!run.ok()) {
    std::fprintf(stderr, "%s\n", run.error().display().c_str());
    std::exit(1);
  }
  const auto start = std::chrono::steady_clock::now();
  const auto result = job::run_job(job, *run, run::RunControl::make());
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().display().c_str());
    std::exit(1);
  }
  return elapsed.count();
}

void report(const char* name, std::size_t threads, double seconds) {
  bench::Line(name, kPoints, seconds, static_cast<double>(kPoints) / seconds)
      .count("threads", threads)
      .print();
}

}  // namespace

int main() {
  auto job = job::parse_job(kJob, job::JobFormat::kToml);
  if (!job.ok()) {
    std::fprintf(stderr, "%s\n", job.error().display().c_str());
    return 1;
  }
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quenlight-modes-bench-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  const std::size_t threads = parallel::concurrency();
  double serial = 1e300;
  double pooled = 1e300;
  for (int i = 0; i < 2; ++i) {
    parallel::with_threads(1, [&] { serial = std::min(serial, run_once(*job, dir)); });
    pooled = std::min(pooled, run_once(*job, dir));
  }
  report("modes_width_sweep_one_at_a_time", 1, serial);
  report("modes_width_sweep_parallel", threads, pooled);
  std::string line;
  json::Writer(line)
      .begin_object()
      .key("name")
      .string("modes_width_sweep_speedup")
      .key("threads")
      .integer(threads)
      .key("speedup")
      .number(serial / pooled)
      .end_object();
  std::puts(line.c_str());
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
