// The modes task: its checks in their order, the cross-section grid and rasters, and runs that
// solve slabs and strips, sweep, stop and turn the frame for travel along x.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "job/by_kind.h"
#include "job/job_file.h"
#include "job/modes_grid.h"
#include "job/modes_run.h"
#include "json/value.h"
#include "mode/slab.h"
#include "run/run.h"
#include "stack/stack.h"

namespace job {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quenlight-modes-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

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
  const std::string sweep_w = "[task.sweep]\nparameter = \"width\"\nfrom = 0.4\nto = 0.6\n"
                              "points = 3\n";
  const std::vector<Case> cases = {
      {strip_job(), "ok"},
      {strip_job("modes = 50\n"), "ok"},
      {strip_job("modes = 51\npropagation = \"X\"\n"),
       kCant + "modes must be at most 50, got 51: the solve's time and memory grow with the "
               "modes asked for, and a guide has a few"},
      {strip_job("propagation = \"X\"\n"), kCant + "unknown propagation \"X\": x or y"},
      {strip_job("", "", ""), kCant + "a modes job along y needs x_um, its window across the guide"},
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
      {strip_job("modes_above = 0\n"), kCant + "modes_above must be a positive effective index, got 0"},
      {strip_job("modes_above = inf\n"),
       kCant + "modes_above must be a positive effective index, got inf"},
      {strip_job("", sweep_w + "rect = 2\n"),
       kCant + "the width sweep's rect 2 isn't there: rect counts from 0, so it is rectangle 3 "
               "of the job's 1"},
      {strip_job("", "[task.sweep]\nparameter = \"width\"\nfrom = 0.5\nto = 0\npoints = 3\n"),
       kCant + "a width sweep's widths must be positive, got 0.5 to 0"},
      {strip_job("", "[task.sweep]\nparameter = \"wavelength\"\nfrom = 0\nto = 1.6\npoints = 3\n"
                     "rect = 1\n"),
       "invalid wavelength: must be positive and finite, got 0 um"},
      {strip_job("", "[task.sweep]\nparameter = \"Wavelength\"\nfrom = 1\nto = 2\npoints = 3\n"),
       kCant + "unknown sweep parameter \"Wavelength\": wavelength, width or a parameter of "
               "[task.parameters]"},
      // A shape on another layer than the task's holds the cut line: that passes.
      {strip_job("", "", "x_um = [-1.5, 1.5]\n").replace(
           strip_job().find("layer = \"Si\"\ncenter"), 12, "layer = \"BOX\""),
       "ok"},
      {strip_job("z_um = [2.5, 3]\n"),
       kCant + "z_um, 2.5 to 3, doesn't reach the layer Si (2 to 2.22 um): the cross-section "
               "would hold no guide"},
      {strip_job("layer = \"core\"\n").replace(strip_job().find("layer = \"Si\"\nwave"), 13, ""),
       kCant + "the stack has no layer core"},
      // A sliver narrower than the quarter-step spacing of the samples slips between them.
      {strip_job("", "", "x_um = [-1.5, 1.5]\n")
           .replace(strip_job().find("center_um = [0, 0]\nsize_um = [0.5, 4]"), 37,
                    "center_um = [0.0021, 0]\nsize_um = [0.002, 4]"),
       kCant + "the cross-section at y = 0 um meets no shape between x = -1.5 and 1.5 um: there "
               "is no guide there to solve"},
      {strip_job("modes_above = 3.6\n"),
       kCant + "modes_above = 3.6 is not below the highest index the cross-section holds at "
               "1.55 um, " +
           numbers::fixed(silicon_index(), 4) +
           ": no mode lies above it (the cladding's index gives every guided mode)"},
      {strip_job("modes_above = 3.6\n", "[task.sweep]\nparameter = \"wavelength\"\nfrom = 1.5\n"
                                        "to = 1.6\npoints = 3\n"),
       kCant + "modes_above = 3.6 is not below the highest index the cross-section holds at "
               "1.55 um, " +
           numbers::fixed(silicon_index(), 4) +
           ": no mode lies above it (the cladding's index gives every guided mode)"},
      // A threshold that passes every check still needs the contour search.
      {strip_job("modes_above = 1.5\n"),
       kCant + "modes_above, the search for every mode above an index, isn't available in this "
               "version of quenlight: give a count with modes instead"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(check_job(load(c.text))), c.expected) << c.text;
  }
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

}  // namespace
}  // namespace job
