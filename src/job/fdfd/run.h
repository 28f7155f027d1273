// The run of an fdfd job over its wavelengths, one wavelength's events, and the S-parameters of
// an fdfd job without a run.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/run_control.h"
#include "fdfd/problem.h"
#include "job/fdfd/plan.h"
#include "raster/raster.h"
#include "run/event.h"
#include "run/run.h"

namespace job::fdfd {

using Complex = std::complex<double>;

// What every point of a run reads: the wavelengths, the plan, the port names, the point whose
// field is written in full, the block size of every point's coarse field (sweeps only), the part
// of the grid the field outputs show with the cells cut off each end, the outputs' label and z.
struct RunContext {
  std::vector<double> wavelengths_um;
  const Plan* plan = nullptr;
  std::vector<std::string> port_names;
  std::uint64_t field_point = 0;
  std::optional<std::uint64_t> sweep_stride;
  ::fdfd::Grid2d view;
  std::uint64_t margin_x = 0;
  std::uint64_t margin_y = 0;
  std::string label;
  double z_um = 0;
  // Asked during each point's factorisation when given: a stop there fails the point with
  // backend::stopped_error().
  const run::RunControl* control = nullptr;
};

// "{index + 1} ({side}, x = {x_um} um)": the name of the port at `index` (from 0) of the task.
std::string port_name(std::size_t index, const PortSpec& port);

// port_name of each port, in task order.
std::vector<std::string> port_names(std::span<const PortSpec> ports);

// The largest |S_ij − S_ji| over j < i, NaN skipped while another value is present; none for
// fewer than two ports.
std::optional<double> reciprocity_error(const std::vector<std::vector<Complex>>& s);

// The view's intensities (rows outer, x fastest) as means over blocks of k × k cells, each divided
// by the largest (at least the smallest normal double) and rounded to thousandths. Cells past the
// last whole block are left out. k >= 1.
raster::Raster field_record(std::span<const double> intensity, const ::fdfd::Grid2d& view,
                            std::uint64_t k);

// Point i of a run: its S-parameters, the field launched from port 1, and the point's events in
// their order, with its problem. Errors end the point and discard its events.
core::Result<std::pair<std::vector<run::Event>, ::fdfd::Problem>> solve_wavelength(
    const RunContext& context, std::uint64_t i, const ::fdfd::Problem* template_problem);

// The same for a point after the first, on the first point's problem; only its events.
core::Result<std::vector<run::Event>> solve_wavelength_closure(
    const RunContext& context, std::uint64_t i, const ::fdfd::Problem& template_problem);

// The run's scene: the window without its PML margins, the task layer ± 1 µm, at the task's
// wavelength. Errors: InvalidValue "wavelength", Parse "task" for a missing layer, the scene's.
core::Result<run::events::Scene> scene(const FdfdTask& task, const stack::Structure& structure);

// The solved wavelengths of a task: the sweep's points, or the single wavelength.
std::vector<double> task_wavelengths(const FdfdTask& task);

// The most values the coarse fields of a whole sweep may hold.
inline constexpr double kMostSweepFieldValues = 5000000;

// The block size of a sweep's coarse fields over a view of nx × ny cells: the first k from 2 whose
// blocks over all points number at most 5000000, capped at the view's smaller side.
std::uint64_t sweep_stride(std::uint64_t nx, std::uint64_t ny, std::uint64_t points);

// How many points are solved at once: the pool's threads, as many problems as 8e9 bytes hold.
std::uint64_t batch_size(const ::fdfd::Grid2d& grid);

// Runs an fdfd job into `run`: scene, solver, sweep, then each point's events in point order. A
// stop by the control ends it early with success.
core::Result<void> run(const Job& job, run::Run& run, const run::RunControl& control);

// An fdfd job's S-parameters without a run: per wavelength the S rows and the ports' effective
// indices, with the grid's cell size and the polarization.
struct SParameters {
  std::vector<std::string> ports;
  std::vector<double> wavelength_um;
  std::vector<std::vector<std::vector<Complex>>> s;
  std::vector<std::vector<double>> effective_index;
  std::array<double, 2> cell_um{};
  mode::slab::Polarization polarization = mode::slab::Polarization::kTe;
};

// One wavelength's S rows and port effective indices on the first wavelength's problem.
struct PointSParameters {
  std::vector<std::vector<Complex>> s;
  std::vector<double> effective_index;
};
core::Result<PointSParameters> s_matrix_point(const Plan& plan,
                                              const ::fdfd::Problem& template_problem,
                                              double wavelength_um);

// The S-parameters at `wavelengths_um` (the task's own when none; an empty list gives empty
// lists). The first wavelength is solved alone, the others in parallel batches on its problem.
core::Result<SParameters> s_parameters(const Job& job,
                                       const std::optional<std::vector<double>>& wavelengths_um);

// The same with a given batch size (at least 1), for measuring batches against single points.
core::Result<SParameters> s_parameters_in_batches(const Plan& plan,
                                                  std::vector<double> wavelengths_um,
                                                  std::uint64_t batch);

}  // namespace job::fdfd
