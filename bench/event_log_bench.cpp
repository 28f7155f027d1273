// Reading a run's event log back, and writing its events: a structure job whose top and side
// views are large rasters (the ring of examples/ring.toml at a given step_nm) is run into a run
// folder, and its events.jsonl is then read and written on one thread:
//   event_log_run          the job itself (its pool threads, default 3)
//   event_log_emit         the job's permittivity events written again to a fresh log, as the run
//                          writes them (shortest single-precision values, a large raster's text
//                          made in pieces on the run's threads); MB of the lines written
//   event_log_reader       json::parse of each line, one line at a time; MB of the log
//   event_log_writer       json::to_text of each line's value; MB of the texts
//   event_log_round_trip   run::read_event_texts, what run_job returns; MB of the log
//   event_log_plain_trip   read_events and to_text of every value, the road of the value alone
// Each line: name, size (bytes), seconds (wall clock, best of `repeats`), throughput (MB/s, 10^6
// bytes, on the wall clock), cpu_seconds and cpu_throughput (the same on the thread's own CPU
// time: on a machine shared with other work the wall clock also counts the time this thread waited
// for a core; for event_log_run, the process's CPU time over all its threads), and the log's path.
// bench/event_log_peers.py runs this and the peers on the same log.
//
// With STEP_NM given as random:N, the log is written instead as one N x N view of random values
// (no runs of one value; every value a text of up to nine digits) between started and finished,
// and event_log_run times that writing (on the same threads).
//
// Usage: event_log_bench SCRATCH_FOLDER STEP_NM|random:N [repeats] [threads]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "job/job_file.h"
#include "job/kinds/kinds.h"
#include "json/reader.h"
#include "json/value.h"
#include "json_line.h"
#include "run/run.h"

namespace {

namespace fs = std::filesystem;

// The ring and bus of examples/ring.toml over a 12 x 12 um window.
std::string ring_job(const std::string& step_nm) {
  return "name = \"ring-and-bus\"\n"
         "[task]\n"
         "kind = \"structure\"\n"
         "stack = \"soi_220\"\n"
         "wavelength_um = 1.55\n"
         "layer = \"Si\"\n"
         "x_um = [-6, 6]\n"
         "y_um = [-6, 6]\n"
         "side_y_um = 0\n"
         "step_nm = " +
         step_nm +
         "\n"
         "[task.parameters]\n"
         "radius = \"5 um\"\n"
         "gap = \"0.2 um\"\n"
         "core_width = \"0.5 um\"\n"
         "[[task.ring]]\n"
         "layer = \"Si\"\n"
         "center_um = [0, 0]\n"
         "radius = \"radius\"\n"
         "width = \"core_width\"\n"
         "[[task.rect]]\n"
         "layer = \"Si\"\n"
         "center = [\"0 um\", \"-(radius + core_width + gap)\"]\n"
         "size = [\"12 um\", \"core_width\"]\n";
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "event_log_bench: %s\n", what.c_str());
  std::exit(1);
}

// Wall-clock and CPU seconds.
struct Seconds {
  double wall = 0;
  double cpu = 0;
  Seconds& operator+=(const Seconds& other) {
    wall += other.wall;
    cpu += other.cpu;
    return *this;
  }
};

double cpu_now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Seconds seconds_of(const auto& body, clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
  const auto start = bench::Clock::now();
  const double cpu = cpu_now(clock);
  body();
  return Seconds{bench::seconds_since(start), cpu_now(clock) - cpu};
}

// The best wall clock and the best CPU time of `repeats` runs.
template <class Body>
Seconds best_of(int repeats, Body&& body) {
  Seconds best{1e300, 1e300};
  for (int i = 0; i < repeats; ++i) {
    const Seconds s = seconds_of(body);
    best.wall = std::min(best.wall, s.wall);
    best.cpu = std::min(best.cpu, s.cpu);
  }
  return best;
}

void report(const char* name, std::size_t bytes, Seconds seconds, const fs::path& log) {
  const auto mb = static_cast<double>(bytes) / 1e6;
  bench::Line(name, bytes, seconds.wall, mb / seconds.wall)
      .field("cpu_seconds", seconds.cpu)
      .field("cpu_throughput", mb / seconds.cpu)
      .label("log", log.c_str())
      .print();
}

std::vector<std::string> log_lines(const fs::path& log) {
  std::FILE* file = std::fopen(log.c_str(), "rb");
  if (file == nullptr) fail("cannot open " + log.string());
  std::vector<std::string> lines(1);
  char buffer[1 << 16];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    for (std::size_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        lines.emplace_back();
      } else {
        lines.back().push_back(buffer[i]);
      }
    }
  }
  std::fclose(file);
  lines.pop_back();  // after the last line feed
  return lines;
}

// The permittivity event of a line's value, as the structure task built it.
run::events::Permittivity permittivity_of(const json::Value& value) {
  const json::Object& event = *value.if_object();
  const json::Object& raster = *event.find("raster")->if_object();
  run::events::Permittivity out{.view = *event.find("view")->if_string(),
                                .axes = {*(*event.find("axes")->if_array())[0].if_string(),
                                         *(*event.find("axes")->if_array())[1].if_string()},
                                .wavelength_um = *event.find("wavelength_um")->as_number(),
                                .raster = raster::Raster{.values = {},
                                                         .nx = *raster.find("nx")->as_uint64(),
                                                         .ny = *raster.find("ny")->as_uint64(),
                                                         .x0 = *raster.find("x0")->as_number(),
                                                         .x1 = *raster.find("x1")->as_number(),
                                                         .y0 = *raster.find("y0")->as_number(),
                                                         .y1 = *raster.find("y1")->as_number()}};
  const json::Array& values = *raster.find("values")->if_array();
  out.raster.values.reserve(values.size());
  for (const json::Value& v : values) {
    out.raster.values.push_back(v.is_null() ? std::nanf("") : static_cast<float>(*v.as_number()));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) fail("usage: event_log_bench SCRATCH_FOLDER STEP_NM|random:N [repeats] [threads]");
  const fs::path scratch = argv[1];
  const std::string step_nm = argv[2];
  // "random:N": a log of one N x N view of random values instead of the job's.
  const std::uint64_t random_side =
      step_nm.starts_with("random:") ? std::strtoull(step_nm.c_str() + 7, nullptr, 10) : 0;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  const std::size_t threads = argc > 4 ? static_cast<std::size_t>(std::atoi(argv[4])) : 3;

  auto job = job::parse_job(ring_job(random_side > 0 ? "10" : step_nm), job::JobFormat::kToml);
  if (!job.ok()) fail(job.error().display());
  const job::Job& loaded = *job;
  auto made =
      run::Run::create(scratch, {loaded.name, job::format_word(loaded.format), loaded.text});
  if (!made.ok()) fail(made.error().display());
  run::Run run = std::move(made).value();
  const fs::path folder = run.folder();
  const fs::path log = folder / "events.jsonl";
  Seconds run_seconds;
  if (random_side > 0) {
    // The same log with one view of random values in place of the job's maps: no runs of one
    // value, every value its own shortest text of up to nine digits.
    std::mt19937 random(1);
    std::uniform_real_distribution<float> eps(1, 13);
    raster::Raster r{.values = std::vector<float>(random_side * random_side),
                     .nx = random_side,
                     .ny = random_side,
                     .x0 = -6,
                     .x1 = 6,
                     .y0 = -6,
                     .y1 = 6};
    for (float& v : r.values) v = eps(random);
    parallel::with_threads(threads, [&] {
      run_seconds = seconds_of([&] {
        const bool written = run.emit(run::events::Started{loaded.name, "structure"}).ok() &&
                             run.emit(run::events::Permittivity{.view = "top view of layer Si",
                                                                .axes = {"x", "y"},
                                                                .wavelength_um = 1.55,
                                                                .raster = std::move(r)})
                                 .ok() &&
                             run.emit(run::events::Finished{std::nullopt, 1.0}).ok();
        if (!written) fail("the random log was not written");
      });
    });
  } else {
    parallel::with_threads(threads, [&] {
      run_seconds = seconds_of(
          [&] {
            if (auto ran = job::run_job(loaded, run, run::RunControl::make()); !ran.ok()) {
              fail(ran.error().display());
            }
          },
          CLOCK_PROCESS_CPUTIME_ID);
    });
  }
  { run::Run closed = std::move(run); }
  const std::size_t log_bytes = fs::file_size(log);
  report("event_log_run", log_bytes, run_seconds, log);

  // Writing the permittivity events again, into a fresh run folder each time.
  const std::vector<std::string> lines = log_lines(log);
  std::vector<run::events::Permittivity> rasters;
  for (const std::string& line : lines) {
    auto value = json::parse(line);
    if (!value.ok()) fail("a line of the log does not read");
    const json::Value* type = value->if_object()->find("type");
    if (*type->if_string() == "permittivity") rasters.push_back(permittivity_of(*value));
  }
  std::size_t emitted = 0;
  Seconds emit;
  parallel::with_threads(threads, [&] {
    emit = best_of(repeats, [&] {
      auto again = run::Run::create(scratch, {loaded.name, "toml", loaded.text});
      if (!again.ok()) fail(again.error().display());
      for (const run::events::Permittivity& event : rasters) {
        if (!again->emit(run::Event(event)).ok()) fail("an event was not written");
      }
      emitted = fs::file_size(again->folder() / "events.jsonl");
      const fs::path written = again->folder();
      { run::Run closed = std::move(again).value(); }
      fs::remove_all(written);
    });
  });
  report("event_log_emit", emitted, emit, log);
  rasters.clear();

  // The reader and the writer on their own, one line at a time.
  const Seconds read = best_of(repeats, [&] {
    for (const std::string& line : lines) {
      if (!json::parse(line).ok()) fail("a line of the log does not read");
    }
  });
  report("event_log_reader", log_bytes, read, log);
  Seconds write{1e300, 1e300};
  std::size_t texts_bytes = 0;
  for (int i = 0; i < repeats; ++i) {
    Seconds seconds;
    texts_bytes = 0;
    for (const std::string& line : lines) {
      const json::Value value = *json::parse(line);
      seconds += seconds_of([&] { texts_bytes += json::to_text(value).size(); });
    }
    write.wall = std::min(write.wall, seconds.wall);
    write.cpu = std::min(write.cpu, seconds.cpu);
  }
  report("event_log_writer", texts_bytes, write, log);

  // What run_job returns, from the file.
  const Seconds trip = best_of(repeats, [&] {
    auto texts = run::read_event_texts(folder, run::RunControl::make(), std::nullopt);
    if (!texts.ok()) fail(texts.error().display());
  });
  report("event_log_round_trip", log_bytes, trip, log);
  const Seconds plain = best_of(repeats, [&] {
    auto values = run::read_events(folder);
    if (!values.ok()) fail(values.error().display());
    std::vector<std::string> texts;
    for (const json::Value& value : *values) texts.push_back(json::to_text(value));
  });
  report("event_log_plain_trip", log_bytes, plain, log);
  return 0;
}
