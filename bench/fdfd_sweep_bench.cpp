// An fdfd job's wavelength sweep end to end (effective-index window, factorisation on the first
// point's analysis, two port modes and the S-matrix per point): a straight silicon guide on
// soi_220 across a window of NX × NY cells of 50 nm, two ports, P wavelengths from 1.5 to 1.6 µm.
// Solves the points after the first in parallel batches of B (default: the job's own batch size,
// which is 1 once a problem is estimated above 8 GB), or one after the other with --serial.
// Prints one JSON line: name, size (cells), seconds, throughput (points per second), points,
// batch, threads, and the process's peak resident memory in MB (run one configuration per
// process to read it per configuration).
// Usage: fdfd_sweep_bench [--solver quenlight|superlu] [--serial] [--batch B] [--points P]
//                         [--threads T] [NX NY]   (default 2000 1000, 20 points)
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "job/fdfd/plan.h"
#include "job/fdfd/run.h"
#include "job/job_file.h"
#include "json_line.h"

namespace {

constexpr double kStepUm = 0.05;

std::string job_text(std::uint64_t nx, std::uint64_t ny, std::string_view solver) {
  const double width = static_cast<double>(nx) * kStepUm;
  const double height = static_cast<double>(ny) * kStepUm;
  const std::string w = numbers::plain(width);
  const std::string h = numbers::plain(height);
  return "name = \"sweep\"\n[solver]\ndirect = \"" + std::string(solver) +
         "\"\n[task]\nkind = \"fdfd\"\nstack = \"soi_220\"\nlayer = \"Si\"\n"
         "wavelength_um = 1.55\nx_um = [0, " +
         w + "]\ny_um = [0, " + h +
         "]\nstep_nm = 50\n"
         "rect = [{layer = \"Si\", center_um = [" +
         numbers::plain(width / 2) + ", " + numbers::plain(height / 2) + "], size_um = [" + w +
         ", 0.5]}]\n"
         "[[task.port]]\nx_um = 1.2\nside = \"left\"\n"
         "[[task.port]]\nx_um = " +
         numbers::plain(width - 1.2) + "\nside = \"right\"\n";
}

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
}

}  // namespace

int main(int argc, char** argv) {
  std::string solver = "quenlight";
  bool serial = false;
  std::optional<std::uint64_t> batch;
  std::uint64_t points = 20;
  std::optional<std::size_t> threads;
  std::vector<std::uint64_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--solver" && has_value) {
      solver = argv[++i];
    } else if (arg == "--serial") {
      serial = true;
    } else if (arg == "--batch" && has_value) {
      batch = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--points" && has_value) {
      points = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--threads" && has_value) {
      threads = std::strtoull(argv[++i], nullptr, 10);
    } else {
      sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    }
  }
  const std::uint64_t nx = sizes.size() >= 2 ? sizes[0] : 2000;
  const std::uint64_t ny = sizes.size() >= 2 ? sizes[1] : 1000;
  if (points < 2) points = 2;

  core::Result<job::Job> job = job::parse_job(job_text(nx, ny, solver), job::JobFormat::kToml);
  if (!job.ok()) {
    std::fprintf(stderr, "%s\n", job.error().display().c_str());
    return 1;
  }
  core::Result<job::fdfd::Plan> plan = job::fdfd::prepare(job.value());
  if (!plan.ok()) {
    std::fprintf(stderr, "%s\n", plan.error().display().c_str());
    return 1;
  }
  std::vector<double> wavelengths;
  for (std::uint64_t k = 0; k < points; ++k) {
    wavelengths.push_back(1.5 + 0.1 * static_cast<double>(k) / static_cast<double>(points - 1));
  }

  int status = 0;
  const auto measure = [&] {
    const std::uint64_t b = serial ? 1 : batch.value_or(job::fdfd::batch_size(plan.value().grid));
    const bench::Clock::time_point start = bench::Clock::now();
    core::Result<job::fdfd::SParameters> sp =
        job::fdfd::s_parameters_in_batches(plan.value(), wavelengths, b);
    const double seconds = bench::seconds_since(start);
    if (!sp.ok()) {
      std::fprintf(stderr, "%s\n", sp.error().display().c_str());
      status = 1;
      return;
    }
    const std::string name =
        "fdfd_sweep_" + std::string(serial ? "serial" : "batches") + "_" + solver;
    bench::Line(name.c_str(), nx * ny, seconds, static_cast<double>(points) / seconds)
        .count("points", points)
        .count("batch", b)
        .count("threads", parallel::concurrency())
        .field("peak_rss_mb", peak_rss_mb())
        .field("s21", std::abs(sp.value().s[points / 2][1][0]))
        .print();
  };
  if (threads) {
    parallel::with_threads(*threads, measure);
  } else {
    measure();
  }
  return status;
}
