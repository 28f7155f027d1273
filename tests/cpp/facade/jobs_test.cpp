// The job façade: loading by path or format word, checking without a trace on disk, the run's
// combined deadline, the events read back as sorted compact texts, and fdfd S-parameters in flat
// lists.
#include "facade/jobs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "job/fdfd/run.h"
#include "support/errors.h"
#include "temp_dir.h"

namespace facade {
namespace {

namespace fs = std::filesystem;
using Clock = run::RunControl::Clock;

using test_support::TempDir;

constexpr const char* kToml = R"(name = "demo"
[task]
kind = "structure"
stack = "soi_220"
wavelength_um = 1.55
layer = "Si"
x_um = [-1, 1]
y_um = [-1, 1]
step_nm = 100
)";

constexpr const char* kYaml = R"(name: demo
task:
  kind: structure
  stack: soi_220
  wavelength_um: 1.55
  layer: Si
  x_um: [-1, 1]
  y_um: [-1, 1]
  step_nm: 100
)";

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(JobFacade, FormatWordsAndPaths) {
  for (const char* word : {"TOML", "toml"}) {
    auto job = parse_job(JobText{kToml, word});
    ASSERT_TRUE(job.ok()) << word;
    EXPECT_EQ(job->format, job::JobFormat::kToml);
  }
  for (const char* word : {"YML", "Yaml"}) {
    auto job = parse_job(JobText{kYaml, word});
    ASSERT_TRUE(job.ok()) << word << job.error().display();
    EXPECT_EQ(job->format, job::JobFormat::kYaml);
  }
  for (const char* word : {"xml", ""}) {
    auto job = parse_job(JobText{kToml, word});
    ASSERT_FALSE(job.ok());
    EXPECT_EQ(job.error().display(), std::string("invalid job format: is \"toml\", \"json\" or "
                                                 "\"yaml\", not \"") +
                                         word + "\"");
  }
  TempDir dir;
  const fs::path path = dir.path() / "demo.yml";
  std::ofstream(path) << kYaml;
  auto job = parse_job(JobPath{path});
  ASSERT_TRUE(job.ok()) << job.error().display();
  EXPECT_EQ(job->format, job::JobFormat::kYaml);
}

TEST(JobFacade, CheckMakesNothing) {
  TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_TRUE(check_job(JobText{kToml, "toml"}).ok());
  auto bad = check_job(JobText{"name = \"j\"\n[task]\nkind = \"Structure\"\n", "toml"});
  fs::current_path(before);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "can't read task: unknown kind \"Structure\"");
  EXPECT_EQ(entries(dir.path()), 0u);
}

TEST(JobFacade, DeadlineIsTheEarlierOfTheJobsAndTheCallers) {
  auto load = [](const std::string& timeout) {
    return parse_job(JobText{"name = \"j\"\ntimeout_minutes = " + timeout + "\n[task]\n", "toml"})
        .value();
  };
  const job::Job one_minute = load("1");
  const job::Job forever = load("1e300");

  const run::RunControl none = run::RunControl::make();
  const run::RunControl ten_s = run::RunControl::make(run::Timeout{.seconds = 10});
  const run::RunControl hour = run::RunControl::make(run::Timeout{.seconds = 3600});

  // A limit beyond the clock's range adds no deadline instead of an overflow that ends at once.
  EXPECT_FALSE(job_run_control(forever, none).deadline().has_value());
  EXPECT_EQ(job_run_control(forever, ten_s).deadline(), ten_s.deadline());
  EXPECT_EQ(job_run_control(one_minute, ten_s).deadline(), ten_s.deadline());

  const auto before = Clock::now();
  const auto from_job = job_run_control(one_minute, hour).deadline();
  const auto after = Clock::now();
  ASSERT_TRUE(from_job.has_value());
  EXPECT_GE(*from_job, before + std::chrono::minutes(1));
  EXPECT_LE(*from_job, after + std::chrono::minutes(1));
  EXPECT_EQ(job_run_control(one_minute, none).deadline().has_value(), true);

  // The run's control shares the caller's flag.
  const run::RunControl shared = job_run_control(one_minute, none);
  none.request_stop();
  EXPECT_EQ(shared.stop_reason(), "requested");
}

TEST(JobFacade, RunReadsItsEventsBack) {
  TempDir dir;
  auto result = run_job(JobText{kToml, "toml"}, dir.path(), run::RunControl::make());
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_TRUE(fs::is_directory(result->dir));
  EXPECT_EQ(result->dir.parent_path(), dir.path());
  EXPECT_FALSE(result->stopped.has_value());
  ASSERT_EQ(result->events.size(), 5u);
  // Members come back in name order, whatever order the log holds them in.
  EXPECT_EQ(result->events[0], R"({"job":"demo","kind":"structure","type":"started"})");
  EXPECT_EQ(result->events[4].rfind(R"({"seconds":)", 0), 0u) << result->events[4];
  EXPECT_NE(result->events[4].find(R"("stopped":null,"type":"finished"})"), std::string::npos);

  // The same job in YAML gives the same events but for the seconds.
  auto yaml = run_job(JobText{kYaml, "yaml"}, dir.path(), run::RunControl::make());
  ASSERT_TRUE(yaml.ok());
  EXPECT_NE(yaml->dir, result->dir);
  for (std::size_t i = 0; i + 1 < result->events.size(); ++i) {
    EXPECT_EQ(yaml->events[i], result->events[i]) << i;
  }

  const run::RunControl stopped = run::RunControl::make();
  stopped.request_stop();
  auto early = run_job(JobText{kToml, "toml"}, dir.path(), stopped);
  ASSERT_TRUE(early.ok());
  EXPECT_EQ(early->stopped, "requested");
  // started, scene, the top view begun before the stop was looked at, and finished.
  EXPECT_EQ(early->events.size(), 4u);
}

TEST(JobFacade, FailedRunLeavesItsFolder) {
  TempDir dir;
  auto result = run_job(JobText{"name = \"j\"\n[task]\nkind = \"Structure\"\n", "toml"}, dir.path(),
                        run::RunControl::make());
  ASSERT_FALSE(result.ok());
  ASSERT_EQ(entries(dir.path()), 1u);
  const fs::path folder = fs::directory_iterator(dir.path())->path();
  EXPECT_TRUE(fs::exists(folder / "job.toml"));
  EXPECT_TRUE(fs::exists(folder / "events.jsonl"));

  // A bad format word makes no folder at all.
  EXPECT_FALSE(run_job(JobText{"", "xml"}, dir.path(), run::RunControl::make()).ok());
  EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace facade

namespace facade {
namespace {

// Two ports around a guide with a side stub off the middle, so that S has no two equal entries.
constexpr const char* kFdfd = R"(name = "stub"
[task]
kind = "fdfd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
polarization = "tm"
x_um = [-3, 3]
y_um = [-2, 2]
step_nm = 50
rect = [{layer = "Si", center_um = [0, 0], size_um = [6, 0.5]},
        {layer = "Si", center_um = [0.3, 0.5], size_um = [0.3, 0.5]}]
[[task.port]]
x_um = -1.5
side = "left"
[[task.port]]
x_um = 1.5
side = "right"
)";

TEST(JobFacade, FdfdSParametersFlattensWavelengthRowColumn) {
  const std::vector<double> wavelengths = {1.55, 1.5};
  const core::Result<FdfdSParameters> flat =
      fdfd_s_parameters(JobText{.text = kFdfd, .format = "Toml"}, wavelengths);
  ASSERT_TRUE(flat.ok()) << flat.error().display();
  const core::Result<job::Job> job = parse_job(JobText{.text = kFdfd, .format = "toml"});
  const job::fdfd::SParameters nested =
      std::move(job::fdfd::s_parameters(job.value(), wavelengths)).value();
  ASSERT_EQ(flat.value().s.size(), 8u);
  for (std::size_t k = 0; k < 2; ++k) {
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(flat.value().effective_index[k * 2 + i], nested.effective_index[k][i]);
      for (std::size_t j = 0; j < 2; ++j)
        EXPECT_EQ(flat.value().s[k * 4 + i * 2 + j], nested.s[k][i][j]);
    }
  }
  EXPECT_EQ(flat.value().polarization, "tm");
  EXPECT_EQ(flat.value().wavelength_um, wavelengths);
  EXPECT_EQ(flat.value().ports.size(), 2u);
}

// A task without a kind, with one that is not a text or with an unknown one is refused as
// check_job refuses it; one of another known kind is refused by its kind before its task is read:
// neither solved as if it were an fdfd job nor refused for what an fdfd task lacks.
TEST(JobFacade, FdfdSParametersTakesOnlyAnFdfdJob) {
  const std::string fdfd = kFdfd;
  const std::string line = "kind = \"fdfd\"\n";
  const std::size_t at = fdfd.find(line);
  ASSERT_NE(at, std::string::npos);
  struct Case {
    const char* kind;
    bool parse;  // Parse "task", as check_job gives it; else InvalidValue "task kind"
    const char* reason;
  };
  const Case cases[] = {
      {"kind = \"structure\"\n", false, "is \"fdfd\" for fdfd_s_parameters, not \"structure\""},
      {"kind = \"modes\"\n", false, "is \"fdfd\" for fdfd_s_parameters, not \"modes\""},
      {"kind = \"fdtd\"\n", false, "is \"fdfd\" for fdfd_s_parameters, not \"fdtd\""},
      {"kind = \"xyz\"\n", true, "unknown kind \"xyz\""},
      {"kind = \"FDFD\"\n", true, "unknown kind \"FDFD\""},
      {"kind = 3\n", true, "needs a kind, e.g. kind = \"structure\""},
      {"", true, "needs a kind, e.g. kind = \"structure\""},
  };
  for (const Case& c : cases) {
    const JobText source{.text = std::string(fdfd).replace(at, line.size(), c.kind),
                         .format = "toml"};
    const auto out = fdfd_s_parameters(source, std::nullopt);
    ASSERT_FALSE(out.ok()) << c.kind;
    if (c.parse) {
      EXPECT_TRUE(test_support::is_error<error::Parse>(out, "task", c.reason)) << c.kind;
      const core::Result<void> checked = check_job(source);
      ASSERT_FALSE(checked.ok()) << c.kind;
      EXPECT_EQ(checked.error().display(), out.error().display()) << c.kind;
    } else {
      EXPECT_TRUE(test_support::is_error<error::InvalidValue>(out, "task kind", c.reason))
          << c.kind;
    }
  }
}

}  // namespace
}  // namespace facade
