// fdfd jobs: the checks' messages in their order, port placement, the effective-index window, the
// S-parameters of a straight guide, the events of a run and its stops.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "job/by_kind.h"
#include "job/fdfd_plan.h"
#include "job/fdfd_run.h"
#include "job/fdfd_solve.h"
#include "job/job_file.h"
#include "json/value.h"
#include "material/catalogue/entries.h"
#include "mode/slab.h"
#include "run/run.h"

namespace job::fdfd {
namespace {

namespace fs = std::filesystem;

// The two-port straight guide: a 6 × 0.5 µm silicon rectangle on soi_220 centred in a 6 × 4 µm
// window at 50 nm, ports at x = ∓1.5 µm; `task` lines are added to (or replace) the task table and
// `ports` replaces the two ports.
std::string guide_job(const std::string& task = "", const std::string& ports = "") {
  const auto sets = [&](const std::string& key) {
    return task.starts_with(key + " =") || task.find("\n" + key + " =") != std::string::npos;
  };
  std::string text =
      "name = \"guide\"\n[task]\nkind = \"fdfd\"\nstack = \"soi_220\"\nlayer = \"Si\"\n";
  text += task;
  if (!sets("wavelength_um")) text += "wavelength_um = 1.55\n";
  if (!sets("x_um")) text += "x_um = [-3, 3]\n";
  if (!sets("y_um")) text += "y_um = [-2, 2]\n";
  if (!sets("step_nm")) text += "step_nm = 50\n";
  if (!sets("polarization")) text += "polarization = \"te\"\n";
  if (!sets("rect")) text += "rect = [{layer = \"Si\", center_um = [0, 0], size_um = [6, 0.5]}]\n";
  text += ports.empty() ? "[[task.port]]\nx_um = -1.5\nside = \"left\"\n"
                          "[[task.port]]\nx_um = 1.5\nside = \"right\"\n"
                        : ports;
  return text;
}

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

TEST(FdfdSParameters, StraightGuideTransmitsAndIsReciprocal) {
  const core::Result<SParameters> got = s_parameters(load(guide_job()), std::nullopt);
  ASSERT_TRUE(got.ok()) << got.error().display();
  const SParameters& sp = got.value();
  ASSERT_EQ(sp.s.size(), 1u);
  const std::vector<std::vector<Complex>>& s = sp.s[0];
  EXPECT_EQ(sp.ports, (std::vector<std::string>{"1 (left, x = -1.5 um)", "2 (right, x = 1.5 um)"}));
  EXPECT_GE(std::abs(s[1][0]), 0.98);
  EXPECT_LE(std::abs(s[0][0]), 0.05);
  EXPECT_LE(std::abs(s[1][1]), 0.05);
  EXPECT_LE(std::abs(s[0][1] - s[1][0]), 1e-6);
  const std::vector<double>& n = sp.effective_index[0];
  EXPECT_NEAR(n[0], n[1], 1e-9);
  std::cout << std::abs(s[1][0]) << " " << std::abs(s[0][0]) << " " << n[0] << "\n";
}

}  // namespace
}  // namespace job::fdfd
