// Small fdtd job texts for the task tests: a 4 × 4 µm window on soi_220's Si layer at 50 nm steps
// (80 × 80 cells, CPMLs of 20), with lines added or replaced, and the outcome of checking them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "job/fdtd/checks.h"
#include "job/job_file.h"
#include "job/kinds/kinds.h"

namespace job::fdtd::testing {

// A dipole well inside every window the tests use.
inline const std::string kDipole =
    "[[task.source]]\ntype = \"dipole\"\nposition_um = [0.1, 0.1]\ncomponent = \"Hz\"\n";

// Whether the TOML lines `extra` set `key`.
inline bool sets(const std::string& extra, const std::string& key) {
  return extra.starts_with(key + " =") || extra.find("\n" + key + " =") != std::string::npos;
}

// The job: the base keys that `extra` doesn't set, then `extra`, then `items` (source and monitor
// tables, which must come last).
inline std::string fdtd_job(const std::string& extra = "", const std::string& items = kDipole) {
  std::string text = "name = \"f\"\n[task]\nkind = \"fdtd\"\n";
  const std::pair<const char*, const char*> base[] = {
      {"stack", "\"soi_220\""}, {"layer", "\"Si\""}, {"wavelength_um", "1.55"},
      {"x_um", "[0, 4]"},       {"y_um", "[0, 4]"},  {"step_nm", "50"}};
  for (const auto& [key, value] : base) {
    if (!sets(extra, key)) text += std::string(key) + " = " + value + "\n";
  }
  return text + extra + items;
}

inline Job load(const std::string& text) {
  auto job = parse_job(text, JobFormat::kToml);
  EXPECT_TRUE(job.ok()) << job.error().display() << "\n" << text;
  return job.ok() ? std::move(job).value() : Job{};
}

// "ok", or the display text of check_job's error.
inline std::string outcome(const std::string& text) {
  const core::Result<void> result = check_job(load(text));
  return result.ok() ? "ok" : result.error().display();
}

// The plan of a job that must prepare.
inline Plan plan_of(const std::string& text) {
  core::Result<Plan> plan = prepare(load(text));
  EXPECT_TRUE(plan.ok()) << plan.error().display() << "\n" << text;
  if (!plan.ok()) throw std::runtime_error(plan.error().display());
  return std::move(plan).value();
}

}  // namespace job::fdtd::testing
